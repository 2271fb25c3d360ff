// Whole cycles of a clock counted in virtual time, for the models whose
// counters run on a clock (the timers): they read the count as often as they
// like without drift, and a rate change continues the count at the new rate.
#pragma once

#include <cstdint>

#include "engine/scheduler.hpp"

namespace kv32 {

// Counts whole cycles of a clock from a start instant. The count is computed
// from Scheduler time, never accumulated per read, so reads lose nothing. A rate
// change keeps the count reached and continues at the new rate from the instant
// of the change; the fraction of a cycle under way at that instant is dropped
// (less than one cycle per change).
class CycleCounter {
public:
    // Starts at count 0 at `now`, at `hz` (0: the clock stands still).
    void start(Picos now, std::uint64_t hz)
    {
        origin_ = now;
        hz_ = hz;
        base_ = 0;
    }

    // From `now` on, counts at `hz`.
    void setRate(Picos now, std::uint64_t hz)
    {
        base_ = cyclesAt(now);
        origin_ = now;
        hz_ = hz;
    }

    std::uint64_t hz() const { return hz_; }

    // Whole cycles counted up to `t`.
    std::uint64_t cyclesAt(Picos t) const
    {
        return t <= origin_ ? base_ : base_ + cyclesInPicos(t - origin_, hz_);
    }

    // The first instant at which the count is `n` or more; kNever when the clock
    // stands still.
    Picos timeOf(std::uint64_t n) const
    {
        if (n <= base_) return origin_;
        Picos d = picosForCycles(n - base_, hz_);
        return d >= kNever - origin_ ? kNever : origin_ + d;
    }

private:
    Picos origin_ = 0;
    std::uint64_t hz_ = 0;
    std::uint64_t base_ = 0;
};

}  // namespace kv32
