/*
 * Limits the memory that concurrent decodes may reserve together. reserve waits until the request
 * fits or the time runs out, then returns a lease; when the last owner of its Held goes, the bytes
 * are given back and waiters wake. Budget and leases share the Core, so a lease may outlive its
 * budget.
 */
#include "src/image_core/codecs/decode_budget.hpp"

#include <unistd.h>

#include <algorithm>

namespace vistelo::image_core {

struct DecodeBudget::Core {
    std::uint64_t capacity;
    std::chrono::milliseconds max_wait;
    mutable std::mutex mu;
    std::condition_variable freed;
    std::uint64_t in_use = 0;
    std::uint64_t peak = 0;
    std::size_t waiting = 0;
};

struct BudgetLease::Held {
    std::shared_ptr<DecodeBudget::Core> core;
    std::uint64_t bytes = 0;
    ~Held() {
        {
            std::lock_guard lock(core->mu);
            core->in_use -= bytes;
        }
        // All waiters are woken because they ask for different amounts, and the freed bytes may
        // suit only some.
        core->freed.notify_all();
    }
};

std::uint64_t BudgetLease::bytes() const { return held_ ? held_->bytes : 0; }

DecodeBudget::DecodeBudget(std::uint64_t capacity, std::chrono::milliseconds max_wait)
    : core_(std::make_shared<Core>(capacity, max_wait)) {}

std::expected<BudgetLease, std::string> DecodeBudget::reserve(std::uint64_t bytes) {
    Core& c = *core_;
    // Waiting could never help here, so this fails at once.
    if (bytes > c.capacity)
        return std::unexpected("decoding needs " + std::to_string(bytes) + " bytes, more than the decode memory budget of " +
                               std::to_string(c.capacity) + " bytes");
    std::unique_lock lock(c.mu);
    const auto deadline = std::chrono::steady_clock::now() + c.max_wait;
    ++c.waiting;
    // in_use never exceeds capacity, so the subtraction cannot wrap. With capacity 100 and 70 in
    // use, a request for 40 waits; once 20 are returned, 50 are free and it passes. Waiters are
    // not queued, so a smaller later request may go first.
    const bool fits = c.freed.wait_until(lock, deadline, [&] { return c.capacity - c.in_use >= bytes; });
    --c.waiting;
    if (!fits)
        return std::unexpected("decoding needs " + std::to_string(bytes) + " bytes and the decode memory budget of " +
                               std::to_string(c.capacity) + " bytes stayed in use by other images");
    c.in_use += bytes;
    c.peak = std::max(c.peak, c.in_use);
    BudgetLease lease;
    lease.held_ = std::make_shared<BudgetLease::Held>(core_, bytes);
    return lease;
}

std::uint64_t DecodeBudget::capacity() const { return core_->capacity; }

std::uint64_t DecodeBudget::in_use() const {
    std::lock_guard lock(core_->mu);
    return core_->in_use;
}

std::uint64_t DecodeBudget::peak() const {
    std::lock_guard lock(core_->mu);
    return core_->peak;
}

std::size_t DecodeBudget::waiting() const {
    std::lock_guard lock(core_->mu);
    return core_->waiting;
}

std::uint64_t default_decode_budget_bytes() {
    constexpr std::uint64_t kCeiling = 1ULL << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return kCeiling;
    // A quarter of physical memory, at most 1 GiB: a 2 GiB machine gets 512 MiB.
    return std::min(kCeiling, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4);
}

DecodeBudget& process_decode_budget() {
    // Long enough for another image to finish decoding, short enough that a request stuck
    // behind a busy machine still answers.
    static DecodeBudget budget(default_decode_budget_bytes(), std::chrono::seconds(20));
    return budget;
}

}  // namespace vistelo::image_core
