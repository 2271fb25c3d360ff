/*
 * Bitwise CRC, highest bit of each byte first, with no state kept between calls.
 */
#include "chip/card_bus.hpp"

namespace kv32 {

std::uint8_t crc7(std::span<const std::uint8_t> data)
{
    std::uint8_t crc = 0;
    for (std::uint8_t byte : data)
        for (int i = 7; i >= 0; --i) {
            bool feedback = ((crc >> 6) ^ (byte >> i)) & 1;
            crc = static_cast<std::uint8_t>((crc << 1) & 0x7F);
            // 0x09 is x^3 + 1; the mask already dropped x^7.
            if (feedback) crc ^= 0x09;
        }
    return crc;
}

}  // namespace kv32
