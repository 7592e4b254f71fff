/*
 * Decides where an automation request is carried out. Clipboard-watch requests, and pins that name
 * an image or the clipboard, are handled here through interfaces looked up in the app's states and
 * acknowledged straight away. The others are queued for the page, which is told by an event and
 * takes them itself, so no acknowledgement is written here for them.
 */
#include "src/commands/automation/dispatch.hpp"

#include <cstdio>

#include "src/commands/automation/acknowledgement.hpp"
#include "src/commands/automation/direct_actions.hpp"

namespace vistelo::automation {
namespace {

constexpr std::string_view kMain = "main";

// Every action but Configure is a single call whose resulting status is returned. Configure leaves
// the switch and applies its optional settings below.
std::expected<ClipboardWatchStatus, std::string> apply_clipboard_watch(dispatch::App& app,
                                                                      const ClipboardWatchRequest& r) {
    ClipboardWatchControl* control = app.states.find<ClipboardWatchControl>();
    if (control == nullptr) return std::unexpected(std::string(kNoClipboardController));
    switch (r.action) {
        case ClipboardAction::On: return control->set_enabled(app, true);
        case ClipboardAction::Off: return control->set_enabled(app, false);
        case ClipboardAction::Pause: return control->set_paused(app, true);
        case ClipboardAction::Resume: return control->set_paused(app, false);
        case ClipboardAction::Toggle: return control->toggle_paused(app);
        case ClipboardAction::Configure: break;
    }
    // With neither a shortcut nor a position given, this unchanged status is the answer. The
    // shortcut goes first because it can be refused, and a refusal returns before the position is
    // touched. When both are given, the status from set_position is reported, as the later of the
    // two.
    ClipboardWatchStatus status = control->snapshot();
    if (r.shortcut) {
        auto changed = control->set_shortcut(app, *r.shortcut);
        if (!changed) return std::unexpected(changed.error());
        status = *changed;
    }
    if (r.position) status = control->set_position(app, *r.position);
    return status;
}

// Acknowledges once on either path. A failure carries the error text and empty metrics, a success
// the four status values.
void dispatch_clipboard_watch(dispatch::App& app, const AutomationRequest& request, const ClipboardWatchRequest& r) {
    auto status = apply_clipboard_watch(app, r);
    if (!status) {
        std::fprintf(stderr, "Failed to apply clipboard-watch request: %s\n", status.error().c_str());
        acknowledge_automation_request(request, false, status.error(), "clipboard_watch_failed",
                                       json::Value::object());
        return;
    }
    json::Value metrics = json::Value::object();
    metrics.add("enabled", status->enabled);
    metrics.add("paused", status->paused);
    metrics.add("shortcut", status->shortcut);
    metrics.add("position", status->position);
    acknowledge_automation_request(request, true, "Updated Vistelo clipboard auto pin.", std::nullopt,
                                   std::move(metrics));
}

}  // namespace

void raise_main_window(dispatch::App& app) {
    // Without a main window there is nothing to raise. The results of the calls below are
    // discarded, so one that fails does not hold back the next.
    if (!app.shell.has_window(kMain)) return;
    (void)app.shell.window_action(kMain, shell::WindowAction::unminimize);
    (void)app.shell.window_action(kMain, shell::WindowAction::show);
    (void)app.shell.window_action(kMain, shell::WindowAction::focus);
    (void)app.shell.request_user_attention(kMain);
}

// The request must hold a PinRequest: std::get throws for any other alternative.
void pin_automation_request(dispatch::App& app, const AutomationRequest& request) {
    const auto& pin = std::get<PinRequest>(request.command);
    PinWindowFactory* factory = app.states.find<PinWindowFactory>();
    // A missing factory is turned into the same error type as a failed creation, so both take the
    // "pin_failed" path below.
    auto created = factory != nullptr
                       ? factory->create_pin_window(app, pin)
                       : std::expected<std::optional<std::string>, std::string>(std::unexpected(std::string(kNoPinFactory)));
    if (!created) {
        std::fprintf(stderr, "Failed to open direct pin window: %s\n", created.error().c_str());
        acknowledge_automation_request(request, false, created.error(), "pin_failed", json::Value::object());
        return;
    }
    // The outer expected tells whether the call failed, the inner optional whether there was an
    // image. Finding none is reported under its own code, "pin_unavailable".
    if (!*created) {
        acknowledge_automation_request(request, false, "No image was available to pin.", "pin_unavailable",
                                       json::Value::object());
        return;
    }
    json::Value metrics = json::Value::object();
    metrics.add("pin_id", **created);
    acknowledge_automation_request(request, true, "Pinned image in Vistelo.", std::nullopt, std::move(metrics));
}

void dispatch_automation_request(dispatch::App& app, PendingAutomationRequests& pending, AutomationRequest request) {
    if (const auto* watch = std::get_if<ClipboardWatchRequest>(&request.command)) {
        dispatch_clipboard_watch(app, request, *watch);
        return;
    }
    const auto* pin = std::get_if<PinRequest>(&request.command);
    // A pin that names neither an image nor the clipboard falls through to the queue, as it
    // concerns the page's current view.
    if (pin != nullptr && (pin->image || pin->clipboard)) {
        // Every caller runs on the main thread, so this runs at once and the pin exists (and
        // is acknowledged) before the dispatch returns. The shell's hand-over cannot fail
        // here, so the "pin_dispatch_failed" outcome has no road in.
        app.shell.run_on_main([&app, copy = request] { pin_automation_request(app, copy); });
        return;
    }
    // Noted before the move, because pin points into the request that the next line gives away.
    const bool queued_pin = pin != nullptr;
    append_request(pending, std::move(request));
    // The request is queued before the event goes out, so a page that reacts at once finds it
    // there. With no main window the event is skipped and the request stays in the queue.
    if (app.shell.has_window(kMain)) app.shell.emit("automation:request-available", json::Value(nullptr));
    // A pin of the current view leaves the main window where it is.
    if (!queued_pin) raise_main_window(app);
}

}  // namespace vistelo::automation
