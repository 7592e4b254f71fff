/*
 * Runs jobs on a real Runtime and collects their effects through return values, latches and
 * promises, so the threaded tests wait on signals instead of sleeping. Job exceptions are checked
 * in both forms, rethrown to the caller or dropped. The ManualTimers test needs no threads: time
 * moves only when advance is called, which makes the callback order exact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "src/dispatch/runtime.hpp"
#include "src/dispatch/timers.hpp"

namespace vistelo::dispatch {
namespace {

TEST(Runtime, DefaultsToOneWorkerPerHardwareThread) {
    Runtime rt;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one worker.
    EXPECT_EQ(rt.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, RunBlockingAnswersAndRethrows) {
    Runtime rt(RuntimeOptions{1, 1});
    EXPECT_EQ(rt.run_blocking([] { return 41 + 1; }), 42);
    EXPECT_THROW(rt.run_blocking([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // A throwing spawned job is dropped and the pool keeps serving.
    rt.spawn([] { throw std::runtime_error("dropped"); });
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // escape the thread and end the process.
    rt.spawn_blocking([] { throw 7; });
    EXPECT_EQ(rt.run_blocking([] { return 1; }), 1);
}

TEST(Runtime, BlockingPoolNeverRunsMoreThanItsCapAndQueuesTheRest) {
    Runtime rt(RuntimeOptions{1, 2});
    std::atomic<int> running = 0, peak = 0, done = 0;
    std::latch started(2);
    std::promise<void> release;
    // Each job copies the shared future, so one set_value frees them all.
    auto gate = release.get_future().share();
    std::latch finished(5);
    for (int i = 0; i < 5; ++i) {
        rt.spawn_blocking([&, gate, i] {
            int now = ++running;
            int p = peak.load();
            // A failed exchange reloads p, and the loop ends once the peak is at least now.
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            // Only jobs 0 and 1 count down, so the test relies on the queue starting jobs in
            // order.
            if (i < 2) started.count_down();
            gate.wait();
            --running;
            ++done;
            finished.count_down();
        });
    }
    started.wait();  // the first two hold both threads
    EXPECT_EQ(done.load(), 0);
    release.set_value();
    finished.wait();
    EXPECT_EQ(done.load(), 5);
    EXPECT_LE(peak.load(), 2);
}

TEST(Runtime, RealTimerFires) {
    Runtime rt(RuntimeOptions{1, 1});
    std::promise<std::thread::id> fired;
    rt.timers().after(std::chrono::milliseconds(1), [&] { fired.set_value(std::this_thread::get_id()); });
    EXPECT_NE(fired.get_future().get(), std::this_thread::get_id());
}

TEST(ManualTimers, RunDueWorkInOrderAndSkipCancelled) {
    ManualTimers timers;
    std::vector<int> ran;
    timers.after(std::chrono::milliseconds(180), [&] { ran.push_back(180); });
    auto cancelled = timers.after(std::chrono::milliseconds(50), [&] { ran.push_back(-1); });
    timers.after(std::chrono::milliseconds(80), [&] {
        ran.push_back(80);
        timers.after(std::chrono::milliseconds(10), [&] { ran.push_back(90); });  // scheduled from a timer
    });
    timers.after(std::chrono::milliseconds(80), [&] { ran.push_back(81); });  // same time: in order given
    cancelled.cancel();
    // Jobs 80 and 81 run at 80 ms and job 90 at 80 + 10 ms, which makes three; the cancelled one
    // is not counted.
    EXPECT_EQ(timers.advance(std::chrono::milliseconds(179)), 3u);
    EXPECT_EQ(ran, (std::vector<int>{80, 81, 90}));
    EXPECT_EQ(timers.pending(), 1u);
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.back(), 180);
    EXPECT_EQ(timers.now(), std::chrono::milliseconds(180));
}

}  // namespace
}  // namespace vistelo::dispatch
