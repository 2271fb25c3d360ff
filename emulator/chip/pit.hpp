// Periodic interval timer (PIT): a 20-bit period counter on the master clock
// divided by 16, with a 12-bit count of the periods elapsed since it was last
// read. See pit.cpp for the behaviour and the choices made.
#pragma once

#include <cstdint>

#include "chip/peripheral.hpp"
#include "engine/cycle_counter.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Pit : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x10;

    // Registers.
    static constexpr std::uint32_t MR = 0x00;
    static constexpr std::uint32_t SR = 0x04;
    static constexpr std::uint32_t PIVR = 0x08;  // reading clears status and PICNT
    static constexpr std::uint32_t PIIR = 0x0C;  // the value without clearing

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"MR", MR, Register::RW},
        {"SR", SR, Register::R},
        {"PIVR", PIVR, Register::R},
        {"PIIR", PIIR, Register::R},
    };

    // Mode fields.
    static constexpr std::uint32_t kMrPiv = 0x000FFFFF;     // period value
    static constexpr std::uint32_t kMrEnable = 1u << 24;    // timer enable
    static constexpr std::uint32_t kMrIrqEnable = 1u << 25; // interrupt enable
    static constexpr std::uint32_t kMrReset = 0x000FFFFF;

    // Status fields.
    static constexpr std::uint32_t kSrElapsed = 1u << 0;  // a period has elapsed

    // Value and image fields.
    static constexpr std::uint32_t kPivrCpiv = 0x000FFFFF;   // current count
    static constexpr unsigned kPivrPicntShift = 20;          // periods since the last read
    static constexpr std::uint32_t kPivrPicntMask = 0xFFF;

    // Master clock cycles per count.
    static constexpr unsigned kPrescale = 16;

    // The scheduler and the clocks must outlive the model.
    Pit(Scheduler& scheduler, Clocks& clocks, IrqLine irq);
    ~Pit() override;

    // Back to the reset state (timer disabled, period maximal).
    void reset();

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;
    Picos stableUntil(std::uint32_t offset) const override;

private:
    // The counter as it stands at the current time.
    struct Count {
        std::uint32_t cpiv;
        std::uint32_t phase;   // master clock cycles into the current count
        std::uint32_t picnt;
        bool elapsed;
        std::uint64_t cycles;  // master clock cycles of mck_ folded in
    };

    bool enabled() const { return (mode_ & kMrEnable) != 0; }
    std::uint32_t piv() const { return mode_ & kMrPiv; }
    Count countNow() const;
    void sync();
    Picos nextTickTime() const;
    Picos nextWrapTime() const;
    void scheduleWrap();
    void onWrap();
    void onClockChange();
    void updateIrq();
    std::uint32_t valueWord() const;

    Scheduler& scheduler_;
    Clocks& clocks_;
    IrqLine irq_;

    std::uint32_t mode_ = kMrReset;
    std::uint32_t cpiv_ = 0;
    std::uint32_t phase_ = 0;
    std::uint32_t picnt_ = 0;
    bool elapsed_ = false;
    CycleCounter mck_;
    std::uint64_t cycles_ = 0;
    Scheduler::EventId wrapEvent_ = 0;
};

}  // namespace kv32
