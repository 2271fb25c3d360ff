// Real-time timer (RTT) at 0xFFFFFD20.
//
// A 32-bit counter increments once every `prescaler` cycles of the 32 768 Hz slow
// clock (prescaler 0 stands for 65536): 0x8000 gives one increment a second, 0
// one every 2 s. It runs from reset on; it has no enable. Each increment sets the
// increment status bit. The alarm status bit rises at the increment that makes
// the counter equal to the alarm register + 1 (so the firmware writes time - 1 to
// be told when the counter reaches time). Reading the status register clears
// both bits. The interrupt line is (alarm status AND alarm interrupt enable) OR
// (increment status AND increment interrupt enable). Writing the mode register
// with the restart bit restarts the prescaler and the counter from 0; the bit
// reads back as 0.
//
// Left out: nothing of the block's registers. The slow clock is the fixed
// 32 768 Hz of Clocks::slow(); it does not follow master clock changes.
//
// Choices where the behaviour was open:
// - we choose: a restart takes effect at the instant of the write (no
//   synchronisation delay to the slow clock), and the first increment after it
//   comes one full prescaler period later.
// - we choose: a restart leaves the status bits as they are; only a status read
//   clears them.
// - we choose: a new prescaler written without the restart bit applies from the
//   next increment on: the period under way ends at the time the old prescaler
//   gave it. A mode write with the same prescaler and no restart (the firmware's
//   read-modify-write of the enables) does not disturb the count.
// - we choose: the counter wraps from 0xFFFFFFFF to 0; with the reset alarm of
//   0xFFFFFFFF that wrap is the increment that raises the alarm status.
// - we choose: setting the counter to alarm + 1 by a restart, or writing an
//   alarm equal to the counter - 1, raises nothing: the alarm rises only at an
//   increment.
// - Mode bits 19 to 31 are ignored and read as 0.
#include "chip/rtt.hpp"

#include <utility>

namespace kv32 {

Rtt::Rtt(Scheduler& scheduler, Clocks& clocks, IrqLine irq)
    : Peripheral(kSize), scheduler_(scheduler), clocks_(clocks), irq_(std::move(irq))
{
    reset();
}

Rtt::~Rtt() { scheduler_.cancel(event_); }

void Rtt::reset()
{
    mode_ = kMrReset;
    alarm_ = kArReset;
    status_ = 0;
    period_ = periodOf(mode_);
    restart();
    updateIrq();
}

std::uint64_t Rtt::periodOf(std::uint32_t mode)
{
    std::uint32_t p = mode & kMrPrescaler;
    return p == 0 ? 0x10000 : p;
}

void Rtt::restart()
{
    value_ = 0;
    slow_.start(scheduler_.now(), clocks_.slow());
    nextIncrement_ = period_;
    scheduleChange();
}

Rtt::Count Rtt::countNow() const
{
    Count c{value_, status_, nextIncrement_};
    std::uint64_t now = slow_.cyclesAt(scheduler_.now());
    if (now < nextIncrement_) return c;

    std::uint64_t n = (now - nextIncrement_) / period_ + 1;
    c.value = static_cast<std::uint32_t>(value_ + n);
    c.status |= kSrIncrement;
    std::uint32_t dist = alarm_ + 1 - value_;  // increments until value == alarm + 1
    std::uint64_t toAlarm = dist == 0 ? (std::uint64_t{1} << 32) : dist;
    if (n >= toAlarm) c.status |= kSrAlarm;
    c.nextIncrement = nextIncrement_ + n * period_;
    return c;
}

void Rtt::sync()
{
    Count c = countNow();
    value_ = c.value;
    status_ = c.status;
    nextIncrement_ = c.nextIncrement;
}

Picos Rtt::nextIncrementTime() const { return slow_.timeOf(countNow().nextIncrement); }

// An event is needed only where a status bit rises; the counter itself is
// computed from the time when it is read.
void Rtt::scheduleChange()
{
    scheduler_.cancel(event_);
    event_ = 0;
    Count c = countNow();
    std::uint64_t cycle;
    if (!(c.status & kSrIncrement)) {
        cycle = c.nextIncrement;
    } else if (!(c.status & kSrAlarm)) {
        std::uint32_t dist = alarm_ + 1 - c.value;
        std::uint64_t toAlarm = dist == 0 ? (std::uint64_t{1} << 32) : dist;
        cycle = c.nextIncrement + (toAlarm - 1) * period_;
    } else {
        return;
    }
    Picos when = slow_.timeOf(cycle);
    if (when == kNever) return;
    event_ = scheduler_.at(when, [this] {
        event_ = 0;
        onChange();
    });
}

void Rtt::onChange()
{
    sync();
    updateIrq();
    scheduleChange();
}

void Rtt::updateIrq()
{
    bool alarm = (status_ & kSrAlarm) && (mode_ & kMrAlarmIrqEnable);
    bool increment = (status_ & kSrIncrement) && (mode_ & kMrIncrementIrqEnable);
    if (irq_) irq_(alarm || increment);
}

bool Rtt::read(std::uint32_t offset, std::uint32_t& value)
{
    sync();
    switch (offset) {
    case MR:
        value = mode_;
        return true;
    case AR:
        value = alarm_;
        return true;
    case VR:
        value = value_;
        return true;
    case SR:
        value = status_;
        status_ = 0;
        updateIrq();
        scheduleChange();
        return true;
    default:
        return false;
    }
}

bool Rtt::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case MR:
        sync();
        mode_ = value & (kMrPrescaler | kMrAlarmIrqEnable | kMrIncrementIrqEnable);
        period_ = periodOf(mode_);
        if (value & kMrRestart)
            restart();
        else
            scheduleChange();
        updateIrq();
        return true;
    case AR:
        sync();
        alarm_ = value;
        scheduleChange();
        return true;
    default:  // value and status are read-only
        return false;
    }
}

Picos Rtt::stableUntil(std::uint32_t offset) const
{
    switch (offset) {
    case VR:
    case SR:
        return nextIncrementTime();
    default:
        return kNever;
    }
}

}  // namespace kv32
