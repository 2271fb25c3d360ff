// The ramdisk-gadget program's disk through the USB host model: 1 MiB
// written and read back in WRITE(10) and READ(10) commands of 64 blocks,
// in virtual time (what a host would see on the bus) and host time.
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"
#include "usb/usb_classes.hpp"
#include "usb/usb_host.hpp"

using namespace kv32;
using namespace kv32::bench;

// Boots the gadget image on an emulated board, enumerates it over USB, then times one full write
// pass and one full read pass over the same blocks. Both clocks cover the command loop alone, not
// start-up or enumeration. The table prints only after both passes succeed, so a failed read also
// drops the write row.
int main()
{
    // 1 << 18 bytes is 256 KiB, or 512 blocks, so each pass issues 64 commands of 4096 bytes, the
    // last at block 504.
    constexpr std::uint32_t kBlock = 512, kBlocksPerCommand = 8, kTotal = 1 << 18;
    Board board;
    board.load(imagePath("ramdisk-gadget-sram"));
    board.setVbus(true);
    UsbHost host(board);
    if (!board.runUntilText("Conn ", kPicosPerSecond).ok()) {
        std::fprintf(stderr, "ramdisk-gadget-sram did not connect\n");
        return 1;
    }
    board.runFor(kPicosPerSecond / 1000);
    Enumeration e = host.enumerateSync();
    if (!e.configured) {
        std::fprintf(stderr, "ramdisk-gadget-sram was not configured: %s\n", e.failure.c_str());
        return 1;
    }
    MassStorageHost disk(host, e.configuration);
    board.runFor(kPicosPerSecond / 100);

    std::vector<std::uint8_t> data(kBlocksPerCommand * kBlock);
    // The i / 512 term makes blocks differ: 512 * 7 is a multiple of 256, so without it every
    // block would repeat the first. Block 0 starts with 0, block 1 with 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    Table table("ramdisk-gadget-sram: 256 KiB through the bulk-only transport, commands of 8 blocks",
                {"direction", "virtual s", "KiB per virtual s", "host s", "KiB per host s"});
    for (bool write : {true, false}) {
        Picos start = board.now();
        bool failed = false;
        // This host hides the UsbHost, which the loop reaches only through disk.
        double host = hostSeconds([&] {
            for (std::uint32_t block = 0; block < kTotal / kBlock && !failed; block += kBlocksPerCommand) {
                MassStorageResult r = write ? disk.write10(block, data) : disk.read10(block, kBlocksPerCommand);
                failed = !r.csw.valid() || r.csw.code != 0;
                if (failed)
                    std::fprintf(stderr, "block %u: data status %d, %zu bytes, csw status %d code %d\n", block,
                                 static_cast<int>(r.data.status), r.data.transferred + r.data.data.size(),
                                 static_cast<int>(r.csw.status), r.csw.code);
            }
        });
        // Tested out here because a return inside the lambda would leave only the lambda.
        if (failed) {
            std::fprintf(stderr, "ramdisk-gadget-sram: a %s command failed; console:\n%s\n", write ? "WRITE(10)" : "READ(10)",
                         board.terminal().transcript().c_str());
            return 1;
        }
        double virt = secondsFromPicos(board.now() - start);
        double kib = kTotal / 1024.0;
        table.add({write ? "write" : "read", fixed(virt, 3), fixed(kib / virt, 0), fixed(host, 3), fixed(kib / host, 0)});
    }
    table.print();
    return 0;
}
