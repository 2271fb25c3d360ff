/*
 * Derives the levels of 32 lines from register state and outside drive, and turns changes into a
 * latched status, an interrupt and observer calls. Register writes that can move a line end in
 * recompute(), as does drive(), while writes to masks and stored selections return before it.
 * Reading ISR takes a fresh sample first, then clears the status and lowers the interrupt.
 */
#include "chip/pio.hpp"

namespace kv32 {

Pio::Pio(IrqLine irq) : Peripheral(kSize), irq_(std::move(irq))
{
    // The pull-ups start enabled, so lines start at 1; without this first sample a clocked
    // recompute() would latch changes that never happened.
    levels_ = sample_ = computeLevels();
}

std::uint32_t Pio::computeLevels() const
{
    std::uint32_t driving = driven();
    std::uint32_t pulled = ~ppusr_;
    std::uint32_t own = (driving & odsr_) | (~driving & pulled);
    return (extDriven_ & extLevel_) | (~extDriven_ & own);
}

void Pio::recompute()
{
    std::uint32_t before = levels_;
    std::uint32_t drivenBefore = driven_;
    driven_ = driven();
    levels_ = computeLevels();
    if (clock().on) {
        // Compared with the last sample, not with before, so a change made while the clock was off
        // is latched once it is on again.
        isr_ |= levels_ ^ sample_;
        sample_ = levels_;
        update();
    }
    // A pulled-up line that starts being driven high keeps its level, so observers can be called
    // with equal levels.
    if (before != levels_ || drivenBefore != driven_)
        for (auto& f : observers_) f(before, levels_);
}

void Pio::drive(unsigned line, Drive d)
{
    std::uint32_t bit = 1u << line;
    extDriven_ = d == Drive::None ? (extDriven_ & ~bit) : (extDriven_ | bit);
    extLevel_ = d == Drive::High ? (extLevel_ | bit) : (extLevel_ & ~bit);
    recompute();
}

bool Pio::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case PSR: value = psr_; return true;
    case OSR: value = osr_; return true;
    case IFSR: value = ifsr_; return true;
    case ODSR: value = odsr_; return true;
    case PDSR:
        if (clock().on) recompute();
        value = sample_;
        return true;
    case IMR: value = imr_; return true;
    case ISR:
        if (clock().on) recompute();
        value = isr_;
        isr_ = 0;
        update();
        return true;
    case MDSR: value = mdsr_; return true;
    case PPUSR: value = ppusr_; return true;
    case ABSR: value = absr_; return true;
    case OWSR: value = owsr_; return true;
    default: return false;
    }
}

bool Pio::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case PER: psr_ |= value; break;
    case PDR: psr_ &= ~value; break;
    case OER: osr_ |= value; break;
    case ODR: osr_ &= ~value; break;
    case IFER: ifsr_ |= value; return true;
    case IFDR: ifsr_ &= ~value; return true;
    case SODR: odsr_ |= value; break;
    case CODR: odsr_ &= ~value; break;
    // OWSR selects the bits that take the new value: ODSR 0xF0, OWSR 0x0F and value 0x33 give
    // 0xF3.
    case ODSR: odsr_ = (odsr_ & ~owsr_) | (value & owsr_); break;
    case IER: imr_ |= value; update(); return true;
    case IDR: imr_ &= ~value; update(); return true;
    case MDER: mdsr_ |= value; break;
    case MDDR: mdsr_ &= ~value; break;
    case PPUDR: ppusr_ |= value; break;
    case PPUER: ppusr_ &= ~value; break;
    case ASR: absr_ &= ~value; return true;
    case BSR: absr_ |= value; return true;
    case OWER: owsr_ |= value; return true;
    case OWDR: owsr_ &= ~value; return true;
    default: return false;
    }
    recompute();
    return true;
}

}  // namespace kv32
