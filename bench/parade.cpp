// The picture-parade program through the USB host model: one 240 x 320
// 24-bit BMP file (230 454 bytes) written to the serial port in each
// layout, in virtual time against the full-speed bulk ceiling (19 packets of
// 64 bytes per 1 ms frame: 1.216 MB/s) and in host time; then what one
// BMP_Decode costs, 24-bit and 8-bit, as the real-time timer's handler runs
// it at every increment: the virtual time from the buffer switch to the
// handler's end of interrupt, and host seconds per decode.
#include "bench.hpp"

#include <memory>

#include "board/kv32rmx4470_ek.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

using namespace kv32;
using namespace kv32::bench;

namespace {

constexpr double kBulkCeiling = 19 * 64 * 1000.0;  // bytes per second at full speed
constexpr std::uint32_t kLcdBaseAddress = 0x00600000, kAicEndOfInterrupt = 0xFFFFF130;

// A 240 x 320 file of `bits` (24, or 8 with a full colour table) whose
// pixels differ from one another.
std::vector<std::uint8_t> picture(unsigned bits)
{
    const std::size_t table = bits == 8 ? 1024 : 0, pixels = 240 * 320 * (bits == 8 ? 1 : 3);
    std::vector<std::uint8_t> f(54 + table + pixels);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, static_cast<std::uint32_t>(f.size()));
    put32(10, static_cast<std::uint32_t>(54 + table));
    put32(14, 40), put32(18, 240), put32(22, 320);
    f[26] = 1, f[28] = static_cast<std::uint8_t>(bits);
    for (std::size_t i = 54; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
    return f;
}

// The board with the image configured by the host model and its serial
// port open; null (with the reason told) when it did not come up.
struct Parade {
    std::unique_ptr<Board> board;
    std::unique_ptr<UsbHost> host;
    std::unique_ptr<CdcSerialHost> serial;
};

Parade start(const std::string& image)
{
    Parade p;
    p.board = std::make_unique<Board>();
    p.board->load(imagePath(image));
    p.board->setVbus(true);
    p.host = std::make_unique<UsbHost>(*p.board);
    p.board->runUntil([&] { return p.board->udp().attached(); }, kPicosPerSecond);
    Enumeration e = p.host->enumerateSync();
    if (!e.configured ||
        p.board->runUntilText("Ready to receive BMP file #0.", kPicosPerSecond / 10).reason != StopReason::Condition) {
        std::fprintf(stderr, "%s did not come up: %s\n", image.c_str(), e.failure.c_str());
        return {};
    }
    p.serial = std::make_unique<CdcSerialHost>(*p.host, e.configuration);
    return p;
}

}  // namespace

int main()
{
    const std::vector<std::uint8_t> file24 = picture(24), file8 = picture(8);

    Table upload("picture-parade: one 230 454-byte BMP file written to the serial port",
                 {"image", "virtual s", "MB per virtual s", "of the 1.216 MB/s ceiling", "host s"});
    for (const char* layout : {"sdram", "norflash", "sram"}) {
        const std::string image = std::string("picture-parade-") + layout;
        Parade p = start(image);
        if (!p.board) return 1;
        Picos begin = p.board->now();
        DataResult r;
        double host = hostSeconds([&] {
            r = p.serial->write(file24, false, kPicosPerSecond);
            p.board->runUntilText("BMP image #0 received.", kPicosPerSecond / 10);
        });
        if (r.status != UsbStatus::Ok || p.board->terminal().transcript().find("BMP image #0 received.") == std::string::npos) {
            std::fprintf(stderr, "%s: the file did not arrive (%s)\n", image.c_str(), usbStatusName(r.status));
            return 1;
        }
        double virt = secondsFromPicos(p.board->now() - begin);
        double rate = file24.size() / virt;
        upload.add({image, fixed(virt, 4), fixed(rate / 1e6, 3), fixed(100 * rate / kBulkCeiling, 1) + " %", fixed(host, 3)});
    }
    upload.print();

    Table decode("picture-parade-sram: BMP_Decode of one 240 x 320 picture in the real-time timer's handler, "
                 "5 increments with one file stored",
                 {"file", "virtual ms per decode", "host s per decode"});
    for (unsigned bits : {24u, 8u}) {
        Parade p = start("picture-parade-sram");
        if (!p.board) return 1;
        const auto& file = bits == 24 ? file24 : file8;
        if (p.serial->write(file, false, kPicosPerSecond).status != UsbStatus::Ok) return 1;
        Board& b = *p.board;
        b.runFor(picosFromSeconds(2.5) - b.now());  // past the first increment's decode
        // Each decode: from the handler's buffer switch to its end of interrupt.
        Picos switched = 0, busy = 0;
        unsigned decodes = 0;
        b.onAccess([&](const Board::Access& a) {
            if (a.write && a.address == kLcdBaseAddress) switched = a.time;
            if (a.write && a.address == kAicEndOfInterrupt && switched) {
                busy += a.time - switched;
                switched = 0;
                ++decodes;
            }
        });
        double host = hostSeconds([&] { b.runFor(picosFromSeconds(10)); });
        if (decodes == 0) {
            std::fprintf(stderr, "no decode in 10 s\n");
            return 1;
        }
        decode.add({std::to_string(bits) + "-bit, " + std::to_string(file.size()) + " bytes",
                    fixed(1000 * secondsFromPicos(busy) / decodes, 2), fixed(host / decodes, 4)});
    }
    decode.print();
    return 0;
}
