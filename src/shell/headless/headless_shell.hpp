#pragma once
// An in-memory shell for tests: windows are records, events and operations are recorded, and
// work handed to the main thread waits in a queue until the test pumps it. The thread that
// constructs the shell is its main thread.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/shell/shell.hpp"

namespace vistelo::shell {

struct RecordedEvent {
    std::string target;  // empty: sent to every window
    std::string event;
    json::Value payload;
};

class HeadlessShell final : public Shell {
public:
    HeadlessShell();

    // ---- Test set-up and inspection ----
    void add_window(std::string label, bool visible = true);
    void remove_window(std::string_view label);
    std::vector<RecordedEvent> events() const;
    // Operations as short texts in call order: "show main", "exit 0", "shortcut+ Ctrl+Alt+A".
    std::vector<std::string> operations() const;
    std::optional<int> exit_code() const;
    std::optional<TrayMenu> tray_menu() const;
    void set_clipboard_image(std::optional<ClipboardImage> image);  // counts as a change
    // A tray menu selection, as the user's click would deliver it.
    void activate_tray_item(const std::string& id);
    // The callback of a registered shortcut, to simulate a key press.
    std::function<void()> shortcut_callback(std::string_view accelerator) const;
    void set_monitors(std::vector<MonitorInfo> monitors);
    // Window geometry as the watch loop and the placement read it (physical pixels).
    void set_window_frame(std::string_view label, WindowFrame frame);
    void set_window_scale(std::string_view label, double scale);
    // None: the pointer query fails.
    void set_pointer(std::optional<PointerState> pointer);
    // What a window was last given; none for a window without one.
    std::optional<WindowOptions> created_options(std::string_view label) const;
    std::optional<double> window_opacity(std::string_view label) const;
    std::optional<AspectLock> window_aspect(std::string_view label) const;
    std::optional<CursorIcon> window_cursor(std::string_view label) const;
    // What keep_pin_page_ready last asked for.
    bool pin_page_kept() const;
    std::optional<bool> window_ignores_cursor(std::string_view label) const;
    // The window manager's close request: sent to the page when it holds them, else the
    // window goes. Recorded as "close-request LABEL".
    void request_close(std::string_view label);
    // What the next file dialogs answer; empty (the default) is a cancelled dialog.
    void set_dialog_answer(std::vector<std::string> paths);
    std::string clipboard_text() const;
    // Makes the next window operation, tray, shortcut or opener call fail with `text`; with
    // `only_for`, the next one whose recorded text begins so ("drag pin-1").
    void fail_next(std::string text, std::string only_for = {});
    // Runs queued main-thread work on the calling thread; returns how many items ran.
    std::size_t pump();
    // Discards queued main-thread work unrun, as an event loop that has gone away does;
    // returns how many items were dropped.
    std::size_t drop_queued();

    // ---- Shell ----
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    bool is_window_visible(std::string_view label) override;
    std::vector<WindowInfo> list_windows() override;
    std::expected<void, std::string> window_action(std::string_view label, WindowAction action) override;
    std::expected<double, std::string> window_scale_factor(std::string_view label) override;
    std::expected<void, std::string> request_user_attention(std::string_view label) override;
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
    void keep_pin_page_ready(bool keep) override;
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
    // Recorded as "shortcut- all".
    void unregister_all_global_shortcuts() override;
    std::expected<HotKey, std::string> parse_global_shortcut(std::string_view accelerator) override;
    std::optional<ClipboardImage> read_clipboard_image() override;
    std::uint64_t clipboard_change_count() override;
    void set_clipboard_change_callback(std::function<void()> on_change) override;
    bool clipboard_has_image() override;
    std::expected<void, std::string> write_clipboard_text(std::string_view text) override;
    // Recorded as the operation "open URL"; fail_next makes it fail.
    std::expected<void, std::string> open_url(const std::string& url) override;

private:
    struct WindowRecord {
        bool visible = true;
        std::optional<WindowFrame> frame;
        double scale = 1.0;
        std::optional<WindowOptions> options;
        std::optional<double> opacity;
        std::optional<AspectLock> aspect;
        std::optional<CursorIcon> cursor;
        std::optional<bool> ignore_cursor;
        bool close_by_page = false;
    };
    // The window's record with the operation recorded; caller holds mutex_.
    std::expected<WindowRecord*, std::string> record_op(std::string_view label, std::string text);
    std::expected<void, std::string> take_failure();  // caller holds mutex_

    const std::thread::id main_thread_;
    mutable std::mutex mutex_;
    bool pin_page_kept_ = false;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> operations_;
    std::optional<int> exit_code_;
    std::optional<TrayMenu> tray_;
    std::function<void(const std::string&)> tray_callback_;
    std::map<std::string, std::function<void()>, std::less<>> shortcuts_;
    std::optional<ClipboardImage> clipboard_;
    std::function<void()> on_clipboard_change_;
    std::string clipboard_text_;
    std::vector<MonitorInfo> monitors_;
    std::optional<PointerState> pointer_;
    std::vector<std::string> dialog_answer_;
    std::uint64_t clipboard_changes_ = 0;
    std::optional<std::string> next_failure_;
    std::string next_failure_for_;
    std::deque<std::function<void()>> main_queue_;
};

}  // namespace vistelo::shell
