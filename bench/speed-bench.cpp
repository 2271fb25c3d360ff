// The speed-bench program's measurement (key m: four Dhrystone seconds in a
// row, each after a wait for the real-time timer's next second, all in the
// clock configuration the start-up set, processor 198.656 MHz): host seconds
// and guest instructions per host second from "Computing" to "Finished",
// three runs of a fresh board and the shortest of them (the machine's other
// load only ever adds time).
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

#include <optional>

using namespace kv32;
using namespace kv32::bench;

namespace {

constexpr int kRuns = 3;

struct Measurement {
    double virtualSeconds = 0, hostSeconds = 0;
    std::uint64_t instructions = 0;
};

std::optional<Measurement> measure()
{
    Board board;
    board.load(imagePath("speed-bench-sram"));
    if (!board.runUntilText("m: Perform measurements", kPicosPerSecond).ok()) {
        std::fprintf(stderr, "speed-bench-sram showed no menu\n");
        return std::nullopt;
    }
    board.terminal().type("m");
    if (!board.runUntilText("Computing dhrystones per second ...\n\r", kPicosPerSecond).ok()) {
        std::fprintf(stderr, "speed-bench-sram started no measurement\n");
        return std::nullopt;
    }
    std::uint64_t instructions = board.instructions();
    Picos start = board.now();
    RunResult r;
    double host = hostSeconds([&] { r = board.runUntilText("Finished\n\r", 60 * kPicosPerSecond); });
    if (!r.ok() || r.reason != StopReason::Condition) {
        std::fprintf(stderr, "speed-bench-sram did not finish its measurement: %s\n", r.message.c_str());
        return std::nullopt;
    }
    return Measurement{secondsFromPicos(board.now() - start), host, board.instructions() - instructions};
}

}  // namespace

int main()
{
    Table table("speed-bench measurement phase (speed-bench-sram, key m; " + std::to_string(kRuns) +
                    " runs and the shortest)",
                {"run", "virtual s", "host s", "guest instructions", "M instructions per host s"});
    std::optional<Measurement> best;
    auto row = [&](const std::string& name, const Measurement& m) {
        table.add({name, fixed(m.virtualSeconds, 2), fixed(m.hostSeconds, 2), std::to_string(m.instructions),
                   fixed(m.instructions / m.hostSeconds / 1e6, 0)});
    };
    for (int run = 1; run <= kRuns; ++run) {
        std::optional<Measurement> m = measure();
        if (!m) return 1;
        row(std::to_string(run), *m);
        if (!best || m->hostSeconds < best->hostSeconds) best = m;
    }
    row("shortest", *best);
    table.print();
    return 0;
}
