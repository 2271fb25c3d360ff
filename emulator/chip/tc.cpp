// Timer/counter block at 0xFFFA0000: channel 0 (+0x00 to +0x2F) and the block
// control (+0xC0) and block mode (+0xC4) registers.
//
// The channel's 16-bit counter CV counts the clock that the mode register selects:
// the master clock divided by 2, 8, 32 or 128 (selections 0 to 3) or the 32 768 Hz
// slow clock (4). It counts while its clock is enabled (channel control bit 0,
// shown as CLKSTA in the status register) and it has been triggered (channel
// control bit 2, which also resets it to 0). When it reaches RC the status bit
// CPCS rises, and with CPCTRG set the counter restarts from 0, so a period is RC
// counts: RC 8192 on the slow clock gives exactly 0.25 s. Passing 0xFFFF it wraps
// to 0 and raises COVFS. Reading the status register clears the event bits (not
// CLKSTA). The interrupt line is the event bits AND the interrupt mask, which the
// enable and disable registers set and clear.
//
// Left out: channels 1 and 2 (their registers are faults, as is every offset not
// named here), capture and waveform mode, the RA and RB compares and loads, the
// TIOA/TIOB pins, external triggers and the external clocks; status bits other
// than COVFS, CPCS and CLKSTA never rise.
//
// Choices where the behaviour was open:
// - we choose: the compare acts at the count edge where the counter would reach
//   RC; with CPCTRG it reads 0 from that edge on (RC itself is never read), so a
//   period is exactly RC counts. Without CPCTRG it reads RC and counts on.
// - we choose: the compare is an equality: a counter already above RC (RC written
//   lower while it runs) counts on to the wrap before it meets RC. RC 0 is met at
//   the wrap, so with CPCTRG the period is 65536 counts.
// - we choose: a clock disable stops the counter where it is; CV holds its value.
//   A clock enable alone does not start it again: a trigger is needed (software
//   trigger or the block's SYNC). A trigger with the clock disabled resets CV to
//   0 and does not start it. Enable and disable written together: disable wins.
// - we choose: the selected clock starts at the instant of the trigger, without
//   a synchronisation delay or alignment to a free-running clock edge.
// - Selections 5 to 7 are the external clock inputs, not connected on this board:
//   the counter does not count.
// - Without its peripheral clock in the power-management controller the channel
//   does not count (it holds CV); its registers stay accessible. The model looks
//   at the clock at every access and event and when the board calls
//   peripheralClockChanged().
// - A master clock change keeps the count and the divider's position and goes on
//   at the new rate (the fraction of a master clock cycle under way is dropped).
//   A change of the clock selection drops the fraction of a count under way.
// - RA, RB and RC hold 16 bits (upper bits written are dropped). The mode register
//   and the block mode register keep every bit as written; in the mode register
//   only the clock selection and CPCTRG have an effect, the block mode register
//   has none (it routes the unconnected external clocks). The mask holds bits 0
//   to 7. The block's SYNC (block control bit 0) is a software trigger of
//   channel 0, the one channel modelled.
#include "chip/tc.hpp"

#include <algorithm>
#include <utility>

namespace kv32 {

namespace {

constexpr std::uint64_t kWrap = 0x10000;
constexpr std::uint32_t kMasterDivisors[4] = {2, 8, 32, 128};

}  // namespace

TimerCounter::TimerCounter(Scheduler& scheduler, Clocks& clocks, IrqLine irq)
    : Peripheral(kSize),
      scheduler_(scheduler),
      clocks_(clocks),
      irq_(std::move(irq))
{
    clocks_.onChange([this] {
        sync();
        retime(false);
    });
    reset();
}

TimerCounter::~TimerCounter() { scheduler_.cancel(event_); }

void TimerCounter::reset()
{
    cmr_ = 0;
    ra_ = rb_ = rc_ = 0;
    imr_ = 0;
    bmr_ = 0;
    clockOn_ = false;
    started_ = false;
    cv_ = 0;
    phase_ = 0;
    sr_ = 0;
    running_ = false;
    retime(true);
}

void TimerCounter::clockChanged()
{
    // The master clock's rate comes through the clock listener above; only the
    // gate stops or resumes the count here, at the instant it is switched.
    if (clock().on == clocked_) return;
    clocked_ = clock().on;
    sync();
    retime(false);
}

// Counts from `cv` until the counter meets RC: 1 to 65536.
std::uint64_t TimerCounter::ticksToRc(std::uint32_t cv) const
{
    std::uint64_t d = (rc_ - cv) & kCounterMask;
    return d == 0 ? kWrap : d;
}

// Moves `c` on by `ticks` counts of the selected clock.
void TimerCounter::advance(Count& c, std::uint64_t ticks) const
{
    if (ticks == 0) return;
    std::uint64_t toRc = ticksToRc(c.cv);
    std::uint64_t toWrap = kWrap - c.cv;
    if (!rcTrigger() || ticks < toRc) {
        if (ticks >= toRc) c.sr |= kSrRcCompare;
        if (ticks >= toWrap) c.sr |= kSrOverflow;
        c.cv = static_cast<std::uint32_t>((c.cv + ticks) & kCounterMask);
        return;
    }
    // RC met with CPCTRG: from there the counter runs 0 .. RC - 1 (RC 0: a full
    // wrap) over and over.
    c.sr |= kSrRcCompare;
    if (toWrap <= toRc) c.sr |= kSrOverflow;
    std::uint64_t period = rc_ == 0 ? kWrap : rc_;
    c.cv = static_cast<std::uint32_t>((ticks - toRc) % period);
}

TimerCounter::Count TimerCounter::countNow() const
{
    Count c{cv_, phase_, sr_, cycles_};
    if (!running_) return c;
    std::uint64_t now = src_.cyclesAt(scheduler_.now());
    std::uint64_t total = phase_ + (now - cycles_);
    c.phase = static_cast<std::uint32_t>(total % div_);
    c.cycles = now;
    advance(c, total / div_);
    return c;
}

void TimerCounter::sync()
{
    Count c = countNow();
    cv_ = c.cv;
    phase_ = c.phase;
    sr_ = c.sr;
    cycles_ = c.cycles;
}

void TimerCounter::trigger()
{
    cv_ = 0;
    phase_ = 0;
    started_ = clockOn_;
    retime(true);
}

// After every change of state: whether the channel counts now, and at which
// rate. `restartDivider` drops the fraction of a count under way.
void TimerCounter::retime(bool restartDivider)
{
    std::uint32_t select = cmr_ & kCmrClockSelect;
    std::uint64_t hz = 0;
    std::uint32_t div = 1;
    if (select < 4) {
        hz = clocks_.master();
        div = kMasterDivisors[select];
    } else if (select == 4) {
        hz = clocks_.slow();
    }
    bool clocked = clock().on;
    bool run = clockOn_ && started_ && clocked && hz != 0;

    Picos now = scheduler_.now();
    if (restartDivider || div != div_) phase_ = 0;
    if (run && (!running_ || restartDivider || div != div_)) {
        src_.start(now, hz);
        cycles_ = 0;
    } else if (run && hz != src_.hz()) {
        src_.setRate(now, hz);
        cycles_ = src_.cyclesAt(now);
    }
    running_ = run;
    div_ = div;
    scheduleEvent();
    updateIrq();
}

Picos TimerCounter::tickTime(const Count& c, std::uint64_t ticks) const
{
    return src_.timeOf(c.cycles + ticks * div_ - c.phase);
}

// When an event bit next rises; the counter itself is computed from the time
// when it is read.
Picos TimerCounter::nextEventTime() const
{
    if (!running_) return kNever;
    Count c = countNow();
    std::uint64_t ticks = kNever;
    std::uint64_t toRc = ticksToRc(c.cv);
    std::uint64_t toWrap = kWrap - c.cv;
    if (!(c.sr & kSrRcCompare)) ticks = toRc;
    if (!(c.sr & kSrOverflow) && (!rcTrigger() || toWrap <= toRc)) ticks = std::min(ticks, toWrap);
    return ticks == kNever ? kNever : tickTime(c, ticks);
}

void TimerCounter::scheduleEvent()
{
    scheduler_.cancel(event_);
    event_ = 0;
    Picos when = nextEventTime();
    if (when == kNever) return;
    event_ = scheduler_.at(when, [this] {
        event_ = 0;
        onEvent();
    });
}

void TimerCounter::onEvent()
{
    sync();
    retime(false);
}

void TimerCounter::updateIrq()
{
    if (irq_) irq_((sr_ & imr_) != 0);
}

bool TimerCounter::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case CMR:
        value = cmr_;
        return true;
    case CV:
        sync();
        retime(false);
        value = cv_;
        return true;
    case RA:
        value = ra_;
        return true;
    case RB:
        value = rb_;
        return true;
    case RC:
        value = rc_;
        return true;
    case SR:
        sync();
        value = sr_ | (clockOn_ ? kSrClockEnabled : 0);
        sr_ = 0;
        retime(false);
        return true;
    case IMR:
        value = imr_;
        return true;
    case BMR:
        value = bmr_;
        return true;
    default:  // CCR, IER, IDR and BCR are write-only; the rest is no register
        return false;
    }
}

bool TimerCounter::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case CCR:
        sync();
        if (value & kCcrClockDisable) {
            clockOn_ = false;
            started_ = false;
        } else if (value & kCcrClockEnable) {
            clockOn_ = true;
        }
        if (value & kCcrSoftwareTrigger)
            trigger();
        else
            retime(false);
        return true;
    case CMR: {
        sync();
        bool reselect = ((cmr_ ^ value) & kCmrClockSelect) != 0;
        cmr_ = value;
        retime(reselect);
        return true;
    }
    case RA:
        ra_ = value & kCounterMask;
        return true;
    case RB:
        rb_ = value & kCounterMask;
        return true;
    case RC:
        sync();
        rc_ = value & kCounterMask;
        retime(false);
        return true;
    case IER:
        sync();
        imr_ |= value & kSrEvents;
        updateIrq();
        return true;
    case IDR:
        sync();
        imr_ &= ~value;
        updateIrq();
        return true;
    case BCR:
        if (value & kBcrSync) {
            sync();
            trigger();
        }
        return true;
    case BMR:
        bmr_ = value;
        return true;
    default:  // CV, SR and IMR are read-only; the rest is no register
        return false;
    }
}

Picos TimerCounter::stableUntil(std::uint32_t offset) const
{
    switch (offset) {
    case CV:
        return running_ ? tickTime(countNow(), 1) : kNever;
    case SR:
        return nextEventTime();
    default:
        return kNever;
    }
}

}  // namespace kv32
