// Parallel I/O controller: 32 lines, each either under the controller's own
// control (input or output) or handed to peripheral function A or B.
//
// Modelled: every register of the controller's block (enable/disable/status
// triples for I/O control, output, glitch filter, change interrupt, multi-drive,
// pull-up, output write; set/clear output data; pin data status; change status
// that reading clears; peripheral A/B select), the level of each line from its
// driver, an outside drive and the pull-up, and change detection.
// We choose:
//  - A line's level is, in this order: the level a board device drives on it
//    from outside (it wins over the controller's own driver, so a driven output
//    can be read back as held low); the controller's output when it controls the
//    line with its driver enabled (a multi-drive line driving 1 lets go); the
//    pull-up; otherwise 0 (a floating line reads low).
//  - The pin data register and change detection sample the lines only while the
//    controller's peripheral clock is enabled; without it they keep the last
//    sample. A change is latched in the change status whatever the interrupt
//    mask; the interrupt line is status AND mask.
//  - Lines handed to a peripheral are not driven by the peripheral models (the
//    debug port's lines carry no modelled levels); the glitch filter is stored
//    only (board devices produce no glitches shorter than a clock period).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip/peripheral.hpp"

namespace kv32 {

class Pio : public Peripheral {
public:
    static constexpr std::uint32_t PER = 0x00, PDR = 0x04, PSR = 0x08;
    static constexpr std::uint32_t OER = 0x10, ODR = 0x14, OSR = 0x18;
    static constexpr std::uint32_t IFER = 0x20, IFDR = 0x24, IFSR = 0x28;
    static constexpr std::uint32_t SODR = 0x30, CODR = 0x34, ODSR = 0x38, PDSR = 0x3C;
    static constexpr std::uint32_t IER = 0x40, IDR = 0x44, IMR = 0x48, ISR = 0x4C;
    static constexpr std::uint32_t MDER = 0x50, MDDR = 0x54, MDSR = 0x58;
    static constexpr std::uint32_t PPUDR = 0x60, PPUER = 0x64, PPUSR = 0x68;
    static constexpr std::uint32_t ASR = 0x70, BSR = 0x74, ABSR = 0x78;
    static constexpr std::uint32_t OWER = 0xA0, OWDR = 0xA4, OWSR = 0xA8;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"PER", PER, Register::W},
        {"PDR", PDR, Register::W},
        {"PSR", PSR, Register::R},
        {"OER", OER, Register::W},
        {"ODR", ODR, Register::W},
        {"OSR", OSR, Register::R},
        {"IFER", IFER, Register::W},
        {"IFDR", IFDR, Register::W},
        {"IFSR", IFSR, Register::R},
        {"SODR", SODR, Register::W},
        {"CODR", CODR, Register::W},
        {"ODSR", ODSR, Register::RW},
        {"PDSR", PDSR, Register::R},
        {"IER", IER, Register::W},
        {"IDR", IDR, Register::W},
        {"IMR", IMR, Register::R},
        {"ISR", ISR, Register::R},
        {"MDER", MDER, Register::W},
        {"MDDR", MDDR, Register::W},
        {"MDSR", MDSR, Register::R},
        {"PPUDR", PPUDR, Register::W},
        {"PPUER", PPUER, Register::W},
        {"PPUSR", PPUSR, Register::R},
        {"ASR", ASR, Register::W},
        {"BSR", BSR, Register::W},
        {"ABSR", ABSR, Register::R},
        {"OWER", OWER, Register::W},
        {"OWDR", OWDR, Register::W},
        {"OWSR", OWSR, Register::R},
    };

    enum class Drive { None, Low, High };

    // Called whenever the level of a line or the set of lines the controller
    // drives changes, with the old and new levels of all 32 lines.
    using LevelObserver = std::function<void(std::uint32_t before, std::uint32_t after)>;

    static constexpr std::uint32_t kSize = 0x200;

    explicit Pio(IrqLine irq);

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    // Outside drive of one line by a board device (button, VBus sense...).
    void drive(unsigned line, Drive d);
    void observe(LevelObserver f) { observers_.push_back(std::move(f)); }

    std::uint32_t levels() const { return levels_; }
    // Lines the controller itself drives (I/O control, output enabled, not an
    // open drain letting go).
    std::uint32_t driven() const { return psr_ & osr_ & ~(mdsr_ & odsr_); }
    bool level(unsigned line) const { return (levels_ >> line) & 1; }
    // Register state for tests.
    std::uint32_t controlled() const { return psr_; }
    std::uint32_t outputs() const { return osr_; }
    std::uint32_t outputData() const { return odsr_; }
    std::uint32_t pullUpsDisabled() const { return ppusr_; }
    std::uint32_t filters() const { return ifsr_; }
    std::uint32_t multiDrive() const { return mdsr_; }
    std::uint32_t peripheralB() const { return absr_; }
    std::uint32_t interruptMask() const { return imr_; }
    std::uint32_t changeStatus() const { return isr_; }

private:
    // The peripheral clock switched on or off: sampling stops or resumes.
    void clockChanged() override { recompute(); }

    std::uint32_t computeLevels() const;
    void recompute();
    void update() { irq_((isr_ & imr_) != 0); }

    IrqLine irq_;
    std::vector<LevelObserver> observers_;

    std::uint32_t psr_ = 0xFFFFFFFF;  // all lines under I/O control after reset
    std::uint32_t osr_ = 0;
    std::uint32_t ifsr_ = 0;
    std::uint32_t odsr_ = 0;
    std::uint32_t imr_ = 0;
    std::uint32_t isr_ = 0;
    std::uint32_t mdsr_ = 0;
    std::uint32_t ppusr_ = 0;         // 1 = pull-up disabled; all on after reset
    std::uint32_t absr_ = 0;          // 1 = peripheral B
    std::uint32_t owsr_ = 0;
    std::uint32_t extDriven_ = 0;     // lines driven from outside
    std::uint32_t extLevel_ = 0;      // and their levels
    std::uint32_t levels_ = 0;
    std::uint32_t sample_ = 0;        // what the pin data register shows
    std::uint32_t driven_ = 0;        // driven() as last reported
};

}  // namespace kv32
