#pragma once
// The record of a pin the core opened: written once into "pin-sessions" when the pin is made,
// read back by the pin page and by the aspect lock.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace vistelo::pin {

struct PinSession {
    std::string pin_id;
    std::string snapshot_path;
    std::string source_kind = "single";
    std::string source_title;
    std::uint32_t initial_width = 0;
    std::uint32_t initial_height = 0;
    std::uint32_t captured_css_width = 0;
    std::uint32_t captured_css_height = 0;
    std::uint32_t snapshot_pixel_width = 0;
    std::uint32_t snapshot_pixel_height = 0;
    double initial_opacity = 1.0;  // written as null when not finite
    bool always_on_top = false;
    bool focus = true;
    unsigned __int128 created_at = 0;  // milliseconds since 1970
};

// The record as JSON, keys in the record's order; a "createdAt" beyond 2^64 - 1 (no clock
// writes one) becomes the nearest double there.
json::Value pin_session_json(const PinSession& session);
// Pretty-printed, no newline after the closing brace.
std::string encode_pin_session(const PinSession& session);

// The object form (foreign keys skipped, "focus" defaulting to true) or an array of the
// fourteen values; errors carry the reader's position.
std::expected<PinSession, json::Error> decode_pin_session(std::string_view text);

// None when the sanitised id is empty or no file is there; the read error's text, or the
// decoding error followed by " at line L column C"; else the record.
std::expected<std::optional<PinSession>, std::string> load_pin_session(std::string_view pin_id);

}  // namespace vistelo::pin
