// Periodic interval timer (PIT) at 0xFFFFFD30.
//
// The current count CPIV runs on the master clock divided by 16. It counts from 0
// up to the period value PIV and, on the next count, wraps to 0: a period is
// PIV + 1 counts, (PIV + 1) x 16 master clock cycles. Each wrap sets the status
// bit and adds one to PICNT. Reading the value register returns CPIV and PICNT
// and clears both the status bit and PICNT; the image register returns the same
// word without clearing anything. The interrupt line is the status bit AND the
// interrupt enable of the mode register.
//
// With the firmware's PIV of 6188 at a master clock of 99.328 MHz a period is
// 6189 x 16 = 99 024 cycles, 996.94 us: the firmware's "millisecond" is that.
//
// Left out: nothing of the block's registers; the count runs on the model's
// master clock rate as Clocks gives it.
//
// Choices where the behaviour was open:
// - we choose: PICNT is a 12-bit counter that wraps from 4095 to 0 (it does not
//   saturate), so 4096 unread periods read as 0 with the status bit set.
// - we choose: the count runs only while the enable bit is set. Clearing it stops
//   the count and resets CPIV and the divide-by-16 prescaler to 0; the status bit
//   and PICNT keep their values until the value register is read. Setting it
//   again starts counting from 0 at the instant of the write. A mode write that
//   leaves the enable bit set does not disturb the count.
// - we choose: a new PIV takes effect at once; when the count is already above
//   it, the count wraps to 0 on its next step.
// - we choose: the counter starts at the instant the enable bit is written, not
//   at an edge of a free-running master clock.
// - Mode bits other than PIV and the two enables are ignored and read as 0.
// - A master clock change keeps the count and the prescaler position and goes on
//   at the new rate (the fraction of a master clock cycle under way is dropped).
#include "chip/pit.hpp"

#include <utility>

namespace kv32 {

Pit::Pit(Scheduler& scheduler, Clocks& clocks, IrqLine irq)
    : Peripheral(kSize), scheduler_(scheduler), clocks_(clocks), irq_(std::move(irq))
{
    clocks_.onChange([this] { onClockChange(); });
    reset();
}

Pit::~Pit() { scheduler_.cancel(wrapEvent_); }

void Pit::reset()
{
    scheduler_.cancel(wrapEvent_);
    wrapEvent_ = 0;
    mode_ = kMrReset;
    cpiv_ = 0;
    phase_ = 0;
    picnt_ = 0;
    elapsed_ = false;
    cycles_ = 0;
    mck_.start(scheduler_.now(), clocks_.master());
    updateIrq();
}

Pit::Count Pit::countNow() const
{
    Count c{cpiv_, phase_, picnt_, elapsed_, cycles_};
    if (!enabled()) return c;

    std::uint64_t now = mck_.cyclesAt(scheduler_.now());
    std::uint64_t total = phase_ + (now - cycles_);
    std::uint64_t steps = total / kPrescale;
    c.phase = static_cast<std::uint32_t>(total % kPrescale);
    c.cycles = now;

    std::uint64_t period = std::uint64_t{piv()} + 1;
    std::uint64_t toWrap = cpiv_ <= piv() ? period - cpiv_ : 1;
    if (steps < toWrap) {
        c.cpiv = static_cast<std::uint32_t>(cpiv_ + steps);
    } else {
        std::uint64_t rest = steps - toWrap;
        std::uint64_t wraps = 1 + rest / period;
        c.cpiv = static_cast<std::uint32_t>(rest % period);
        c.picnt = static_cast<std::uint32_t>((picnt_ + wraps) & kPivrPicntMask);
        c.elapsed = true;
    }
    return c;
}

void Pit::sync()
{
    Count c = countNow();
    cpiv_ = c.cpiv;
    phase_ = c.phase;
    picnt_ = c.picnt;
    elapsed_ = c.elapsed;
    cycles_ = c.cycles;
}

Picos Pit::nextTickTime() const
{
    if (!enabled()) return kNever;
    Count c = countNow();
    return mck_.timeOf(c.cycles + kPrescale - c.phase);
}

Picos Pit::nextWrapTime() const
{
    if (!enabled()) return kNever;
    Count c = countNow();
    std::uint64_t toWrap = c.cpiv <= piv() ? std::uint64_t{piv()} + 1 - c.cpiv : 1;
    return mck_.timeOf(c.cycles + toWrap * kPrescale - c.phase);
}

// Only the rise of the status bit needs an event; PICNT and CPIV are computed
// from the time when they are read.
void Pit::scheduleWrap()
{
    scheduler_.cancel(wrapEvent_);
    wrapEvent_ = 0;
    if (!enabled() || elapsed_) return;
    Picos when = nextWrapTime();
    if (when == kNever) return;
    wrapEvent_ = scheduler_.at(when, [this] {
        wrapEvent_ = 0;
        onWrap();
    });
}

void Pit::onWrap()
{
    sync();
    updateIrq();
    scheduleWrap();
}

void Pit::onClockChange()
{
    if (!enabled() || clocks_.master() == mck_.hz()) return;
    sync();
    mck_.setRate(scheduler_.now(), clocks_.master());
    cycles_ = mck_.cyclesAt(scheduler_.now());
    scheduleWrap();
}

void Pit::updateIrq()
{
    if (irq_) irq_(elapsed_ && (mode_ & kMrIrqEnable) != 0);
}

std::uint32_t Pit::valueWord() const
{
    return (cpiv_ & kPivrCpiv) | (picnt_ << kPivrPicntShift);
}

bool Pit::read(std::uint32_t offset, std::uint32_t& value)
{
    sync();
    switch (offset) {
    case MR:
        value = mode_;
        return true;
    case SR:
        value = elapsed_ ? kSrElapsed : 0;
        return true;
    case PIVR:
        value = valueWord();
        elapsed_ = false;
        picnt_ = 0;
        updateIrq();
        scheduleWrap();
        return true;
    case PIIR:
        value = valueWord();
        return true;
    default:
        return false;
    }
}

bool Pit::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case MR: {
        sync();
        bool wasEnabled = enabled();
        mode_ = value & (kMrPiv | kMrEnable | kMrIrqEnable);
        if (enabled() && !wasEnabled) {
            cpiv_ = 0;
            phase_ = 0;
            cycles_ = 0;
            mck_.start(scheduler_.now(), clocks_.master());
        } else if (!enabled() && wasEnabled) {
            cpiv_ = 0;
            phase_ = 0;
        }
        scheduleWrap();
        updateIrq();
        return true;
    }
    default:  // status, value and image are read-only
        return false;
    }
}

Picos Pit::stableUntil(std::uint32_t offset) const
{
    switch (offset) {
    case PIVR:
    case PIIR:
        return nextTickTime();
    case SR:
        return countNow().elapsed ? kNever : nextWrapTime();
    default:
        return kNever;
    }
}

}  // namespace kv32
