// Bus matrix: the remap of internal SRAM to address 0, the external bus's
// chip-select assignment and the USB pull-up switch.
//
// Modelled registers: remap control (+0x00, bits 0 and 1: SRAM at address 0 for
// the instruction and data masters), chip-select assignment (+0x30: bit 1 chip
// select 1 to the SDRAM controller, bit 3 chip select 3 to the NAND logic), USB
// pad control (+0x34: bit 30 pull-up on the device's D+ line).
// We choose: the remap is in force while both master bits are set, and writing
// them back to 0 shows the boot memory again (no image does so).
// Left out: master and slave configuration, arbitration, other chip-select bits
// (stored only).
#pragma once

#include <cstdint>
#include <functional>

#include "chip/peripheral.hpp"

namespace kv32 {

class Matrix : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x200;
    static constexpr std::uint32_t MRCR = 0x00;
    static constexpr std::uint32_t EBI_CSA = 0x30;
    static constexpr std::uint32_t USBPUCR = 0x34;

    // The registers, as traces name them and faults tell them apart.
    static constexpr Register kRegisters[] = {
        {"MRCR", MRCR, Register::RW},
        {"EBI_CSA", EBI_CSA, Register::RW},
        {"USBPUCR", USBPUCR, Register::RW},
    };

    static constexpr std::uint32_t kEbiCsaSdram = 1u << 1;
    static constexpr std::uint32_t kEbiCsaNand = 1u << 3;
    static constexpr std::uint32_t kUsbpucrPullUp = 1u << 30;

    struct Hooks {
        std::function<void(bool)> remap;          // SRAM at address 0 or not
        std::function<void(std::uint32_t)> csa;   // chip-select assignment changed
        std::function<void(bool)> pullUp;         // USB pull-up on or off
    };

    explicit Matrix(Hooks hooks);

    std::span<const Register> registers() const override { return kRegisters; }
    bool read(std::uint32_t offset, std::uint32_t& value) override;
    bool write(std::uint32_t offset, std::uint32_t value) override;

    bool remapped() const { return (mrcr_ & 3) == 3; }
    std::uint32_t chipSelects() const { return csa_; }
    bool pullUp() const { return (usbpucr_ & kUsbpucrPullUp) != 0; }

private:
    Hooks hooks_;
    std::uint32_t mrcr_ = 0;
    std::uint32_t csa_ = 0;
    std::uint32_t usbpucr_ = 0;
};

}  // namespace kv32
