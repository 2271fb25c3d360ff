/*
 * Turns the levels of 32 interrupt sources into two request lines, nFIQ for source 0 and nIRQ for
 * the others. Source changes and register writes alter the pending and enabled masks, and update()
 * recomputes both lines from them. Reading IVR acknowledges the best source and stacks its
 * priority, which holds nIRQ back until a write to EOICR pops it.
 */
#include "chip/aic.hpp"

namespace kv32 {

Aic::Aic() : Peripheral(kSize) { stack_.reserve(8); }

void Aic::setSourceLevel(unsigned source, bool active)
{
    std::uint32_t bit = 1u << source;
    bool was = levels_ & bit;
    // Kept for edge sources too, because a later switch to level triggering reloads the pending
    // bit from here.
    levels_ = active ? (levels_ | bit) : (levels_ & ~bit);
    if (edgeTriggered(source)) {
        // Latches on the rise only; the input going inactive again leaves the bit pending until it
        // is acknowledged or cleared through ICCR.
        if (active && !was) pending_ |= bit;
    } else {
        pending_ = active ? (pending_ | bit) : (pending_ & ~bit);
    }
    update();
}

int Aic::bestSource() const
{
    std::uint32_t ready = pending_ & enabled_ & ~1u;  // source 0 goes to nFIQ
    int best = -1;
    int level = currentLevel();
    for (unsigned s = 1; s < 32; ++s) {
        if (!(ready & (1u << s))) continue;
        int p = static_cast<int>(priority(s));
        // The strict comparison gives ties to the lowest number: with sources 3 and 5 both at
        // priority 4, 3 wins.
        if (p > level && (best < 0 || p > static_cast<int>(priority(static_cast<unsigned>(best))))) best = static_cast<int>(s);
    }
    return best;
}

std::uint32_t Aic::acknowledge()
{
    int s = bestSource();
    // Nothing is stacked for a spurious read.
    if (s < 0) return spu_;
    if (stack_.size() < 8) stack_.push_back({static_cast<unsigned>(s), priority(static_cast<unsigned>(s))});
    // A level source stays pending while its input is active, so it raises nIRQ again after the
    // end of interrupt unless the handler has quieted it.
    if (edgeTriggered(static_cast<unsigned>(s))) pending_ &= ~(1u << s);
    update();
    return svr_[static_cast<unsigned>(s)];
}

std::uint32_t Aic::acknowledgeFiq()
{
    // Source 0 never enters the stack, so it needs no EOICR write.
    if (!(pending_ & enabled_ & 1u)) return spu_;
    if (edgeTriggered(0)) pending_ &= ~1u;
    update();
    return svr_[0];
}

void Aic::update()
{
    // Only a source above the level in service raises nIRQ: after the vector
    // read the served level is on the stack, so the line drops until the end of
    // interrupt unless a higher priority arrives (nesting).
    irq_ = bestSource() >= 0;
    fiq_ = (pending_ & enabled_ & 1u) != 0;
}

bool Aic::read(std::uint32_t offset, std::uint32_t& value)
{
    if (offset < SVR0) { value = smr_[offset / 4]; return offset % 4 == 0; }
    if (offset < IVR) { value = svr_[(offset - SVR0) / 4]; return offset % 4 == 0; }
    switch (offset) {
    case IVR: value = acknowledge(); return true;
    case FVR: value = acknowledgeFiq(); return true;
    case ISR: value = stack_.empty() ? 0 : stack_.back().source; return true;
    case IPR: value = pending_; return true;
    case IMR: value = enabled_; return true;
    case CISR: value = (fiq_ ? 1u : 0u) | (irq_ ? 2u : 0u); return true;
    case SPU: value = spu_; return true;
    default: return false;
    }
}

bool Aic::write(std::uint32_t offset, std::uint32_t value)
{
    if (offset < SVR0) {
        if (offset % 4) return false;
        unsigned s = offset / 4;
        // Writing 0xFF reads back as 0x67.
        smr_[s] = value & 0x67;
        // A level source follows its input again after a trigger change.
        if (!edgeTriggered(s)) pending_ = (levels_ & (1u << s)) ? (pending_ | (1u << s)) : (pending_ & ~(1u << s));
        update();
        return true;
    }
    if (offset < IVR) {
        if (offset % 4) return false;
        svr_[(offset - SVR0) / 4] = value;
        return true;
    }
    switch (offset) {
    case IVR:  // written by the entry stub in protect mode; no effect otherwise
        return true;
    case IECR: enabled_ |= value; update(); return true;
    // Disabling keeps the pending bit, so enabling the source again can raise its request at once.
    case IDCR: enabled_ &= ~value; update(); return true;
    case ICCR:
        for (unsigned s = 0; s < 32; ++s)
            if ((value & (1u << s)) && edgeTriggered(s)) pending_ &= ~(1u << s);
        update();
        return true;
    case ISCR:
        for (unsigned s = 0; s < 32; ++s)
            if ((value & (1u << s)) && edgeTriggered(s)) pending_ |= 1u << s;
        update();
        return true;
    case EOICR:
        if (!stack_.empty()) stack_.pop_back();
        update();
        return true;
    case SPU: spu_ = value; return true;
    default: return false;
    }
}

}  // namespace kv32
