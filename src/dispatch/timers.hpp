#pragma once
// Timers driven by hand, for tests of anything that waits (exit check, control-strip delays):
// advance() runs what has come due, in due order, on the calling thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "src/dispatch/runtime.hpp"

namespace vistelo::dispatch {

class ManualTimers final : public Timers {
public:
    TimerHandle after(std::chrono::milliseconds delay, std::function<void()> work) override;
    // Moves the clock forward and runs every timer due by then; returns how many ran.
    std::size_t advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const;
    std::size_t pending() const;

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::uint64_t seq;
        std::function<void()> work;
        std::shared_ptr<bool> cancelled;
    };
    mutable std::mutex mutex_;
    std::chrono::milliseconds now_{0};
    std::uint64_t seq_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace vistelo::dispatch
