/*
 * Shows the auto-pin state in a tray menu and carries out what the user picks there. The menu is
 * not edited in place: creating and refreshing both build a whole new one from a fresh status
 * snapshot and hand it to the shell with a selection handler. The controller's tray_shown flag,
 * guarded by its mutex, links the two, since refreshing does nothing until creation has succeeded.
 * A picked item comes back as its id, which handle_tray_selection maps to an action.
 */
#include "src/commands/clipboard_auto_pin/tray.hpp"

#include "src/commands/automation/dispatch.hpp"
#include "src/commands/clipboard_auto_pin/controller.hpp"

namespace vistelo::clipboard_auto_pin {

namespace {

constexpr std::string_view kOpenApp = "clipboard-auto-pin-open-app";
constexpr std::string_view kTogglePaused = "clipboard-auto-pin-toggle-paused";
constexpr std::string_view kSettings = "clipboard-auto-pin-settings";
constexpr std::string_view kShortcutSettings = "clipboard-auto-pin-shortcut-settings";
constexpr std::string_view kQuit = "clipboard-auto-pin-quit";
constexpr std::string_view kOpenSettingsEvent = "clipboard-auto-pin:open-settings";

shell::TrayItem item(std::string_view id, std::string_view label, bool enabled = true) {
    return shell::TrayItem{std::string(id), std::string(label), false, enabled, false};
}

// A separator has an empty id, which matches no branch in handle_tray_selection.
shell::TrayItem separator() { return shell::TrayItem{{}, {}, false, false, true}; }

// The shell keeps the handler after the caller has returned, so it captures the app by value.
std::function<void(const std::string&)> selection_handler(dispatch::App app) {
    return [app](const std::string& id) mutable { handle_tray_selection(app, id); };
}

void open_settings(dispatch::App& app) {
    automation::raise_main_window(app);
    // Without a main window the request to open the settings is not sent.
    if (!app.shell.has_window("main")) return;
    app.shell.emit(kOpenSettingsEvent, json::Value());
}

}  // namespace

shell::TrayMenu build_tray_menu(const ClipboardAutoPinStatus& status) {
    // Disabled takes precedence over paused: with enabled false and paused true the menu says "not
    // enabled" and the toggle is greyed out. Otherwise the toggle's label names the opposite of
    // the current state.
    const bool listening = status.enabled && !status.paused;
    const char* state_line = !status.enabled ? "自动钉图：未启用" : listening ? "自动钉图：监听中" : "自动钉图：已暂停";
    const char* toggle = !status.enabled ? "启用后可在此暂停/恢复" : listening ? "暂停自动钉图" : "恢复自动钉图";
    shell::TrayMenu menu;
    menu.tooltip = "Vistelo";
    menu.items = {
        item(kOpenApp, "打开 Vistelo"),
        separator(),
        item("", state_line, false),
        item(kTogglePaused, toggle, status.enabled),
        item(kSettings, "钉图设置..."),
        item(kShortcutSettings, "修改自动钉图快捷键..."),
        separator(),
        item(kQuit, "退出 Vistelo"),
    };
    return menu;
}

namespace {

// The lock is held for this one read, so callers do not hold it while they build the menu or call
// the shell.
bool tray_shown(ClipboardAutoPinController& controller) {
    auto guard = dispatch::lock_even_if_poisoned(controller.mutex);
    return controller.fields.tray_shown;
}

}  // namespace

void create_tray(dispatch::App app) {
    auto* controller = app.states.find<ClipboardAutoPinController>();
    if (controller == nullptr) return;
    if (tray_shown(*controller)) {
        (void)refresh_tray(app);
        return;
    }
    auto shown = app.shell.set_tray_menu(build_tray_menu(snapshot_status(*controller)), selection_handler(app));
    if (!shown) return;  // no tray on this desktop: the program runs without one
    // The flag is set after the shell has accepted the menu; after a failure it stays false and
    // refresh_tray remains a no-op.
    auto guard = dispatch::lock_even_if_poisoned(controller->mutex);
    controller->fields.tray_shown = true;
}

std::expected<void, std::string> refresh_tray(dispatch::App app) {
    auto* controller = app.states.find<ClipboardAutoPinController>();
    if (controller == nullptr) return {};
    // A missing icon counts as success, so callers can refresh without knowing whether a tray
    // exists.
    if (!tray_shown(*controller)) return {};
    return app.shell.set_tray_menu(build_tray_menu(snapshot_status(*controller)), selection_handler(app));
}

void handle_tray_selection(dispatch::App& app, const std::string& id) {
    if (id == kQuit) {
        app.shell.exit(0);
    } else if (id == kOpenApp) {
        automation::raise_main_window(app);
    } else if (id == kSettings || id == kShortcutSettings) {
        // Both settings items send the same event, with nothing to tell them apart.
        open_settings(app);
    } else if (id == kTogglePaused) {
        if (auto* controller = app.states.find<ClipboardAutoPinController>()) (void)toggle_paused(app, *controller);
    }
}

}  // namespace vistelo::clipboard_auto_pin
