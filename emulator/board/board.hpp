// The KV32RMX4470-EK board: the ARM926 core (Unicorn), the chip's memory map and
// peripheral models, the board's devices, one virtual clock, and the loaders
// that start an image the way its memory layout is started on the real board.
//
// Time: the core executes one instruction per processor clock cycle. The block
// hook only counts instructions; it leaves the fast path when the count reaches
// the deadline (the next event, the end of the run) or an interrupt line is up.
// When the core can change nothing before the next event (a branch to itself,
// the same status register read again and again by an unchanged loop, or a
// small loop that stores nothing and comes round with every register
// unchanged, i.e. a wait on a variable) the clock jumps to that event.
//
// Exceptions: IRQ and FIQ are entered between translated blocks when the
// controller's lines are up and the status register lets them in; software
// interrupts and undefined instructions are entered as the core would; an
// access that nothing answers stops the run (no data or prefetch abort is
// modelled). A core that ends up in an exception vector that branches to itself
// stops the run with a report of the exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "chip/aic.hpp"
#include "board/buttons.hpp"
#include "chip/dbgu.hpp"
#include "engine/elf_image.hpp"
#include "board/leds.hpp"
#include "chip/matrix.hpp"
#include "engine/memory.hpp"
#include "chip/pio.hpp"
#include "chip/pit.hpp"
#include "chip/pmc.hpp"
#include "chip/rtt.hpp"
#include "engine/scheduler.hpp"
#include "chip/sdramc.hpp"
#include "chip/lcdc.hpp"
#include "board/panel.hpp"
#include "chip/smc.hpp"
#include "chip/tc.hpp"
#include "board/terminal.hpp"
#include "chip/udp.hpp"
#include "chip/wdt.hpp"

namespace kv32 {

enum class Layout { Sdram, NorFlash, Sram, Unknown };
const char* layoutName(Layout l);

struct BoardOptions {
    // Undefined accesses are logged and ignored instead of stopping the run.
    bool lenient = false;
    // For SDRAM and SRAM images: the loader leaves SRAM remapped at address 0.
    bool loaderRemapped = false;
    // Fill the internal SRAM and SDRAM with this byte before loading (to show
    // that the start-up clears what it must).
    std::optional<std::uint8_t> memoryFill;
};

enum class StopReason {
    TimeLimit,      // the run reached the time it was given
    Condition,      // the caller's condition became true
    Returned,       // a function called with call() returned
    Fault,          // an access nothing answers, an emulation error
    Halted,         // the core stopped in an exception vector that loops
    WatchdogReset,  // the watchdog expired
};

struct RunResult {
    StopReason reason;
    std::string message;  // for Fault, Halted and WatchdogReset
    bool ok() const { return reason == StopReason::TimeLimit || reason == StopReason::Condition || reason == StopReason::Returned; }
};

class Board {
public:
    explicit Board(BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Loads an image and starts it as its layout is started: SDRAM and SRAM
    // images by the loader (SDRAM brought up first for SDRAM images, clocks as
    // the loader leaves them), NOR-flash images written to flash and started by
    // a reset through the boot alias.
    void load(const std::string& elfPath);
    Layout layout() const { return layout_; }
    const ElfImage& image() const { return *image_; }
    std::uint32_t symbol(const std::string& name) const;  // throws when absent

    // Running. Each returns why it stopped.
    RunResult runFor(Picos duration);
    RunResult runUntil(const std::function<bool()>& done, Picos timeout);
    // Runs until the console transcript contains `text` (searched from `from`).
    RunResult runUntilText(const std::string& text, Picos timeout, std::size_t from = 0);
    // Calls a target function with up to four word arguments from the current
    // state (mode, stack) and runs until it returns; the result is r0.
    std::uint32_t call(std::uint32_t function, const std::vector<std::uint32_t>& args, Picos timeout = kPicosPerSecond);
    std::uint32_t call(const std::string& function, const std::vector<std::uint32_t>& args, Picos timeout = kPicosPerSecond)
    {
        return call(symbol(function), args, timeout);
    }
    const std::optional<RunResult>& lastStop() const { return last_; }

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
    Aic& aic() { return *aic_; }
    Pmc& pmc() { return *pmc_; }
    Wdt& wdt() { return *wdt_; }
    Matrix& matrix() { return *matrix_; }
    Sdramc& sdramc() { return *sdramc_; }
    Lcdc& lcdc() { return *lcdc_; }
    // The LCD panel: the picture the controller shows now (240 x 320, red,
    // green, blue), and the same written as a PNG file.
    Panel& panel() { return *panel_; }
    std::vector<std::uint8_t> panelPicture() { return panel_->picture(); }
    void writePanelPng(const std::string& path) { panel_->writePng(path); }
    Smc& smc() { return *smc_; }
    Pio& pio(char which);

    // The USB cable's bus power as the board senses it on PB29 (high while
    // present) and as the device port sees it.
    void setVbus(bool present);
    bool vbus() const { return vbus_; }
    Dbgu& dbgu() { return *dbgu_; }
    Pit& pit() { return *pit_; }
    Rtt& rtt() { return *rtt_; }
    TimerCounter& tc0() { return *tc0_; }
    Udp& udp() { return *udp_; }
    Terminal& terminal() { return *terminal_; }
    Leds& leds() { return *leds_; }
    Buttons& buttons() { return *buttons_; }

private:
    static void onBlockThunk(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
    static void onInterruptThunk(uc_engine*, std::uint32_t intno, void* self);
    static bool onInvalidInsnThunk(uc_engine*, void* self);
    void onBlock(std::uint32_t address, std::uint32_t size);
    bool slowPath(std::uint32_t address, std::uint32_t size);  // true when the block was abandoned
    bool takeInterrupt(std::uint32_t address);
    void enterException(std::uint32_t mode, std::uint32_t vectorOffset, std::uint32_t returnAddress, bool maskFiq);
    std::uint32_t vectorBase() const;
    bool isSelfBranch(std::uint32_t address) const;
    void idle(std::uint32_t address);
    void spin(std::uint32_t address, std::uint32_t size, unsigned period);
    bool loopStoresNothing(std::uint32_t address, std::uint32_t size, unsigned period) const;
    std::vector<std::uint32_t> coreState() const;
    void skipIdle();
    void onPeripheralRead(Peripheral& p, std::uint32_t offset, std::uint32_t value);

    // Virtual time from the instruction count.
    void sync();
    void rebase();
    void updateDeadline();
    void skipTo(Picos t);
    void requestStop(StopReason reason, std::string message = {});
    void faultStop(const Fault& f);
    std::uint32_t refineFaultPc(std::uint32_t blockStart, bool write) const;
    std::string registerDump() const;
    std::string where(std::uint32_t pc) const;

    RunResult run(Picos until, const std::function<bool()>* done);
    void startLoader(Layout layout);
    void scheduleCheck();

    BoardOptions options_;
    uc_engine* uc_ = nullptr;
    Scheduler sched_;
    Clocks clocks_;
    std::unique_ptr<MemoryMap> mem_;
    std::unique_ptr<Aic> aic_;
    std::unique_ptr<WiredOr> system_;
    std::unique_ptr<Pmc> pmc_;
    std::unique_ptr<Wdt> wdt_;
    std::unique_ptr<Matrix> matrix_;
    std::unique_ptr<Sdramc> sdramc_;
    std::unique_ptr<Smc> smc_;
    std::unique_ptr<Pio> pioa_, piob_, pioc_;
    std::unique_ptr<Dbgu> dbgu_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<Rtt> rtt_;
    std::unique_ptr<Lcdc> lcdc_;
    std::unique_ptr<Panel> panel_;
    std::unique_ptr<TimerCounter> tc0_;
    std::unique_ptr<Udp> udp_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<Leds> leds_;
    std::unique_ptr<Buttons> buttons_;
    std::unique_ptr<ElfImage> image_;
    Layout layout_ = Layout::Unknown;
    bool vbus_ = false;

    uc_hook blockHook_ = 0, intrHook_ = 0, insnHook_ = 0;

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
    std::optional<RunResult> last_;
    std::uint32_t returnTrap_ = 0;
    bool trapMapped_ = false;
    std::uint32_t lastBlock_ = 0, lastBlockSize_ = 0;
    enum class Pending { None, Swi, Undefined } pendingException_ = Pending::None;

    bool tracing_ = false;
    std::vector<Access> accesses_;
    std::function<void(const Access&)> accessObserver_;

    // Busy waits on memory: blocks run in a repeating pattern of one or two
    // blocks, and the block, core registers and register-access count of
    // the last look at it.
    static constexpr std::uint32_t kMaxSpinLoop = 64;     // bytes of code
    static constexpr std::uint32_t kSpinCheckEvery = 64;  // blocks
    std::uint32_t prevBlock_ = 0, prevBlockSize_ = 0;
    std::uint64_t spinRepeats_ = 0;
    bool spinSaved_ = false;
    std::uint64_t spinSavedAt_ = 0;
    std::uint32_t spinBlock_ = 0;
    std::vector<std::uint32_t> spinRegs_;
    std::uint64_t spinAccesses_ = 0;
    std::uint64_t registerAccesses_ = 0;

    // Poll detection.
    Peripheral* pollModel_ = nullptr;
    std::uint32_t pollOffset_ = 0, pollValue_ = 0, pollRepeats_ = 0;
    std::uint64_t pollCount_ = 0;
    std::vector<std::uint32_t> pollRegs_;
};

}  // namespace kv32
