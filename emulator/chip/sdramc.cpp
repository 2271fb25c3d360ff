/*
 * Turns mode writes and SDRAM accesses into a state machine that decides what the SDRAM range
 * shows. A write of MR only selects a command; commandAccess() then moves step_, and the return to
 * normal mode turns a completed sequence into up_. view() derives the result from mode_,
 * chipSelect_ and up_, and update() reports it when it changes.
 */
#include "chip/sdramc.hpp"

#include <utility>

namespace kv32 {

Sdramc::Sdramc(std::function<void(View)> view) : Peripheral(kSize), viewHook_(std::move(view)) {}

bool Sdramc::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case MR: value = mode_; return true;
    case TR: value = tr_; return true;
    case CR: value = cr_; return true;
    default: return false;
    }
}

bool Sdramc::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case MR:
        mode_ = value & kMrMode;
        if (mode_ == kMrNormal) {
            // Normal mode ends the power-up sequence, complete or not.
            if (step_ == Step::ModeLoaded) up_ = true;
            step_ = Step::None;
        }
        // Comes after up_ is settled, because view() reads it in normal mode.
        update();
        return true;
    case TR: tr_ = value & kTrCount; return true;
    case CR:
        cr_ = value;
        configured_ = true;
        return true;
    default: return false;
    }
}

void Sdramc::setChipSelect(bool assigned)
{
    chipSelect_ = assigned;
    update();
}

void Sdramc::commandAccess()
{
    // Each command moves the sequence on from the step before it or repeats
    // its own step; anything else breaks the sequence.
    auto next = [this](bool inOrder, Step to) { step_ = inOrder ? to : Step::None; };
    switch (mode_) {
    case kMrNop:
        next(configured_, Step::Nop);
        refreshes_ = 0;
        break;
    case kMrPrecharge: next(step_ == Step::Nop || step_ == Step::Precharged, Step::Precharged); break;
    case kMrAutoRefresh:
        next(step_ == Step::Precharged || step_ == Step::Refreshed, Step::Refreshed);
        // next() has already moved step_, so a refresh out of order zeroes the count. After one
        // refresh refreshes_ is 1, below 2, and a load mode then drops to None.
        refreshes_ = step_ == Step::Refreshed ? refreshes_ + 1 : 0;
        break;
    case kMrLoadMode:
        next((step_ == Step::Refreshed && refreshes_ >= kRefreshesNeeded) || step_ == Step::ModeLoaded, Step::ModeLoaded);
        break;
    default: break;  // not a command mode (the view is not Command then)
    }
}

void Sdramc::powerUp(std::uint32_t configuration, std::uint32_t refresh)
{
    // Has to come first: until CR is written, a no-operation leaves step_ at None.
    write(CR, configuration);
    for (std::uint32_t mode : {kMrNop, kMrPrecharge, kMrAutoRefresh, kMrAutoRefresh, kMrLoadMode}) {
        write(MR, mode);
        commandAccess();
    }
    write(TR, refresh);
    write(MR, kMrNormal);
}

Sdramc::View Sdramc::view() const
{
    if (!chipSelect_) return View::Off;
    switch (mode_) {
    case kMrNormal: return up_ ? View::Normal : View::Off;
    case kMrNop:
    case kMrPrecharge:
    case kMrLoadMode:
    case kMrAutoRefresh: return View::Command;
    default: return View::Off;
    }
}

void Sdramc::update()
{
    View v = view();
    if (v == shown_) return;
    // Stored before the call, so a hook that leads back here compares against the new view.
    shown_ = v;
    if (viewHook_) viewHook_(v);
}

}  // namespace kv32
