/*
 * Runs detached work on worker threads that share one asio io_context, and blocking jobs on a
 * second pool that grows on demand. spawn() posts to the io_context and timers fire on the same
 * workers, while spawn_blocking() goes through the BlockingPool queue. Both kinds of work pass
 * through run_guarded, so an exception ends as a stderr line and not in the thread. Shutdown joins
 * the workers first and the blocking threads after them.
 */
#include "src/dispatch/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vistelo::dispatch {

namespace {

void run_guarded(const std::function<void()>& work, const char* where) {
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vistelo: %s work failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "vistelo: %s work failed\n", where);
    }
}

// Threads start on demand up to the cap; jobs beyond it wait in FIFO order.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t cap) : cap_(cap) {}
    ~BlockingPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        // A woken thread stays counted in idle_ until it takes its job, and that job stays in
        // queue_ just as long, so the two compare fairly: with one idle thread, a second job
        // submitted before it wakes gives 2 > 1 and starts a thread.
        queue_.push_back(std::move(job));
        // A new thread only when the idle ones cannot take every queued job.
        if (queue_.size() > idle_ && threads_.size() < cap_) {
            threads_.emplace_back([this] { loop(); });
        } else {
            lock.unlock();
            wake_.notify_one();
        }
    }

    std::size_t cap() const { return cap_; }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping and drained
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(job, "blocking");
            // Destroys what the job captured while the mutex is free; a captured object whose
            // destructor calls submit() would otherwise deadlock.
            job = nullptr;
            lock.lock();
        }
    }

    const std::size_t cap_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

class AsioTimers final : public Timers {
public:
    explicit AsioTimers(asio::io_context& io) : io_(io) {}
    TimerHandle after(std::chrono::milliseconds delay, std::function<void()> work) override {
        auto timer = std::make_shared<asio::steady_timer>(io_, delay);
        // The handler owns the timer and so keeps it alive until it fires or is cancelled;
        // cancelling sets ec, which skips the work.
        timer->async_wait([timer, work = std::move(work)](const std::error_code& ec) {
            if (!ec) run_guarded(work, "timer");
        });
        std::weak_ptr<asio::steady_timer> weak = timer;
        auto& io = io_;
        return TimerHandle([weak, &io] {
            // Cancel on the timer's own executor: steady_timer is not thread-safe.
            asio::post(io, [weak] {
                if (auto t = weak.lock()) t->cancel();
            });
        });
    }

private:
    asio::io_context& io_;
};

}  // namespace

struct Runtime::Impl {
    explicit Impl(RuntimeOptions o)
        : io(),
          guard(asio::make_work_guard(io)),
          blocking(o.blocking_threads ? o.blocking_threads : 64),
          timers(io) {
        std::size_t n = o.worker_threads ? o.worker_threads : std::thread::hardware_concurrency();
        if (n == 0) n = 1;
        // Started last, once every member the threads may reach has been built.
        for (std::size_t i = 0; i < n; ++i) workers.emplace_back([this] { io.run(); });
    }
    ~Impl() {
        // A pending timer counts as outstanding work too, so shutdown waits for it.
        guard.reset();  // io.run() returns once queued work is done
        // A worker may be inside run_blocking(), waiting for the blocking pool, so that pool must
        // outlive this join; as a member it is destroyed only afterwards.
        for (auto& t : workers) t.join();
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    BlockingPool blocking;
    AsioTimers timers;
    std::vector<std::thread> workers;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}
Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> work) {
    asio::post(impl_->io, [work = std::move(work)] { run_guarded(work, "task"); });
}

void Runtime::spawn_blocking(std::function<void()> work) { impl_->blocking.submit(std::move(work)); }

Timers& Runtime::timers() { return impl_->timers; }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }
std::size_t Runtime::blocking_cap() const { return impl_->blocking.cap(); }

}  // namespace vistelo::dispatch
