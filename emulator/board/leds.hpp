// The board's three LEDs: LED 0 on PIOA 23 (lit when driven high), LEDs 1 and 2
// on PIOA 13 and 14 (lit when driven low). An LED is lit only while the pin
// controller drives its line at the lit level; a line left to its pull-up or
// handed to a peripheral leaves the LED dark.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip/pio.hpp"
#include "engine/scheduler.hpp"

namespace kv32 {

class Leds {
public:
    static constexpr unsigned kCount = 3;
    struct Change {
        Picos time;
        unsigned led;
        bool lit;
    };

    Leds(Scheduler& sched, Pio& pioa);

    bool lit(unsigned led) const { return lit_[led]; }
    const std::vector<Change>& log() const { return log_; }
    // Number of changes of one LED in the log.
    std::size_t changes(unsigned led) const;

private:
    void refresh();

    Scheduler& sched_;
    Pio& pioa_;
    std::array<bool, kCount> lit_{};
    std::vector<Change> log_;
};

}  // namespace kv32
