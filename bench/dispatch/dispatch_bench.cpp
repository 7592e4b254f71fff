// Sync no-op calls and task submissions through the dispatcher, against the bare mechanism
// underneath (a direct std::function call; a bare asio post of the same work).
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "bench/timing.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/shell/headless/headless_shell.hpp"

using namespace vistelo;
using vistelo::bench::Clock;
using vistelo::bench::ms_since;

namespace {

// Times come in as milliseconds for all n calls, hence the factor 1000 in the rates: 200000 calls
// in 400 ms print as 500000/s.
void line(const char* figure, double ours, const char* tool, double theirs, long n) {
    std::printf("%s: %ld calls, ours %.0f/s, %s %.0f/s\n", figure, n, n / ours * 1000, tool, n / theirs * 1000);
    std::printf("bench dispatch.%s: ours %.1f ms, %s %.1f ms, ratio %.2f\n", figure, ours, tool, theirs,
                ours / theirs);
}

}  // namespace

int main() {
    constexpr long kSync = 2'000'000;
    constexpr long kTasks = 200'000;
    shell::HeadlessShell shell;
    dispatch::Runtime runtime;
    dispatch::StateRegistry states;
    dispatch::CommandTable table;
    std::atomic<long> answered = 0;
    auto noop = [](dispatch::CallContext&) -> dispatch::Answer { return nullptr; };
    // Both names get the same handler, so the two measurements differ in how the command is run
    // and not in the work it does.
    table.wire("focus_app_process", noop);
    table.wire("get_history", noop);
    dispatch::Dispatcher dispatcher(table, dispatch::App{shell, runtime, states});
    auto body = json::Value::object();

    // Sync: dispatch a no-op row and answer it; reference: the handler called straight.
    auto t = Clock::now();
    for (long i = 0; i < kSync; ++i) {
        dispatcher.dispatch_command(dispatch::CommandCall{"focus_app_process", dispatch::CallBody::from_json(body), "main",
                                                     dispatch::Responder([&](dispatch::Answer) { ++answered; })});
    }
    // Read straight after the loop with no wait, which counts on a sync command being answered
    // inside dispatch_command.
    const double ours_sync = ms_since(t);
    std::function<dispatch::Answer(dispatch::CallContext&)> direct = noop;
    dispatch::App app{shell, runtime, states};
    dispatch::CallBody b = dispatch::CallBody::from_json(body);
    t = Clock::now();
    for (long i = 0; i < kSync; ++i) {
        // The reference also pays for a new context and a std::function sink per call, but it
        // reuses one CallBody where the dispatcher loop builds a new one each time.
        dispatch::CallContext c("focus_app_process", b, "main", app);
        std::function<void(dispatch::Answer)> sink = [&](dispatch::Answer) { ++answered; };
        sink(direct(c));
    }
    const double ref_sync = ms_since(t);

    // Tasks: submit and wait for every answer; reference: the same count of bare posts.
    answered = 0;
    // The count has to match the answers exactly: with one answer too few, wait() would block
    // forever.
    std::latch done(kTasks);
    t = Clock::now();
    for (long i = 0; i < kTasks; ++i) {
        dispatcher.dispatch_command(dispatch::CommandCall{"get_history", dispatch::CallBody::from_json(body), "main",
                                                     dispatch::Responder([&](dispatch::Answer) { done.count_down(); })});
    }
    done.wait();
    const double ours_task = ms_since(t);
    asio::io_context io;
    // Keeps run() from returning while the queue is empty; otherwise workers that start before the
    // first post would leave at once.
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> workers;
    // hardware_concurrency() may return 0 when the count is unknown, and max then still gives one
    // worker.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        workers.emplace_back([&] { io.run(); });
    }
    std::latch done2(kTasks);
    t = Clock::now();
    for (long i = 0; i < kTasks; ++i) {
        // The handler owns a string and calls through a std::function, so a bare post carries some
        // payload too. done2 is held by reference and outlives the handlers because main waits on
        // it.
        asio::post(io, [&, name = std::string("get_history")] {
            std::function<void()> sink = [&] { done2.count_down(); };
            sink();
        });
    }
    done2.wait();
    // Taken before the guard is released and the threads are joined, so pool shutdown is not
    // counted.
    const double ref_task = ms_since(t);
    // Lets run() return once the queue is empty; without it the joins below would never finish.
    guard.reset();
    for (auto& w : workers) w.join();

    line("sync-noop", ours_sync, "direct-call", ref_sync, kSync);
    line("task-submit", ours_task, "asio-post", ref_task, kTasks);
    return 0;
}
