/*
 * Each pending event sits in two maps, one ordered by time then id, the other giving an id's time,
 * so cancelling needs no search.
 */
#include "engine/scheduler.hpp"

namespace kv32 {

Scheduler::EventId Scheduler::at(Picos when, Action action)
{
    if (when < now_) when = now_;
    EventId id = nextId_++;
    queue_.emplace(Key{when, id}, std::move(action));
    ids_.emplace(id, when);
    return id;
}

void Scheduler::cancel(EventId id)
{
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    queue_.erase(Key{it->second, id});
    ids_.erase(it);
}

void Scheduler::runDue()
{
    while (!queue_.empty() && queue_.begin()->first.first <= now_) {
        // Taken out of both maps before it runs, so the action may freely schedule or cancel
        // events.
        auto node = queue_.extract(queue_.begin());
        ids_.erase(node.key().second);
        node.mapped()();
    }
}

void Scheduler::advanceTo(Picos t)
{
    while (!queue_.empty() && queue_.begin()->first.first <= t) {
        Picos when = queue_.begin()->first.first;
        if (when > now_) now_ = when;
        runDue();
    }
    setNow(t);
}

}  // namespace kv32
