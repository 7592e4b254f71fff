#pragma once
// One process-wide allowance for whole-image decode memory. Each decode limit bounds one image;
// this bounds them all together, so metadata rows, thumbnails, compare and transform running
// in parallel never multiply the per-image limit.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace vistelo::image_core {

// Bytes held against a budget; given back when the last copy of the lease goes.
class BudgetLease {
public:
    BudgetLease() = default;
    std::uint64_t bytes() const;
    void release() { held_.reset(); }

private:
    friend class DecodeBudget;
    struct Held;
    std::shared_ptr<Held> held_;
};

class DecodeBudget {
public:
    DecodeBudget(std::uint64_t capacity, std::chrono::milliseconds max_wait);

    // Waits up to the budget's bounded wait for `bytes` to be free. A request larger than the
    // whole budget fails at once.
    std::expected<BudgetLease, std::string> reserve(std::uint64_t bytes);

    std::uint64_t capacity() const;
    std::uint64_t in_use() const;
    std::uint64_t peak() const;   // the most ever held at once
    std::size_t waiting() const;  // callers blocked in reserve() now

private:
    friend class BudgetLease;
    struct Core;
    std::shared_ptr<Core> core_;
};

// A quarter of physical memory, at most 1 GiB.
std::uint64_t default_decode_budget_bytes();

// The budget every decode of this process draws from unless its limits name another.
DecodeBudget& process_decode_budget();

}  // namespace vistelo::image_core
