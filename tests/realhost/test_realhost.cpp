// A real operating system as the USB host: kv32-emu offers the bare-gadget
// program's device over usbredir, QEMU boots Debian's Linux kernel with an
// xHCI controller and a usb-redir device connected to the emulator, and the
// guest's own USB core enumerates and configures the emulated device. The
// guest prints what its kernel reports (sysfs) on the serial console.
//
// Skipped, with the reason, only when the package archive with the guest
// kernel could not be reached (no network); a missing image, QEMU or a guest
// that could not be made from the package fails it. See make-guest.sh.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../cli/png_file.hpp"
#include "../modules/bmp_files.hpp"
#include "board/kv32rmx4470_ek.hpp"
#include "usb/usb_host.hpp"
#include "usb/usbredir_bridge.hpp"

namespace kv32::test {
namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
    return {};
}

// A child process whose standard output and error come back through one
// pipe; killed when the test ends (or dies).
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            std::_Exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        stop();
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until `done` holds for what has come so far, the process ends,
    // or the deadline passes. Returns whether `done` held.
    template <class Done>
    bool readUntil(Done done, Clock::time_point deadline)
    {
        while (!done(output_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 200))) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return done(output_);
            output_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 40; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(50'000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

std::string hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}

struct GuestDevice {
    std::string name;
    std::map<std::string, std::string> fields;
};

// The "usb-device NAME key=value ..." lines of the guest, root hubs left out.
std::vector<GuestDevice> devicesSeen(const std::string& console)
{
    std::vector<GuestDevice> out;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string tag, name;
        if (!(words >> tag >> name) || tag != "usb-device" || name.rfind("usb", 0) == 0) continue;
        GuestDevice d{name, {}};
        for (std::string kv; words >> kv;) {
            auto eq = kv.find('=');
            if (eq != std::string::npos) d.fields[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        out.push_back(d);
    }
    return out;
}

// The "usb-interface NAME class=XX driver=DRIVER" lines of the guest.
std::map<std::string, std::map<std::string, std::string>> interfacesSeen(const std::string& console)
{
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string tag, name;
        if (!(words >> tag >> name) || tag != "usb-interface") continue;
        for (std::string kv; words >> kv;) {
            auto eq = kv.find('=');
            if (eq != std::string::npos) out[name][kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    return out;
}

// A line of the guest that starts with `tag`, less the tag; empty if none.
std::string lineOf(const std::string& console, const std::string& tag)
{
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(tag, 0) == 0) return line.substr(tag.size());
    }
    return {};
}

struct InputEvent {
    unsigned type, code;
    int value;
};

// The struct input_event records (x86-64: 16 bytes of time, type, code,
// value) of an "input-events NAME HEX..." line.
std::vector<InputEvent> inputEvents(const std::string& console)
{
    std::istringstream words(lineOf(console, "input-events "));
    std::string name;
    words >> name;
    std::vector<unsigned> bytes;
    for (std::string h; words >> h;) bytes.push_back(static_cast<unsigned>(std::stoul(h, nullptr, 16)));
    std::vector<InputEvent> out;
    for (std::size_t at = 0; at + 24 <= bytes.size(); at += 24) {
        const unsigned* e = &bytes[at + 16];
        out.push_back({e[0] | e[1] << 8, e[2] | e[3] << 8,
                       static_cast<int>(e[4] | e[5] << 8 | e[6] << 16 | static_cast<unsigned>(e[7]) << 24)});
    }
    return out;
}

struct GuestRun {
    bool finished = false;
    std::string guest, emulator;
    std::string context() const { return "\n--- guest console:\n" + guest + "\n--- kv32-emu:\n" + emulator; }
};

// What the emulator's own host model reads from the image, to compare with
// the guest: the vendor and product identifiers.
void modelIdentifiers(const std::string& image, unsigned& vendor, unsigned& product)
{
    Board b;
    b.load(image);
    b.setVbus(true);
    UsbHost host(b);
    // A program may switch its pull-up on, off and on again at start: the
    // enumeration that counts is the one after the last attachment.
    std::optional<Enumeration> e;
    host.autoEnumerate([&](const Enumeration& r) { e = r; });
    b.runUntil([&] { return e && e->configured; }, picosFromSeconds(3));
    ASSERT_TRUE(e && e->configured) << (e ? e->report() : "no enumeration");
    vendor = e->deviceDescriptor[8] | (e->deviceDescriptor[9] << 8);
    product = e->deviceDescriptor[10] | (e->deviceDescriptor[11] << 8);
}

// Skips the test, with the reason, when the package archive with the guest's
// kernel could not be reached; fails it on anything else that is missing (the
// image is a build dependency of the test).
#define REQUIRE_GUEST(image)                                                                                              \
    do {                                                                                                                 \
        ASSERT_TRUE(exists(image)) << image << " is not built, although the test depends on it";                        \
        std::string unavailable = readFile(std::string(KV32_GUEST_DIR) + "/unavailable.txt");                           \
        if (unavailable.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no guest for the real host: " << unavailable.substr(6); \
        ASSERT_TRUE(unavailable.empty()) << "the guest could not be made: " << unavailable;                             \
        ASSERT_TRUE(exists(std::string(KV32_GUEST_DIR) + "/kernel/boot") &&                                              \
                    exists(std::string(KV32_GUEST_DIR) + "/initramfs.cpio.gz"))                                          \
            << "make-guest.sh left no guest in " << KV32_GUEST_DIR;                                                      \
        ASSERT_FALSE(findInPath("qemu-system-x86_64").empty())                                                           \
            << "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs qemu-system-x86)";                 \
    } while (0)

// kv32-emu offers the image over usbredir (with `emuOptions` before it), the
// guest boots with a usb-redir device connected to it and runs its /init
// until "guest: done" (at most `limit`). `initrd`: another initramfs than
// the guest's own.
GuestRun runGuest(const std::string& image, const std::vector<std::string>& emuOptions, std::chrono::seconds limit,
                  const std::string& initrd = {})
{
    GuestRun run;
    const std::string guest = KV32_GUEST_DIR;
    std::vector<std::string> emuArgs = {KV32_EMU, "--usbredir", "0"};
    emuArgs.insert(emuArgs.end(), emuOptions.begin(), emuOptions.end());
    emuArgs.push_back(image);
    Child emu(emuArgs);
    std::smatch m;
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    if (!emu.readUntil([&](const std::string& s) { return std::regex_search(s, m, listening); }, Clock::now() + std::chrono::seconds(10))) {
        run.emulator = "kv32-emu did not start listening:\n" + emu.output();
        return run;
    }
    std::string port = m[1];

    Child vm({findInPath("qemu-system-x86_64"), "-accel", "tcg", "-m", "256", "-smp", "1", "-display", "none", "-vga", "none",
              "-nic", "none", "-no-reboot", "-serial", "stdio", "-monitor", "none", "-kernel", guest + "/kernel/boot", "-initrd",
              initrd.empty() ? guest + "/initramfs.cpio.gz" : initrd, "-append", "console=ttyS0 loglevel=3 panic=-1", "-device", "qemu-xhci,id=hc",
              "-chardev", "socket,id=ur0,host=127.0.0.1,port=" + port, "-device", "usb-redir,chardev=ur0,bus=hc.0"});
    run.finished = vm.readUntil([](const std::string& s) { return s.find("guest: done") != std::string::npos; },
                                Clock::now() + limit);
    vm.stop();
    emu.readUntil([](const std::string&) { return false; }, Clock::now() + std::chrono::milliseconds(100));
    emu.stop();
    run.guest = vm.output();
    run.emulator = emu.output();
    return run;
}

// The QEMU command line of the guest, its usb-redir device connected to
// 127.0.0.1:port, with `append` added to the kernel's command line.
std::vector<std::string> guestCommand(const std::string& port, const std::string& append)
{
    const std::string guest = KV32_GUEST_DIR;
    return {findInPath("qemu-system-x86_64"), "-accel", "tcg", "-m", "256", "-smp", "1", "-display", "none", "-vga", "none",
            "-nic", "none", "-no-reboot", "-serial", "stdio", "-monitor", "none", "-kernel", guest + "/kernel/boot", "-initrd",
            guest + "/initramfs.cpio.gz", "-append", "console=ttyS0 loglevel=3 panic=-1 " + append, "-device",
            "qemu-xhci,id=hc", "-chardev", "socket,id=ur0,host=127.0.0.1,port=" + port, "-device",
            "usb-redir,chardev=ur0,bus=hc.0"};
}

// The board in this process, offered over usbredir, so that a test can look
// into its memory and pull its cable while a guest drives it.
struct BoardOnTheWire {
    explicit BoardOnTheWire(const std::string& image)
    {
        board.load(image);
        board.setVbus(true);
        bridge = std::make_unique<UsbRedirBridge>(board, 0);
        bridge->onMessage([this](const std::string& m) { messages += m + "\n"; });
    }

    // Boots a guest against the board and runs both until the guest is done
    // (at most `limit`); `watch` is called with the guest's console so far
    // between slices and stops the guest early when it returns true.
    GuestRun runGuest(const std::string& append, std::chrono::seconds limit,
                      const std::function<bool(const std::string&)>& watch = {})
    {
        GuestRun run;
        Child vm(guestCommand(std::to_string(bridge->port()), append));
        const auto deadline = Clock::now() + limit;
        bool stopped = false;
        while (Clock::now() < deadline) {
            RunResult r = bridge->runFor(picosFromSeconds(0.02));
            if (r.reason != StopReason::TimeLimit) {
                messages += "board stopped: " + r.message + "\n";
                break;
            }
            vm.readUntil([](const std::string&) { return false; }, Clock::now() + std::chrono::milliseconds(3));
            if (vm.output().find("guest: done") != std::string::npos) {
                run.finished = true;
                break;
            }
            if (watch && watch(vm.output())) {
                stopped = true;
                break;
            }
        }
        vm.stop();
        // The bridge notices the peer going.
        for (int i = 0; i < 10; ++i) bridge->runFor(picosFromSeconds(0.01));
        run.finished = run.finished || stopped;
        run.guest = vm.output();
        run.emulator = messages + "--- board console:\n" + board.terminal().transcript().substr(
                                      board.terminal().transcript().size() > 4000 ? board.terminal().transcript().size() - 4000 : 0);
        return run;
    }

    Board board;
    std::unique_ptr<UsbRedirBridge> bridge;
    std::string messages;
};

std::vector<std::uint8_t> fromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// What the guest did with the ramdisk's disk: the device line's fields, the
// file system steps, the file's sectors in SDRAM, and no reset of the device.
void expectDiskUsed(const GuestRun& run, Board& board)
{
    const std::string context = run.context();
    std::map<std::string, std::string> disk;
    std::istringstream words(lineOf(run.guest, "disk-device "));
    std::string name;
    ASSERT_TRUE(static_cast<bool>(words >> name)) << "the guest saw no disk" << context;
    for (std::string kv; words >> kv;) {
        auto eq = kv.find('=');
        if (eq != std::string::npos) disk[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    EXPECT_EQ(disk["size"], "2048") << "2048 sectors of 512 bytes" << context;
    EXPECT_EQ(disk["vendor"], "QUARN") << context;
    EXPECT_EQ(disk["model"], "Mass_Storage_MSD") << context;
    EXPECT_EQ(disk["removable"], "1") << context;
    for (const char* step : {"mkdosfs", "mount", "umount", "remount"})
        EXPECT_NE(run.guest.find(std::string("disk-step ") + step + " ok"), std::string::npos) << step << context;

    // The checksums before the unmount and after the caches were dropped.
    std::string md5 = lineOf(run.guest, "disk-md5 ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(md5, m, std::regex("before=([0-9a-f]{32}) after=([0-9a-f]{32})"))) << md5 << context;
    EXPECT_EQ(m[1].str(), m[2].str()) << "the file read back differs" << context;

    // Every sector of the file is in the firmware's SDRAM, in the disk area.
    std::vector<std::uint8_t> file = fromHex(lineOf(run.guest, "disk-file "));
    ASSERT_EQ(file.size(), 32u * 1024) << context;
    std::vector<std::uint8_t> sdram = board.readBytes(0x20010000, 0x100000);
    std::set<std::string> sectors;
    for (std::size_t at = 0; at < sdram.size(); at += 512) sectors.insert(std::string(sdram.begin() + at, sdram.begin() + at + 512));
    std::size_t missing = 0;
    for (std::size_t at = 0; at < file.size(); at += 512)
        if (!sectors.count(std::string(file.begin() + at, file.begin() + at + 512))) ++missing;
    EXPECT_EQ(missing, 0u) << "sectors of the file not in the disk area of SDRAM" << context;
    EXPECT_EQ(run.guest.find("reset full-speed USB device"), std::string::npos) << "the kernel reset the device" << context;
}

// The ramdisk-gadget program under a real storage stack: the guest's
// usb-storage and sd_mod register a disk of 2048 sectors of 512 bytes with
// the program's identity, the guest makes a FAT file system on it, writes a
// file of random data, mounts it again after dropping its caches and reads
// the file back unchanged, and the file's sectors are in the board's SDRAM;
// the kernel never had to reset the device.
TEST(RealHost, ALinuxGuestFormatsMountsWritesAndReadsBackTheRamdiskGadget)
{
    const std::string image = std::string(KV32_IMAGE_DIR) + "/ramdisk-gadget-sram.elf";
    REQUIRE_GUEST(image);
    BoardOnTheWire wire(image);
    GuestRun run = wire.runGuest("", std::chrono::seconds(120));
    ASSERT_TRUE(run.finished) << "the guest did not finish" << run.context();
    std::vector<GuestDevice> devices = devicesSeen(run.guest);
    ASSERT_EQ(devices.size(), 1u) << "the guest's kernel should see exactly the emulated device" << run.context();
    EXPECT_EQ(devices[0].fields["idProduct"], "6129") << run.context();
    auto interfaces = interfacesSeen(run.guest);
    const std::string storage = devices[0].name + ":1.0";
    EXPECT_EQ(interfaces[storage]["class"], "08") << run.context();
    EXPECT_EQ(interfaces[storage]["driver"], "usb-storage") << "usb-storage did not bind the disk" << run.context();
    ASSERT_NO_FATAL_FAILURE(expectDiskUsed(run, wire.board));
}

// A guest killed while it reads the whole disk, then a new guest attaching:
// nothing of the old READ(10) is left in the device, and the new guest's
// kernel finds the disk and uses it without resetting the device.
TEST(RealHost, ANewGuestFindsTheDiskAfterTheLastOneWasKilledDuringARead)
{
    const std::string image = std::string(KV32_IMAGE_DIR) + "/ramdisk-gadget-sram.elf";
    REQUIRE_GUEST(image);
    BoardOnTheWire wire(image);
    std::optional<Clock::time_point> reading;
    GuestRun first = wire.runGuest("kv32.disk=read", std::chrono::seconds(90), [&](const std::string& out) {
        if (!reading && out.find("guest: reading the disk") != std::string::npos) reading = Clock::now();
        return reading && Clock::now() - *reading > std::chrono::milliseconds(300);
    });
    ASSERT_TRUE(reading.has_value()) << "the first guest never read the disk" << first.context();
    EXPECT_EQ(first.guest.find("disk-read "), std::string::npos) << "the read ended before the guest was killed" << first.context();
    EXPECT_NE(wire.board.terminal().transcript().rfind("Read(10) "), std::string::npos) << "no READ(10) reached the device";

    GuestRun second = wire.runGuest("", std::chrono::seconds(120));
    ASSERT_TRUE(second.finished) << "the second guest did not finish" << second.context();
    ASSERT_NO_FATAL_FAILURE(expectDiskUsed(second, wire.board));
}

// The cable pulled while the guest reads the whole disk, and plugged in
// again: the guest's kernel drops the disk, finds it again when the device
// comes back, and reads it.
TEST(RealHost, TheDiskComesBackAfterVbusOffAndOnDuringARead)
{
    const std::string image = std::string(KV32_IMAGE_DIR) + "/ramdisk-gadget-sram.elf";
    REQUIRE_GUEST(image);
    BoardOnTheWire wire(image);
    std::optional<Clock::time_point> reading;
    bool unplugged = false, replugged = false;
    GuestRun run = wire.runGuest("kv32.disk=again", std::chrono::seconds(120), [&](const std::string& out) {
        if (!reading && out.find("guest: reading the disk") != std::string::npos) reading = Clock::now();
        if (reading && !unplugged && Clock::now() - *reading > std::chrono::milliseconds(200)) {
            wire.board.setVbus(false);
            unplugged = true;
        }
        if (unplugged && !replugged && Clock::now() - *reading > std::chrono::milliseconds(1200)) {
            wire.board.setVbus(true);
            replugged = true;
        }
        return false;
    });
    ASSERT_TRUE(run.finished) << "the guest did not finish" << run.context();
    ASSERT_TRUE(replugged) << run.context();
    std::string again = lineOf(run.guest, "disk-again ");
    ASSERT_FALSE(again.empty()) << "the disk did not come back" << run.context();
    EXPECT_NE(again.find("size=2048"), std::string::npos) << again << run.context();
    EXPECT_NE(again.find("read=32+0_records_out"), std::string::npos) << "the disk came back unreadable" << run.context();
}

TEST(RealHost, ALinuxGuestEnumeratesTheBareGadgetAsAFullSpeedDeviceAndConfiguresIt)
{
    const std::string image = std::string(KV32_IMAGE_DIR) + "/bare-gadget-sram.elf";
    REQUIRE_GUEST(image);
    unsigned modelVendor = 0, modelProduct = 0;
    ASSERT_NO_FATAL_FAILURE(modelIdentifiers(image, modelVendor, modelProduct));
    EXPECT_EQ(modelVendor, static_cast<unsigned>(KV32_USB_VENDOR_ID)) << "the image was not built with the build's vendor identifier";

    GuestRun run = runGuest(image, {}, std::chrono::seconds(100));
    const std::string context = run.context();
    ASSERT_TRUE(run.finished) << "the guest did not finish" << context;

    std::vector<GuestDevice> devices = devicesSeen(run.guest);
    ASSERT_EQ(devices.size(), 1u) << "the guest's kernel should see exactly the emulated device" << context;
    GuestDevice d = devices[0];
    EXPECT_EQ(d.fields["idVendor"], hex4(KV32_USB_VENDOR_ID)) << context;
    EXPECT_EQ(d.fields["idProduct"], "0001") << context;
    EXPECT_EQ(d.fields["speed"], "12") << "full speed" << context;
    EXPECT_EQ(d.fields["bConfigurationValue"], "1") << context;
    EXPECT_EQ(d.fields["idVendor"] + ":" + d.fields["idProduct"], hex4(modelVendor) + ":" + hex4(modelProduct))
        << "the real host and the emulator's host model read different devices" << context;
}

// The typist-gadget program under a real HID stack: the guest's usbhid binds
// the keyboard's interface and registers an input device with its three
// lock LEDs; the board's Num Lock button, pressed every 1.5 s of virtual
// time, reaches the guest as KEY_NUMLOCK, and the guest's keyboard handler
// answers with the Num Lock LED, which lights LED 2 on the board.
TEST(RealHost, ALinuxGuestBindsUsbhidToTheTypistGadgetAndItsNumLockLightsLed2)
{
    const std::string image = std::string(KV32_IMAGE_DIR) + "/typist-gadget-sram.elf";
    REQUIRE_GUEST(image);
    std::vector<std::string> options = {"--leds"};
    for (unsigned i = 0; i < 20; ++i) {
        char press[32];
        std::snprintf(press, sizeof press, "2@%.1f+0.2", 3.0 + 1.5 * i);
        options.push_back("--press");
        options.push_back(press);
    }
    GuestRun run = runGuest(image, options, std::chrono::seconds(55));
    const std::string context = run.context();
    ASSERT_TRUE(run.finished) << "the guest did not finish" << context;

    std::vector<GuestDevice> devices = devicesSeen(run.guest);
    ASSERT_EQ(devices.size(), 1u) << "the guest's kernel should see exactly the emulated device" << context;
    GuestDevice d = devices[0];
    EXPECT_EQ(d.fields["idVendor"], hex4(KV32_USB_VENDOR_ID)) << context;
    EXPECT_EQ(d.fields["idProduct"], "6127") << context;
    EXPECT_EQ(d.fields["speed"], "12") << context;
    EXPECT_EQ(d.fields["bConfigurationValue"], "1") << context;

    auto interfaces = interfacesSeen(run.guest);
    const std::string hidInterface = d.name + ":1.0";
    ASSERT_TRUE(interfaces.count(hidInterface)) << "no interface " << hidInterface << context;
    EXPECT_EQ(interfaces[hidInterface]["class"], "03") << context;
    EXPECT_EQ(interfaces[hidInterface]["driver"], "usbhid") << "usbhid did not bind the keyboard" << context;

    // Linux names the input device after the manufacturer and the product
    // (QEMU's own PS/2 keyboard is there as well).
    std::string input;
    std::istringstream lines(run.guest);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("input-device ", 0) == 0 && line.find("name=QUARN_QUARN_KV32_HID_KEYBOARD") != std::string::npos) input = line;
    ASSERT_FALSE(input.empty()) << "no input device of the keyboard" << context;
    EXPECT_NE(input.find("leds=7"), std::string::npos) << "Num, Caps and Scroll Lock LEDs" << context;

    // The key went up to the guest's input layer: its press, or (when the
    // guest's reader started while the key was already down, as happens on a
    // loaded machine) its auto-repeat or the Num Lock LED event the press made.
    constexpr unsigned kEvKey = 1, kEvLed = 0x11, kKeyNumLock = 69, kLedNumLock = 0;
    bool numLockDown = false;
    for (const InputEvent& e : inputEvents(run.guest)) {
        if (e.type == kEvKey && e.code == kKeyNumLock && (e.value == 1 || e.value == 2)) numLockDown = true;
        if (e.type == kEvLed && e.code == kLedNumLock && e.value == 1) numLockDown = true;
    }
    EXPECT_TRUE(numLockDown) << "no KEY_NUMLOCK press reached the guest" << context;
    // ... and the guest's Num Lock came back as the output report.
    EXPECT_NE(run.emulator.find("LED 2 on"), std::string::npos) << "LED 2 never lit" << context;
}

// The guest's own initramfs followed by an archive of /parade/1.bmp, 2.bmp,
// ... and /parade/linger: the files the guest's /init writes to its serial
// port, and how long it then waits. Empty when cpio or gzip failed.
std::string initrdWithFiles(const std::vector<std::vector<std::uint8_t>>& files, unsigned linger)
{
    std::string dir = ::testing::TempDir() + "realhost-parade-XXXXXX";
    if (!mkdtemp(dir.data())) return {};
    const std::string root = dir + "/root";
    if (std::system(("mkdir -p '" + root + "/parade'").c_str()) != 0) return {};
    for (std::size_t i = 0; i < files.size(); ++i)
        std::ofstream(root + "/parade/" + std::to_string(i + 1) + ".bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
    std::ofstream(root + "/parade/linger") << linger << "\n";
    const std::string initrd = dir + "/initrd.cpio.gz";
    std::string pack = "cp '" + std::string(KV32_GUEST_DIR) + "/initramfs.cpio.gz' '" + initrd + "' && cd '" + root +
                       "' && find parade | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1 >> '" + initrd + "'";
    return std::system(pack.c_str()) == 0 ? initrd : std::string();
}

// The picture-parade program under a real CDC ACM driver: the guest's
// cdc_acm makes the board's serial port /dev/ttyACM0 and the guest writes
// three BMP files to it, one cat each, as a user would; the board receives
// them and its panel shows them in the program's order, slot after slot,
// each pixel for pixel as its file holds it. The emulator writes the panel
// at every frame-buffer switch.
TEST(RealHost, ALinuxGuestWritesThreePicturesToTtyAcm0AndThePanelShowsThemInTurn)
{
    const std::string image = std::string(KV32_IMAGE_DIR) + "/picture-parade-sram.elf";
    REQUIRE_GUEST(image);
    const std::vector<std::vector<std::uint8_t>> files = {bmpfile::Make(240, 320, 24, 0, 31),
                                                          bmpfile::Make(240, 320, 8, 256, 32),
                                                          bmpfile::Make(240, 320, 24, 0, 33)};
    const std::string initrd = initrdWithFiles(files, 10);
    ASSERT_FALSE(initrd.empty()) << "could not pack the guest's files (cpio, gzip)";
    const std::string pictures = initrd.substr(0, initrd.rfind('/')) + "/panel-";
    GuestRun run = runGuest(image, {"--panel-png", pictures + "%.png"}, std::chrono::seconds(120), initrd);
    const std::string context = run.context();
    ASSERT_TRUE(run.finished) << "the guest did not finish" << context;

    auto interfaces = interfacesSeen(run.guest);
    bool acm = false;
    for (auto& [name, fields] : interfaces) acm = acm || (fields["class"] == "02" && fields["driver"] == "cdc_acm");
    EXPECT_TRUE(acm) << "cdc_acm did not bind the communication interface" << context;
    for (const char* wrote : {"guest: wrote /parade/1.bmp", "guest: wrote /parade/2.bmp", "guest: wrote /parade/3.bmp"})
        ASSERT_NE(run.guest.find(wrote), std::string::npos) << wrote << context;

    // The emulator's console and messages, in order: the files received,
    // then the pictures written at each switch.
    const std::size_t allIn = run.emulator.find("BMP image #2 received.");
    ASSERT_NE(allIn, std::string::npos) << "the board did not receive the three files" << context;
    EXPECT_EQ(run.emulator.find("BMP image #3 received."), std::string::npos) << context;
    std::vector<int> shownAfter;  // which file each picture after the third file's arrival shows; -1 none
    const std::regex written("written to ([^\r\n]+)");
    for (auto it = std::sregex_iterator(run.emulator.begin() + static_cast<long>(allIn), run.emulator.end(), written);
         it != std::sregex_iterator(); ++it) {
        kv32::test::Picture p = kv32::test::readPng((*it)[1]);
        int which = -1;
        for (std::size_t f = 0; f < files.size(); ++f)
            if (p.rgb == bmpfile::Expected(files[f], 240, 320)) which = static_cast<int>(f);
        shownAfter.push_back(which);
    }
    // The first switch after the arrival shows what was decoded before it;
    // from the next on the three follow in slot order, round and round.
    ASSERT_GE(shownAfter.size(), 4u) << "too few switches after the files were in" << context;
    std::string order;
    for (std::size_t i = 1; i < shownAfter.size(); ++i) order += shownAfter[i] < 0 ? '?' : static_cast<char>('a' + shownAfter[i]);
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_EQ(order[i], order[i - 1] == '?' ? '?' : static_cast<char>('a' + (order[i - 1] - 'a' + 1) % 3))
            << "pictures shown: " << order << context;
    EXPECT_EQ(order.find('?'), std::string::npos) << "a picture none of the files holds: " << order << context;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(pictures.substr(0, pictures.rfind('/')));
}

}  // namespace
}  // namespace kv32::test
