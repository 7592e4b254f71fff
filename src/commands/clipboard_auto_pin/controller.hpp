#pragma once
// Clipboard auto-pin's shared state: the four stored settings, what the worker has seen and
// pinned, and the operations the commands, the tray, the shortcut and automation share.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/commands/clipboard_auto_pin/auto_pin_settings.hpp"
#include "src/commands/state/app_state.hpp"
#include "src/dispatch/command_table.hpp"
#include "src/dispatch/poison_lock.hpp"

namespace vistelo::clipboard_auto_pin {

inline constexpr std::string_view kDefaultShortcut = "Ctrl+Alt+A";
inline constexpr std::string_view kStatusEvent = "clipboard-auto-pin:status";
inline constexpr std::string_view kToastEvent = "clipboard-auto-pin:toast";
inline constexpr std::string_view kToastPaused = "settings.autoPinToastPaused";
inline constexpr std::string_view kToastListening = "settings.autoPinToastListening";

enum class PinPosition { automatic, top_left, top_right, bottom_left, bottom_right, center };

std::string_view pin_position_name(PinPosition position);
// Exact, case-sensitive names; anything else (also "top-right") is top-right.
PinPosition parse_pin_position(std::string_view text);

struct ClipboardAutoPinStatus {
    bool enabled = false;
    bool paused = false;
    std::string shortcut;
    std::string position;
    std::optional<std::uint64_t> last_observed_change_id;
    std::optional<std::uint64_t> last_processed_change_id;
    std::optional<std::uint64_t> last_pinned_at;  // Unix milliseconds
    std::optional<std::string> error;
    friend bool operator==(const ClipboardAutoPinStatus&, const ClipboardAutoPinStatus&) = default;
};

// The eight keys in order, nulls kept; written compactly by json::write_compact.
json::Value status_to_json(const ClipboardAutoPinStatus& status);

// Wake-ups for the worker: one per clipboard change, never blocking the sender.
class WakeSignal {
public:
    void notify();
    // Takes one pending wake-up, or returns when `timeout` has passed without one.
    void wait_for(std::chrono::milliseconds timeout);
    std::uint64_t pending() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t pending_ = 0;
};

class ClipboardAutoPinController {
public:
    struct Fields {
        bool enabled = false;
        bool paused = false;
        std::string shortcut{kDefaultShortcut};
        PinPosition position = PinPosition::bottom_right;
        std::optional<std::uint64_t> last_observed_change_id;
        std::optional<std::uint64_t> last_processed_change_id;
        std::optional<std::uint64_t> last_pinned_at;
        std::optional<std::string> error;
        std::deque<std::string> recent_change_stamps;  // oldest first, at most 16
        std::deque<std::string> recent_image_digests;  // oldest first, at most 16
        std::uint32_t pin_counter = 0;
        bool worker_started = false;
        bool tray_shown = false;  // the tray icon was created at start
    };

    dispatch::PoisonMutex mutex;
    Fields fields;  // guarded by mutex
    WakeSignal wake;
    // Where the worker's body runs: a detached thread. Tests keep the body instead, to run
    // its cycles themselves.
    std::function<void(std::function<void()> body)> launch_worker;

    ClipboardAutoPinController();
};

// Registers the controller and the clipboard-watch control automation uses, once at start.
void manage_clipboard_auto_pin(dispatch::StateRegistry& states);

// Caller holds the lock.
ClipboardAutoPinStatus build_status(const ClipboardAutoPinController::Fields& fields);
ClipboardAutoPinStatus snapshot_status(ClipboardAutoPinController& controller);
// Loads enabled, paused, the normalised shortcut and the position; a poisoned lock changes
// nothing.
void apply_settings(ClipboardAutoPinController& controller, const state::AppState& state);
// The clipboard's current change number counts as seen and handled; the error is cleared.
ClipboardAutoPinStatus record_baseline(shell::Shell& shell, ClipboardAutoPinController& controller);
void start_worker(dispatch::App app, ClipboardAutoPinController& controller);
void emit_status(shell::Shell& shell, const ClipboardAutoPinStatus& status);

using StatusOrError = std::expected<ClipboardAutoPinStatus, std::string>;

ClipboardAutoPinStatus set_paused(dispatch::App& app, ClipboardAutoPinController& controller, bool paused);
ClipboardAutoPinStatus toggle_paused(dispatch::App& app, ClipboardAutoPinController& controller);
ClipboardAutoPinStatus set_position(dispatch::App& app, ClipboardAutoPinController& controller,
                                    std::string_view position);
StatusOrError set_enabled(dispatch::App& app, ClipboardAutoPinController& controller, bool enabled);
StatusOrError set_shortcut(dispatch::App& app, ClipboardAutoPinController& controller, std::string_view shortcut);

// The start-up step: settings (with the legal gate already applied to enabled and paused),
// baseline and status, worker, shortcut, tray.
void start_clipboard_auto_pin(dispatch::App& app, const AutoPinSettings& gated);

}  // namespace vistelo::clipboard_auto_pin
