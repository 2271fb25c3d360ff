// The slot-tester program's whole run on a 16 MiB SDHC card held in memory:
// host seconds and the card's virtual time, per part of the run (the
// initialisation, pass 1 at 10 MHz, pass 2 at 1 MHz) and in all.
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

using namespace kv32;
using namespace kv32::bench;

int main()
{
    constexpr std::uint64_t kSize = 16u << 20;
    Board board;
    board.load(imagePath("slot-tester-sram"));
    board.cardSlot().insert(std::make_unique<MemoryCard>(board.scheduler(), CardType::Sdhc, CardStorage::memory(kSize)));

    Table table("slot-tester-sram on a 16 MiB SDHC card (32768 blocks)",
                {"part", "until", "virtual s", "host s", "virtual s per host s"});
    struct Part {
        const char* name;
        const char* label;  // of the console text it ends with
        const char* until;
    } parts[] = {
        {"initialisation", "the size lines", "-I- Block size: 512 Bytes\n\r"},
        {"pass 1 (groups of 1-5 blocks, 10 MHz)", "pass 2's first line", "\r-I- Writing block [     0]"},
        {"pass 2 (single blocks, 1 MHz)", "the stop", "-D- SD_StopTransmission()\n\r"},
    };
    const auto& out = board.terminal().transcript();
    double totalHost = 0;
    Picos begin = board.now();
    for (const Part& p : parts) {
        Picos start = board.now();
        std::size_t from = out.size();
        RunResult r;
        double host = hostSeconds([&] {
            // The console's end only: the transcript grows to megabytes.
            std::string until = p.until;
            r = board.runUntil([&] { return out.ends_with(until); }, 3600 * kPicosPerSecond);
        });
        if (!r.ok() || out.find("-F- ", from) != std::string::npos) {
            std::fprintf(stderr, "slot-tester-sram stopped in %s: %s\n%s\n", p.name, r.message.c_str(),
                         out.substr(out.size() > 400 ? out.size() - 400 : 0).c_str());
            return 1;
        }
        double virt = secondsFromPicos(board.now() - start);
        totalHost += host;
        table.add({p.name, p.label, fixed(virt, 2), fixed(host, 2), fixed(virt / host, 1)});
    }
    double virt = secondsFromPicos(board.now() - begin);
    table.add({"whole run", "", fixed(virt, 2), fixed(totalHost, 2), fixed(virt / totalHost, 1)});
    table.print();
    return 0;
}
