#pragma once
// The task run time: a worker pool of hardware_concurrency threads for task commands, a
// bounded blocking pool (fixed thread cap, FIFO queue beyond it) for file and image work,
// and timers. Work that throws is caught and dropped with one stderr line, never ends the
// program.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace vistelo::dispatch {

struct RuntimeOptions {
    std::size_t worker_threads = 0;    // 0: std::thread::hardware_concurrency() (at least 1)
    std::size_t blocking_threads = 0;  // 0: 64; threads start on demand up to this cap
};

// A scheduled timer; cancel() is safe after it fired and from any thread.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    void cancel() { if (cancel_) { auto c = std::move(cancel_); cancel_ = nullptr; c(); } }
private:
    std::function<void()> cancel_;
};

// Timers behind an interface so tests drive time by hand (see ManualTimers in timers.hpp).
class Timers {
public:
    virtual ~Timers() = default;
    // Runs `work` once `delay` has passed, on a run-time thread (not the main thread).
    virtual TimerHandle after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    // Stops accepting work, finishes what is queued and joins every thread.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues `work` on the worker pool and returns at once (detached: nobody waits for it).
    void spawn(std::function<void()> work);
    // Queues `work` on the blocking pool and returns at once.
    void spawn_blocking(std::function<void()> work);

    // Runs `fn` on the blocking pool and waits for its result: the form a task handler uses
    // for listing, thumbnails, transforms and other blocking file work. An exception thrown
    // by `fn` is rethrown here, so it reaches the dispatcher's boundary.
    template <class F>
    std::invoke_result_t<F> run_blocking(F fn) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        spawn_blocking([task] { (*task)(); });
        return result.get();
    }

    // Real timers on the run time's clock.
    Timers& timers();

    std::size_t worker_count() const;
    std::size_t blocking_cap() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistelo::dispatch
