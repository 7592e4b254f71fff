#pragma once
// The persisted settings record and "state.json": defaults, strict decoding (file text and
// command argument), encoding in declared key order, and the one state-file lock that every
// writer of the file takes.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/dispatch/poison_lock.hpp"

namespace vistelo::state {

inline constexpr std::string_view kStateFileName = "state.json";
// Where an undecodable state.json is kept before it is first overwritten.
inline constexpr std::string_view kBadStateFileName = "state.json.bad";
inline constexpr std::size_t kAppStateKeyCount = 28;

struct AppState {
    std::string single_folder;
    std::string single_last_image;
    std::string compare_folder_a;
    std::string compare_a_last_image;
    std::string compare_folder_b;
    std::string compare_b_last_image;
    std::string compare_page_mode;
    std::string last_tab;
    std::string language_mode;
    std::string theme_mode;
    bool thumbnail_cache_enabled = false;
    std::uint32_t pin_max_edge = 480;
    bool clipboard_auto_pin_enabled = false;
    bool clipboard_auto_pin_paused = false;
    std::string clipboard_auto_pin_shortcut = "Ctrl+Alt+A";
    std::string clipboard_auto_pin_position = "auto";
    std::string app_id;
    std::string product_domain;
    std::string platform;
    std::string channel;
    std::string accepted_legal_revision;
    std::string accepted_at;
    std::uint64_t version_code = 0;
    std::string legal_content_hash;
    std::string user_agreement_url;
    std::string privacy_policy_url;
    std::uint64_t accepted_app_version_code = 0;
    std::string accepted_locale;

    friend bool operator==(const AppState&, const AppState&) = default;
};

AppState default_app_state();

// The 28 keys in declared order.
const std::array<std::string_view, kAppStateKeyCount>& app_state_keys();

// The record as a JSON object, keys in declared order (the answer of "load_app_state").
json::Value app_state_to_json(const AppState& state);
// The exact text of state.json: pretty, two-space indentation, no final line feed.
std::string encode_app_state(const AppState& state);

// Strict decoding of file text: object members in document order (a known key twice is a
// duplicate-field error), or the array form of up to 28 values; missing keys take defaults.
std::expected<AppState, json::Error> decode_app_state_text(std::string_view text);
// Decoding of a command argument: members examined in ascending byte order of their keys,
// the first refused value decides the error.
std::expected<AppState, json::Error> decode_app_state_value(const json::Value& value);

// Serialises every read-modify-write and write of state.json in this process.
dispatch::PoisonMutex& state_file_lock();

// The record in state.json; the defaults when there is no path, no readable file or a text
// that does not decode. Never fails.
AppState read_app_state();

// Replaces state.json whole. A state.json that exists but does not decode is first copied to
// state.json.bad (with one stderr line), so the user's settings are not silently lost; when
// that copy fails, nothing is written and the copy's error is answered.
// The caller holds state_file_lock().
std::expected<void, std::string> write_app_state(const AppState& state);

// read_app_state, `change`, write_app_state under the state-file lock: the form the
// clipboard auto-pin setters, tray and automation use. Answers the record written.
std::expected<AppState, std::string> update_app_state(const std::function<void(AppState&)>& change);

}  // namespace vistelo::state
