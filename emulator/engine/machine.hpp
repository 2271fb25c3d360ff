// The machine the board is built on: the ARM926 core (Unicorn) with the hooks
// that give it exceptions and time, the chip's memory map, one virtual clock
// with its scheduler, fault reports and the run loop. The board (board/) puts
// the chip's models and its devices on it.
//
// Time: the core executes one instruction per processor clock cycle. The block
// hook counts instructions; it leaves the fast path when the count reaches
// the deadline (the next event, the end of the run) or an interrupt line is up.
// When the core can change nothing before the next event (a branch to itself,
// the same status register read again and again by an unchanged loop, or a
// small loop that stores nothing and comes round with every register
// unchanged, i.e. a wait on a variable) the clock jumps to that event. Only a
// small block can be part of such a wait: what each one is (a branch to
// itself, a block that stores nothing, the return trap of call(), or none of
// these) is decided once, the first time it runs, and kept by address until
// its code is dropped; larger blocks pay one comparison more than the count.
//
// Exceptions: IRQ and FIQ are entered between translated blocks when the
// controller's lines are up and the status register lets them in; software
// interrupts and undefined instructions are entered as the core would; an
// access that nothing answers stops the run (no data or prefetch abort is
// modelled). A core that ends up in an exception vector that branches to itself
// stops the run with a report of the exception, and so does an exception that
// the vector table raises again in the mode its first entry set (an undefined
// instruction in the undefined-instruction vector): nothing else would ever
// run. A software interrupt that ends so is named first by its own address.
// Any other exception the core raises (a breakpoint instruction) is not
// modelled: it stops the run with a fault that names it, with its PC.
//
// Watches: the stack pointer of the mode that runs is looked at on every
// event, interrupt entry and idle jump and at least once every million
// instructions (watchStack()); the compiler runtime's division-by-zero
// handlers are hooked on their first instruction alone, and entering one is
// a warning (the run goes on as on the board).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "engine/elf_image.hpp"
#include "engine/memory.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

enum class StopReason {
    TimeLimit,      // the run reached the time it was given
    Condition,      // the caller's condition became true
    Returned,       // a function called with call() returned
    Fault,          // an access nothing answers, an emulation error
    Halted,         // the core stopped in an exception vector that loops
    WatchdogReset,  // the watchdog expired
    Interrupted,    // interrupt() was called: the host wants the run to end
};

struct RunResult {
    StopReason reason;
    std::string message;  // for Fault, Halted and WatchdogReset
    bool ok() const { return reason == StopReason::TimeLimit || reason == StopReason::Condition || reason == StopReason::Returned; }
};

class Machine {
public:
    // `lenient`: register accesses that no model defines are logged and
    // ignored instead of stopping the run (see MemoryMap).
    explicit Machine(bool lenient);
    virtual ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const ElfImage& image() const { return *image_; }
    std::uint32_t symbol(const std::string& name) const;  // throws when absent

    // Running. Each returns why it stopped, or throws what a model threw
    // (a backing file that can no longer be read or written): the run stops
    // at that access.
    RunResult runFor(Picos duration);
    RunResult runUntil(const std::function<bool()>& done, Picos timeout);
    // Calls a target function with up to four word arguments from the current
    // state (mode, stack) and runs until it returns; the result is r0.
    std::uint32_t call(std::uint32_t function, const std::vector<std::uint32_t>& args, Picos timeout = kPicosPerSecond);
    std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args, Picos timeout = kPicosPerSecond)
    {
        return call(symbol(function), args, timeout);
    }
    const std::optional<RunResult>& lastStop() const { return last_; }
    // Ends the run under way, or the next one, as soon as the core can be
    // stopped (between two translated blocks), with StopReason::Interrupted;
    // every later run stops at once too. Callable from another thread while
    // a run is under way (a thread that waits for SIGTERM, say); call it
    // again now and then until the run has ended, since a stop that comes
    // just as the core starts again may be missed.
    void interrupt();

    Picos now() const { return sched_.now(); }

    // Target memory by bus address (no models, no protections).
    std::uint32_t read32(std::uint32_t address) const;
    std::uint8_t read8(std::uint32_t address) const;
    void write32(std::uint32_t address, std::uint32_t value);
    void write8(std::uint32_t address, std::uint8_t value);
    std::vector<std::uint8_t> readBytes(std::uint32_t address, std::size_t size) const;
    void writeBytes(std::uint32_t address, const void* data, std::size_t size);
    std::string readString(std::uint32_t address, std::size_t max = 4096) const;
    // A register access through the bus, as the core would make it.
    std::uint32_t peripheralRead(std::uint32_t address);
    void peripheralWrite(std::uint32_t address, std::uint32_t value);

    // Register access trace: every access a model accepted, in order.
    struct Access {
        Picos time;
        std::uint32_t address;
        std::uint32_t value;
        bool write;
    };
    void traceAccesses(bool on) { tracing_ = on; }
    // Called for every register access a model accepted, as it happens.
    void onAccess(std::function<void(const Access&)> f) { accessObserver_ = std::move(f); }
    const std::vector<Access>& accesses() const { return accesses_; }
    void clearAccesses() { accesses_.clear(); }

    // Core registers (Unicorn register ids).
    std::uint32_t reg(int id) const;
    void setReg(int id, std::uint32_t value);
    std::uint32_t cp15Control() const;
    // Instructions the core really executed, and processor cycles including
    // those the idle skip jumped over.
    std::uint64_t instructions() const { return icount_ - skipped_; }
    std::uint64_t cycles() const { return icount_; }

    Scheduler& scheduler() { return sched_; }
    Clocks& clocks() { return clocks_; }
    MemoryMap& memory() { return *mem_; }

    // Stops the run with a fault when the stack pointer lies from `low` up to
    // `end` (the end of the zero-initialised data): a stack that has run down
    // into the data below it. Cleared by every start of an image.
    void watchStack(std::uint32_t low, std::uint32_t end);

    // What the run noticed and let go on (a division by zero), in order, and
    // a call for each as it happens.
    const std::vector<std::string>& warnings() const { return warnings_; }
    void onWarning(std::function<void(const std::string&)> f) { warningObserver_ = std::move(f); }

protected:
    // The interrupt controller's outputs into the core (nIRQ and nFIQ).
    virtual bool irqLine() const = 0;
    virtual bool fiqLine() const = 0;
    // An access to the SDRAM while its controller shows the command view,
    // before it is carried out.
    virtual void sdramCommandAccess() {}

    // The loaded image, started at `pc` in the reset state (supervisor mode,
    // interrupts masked).
    void start(std::unique_ptr<ElfImage> image, std::uint32_t pc);
    // Ends the run with `reason` as soon as the core can be stopped.
    void requestStop(StopReason reason, std::string message = {});
    // Something the run's condition may depend on changed (a console byte
    // arrived): look at it before the next block.
    void recheckCondition();
    // The processor clock's rate may have changed: time runs on at the new rate.
    void rebase();

    Scheduler sched_;
    Clocks clocks_;
    std::unique_ptr<MemoryMap> mem_;

private:
    static void onBlockThunk(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void onInterruptThunk(uc_engine*, std::uint32_t intno, void* self);
    static bool onInvalidInsnThunk(uc_engine*, void* self);
    // A model threw inside a callback of the core: the run stops, and run()
    // throws it again once the core has returned.
    void hostError(std::exception_ptr e);
    void unmodelledException(std::uint32_t intno, std::uint32_t pc);
    void divisionByZero(std::uint32_t address);
    void warn(std::string message);
    bool stackRanLow(std::uint32_t pc);  // true when it stopped the run
    bool exceptionLoops(std::uint32_t mode, std::uint32_t raisedAt);
    [[gnu::noinline]] void onSmallBlock(std::uint32_t address, std::uint32_t size);
    [[gnu::noinline]] void atDeadline(std::uint32_t address, std::uint32_t size, bool again);
    bool slowPath(std::uint32_t address, std::uint32_t size);  // true when the block was abandoned
    bool takeInterrupt(std::uint32_t address);
    void enterException(std::uint32_t mode, std::uint32_t vectorOffset, std::uint32_t returnAddress, bool maskFiq);
    std::uint32_t vectorBase() const;
    bool isSelfBranch(std::uint32_t address) const;
    void idle(std::uint32_t address);
    // What a small block is, for the busy-wait detection.
    // StoresNothing: reads memory, writes none; NoMemory: neither.
    enum class BlockKind : std::uint8_t { Plain, SelfBranch, StoresNothing, NoMemory, ReturnTrap, DivisionByZero };
    struct KnownBlock;
    KnownBlock& known(std::uint32_t address, std::uint32_t size)
    {
        KnownBlock& k = known_[(address >> 2) % kKnownBlocks];
        if (k.address != address || k.size != size) [[unlikely]]
            k = {address, static_cast<std::uint16_t>(size), classify(address, size)};
        return k;
    }
    BlockKind classify(std::uint32_t address, std::uint32_t size) const;
    void forgetBlocks(std::uint64_t start, std::uint64_t end);
    void smallBlock(KnownBlock& block, std::uint32_t address, std::uint32_t size);
    void spin(KnownBlock& block, std::uint32_t address, std::uint32_t size, unsigned period);
    using CoreState = std::array<std::uint32_t, 16>;
    CoreState coreState() const;
    void skipIdle();
    void onPeripheralRead(Peripheral& p, std::uint32_t offset, std::uint32_t value);

    // Virtual time from the instruction count.
    void sync();
    void updateDeadline();
    void skipTo(Picos t);
    void faultStop(const Fault& f);
    std::uint32_t refineFaultPc(std::uint32_t blockStart, bool write) const;
    std::string registerDump() const;
    std::string where(std::uint32_t pc) const;

    RunResult run(Picos until, const std::function<bool()>* done);
    void scheduleCheck();

    uc_engine* uc_ = nullptr;
    std::unique_ptr<ElfImage> image_;

    uc_hook blockHook_ = 0, intrHook_ = 0, insnHook_ = 0;
    std::vector<std::uint32_t> divZeroAt_;  // the division-by-zero handlers' addresses

    bool stackWatch_ = false;
    std::uint32_t stackLow_ = 0, stackEnd_ = 0;
    std::vector<std::string> warnings_;
    std::function<void(const std::string&)> warningObserver_;

    // Instruction count and its relation to time.
    std::uint64_t icount_ = 0;
    std::uint64_t deadline_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t baseCount_ = 0;
    Picos baseTime_ = 0;
    std::uint64_t cpuHz_ = Clocks::kSlowHz;
    bool linesUp_ = false;

    // Run state.
    std::uint32_t pc_ = 0;
    Picos stopTime_ = 0;
    const std::function<bool()>* done_ = nullptr;
    bool checkDone_ = false;
    Scheduler::EventId checkEvent_ = 0;
    std::optional<RunResult> stop_;
    std::atomic<bool> interrupted_{false};
    std::exception_ptr hostError_;
    std::optional<RunResult> last_;
    std::uint32_t returnTrap_ = 0;
    bool trapMapped_ = false;
    // The block the core entered last: its address in the low half, its
    // size in bytes in the high half (one store a block).
    std::uint64_t lastBlock_ = 0;
    std::uint32_t lastBlockAddress() const { return static_cast<std::uint32_t>(lastBlock_); }
    std::uint32_t lastBlockSize() const { return static_cast<std::uint32_t>(lastBlock_ >> 32); }
    enum class Pending { None, Swi, Undefined } pendingException_ = Pending::None;
    // The return address of the last software interrupt entered.
    std::optional<std::uint32_t> lastSwiReturn_;

    bool tracing_ = false;
    std::vector<Access> accesses_;
    std::function<void(const Access&)> accessObserver_;

    // Busy waits on memory: blocks that store nothing run in a repeating
    // pattern of one or two blocks, one right after the other (told by the
    // instruction count where each began and ended), and the block, core
    // registers and register-access count of the last look at it.
    static constexpr std::uint32_t kMaxSpinLoop = 64;     // bytes of code
    // A loop is looked at once every 64 rounds at first; each look that
    // finds its registers changed (a copy, a count, a checksum) doubles that
    // for its block, up to every 4096 rounds.
    static constexpr std::uint8_t kSpinCheckFirst = 6, kSpinCheckLast = 12;  // log2 of rounds
    struct KnownBlock {
        std::uint32_t address = 0;
        std::uint16_t size = 0;  // 0: an empty slot
        BlockKind kind = BlockKind::Plain;
        std::uint8_t checkEvery = kSpinCheckFirst;
    };
    static constexpr std::size_t kKnownBlocks = 4096;  // direct-mapped by address
    std::array<KnownBlock, kKnownBlocks> known_{};
    struct Ran {
        std::uint32_t address = 0, size = 0;
        std::uint64_t end = ~0ull;  // the instruction count where it ended
    } lastQuiet_, prevQuiet_;      // the last two blocks that store nothing
    static constexpr std::uint32_t kNoBlock = 1;  // no block starts at an odd address
    std::uint32_t computeLoop_ = kNoBlock;        // a block seen repeating that touches no memory
    std::uint64_t spinRepeats_ = 0;
    bool spinSaved_ = false;
    std::uint64_t spinSavedAt_ = 0;
    std::uint32_t spinBlock_ = 0;
    CoreState spinRegs_{};
    std::uint64_t spinAccesses_ = 0;
    std::uint64_t registerAccesses_ = 0;

    // Poll detection.
    Peripheral* pollModel_ = nullptr;
    std::uint32_t pollOffset_ = 0, pollValue_ = 0, pollRepeats_ = 0;
    std::uint64_t pollCount_ = 0;
    CoreState pollRegs_{};
};

}  // namespace kv32
