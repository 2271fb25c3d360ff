/*
 * Turns loads and stores in the NAND window into command, address and data cycles on the attached
 * chip. Both directions first ask busBits() for the bus width, which it reads afresh from the
 * matrix and the static memory controller on each access. A refusal comes before the chip sees any
 * cycle, and its text stays in refusal_ until a later refusal replaces it.
 */
#include "chip/nand_logic.hpp"

namespace kv32 {

unsigned NandFlashLogic::busBits(std::uint32_t offset)
{
    if (!(matrix_.chipSelects() & Matrix::kEbiCsaNand)) {
        refusal_ = "the NAND flash window is used while chip select 3 is not assigned to the NAND flash logic "
                   "(bus matrix chip-select assignment bit 3 clear)";
        return 0;
    }
    unsigned bits = smc_.timing(kChipSelect).dataBusBits();
    if (bits == 32) {
        refusal_ = "the NAND flash window is used while chip select 3 has a 32-bit data bus (static memory "
                   "controller mode not set up for the NAND flash)";
        return 0;
    }
    if ((offset & kCommandLatch) && (offset & kAddressLatch)) {
        refusal_ = "an access with address bits 21 and 22 both set drives the NAND command and address latches at once";
        return 0;
    }
    return bits;
}

AccessResult NandFlashLogic::busWrite(std::uint32_t offset, unsigned bytes, std::uint32_t value)
{
    unsigned bits = busBits(offset);
    if (!bits) return AccessResult::Refused;
    unsigned lanes = bits / 8;
    // A byte on a 16-bit bus would divide to 0, hence the fixed 1; a 4-byte access there gives 4 /
    // 2 = 2 cycles.
    unsigned cycles = bytes > lanes ? bytes / lanes : 1;
    // A byte on a 16-bit bus travels on its own lane.
    if (bytes < lanes) value <<= 8 * (offset & (lanes - 1));
    std::uint32_t mask = bits == 16 ? 0xFFFF : 0xFF;
    // On an 8-bit bus, storing the halfword 0x1234 to the data port passes the chip 0xFF34, then
    // 0xFF12.
    for (unsigned i = 0; i < cycles; ++i, value >>= bits) {
        if (!chip_) continue;
        std::uint32_t lane = value & mask;
        if (offset & kCommandLatch) chip_->command(static_cast<std::uint8_t>(lane));
        else if (offset & kAddressLatch) chip_->address(static_cast<std::uint8_t>(lane));
        else chip_->dataIn(static_cast<std::uint16_t>(bits == 8 ? lane | 0xFF00 : lane));
    }
    return AccessResult::Done;
}

AccessResult NandFlashLogic::busRead(std::uint32_t offset, unsigned bytes, std::uint32_t& value)
{
    unsigned bits = busBits(offset);
    if (!bits) return AccessResult::Refused;
    if (offset & (kCommandLatch | kAddressLatch)) {
        refusal_ = "a load from the NAND command or address latch (they only take stores)";
        return AccessResult::Refused;
    }
    unsigned lanes = bits / 8;
    unsigned cycles = bytes > lanes ? bytes / lanes : 1;
    std::uint32_t mask = bits == 16 ? 0xFFFF : 0xFF;
    value = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        std::uint32_t lane = mask;
        if (chip_) {
            lane = chip_->dataOut();
            if (!chip_->bus16()) lane |= 0xFF00;
            lane &= mask;
        }
        value |= lane << (bits * i);
    }
    // The chip has still made one full 16-bit cycle: with 0xAB12 on the bus, offset 1 shifts by 8
    // and returns 0xAB.
    if (bytes < lanes) value = (value >> 8 * (offset & (lanes - 1))) & 0xFF;
    return AccessResult::Done;
}

}  // namespace kv32
