#pragma once
// A mutex that remembers a holder failed: a guard destroyed while an exception unwinds marks
// the mutex poisoned, and every later lock() answers kPoisonedLockText for the rest of the run.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace vistelo::dispatch {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonMutex {
public:
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    void poison() { poisoned_.store(true, std::memory_order_release); }

private:
    friend class PoisonGuard;
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

class PoisonGuard {
public:
    PoisonGuard(PoisonGuard&& other) noexcept
        : mutex_(other.mutex_), exceptions_(other.exceptions_) { other.mutex_ = nullptr; }
    PoisonGuard& operator=(PoisonGuard&&) = delete;
    PoisonGuard(const PoisonGuard&) = delete;
    ~PoisonGuard() {
        if (!mutex_) return;
        // More exceptions in flight than when we locked: our holder is failing.
        if (std::uncaught_exceptions() > exceptions_) mutex_->poison();
        mutex_->mutex_.unlock();
    }

private:
    friend std::expected<PoisonGuard, std::string> lock(PoisonMutex&);
    friend PoisonGuard lock_even_if_poisoned(PoisonMutex&);
    explicit PoisonGuard(PoisonMutex& m) : mutex_(&m), exceptions_(std::uncaught_exceptions()) {
        m.mutex_.lock();
    }
    PoisonMutex* mutex_;
    int exceptions_;
};

// Blocks for the mutex; a poisoned one is released again and answers the poisoned text.
inline std::expected<PoisonGuard, std::string> lock(PoisonMutex& m) {
    PoisonGuard guard(m);
    if (m.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
    return guard;
}

// For the few callers that carry on over a poisoned lock (they only skip an update).
inline PoisonGuard lock_even_if_poisoned(PoisonMutex& m) { return PoisonGuard(m); }

}  // namespace vistelo::dispatch
