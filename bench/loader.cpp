// What loading costs as the program header table grows: host seconds for
// the board's loader to take (or refuse, for an overlap) an SRAM image of
// N two-byte segments that tile the start of SRAM, listed from the highest
// address down. 65 534 is the most a table can list without the extended
// count.
#include "bench.hpp"

#include <unistd.h>

#include <stdexcept>

#include "../tests/common/crafted_elf.hpp"
#include "board/kv32rmx4470_ek.hpp"

using namespace kv32;
using namespace kv32::bench;

namespace {

enum class Variant { Tiled, LastTwoStored, LastTwoRunning };

// The tiled image; the overlapping variants change the last two entries,
// which a check of every pair in table order would come to last.
test::CraftedElf image(std::size_t count, Variant variant)
{
    test::CraftedElf e = test::CraftedElf::tiledSramImage(count);
    if (variant == Variant::LastTwoStored) e.segments[count - 2].paddr = e.segments[count - 1].paddr + 1;
    if (variant == Variant::LastTwoRunning) e.segments[count - 1].vaddr = e.segments[count - 2].vaddr;
    return e;
}

}  // namespace

int main()
{
    const std::string dir = std::string(P_tmpdir) + "/kv32-bench-loader-" + std::to_string(::getpid());
    Table table("Loader: host seconds to load or refuse an SRAM image of N segments (best of 3)",
                {"segments", "tiled: loaded", "last two stored overlapping: refused", "last two running overlapping: refused"});
    for (std::size_t count : {1000u, 4000u, 16000u, 65534u}) {
        std::vector<std::string> row = {std::to_string(count)};
        for (Variant v : {Variant::Tiled, Variant::LastTwoStored, Variant::LastTwoRunning}) {
            const std::string path = dir + "-" + std::to_string(count) + "-" + std::to_string(static_cast<int>(v)) + ".elf";
            image(count, v).write(path);
            bool refused = false;
            double host = 0;
            for (int run = 0; run < 3; ++run) {
                Board board;  // made outside the timing: only the load is timed
                double t = hostSeconds([&] {
                    try {
                        board.load(path);
                        refused = false;
                    } catch (const std::exception&) {
                        refused = true;
                    }
                });
                if (run == 0 || t < host) host = t;
            }
            ::unlink(path.c_str());
            if (refused != (v != Variant::Tiled)) {
                std::fprintf(stderr, "%zu segments: the image was %s\n", count, refused ? "refused" : "loaded");
                return 1;
            }
            row.push_back(fixed(host, 3));
        }
        table.add(row);
    }
    table.print();
    return 0;
}
