#pragma once
// Timing helpers of the bench programs: one clock, best of N rounds, the median of a sample.
#include <algorithm>
#include <chrono>
#include <vector>

namespace vistelo::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The fastest of `rounds` runs of `f`, in milliseconds: the least disturbed by other work.
template <typename F>
double best_ms(int rounds, F&& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        f();
        best = std::min(best, ms_since(t));
    }
    return best;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace vistelo::bench
