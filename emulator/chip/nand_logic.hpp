// The external bus's NAND flash logic on chip select 3: the window at
// 0x40000000 in which address bit 21 drives the NAND command latch enable
// and address bit 22 the address latch enable, every other address being
// the data port. The bus matrix gives chip select 3 to this logic (its
// chip-select assignment bit 3) and the static memory controller sets the
// data bus width of chip select 3 (8 or 16 bits).
//
// Each processor access becomes bus cycles of the data bus width: an access
// as wide as the bus is one cycle, a wider one several, low half first (a
// 16-bit access on an 8-bit bus is two cycles; a byte access on a 16-bit
// bus is one cycle on the byte's lane). A store to a latch is one command
// or address cycle per bus cycle; a load from the data port one data cycle.
//
// We choose:
//  - An access while chip select 3 is not assigned to the NAND flash logic,
//    or while its data bus is 32 bits wide (its reset setting), or a load
//    from a latch, or an address with both latch bits set, is refused with
//    a message that says which.
//  - With no chip on the bus, or lines the chip does not drive (the upper
//    byte of a 16-bit bus with an 8-bit chip), loads read 1s; stores go
//    nowhere. A 16-bit chip on an 8-bit bus sees 1s on its upper data lines.
// Left out: the timings of the static memory controller (accesses take no
// extra time), the chip's write protect line.
#pragma once

#include <cstdint>
#include <string>

#include "chip/matrix.hpp"
#include "chip/nand_bus.hpp"
#include "chip/peripheral.hpp"
#include "chip/smc.hpp"

namespace kv32 {

class NandFlashLogic : public Peripheral {
public:
    static constexpr std::uint32_t kSize = 0x00800000;   // address bits 0 to 22
    static constexpr std::uint32_t kCommandLatch = 1u << 21;
    static constexpr std::uint32_t kAddressLatch = 1u << 22;
    static constexpr unsigned kChipSelect = 3;

    NandFlashLogic(const Matrix& matrix, const Smc& smc) : Peripheral(kSize), matrix_(matrix), smc_(smc) {}

    // The chip on the bus, or none.
    void attach(NandBusChip* chip) { chip_ = chip; }
    NandBusChip* chip() const { return chip_; }

    // An access of `bytes` (1, 2 or 4) at `offset` in the window. A refused
    // access returns AccessResult::Refused and leaves the reason in
    // refusalReason().
    AccessResult busRead(std::uint32_t offset, unsigned bytes, std::uint32_t& value) override;
    AccessResult busWrite(std::uint32_t offset, unsigned bytes, std::uint32_t value) override;
    bool read(std::uint32_t offset, std::uint32_t& value) override { return busRead(offset, 4, value) == AccessResult::Done; }
    bool write(std::uint32_t offset, std::uint32_t value) override { return busWrite(offset, 4, value) == AccessResult::Done; }
    bool acceptsSize(std::uint32_t, unsigned bytes) const override { return bytes == 1 || bytes == 2 || bytes == 4; }
    std::string refusalReason() const override { return refusal_; }
    // Every load from the window moves the chip's output on.
    bool streamAt(std::uint32_t) const override { return true; }

private:
    // The data bus width in bits, or 0 with refusal_ set.
    unsigned busBits(std::uint32_t offset);

    const Matrix& matrix_;
    const Smc& smc_;
    NandBusChip* chip_ = nullptr;
    std::string refusal_;
};

}  // namespace kv32
