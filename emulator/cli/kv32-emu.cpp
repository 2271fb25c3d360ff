// kv32-emu: runs a firmware image on the emulated KV32RMX4470-EK board.
//
// What the firmware sends on the debug port goes to standard output byte for
// byte; the emulator's own messages go to standard error.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/kv32rmx4470_ek.hpp"
#include "cli/cli_text.hpp"
#include "cli/device_lists.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"
#include "usb/usbredir_bridge.hpp"

using namespace kv32;

namespace {

const char* kUsage =
    "usage: kv32-emu [options] IMAGE.elf\n"
    "\n"
    "Runs IMAGE.elf on the emulated board as its memory layout starts (SDRAM and\n"
    "SRAM images by the loader, NOR-flash images by a reset from flash).\n"
    "\n"
    "  --time SECONDS          stop after this much virtual time (exit status 0);\n"
    "                          without it the board runs at wall-clock pace and\n"
    "                          the terminal's keys go to the console\n"
    "  --input TEXT            type TEXT on the console from the start (C escapes\n"
    "                          such as \\r, \\x1b)\n"
    "  --input-at SECONDS:TEXT type TEXT from that virtual time on\n"
    "  --press BUTTON@SECONDS[+HOLD]\n"
    "                          press push button 1 to 4 at that virtual time and\n"
    "                          hold it HOLD seconds (default 0.1)\n"
    "  --bounce                the contacts of every --press chatter for 3 ms at\n"
    "                          the press and at the release\n"
    "  --baud BITS_PER_SECOND  the terminal's bit rate, 50 to 100000000 (default\n"
    "                          115200); characters sent at a rate more than about\n"
    "                          4.5 % away arrive garbled with a framing error,\n"
    "                          reported on standard error\n"
    "  --vbus on|off           USB bus power from the start (default off)\n"
    "  --vbus SECONDS:on|off   plug or unplug the USB cable at that virtual time\n"
    "  --usb enumerate         attach the emulated USB host: it enumerates the\n"
    "                          device whenever it appears (VBus and pull-up on),\n"
    "                          reports what it read on standard error, and stays\n"
    "                          attached\n"
    "  --usb keyboard          the same, and a configured HID device is polled as\n"
    "                          an operating system polls a keyboard: each input\n"
    "                          report is told on standard error\n"
    "  --usb disk              the same, and a configured mass-storage device is\n"
    "                          attached as an operating system's storage driver\n"
    "                          attaches a disk: its identity and size are told on\n"
    "                          standard error\n"
    "  --usb serial            the same, and a configured CDC serial port is opened\n"
    "                          as a host's serial driver opens it, for --usb-send\n"
    "  --usb-send SECONDS:FILE write FILE to the serial port (--usb serial) from that\n"
    "                          virtual time on, in one write that ends with its last\n"
    "                          packet, as a host's serial driver writes a file; any\n"
    "                          number of them, sent one after another in order\n"
    "  --usbredir PORT         offer the board's USB device to a real USB stack\n"
    "                          over usbredir on 127.0.0.1:PORT (0: any free port,\n"
    "                          told on standard error), e.g. to QEMU's -device\n"
    "                          usb-redir; VBus on unless --vbus says otherwise;\n"
    "                          paced to the wall clock while a peer is attached\n"
    "  --panel-png FILE[@SECONDS]\n"
    "                          write the picture on the LCD panel as a PNG file at\n"
    "                          that virtual time, or when a --time run ends\n"
    "  --panel-png NAME%.png   a PNG file at every frame-buffer switch (each time\n"
    "                          the LCD controller goes on to another buffer, and at\n"
    "                          its first frame), % replaced by the switch's number\n"
    "                          from 001 on\n"
    "  --sd FILE               a card in slot A holding FILE, read and written in\n"
    "                          place (its size is the card's capacity); without\n"
    "                          it the slot is empty\n"
    "  --sd-type sd1|sd2|sdhc|mmc\n"
    "                          the card: SD 1.x, SD 2.0 standard capacity, SDHC or\n"
    "                          MultiMediaCard (default sd2, sdhc for an image above\n"
    "                          2 GiB); the sizes each takes are listed below\n"
    "  --spi-flash MODEL[:FILE]\n"
    "                          put a serial or paged serial flash in the SPI flash\n"
    "                          socket: MODEL a device name (M25P80, W25X40,\n"
    "                          KP63RA, ...; any case; all listed below), FILE its\n"
    "                          contents, read and written in place: a missing or\n"
    "                          empty file is made the device's size, erased; one\n"
    "                          of another size is refused; without FILE the device\n"
    "                          starts erased in memory; without the option the\n"
    "                          socket is empty\n"
    "  --leds                  report every LED change on standard error\n"
    "  --trace                 report every register access (time, block, offset,\n"
    "                          direction, value) on standard error\n"
    "  --lenient               log register accesses that no model defines\n"
    "                          instead of stopping (reads give 0, writes are\n"
    "                          dropped); memory faults still stop the run\n"
    "  --fill BYTE             fill SRAM and SDRAM with BYTE (0 to 255, decimal or\n"
    "                          hex after 0x) before loading\n"
    "  --nand CODE[:FILE]      a NAND flash chip on chip select 3: the table's chip\n"
    "                          with device code CODE (hex, e.g. 0x75, 0xF1; all\n"
    "                          listed below); FILE holds its pages with their spare\n"
    "                          areas in order: a missing or empty file is made the\n"
    "                          chip's size, erased; one of another size is refused\n"
    "                          (default: in memory); without --nand no chip answers\n"
    "  --nand-id4 BYTE         the chip's fourth ID byte (default for chips whose\n"
    "                          geometry it gives: 2 KiB pages, 128 KiB blocks,\n"
    "                          64-byte spare areas, 0x15 or 0x55 for 16-bit chips)\n"
    "  --nand-bad BLOCK[,BLOCK...]\n"
    "                          mark these blocks bad at the factory (0x00 in the\n"
    "                          marker byte of their first page's spare area)\n"
    "  --no-stack-watch        let a stack pointer go below the end of the\n"
    "                          zero-initialised data (_ezero) without stopping\n"
    "  -h, --help              this text\n"
    "\n"
    "Every SECONDS and HOLD is virtual time from 0 to 1000000 seconds; a HOLD is\n"
    "more than 0. A number is its whole text, without blanks or a sign. An\n"
    "option that takes one value is given at most once; --input, --input-at,\n"
    "--press, --vbus, --usb-send, --panel-png and --nand-bad may be repeated.\n"
    "\n"
    "Exit status: 0 when the run ends normally, 1 when it stops on a fault, an\n"
    "exception or a watchdog reset, 2 for a usage error, 128 + the signal's\n"
    "number when SIGTERM or SIGINT ended it (143, 130).\n";

// --help: the options, then the devices they take, from the emulator's tables.
void printHelp()
{
    std::fputs(kUsage, stdout);
    std::printf("\nNAND chips of --nand CODE (ID bytes: maker 0x8A, CODE, 0x00, a fourth byte);\n"
                "the chips marked * take their page, spare and block sizes from the fourth\n"
                "ID byte (--nand-id4), shown here with its default:\n%s",
                nandChipList().c_str());
    std::printf("\nSPI flash devices of --spi-flash MODEL (any case):\n%s", spiFlashList().c_str());
    std::printf("\nCard types of --sd-type (the image file's size is the card's capacity):\n%s",
                cardTypeList().c_str());
}

struct Options {
    std::string image;
    std::optional<double> time;
    struct Input {
        double at;
        std::string text;
    };
    std::vector<Input> inputs;
    struct Press {
        unsigned button;
        double at;
        double hold;
    };
    std::vector<Press> presses;
    bool bounce = false;
    std::optional<double> baud;
    bool leds = false;
    struct PanelShot {
        std::string file;
        std::optional<double> at;  // none: when the run ends
    };
    std::vector<PanelShot> panelShots;
    std::vector<std::string> panelSequences;  // NAME%.png: a picture at every switch
    struct VbusChange {
        double at;
        bool on;
    };
    std::vector<VbusChange> vbus;
    bool usbEnumerate = false;
    bool usbKeyboard = false;
    bool usbDisk = false;
    bool usbSerial = false;
    struct Send {
        double at;
        std::string file;  // read when its turn comes
    };
    std::vector<Send> sends;
    bool trace = false;
    // An optional rather than a plain number because 0 is a valid request, meaning any free port.
    std::optional<unsigned> usbredirPort;
    std::string sdImage;
    // Unset lets main() choose between Sd2 and Sdhc by the size of the image.
    std::optional<CardType> sdType;
    struct SpiFlash {
        std::string model;
        std::string file;  // empty: in memory
    };
    std::optional<SpiFlash> spiFlash;
    // Handed to the Board's constructor as it stands. parse() changes stackWatch, lenient and
    // memoryFill in it and leaves the rest at its defaults.
    BoardOptions board;
    struct Nand {
        std::uint8_t code = 0;
        std::string file;
    };
    std::optional<Nand> nand;
    // This and nandBad stay outside Nand because they may come before --nand on the command line;
    // parse() checks after its loop that a chip was given.
    std::optional<std::uint8_t> nandId4;
    std::vector<std::uint32_t> nandBad;
};

// Every line of the emulator's own goes to standard error through here. The
// console's text before it, which may be a line without its newline yet, is
// put out first, so that on one terminal or in one file the two streams keep
// the order in which things happened.
[[gnu::format(printf, 1, 2)]] void tell(const char* format, ...)
{
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

[[noreturn]] void usageError(const std::string& msg)
{
    tell("kv32-emu: %s\n(kv32-emu --help lists the options)\n", msg.c_str());
    std::exit(2);
}

// The range every time value of the command line must lie in, as the usage
// errors state it.
const std::string kMaxSecondsText = std::to_string(static_cast<long>(kMaxSeconds));
// Built from kMaxSecondsText, so it must stay below it: constants of one source file are
// initialised in the order they are defined. The cast to long up there gives "1000000", where
// to_string of the double would give "1000000.000000".
const std::string kSecondsRange = "0 to " + kMaxSecondsText + " seconds";

// SECONDS of `option`, or a usage error that names the option and the range.
double secondsOf(const std::string& option, const std::string& form, const std::string& text, const std::string& whole)
{
    auto s = parseSeconds(text);
    // `text` is the part that is parsed and `whole` the argument as typed, so a wrong time in
    // "x:on" is reported with all of "x:on".
    if (!s) usageError(option + " takes " + form + " with SECONDS from " + kSecondsRange + ", not '" + whole + "'");
    return *s;
}

// BUTTON@SECONDS[+HOLD]
Options::Press parsePress(const std::string& v)
{
    const std::string form = "BUTTON@SECONDS[+HOLD]";
    auto atSign = v.find('@');
    // One test of the position covers several errors: a missing '@' gives npos, an empty text too,
    // and "12@3" has its '@' at 2. As it comes first, v[0] is not looked at when the text is
    // empty.
    if (atSign != 1 || v[0] < '1' || v[0] > '4') usageError("--press takes " + form + " with BUTTON 1 to 4, not '" + v + "'");
    auto plus = v.find('+', atSign + 1);
    // For "1@2+0.5" the '@' is at 1 and the '+' at 3, so the time is the one character from 2 on,
    // "2", and the hold is "0.5". Without a '+' the time runs to the end of the text.
    double at = secondsOf("--press", form, v.substr(atSign + 1, plus == std::string::npos ? std::string::npos : plus - atSign - 1), v);
    double hold = secondsFromPicos(Buttons::kDefaultHold);
    if (plus != std::string::npos) {
        // A hold so short that it rounds to no time at all would press and
        // release at one instant: nobody could see that press.
        auto h = parseSeconds(v.substr(plus + 1));
        // parseSeconds() accepts 0 and times below half a picosecond, so the value is also tested
        // after conversion to the clock's unit.
        if (!h || picosFromSeconds(*h) == 0)
            usageError("--press takes " + form + " with HOLD more than 0 and up to " + kMaxSecondsText + " seconds, not '" + v + "'");
        hold = *h;
    }
    return Options::Press{static_cast<unsigned>(v[0] - '0'), at, hold};
}

// A byte value in hex, with or without 0x.
std::optional<std::uint8_t> parseHexByte(const std::string& v)
{
    auto b = parseInteger(v, 0xFF, IntegerForm::Hex);
    if (!b) return std::nullopt;
    return static_cast<std::uint8_t>(*b);
}

// BLOCK[,BLOCK...]
std::optional<std::vector<std::uint32_t>> parseBlocks(const std::string& v)
{
    std::vector<std::uint32_t> blocks;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = v.find(',', start);
        auto block = parseInteger(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 0xFFFFFFFF,
                                  IntegerForm::Decimal);
        if (!block) return std::nullopt;
        blocks.push_back(static_cast<std::uint32_t>(*block));
        if (comma == std::string::npos) return blocks;
        start = comma + 1;
    }
}

// A --usb-send file holds at most the 32 MiB of the board's SDRAM.
constexpr std::uintmax_t kMaxSendBytes = 32u << 20;

// Why the --usb-send file at `path` cannot be sent, or nothing when it can.
std::optional<std::string> sendFileRefusal(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return "'" + path + "' is not a file that can be read";
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxSendBytes) return "'" + path + "' holds more than the 32 MiB the board's SDRAM could take";
    if (!std::ifstream(path, std::ios::binary)) return "'" + path + "' cannot be read";
    return std::nullopt;
}

// The bytes of a --usb-send file, read when it is sent: only the file under
// way is held in memory, however many are given. Nothing when it can no
// longer be read or has grown beyond the limit since the start.
std::optional<std::vector<std::uint8_t>> readSendFile(const std::string& path)
{
    if (sendFileRefusal(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kMaxSendBytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The options that take one value: each may be given once. The others that
// take a value add one more of their kind each time (--input, --input-at,
// --press, --vbus, --usb-send, --panel-png, --nand-bad); a flag given again
// changes nothing.
const char* const kSingleValued[] = {"--time", "--baud",      "--usb",  "--usbredir", "--sd",
                                     "--sd-type", "--spi-flash", "--fill", "--nand",     "--nand-id4"};

Options parse(int argc, char** argv)
{
    Options o;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) usageError(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (std::find(std::begin(kSingleValued), std::end(kSingleValued), a) != std::end(kSingleValued)) {
            if (std::find(given.begin(), given.end(), a) != given.end())
                usageError(a + " given twice: it takes one value");
            given.push_back(a);
        }
        if (a == "-h" || a == "--help") {
            printHelp();
            std::exit(0);
        } else if (a == "--time") {
            std::string v = value(i);
            o.time = parseSeconds(v);
            if (!o.time) usageError("--time takes " + kSecondsRange + ", not '" + v + "'");
        } else if (a == "--input") {
            std::string v = value(i);
            auto t = unescape(v);
            if (!t) usageError("bad escape in --input '" + v + "'");
            o.inputs.push_back({0, *t});
        } else if (a == "--input-at") {
            std::string v = value(i);
            auto colon = v.find(':');
            if (colon == std::string::npos) usageError("--input-at takes SECONDS:TEXT, not '" + v + "'");
            double at = secondsOf("--input-at", "SECONDS:TEXT", v.substr(0, colon), v);
            auto t = unescape(v.substr(colon + 1));
            if (!t) usageError("bad escape in --input-at '" + v + "'");
            o.inputs.push_back({at, *t});
        } else if (a == "--press") {
            std::string v = value(i);
            o.presses.push_back(parsePress(v));
        } else if (a == "--bounce") {
            o.bounce = true;
        } else if (a == "--baud") {
            std::string v = value(i);
            o.baud = parseNumber(v, Terminal::kMinBitRate, Terminal::kMaxBitRate);
            if (!o.baud) usageError("--baud takes a bit rate from 50 to 100000000 bit/s, not '" + v + "'");
        } else if (a == "--vbus") {
            std::string v = value(i);
            auto colon = v.find(':');
            std::string state = colon == std::string::npos ? v : v.substr(colon + 1);
            if (state != "on" && state != "off") usageError("--vbus takes on, off or SECONDS:on|off, not '" + v + "'");
            double at = colon == std::string::npos ? 0 : secondsOf("--vbus", "SECONDS:on|off", v.substr(0, colon), v);
            o.vbus.push_back({at, state == "on"});
        } else if (a == "--usb") {
            std::string v = value(i);
            if (v != "enumerate" && v != "keyboard" && v != "disk" && v != "serial")
                usageError("--usb takes 'enumerate', 'keyboard', 'disk' or 'serial', not '" + v + "'");
            o.usbEnumerate = true;
            o.usbKeyboard = v == "keyboard";
            o.usbDisk = v == "disk";
            o.usbSerial = v == "serial";
        } else if (a == "--usb-send") {
            std::string v = value(i);
            auto colon = v.find(':');
            if (colon == std::string::npos || colon + 1 == v.size()) usageError("--usb-send takes SECONDS:FILE, not '" + v + "'");
            double at = secondsOf("--usb-send", "SECONDS:FILE", v.substr(0, colon), v);
            std::string file = v.substr(colon + 1);
            if (auto why = sendFileRefusal(file)) usageError("--usb-send: " + *why);
            o.sends.push_back({at, file});
        } else if (a == "--usbredir") {
            std::string v = value(i);
            auto port = parseInteger(v, 65535, IntegerForm::Decimal);
            if (!port) usageError("--usbredir takes a TCP port number from 0 to 65535, not '" + v + "'");
            o.usbredirPort = static_cast<unsigned>(*port);
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--leds") {
            o.leds = true;
        } else if (a == "--panel-png") {
            std::string v = value(i);
            std::size_t percent = v.find('%');
            if (percent != std::string::npos) {
                if (v.find('%', percent + 1) != std::string::npos || v.find('@') != std::string::npos)
                    usageError("--panel-png NAME%.png takes one % and no @SECONDS, not '" + v + "'");
                o.panelSequences.push_back(v);
                continue;
            }
            Options::PanelShot shot{v, std::nullopt};
            std::size_t atSign = v.rfind('@');
            if (atSign != std::string::npos)
                shot = {v.substr(0, atSign), secondsOf("--panel-png", "FILE[@SECONDS]", v.substr(atSign + 1), v)};
            if (shot.file.empty()) usageError("--panel-png takes FILE[@SECONDS], not '" + v + "'");
            o.panelShots.push_back(shot);
        } else if (a == "--sd") {
            o.sdImage = value(i);
            if (o.sdImage.empty()) usageError("--sd takes a card image file");
        } else if (a == "--sd-type") {
            std::string v = value(i);
            o.sdType = cardTypeFromName(v);
            if (!o.sdType) usageError("--sd-type takes sd1, sd2, sdhc or mmc, not '" + v + "'");
        } else if (a == "--no-stack-watch") {
            o.board.stackWatch = false;
        } else if (a == "--spi-flash") {
            std::string v = value(i);
            std::size_t colon = v.find(':');
            Options::SpiFlash f{v.substr(0, colon), colon == std::string::npos ? "" : v.substr(colon + 1)};
            if (!isSpiFlashModel(f.model))
                usageError("--spi-flash takes MODEL[:FILE] with MODEL one of " + spiFlashModelNames() + ", not '" + v +
                           "' (kv32-emu --help gives their sizes)");
            if (colon != std::string::npos && f.file.empty()) usageError("--spi-flash " + v + ": the file name is empty");
            o.spiFlash = f;
        } else if (a == "--lenient") {
            o.board.lenient = true;
        } else if (a == "--fill") {
            std::string v = value(i);
            auto b = parseInteger(v, 255, IntegerForm::DecimalOrHex);
            if (!b) usageError("--fill takes a byte from 0 to 255, in decimal or in hex after 0x, not '" + v + "'");
            o.board.memoryFill = static_cast<std::uint8_t>(*b);
        } else if (a == "--nand") {
            std::string v = value(i);
            std::size_t colon = v.find(':');
            auto code = parseHexByte(v.substr(0, colon));
            if (!code) usageError("--nand takes CODE[:FILE] with CODE a device code in hex, not '" + v + "'");
            if (!findNandChipKind(*code)) {
                char text[8];
                std::snprintf(text, sizeof text, "0x%02X", *code);
                usageError(std::string("no NAND chip with device code ") + text + " in the table, which holds " +
                           nandCodeNames() + " (kv32-emu --help gives each chip's size, page size and bus width)");
            }
            o.nand = Options::Nand{*code, colon == std::string::npos ? std::string() : v.substr(colon + 1)};
            if (colon != std::string::npos && o.nand->file.empty()) usageError("--nand " + v + ": the file name is empty");
        } else if (a == "--nand-id4") {
            std::string v = value(i);
            o.nandId4 = parseHexByte(v);
            if (!o.nandId4) usageError("--nand-id4 takes a byte in hex, not '" + v + "'");
        } else if (a == "--nand-bad") {
            std::string v = value(i);
            auto blocks = parseBlocks(v);
            if (!blocks) usageError("--nand-bad takes BLOCK[,BLOCK...] with block numbers, not '" + v + "'");
            o.nandBad.insert(o.nandBad.end(), blocks->begin(), blocks->end());
        } else if (!a.empty() && a[0] == '-') {
            usageError("unknown option " + a);
        } else if (o.image.empty()) {
            o.image = a;
        } else {
            usageError("only one image can run at a time");
        }
    }
    if (o.image.empty()) usageError("no image given");
    if (o.sdType && o.sdImage.empty()) usageError("--sd-type needs a card image (--sd FILE)");
    if (o.usbEnumerate && o.usbredirPort) usageError("--usb enumerate and --usbredir cannot both drive the USB bus");
    if (!o.sends.empty() && !o.usbSerial) usageError("--usb-send writes to the serial port of --usb serial");
    if (!o.nand && (o.nandId4 || !o.nandBad.empty())) usageError("--nand-id4 and --nand-bad need a chip (--nand)");
    return o;
}

// Holds the user's terminal settings, and counts just while ttyRaw is true.
termios savedTty;
bool ttyRaw = false;

// Called at process exit and from onSignal(). ttyRaw makes a second call do nothing, and so does a
// call when makeRaw() has changed nothing.
void restoreTty()
{
    if (ttyRaw) tcsetattr(STDIN_FILENO, TCSANOW, &savedTty);
    ttyRaw = false;
}

// SIGTERM and SIGINT (Ctrl-C) end the run cleanly. No handler runs in the
// middle of the emulator's work: the main thread has both signals blocked
// and a thread of its own waits for them. It stops the core, again and again
// until the run loop has seen it, and the run ends between two translated
// blocks: whatever a model was doing (a panel picture being written, say)
// has been done, the console's output is flushed, the terminal restored and
// the exit status is 128 + the signal's number.
class StopSignals {
public:
    // Call before any other thread is made: they inherit the blocked signals.
    explicit StopSignals(Machine& machine) : machine_(machine)
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] { watch(); });
    }
    ~StopSignals()
    {
        quit_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);  // wakes it; it only looks at quit_ then
        thread_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that ended the run, 0 while none came.
    int signal() const { return signal_; }

private:
    void watch()
    {
        int sig = 0;
        while (sigwait(&set_, &sig) != 0) {
        }
        if (quit_) return;
        signal_ = sig;
        const timespec tick{0, 10'000'000};
        while (!quit_) {
            machine_.interrupt();
            sigtimedwait(&set_, nullptr, &tick);
        }
    }

    Machine& machine_;
    sigset_t set_;
    std::atomic<bool> quit_{false};
    std::atomic<int> signal_{0};
    std::thread thread_;
};

StopSignals* stopSignals = nullptr;

void makeRaw()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTty) != 0) return;
    termios raw = savedTty;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        ttyRaw = true;
        std::atexit(restoreTty);
    }
}

// The end of the run on standard error, and the exit status.
int report(Board& board, const RunResult& r)
{
    if (std::size_t framingErrors = board.terminal().framingErrors())
        tell("\nkv32-emu: %zu characters from the board arrived with framing errors\n", framingErrors);
    switch (r.reason) {
    case StopReason::TimeLimit:
    case StopReason::Condition:
    case StopReason::Returned:
        return 0;
    case StopReason::Fault:
        tell("\nkv32-emu: fault: %s\n", r.message.c_str());
        return 1;
    case StopReason::Halted:
        tell("\nkv32-emu: %s\n", r.message.c_str());
        return 1;
    case StopReason::WatchdogReset:
        tell("\nkv32-emu: %s\n", r.message.c_str());
        return 1;
    case StopReason::Interrupted: {
        const int sig = stopSignals ? stopSignals->signal() : 0;
        tell("\nkv32-emu: [%.6f] stopped by %s\n", secondsFromPicos(board.now()), sig == SIGINT ? "SIGINT" : "SIGTERM");
        return 128 + (sig ? sig : SIGTERM);
    }
    }
    return 1;
}

// ---------------------------------------------------------------- observers

// The console on the terminal: what the board sends goes to standard output,
// the scripted input is typed at its times, and a framing error is told once
// at the first of each run of them.
void wireConsole(Board& b, const Options& o)
{
    b.terminal().setOutput([](std::uint8_t c) { std::fputc(c, stdout); });
    for (const auto& in : o.inputs) b.terminal().type(in.text, picosFromSeconds(in.at));
    if (o.baud) b.terminal().setBitRate(*o.baud);
    b.onWarning([&b](const std::string& m) {
        tell("\nkv32-emu: [%.6f] warning: %s\n", secondsFromPicos(b.now()), m.c_str());
    });
    b.terminal().setOnFramingError([&b](std::uint8_t, double rate) {
        const auto& log = b.terminal().log();
        if (log.size() >= 2 && log[log.size() - 2].framingError) return;
        double terminal = b.terminal().bitRate();
        tell("\nkv32-emu: [%.6f] console framing error: the board sends at %.0f bit/s, the terminal receives at %.0f bit/s (%+.1f %%)\n",
                     secondsFromPicos(b.now()), rate, terminal, (rate / terminal - 1) * 100);
    });
}

// The button presses and the cable's bus power, at their times.
void scheduleBoardInputs(Board& b, const Options& o)
{
    for (const auto& p : o.presses) b.buttons().press(p.button, picosFromSeconds(p.at), picosFromSeconds(p.hold), o.bounce);
    for (const auto& v : o.vbus) {
        // A change at time 0 is made directly, so the bus has its state before the run begins.
        // Later changes become events of the board's scheduler, each with its own copy of the
        // state.
        if (v.at == 0)
            b.setVbus(v.on);
        else
            b.scheduler().at(picosFromSeconds(v.at), [&b, on = v.on] { b.setVbus(on); });
    }
}

// The emulated USB host (--usb): it enumerates the device whenever it
// appears and reports what it read; with `keyboard` it polls a HID device's
// interrupt endpoint and reports each input report; with `disk` it attaches
// a mass-storage device as a storage driver does (between slices of the
// run, since the attach sequence drives the board) and reports the disk;
// with `serial` it opens a CDC serial port and writes the --usb-send files.
struct UsbSide {
    // Declared first and so destroyed last: the keyboard and serial drivers below are built on
    // *host and must be gone before it.
    std::unique_ptr<UsbHost> host;
    std::unique_ptr<HidKeyboardHost> keyboard;
    // The configuration block of a device whose disk waits to be attached.
    std::optional<std::vector<std::uint8_t>> diskToAttach;
    std::unique_ptr<CdcSerialHost> serial;
    std::deque<Options::Send> toSend;  // --usb-send files not sent yet, in order
    // While this is true, toSend.front() is the file being written and must stay in the queue,
    // since the completion in sendNextFile() reads it.
    bool sending = false;              // the first of them is under way
};

void usbMessage(Board& b, const std::string& text)
{
    tell("kv32-emu: [%.6f] USB host: %s\n", secondsFromPicos(b.now()), text.c_str());
}

// Starts the next --usb-send file once its time has come, the serial port is
// open and the file before it has gone.
void sendNextFile(Board& b, UsbSide& usb)
{
    if (usb.sending || !usb.serial || usb.toSend.empty() || b.now() < picosFromSeconds(usb.toSend.front().at)) return;
    const Options::Send& f = usb.toSend.front();
    auto bytes = readSendFile(f.file);
    if (!bytes) {
        usbMessage(b, "serial port: " + f.file + " can no longer be read (or holds more than 32 MiB now): not sent");
        usb.toSend.pop_front();
        sendNextFile(b, usb);
        return;
    }
    usb.sending = true;
    const std::size_t size = bytes->size();
    usbMessage(b, "serial port: sending " + f.file + " (" + std::to_string(size) + " bytes)");
    Picos start = b.now();
    usb.serial->writeAsync(std::move(*bytes), [&b, &usb, start, size](const DataResult& r) {
        const Options::Send& sent = usb.toSend.front();
        char took[64];
        std::snprintf(took, sizeof took, "%.6f s", secondsFromPicos(b.now() - start));
        if (r.status == UsbStatus::Ok)
            usbMessage(b, "serial port: " + sent.file + " sent, " + std::to_string(r.transferred) + " bytes in " +
                              std::to_string(r.packets) + " packets, " + took);
        else
            usbMessage(b, "serial port: " + sent.file + ": the write ended (" + usbStatusName(r.status) + ") after " +
                              std::to_string(r.transferred) + " of " + std::to_string(size) + " bytes");
        usb.sending = false;
        usb.toSend.pop_front();
        sendNextFile(b, usb);
    });
}

// When a --time run ends: the files that did not go.
void reportUnsentFiles(Board& b, const UsbSide& usb)
{
    // Files that ended have left the queue, so what remains is unsent; just the first can have
    // been under way. Without --usb the queue was never filled and nothing is told.
    for (std::size_t i = 0; i < usb.toSend.size(); ++i)
        usbMessage(b, "serial port: " + usb.toSend[i].file +
                          (i == 0 && usb.sending ? " was still being written when the run ended" : " was not sent"));
}

void attachUsbHost(Board& b, const Options& o, UsbSide& usb)
{
    const bool keyboard = o.usbKeyboard, disk = o.usbDisk, serial = o.usbSerial;
    usb.host = std::make_unique<UsbHost>(b);
    usb.toSend.assign(o.sends.begin(), o.sends.end());
    for (const auto& f : o.sends)
        b.scheduler().at(picosFromSeconds(f.at), [&b, &usb] { sendNextFile(b, usb); });
    usb.host->autoEnumerate([&b, keyboard, disk, serial, &usb](const Enumeration& e) {
        tell("\nkv32-emu: [%.6f] USB host: enumeration\n%s", secondsFromPicos(b.now()), e.report().c_str());
        usb.keyboard.reset();
        usb.diskToAttach.reset();
        usb.serial.reset();
        if (disk && e.configured) usb.diskToAttach = e.configuration;
        if (serial && e.configured) {
            try {
                usb.serial = std::make_unique<CdcSerialHost>(*usb.host, e.configuration);
            } catch (const std::invalid_argument& x) {
                usbMessage(b, std::string("no serial port to open: ") + x.what());
                return;
            }
            usbMessage(b, "serial port open: bulk OUT endpoint " + std::to_string(usb.serial->bulkOut().number()));
            sendNextFile(b, usb);
        }
        if (!keyboard || !e.configured) return;
        try {
            usb.keyboard = std::make_unique<HidKeyboardHost>(*usb.host, e.configuration);
        } catch (const std::invalid_argument& x) {
            tell("kv32-emu: [%.6f] USB host: no keyboard to poll: %s\n", secondsFromPicos(b.now()), x.what());
            return;
        }
        usb.keyboard->onReport = [&b](const HidKeyboardHost::Report& r) {
            std::string bytes;
            for (std::uint8_t v : r.data) {
                char h[4];
                std::snprintf(h, sizeof h, " %02X", v);
                bytes += h;
            }
            tell("kv32-emu: [%.6f] USB host: input report%s\n", secondsFromPicos(b.now()), bytes.c_str());
        };
        usb.keyboard->startPolling();
    });
}

// The attach sequence of the disk that waits for it, and its report.
void attachDisk(Board& b, UsbSide& usb)
{
    std::vector<std::uint8_t> configuration = std::move(*usb.diskToAttach);
    usb.diskToAttach.reset();
    std::string text;
    try {
        MassStorageHost disk(*usb.host, configuration);
        text = disk.attach().report();
    } catch (const std::invalid_argument& x) {
        text = std::string("no disk: ") + x.what() + "\n";
    }
    tell("\nkv32-emu: [%.6f] USB host: mass-storage disk\n%s", secondsFromPicos(b.now()), text.c_str());
}

// The usbredir export (--usbredir): its messages go to standard error.
// Throws when it cannot listen.
std::unique_ptr<UsbRedirBridge> openUsbredir(Board& b, const Options& o)
{
    if (o.vbus.empty()) b.setVbus(true);  // the cable is in
    auto bridge = std::make_unique<UsbRedirBridge>(b, static_cast<std::uint16_t>(*o.usbredirPort));
    bridge->onMessage([&b](const std::string& m) {
        tell("kv32-emu: [%.6f] usbredir: %s\n", secondsFromPicos(b.now()), m.c_str());
    });
    tell("kv32-emu: usbredir: listening on 127.0.0.1:%u\n", static_cast<unsigned>(bridge->port()));
    return bridge;
}

// --trace: every register access by block and register name, and every SDRAM
// access while its controller issues commands, by offset.
void traceAccesses(Board& b)
{
    b.onAccess([&b](const Board::Access& a) {
        Peripheral* p = b.memory().peripheralAt(a.address);
        bool sdram = !p && a.address - MemoryMap::kSdramBase < MemoryMap::kSdramSize;
        std::string reg = p ? p->registerName(a.address - p->base()) : std::string();
        if (reg.empty()) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "+0x%03X",
                          p ? a.address - p->base() : sdram ? a.address - MemoryMap::kSdramBase : a.address);
            reg = offset;
        }
        tell("[%12.6f] %s %s %s 0x%08X\n", secondsFromPicos(a.time),
                     p ? p->name().c_str() : sdram ? "SDRAM" : "?", reg.c_str(), a.write ? "<-" : "->", a.value);
    });
}

// --leds: every LED change with its virtual time.
void reportLeds(Board& b)
{
    b.pio('A').observe([&b, seen = std::size_t{0}](std::uint32_t, std::uint32_t) mutable {
        const auto& log = b.leds().log();
        for (; seen < log.size(); ++seen)
            tell("[%12.6f] LED %u %s\n", secondsFromPicos(log[seen].time), log[seen].led, log[seen].lit ? "on" : "off");
    });
}

// --panel-png: the panel's picture as a PNG file; a file that cannot be
// written is reported and the run goes on. True when it was written.
bool writePanel(Board& b, const std::string& file)
{
    try {
        b.writePanelPng(file);
        return true;
    } catch (const std::exception& e) {
        tell("kv32-emu: %s\n", e.what());
        return false;
    }
}

void schedulePanelShots(Board& b, const Options& o)
{
    for (const auto& shot : o.panelShots)
        if (shot.at) b.scheduler().at(picosFromSeconds(*shot.at), [&b, file = shot.file] { writePanel(b, file); });
    if (o.panelSequences.empty()) return;
    b.lcdc().onFrameBufferSwitch([&b, patterns = o.panelSequences, n = 0u](std::uint32_t address) mutable {
        char number[16], buffer[16];
        std::snprintf(number, sizeof number, "%03u", ++n);
        std::snprintf(buffer, sizeof buffer, "0x%08X", address);
        for (std::string file : patterns) {
            file.replace(file.find('%'), 1, number);
            // Told once the file is there whole: who reads the line may open it.
            if (writePanel(b, file))
                tell("kv32-emu: [%.6f] panel: frame buffer %s on display, written to %s\n", secondsFromPicos(b.now()), buffer,
                     file.c_str());
        }
    });
}

}  // namespace

// The NAND and SPI flash files, opened or created once every option, the
// image and the card have been taken: a refused run leaves the user's files
// as they were. When one cannot be (a full disk), what this run made of them
// goes again and the error is thrown on.
void attachBackingFiles(Board& b, const Options& o, const std::optional<NandChipConfig>& nand)
{
    struct Before {
        std::string path;
        bool existed, empty;
    };
    std::vector<Before> before;
    for (const std::string* f : {o.nand ? &o.nand->file : nullptr, o.spiFlash ? &o.spiFlash->file : nullptr}) {
        if (!f || f->empty()) continue;
        std::error_code ec;
        bool existed = std::filesystem::exists(*f, ec);
        before.push_back({*f, existed, existed && std::filesystem::file_size(*f, ec) == 0});
    }
    try {
        if (nand) {
            NandChip& chip = b.attachNand(*nand, o.nand->file);
            for (std::uint32_t block : o.nandBad) chip.markBad(block);
        }
        if (o.spiFlash) b.spiFlashSocket().insert(makeSpiFlash(o.spiFlash->model, o.spiFlash->file));
    } catch (...) {
        std::error_code ec;
        for (const Before& f : before) {
            if (!f.existed) std::filesystem::remove(f.path, ec);
            else if (f.empty) std::filesystem::resize_file(f.path, 0, ec);
        }
        throw;
    }
}

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    std::unique_ptr<Board> board;
    std::optional<NandChipConfig> nand;
    UsbSide usb;
    std::unique_ptr<UsbRedirBridge> bridge;
    try {
        board = std::make_unique<Board>(o.board);
        // Everything is checked before any backing file is created or written.
        if (o.nand) {
            nand = NandChipConfig::fromTable(o.nand->code, o.nandId4);
            for (std::uint32_t block : o.nandBad)
                if (block >= nand->geometry.blocks)
                    usageError("--nand-bad: the chip has blocks 0 to " + std::to_string(nand->geometry.blocks - 1) +
                               ", no block " + std::to_string(block));
            if (!o.nand->file.empty())
                if (auto why = NandChip::fileRefusal(*nand, o.nand->file)) throw std::runtime_error(*why);
        }
        if (o.spiFlash && !o.spiFlash->file.empty())
            if (auto why = spiFlashFileRefusal(o.spiFlash->model, o.spiFlash->file)) throw std::runtime_error(*why);
        board->load(o.image);
        if (!o.sdImage.empty()) {
            auto storage = CardStorage::file(o.sdImage);
            CardType type = o.sdType ? *o.sdType
                            : storage->size() > (std::uint64_t{2} << 30) ? CardType::Sdhc : CardType::Sd2;
            if (auto why = MemoryCard::refusal(type, storage->size()))
                throw std::runtime_error("card image " + o.sdImage + " (" + std::to_string(storage->size()) +
                                         " bytes) cannot be a " + cardTypeName(type) + " card: " + *why);
            board->cardSlot().insert(std::make_unique<MemoryCard>(board->scheduler(), type, std::move(storage)));
        }
        wireConsole(*board, o);
        scheduleBoardInputs(*board, o);
        if (o.usbEnumerate) attachUsbHost(*board, o, usb);
        if (o.usbredirPort) bridge = openUsbredir(*board, o);
        attachBackingFiles(*board, o, nand);
    } catch (const std::exception& e) {
        tell("kv32-emu: %s\n", e.what());
        return 2;
    }
    Board& b = *board;
    if (o.trace) traceAccesses(b);
    if (o.leds) reportLeds(b);
    schedulePanelShots(b, o);
    // With the bridge the socket is looked at between slices of the run.
    auto runSlice = [&](Picos duration) { return bridge ? bridge->runFor(duration) : b.runFor(duration); };
    // With --usb disk the run goes in slices, the attach sequence between them.
    auto run = [&](Picos duration) {
        if (!o.usbDisk) return runSlice(duration);
        const Picos end = b.now() + duration;
        for (;;) {
            const Picos left = end > b.now() ? end - b.now() : 0;
            RunResult r = runSlice(std::min(left, picosFromSeconds(0.01)));
            if (r.reason != StopReason::TimeLimit) return r;
            if (usb.diskToAttach) attachDisk(b, usb);
            if (b.now() >= end) return r;
        }
    };

    StopSignals signals(b);
    stopSignals = &signals;
    try {
        if (o.time) {
            RunResult r = run(picosFromSeconds(*o.time));
            // A run that a signal ended did not reach its end.
            if (r.reason != StopReason::Interrupted)
                for (const auto& shot : o.panelShots)
                    if (!shot.at) writePanel(b, shot.file);
            reportUnsentFiles(b, usb);
            return report(b, r);
        }
        // Interactive: virtual time never runs ahead of the wall clock, and keys
        // typed on the terminal go to the console.
        makeRaw();
        auto start = std::chrono::steady_clock::now();
        const Picos slice = picosFromSeconds(0.005);
        for (;;) {
            RunResult r = run(slice);
            std::fflush(stdout);
            if (r.reason != StopReason::TimeLimit) return report(b, r);
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char buf[256];
                ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                if (n > 0) b.terminal().type(std::string(buf, static_cast<std::size_t>(n)));
            }
            auto due = start + std::chrono::nanoseconds(b.now() / 1000);
            std::this_thread::sleep_until(due);
        }
    } catch (const std::exception& e) {
        tell("\nkv32-emu: %s\n", e.what());
        return 1;
    }
}
