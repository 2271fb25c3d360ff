/*
 * Stores the timing registers of each chip select and gives them back; nothing here acts on the
 * values. Reads and writes both find their register through registerAt().
 */
#include "chip/smc.hpp"

namespace kv32 {

Smc::Smc() : Peripheral(kSize)
{
    cs_.fill(Timing{kSetupReset, kPulseReset, kCycleReset, kModeReset});
}

// The quotient by kStride picks the chip select, the remainder the register. Null means no
// register starts at that offset, and `bits` is then left untouched.
std::uint32_t* Smc::registerAt(std::uint32_t offset, std::uint32_t& bits)
{
    if (offset >= kStride * kChipSelects) return nullptr;
    Timing& t = cs_[offset / kStride];
    switch (offset % kStride) {
    case SETUP: bits = kSetupMask; return &t.setup;
    case PULSE: bits = kPulseMask; return &t.pulse;
    case CYCLE: bits = kCycleMask; return &t.cycle;
    case MODE: bits = kModeMask; return &t.mode;
    default: return nullptr;
    }
}

bool Smc::read(std::uint32_t offset, std::uint32_t& value)
{
    std::uint32_t bits = 0;
    std::uint32_t* r = registerAt(offset, bits);
    if (!r) return false;
    value = *r;
    return true;
}

bool Smc::write(std::uint32_t offset, std::uint32_t value)
{
    std::uint32_t bits = 0;
    std::uint32_t* r = registerAt(offset, bits);
    if (!r) return false;
    *r = value & bits;
    return true;
}

}  // namespace kv32
