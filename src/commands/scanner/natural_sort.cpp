/*
 * Encodes names as keys whose byte order is the natural order. "img2" becomes "img", a zero byte,
 * 2 padded to twenty digits and a zero byte, so it sorts before "img10".
 */
#include "src/commands/scanner/natural_sort.hpp"

#include <cstdint>
#include <cstring>

namespace vistelo::scanner {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Value of a digit run, 0 when it does not fit in 64 bits.
std::uint64_t run_value(std::string_view run) {
    std::uint64_t v = 0;
    for (char c : run) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so `v` never wraps. 18446744073709551615 still passes; with a
        // last digit of 6 the bound drops below `v` and the run counts as 0.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

void append_padded(std::string& out, std::uint64_t v) {
    char buf[20];
    for (int i = 19; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(buf, 20);
}

// Cuts off the next run of `s` starting at `pos`.
std::string_view next_run(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    // Reads s[pos] unchecked, so callers must pass a position inside the text.
    const bool digits = is_digit(s[pos]);
    while (pos < s.size() && is_digit(s[pos]) == digits) ++pos;
    return s.substr(start, pos - start);
}

}  // namespace

std::string natural_sort_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 24);
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::string_view run = next_run(name, pos);
        if (is_digit(run.front())) append_padded(key, run_value(run));
        else key.append(run);
        key.push_back('\0');
    }
    return key;
}

}  // namespace vistelo::scanner
