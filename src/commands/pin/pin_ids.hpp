#pragma once
// Pin ids, the window labels made from them, their file-name form and the session file path.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vistelo::pin {

inline constexpr std::string_view kInvalidPinIdText = "Invalid pin id.";
inline constexpr std::string_view kPinLabelPrefix = "pin-";
inline constexpr std::string_view kStripLabelPrefix = "pin-controls-";

// "<ns since 1970>-<pid>" for a core-made pin; a clock before 1970 gives 0. The count is taken
// at 100 ns resolution, so its last two digits are zeros.
std::string new_pin_id(std::chrono::system_clock::time_point now, unsigned long pid);
std::string new_pin_id();

// Non-empty and only ASCII letters, digits and '-' (no '_'), else "Invalid pin id.".
std::expected<std::string, std::string> pin_window_label(std::string_view id);
std::expected<std::string, std::string> pin_controls_window_label(std::string_view id);

// Only ASCII letters, digits, '-' and '_' kept, in order; may be empty.
std::string sanitize_pin_id(std::string_view id);

// <cache root>/pin-sessions/<sanitised id>.json, its folder reached through the private cache
// folder rule on each call (made when `create` is set); else why that folder cannot be used.
std::expected<std::filesystem::path, std::string> pin_session_path(std::string_view id, bool create = false);

}  // namespace vistelo::pin
