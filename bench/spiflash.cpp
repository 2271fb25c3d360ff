// Whole flash devices through the SPI controller: host seconds for the
// spirom-tester program on an 8 MiB serial flash and the pagestore-tester
// program on the largest paged device (SRAM images, the devices' own busy
// times, in memory), with the virtual time each test takes and the number
// of SPI commands it sends.
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

using namespace kv32;
using namespace kv32::bench;

int main()
{
    struct Run {
        const char* image;
        const char* model;
        const char* verdict;
    } runs[] = {
        {"spirom-tester-sram", "M25P64", "\n-I- Walking 1 test successful.\n\r"},
        {"pagestore-tester-sram", "KP63RK", "\n\r-I- Test passed.\n\r"},
    };
    Table table("Flash programs over a whole device (SRAM images)",
                {"program", "device", "bytes", "virtual s", "host s", "virtual s per host s", "SPI commands"});
    for (const Run& run : runs) {
        Board board;
        board.load(imagePath(run.image));
        board.spiFlashSocket().insert(makeSpiFlash(run.model));
        SpiFlashDevice& device = *board.spiFlashSocket().device();
        // Count the commands without keeping them: the record is cleared as it goes.
        RunResult r;
        std::size_t commands = 0;
        double host = hostSeconds([&] {
            device.recordCommands(true);
            std::size_t from = 0;
            do {
                r = board.runUntilText(run.verdict, picosFromSeconds(10), from);
                commands += device.commands().size();
                device.clearCommands();
                from = board.terminal().transcript().size();
                from = from > 64 ? from - 64 : 0;
            } while (r.reason == StopReason::TimeLimit && board.now() < picosFromSeconds(4000));
        });
        if (r.reason != StopReason::Condition) {
            std::fprintf(stderr, "%s on %s did not finish: %s\n", run.image, run.model, r.message.c_str());
            return 1;
        }
        double virt = secondsFromPicos(board.now());
        table.add({run.image, run.model, std::to_string(device.store().size()), fixed(virt, 1), fixed(host, 1),
                   fixed(virt / host, 1), std::to_string(commands)});
    }
    table.print();
    return 0;
}
