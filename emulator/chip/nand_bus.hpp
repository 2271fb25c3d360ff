// What the NAND flash logic drives on the external bus: a chip that takes
// command, address and data cycles. The board's NAND flash chip implements
// it; its chip enable and ready/busy lines are wired through the PIO.
#pragma once

#include <cstdint>

namespace kv32 {

class NandBusChip {
public:
    virtual ~NandBusChip() = default;
    // Bus cycles: command latch, address latch, data in and data out (the
    // low byte only on an 8-bit chip).
    virtual void command(std::uint8_t value) = 0;
    virtual void address(std::uint8_t value) = 0;
    virtual void dataIn(std::uint16_t value) = 0;
    virtual std::uint16_t dataOut() = 0;
    // The chip drives all 16 data lines (otherwise the low 8).
    virtual bool bus16() const = 0;
};

}  // namespace kv32
