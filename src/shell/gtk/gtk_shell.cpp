#include "src/shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/product/product.hpp"
#include "src/net/outside_links.hpp"
#include "src/shell/gtk/app_icon.hpp"
#include "src/shell/gtk/dialogs.hpp"
#include "src/shell/gtk/gtk_shell_impl.hpp"
#include "src/shell/gtk/pointer.hpp"

namespace vistelo::shell::gtk {

namespace {

json::Value object() { return json::Value::object(); }

// The longest a window asked for visible waits for its page's load.
constexpr guint kHeldShowMs = 1000;

// GTK keeps one set of hints per window: the other limit and the aspect are carried along.
struct Hints {
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
};
Hints& hints_of(GtkWidget* window) {
    auto* h = static_cast<Hints*>(g_object_get_data(G_OBJECT(window), "vistelo-hints"));
    if (h == nullptr) {
        h = new Hints;
        g_object_set_data_full(G_OBJECT(window), "vistelo-hints", h, [](gpointer p) { delete static_cast<Hints*>(p); });
    }
    return *h;
}
void apply_hints(GtkWidget* window, const std::optional<AspectLock>& aspect) {
    const Hints& h = hints_of(window);
    GdkGeometry geometry{};
    int mask = 0;
    const int scale = gtk_widget_get_scale_factor(window);
    geometry.min_width = h.min_w;
    geometry.min_height = h.min_h;
    if (aspect) {
        geometry.min_width = std::max(geometry.min_width, (aspect->min_width + scale - 1) / scale);
        geometry.min_height = std::max(geometry.min_height, (aspect->min_height + scale - 1) / scale);
        // GDK hands the bounds on in 65536ths, rounded toward the strict side; widened by two
        // such steps, a window of exactly the ratio still passes the window manager's check.
        const double step = 2 * std::max(aspect->ratio, 1 / aspect->ratio) / 65536;
        geometry.min_aspect = aspect->ratio * (1 - step);
        geometry.max_aspect = aspect->ratio * (1 + step);
        // Without a base size GTK sends the minimum as one, and the window manager keeps the
        // ratio for the size beyond it: off by a pixel whenever the minimum is not on the ratio.
        geometry.base_width = geometry.base_height = 0;
        mask |= GDK_HINT_ASPECT | GDK_HINT_BASE_SIZE;
    }
    if (geometry.min_width > 0 || geometry.min_height > 0) mask |= GDK_HINT_MIN_SIZE;
    if (h.max_w > 0 || h.max_h > 0) {
        geometry.max_width = h.max_w > 0 ? h.max_w : G_MAXINT16;
        geometry.max_height = h.max_h > 0 ? h.max_h : G_MAXINT16;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}
}  // namespace

// Queues `work` on the main loop; safe from any thread.
void GtkShell::Impl::defer(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::Impl::destroyed(const std::string& label) {
    if (Window* w = find(label)) {
        // Messages still queued for this page must not reach a freed window record.
        g_signal_handlers_disconnect_by_data(w->content, w);
        g_object_unref(w->content);
    }
    windows.erase(label);
    {
        std::lock_guard lock(geometry_mu);
        if (auto it = geometry.find(label); it != geometry.end()) geometry.erase(it);
    }
    if (windows.empty()) quit(exit_code.load());
}

void GtkShell::Impl::quit(int code) {
    exit_code = code;
    if (loop_running.exchange(false)) gtk_main_quit();
}

// The attention a raise asked for is given once the user is at the window.
gboolean GtkShell::Impl::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

// The main window's close may only hide it, as the core decides.
bool GtkShell::Impl::close_hides(Window& w) {
    if (w.label != "main" || !config.on_main_close_request || !config.on_main_close_request()) return false;
    gtk_widget_hide(w.window);
    return true;
}

// The window manager's close request; a page that took them over runs its own close flow.
gboolean GtkShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl& impl = impl_of(*w);
    if (w->close_by_page) {
        impl.evaluate(*w, event_script(kCloseRequestedEvent, object()));
        return TRUE;
    }
    return impl.close_hides(*w) ? TRUE : FALSE;
}

void GtkShell::Impl::on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
    std::string label = w->label;
    impl->destroyed(label);
}

void GtkShell::Impl::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
    json::Value payload = object();
    payload.set("scaleFactor",
                json::Value(static_cast<std::int64_t>(gtk_widget_get_scale_factor(w->window))));
    impl->evaluate(*w, event_script("shell:scale-changed", payload));
}

GtkShell::Impl& GtkShell::Impl::impl_of(Window& w) {
    return *static_cast<Impl*>(g_object_get_data(G_OBJECT(w.view), "vistelo-impl"));
}

// The frame other threads read, measured from the X server now (logical pixels); answers
// the one it replaces and the new one. Every event that moves, maps or reframes a window
// comes here, so the pins' watch threads read a true frame with no main-loop round trip.
// A move of the frame is told to the window's page (physical pixels).
std::pair<Rect, Rect> GtkShell::Impl::keep_frame(GtkWidget* widget, Window& w) {
    Impl& impl = impl_of(w);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkRectangle frame{};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    Rect previous, now;
    int scale = 1;
    {
        std::lock_guard lock(impl.geometry_mu);
        auto it = impl.geometry.find(w.label);  // none once the window is gone
        if (it == impl.geometry.end()) return {};
        Geometry& g = it->second;
        previous = g.frame;
        if (gdk != nullptr) {
            g.frame = {frame.x, frame.y, frame.width, frame.height};
            g.scale = gtk_widget_get_scale_factor(widget);
        }
        now = g.frame;
        scale = g.scale;
    }
    if (now.x != previous.x || now.y != previous.y) {
        json::Value at = object();
        at.set("x", json::Value(static_cast<std::int64_t>(now.x) * scale));
        at.set("y", json::Value(static_cast<std::int64_t>(now.y) * scale));
        impl.evaluate(w, event_script(kWindowMovedEvent, at));
    }
    return {previous, now};
}

// The window manager's placement at map time, _NET_FRAME_EXTENTS set after the map and
// state changes can each change the frame with no configure event to us: measure again.
gboolean GtkShell::Impl::on_map_or_state(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    keep_frame(widget, *w);
    return FALSE;
}

gboolean GtkShell::Impl::on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
        auto* w = static_cast<Window*>(data);
        keep_frame(widget, *w);
    }
    return FALSE;
}

// Keeps the frame that other threads read, then holds a locked window to its shape.
gboolean GtkShell::Impl::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (gtk_widget_get_window(widget) == nullptr) return FALSE;
    const auto [previous, frame] = keep_frame(widget, *w);
    const int scale = gtk_widget_get_scale_factor(widget);
    if (w->aspect && w->aspect->correct && !w->correcting) {
        auto physical = [scale](const Rect& r) {
            return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
        };
        const Rect proposed = physical(frame);
        const Rect fixed = w->aspect->correct(proposed, physical(previous));
        if (fixed.width != proposed.width || fixed.height != proposed.height) {
            // The frame and the client differ by the window manager's borders.
            int inner_w = 0, inner_h = 0;
            gtk_window_get_size(GTK_WINDOW(widget), &inner_w, &inner_h);
            const int border_w = frame.width - inner_w, border_h = frame.height - inner_h;
            w->correcting = true;
            gtk_window_resize(GTK_WINDOW(widget), std::max(1, fixed.width / scale - border_w),
                              std::max(1, fixed.height / scale - border_h));
            if (fixed.x != proposed.x || fixed.y != proposed.y) {
                gtk_window_move(GTK_WINDOW(widget), fixed.x / scale, fixed.y / scale);
            }
        }
    } else {
        w->correcting = false;
    }
    return FALSE;
}

GdkCursor* GtkShell::Impl::named_cursor(GtkWidget* widget, CursorIcon icon) {
    const char* name = "default";
    switch (icon) {
        case CursorIcon::standard: name = "default"; break;
        case CursorIcon::crosshair: name = "crosshair"; break;
        case CursorIcon::move: name = "move"; break;
        case CursorIcon::grab: name = "grab"; break;
        case CursorIcon::grabbing: name = "grabbing"; break;
        case CursorIcon::hidden: name = "none"; break;
        case CursorIcon::page: name = "default"; break;
    }
    return gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
}

// WebKit sets the view's cursor from the page on every motion; ours goes on top of it.
void GtkShell::Impl::apply_cursor(Window& w) {
    if (!w.cursor) return;
    GdkCursor* cursor = named_cursor(w.window, *w.cursor);
    for (GtkWidget* widget : {w.window, GTK_WIDGET(w.view)}) {
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_cursor(gdk, cursor);
    }
    if (cursor != nullptr) g_object_unref(cursor);
}

gboolean GtkShell::Impl::on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->press_time = event->time;
    w->press_button = static_cast<int>(event->button);
    w->press_x = static_cast<int>(event->x_root);
    w->press_y = static_cast<int>(event->y_root);
    return FALSE;
}

gboolean GtkShell::Impl::on_view_motion(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->cursor) {
        // After WebKit's own update, which reaches the view from its web process.
        defer_for(w->label, static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl")));
    }
    return FALSE;
}

void GtkShell::Impl::defer_for(const std::string& label, Impl* impl) {
    defer([impl, label] {
        if (Window* w = impl->find(label)) apply_cursor(*w);
    });
}

std::unique_ptr<Window> GtkShell::Impl::make_window(const WindowOptions& o) {
    auto w = std::make_unique<Window>();
    w->label = o.label;
    const GdkRGBA background = make_view(*w, o);
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(w->window, visual);
        }
        gtk_widget_set_app_paintable(w->window, TRUE);
    }
    if (!o.transparent && background.alpha > 0) {
        // The window itself shows through until the view has a frame; paint it in the same
        // colour. The provider sits on this widget only, so dialogs keep the system look.
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rule = "window { background-color: " + config.background + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale_changed), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
    gtk_widget_add_events(w->window, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(w->window, "property-notify-event", G_CALLBACK(on_property), w.get());
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_or_state), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_map_or_state), w.get());
    g_signal_connect_after(w->view, "motion-notify-event", G_CALLBACK(on_view_motion), w.get());
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_view_press), w.get());
    load_page(*w, o.url);
    return w;
}

void GtkShell::Impl::apply_options(Window& w, const WindowOptions& o) {
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    {
        Hints& h = hints_of(w.window);
        h = Hints{o.min_width, o.min_height, o.max_width, o.max_height};
        if (o.min_width > 0 || o.min_height > 0 || o.max_width > 0 || o.max_height > 0) apply_hints(w.window, {});
    }
    if (o.x && o.y) {
        gtk_window_move(win, *o.x, *o.y);
    } else if (o.center) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(win, o.decorations);
    // A size fixed by equal limits is kept by the hints: GTK's own non-resizable windows take
    // the web view's natural size (200 px high), not the size asked for.
    const bool fixed_size = o.min_width > 0 && o.min_width == o.max_width && o.min_height > 0 &&
                            o.min_height == o.max_height;
    gtk_window_set_resizable(win, o.resizable || fixed_size);
    gtk_window_set_keep_above(win, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
    gtk_window_set_accept_focus(win, o.focusable);
    gtk_window_set_focus_on_map(win, o.focus && o.focusable);
    if (o.sticky) gtk_window_stick(win);
    if (Window* owner = o.owner.empty() ? nullptr : find(o.owner)) {
        gtk_window_set_transient_for(win, GTK_WINDOW(owner->window));
        gtk_window_set_destroy_with_parent(win, TRUE);
    }
    if (o.fullscreen) gtk_window_fullscreen(win);
}

void GtkShell::Impl::enter(std::unique_ptr<Window> w, const WindowOptions& o) {
    Window* raw = w.get();
    windows.emplace(o.label, std::move(w));
    {
        // Until the first configure event: where the window was asked to be.
        std::lock_guard lock(geometry_mu);
        geometry[o.label] = Geometry{{o.x.value_or(0), o.y.value_or(0), o.width, o.height},
                                     gtk_widget_get_scale_factor(raw->window)};
    }
    // A hidden window still gets its X window, so that it can be placed and found. One asked
    // for visible shows once its page has loaded: drawn before, WebKit's view waits up to 500 ms
    // for a first frame the page cannot make while this thread is the one serving its files.
    gtk_widget_realize(raw->window);
    if (!o.visible) return;
    // A page loaded ahead shows at the next turn of the main loop: after what its creator still
    // does to the window in this one (the aspect hint, the opacity), which the window manager
    // applies as it maps the window.
    raw->held_show = g_timeout_add(raw->page_loaded ? 0 : kHeldShowMs, [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        w->held_show = 0;
        gtk_widget_show(w->window);
        return G_SOURCE_REMOVE;
    }, raw);
}

std::expected<void, std::string> GtkShell::Impl::create(const WindowOptions& o) {
    if (o.label.empty()) return std::unexpected("a window needs a label");
    if (find(o.label) != nullptr) return std::unexpected("a window labelled " + o.label + " exists");
    if (!o.owner.empty() && find(o.owner) == nullptr) return std::unexpected("owner window not found: " + o.owner);
    if (take_prepared(o)) return {};
    auto w = make_window(o);
    apply_options(*w, o);
    enter(std::move(w), o);
    return {};
}

// ---- The pin page loaded ahead ----

bool GtkShell::Impl::take_prepared(const WindowOptions& o) {
    if (!o.prepared_page || o.transparent || !o.owner.empty() || !prepared || !prepared->page_loaded) return false;
    std::unique_ptr<Window> w = std::move(prepared);
    w->label = o.label;
    apply_options(*w, o);
    hand_over_page(*w, o.url);
    enter(std::move(w), o);
    tend_prepared(kPreparedAfterUseMs);
    return true;
}

void GtkShell::Impl::tend_prepared(guint delay_ms) {
    if (!prepared_wanted.load()) {
        drop_prepared();
        return;
    }
    if (prepared || prepared_timer != 0 || !main_loaded) return;
    prepared_timer = g_timeout_add(delay_ms, [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->prepared_timer = 0;
        if (!impl->prepared_wanted.load() || impl->prepared || impl->find("main") == nullptr) return G_SOURCE_REMOVE;
        WindowOptions o;
        o.label = std::string(kPreparedLabel);
        o.url = "/?view=pin&prepared=1";
        // Hidden, but named and flagged as what it becomes, for those who look.
        o.title = "Vistelo Pin";
        o.decorations = false;
        o.skip_taskbar = true;
        o.visible = false;
        impl->prepared = impl->make_window(o);
        // Not realized yet: a window realized at another size maps a pixel off the size and
        // place that the aspect hint gives a fresh one.
        impl->apply_options(*impl->prepared, o);
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkShell::Impl::drop_prepared() {
    if (prepared_timer != 0) g_source_remove(prepared_timer);
    prepared_timer = 0;
    if (!prepared) return;
    g_signal_handlers_disconnect_by_data(prepared->window, prepared.get());
    g_signal_handlers_disconnect_by_data(prepared->content, prepared.get());
    gtk_widget_destroy(prepared->window);
    g_object_unref(prepared->content);
    prepared.reset();
}

GtkShell::GtkShell(GtkShellConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->config = std::move(config);
    impl_->make_web_context();
    if (GdkPixbuf* icon = make_app_icon(256)) {
        gtk_window_set_default_icon(icon);  // every window and the taskbar
        g_object_unref(icon);
    }
}

GtkShell::~GtkShell() {
    impl_->prepared_wanted = false;
    impl_->drop_prepared();
    for (auto& [label, w] : impl_->windows) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        gtk_widget_destroy(w->window);
        g_object_unref(w->content);
    }
    impl_->windows.clear();
    if (impl_->tray_timer != 0) g_source_remove(impl_->tray_timer);
    impl_->tray.reset();
    impl_->hotkeys.reset();
    impl_->end_web_context();
}

int GtkShell::run() {
    WindowOptions main;
    main.label = "main";
    main.url = "/";
    main.title = impl_->config.title;
    main.width = 1280;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 600;
    main.center = true;
    main.visible = false;
    if (auto made = impl_->create(main); !made) {
        std::fprintf(stderr, "error while running the application: %s\n", made.error().c_str());
        return product::kStartupFailureExit;
    }
    impl_->loop_running = true;
    if (impl_->config.on_ready) impl_->config.on_ready();
    if (impl_->loop_running) gtk_main();
    return impl_->exit_code.load();
}

std::expected<void, std::string> GtkShell::create_window(const WindowOptions& options) {
    return impl_->on_main([&] { return impl_->create(options); });
}

std::vector<std::string> GtkShell::window_labels() {
    return impl_->on_main([this] {
        std::vector<std::string> labels;
        for (auto& [label, w] : impl_->windows) labels.push_back(label);
        return labels;
    });
}

// Answered from the geometry cache, which holds exactly the open windows: the pins' watch
// threads ask every tick and must not wait for the main loop.
bool GtkShell::has_window(std::string_view label) {
    std::lock_guard lock(impl_->geometry_mu);
    return impl_->geometry.find(label) != impl_->geometry.end();
}

bool GtkShell::is_window_visible(std::string_view label) {
    return impl_->on_main([&] {
        Window* w = impl_->find(label);
        return w != nullptr && (gtk_widget_get_visible(w->window) || w->held_show != 0);
    });
}

std::vector<WindowInfo> GtkShell::list_windows() {
    return impl_->on_main([this] {
        std::vector<WindowInfo> out;
        for (auto& [label, w] : impl_->windows) {
            out.push_back({label, gtk_widget_get_visible(w->window) || w->held_show != 0});
        }
        return out;
    });
}

std::expected<double, std::string> GtkShell::window_scale_factor(std::string_view label) {
    std::lock_guard lock(impl_->geometry_mu);
    auto it = impl_->geometry.find(label);
    if (it == impl_->geometry.end()) return std::unexpected("window not found: " + std::string(label));
    return static_cast<double>(it->second.scale);
}

std::vector<MonitorInfo> GtkShell::monitors() {
    return impl_->on_main([] {
        std::vector<MonitorInfo> out;
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            // GDK measures in logical pixels; the pages take physical ones and divide.
            const int scale = gdk_monitor_get_scale_factor(monitor);
            auto physical = [scale](const GdkRectangle& r) {
                return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
            };
            GdkRectangle geometry{}, work{};
            gdk_monitor_get_geometry(monitor, &geometry);
            gdk_monitor_get_workarea(monitor, &work);
            const char* model = gdk_monitor_get_model(monitor);
            out.push_back({model ? model : "", physical(geometry), physical(work),
                           static_cast<double>(scale), gdk_monitor_is_primary(monitor) != FALSE});
        }
        return out;
    });
}

void GtkShell::open_file_dialog(
    std::string_view parent_label, const OpenDialogRequest& request,
    std::function<void(std::expected<std::vector<std::string>, std::string>)> done) {
    // The chooser runs a nested loop: start it after the page's message handler has returned.
    Impl::defer([this, label = std::string(parent_label), request, done = std::move(done)] {
        Window* parent = impl_->find(label);
        done(run_open_dialog(parent ? GTK_WINDOW(parent->window) : nullptr, request));
    });
}

void GtkShell::emit(std::string_view event, const json::Value& payload) {
    std::string script = Impl::event_script(event, payload);
    run_on_main([this, script = std::move(script)] {
        for (auto& [label, w] : impl_->windows) impl_->evaluate(*w, script);
    });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
    std::string script = Impl::event_script(event, payload);
    run_on_main([this, label = std::string(label), script = std::move(script)] {
        if (Window* w = impl_->find(label)) impl_->evaluate(*w, script);
    });
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void GtkShell::run_on_main(std::function<void()> work) {
    if (on_main_thread()) return work();
    Impl::defer(std::move(work));
}

void GtkShell::exit(int code) {
    impl_->exit_code = code;
    if (!impl_->loop_running) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    run_on_main([this, code] { impl_->quit(code); });
}

// Making the indicator holds the main thread for tens of milliseconds (the session bus, the
// menu's widgets) while the first window's web process starts and the page asks for its first
// picture, so the icon comes a little after the start; until then the latest menu waits.
constexpr guint kTrayDelayMs = 1500;

std::expected<void, std::string> GtkShell::set_tray_menu(
    const TrayMenu& menu, std::function<void(const std::string&)> on_activate) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        if (impl_->tray) {
            impl_->tray->set_menu(menu, std::move(on_activate));
            return {};
        }
        impl_->pending_tray = Impl::PendingTray{menu, std::move(on_activate)};
        if (impl_->tray_timer == 0) {
            impl_->tray_timer = g_timeout_add(kTrayDelayMs, [](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                impl->tray_timer = 0;
                impl->make_tray();
                return G_SOURCE_REMOVE;
            }, impl_.get());
        }
        return {};
    });
}

void GtkShell::Impl::make_tray() {
    if (!pending_tray) return;
    auto pending = std::move(*pending_tray);
    pending_tray.reset();
    auto made = Tray::create("clipboard-auto-pin", pending.menu.tooltip);
    if (!made) {
        std::fprintf(stderr, "vistelo: no tray icon: %s\n", made.error().c_str());
        return;
    }
    tray = std::move(*made);
    tray->set_menu(pending.menu, std::move(pending.on_activate));
}

std::expected<void, std::string> GtkShell::register_global_shortcut(
    std::string_view accelerator, std::function<void()> on_pressed) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        if (!impl_->hotkeys) {
            auto hk = Hotkeys::create();
            if (!hk) return std::unexpected(hk.error());
            impl_->hotkeys = std::move(*hk);
        }
        return impl_->hotkeys->add(accelerator, std::move(on_pressed));
    });
}

std::expected<void, std::string> GtkShell::unregister_global_shortcut(std::string_view accelerator) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        if (!impl_->hotkeys) return std::unexpected("shortcut not registered");
        return impl_->hotkeys->remove(accelerator);
    });
}

void GtkShell::unregister_all_global_shortcuts() {
    impl_->on_main([&] {
        if (impl_->hotkeys) impl_->hotkeys->remove_all();
    });
}

std::expected<HotKey, std::string> GtkShell::parse_global_shortcut(std::string_view accelerator) {
    return parse_hotkey(accelerator);
}

void GtkShell::keep_pin_page_ready(bool keep) {
    if (impl_->prepared_wanted.exchange(keep) == keep) return;
    run_on_main([this] { impl_->tend_prepared(kPreparedAfterMainMs); });
}

void GtkShell::set_clipboard_change_callback(std::function<void()> on_change) {
    impl_->clipboard.set_change_callback(std::move(on_change));
}

bool GtkShell::clipboard_has_image() {
    return impl_->on_main([this] { return impl_->clipboard.has_image(); });
}

std::optional<ClipboardImage> GtkShell::read_clipboard_image() {
    return impl_->on_main([this] { return impl_->clipboard.read_image(); });
}

std::uint64_t GtkShell::clipboard_change_count() { return impl_->clipboard.change_count(); }

std::expected<void, std::string> GtkShell::write_clipboard_text(std::string_view text) {
    return impl_->on_main([this, text = std::string(text)]() -> std::expected<void, std::string> {
        impl_->clipboard.write_text(text);
        return {};
    });
}

std::expected<void, std::string> GtkShell::open_url(const std::string& url) {
    return net::launch_url_opener(url);
}

// ---- Geometry and looks ----

namespace {
std::string not_found(std::string_view label) { return "window not found: " + std::string(label); }
}  // namespace

// From the geometry cache, which the window's events keep true: the pins' watch threads ask
// every tick.
std::expected<WindowFrame, std::string> GtkShell::window_frame(std::string_view label) {
    std::lock_guard lock(impl_->geometry_mu);
    auto it = impl_->geometry.find(label);
    if (it == impl_->geometry.end()) return std::unexpected(not_found(label));
    const Geometry& g = it->second;
    const Rect r{g.frame.x * g.scale, g.frame.y * g.scale, g.frame.width * g.scale, g.frame.height * g.scale};
    return WindowFrame{r, r};
}

std::expected<void, std::string> GtkShell::set_window_position(std::string_view label, int x, int y) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        const int scale = gtk_widget_get_scale_factor(w->window);
        gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
        // A mapped window's frame comes from the configure event that answers the move: the
        // window manager may place it elsewhere, or GTK send nothing for a repeated request.
        if (gtk_widget_get_mapped(w->window)) return {};
        std::lock_guard lock(impl_->geometry_mu);
        Geometry& g = impl_->geometry[w->label];
        g.frame.x = x / scale;
        g.frame.y = y / scale;
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_size(std::string_view label, int width, int height) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        if (width < 1 || height < 1) return std::unexpected(std::string("a window size must be at least 1x1"));
        int old_w = 0, old_h = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &old_w, &old_h);
        gtk_window_resize(GTK_WINDOW(w->window), width, height);
        std::lock_guard lock(impl_->geometry_mu);
        Geometry& g = impl_->geometry[w->label];
        g.frame.width += width - old_w;
        g.frame.height += height - old_h;
        return {};
    });
}


std::expected<void, std::string> GtkShell::set_window_min_size(std::string_view label, int width, int height) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        Hints& h = hints_of(w->window);
        h.min_w = width;
        h.min_h = height;
        apply_hints(w->window, w->aspect);
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_max_size(std::string_view label, int width, int height) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        Hints& h = hints_of(w->window);
        h.max_w = width;
        h.max_h = height;
        apply_hints(w->window, w->aspect);
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_opacity(std::string_view label, double opacity) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        gtk_widget_set_opacity(w->window, std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0));
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_aspect(std::string_view label, AspectLock lock) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        if (!std::isfinite(lock.ratio) || lock.ratio <= 0) return std::unexpected(std::string("invalid aspect ratio"));
        w->aspect = std::move(lock);
        apply_hints(w->window, w->aspect);
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_ignore_cursor_events(std::string_view label, bool ignore) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        // An empty input shape lets every pointer event through; none restores the whole window.
        if (ignore) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(w->window, empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(w->window, nullptr);
        }
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_cursor(std::string_view label, CursorIcon icon) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        if (icon == CursorIcon::page) {
            // No override: WebKit puts the page's cursor back on the next motion.
            w->cursor.reset();
            for (GtkWidget* widget : {w->window, GTK_WIDGET(w->view)}) {
                if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_cursor(gdk, nullptr);
            }
            return {};
        }
        w->cursor = icon;
        Impl::apply_cursor(*w);
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_keep_above(std::string_view label, bool above) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        gtk_window_set_keep_above(GTK_WINDOW(w->window), above ? TRUE : FALSE);
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_sticky(std::string_view label, bool sticky) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        if (sticky) gtk_window_stick(GTK_WINDOW(w->window));
        else gtk_window_unstick(GTK_WINDOW(w->window));
        return {};
    });
}

std::expected<void, std::string> GtkShell::set_window_close_by_page(std::string_view label, bool by_page) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected(not_found(label));
        w->close_by_page = by_page;
        return {};
    });
}

std::expected<PointerState, std::string> GtkShell::pointer_state() { return query_pointer(); }

void GtkShell::set_smoke_probe(std::string command) { impl_->smoke_probe = std::move(command); }

}  // namespace vistelo::shell::gtk
