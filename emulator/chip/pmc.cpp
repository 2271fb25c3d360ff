/*
 * Models a chain of clock sources, from oscillator through two PLLs to the processor, master and
 * USB rates, with start-up, lock and switch delays run as scheduler events. A register write drops
 * the ready bits it affects and schedules the event that raises them again; each finished source
 * calls sourceReady(), which starts a master clock switch that was waiting for it. The requested
 * setting in mckr_ and the one in effect in activeMckr_ and active_ stay apart until that switch
 * completes. Rates reach the other models only through publish(), and status changes reach the
 * interrupt line through update().
 */
#include "chip/pmc.hpp"

#include <algorithm>

namespace kv32 {

namespace {
constexpr std::uint32_t kMosCen = 1u << 0;
std::uint32_t field(std::uint32_t v, unsigned shift, unsigned bits) { return (v >> shift) & ((1u << bits) - 1); }
}  // namespace

Pmc::Pmc(Scheduler& sched, Clocks& clocks, IrqLine irq)
    : Peripheral(kSize), sched_(sched), clocks_(clocks), irq_(std::move(irq))
{
    active_ = rates(activeMckr_);
    publish();
}

std::uint64_t Pmc::mainHz() const { return (sr_ & kSrOscillatorStable) ? Clocks::kMainOscillatorHz : 0; }

std::uint64_t Pmc::pllHz(std::uint32_t pllr) const
{
    std::uint32_t div = field(pllr, 0, 8);
    std::uint32_t mul = field(pllr, 16, 11);
    if (div == 0 || mul == 0) return 0;
    // Multiplying before dividing keeps the rounding to one final truncation: div 24 and mul 124
    // give 18,432,000 x 125 / 24 = 96,000,000 Hz. The result is 0 while the oscillator is not
    // stable.
    return mainHz() * (mul + 1) / div;
}

Pmc::Rates Pmc::rates(std::uint32_t mckr) const
{
    std::uint64_t source = 0;
    switch (mckr & 3) {
    case 0: source = Clocks::kSlowHz; break;
    case 1: source = mainHz(); break;
    case 2: source = (sr_ & kSrPllALocked) ? pllHz(pllar_) : 0; break;
    case 3: source = (sr_ & kSrPllBLocked) ? pllHz(pllbr_) : 0; break;
    }
    std::uint32_t pres = field(mckr, 2, 3);
    Rates r;
    r.processor = pres == 7 ? 0 : source >> pres;
    std::uint32_t mdiv = field(mckr, 8, 2);
    // An mdiv of 3 divides by 4, the same as 2; a pres of 7 has already made both rates 0.
    r.master = r.processor >> (mdiv == 3 ? 2 : mdiv);
    return r;
}

std::uint64_t Pmc::usbHz() const
{
    std::uint32_t usbdiv = field(pllbr_, 28, 2);
    return ((sr_ & kSrPllBLocked) && usbdiv != 3) ? pllHz(pllbr_) >> usbdiv : 0;
}

void Pmc::publish() { clocks_.set(active_.processor, active_.master, usbHz()); }

void Pmc::setStatus(std::uint32_t bits, bool on)
{
    sr_ = on ? (sr_ | bits) : (sr_ & ~bits);
    update();
}

void Pmc::update() { irq_((sr_ & imr_) != 0); }

void Pmc::setPeripheralClocks(std::uint32_t pcsr)
{
    std::uint32_t before = pcsr_;
    pcsr_ = pcsr;
    if (pcsr_ != before && pcObserver_) pcObserver_(before, pcsr_);
}

void Pmc::setSystemClocks(std::uint32_t scsr)
{
    std::uint32_t before = scsr_;
    scsr_ = scsr;
    if (scsr_ != before && scObserver_) scObserver_(before, scsr_);
}

// Checks the requested setting as well as the active one, so a source that is only being switched
// to also counts as in use.
bool Pmc::masterUses(std::uint32_t source) const
{
    auto uses = [source](std::uint32_t mckr) {
        std::uint32_t css = mckr & 3;
        return source == 1 ? css != 0 : css == source;  // both PLLs run from the oscillator
    };
    return uses(activeMckr_) || uses(mckr_);
}

// Drops a pending switch and the ready bit but leaves active_ alone, so the published master rate
// does not change here.
void Pmc::holdMasterClock()
{
    sched_.cancel(mckEvent_);
    setStatus(kSrMasterClockReady, false);
}

void Pmc::sourceReady()
{
    // A switch already pending is left to run, since its callback works out the rates afresh.
    if (!(sr_ & kSrMasterClockReady) && !sched_.pending(mckEvent_)) startSwitch();
}

void Pmc::writeMor(std::uint32_t value)
{
    bool wasOn = mor_ & kMosCen;
    mor_ = value & 0xFF01;
    if (!(mor_ & kMosCen)) {
        sched_.cancel(oscEvent_);
        setStatus(kSrOscillatorStable, false);
        if (masterUses(1)) holdMasterClock();
        publish();
        return;
    }
    // Rewriting the register with the oscillator already on stores the new start-up count without
    // restarting it.
    if (wasOn) return;
    setStatus(kSrOscillatorStable, false);
    // The count is in units of 8 slow clock cycles, at least one cycle in all: 64 gives 512
    // cycles, or 15.625 ms.
    std::uint64_t cycles = std::max<std::uint64_t>(1, 8ull * field(mor_, 8, 8));
    sched_.cancel(oscEvent_);
    oscEvent_ = sched_.after(picosForCycles(cycles, Clocks::kSlowHz), [this] {
        setStatus(kSrOscillatorStable, true);
        publish();
        // A PLL written while the oscillator was starting locks from now on.
        if (!(sr_ & kSrPllALocked)) writePll(true, pllar_);
        if (!(sr_ & kSrPllBLocked)) writePll(false, pllbr_);
        sourceReady();
    });
}

void Pmc::writePll(bool a, std::uint32_t value)
{
    (a ? pllar_ : pllbr_) = value;
    std::uint32_t bit = a ? kSrPllALocked : kSrPllBLocked;
    Scheduler::EventId& ev = a ? lockAEvent_ : lockBEvent_;
    // A lock event left from an earlier write would otherwise report the new setting as locked too
    // soon.
    sched_.cancel(ev);
    setStatus(bit, false);
    // The master clock keeps its rate while a PLL it runs from (or is switching
    // to) relocks; MCKRDY is down until the switch completes after the lock.
    if (masterUses(a ? 2 : 3)) holdMasterClock();
    publish();
    // No lock is scheduled without a stable oscillator or with a zero factor; the oscillator's
    // start-up event calls this method again for a PLL still unlocked.
    if (!(sr_ & kSrOscillatorStable) || pllHz(value) == 0) return;
    std::uint64_t cycles = std::max<std::uint64_t>(1, field(value, 8, 6));
    ev = sched_.after(picosForCycles(cycles, Clocks::kSlowHz), [this, bit] {
        setStatus(bit, true);
        publish();
        sourceReady();
    });
}

void Pmc::startSwitch()
{
    holdMasterClock();
    std::uint64_t oldMaster = active_.master;
    std::uint64_t newMaster = rates(mckr_).master;
    if (newMaster == 0) return;  // the new source does not run yet: MCKRDY waits for it
    // The 16 cycles are timed at the slower of the two rates, or at the new one when the old rate
    // is 0.
    std::uint64_t slower = oldMaster ? std::min(oldMaster, newMaster) : newMaster;
    mckEvent_ = sched_.after(picosForCycles(16, slower), [this] {
        // The source may have changed during the wait, so the rates are computed again; if it has
        // stopped, the old setting stays active and the ready bit stays down.
        Rates r = rates(mckr_);
        if (r.master == 0) return;
        activeMckr_ = mckr_;
        active_ = r;
        publish();
        // Raised after publish(), so an interrupt on this bit comes when the new rates are already
        // in force.
        setStatus(kSrMasterClockReady, true);
    });
}

void Pmc::writeMckr(std::uint32_t value)
{
    // Keeps just the fields that rates() reads: source in bits 0 to 1, pres in 2 to 4 and mdiv in
    // 8 to 9.
    mckr_ = value & 0x31F;
    startSwitch();
}

void Pmc::presetClocks(std::uint32_t mor, std::uint32_t pllar, std::uint32_t pllbr, std::uint32_t mckr)
{
    // Events from earlier writes would otherwise fire later and alter the preset state, which
    // takes effect at once with no delays.
    for (Scheduler::EventId ev : {oscEvent_, lockAEvent_, lockBEvent_, mckEvent_}) sched_.cancel(ev);
    mor_ = mor & 0xFF01;
    pllar_ = pllar;
    pllbr_ = pllbr;
    mckr_ = activeMckr_ = mckr & 0x31F;
    sr_ = kSrOscillatorStable | kSrPllALocked | kSrPllBLocked | kSrMasterClockReady;
    active_ = rates(activeMckr_);
    publish();
    update();
}

bool Pmc::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case SCSR: value = scsr_; return true;
    case PCSR: value = pcsr_; return true;
    case MOR: value = mor_; return true;
    // Bit 16 marks the measurement as ready; the low part counts oscillator cycles in 16 slow
    // clock cycles, 18,432,000 x 16 / 32,768 = 9000.
    case MCFR: value = (sr_ & kSrOscillatorStable) ? ((1u << 16) | static_cast<std::uint32_t>(Clocks::kMainOscillatorHz * 16 / Clocks::kSlowHz)) : 0; return true;
    case PLLAR: value = pllar_; return true;
    case PLLBR: value = pllbr_; return true;
    case MCKR: value = mckr_; return true;
    case SR: value = sr_; return true;
    case IMR: value = imr_; return true;
    default: return false;
    }
}

bool Pmc::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case SCER: setSystemClocks(scsr_ | (value & (kScProcessorClock | kScUsbClock))); return true;
    case SCDR: setSystemClocks(scsr_ & ~(value & (kScProcessorClock | kScUsbClock))); return true;
    case PCER: setPeripheralClocks(pcsr_ | (value & ~3u)); return true;   // ids 0 and 1 have no clock
    case PCDR: setPeripheralClocks(pcsr_ & ~value); return true;
    case MOR: writeMor(value); return true;
    case PLLAR: writePll(true, value); return true;
    case PLLBR: writePll(false, value); return true;
    case MCKR: writeMckr(value); return true;
    case IER: imr_ |= value & 0xF; update(); return true;
    case IDR: imr_ &= ~value; update(); return true;
    default: return false;
    }
}

}  // namespace kv32
