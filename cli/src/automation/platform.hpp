#pragma once
// The clocks and the pause of one run, injectable so tests never wait on real time.
#include <chrono>
#include <functional>

namespace vistelo::cli {

struct Platform {
    // Wall clock: only for the time stamps in file names.
    std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
    // Monotonic clock: measures the acknowledgement wait, so a clock step cannot stretch or cut it.
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the real sleep
};

}  // namespace vistelo::cli
