#pragma once
// What the shell's parts share: the window records and the state behind GtkShell. The window
// side is defined in gtk_shell.cpp (its actions in window_actions.cpp), the web view side in
// web_view.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "src/shell/gtk/clipboard.hpp"
#include "src/shell/gtk/gtk_shell.hpp"
#include "src/shell/gtk/hotkeys.hpp"
#include "src/shell/gtk/tray.hpp"

namespace vistelo::shell::gtk {

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::optional<AspectLock> aspect;     // dies with the window
    std::optional<CursorIcon> cursor;     // put back over WebKit's own after each motion
    bool correcting = false;              // a size correction of ours is on its way
    bool close_by_page = false;           // the window manager's close requests go to the page
    // Asked for visible, it shows once its page has loaded; this timer shows it anyway when the
    // load never finishes (a web process that ended). Non-zero while the window is held back.
    guint held_show = 0;
    bool page_loaded = false;  // its first page has finished loading
    std::string own_load;      // the page the shell is loading into the view, until it starts
    GdkEventSequence* touch = nullptr;  // the one finger the view follows
    // The last button press in the page: a move drag starts from it, as the window manager
    // expects, rather than from whatever the pointer does when the page asks.
    guint32 press_time = GDK_CURRENT_TIME;
    int press_button = 1, press_x = 0, press_y = 0;
    ~Window() {
        if (held_show != 0) g_source_remove(held_show);
    }
};

// What other threads read of a window without waiting for the main loop: its frame and scale
// as the last configure event left them.
struct Geometry {
    Rect frame;  // logical pixels, root coordinates, window-manager frame included
    int scale = 1;
};

// The pin page loaded ahead: its label until a pin window takes it over, and the delays before
// one is made: after the main page, whose start it must not slow, and after a take-over, while
// that pin draws.
inline constexpr std::string_view kPreparedLabel = "pin-prepared";
inline constexpr guint kPreparedAfterMainMs = 500;
inline constexpr guint kPreparedAfterUseMs = 100;

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    GtkShellConfig config;
    std::thread::id main_thread = std::this_thread::get_id();
    WebKitWebsiteDataManager* data_manager = nullptr;
    WebKitWebContext* context = nullptr;
    // The families the page's font stacks resolve to, as JSON for the bridge; found on a worker
    // while the web context and the first window are made.
    std::shared_future<std::string> font_families;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread only
    std::atomic<bool> loop_running{false};
    std::atomic<int> exit_code{0};
    Clipboard clipboard;
    bool first_paint_sent = false;
    bool main_page_data_asked = false;
    std::string smoke_probe;
    std::unique_ptr<Tray> tray;
    // The tray's menu until its icon is made: the icon waits out the start (see set_tray_menu).
    struct PendingTray {
        TrayMenu menu;
        std::function<void(const std::string&)> on_activate;
    };
    std::optional<PendingTray> pending_tray;
    guint tray_timer = 0;
    // The pin page loaded ahead, in no list until a pin window takes it over; wanted while
    // clipboard auto-pin listens, made a little after the main page and after each take-over.
    std::unique_ptr<Window> prepared;
    std::atomic<bool> prepared_wanted{false};
    guint prepared_timer = 0;
    bool main_loaded = false;
    std::unique_ptr<Hotkeys> hotkeys;
    std::mutex geometry_mu;
    std::map<std::string, Geometry, std::less<>> geometry;  // guarded by geometry_mu

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Runs `fn` on the main thread and waits for its answer.
    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (std::this_thread::get_id() == main_thread) return fn();
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        self->run_on_main([task] { (*task)(); });
        return result.get();
    }

    // ---- Web view (web_view.cpp) ----
    void make_web_context();
    void end_web_context();
    // The window's user content and view, with the bridge and the page signals; answers the
    // colour the view shows until its page paints (alpha 0: none of ours).
    GdkRGBA make_view(Window& w, const WindowOptions& o);
    void load_page(Window& w, const std::string& path);
    void evaluate(Window& w, const std::string& script);
    // Tells a page loaded ahead the address it now stands for, as if it had been loaded at it.
    void hand_over_page(Window& w, const std::string& url);
    static std::string event_script(std::string_view event, const json::Value& payload);
    static void app_scheme(WebKitURISchemeRequest* request, gpointer data);
    static void finish(WebKitURISchemeRequest* request, int status, std::string_view type,
                       std::string body, const std::optional<std::string>& csp,
                       const std::string& allow_origin);
    static void fail(WebKitURISchemeRequest* request, int status, const std::string& text);
    static void asset_scheme(WebKitURISchemeRequest* request, gpointer data);
    // The reduced picture when there is one, else the file itself streamed as it is.
    static void answer_asset(WebKitURISchemeRequest* request, const std::filesystem::path& real,
                             const assets::AssetRendition& rendition);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    void call(const std::string& label, const std::string& name, json::Value args,
              std::function<void(std::expected<json::Value, std::string>)> respond);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    // Keeps the view a surface of the program: no menu, zoom or pinch of WebKit's own.
    static void keep_page(Window& w);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void show_held(Window& w);     // a window held back for its page, at most once
    static bool release_held(Window& w);  // forgets a held show; true when one was held
    void run_probe(WebKitWebView* view);
    // Files dragged in from other programs reach the page as its drag events.
    static void watch_drags(Window& w);

    // ---- Windows (gtk_shell.cpp) ----
    static void defer(std::function<void()> work);
    // Show, hide, focus, close, drag, maximize, full screen (window_actions.cpp).
    std::expected<void, std::string> act(Window& w, WindowAction action);
    std::expected<void, std::string> create(const WindowOptions& o);
    // The window with its view, its signals and its page loading; hidden, in no list.
    std::unique_ptr<Window> make_window(const WindowOptions& o);
    // Title, size, limits, place and the window manager's flags.
    void apply_options(Window& w, const WindowOptions& o);
    // Lists the window, realizes it and shows it as asked (a page still loading holds it).
    void enter(std::unique_ptr<Window> w, const WindowOptions& o);
    bool take_prepared(const WindowOptions& o);
    void tend_prepared(guint delay_ms);
    void drop_prepared();
    void destroyed(const std::string& label);
    void quit(int code);
    // Makes the tray icon with the menu that waited for it.
    void make_tray();
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer);
    bool close_hides(Window& w);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer data);
    static Impl& impl_of(Window& w);
    static std::pair<Rect, Rect> keep_frame(GtkWidget* widget, Window& w);
    static gboolean on_map_or_state(GtkWidget* widget, GdkEvent*, gpointer data);
    static gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data);
    static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data);
    static GdkCursor* named_cursor(GtkWidget* widget, CursorIcon icon);
    static void apply_cursor(Window& w);
    static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_view_motion(GtkWidget*, GdkEvent*, gpointer data);
    static void defer_for(const std::string& label, Impl* impl);
};

}  // namespace vistelo::shell::gtk
