// Timer/counter block, channel 0 (TC0): a 16-bit counter on a selectable clock
// with an RC compare, and the block control and mode registers. See tc.cpp for
// the behaviour and the choices made.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/peripheral.hpp"
#include "engine/cycle_counter.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class TimerCounter : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x100;

    // Channel 0 registers.
    static constexpr std::uint32_t CCR = 0x00;
    static constexpr std::uint32_t CMR = 0x04;
    static constexpr std::uint32_t CV = 0x10;
    static constexpr std::uint32_t RA = 0x14;
    static constexpr std::uint32_t RB = 0x18;
    static constexpr std::uint32_t RC = 0x1C;
    static constexpr std::uint32_t SR = 0x20;  // reading clears the events
    static constexpr std::uint32_t IER = 0x24;
    static constexpr std::uint32_t IDR = 0x28;
    static constexpr std::uint32_t IMR = 0x2C;
    // Block registers.
    static constexpr std::uint32_t BCR = 0xC0;
    static constexpr std::uint32_t BMR = 0xC4;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"CCR", CCR, Register::W},
        {"CMR", CMR, Register::RW},
        {"CV", CV, Register::R},
        {"RA", RA, Register::RW},
        {"RB", RB, Register::RW},
        {"RC", RC, Register::RW},
        {"SR", SR, Register::R},
        {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},
        {"IMR", IMR, Register::R},
        {"BCR", BCR, Register::W},
        {"BMR", BMR, Register::RW},
    };

    // Channel control fields.
    static constexpr std::uint32_t kCcrClockEnable = 1u << 0;
    static constexpr std::uint32_t kCcrClockDisable = 1u << 1;
    static constexpr std::uint32_t kCcrSoftwareTrigger = 1u << 2;

    // Channel mode fields.
    static constexpr std::uint32_t kCmrClockSelect = 0x7;  // 0-3 MCK/2,8,32,128; 4 slow clock
    static constexpr std::uint32_t kCmrRcTrigger = 1u << 14;  // CPCTRG

    // Status and interrupt fields.
    static constexpr std::uint32_t kSrOverflow = 1u << 0;    // COVFS
    static constexpr std::uint32_t kSrRcCompare = 1u << 4;   // CPCS
    static constexpr std::uint32_t kSrEvents = 0xFF;         // the interrupt sources
    static constexpr std::uint32_t kSrClockEnabled = 1u << 16;  // CLKSTA

    // Block control fields.
    static constexpr std::uint32_t kBcrSync = 1u << 0;

    static constexpr std::uint32_t kCounterMask = 0xFFFF;

    // The scheduler and the clocks must outlive the model. The channel counts
    // only while its peripheral clock input is on.
    TimerCounter(Scheduler& scheduler, Clocks& clocks, IrqLine irq);
    ~TimerCounter() override;

    // Back to the reset state (clock disabled, everything 0).
    void reset();

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;
    Picos stableUntil(std::uint32_t offset) const override;

private:
    // The peripheral clock input: counting stops or resumes when it is gated.
    void clockChanged() override;
    // Counter and status as they stand at the current time.
    struct Count {
        std::uint32_t cv;
        std::uint32_t phase;   // source cycles into the current count
        std::uint32_t sr;
        std::uint64_t cycles;  // source cycles of src_ folded in
    };

    bool rcTrigger() const { return (cmr_ & kCmrRcTrigger) != 0; }
    std::uint64_t ticksToRc(std::uint32_t cv) const;
    void advance(Count& c, std::uint64_t ticks) const;
    Count countNow() const;
    void sync();
    void trigger();
    void retime(bool restartDivider);
    Picos tickTime(const Count& c, std::uint64_t ticks) const;
    Picos nextEventTime() const;
    void scheduleEvent();
    void onEvent();
    void updateIrq();

    Scheduler& scheduler_;
    Clocks& clocks_;
    IrqLine irq_;

    std::uint32_t cmr_ = 0;
    std::uint32_t ra_ = 0, rb_ = 0, rc_ = 0;
    std::uint32_t imr_ = 0;
    std::uint32_t bmr_ = 0;
    bool clocked_ = true;     // the peripheral clock input, as last seen
    bool clockOn_ = false;    // CLKSTA: enabled by the channel control register
    bool started_ = false;    // triggered since the clock was enabled

    std::uint32_t cv_ = 0;
    std::uint32_t phase_ = 0;
    std::uint32_t sr_ = 0;    // event bits
    bool running_ = false;    // counting: clock on, started, clocked and a source
    std::uint32_t div_ = 1;   // source cycles per count
    CycleCounter src_;
    std::uint64_t cycles_ = 0;
    Scheduler::EventId event_ = 0;
};

}  // namespace kv32
