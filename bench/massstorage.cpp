// The ramdisk-gadget program's whole 1 MiB disk through the USB host model:
// WRITE(10) and then READ(10) of all 2048 blocks in commands of 8 blocks
// (4 KiB, a page of the host's cache; the helper gives each data phase
// half a second, which the traced program needs for 8 blocks), for the traced
// deliverable and for the same program built without traces. Virtual time
// is set against the full-speed bulk ceiling (19 packets of 64 bytes per
// 1 ms frame: 1.216 MB/s), host time against nothing.
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

using namespace kv32;
using namespace kv32::bench;

namespace {

constexpr std::uint32_t kBlock = 512, kBlocks = 2048, kBlocksPerCommand = 8;
constexpr double kCeiling = 19 * 64 * 1000.0;  // bytes per second

bool measure(const char* image, Table& table)
{
    Board board;
    board.load(imagePath(image));
    board.setVbus(true);
    UsbHost host(board);
    board.runFor(kPicosPerSecond / 5);  // start-up and the connection
    Enumeration e = host.enumerateSync();
    if (!e.configured) {
        std::fprintf(stderr, "%s was not configured: %s\n", image, e.failure.c_str());
        return false;
    }
    MassStorageHost disk(host, e.configuration);
    std::vector<std::uint8_t> data(kBlocksPerCommand * kBlock);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
    for (bool write : {true, false}) {
        const Picos start = board.now();
        bool failed = false;
        const double hostTime = hostSeconds([&] {
            for (std::uint32_t block = 0; block < kBlocks && !failed; block += kBlocksPerCommand) {
                MassStorageResult r = write ? disk.write10(block, data) : disk.read10(block, kBlocksPerCommand);
                failed = !r.csw.valid() || r.csw.code != 0 || (!write && r.data.data != data);
            }
        });
        if (failed) {
            std::fprintf(stderr, "%s: a %s command failed\n", image, write ? "WRITE(10)" : "READ(10)");
            return false;
        }
        const double virt = secondsFromPicos(board.now() - start);
        const double bytes = double(kBlocks) * kBlock;
        table.add({image, write ? "WRITE(10)" : "READ(10)", fixed(virt, 3), fixed(bytes / virt / 1000, 1),
                   fixed(100 * bytes / virt / kCeiling, 1), fixed(hostTime, 2)});
    }
    return true;
}

}  // namespace

int main()
{
    Table table("the whole 1 MiB disk, commands of 8 blocks (full-speed bulk ceiling 1216 kB/s)",
                {"image", "command", "virtual s", "kB per virtual s", "% of the ceiling", "host s"});
    bool ok = true;
    for (const char* image : {"ramdisk-gadget-sram", "bench-ramdisk-notrace-sram"}) ok = measure(image, table) && ok;
    table.print();
    return ok ? 0 : 1;
}
