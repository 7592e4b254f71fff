/*
 * Keeps timers in a plain list against a clock that moves only in advance(), which looks for the
 * earliest entry again after each run, so work scheduled meanwhile can still run in the same call.
 */
#include "src/dispatch/timers.hpp"

#include <algorithm>

namespace vistelo::dispatch {

TimerHandle ManualTimers::after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto cancelled = std::make_shared<bool>(false);
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({now_ + delay, seq_++, std::move(work), cancelled});
    }
    std::weak_ptr<bool> weak = cancelled;
    return TimerHandle([this, weak] {
        std::lock_guard lock(mutex_);
        if (auto c = weak.lock()) *c = true;
    });
}

std::size_t ManualTimers::advance(std::chrono::milliseconds by) {
    std::size_t ran = 0;
    std::unique_lock lock(mutex_);
    const auto target = now_ + by;
    for (;;) {
        auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == entries_.end() || it->due > target) break;
        Entry e = std::move(*it);
        entries_.erase(it);
        // The clock stands at the due time while the work runs: in advance(100ms), work due at 30
        // that asks for 50 more is due at 80 and still runs. max() keeps a negative delay from
        // turning the clock back.
        now_ = std::max(now_, e.due);
        if (*e.cancelled) continue;
        // Run unlocked: the work may schedule further timers.
        lock.unlock();
        e.work();
        ++ran;
        lock.lock();
    }
    now_ = target;
    return ran;
}

std::chrono::milliseconds ManualTimers::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualTimers::pending() const {
    std::lock_guard lock(mutex_);
    // Cancelled entries stay in the list until they come due, so they are left out of the count
    // here.
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !*e.cancelled; }));
}

}  // namespace vistelo::dispatch
