// The core's speed on probe loops (data processing only, in blocks of 16
// and of 64 instructions, loads, stores), on the emulated board, on the bare
// CPU library with no hooks, and on the library with a block hook that only
// counts: the same bytes at the same addresses, the same iterations. The
// ratio board / library alone is what the board's hooks and models cost the
// core; the library's own cost of calling a block hook bounds it (the last
// column: library with the counting hook / library alone).
#include "bench.hpp"

#include "board/kv32rmx4470_ek.hpp"

#include <cstring>
#include <stdexcept>

using namespace kv32;
using namespace kv32::bench;

namespace {

constexpr std::uint32_t kSramBase = 0x300000, kSramSize = 160 * 1024;
constexpr std::uint32_t kTrap = 0x0FFFF000;
constexpr int kRuns = 5;

struct Probe {
    const char* name;
    const char* function;
    std::uint32_t iterations;
};

const Probe kProbes[] = {
    {"ALU only", "probe_alu", 1u << 25},
    {"ALU only, 64-instruction blocks", "probe_alu64", 1u << 23},
    {"loads", "probe_loads", 1u << 25},
    {"stores", "probe_stores", 1u << 20},
};

// The bare library: the image's SRAM as the board holds it after start-up,
// a stack, and a return address outside the map where the run ends.
class BareCore {
public:
    // With `countingHook`, a block hook that only counts instructions.
    BareCore(const std::vector<std::uint8_t>& sram, bool countingHook) : sram_(sram)
    {
        check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_));
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926));
        check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()));
        check(uc_mem_map(uc_, kTrap, 0x1000, UC_PROT_ALL));
        if (countingHook) check(uc_hook_add(uc_, &hook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(&BareCore::count), this, 1, 0));
    }
    ~BareCore() { uc_close(uc_); }
    void call(std::uint32_t function, std::uint32_t r0, std::uint32_t r1)
    {
        std::uint32_t sp = kSramBase + kSramSize - 0x100, lr = kTrap, cpsr = 0x400001D3;
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
        uc_reg_write(uc_, UC_ARM_REG_R0, &r0);
        uc_reg_write(uc_, UC_ARM_REG_R1, &r1);
        check(uc_emu_start(uc_, function, kTrap, 0, 0));
    }

private:
    static void count(uc_engine*, std::uint64_t, std::uint32_t size, void* self)
    {
        static_cast<BareCore*>(self)->instructions_ += size >> 2;
    }
    static void check(uc_err e)
    {
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("CPU library: ") + uc_strerror(e));
    }
    std::vector<std::uint8_t> sram_;
    uc_engine* uc_ = nullptr;
    uc_hook hook_ = 0;
    std::uint64_t instructions_ = 0;
};

}  // namespace

int main()
{
    Board board;
    board.load(imagePath("bench-probes-sram"));
    RunResult started = board.runFor(kPicosPerSecond / 10);  // start-up (clocks locking), then main waits
    if (!started.ok()) {
        std::fprintf(stderr, "bench-probes-sram did not start: %s\n", started.message.c_str());
        return 1;
    }
    std::uint32_t buffer = board.symbol("probe_buffer");
    std::vector<std::uint8_t> sram = board.readBytes(kSramBase, kSramSize);
    BareCore bare(sram, false), hooked(sram, true);

    Table table("Core speed on probe loops (best of 5 runs, taken in turn; M = million guest instructions per host second)",
                {"loop", "instructions", "board M/s", "library alone M/s", "ratio", "library + counting hook M/s", "its ratio"});
    for (const Probe& p : kProbes) {
        std::uint32_t function = board.symbol(p.function);
        std::uint64_t instructions = 0;
        // The three in turn, so that a change of the machine's load hits
        // them alike; the shortest time of each counts.
        double onBoard = 0, alone = 0, withHook = 0;
        for (int run = 0; run < kRuns; ++run) {
            double t = hostSeconds([&] {
                std::uint64_t before = board.instructions();
                board.call(function, {p.iterations, buffer}, 1000 * kPicosPerSecond);
                instructions = board.instructions() - before;
            });
            onBoard = run ? std::min(onBoard, t) : t;
            t = hostSeconds([&] { bare.call(function, p.iterations, buffer); });
            alone = run ? std::min(alone, t) : t;
            t = hostSeconds([&] { hooked.call(function, p.iterations, buffer); });
            withHook = run ? std::min(withHook, t) : t;
        }
        double boardRate = instructions / onBoard / 1e6, aloneRate = instructions / alone / 1e6,
               hookRate = instructions / withHook / 1e6;
        table.add({p.name, std::to_string(instructions), fixed(boardRate, 0), fixed(aloneRate, 0), fixed(boardRate / aloneRate, 2),
                   fixed(hookRate, 0), fixed(hookRate / aloneRate, 2)});
    }
    table.print();
    return 0;
}
