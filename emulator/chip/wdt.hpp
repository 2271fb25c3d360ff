// Watchdog timer: a 12-bit down-counter on the slow clock divided by 128.
//
// Modelled: the mode register (counter value bits 0-11, reset enable bit 13,
// disable bit 15), which takes one write only after reset; the control register
// restart with its key 0xA5 in bits 24-31; the status register.
// We choose: the watchdog runs from reset with the longest period (counter 0xFFF,
// 16 s) and reset enabled; when it expires with reset enabled the board reports
// a watchdog reset and stops the run (the board does not restart the image).
// Left out: the delta window, the fault interrupt, debug and idle halts.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/peripheral.hpp"

namespace kv32 {

class Wdt : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x10;
    static constexpr std::uint32_t CR = 0x0;
    static constexpr std::uint32_t MR = 0x4;
    static constexpr std::uint32_t SR = 0x8;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"CR", CR, Register::W},
        {"MR", MR, Register::RW},
        {"SR", SR, Register::R},
    };

    static constexpr std::uint32_t kMrDisable = 1u << 15;
    static constexpr std::uint32_t kMrResetEnable = 1u << 13;
    static constexpr std::uint32_t kCrKey = 0xA5u << 24;

    Wdt(Scheduler& sched, std::function<void()> onReset);

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    bool running() const { return !(mr_ & kMrDisable); }
    std::uint32_t mode() const { return mr_; }

private:
    void restart();

    Scheduler& sched_;
    std::function<void()> onReset_;
    std::uint32_t mr_ = 0x3FFF2FFF;
    bool modeWritten_ = false;
    std::uint32_t sr_ = 0;
    Scheduler::EventId expiry_ = 0;
};

}  // namespace kv32
