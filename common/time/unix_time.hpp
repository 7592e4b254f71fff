#pragma once
// The wall clock as Unix time, for records and stamps; a clock set before 1970 reads 0.
#include <chrono>
#include <cstdint>

namespace vistelo::unix_time {

inline std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

inline std::uint64_t now_seconds() { return now_ms() / 1000; }

}  // namespace vistelo::unix_time
