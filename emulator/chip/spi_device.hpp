// What the SPI controller drives on one of its chip selects. The board's SPI
// flash socket and its devices implement it.
#pragma once

#include <cstdint>

#include "engine/scheduler.hpp"

namespace kv32 {

// A device on one chip select of the SPI controller: select() when the chip
// select is asserted, exchange() for every byte clocked (the byte the
// controller sends in, the byte the device drives out), deselect() when the
// chip select is released.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void select(Picos now) = 0;
    virtual std::uint8_t exchange(std::uint8_t mosi) = 0;
    virtual void deselect(Picos now) = 0;
};

}  // namespace kv32
