#pragma once
// What the dispatch needs of other areas, as narrow interfaces reached through the shared
// state registry. The pin area registers a PinWindowFactory, the clipboard auto-pin area a
// ClipboardWatchControl; until one is registered the dispatch answers its "not available"
// failure. Every call runs on the main thread.
#include <expected>
#include <optional>
#include <string>

#include "common/automation/request.hpp"
#include "src/dispatch/command_table.hpp"

namespace vistelo::automation {

class PinWindowFactory {
public:
    virtual ~PinWindowFactory() = default;
    // Opens a pin for the request's image (or the clipboard image when it names none),
    // placed by its position, sized by its size or the max-edge setting. Answers the new
    // pin's id, none when the clipboard holds no image, or the failure text.
    virtual std::expected<std::optional<std::string>, std::string> create_pin_window(dispatch::App& app,
                                                                                     const PinRequest& request) = 0;
};

// The four values of the clipboard auto-pin status an acknowledgement reports.
struct ClipboardWatchStatus {
    bool enabled = false;
    bool paused = false;
    std::string shortcut;
    std::string position;
};

class ClipboardWatchControl {
public:
    virtual ~ClipboardWatchControl() = default;
    // Only these two can be refused (a shortcut that cannot be registered).
    virtual std::expected<ClipboardWatchStatus, std::string> set_enabled(dispatch::App& app, bool enabled) = 0;
    virtual std::expected<ClipboardWatchStatus, std::string> set_shortcut(dispatch::App& app, const std::string& shortcut) = 0;
    virtual ClipboardWatchStatus set_paused(dispatch::App& app, bool paused) = 0;
    virtual ClipboardWatchStatus toggle_paused(dispatch::App& app) = 0;
    virtual ClipboardWatchStatus set_position(dispatch::App& app, const std::string& position) = 0;
    virtual ClipboardWatchStatus snapshot() = 0;
};

inline constexpr std::string_view kNoClipboardController = "Clipboard auto pin controller is not available.";
inline constexpr std::string_view kNoPinFactory = "Pin windows are not available in this build.";

}  // namespace vistelo::automation
