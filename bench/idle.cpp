// What waiting costs: host seconds for 1000 virtual seconds of programs
// that spend their time waiting for the next interrupt (the banner-only
// skeleton, the console clock, the LED blinker with its 1 ms time base).
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

using namespace kv32;
using namespace kv32::bench;

int main()
{
    constexpr double kVirtual = 1000;
    Table table("Idle cost: 1000 virtual seconds of a waiting program (SRAM images)",
                {"program", "host s", "guest instructions", "virtual s per host s"});
    for (const char* program : {"skeleton", "alarm-clock", "first-steps"}) {
        Board board;
        board.load(imagePath(std::string(program) + "-sram"));
        RunResult r;
        double host = hostSeconds([&] { r = board.runFor(picosFromSeconds(kVirtual)); });
        if (!r.ok()) {
            std::fprintf(stderr, "%s stopped: %s\n", program, r.message.c_str());
            return 1;
        }
        table.add({program, fixed(host, 2), std::to_string(board.instructions()), fixed(kVirtual / host, 0)});
    }
    table.print();
    return 0;
}
