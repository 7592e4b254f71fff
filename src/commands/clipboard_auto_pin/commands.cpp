/*
 * Connects the page's command names to the controller functions. Each handler reads its argument,
 * if it has one, then looks up the controller, and returns the first error it meets, so no setting
 * is touched until both are there. The resulting status goes back as JSON through one shared
 * helper.
 */
#include "src/commands/clipboard_auto_pin/commands.hpp"

#include "src/commands/clipboard_auto_pin/controller.hpp"

namespace vistelo::clipboard_auto_pin {

namespace {

// Functions that cannot fail return a plain status, which converts to a successful StatusOrError
// here, so one helper serves both kinds.
dispatch::Answer answer(const StatusOrError& result) {
    if (!result) return std::unexpected(result.error());
    return status_to_json(*result);
}

}  // namespace

void register_clipboard_auto_pin_commands(dispatch::CommandTable& table) {
    table.wire("get_clipboard_auto_pin_status", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto controller = call.shared<ClipboardAutoPinController>("controller");
        if (!controller) return std::unexpected(controller.error());
        // The first star opens the lookup's result, the second follows the pointer inside it.
        return answer(snapshot_status(**controller));
    });
    table.wire("set_clipboard_auto_pin_enabled", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto enabled = call.boolean("enabled");
        if (!enabled) return std::unexpected(enabled.error());
        auto controller = call.shared<ClipboardAutoPinController>("controller");
        if (!controller) return std::unexpected(controller.error());
        return answer(set_enabled(call.app(), **controller, *enabled));
    });
    table.wire("set_clipboard_auto_pin_paused", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto paused = call.boolean("paused");
        if (!paused) return std::unexpected(paused.error());
        auto controller = call.shared<ClipboardAutoPinController>("controller");
        if (!controller) return std::unexpected(controller.error());
        return answer(set_paused(call.app(), **controller, *paused));
    });
    // Takes no argument: the new value is the opposite of the controller's own flag, not of what
    // the page last displayed.
    table.wire("toggle_clipboard_auto_pin_paused", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto controller = call.shared<ClipboardAutoPinController>("controller");
        if (!controller) return std::unexpected(controller.error());
        return answer(toggle_paused(call.app(), **controller));
    });
    // A shortcut can be refused, for lacking a modifier and key or for failing to register; that
    // text becomes the command's error.
    table.wire("set_clipboard_auto_pin_shortcut", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto shortcut = call.text("shortcut");
        if (!shortcut) return std::unexpected(shortcut.error());
        auto controller = call.shared<ClipboardAutoPinController>("controller");
        if (!controller) return std::unexpected(controller.error());
        return answer(set_shortcut(call.app(), **controller, *shortcut));
    });
    // An unknown position is no error: it is stored as "top-right", and the answer shows that
    // name.
    table.wire("set_clipboard_auto_pin_position", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto position = call.text("position");
        if (!position) return std::unexpected(position.error());
        auto controller = call.shared<ClipboardAutoPinController>("controller");
        if (!controller) return std::unexpected(controller.error());
        return answer(set_position(call.app(), **controller, *position));
    });
}

}  // namespace vistelo::clipboard_auto_pin
