/*
 * No counter ticks here: restart() schedules a single expiry event, and a keyed control write or
 * the first mode write replaces it.
 */
#include "chip/wdt.hpp"

namespace kv32 {

Wdt::Wdt(Scheduler& sched, std::function<void()> onReset)
    : Peripheral(kSize), sched_(sched), onReset_(std::move(onReset))
{
    restart();
}

void Wdt::restart()
{
    // Cancelled before the running test, so a mode write that disables the watchdog also drops the
    // pending expiry.
    sched_.cancel(expiry_);
    if (!running()) return;
    // A value of 0xFFF gives 4096 counts, or 524288 slow-clock cycles.
    std::uint64_t counts = (mr_ & 0xFFF) + 1ull;
    expiry_ = sched_.after(picosForCycles(counts * 128, Clocks::kSlowHz), [this] {
        sr_ |= 1u << 0;  // underflow
        if (mr_ & kMrResetEnable) onReset_();
    });
}

bool Wdt::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case MR: value = mr_; return true;
    case SR: value = sr_; sr_ = 0; return true;
    default: return false;
    }
}

bool Wdt::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case CR:
        if ((value & 0xFF000000u) == kCrKey && (value & 1)) restart();
        return true;
    case MR:
        if (modeWritten_) return true;  // write-once after reset: later writes are ignored
        modeWritten_ = true;
        mr_ = value;
        restart();
        return true;
    default: return false;
    }
}

}  // namespace kv32
