// The speed-bench program's measurement (four Dhrystone seconds, one in
// each clock configuration): host seconds and guest instructions per host
// second from "Computing" to "Finished".
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

using namespace kv32;
using namespace kv32::bench;

int main()
{
    Board board;
    board.load(imagePath("speed-bench-sram"));
    if (!board.runUntilText("m: Perform measurements", kPicosPerSecond).ok()) {
        std::fprintf(stderr, "speed-bench-sram showed no menu\n");
        return 1;
    }
    board.terminal().type("m");
    if (!board.runUntilText("Computing dhrystones per second ...\n\r", kPicosPerSecond).ok()) {
        std::fprintf(stderr, "speed-bench-sram started no measurement\n");
        return 1;
    }
    std::uint64_t instructions = board.instructions();
    Picos start = board.now();
    RunResult r;
    double host = hostSeconds([&] { r = board.runUntilText("Finished\n\r", 60 * kPicosPerSecond); });
    if (!r.ok() || r.reason != StopReason::Condition) {
        std::fprintf(stderr, "speed-bench-sram did not finish its measurement: %s\n", r.message.c_str());
        return 1;
    }
    instructions = board.instructions() - instructions;
    double virtualSeconds = secondsFromPicos(board.now() - start);
    Table table("speed-bench measurement phase (speed-bench-sram, key m)",
                {"virtual s", "host s", "guest instructions", "M instructions per host s"});
    table.add({fixed(virtualSeconds, 2), fixed(host, 2), std::to_string(instructions), fixed(instructions / host / 1e6, 0)});
    table.print();
    return 0;
}
