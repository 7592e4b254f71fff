#pragma once
// The shell on GTK 3 and WebKitGTK. The windows, their geometry, hints and cursor are kept
// in gtk_shell.cpp; the web context, the "app" and "asset" schemes, the page bridge and the
// WebDriver glue in web_view.*; the clipboard, tray, global shortcut, file dialogs and pointer
// in files of their own.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/shell/assets/asset_rendition.hpp"
#include "src/shell/assets/embedded.hpp"
#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

// One call from a page; `reply` may be called from any thread, exactly once.
struct PageCall {
    std::string name;
    json::Value args;
    std::string label;
    std::function<void(std::expected<json::Value, std::string>)> reply;
};

struct GtkShellConfig {
    std::string command_key;
    const assets::EmbeddedAssets* assets = nullptr;
    std::string csp;
    std::string title = "Vistelo";
    std::filesystem::path website_data_dir;  // local storage shared by every window
    std::filesystem::path cache_root;        // its sub-folders are served by the asset scheme
    // Accepts the local files the asset scheme may serve besides the cache's.
    std::function<bool(const std::filesystem::path&)> asset_file_allowed;
    // Answers an asset request for a local picture, screen-sized when a box is asked for (see
    // RenditionMaker): called on the main thread, it must make the answer elsewhere and may call
    // `done` from any thread.
    std::function<void(const std::filesystem::path&, std::optional<assets::FitBox>,
                       std::function<void(assets::AssetRendition)> done)>
        asset_rendition;
    // "#rrggbb" that every opaque view shows until its page paints; empty keeps GTK's own.
    std::string background;
    // The stored theme the main window's page starts in, "light" or "dark"; empty follows the
    // system, as the other windows do.
    std::string theme;
    std::function<void(PageCall)> on_command;
    // The main window's close request: true cancels it and hides the window instead.
    std::function<bool()> on_main_close_request;
    // Runs once on the main thread after the main window exists.
    std::function<void()> on_ready;
    // The JSON the main window's first page carries (see assets::with_page_data); asked once,
    // on the main thread, when that page is served; nothing serves the page as it is.
    std::function<std::optional<std::string>()> main_page_data;
    // Called once, after the main page has loaded and painted its first frame.
    std::function<void()> on_main_first_paint;
    // Lets a WebDriver session drive the main window's page (test builds only).
    bool automation = false;
};

using shell::WindowOptions;


class GtkShell final : public Shell {
public:
    // gtk_init must have run. Creates nothing visible yet.
    explicit GtkShell(GtkShellConfig config);
    ~GtkShell() override;

    // Creates the main window (hidden, 1280x800, minimum 800x600, centred) and runs the loop
    // until the application exits; answers the exit code.
    int run();

    // For the desktop smoke test: after the main page's first paint, the page invokes this
    // command through its bridge and the answer is printed to standard error.
    void set_smoke_probe(std::string command);

    // ---- Shell ----
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    bool is_window_visible(std::string_view label) override;
    std::vector<WindowInfo> list_windows() override;
    std::expected<void, std::string> window_action(std::string_view label, WindowAction action) override;
    std::expected<void, std::string> request_user_attention(std::string_view label) override;
    std::expected<double, std::string> window_scale_factor(std::string_view label) override;
    std::vector<MonitorInfo> monitors() override;
    std::expected<void, std::string> create_window(const WindowOptions& options) override;
    std::expected<WindowFrame, std::string> window_frame(std::string_view label) override;
    std::expected<void, std::string> set_window_position(std::string_view label, int x, int y) override;
    std::expected<void, std::string> set_window_size(std::string_view label, int width, int height) override;
    std::expected<void, std::string> set_window_min_size(std::string_view label, int width, int height) override;
    std::expected<void, std::string> set_window_max_size(std::string_view label, int width, int height) override;
    std::expected<void, std::string> set_window_opacity(std::string_view label, double opacity) override;
    std::expected<void, std::string> set_window_aspect(std::string_view label, AspectLock lock) override;
    std::expected<void, std::string> set_window_ignore_cursor_events(std::string_view label, bool ignore) override;
    std::expected<void, std::string> set_window_cursor(std::string_view label, CursorIcon icon) override;
    std::expected<void, std::string> set_window_keep_above(std::string_view label, bool above) override;
    std::expected<void, std::string> set_window_sticky(std::string_view label, bool sticky) override;
    std::expected<void, std::string> set_window_close_by_page(std::string_view label, bool by_page) override;
    std::expected<PointerState, std::string> pointer_state() override;
    void open_file_dialog(
        std::string_view parent_label, const OpenDialogRequest& request,
        std::function<void(std::expected<std::vector<std::string>, std::string>)> done) override;
    void emit(std::string_view event, const json::Value& payload) override;
    void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
    bool on_main_thread() const override;
    void run_on_main(std::function<void()> work) override;
    void exit(int code) override;
    std::expected<void, std::string> set_tray_menu(
        const TrayMenu& menu, std::function<void(const std::string&)> on_activate) override;
    std::expected<void, std::string> register_global_shortcut(
        std::string_view accelerator, std::function<void()> on_pressed) override;
    std::expected<void, std::string> unregister_global_shortcut(std::string_view accelerator) override;
    void unregister_all_global_shortcuts() override;
    std::expected<HotKey, std::string> parse_global_shortcut(std::string_view accelerator) override;
    void keep_pin_page_ready(bool keep) override;
    std::optional<ClipboardImage> read_clipboard_image() override;
    std::uint64_t clipboard_change_count() override;
    void set_clipboard_change_callback(std::function<void()> on_change) override;
    bool clipboard_has_image() override;
    std::expected<void, std::string> write_clipboard_text(std::string_view text) override;
    std::expected<void, std::string> open_url(const std::string& url) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistelo::shell::gtk
