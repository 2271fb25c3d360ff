#include "board/buttons.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kv32 {

namespace {

constexpr unsigned kLines[Buttons::kCount] = {27, 26, 25, 24};

// Chatter after a contact edge: times (from the edge) at which the contact
// flips back and forth; it ends in the state of the edge at kBounceSettle.
constexpr double kChatterMs[] = {0.3, 0.8, 1.1, 2.0, 2.2, 3.0};
static_assert(sizeof kChatterMs / sizeof kChatterMs[0] % 2 == 0, "chatter must end in the edge's state");

}  // namespace

Buttons::Buttons(Scheduler& sched, Pio& pioa) : sched_(sched), pioa_(pioa) {}

unsigned Buttons::line(unsigned button)
{
    if (button < 1 || button > kCount) throw std::out_of_range("no button " + std::to_string(button) + " (1 to 4)");
    return kLines[button - 1];
}

void Buttons::set(unsigned button, bool pressed)
{
    unsigned l = line(button);
    pressed_[button - 1] = pressed;
    log_.push_back({sched_.now(), button, pressed});
    pioa_.drive(l, pressed ? Pio::Drive::Low : Pio::Drive::None);
}

bool Buttons::pressed(unsigned button) const
{
    line(button);
    return pressed_[button - 1];
}

void Buttons::schedule(unsigned button, Picos at, bool pressed)
{
    sched_.at(at, [this, button, pressed] { set(button, pressed); });
}

void Buttons::press(unsigned button, Picos at, Picos hold, bool bounce)
{
    line(button);  // check the number now, not when the event runs
    if (hold == 0) throw std::invalid_argument("a press of button " + std::to_string(button) + " must be held for some time");
    at = std::max(at, sched_.now());
    if (bounce) hold = std::max(hold, kBounceSettle + picosFromSeconds(0.0005));
    for (bool down : {true, false}) {
        Picos edge = down ? at : at + hold;
        schedule(button, edge, down);
        if (!bounce) continue;
        bool state = down;
        for (double ms : kChatterMs) {
            state = !state;
            schedule(button, edge + picosFromSeconds(ms / 1000.0), state);
        }
    }
}

}  // namespace kv32
