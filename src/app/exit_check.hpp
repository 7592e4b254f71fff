#pragma once
// Ending the program when no content window is left: the delayed check after a pin or a
// viewer closes, and the main window's close request.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::exit_check {

inline constexpr std::chrono::milliseconds kExitCheckDelay{180};

// "main", "fullscreen-viewer", or "pin-" not followed by "controls-". The Free Compare
// viewer ("multi-fullscreen-viewer") and the control strips never count.
bool is_content_window_label(std::string_view label);

// What the checks need from the running application; the shell answers on its main thread.
struct Host {
    // The auto-pin `enabled` flag in force, or none when no controller is registered.
    std::function<std::optional<bool>()> auto_pin_enabled;
    std::function<std::vector<std::string>()> window_labels;
    // A failed query answers false.
    std::function<bool(const std::string& label)> is_visible;
    std::function<void(int code)> exit;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Body of the exit-check thread: wait, then exit 0 unless auto-pin is enabled or a content
// window is visible.
void run_exit_check(const Host& host);

// Starts run_exit_check on a detached thread; false when the thread cannot be started.
bool start_exit_check(Host host);

// The main window's close request: true means cancel the close and hide "main" instead.
bool should_hide_main_instead_of_close(const Host& host);

}  // namespace vistelo::exit_check
