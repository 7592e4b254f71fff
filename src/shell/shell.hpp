#pragma once
// What the core and the pages need of the application shell: windows by label, monitors,
// dialogs, events, the main thread, exit, tray, global shortcut and clipboard. GtkShell (gtk/) is the real one; HeadlessShell
// (headless/) keeps everything in memory for tests. Grow this interface only as commands need.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::shell {

// One image from the clipboard: RGBA, four bytes per pixel, rows top to bottom.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct TrayItem {
    std::string id;     // handed back to the activation callback
    std::string label;
    bool checked = false;
    bool enabled = true;
    bool separator = false;  // id and label unused
};

struct TrayMenu {
    std::string tooltip;
    std::vector<TrayItem> items;
};

struct WindowInfo {
    std::string label;
    bool visible = false;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// One monitor in physical pixels; divide by scale_factor for the logical size.
struct MonitorInfo {
    std::string name;
    Rect bounds;
    Rect work_area;
    double scale_factor = 1;
    bool primary = false;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogRequest {
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::string title;
    std::vector<FileFilter> filters;
};

// A window's frame in physical pixels: the outer rectangle as the window system places it,
// and the part the user sees (equal on X11, where no invisible resize borders exist).
struct WindowFrame {
    Rect outer;
    Rect visible;
};

// The pointer in physical screen pixels and whether the left button is held.
struct PointerState {
    double x = 0, y = 0;
    bool left_button_down = false;
};

// A global shortcut as the shell's parser reads it: texts that name the same modifiers and key
// ("Ctrl+Alt+A", "ctrl+option+a") give equal hot keys.
struct HotKey {
    unsigned modifiers = 0;  // the shell's own mask
    std::string key;         // the shell's own key name
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

// hidden draws no pointer; page drops the override, so the page's own cursor shows again.
enum class CursorIcon { standard, crosshair, move, grab, grabbing, hidden, page };

// A new webview window. Sizes and positions are logical pixels; the URL is a path and query
// on the app origin.
struct WindowOptions {
    std::string label;
    std::string url = "/";
    std::string title = "Vistelo";
    int width = 800, height = 600;
    std::optional<int> x, y;
    int min_width = 0, min_height = 0;
    int max_width = 0, max_height = 0;  // 0: none
    bool center = false, visible = true, decorations = true, resizable = true;
    bool always_on_top = false, skip_taskbar = false, fullscreen = false;
    bool focus = true;       // take the focus when shown
    bool focusable = true;   // false: the window never takes the focus
    bool sticky = false;     // shown on every workspace
    bool transparent = false, shadow = true;
    std::string owner;       // label of the window this one stays above and dies with
    // A pin window that may take over the pin page loaded ahead (keep_pin_page_ready).
    bool prepared_page = false;
};

// Keeps a window's shape while its size changes: the window manager gets `ratio` (width /
// height) and the minimum size as hints, and every other size is passed to `correct` with
// the window's current outer rectangle (physical pixels), whose answer the shell applies.
struct AspectLock {
    double ratio = 1;
    int min_width = 1, min_height = 1;  // physical pixels
    std::function<Rect(const Rect& proposed, const Rect& current)> correct;
};

// Events the shell itself sends to one window's page.
inline constexpr std::string_view kWindowMovedEvent = "shell:window-moved";        // {x, y} physical
inline constexpr std::string_view kCloseRequestedEvent = "shell:close-requested";  // {}

// Window actions without arguments that pages and the core ask for.
enum class WindowAction {
    show,
    hide,
    unminimize,
    focus,           // raise and give the keyboard focus
    close,           // a request the main window may answer by hiding
    destroy,
    start_dragging,  // move the window with the pointer, for a page's drag region
    toggle_maximize,
    enter_fullscreen,
    leave_fullscreen,
};

class Shell {
public:
    virtual ~Shell() = default;

    // ---- Windows, by label. Unknown labels answer false or an error, never crash. ----
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(std::string_view label) = 0;
    // A failed query answers false.
    virtual bool is_window_visible(std::string_view label) = 0;
    virtual std::vector<WindowInfo> list_windows() = 0;
    virtual std::expected<void, std::string> window_action(std::string_view label,
                                                           WindowAction action) = 0;
    std::expected<void, std::string> show_window(std::string_view label) {
        return window_action(label, WindowAction::show);
    }
    std::expected<void, std::string> hide_window(std::string_view label) {
        return window_action(label, WindowAction::hide);
    }
    std::expected<void, std::string> focus_window(std::string_view label) {
        return window_action(label, WindowAction::focus);
    }
    virtual std::expected<double, std::string> window_scale_factor(std::string_view label) = 0;
    // Marks the window as wanting the user's attention (the informational kind: an urgency
    // hint, no flashing alarm); a window manager shows it in its task list.
    virtual std::expected<void, std::string> request_user_attention(std::string_view label) = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;

    // ---- Window geometry and looks, for pins and their control strips. Callable from any
    // thread; frames, scale and pointer answer without a round trip to the main thread. ----
    virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
    virtual std::expected<WindowFrame, std::string> window_frame(std::string_view label) = 0;
    // Outer top-left corner, physical pixels.
    virtual std::expected<void, std::string> set_window_position(std::string_view label, int x,
                                                                 int y) = 0;
    // Inner sizes, logical pixels.
    virtual std::expected<void, std::string> set_window_size(std::string_view label, int width,
                                                             int height) = 0;
    virtual std::expected<void, std::string> set_window_min_size(std::string_view label, int width,
                                                                 int height) = 0;
    virtual std::expected<void, std::string> set_window_max_size(std::string_view label, int width,
                                                                 int height) = 0;
    // 0 transparent .. 1 opaque, for the whole window.
    virtual std::expected<void, std::string> set_window_opacity(std::string_view label,
                                                                double opacity) = 0;
    virtual std::expected<void, std::string> set_window_aspect(std::string_view label,
                                                               AspectLock lock) = 0;
    // True: pointer input falls through the window to what lies beneath.
    virtual std::expected<void, std::string> set_window_ignore_cursor_events(std::string_view label,
                                                                             bool ignore) = 0;
    virtual std::expected<void, std::string> set_window_cursor(std::string_view label,
                                                               CursorIcon icon) = 0;
    virtual std::expected<void, std::string> set_window_keep_above(std::string_view label, bool above) = 0;
    // Shown on every workspace (true) or on the current one only.
    virtual std::expected<void, std::string> set_window_sticky(std::string_view label, bool sticky) = 0;
    // True: the window manager's close requests (Alt+F4, a close from the task list) are held
    // and sent to the window's page as kCloseRequestedEvent; the page closes the window itself.
    // Closes that a page or the core asks for through window_action are never held.
    virtual std::expected<void, std::string> set_window_close_by_page(std::string_view label, bool by_page) = 0;
    virtual std::expected<PointerState, std::string> pointer_state() = 0;
    // While kept, the shell holds one hidden pin page loaded ahead, which the next window asked
    // for with `prepared_page` takes over instead of loading its page anew; any thread, cheap
    // to repeat. Shells without web pages have nothing to keep.
    virtual void keep_pin_page_ready(bool /*keep*/) {}

    // ---- Dialogs. `done` gets the chosen paths, empty when cancelled; it may run later. ----
    virtual void open_file_dialog(
        std::string_view parent_label, const OpenDialogRequest& request,
        std::function<void(std::expected<std::vector<std::string>, std::string>)> done) = 0;

    // ---- Events to the pages. Safe from any thread; delivery happens on the main thread. ----
    virtual void emit(std::string_view event, const json::Value& payload) = 0;
    virtual void emit_to(std::string_view label, std::string_view event,
                         const json::Value& payload) = 0;

    // ---- Main thread. ----
    virtual bool on_main_thread() const = 0;
    // Runs `work` on the main thread: inline when already there, else queued.
    virtual void run_on_main(std::function<void()> work) = 0;
    // Ends the application with `code` (falls back to an immediate process exit when the
    // event loop cannot take the request).
    virtual void exit(int code) = 0;

    // ---- Tray (failures are tolerated by callers: a desktop without a tray still works). ----
    virtual std::expected<void, std::string> set_tray_menu(
        const TrayMenu& menu, std::function<void(const std::string& item_id)> on_activate) = 0;

    // ---- Global shortcut: one accelerator text such as "Ctrl+Alt+A". ----
    virtual std::expected<void, std::string> register_global_shortcut(
        std::string_view accelerator, std::function<void()> on_pressed) = 0;
    virtual std::expected<void, std::string> unregister_global_shortcut(
        std::string_view accelerator) = 0;
    // Every shortcut registered through this shell; nothing registered is no failure.
    virtual void unregister_all_global_shortcuts() = 0;
    // Modifier words, then exactly one key; the fault described otherwise. Pure, any thread.
    virtual std::expected<HotKey, std::string> parse_global_shortcut(std::string_view accelerator) = 0;

    // ---- Clipboard. Callable from any thread; blocks until the main thread answers. ----
    // None when the clipboard holds no image or cannot be read.
    virtual std::optional<ClipboardImage> read_clipboard_image() = 0;
    // Grows by one on every clipboard change the shell observed.
    virtual std::uint64_t clipboard_change_count() = 0;
    // Called after every change the count records, on the thread that saw it; it must not
    // block. Replaces the earlier callback; an empty function removes it.
    virtual void set_clipboard_change_callback(std::function<void()> on_change) = 0;
    // True when the clipboard offers an image type (nothing is read or converted).
    virtual bool clipboard_has_image() = 0;
    virtual std::expected<void, std::string> write_clipboard_text(std::string_view text) = 0;

    // ---- Outside links: hands an http(s) URL, already checked, to the desktop's opener.
    // Does not wait for the browser; the error is "Failed to open URL: " + the system's text. ----
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

}  // namespace vistelo::shell
