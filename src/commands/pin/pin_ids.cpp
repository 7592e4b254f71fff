/*
 * Makes new pin ids from the clock and the process id, and turns ids into window labels and a
 * session file path. The two label functions refuse an id with an unexpected character, while the
 * path function drops such characters and carries on.
 */
#include "src/commands/pin/pin_ids.hpp"

#include <unistd.h>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"

namespace vistelo::pin {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes outside ASCII belong to code points that are never valid here, so a byte test is the
// code-point test.
std::expected<std::string, std::string> label(std::string_view prefix, std::string_view id) {
    if (id.empty()) return std::unexpected(std::string(kInvalidPinIdText));
    for (char c : id) {
        if (!is_ascii_alnum(c) && c != '-') return std::unexpected(std::string(kInvalidPinIdText));
    }
    return std::string(prefix) + std::string(id);
}


}  // namespace

std::string new_pin_id(std::chrono::system_clock::time_point now, unsigned long pid) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    unsigned __int128 count = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    // Rounds down to a whole 100 ns step: 1234567 becomes 1234500, which with pid 42 gives
    // "1234500-42". Digits and '-' are all it contains, so label() accepts every id made here.
    count -= count % 100;
    return text::u128_decimal(count) + "-" + std::to_string(pid);
}

std::string new_pin_id() {
    return new_pin_id(std::chrono::system_clock::now(), static_cast<unsigned long>(::getpid()));
}

std::expected<std::string, std::string> pin_window_label(std::string_view id) {
    return label(kPinLabelPrefix, id);
}

std::expected<std::string, std::string> pin_controls_window_label(std::string_view id) {
    return label(kStripLabelPrefix, id);
}

std::string sanitize_pin_id(std::string_view id) {
    std::string out;
    for (char c : id) {
        if (is_ascii_alnum(c) || c == '-' || c == '_') out.push_back(c);
    }
    return out;
}

std::expected<std::filesystem::path, std::string> pin_session_path(std::string_view id, bool create) {
    auto folder = paths::private_cache_dir("pin-sessions", create);
    if (!folder) return std::unexpected(folder.error());
    // Dots and slashes are dropped from the id, so "../a_b" names "a_b.json" directly in the
    // folder. An id with nothing left gives ".json" and no error.
    return paths::join(*folder, sanitize_pin_id(id) + ".json");
}

}  // namespace vistelo::pin
