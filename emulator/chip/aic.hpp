// Advanced interrupt controller: 32 sources, 8 priority levels, vectored IRQ.
//
// Modelled: source mode (priority bits 0-2, trigger bits 5-6), source vectors,
// the vector register with its priority stack, enable/disable/clear/set
// commands, end of interrupt, the spurious vector; the nIRQ line to the core and
// the nFIQ line for source 0.
// Left out: protect mode and the debug control register (reads of the vector
// register always act), fast forcing, external sources beyond 0-31 as pins.
// We choose:
//  - Level-sensitive sources (trigger 0 or 2) are pending while their input is
//    active; edge-triggered ones (1 or 3) latch on the active edge and are
//    cleared by the clear command or when the vector register (IVR, or FVR for
//    source 0) hands them out.
//  - Reading the vector register with nothing to serve returns the spurious
//    vector and pushes nothing; end of interrupt with an empty stack does nothing.
//  - nIRQ is high while an enabled pending source (1-31) has a priority above the
//    level being served (or any when none is being served), and drops from the
//    read of the vector register until the end of interrupt, as on the hardware.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip/peripheral.hpp"

namespace kv32 {

class Aic : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x200;

    // Register offsets.
    static constexpr std::uint32_t SMR0 = 0x000;   // source mode 0..31 (+4n)
    static constexpr std::uint32_t SVR0 = 0x080;   // source vector 0..31 (+4n)
    static constexpr std::uint32_t IVR = 0x100;    // interrupt vector (read: acknowledge)
    static constexpr std::uint32_t FVR = 0x104;    // FIQ vector
    static constexpr std::uint32_t ISR = 0x108;    // number of the source being served
    static constexpr std::uint32_t IPR = 0x10C;    // pending
    static constexpr std::uint32_t IMR = 0x110;    // enabled sources
    static constexpr std::uint32_t CISR = 0x114;   // core lines: bit 0 nFIQ, bit 1 nIRQ
    static constexpr std::uint32_t IECR = 0x120;   // enable command
    static constexpr std::uint32_t IDCR = 0x124;   // disable command
    static constexpr std::uint32_t ICCR = 0x128;   // clear command
    static constexpr std::uint32_t ISCR = 0x12C;   // set command (edge sources)
    static constexpr std::uint32_t EOICR = 0x130;  // end of interrupt
    static constexpr std::uint32_t SPU = 0x134;    // spurious vector

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"SMR", SMR0, Register::RW, 32},
        {"SVR", SVR0, Register::RW, 32},
        {"IVR", IVR, Register::RW},
        {"FVR", FVR, Register::R},
        {"ISR", ISR, Register::R},
        {"IPR", IPR, Register::R},
        {"IMR", IMR, Register::R},
        {"CISR", CISR, Register::R},
        {"IECR", IECR, Register::W},
        {"IDCR", IDCR, Register::W},
        {"ICCR", ICCR, Register::W},
        {"ISCR", ISCR, Register::W},
        {"EOICR", EOICR, Register::W},
        {"SPU", SPU, Register::RW},
    };

    static constexpr std::uint32_t kSmrPriority = 0x7;
    static constexpr std::uint32_t kSmrTriggerShift = 5;

    Aic();

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    // Input level of a source as its peripheral drives it.
    void setSourceLevel(unsigned source, bool active);
    IrqLine line(unsigned source)
    {
        return [this, source](bool level) { setSourceLevel(source, level); };
    }

    bool irqLine() const { return irq_; }
    bool fiqLine() const { return fiq_; }

    // Observation for tests and traces.
    std::uint32_t pending() const { return pending_; }
    std::uint32_t enabled() const { return enabled_; }
    std::uint32_t vector(unsigned source) const { return svr_[source]; }
    std::uint32_t mode(unsigned source) const { return smr_[source]; }
    std::uint32_t spuriousVector() const { return spu_; }
    std::size_t stackDepth() const { return stack_.size(); }

private:
    bool edgeTriggered(unsigned source) const { return (smr_[source] >> kSmrTriggerShift) & 1; }
    unsigned priority(unsigned source) const { return smr_[source] & kSmrPriority; }
    int currentLevel() const { return stack_.empty() ? -1 : static_cast<int>(stack_.back().priority); }
    int bestSource() const;  // highest-priority enabled pending source above the current level
    std::uint32_t acknowledge();
    std::uint32_t acknowledgeFiq();
    void update();

    struct Served {
        unsigned source;
        unsigned priority;
    };

    std::array<std::uint32_t, 32> smr_{};
    std::array<std::uint32_t, 32> svr_{};
    std::uint32_t spu_ = 0;
    std::uint32_t levels_ = 0;   // input levels
    std::uint32_t pending_ = 0;
    std::uint32_t enabled_ = 0;
    std::vector<Served> stack_;
    bool irq_ = false;
    bool fiq_ = false;
};

}  // namespace kv32
