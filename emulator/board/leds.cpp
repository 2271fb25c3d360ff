/*
 * Works out from the PIO controller's driven lines and levels which LEDs are lit, again at each
 * observer call, and logs every change with its time.
 */
#include "board/leds.hpp"

namespace kv32 {

namespace {
struct LedWiring {
    unsigned line;
    bool litHigh;
};
constexpr LedWiring kWiring[Leds::kCount] = {{23, true}, {13, false}, {14, false}};
}  // namespace

Leds::Leds(Scheduler& sched, Pio& pioa) : sched_(sched), pioa_(pioa)
{
    pioa_.observe([this](std::uint32_t, std::uint32_t) { refresh(); });
    refresh();
    // The first refresh() only records the starting state; clearing the log keeps it from counting
    // as a change.
    log_.clear();
}

void Leds::refresh()
{
    for (unsigned i = 0; i < kCount; ++i) {
        const LedWiring& w = kWiring[i];
        bool driven = (pioa_.driven() >> w.line) & 1;
        bool lit = driven && pioa_.level(w.line) == w.litHigh;
        if (lit != lit_[i]) {
            lit_[i] = lit;
            log_.push_back({sched_.now(), i, lit});
        }
    }
}

std::size_t Leds::changes(unsigned led) const
{
    std::size_t n = 0;
    for (const Change& c : log_) n += c.led == led;
    return n;
}

}  // namespace kv32
