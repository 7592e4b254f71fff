/*
 * Connects the pin window commands to the functions that do the work. A handler converts its
 * arguments one after another, stops at the first that fails, and passes the rest on; the outcome
 * comes back as a JSON value or an error text. Commands that concern the controls, dragging and
 * interaction share one PinControlsMonitor taken from the call context, while the session,
 * snapshot, opacity and content commands do without it.
 */
#include "src/commands/pin/pin_commands.hpp"

#include <algorithm>

#include "src/commands/pin/pin_files.hpp"
#include "src/commands/pin/pin_ids.hpp"
#include "src/commands/pin/pin_monitor.hpp"
#include "src/commands/pin/pin_session.hpp"
#include "src/commands/pin/pin_window.hpp"

namespace vistelo::pin {
namespace {

// Borrows the shell and the timers by pointer and owns neither, so both must outlive whatever
// keeps the PinEnv.
PinEnv env_of(dispatch::CallContext& call) { return PinEnv{&call.shell(), &call.runtime().timers()}; }

// Turns a result without a value into an answer: success becomes an empty JSON value, failure
// keeps its error text.
dispatch::Answer null_or(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return json::Value();
}

// One argument converted, or the call answered with the bridge's argument error.
#define PIN_ARG(var, key, getter)                         \
    auto var = call.getter(key);                          \
    if (!var) return std::unexpected(var.error())

// The position of the matching name is cast straight to the enum, so kPinControlsModeNames must
// list the names in the order of the enumerators.
dispatch::Arg<PinControlsMode> controls_mode(dispatch::CallContext& call) {
    auto index = call.enumeration("controlsMode", kPinControlsModeNames);
    if (!index) return std::unexpected(index.error());
    return static_cast<PinControlsMode>(*index);
}

// set_pin_window_opacity's body.
dispatch::Answer set_opacity(shell::Shell& shell, const std::string& pin_id, double opacity) {
    auto label = pin_window_label(pin_id);
    if (!label) return std::unexpected(label.error());
    if (!shell.has_window(*label)) return std::unexpected(std::string("Pin window not found."));
    // Values out of range are clamped and not refused: -0.2 becomes 0, 1.7 becomes 1, and 0.35
    // stays as it is.
    const double clamped = opacity < 0 ? 0.0 : opacity > 1 ? 1.0 : opacity;
    return null_or(apply_pin_opacity(shell, *label, clamped));
}

// Checks the id and the window before loading the session, so a closed window is reported without
// reading anything.
dispatch::Answer configure_content(shell::Shell& shell, const std::string& pin_id) {
    auto label = pin_window_label(pin_id);
    if (!label) return std::unexpected(label.error());
    if (!shell.has_window(*label)) return std::unexpected(std::string("Pin window not found."));
    auto session = load_pin_session(pin_id);
    if (!session) return std::unexpected(session.error());
    std::optional<Size> content;
    // A session that does not exist is no error, unlike one that fails to load. Without it, or
    // with a captured width or height of 0, the resize hook is installed with no content size.
    if (*session && (*session)->captured_css_width > 0 && (*session)->captured_css_height > 0) {
        content = Size{(*session)->captured_css_width, (*session)->captured_css_height};
    }
    return null_or(install_pin_resize_hook(shell, *label, content));
}

}  // namespace

void register_pin_commands(dispatch::CommandTable& table) {
    table.wire("get_pin_session", [](dispatch::CallContext& call) -> dispatch::Answer {
        // PIN_ARG declares the variable in the handler's own scope and may return from the
        // handler, so it has to stand as a statement of its own and not under an if without
        // braces.
        PIN_ARG(pin_id, "pinId", text);
        auto loaded = call.runtime().run_blocking([id = *pin_id] { return load_pin_session(id); });
        if (!loaded) return std::unexpected(loaded.error());
        // Two layers are told apart: a failed load has been answered as an error above, while a
        // session that is simply absent gives an empty value.
        if (!*loaded) return json::Value();
        return pin_session_json(**loaded);
    });
    table.wire("delete_pin_session", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(pin_id, "pinId", text);
        // No outcome is taken from the deletion, so the page gets the same answer whether or not
        // there was a session.
        delete_pin_session(*pin_id);
        return json::Value();
    });
    table.wire("save_pin_snapshot", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(pin_id, "pinId", text);
        PIN_ARG(data_url, "dataUrl", text);
        auto saved = save_pin_snapshot(*pin_id, *data_url);
        if (!saved) return std::unexpected(saved.error());
        return json::Value(std::move(*saved));
    });
    table.wire("delete_pin_snapshot", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(path, "path", text);
        delete_pin_snapshot(*path);
        return json::Value();
    });
    table.wire("create_pin_controls_window", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(pin_id, "pinId", text);
        // Converted between the other two arguments, so with several bad arguments the error names
        // the first in this order.
        auto mode = controls_mode(call);
        if (!mode) return std::unexpected(mode.error());
        PIN_ARG(always_on_top, "alwaysOnTop", boolean);
        // No result is taken from the scheduling call, so the answer does not tell whether the
        // window has been created.
        schedule_pin_controls_window(env_of(call), *pin_id, *mode, *always_on_top);
        return json::Value();
    });
    table.wire("update_pin_controls_layout", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(monitor, "monitor", shared<PinControlsMonitor>);
        PIN_ARG(pin_id, "pinId", text);
        auto mode = controls_mode(call);
        if (!mode) return std::unexpected(mode.error());
        // The first star opens the converted argument, the second the pointer to the shared
        // monitor.
        return null_or(update_pin_controls_layout(env_of(call), **monitor, *pin_id, *mode));
    });
    table.wire("start_pin_controls_monitor", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(monitor, "monitor", shared<PinControlsMonitor>);
        PIN_ARG(pin_id, "pinId", text);
        PIN_ARG(delay, "contentHideDelayMs", u64);
        return null_or(start_pin_controls_monitor(env_of(call), **monitor, *pin_id, *delay));
    });
    table.wire("stop_pin_controls_monitor", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(monitor, "monitor", shared<PinControlsMonitor>);
        PIN_ARG(pin_id, "pinId", text);
        return null_or(stop_pin_controls_monitor(**monitor, *pin_id));
    });
    table.wire("set_pin_interaction_state", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(monitor, "monitor", shared<PinControlsMonitor>);
        PIN_ARG(pin_id, "pinId", text);
        // Passed on as text, unlike controlsMode, which is matched against a list of names; an
        // unknown mode is not caught in this handler.
        PIN_ARG(mode, "interactionMode", text);
        PIN_ARG(can_pan, "canPan", boolean);
        PIN_ARG(panning, "isImagePanning", boolean);
        return null_or(apply_pin_interaction_state(env_of(call), **monitor, *pin_id, *mode, *can_pan, *panning));
    });
    table.wire("set_pin_controls_enabled", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(monitor, "monitor", shared<PinControlsMonitor>);
        PIN_ARG(pin_id, "pinId", text);
        PIN_ARG(enabled, "enabled", boolean);
        // Converted even when `enabled` is false, so the page has to send the delay in both cases.
        PIN_ARG(delay, "contentHideDelayMs", u64);
        return null_or(set_pin_controls_enabled(env_of(call), **monitor, *pin_id, *enabled, *delay));
    });
    table.wire("configure_pin_content_window", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(pin_id, "pinId", text);
        return configure_content(call.shell(), *pin_id);
    });
    // Reads no argument and does no work; a page that calls it before closing gets a plain
    // success.
    table.wire("prepare_pin_window_close", [](dispatch::CallContext&) -> dispatch::Answer { return json::Value(); });
    table.wire("set_pin_window_opacity", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(pin_id, "pinId", text);
        PIN_ARG(opacity, "opacity", f64);
        // The opacity goes on as sent; set_opacity brings it into 0 to 1 after finding the window.
        return set_opacity(call.shell(), *pin_id, *opacity);
    });
    table.wire("start_pin_content_drag", [](dispatch::CallContext& call) -> dispatch::Answer {
        PIN_ARG(monitor, "monitor", shared<PinControlsMonitor>);
        PIN_ARG(pin_id, "pinId", text);
        return null_or(start_pin_content_drag(env_of(call), **monitor, *pin_id));
    });
}

}  // namespace vistelo::pin
