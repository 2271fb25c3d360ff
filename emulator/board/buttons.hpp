// The board's four push buttons: buttons 1 to 4 on PIOA 27, 26, 25 and 24.
// A pressed button pulls its line low (an outside drive that wins over the
// controller); a released one lets go of the line, so the pull-up gives high.
//
// Presses are scheduled at virtual times with a hold time. A bouncing press
// chatters like a worn contact: after the first contact it opens and closes
// a few times within kBounceSettle (3 ms) before it stays closed, and the
// release chatters the same way before the line stays high. The pattern is
// fixed, so a run is the same every time. A bouncing press is held at least
// until its press chatter has settled. Presses of one button should not
// overlap: each release lets go of the button whatever came in between.
#pragma once

#include <cstdint>
#include <vector>

#include "chip/pio.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Buttons {
public:
    static constexpr unsigned kCount = 4;
    static constexpr Picos kDefaultHold = picosFromSeconds(0.1);
    static constexpr Picos kBounceSettle = picosFromSeconds(0.003);

    struct Change {
        Picos time;
        unsigned button;  // 1 to 4
        bool pressed;
    };

    Buttons(Scheduler& sched, Pio& pioa);

    // PIOA line of a button (1 to 4); throws std::out_of_range for others.
    static unsigned line(unsigned button);

    // Presses or releases a button now.
    void set(unsigned button, bool pressed);
    bool pressed(unsigned button) const;

    // Presses the button at `at` (not before now), holds it for `hold`, then
    // releases it; with `bounce` both edges chatter. A hold of 0 would press
    // and release at the same instant, a press nobody could see: it throws
    // std::invalid_argument.
    void press(unsigned button, Picos at, Picos hold = kDefaultHold, bool bounce = false);

    // Every change of contact so far (chatter included).
    const std::vector<Change>& log() const { return log_; }

private:
    void schedule(unsigned button, Picos at, bool pressed);

    Scheduler& sched_;
    Pio& pioa_;
    bool pressed_[kCount] = {};
    std::vector<Change> log_;
};

}  // namespace kv32
