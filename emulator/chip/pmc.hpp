// Power management controller: main oscillator, PLL A, PLL B, master clock and
// the system and peripheral clock enables.
//
// The rates that result are published through Clocks; the core runs at the
// processor clock and every peripheral model at the master clock (the USB port
// at PLL B's USB output, the real-time timer at the slow clock).
// Modelled: oscillator enable and start-up count (OSCOUNT x 8 slow clock cycles),
// PLL A and B (output = main x (MUL + 1) / DIV, 0 when DIV or MUL is 0) with lock
// after PLLCOUNT slow clock cycles, the USB divider of PLL B (1, 2, 4), the
// master clock register (source, processor prescaler 1..64, master divider),
// status bits MOSCS, LOCKA, LOCKB, MCKRDY, the main clock frequency register,
// interrupt enable/disable/mask on those status bits.
// Left out: programmable clock outputs, PLL output range fields (stored only).
// We choose:
//  - MCKRDY falls on a write of the master clock register and rises 16 cycles
//    of the slower of the old and new master clock later; the new processor and
//    master rates take effect at that moment and at no other. A source that
//    does not run yet (oscillator not stable, PLL not locked) holds MCKRDY low
//    until it runs; the 16 cycles count from then.
//  - A PLL locks only while the main oscillator is stable; a PLL rewritten with
//    the value it already has still loses and regains its lock. Rewriting the
//    PLL the master clock runs from (or is switching to), or switching the
//    oscillator off under it, drops MCKRDY until the switch can complete; the
//    rates in force stay meanwhile (the core keeps running).
//  - The USB clock follows PLL B's lock directly.
//  - Master divider field 3 (reserved) divides by 4, like field 2.
//  - At reset the chip runs from the slow clock with the oscillator off.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/peripheral.hpp"

namespace kv32 {

class Pmc : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x100;

    static constexpr std::uint32_t SCER = 0x00;   // system clock enable
    static constexpr std::uint32_t SCDR = 0x04;   // system clock disable
    static constexpr std::uint32_t SCSR = 0x08;   // system clock status
    static constexpr std::uint32_t PCER = 0x10;   // peripheral clock enable
    static constexpr std::uint32_t PCDR = 0x14;   // peripheral clock disable
    static constexpr std::uint32_t PCSR = 0x18;   // peripheral clock status
    static constexpr std::uint32_t MOR = 0x20;    // main oscillator
    static constexpr std::uint32_t MCFR = 0x24;   // main clock frequency
    static constexpr std::uint32_t PLLAR = 0x28;
    static constexpr std::uint32_t PLLBR = 0x2C;
    static constexpr std::uint32_t MCKR = 0x30;
    static constexpr std::uint32_t IER = 0x60;
    static constexpr std::uint32_t IDR = 0x64;
    static constexpr std::uint32_t SR = 0x68;
    static constexpr std::uint32_t IMR = 0x6C;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"SCER", SCER, Register::W},
        {"SCDR", SCDR, Register::W},
        {"SCSR", SCSR, Register::R},
        {"PCER", PCER, Register::W},
        {"PCDR", PCDR, Register::W},
        {"PCSR", PCSR, Register::R},
        {"MOR", MOR, Register::RW},
        {"MCFR", MCFR, Register::R},
        {"PLLAR", PLLAR, Register::RW},
        {"PLLBR", PLLBR, Register::RW},
        {"MCKR", MCKR, Register::RW},
        {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},
        {"SR", SR, Register::R},
        {"IMR", IMR, Register::R},
    };

    // Status bits, also of IER, IDR and IMR (MOSCS, LOCKA, LOCKB, MCKRDY).
    static constexpr std::uint32_t kSrOscillatorStable = 1u << 0;
    static constexpr std::uint32_t kSrPllALocked = 1u << 1;
    static constexpr std::uint32_t kSrPllBLocked = 1u << 2;
    static constexpr std::uint32_t kSrMasterClockReady = 1u << 3;

    // System clock bits of SCER, SCDR and SCSR (PCK, UDP).
    static constexpr std::uint32_t kScProcessorClock = 1u << 0;
    static constexpr std::uint32_t kScUsbClock = 1u << 7;

    Pmc(Scheduler& sched, Clocks& clocks, IrqLine irq);

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    bool peripheralClockEnabled(unsigned id) const { return (pcsr_ >> id) & 1; }
    // Called after each write that changes the peripheral (or the system)
    // clock status, with the status before and after (the board feeds the
    // clock inputs of the models from it).
    using ClockGateObserver = std::function<void(std::uint32_t before, std::uint32_t after)>;
    void onPeripheralClockChange(ClockGateObserver f) { pcObserver_ = std::move(f); }
    void onSystemClockChange(ClockGateObserver f) { scObserver_ = std::move(f); }
    bool systemClockEnabled(std::uint32_t bit) const { return (scsr_ & bit) != 0; }
    std::uint32_t status() const { return sr_; }

    // Puts the clocks straight into a given state, as a loader that set them up
    // before starting an image leaves them (no delays, all status bits up).
    void presetClocks(std::uint32_t mor, std::uint32_t pllar, std::uint32_t pllbr, std::uint32_t mckr);

    // Rates the current register values give (what Clocks will show once ready).
    std::uint64_t mainHz() const;
    std::uint64_t pllHz(std::uint32_t pllr) const;

private:
    struct Rates {
        std::uint64_t processor = 0, master = 0;
    };
    Rates rates(std::uint32_t mckr) const;  // what `mckr` gives from the sources as they run now
    std::uint64_t usbHz() const;
    bool masterUses(std::uint32_t source) const;  // the clock in force or the one requested
    void holdMasterClock();
    void sourceReady();
    void startSwitch();
    void writeMor(std::uint32_t value);
    void writePll(bool a, std::uint32_t value);
    void writeMckr(std::uint32_t value);
    void publish();
    void update();
    void setStatus(std::uint32_t bits, bool on);
    void setPeripheralClocks(std::uint32_t pcsr);
    void setSystemClocks(std::uint32_t scsr);

    Scheduler& sched_;
    Clocks& clocks_;
    IrqLine irq_;

    std::uint32_t scsr_ = kScProcessorClock;
    std::uint32_t pcsr_ = 0;
    std::uint32_t mor_ = 0;
    std::uint32_t pllar_ = 0x3F00;
    std::uint32_t pllbr_ = 0x3F00;
    std::uint32_t mckr_ = 0;           // value written
    std::uint32_t activeMckr_ = 0;     // value in force (after MCKRDY)
    Rates active_;                     // processor and master clock in force
    std::uint32_t sr_ = kSrMasterClockReady;
    std::uint32_t imr_ = 0;
    ClockGateObserver pcObserver_, scObserver_;
    Scheduler::EventId oscEvent_ = 0, lockAEvent_ = 0, lockBEvent_ = 0, mckEvent_ = 0;
};

}  // namespace kv32
