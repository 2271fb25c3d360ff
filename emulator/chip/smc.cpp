#include "chip/smc.hpp"

namespace kv32 {

Smc::Smc() : Peripheral(kSize)
{
    cs_.fill(Timing{kResetSetup, kResetPulse, kResetCycle, kResetMode});
}

std::uint32_t* Smc::registerAt(std::uint32_t offset, std::uint32_t& bits)
{
    if (offset >= kStride * kChipSelects) return nullptr;
    Timing& t = cs_[offset / kStride];
    switch (offset % kStride) {
    case SETUP: bits = kSetupBits; return &t.setup;
    case PULSE: bits = kPulseBits; return &t.pulse;
    case CYCLE: bits = kCycleBits; return &t.cycle;
    case MODE: bits = kModeBits; return &t.mode;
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
