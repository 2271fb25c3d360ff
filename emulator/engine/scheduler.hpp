// Virtual time and the event queue of the board.
//
// One 64-bit clock in picoseconds drives the whole board: the core advances it by
// the instructions it executes, and peripheral models put their future state
// changes on one queue of events. Events at the same instant run in the order
// they were scheduled, so a run is the same every time for the same inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace kv32 {

using Picos = std::uint64_t;  // virtual time, picoseconds

constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Picos kNever = ~Picos{0};

// Seconds to picoseconds, rounded to the nearest. The conversion is checked:
// zero, negative values and NaN give 0, and a time beyond what the clock holds
// (2^64 ps, about 213 days) gives kNever instead of wrapping round.
constexpr Picos picosFromSeconds(double s)
{
    if (!(s > 0)) return 0;
    double p = s * 1e12 + 0.5;
    if (!(p < 18446744073709551616.0)) return kNever;  // 2^64
    return static_cast<Picos>(p);
}
constexpr double secondsFromPicos(Picos p) { return static_cast<double>(p) / 1e12; }

// Duration of `cycles` periods of a clock of `hz` Hz, rounded up so that a
// status bit never rises earlier than the hardware would raise it.
constexpr Picos picosForCycles(std::uint64_t cycles, std::uint64_t hz)
{
    if (hz == 0) return kNever;
    unsigned __int128 p = static_cast<unsigned __int128>(cycles) * kPicosPerSecond;
    return static_cast<Picos>((p + hz - 1) / hz);
}

// Number of whole periods of a clock of `hz` Hz that fit in `t`.
constexpr std::uint64_t cyclesInPicos(Picos t, std::uint64_t hz)
{
    unsigned __int128 c = static_cast<unsigned __int128>(t) * hz;
    return static_cast<std::uint64_t>(c / kPicosPerSecond);
}

class Scheduler {
public:
    using EventId = std::uint64_t;
    using Action = std::function<void()>;

    Picos now() const { return now_; }

    // Schedules `action` at absolute time `when` (not before now).
    EventId at(Picos when, Action action);
    EventId after(Picos delay, Action action) { return at(delay >= kNever - now_ ? kNever : now_ + delay, std::move(action)); }
    // Cancels a pending event; a cancelled or already run id is ignored.
    void cancel(EventId id);
    bool pending(EventId id) const { return ids_.count(id) != 0; }

    // Time of the earliest pending event, or kNever.
    Picos nextTime() const { return queue_.empty() ? kNever : queue_.begin()->first.first; }

    // Moves the clock forward to `t` (never backwards) without running events.
    void setNow(Picos t) { if (t > now_) now_ = t; }

    // Runs every event due at or before now, in time then scheduling order.
    // Events that schedule further due events are run too.
    void runDue();

    // Moves to `t`, running each event at its own time on the way.
    void advanceTo(Picos t);

private:
    using Key = std::pair<Picos, EventId>;
    Picos now_ = 0;
    EventId nextId_ = 1;
    std::map<Key, Action> queue_;
    std::map<EventId, Picos> ids_;
};

}  // namespace kv32
