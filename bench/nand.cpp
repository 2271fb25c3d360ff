// The NAND flash path: the bitcell-tester program's whole run over a 64 MiB
// chip of 2 KiB pages, in host and virtual seconds; and what one load from
// the NAND data port costs on the host, beside a load from a register of
// the chip's peripheral space and a load from a memory-mapped range of the
// bare CPU library with an empty callback (the cheapest such access the
// library allows).
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

#include <cstring>
#include <stdexcept>

using namespace kv32;
using namespace kv32::bench;

namespace {

constexpr std::uint32_t kLoopAddress = 0x00320000;  // free SRAM of the SRAM image, below its stack
constexpr std::uint32_t kTrap = 0x0FFFF000;
constexpr std::uint32_t kIterations = 1u << 18;
constexpr int kRuns = 3;

// loop: 8 times a load from [r1] and add r2, r2, #1 (so that no two loads
// find the core in the same state, which the board would take for a busy
// poll), subs r0, r0, #1, bne loop, bx lr; the loads are byte loads
// (ldrb r3, [r1]) or word loads (ldr r3, [r1]).
std::vector<std::uint32_t> loadLoop(bool bytes)
{
    std::vector<std::uint32_t> code;
    for (int i = 0; i < 8; ++i) {
        code.push_back(bytes ? 0xE5D13000u : 0xE5913000u);
        code.push_back(0xE2822001);  // add r2, r2, #1
    }
    code.push_back(0xE2500001);  // subs r0, r0, #1
    code.push_back(0x1AFFFFED);  // bne loop
    code.push_back(0xE12FFF1E);  // bx lr
    return code;
}

// The same loop on the bare library over a memory-mapped range whose read
// callback returns 0xFF.
double bareLoadNanoseconds()
{
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK || uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926) != UC_ERR_OK)
        throw std::runtime_error("cannot open the CPU library");
    std::vector<std::uint32_t> code = loadLoop(true);
    uc_mem_map(uc, kLoopAddress, 0x1000, UC_PROT_ALL);
    uc_mem_write(uc, kLoopAddress, code.data(), code.size() * 4);
    uc_mem_map(uc, kTrap, 0x1000, UC_PROT_ALL);
    uc_mmio_map(
        uc, 0x40000000, 0x1000, [](uc_engine*, std::uint64_t, unsigned, void*) -> std::uint64_t { return 0xFF; }, nullptr,
        [](uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}, nullptr);
    double t = bestOf(kRuns, [&] {
        std::uint32_t r0 = kIterations, r1 = 0x40000000, lr = kTrap;
        uc_reg_write(uc, UC_ARM_REG_R0, &r0);
        uc_reg_write(uc, UC_ARM_REG_R1, &r1);
        uc_reg_write(uc, UC_ARM_REG_LR, &lr);
        uc_emu_start(uc, kLoopAddress, kTrap, 0, 0);
    });
    uc_close(uc);
    return t / (8.0 * kIterations) * 1e9;
}

bool runToVerdict(Board& board, Picos timeout)
{
    RunResult r = board.runUntil(
        [&] {
            const std::string& t = board.terminal().transcript();
            return t.find("Test passed.") != std::string::npos || t.find("-E-") != std::string::npos;
        },
        timeout);
    return r.reason == StopReason::Condition && board.terminal().transcript().find("Test passed.") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    bool accessOnly = argc > 1 && std::string(argv[1]) == "--access";
    // The whole run.
    Table run("bitcell-tester-sram over a 64 MiB NAND chip of 2 KiB pages (device code 0xF2), in memory",
              {"what", "virtual s", "host s", "guest instructions"});
    if (!accessOnly) {
        Board board;
        board.attachNand(NandChipConfig::fromTable(0xF2));
        board.load(imagePath("bitcell-tester-sram"));
        bool passed = false;
        double host = hostSeconds([&] { passed = runToVerdict(board, 3600 * kPicosPerSecond); });
        if (!passed) {
            std::fprintf(stderr, "bitcell-tester-sram did not pass:\n%s\n", board.terminal().transcript().substr(0, 4000).c_str());
            return 1;
        }
        run.add({"erase, check, program and verify 512 blocks", fixed(secondsFromPicos(board.now()), 1), fixed(host, 1),
                 std::to_string(board.instructions())});
    }
    if (!accessOnly) run.print();

    // One load: the NAND data port (the chip selected, 8-bit bus), a
    // register, the bare library.
    Board board;
    NandChip& chip = board.attachNand(NandChipConfig::fromTable(0xF2));
    board.load(imagePath("bitcell-tester-sram"));
    if (!board.runUntilText("Nandflash driver initialized", kPicosPerSecond).ok()) {
        std::fprintf(stderr, "bitcell-tester-sram did not set the NAND bus up\n");
        return 1;
    }
    chip.setSelected(true);
    Table access("One load through the bus (best of 3 runs of 8 x 262144 loads in a loop of 19 instructions)",
                 {"load", "ns per load"});
    struct Probe {
        const char* name;
        bool bytes;
        std::uint32_t address;
    } probes[] = {
        {"ldrb from the NAND data port (8-bit bus: one data cycle)", true, 0x40000000},
        {"ldr from the NAND data port (8-bit bus: four data cycles)", false, 0x40000000},
        {"ldr from a register (PIOC pin data status)", false, 0xFFFFF83C},
    };
    for (const Probe& p : probes) {
        std::vector<std::uint32_t> code = loadLoop(p.bytes);
        board.writeBytes(kLoopAddress, code.data(), code.size() * 4);
        double t = bestOf(kRuns, [&] { board.call(kLoopAddress, {kIterations, p.address}, 100 * kPicosPerSecond); });
        access.add({p.name, fixed(t / (8.0 * kIterations) * 1e9, 1)});
    }
    access.add({"ldrb from a memory-mapped range of the bare CPU library, empty callback", fixed(bareLoadNanoseconds(), 1)});
    access.print();
    return 0;
}
