#include "src/shell/gtk/gtk_shell.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/text/text.hpp"
#include "src/net/outside_links.hpp"
#include "common/product/product.hpp"
#include "src/shell/assets/asset_rendition.hpp"
#include "src/shell/assets/asset_scope.hpp"
#include "src/shell/ops/shell_ops.hpp"
#include "src/shell/assets/router.hpp"
#include "src/shell/gtk/app_icon.hpp"
#include "src/shell/gtk/clipboard_image.hpp"
#include "src/shell/gtk/dialogs.hpp"
#include "src/shell/gtk/hotkeys.hpp"
#include "src/shell/gtk/pointer.hpp"
#include "src/shell/gtk/tray.hpp"

extern char** environ;

namespace vistelo::shell::gtk {

namespace {

constexpr std::string_view kAppOrigin = "app://localhost";
constexpr const char* kHandlerName = "vistelo";

std::string js_string(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

json::Value object() { return json::Value::object(); }

// Links a page navigates to leave through the same rule and opener as "open_external_url".
void open_externally(const std::string& uri) {
    auto url = net::outside_url(uri);
    auto opened = url ? net::launch_url_opener(*url) : std::unexpected(url.error());
    if (!opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
}

bool is_http_url(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

std::expected<PageRequest, std::string> read_page_request(std::string_view text,
                                                         std::string_view command_key) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::unexpected("malformed command request");
    const json::Value* key = parsed->find("key");
    if (key == nullptr || !key->is_string() || !text::secret_equal(key->as_string(), command_key))
        return std::unexpected("command request without a valid key");
    const json::Value* cmd = parsed->find("cmd");
    if (cmd == nullptr || !cmd->is_string() || cmd->as_string().empty()) {
        return std::unexpected("malformed command request");
    }
    const json::Value* args = parsed->find("args");
    if (args != nullptr && !args->is_object() && !args->is_null()) {
        return std::unexpected("command arguments must be an object");
    }
    return PageRequest{cmd->as_string(),
                       args != nullptr && args->is_object() ? *args : json::Value::object()};
}

std::string bridge_script(std::string_view command_key, std::string_view label) {
    std::string s;
    s += "(() => {\n";
    s += "  const key = " + js_string(command_key) + ";\n";
    s += "  const label = " + js_string(label) + ";\n";
    s += R"JS(  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.vistelo;
  if (handler) {
    // Every request carries the per-run key; the shell refuses those without it. The
    // handler's prototype is patched because the platform objects take no new properties.
    const proto = Object.getPrototypeOf(handler);
    const post = proto.postMessage;
    const keyed = function (message) {
      return post.call(this, JSON.stringify({ ...message, key }));
    };
    try {
      Object.defineProperty(proto, "postMessage", { value: keyed, writable: false, configurable: false });
    } catch (e) {
      proto.postMessage = keyed;
    }
  }
  Object.defineProperty(window, "__VISTELO_HOST__", {
    value: Object.freeze({ label, assetBase: "asset://localhost/" }),
    configurable: false,
  });
})();
)JS";
    return s;
}

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::optional<AspectLock> aspect;     // dies with the window
    std::optional<CursorIcon> cursor;     // put back over WebKit's own after each motion
    bool correcting = false;              // a size correction of ours is on its way
    bool close_by_page = false;           // the window manager's close requests go to the page
    // The last button press in the page: a move drag starts from it, as the window manager
    // expects, rather than from whatever the pointer does when the page asks.
    guint32 press_time = GDK_CURRENT_TIME;
    int press_button = 1, press_x = 0, press_y = 0;
};

// What other threads read of a window without waiting for the main loop: its frame and scale
// as the last configure event left them.
struct Geometry {
    Rect frame;  // logical pixels, root coordinates, window-manager frame included
    int scale = 1;
};

namespace {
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

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    GtkShellConfig config;
    std::thread::id main_thread = std::this_thread::get_id();
    WebKitWebsiteDataManager* data_manager = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread only
    std::atomic<bool> loop_running{false};
    std::atomic<int> exit_code{0};
    std::atomic<std::uint64_t> clipboard_changes{0};
    std::mutex clipboard_mu;
    std::function<void()> on_clipboard_change;  // guarded by clipboard_mu
    struct ClipboardWait;
    std::vector<std::shared_ptr<ClipboardWait>> clipboard_waits;  // main thread only
    GtkSelectionData* wait_for_clipboard(GdkAtom target);
    void end_clipboard_waits();
    bool first_paint_sent = false;
    std::string smoke_probe;
    std::unique_ptr<Tray> tray;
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

    void evaluate(Window& w, const std::string& script) {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

    static std::string event_script(std::string_view event, const json::Value& payload) {
        return "window.__visteloDispatch && window.__visteloDispatch(" + js_string(event) + ", " +
               json::write_compact(payload) + ");";
    }

    // ---- Schemes ----
    static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        std::string rest = uri.starts_with(kAppOrigin) ? uri.substr(kAppOrigin.size()) : "/";
        if (!uri.starts_with(std::string(kAppOrigin) + "/") && uri != kAppOrigin) rest = "/";
        auto response = assets::respond_app_request(*impl->config.assets, rest, impl->config.csp);
        finish(request, response.status, response.content_type, std::move(response.body),
               response.csp, std::string(kAppOrigin));
    }

    static void finish(WebKitURISchemeRequest* request, int status, std::string_view type,
                       std::string body, const std::optional<std::string>& csp,
                       const std::string& allow_origin) {
        auto* bytes = g_bytes_new(body.data(), body.size());
        auto* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static void fail(WebKitURISchemeRequest* request, int status, const std::string& text) {
        finish(request, status, "text/plain", text, std::nullopt, std::string(kAppOrigin));
    }

    static void asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        constexpr std::string_view kPrefix = "asset://localhost/";
        if (!uri.starts_with(kPrefix)) return fail(request, 400, "bad asset URL");
        auto resolved = assets::resolve_asset_path(uri.substr(kPrefix.size() - 1),
                                                   impl->config.cache_root,
                                                   impl->config.asset_file_allowed);
        if (!resolved) {
            return fail(request, resolved.error() == "not found" ? 404 : 403, resolved.error());
        }
        auto fit = impl->config.asset_rendition ? assets::requested_fit(uri) : std::nullopt;
        if (!fit) return answer_asset(request, *resolved, {});
        // Decoding waits on a worker; the request is finished back on the main thread.
        g_object_ref(request);
        impl->config.asset_rendition(*resolved, *fit, [impl, request, real = *resolved](assets::AssetRendition r) {
            impl->self->run_on_main([request, real, r = std::move(r)] {
                answer_asset(request, real, r);
                g_object_unref(request);
            });
        });
    }

    // The reduced picture when there is one, else the file itself streamed as it is.
    static void answer_asset(WebKitURISchemeRequest* request, const std::filesystem::path& real,
                             const assets::AssetRendition& rendition) {
        WebKitURISchemeResponse* response = nullptr;
        const std::string type =
            rendition.bytes.empty() ? std::string(assets::content_type_for(real.string())) : rendition.content_type;
        if (!rendition.bytes.empty()) {
            auto* bytes = g_bytes_new(rendition.bytes.data(), rendition.bytes.size());
            auto* stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(rendition.bytes.size()));
            g_object_unref(stream);
        } else {
            struct stat st{};
            if (::stat(real.c_str(), &st) != 0) return fail(request, 404, "not found");
            GFile* file = g_file_new_for_path(real.c_str());
            GError* error = nullptr;
            GFileInputStream* stream = g_file_read(file, nullptr, &error);
            g_object_unref(file);
            if (stream == nullptr) {
                std::string text = error ? error->message : "cannot read";
                g_clear_error(&error);
                return fail(request, 404, text);
            }
            response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), st.st_size);
            g_object_unref(stream);
        }
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The type as a header as well: without it a fetch() reads none.
        soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
        for (const auto& [name, value] : assets::rendition_headers(rendition))
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // ---- Page calls ----
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
        webkit_script_message_reply_ref(reply);
        JSCContext* js = jsc_value_get_context(value);
        g_object_ref(js);
        struct Pending {
            WebKitScriptMessageReply* reply;
            JSCContext* js;
        };
        auto pending = std::make_shared<Pending>(Pending{reply, js});
        Impl* impl_ptr = impl;
        auto respond = [impl_ptr, pending](std::expected<json::Value, std::string> answer) {
            json::Value out = object();
            if (answer) {
                out.set("ok", json::Value(true));
                out.set("value", std::move(*answer));
            } else {
                out.set("ok", json::Value(false));
                out.set("error", json::Value(answer.error()));
            }
            std::string text = json::write_compact(out);
            impl_ptr->self->run_on_main([pending, text = std::move(text)] {
                JSCValue* v = jsc_value_new_string(pending->js, text.c_str());
                webkit_script_message_reply_return_value(pending->reply, v);
                g_object_unref(v);
                webkit_script_message_reply_unref(pending->reply);
                g_object_unref(pending->js);
            });
        };
        const char* page = webkit_web_view_get_uri(w->view);
        if (page == nullptr || !std::string_view(page).starts_with(std::string(kAppOrigin) + "/")) {
            respond(std::unexpected("calls are allowed only from the application's own pages"));
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        auto request = read_page_request(raw ? raw : "", impl->config.command_key);
        g_free(raw);
        if (!request) {
            respond(std::unexpected(request.error()));
            return TRUE;
        }
        impl->call(w->label, request->cmd, std::move(request->args), std::move(respond));
        return TRUE;
    }

    void call(const std::string& label, const std::string& name, json::Value args,
              std::function<void(std::expected<json::Value, std::string>)> respond) {
        if (ops::is_shell_op_name(name)) return ops::dispatch(*self, label, name, args, std::move(respond));
        if (!config.on_command) return respond(std::unexpected("Command " + name + " not found"));
        config.on_command(PageCall{name, std::move(args), label, std::move(respond)});
    }

    // Queues `work` on the main loop; safe from any thread.
    static void defer(std::function<void()> work) {
        auto* boxed = new std::function<void()>(std::move(work));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    std::expected<void, std::string> act(Window& w, WindowAction action);

    // ---- Windows ----
    std::expected<void, std::string> create(const WindowOptions& o);
    void destroyed(const std::string& label) {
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
    void quit(int code) {
        exit_code = code;
        if (loop_running.exchange(false)) gtk_main_quit();
    }

    // The attention a raise asked for is given once the user is at the window.
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
        gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
        return FALSE;
    }

    // The main window's close may only hide it, as the core decides.
    bool close_hides(Window& w) {
        if (w.label != "main" || !config.on_main_close_request || !config.on_main_close_request()) return false;
        gtk_widget_hide(w.window);
        return true;
    }

    // The window manager's close request; a page that took them over runs its own close flow.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl& impl = impl_of(*w);
        if (w->close_by_page) {
            impl.evaluate(*w, event_script(kCloseRequestedEvent, object()));
            return TRUE;
        }
        return impl.close_hides(*w) ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
        std::string label = w->label;
        impl->destroyed(label);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        std::string uri = webkit_uri_request_get_uri(req);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            uri.starts_with(std::string(kAppOrigin) + "/")) {
            return FALSE;  // our own pages
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri == "about:blank") {
            return FALSE;
        }
        // Any other origin leaves the app: http(s) goes to the system opener, the rest nowhere.
        if (is_http_url(uri) && webkit_navigation_action_is_user_gesture(action)) open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        std::string uri = webkit_uri_request_get_uri(req);
        if (is_http_url(uri)) open_externally(uri);
        return nullptr;  // no new webview windows from pages
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(view), "vistelo-impl"));
        // A page that loads anew has not taken over the close requests (yet).
        if (event == WEBKIT_LOAD_STARTED) w->close_by_page = false;
        if (event != WEBKIT_LOAD_FINISHED || w->label != "main" || impl->first_paint_sent ||
            !impl->config.on_main_first_paint) {
            return;
        }
        impl->first_paint_sent = true;
        // Resolves after the page's second frame, i.e. once something has been painted.
        webkit_web_view_call_async_javascript_function(
            view,
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return 1;",
            -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* impl = static_cast<Impl*>(data);
                if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, nullptr)) {
                    g_object_unref(v);
                }
                impl->config.on_main_first_paint();
                if (!impl->smoke_probe.empty()) impl->run_probe(WEBKIT_WEB_VIEW(source));
            },
            impl);
    }

    // Sends one command from inside the page, through the bridge, and prints the answer.
    void run_probe(WebKitWebView* view) {
        const std::string body =
            "return await window.webkit.messageHandlers.vistelo.postMessage({ id: 0, cmd: " +
            js_string(smoke_probe) + ", args: {} });";
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (v == nullptr) {
                    std::fprintf(stderr, "vistelo: probe failed: %s\n", error ? error->message : "?");
                    g_clear_error(&error);
                    return;
                }
                char* text = jsc_value_to_string(v);
                std::fprintf(stderr, "vistelo: probe answer %s\n", text ? text : "");
                std::fflush(stderr);
                g_free(text);
                g_object_unref(v);
            },
            nullptr);
    }

    static void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint x, gint y,
                             GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
        gchar** uris = gtk_selection_data_get_uris(selection);
        if (uris == nullptr) return;  // not files: let the page handle it
        json::Value paths = json::Value::array();
        for (gchar** u = uris; *u != nullptr; ++u) {
            if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push(json::Value(std::string(p)));
                g_free(p);
            }
        }
        g_strfreev(uris);
        g_signal_stop_emission_by_name(w->view, "drag-data-received");
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        json::Value payload = object();
        payload.set("paths", std::move(paths));
        // The pages take drop points in physical pixels, as they take monitors.
        const int scale = gtk_widget_get_scale_factor(w->window);
        json::Value position = object();
        position.set("x", json::Value(static_cast<std::int64_t>(x) * scale));
        position.set("y", json::Value(static_cast<std::int64_t>(y) * scale));
        payload.set("position", std::move(position));
        impl->evaluate(*w, event_script("shell:drag-drop", payload));
    }

    static void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
        json::Value payload = object();
        payload.set("scaleFactor",
                    json::Value(static_cast<std::int64_t>(gtk_widget_get_scale_factor(w->window))));
        impl->evaluate(*w, event_script("shell:scale-changed", payload));
    }

    static Impl& impl_of(Window& w) {
        return *static_cast<Impl*>(g_object_get_data(G_OBJECT(w.view), "vistelo-impl"));
    }

    // The frame other threads read, measured from the X server now (logical pixels); answers
    // the one it replaces and the new one. Every event that moves, maps or reframes a window
    // comes here, so the pins' watch threads read a true frame with no main-loop round trip.
    // A move of the frame is told to the window's page (physical pixels).
    static std::pair<Rect, Rect> keep_frame(GtkWidget* widget, Window& w) {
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
    static gboolean on_map_or_state(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        keep_frame(widget, *w);
        return FALSE;
    }

    static gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
        if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
            auto* w = static_cast<Window*>(data);
            keep_frame(widget, *w);
        }
        return FALSE;
    }

    // Keeps the frame that other threads read, then holds a locked window to its shape.
    static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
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

    static GdkCursor* named_cursor(GtkWidget* widget, CursorIcon icon) {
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
    static void apply_cursor(Window& w) {
        if (!w.cursor) return;
        GdkCursor* cursor = named_cursor(w.window, *w.cursor);
        for (GtkWidget* widget : {w.window, GTK_WIDGET(w.view)}) {
            if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_cursor(gdk, cursor);
        }
        if (cursor != nullptr) g_object_unref(cursor);
    }

    static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->press_time = event->time;
        w->press_button = static_cast<int>(event->button);
        w->press_x = static_cast<int>(event->x_root);
        w->press_y = static_cast<int>(event->y_root);
        return FALSE;
    }

    static gboolean on_view_motion(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->cursor) {
            // After WebKit's own update, which reaches the view from its web process.
            defer_for(w->label, static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl")));
        }
        return FALSE;
    }

    static void defer_for(const std::string& label, Impl* impl) {
        defer([impl, label] {
            if (Window* w = impl->find(label)) apply_cursor(*w);
        });
    }

    static void on_clipboard_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->end_clipboard_waits();
        impl->clipboard_changes.fetch_add(1);
        std::lock_guard lock(impl->clipboard_mu);
        if (impl->on_clipboard_change) impl->on_clipboard_change();
    }
};

// One clipboard request, waited for in a nested loop as GTK's own waits do, except that the
// next owner change ends it unanswered: an owner that lost the clipboard before it saw our
// request may never answer (GTK's owners drop such a request), and GTK would wait 30 s.
struct GtkShell::Impl::ClipboardWait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkSelectionData* answer = nullptr;
    bool done = false;
    ~ClipboardWait() { g_main_loop_unref(loop); }
    void finish(GtkSelectionData* data) {
        if (done) return;
        done = true;
        answer = data != nullptr ? gtk_selection_data_copy(data) : nullptr;
        g_main_loop_quit(loop);
    }
};

void GtkShell::Impl::end_clipboard_waits() {
    for (auto& wait : clipboard_waits) wait->finish(nullptr);
    clipboard_waits.clear();
}

// The answer (free it with gtk_selection_data_free), or null when the owner refused, did not
// answer or gave the clipboard up meanwhile. Main thread only.
GtkSelectionData* GtkShell::Impl::wait_for_clipboard(GdkAtom target) {
    auto wait = std::make_shared<ClipboardWait>();
    clipboard_waits.push_back(wait);
    gtk_clipboard_request_contents(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), target,
        [](GtkClipboard*, GtkSelectionData* data, gpointer box) {
            auto* held = static_cast<std::shared_ptr<ClipboardWait>*>(box);
            (*held)->finish(data);
            delete held;
        },
        new std::shared_ptr<ClipboardWait>(wait));
    if (!wait->done) g_main_loop_run(wait->loop);
    std::erase(clipboard_waits, wait);
    GtkSelectionData* answer = wait->answer;
    wait->answer = nullptr;
    return answer;
}

std::expected<void, std::string> GtkShell::Impl::create(const WindowOptions& o) {
    if (o.label.empty()) return std::unexpected("a window needs a label");
    if (find(o.label) != nullptr) return std::unexpected("a window labelled " + o.label + " exists");
    Window* owner = o.owner.empty() ? nullptr : find(o.owner);
    if (!o.owner.empty() && owner == nullptr) return std::unexpected("owner window not found: " + o.owner);
    auto w = std::make_unique<Window>();
    w->label = o.label;
    w->content = webkit_user_content_manager_new();
    const std::string script = bridge_script(config.command_key, o.label);
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                               nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::vistelo",
                     G_CALLBACK(on_message), w.get());

    // Secondary windows share the main view's web process.
    Window* main = find("main");
    if (main != nullptr) {
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view,
                                               "user-content-manager", w->content, nullptr));
    } else {
        // Under automation the first (main) view is the one a WebDriver session drives.
        const gboolean automated = config.automation && o.label == "main";
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", w->content,
                                               "is-controlled-by-automation", automated, nullptr));
    }
    g_object_set_data(G_OBJECT(w->view), "vistelo-impl", this);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (std::getenv("VISTELO_DEVTOOLS") != nullptr) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    }
    GdkRGBA background{};
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    } else if (!config.background.empty() && gdk_rgba_parse(&background, config.background.c_str())) {
        // The page's own colour from the first frame, instead of a grey flash while it loads.
        webkit_web_view_set_background_color(w->view, &background);
    }

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    {
        Hints& h = hints_of(w->window);
        h = Hints{o.min_width, o.min_height, o.max_width, o.max_height};
        if (o.min_width > 0 || o.min_height > 0 || o.max_width > 0 || o.max_height > 0) apply_hints(w->window, {});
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
    if (owner != nullptr) {
        gtk_window_set_transient_for(win, GTK_WINDOW(owner->window));
        gtk_window_set_destroy_with_parent(win, TRUE);
    }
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
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w.get());

    std::string url = o.url.starts_with('/') ? o.url : "/" + o.url;
    webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + url).c_str());
    if (o.fullscreen) gtk_window_fullscreen(win);
    Window* raw = w.get();
    windows.emplace(o.label, std::move(w));
    {
        // Until the first configure event: where the window was asked to be.
        std::lock_guard lock(geometry_mu);
        geometry[o.label] = Geometry{{o.x.value_or(0), o.y.value_or(0), o.width, o.height},
                                     gtk_widget_get_scale_factor(raw->window)};
    }
    if (o.visible) {
        gtk_widget_show(raw->window);
    } else {
        // A hidden window still gets its X window, so that it can be placed and found.
        gtk_widget_realize(raw->window);
    }
    return {};
}

// ---- WebDriver sessions (test builds start the shell with `automation` set) ----

// "1.3.5" as its three numbers; a missing or malformed part counts as 0.
static std::array<guint64, 3> version_numbers(std::string_view version) {
    std::array<guint64, 3> parts{};
    for (guint64& part : parts) {
        const auto dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        if (std::from_chars(piece.data(), piece.data() + piece.size(), part).ec != std::errc{}) part = 0;
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
    }
    return parts;
}

// The session's browsing context is the main window's own view, so a run drives the page as
// a user's start shows it rather than a second window beside it.
static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    Window* main = static_cast<GtkShell::Impl*>(data)->find("main");
    return main != nullptr ? main->view : nullptr;
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    // The driver matches the session's browserName and browserVersion against these.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(product::kProductName).c_str());
    const auto [major, minor, micro] = version_numbers(product::kVersion);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

GtkShell::GtkShell(GtkShellConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->config = std::move(config);
    const std::string data_dir = impl_->config.website_data_dir.string();
    const std::string cache_dir = (impl_->config.website_data_dir / "cache").string();
    impl_->data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
        "base-cache-directory", cache_dir.c_str(), nullptr));
    impl_->context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", impl_->data_manager, nullptr));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
    webkit_web_context_register_uri_scheme(impl_->context, "app", Impl::app_scheme, impl_.get(),
                                           nullptr);
    webkit_web_context_register_uri_scheme(impl_->context, "asset", Impl::asset_scheme,
                                           impl_.get(), nullptr);
    if (impl_->config.automation) {
        webkit_web_context_set_automation_allowed(impl_->context, TRUE);
        g_signal_connect(impl_->context, "automation-started", G_CALLBACK(on_automation_started),
                         impl_.get());
    }
    g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                     G_CALLBACK(Impl::on_clipboard_owner_change), impl_.get());
    if (GdkPixbuf* icon = make_app_icon(256)) {
        gtk_window_set_default_icon(icon);  // every window and the taskbar
        g_object_unref(icon);
    }
}

GtkShell::~GtkShell() {
    for (auto& [label, w] : impl_->windows) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        gtk_widget_destroy(w->window);
        g_object_unref(w->content);
    }
    impl_->windows.clear();
    g_signal_handlers_disconnect_by_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), impl_.get());
    impl_->tray.reset();
    impl_->hotkeys.reset();
    if (impl_->context) g_object_unref(impl_->context);
    if (impl_->data_manager) g_object_unref(impl_->data_manager);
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
        return w != nullptr && gtk_widget_get_visible(w->window);
    });
}

std::vector<WindowInfo> GtkShell::list_windows() {
    return impl_->on_main([this] {
        std::vector<WindowInfo> out;
        for (auto& [label, w] : impl_->windows) {
            out.push_back({label, static_cast<bool>(gtk_widget_get_visible(w->window))});
        }
        return out;
    });
}

std::expected<void, std::string> GtkShell::window_action(std::string_view label, WindowAction action) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        return impl_->act(*w, action);
    });
}

std::expected<void, std::string> GtkShell::request_user_attention(std::string_view label) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
        return {};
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

std::expected<void, std::string> GtkShell::set_tray_menu(
    const TrayMenu& menu, std::function<void(const std::string&)> on_activate) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        if (!impl_->tray) {
            auto tray = Tray::create("clipboard-auto-pin", menu.tooltip);
            if (!tray) return std::unexpected(tray.error());
            impl_->tray = std::move(*tray);
        }
        impl_->tray->set_menu(menu, std::move(on_activate));
        return {};
    });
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

void GtkShell::set_clipboard_change_callback(std::function<void()> on_change) {
    std::lock_guard lock(impl_->clipboard_mu);
    impl_->on_clipboard_change = std::move(on_change);
}

bool GtkShell::clipboard_has_image() {
    return impl_->on_main([this] {
        GtkSelectionData* targets = impl_->wait_for_clipboard(gdk_atom_intern_static_string("TARGETS"));
        if (targets == nullptr) return false;
        const bool image = gtk_selection_data_targets_include_image(targets, FALSE) == TRUE;
        gtk_selection_data_free(targets);
        return image;
    });
}

std::optional<ClipboardImage> GtkShell::read_clipboard_image() {
    return impl_->on_main([this]() -> std::optional<ClipboardImage> {
        // The types GTK's own image read asks for, in its order; the first that decodes whole.
        const std::uint64_t change = impl_->clipboard_changes.load();
        for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/bmp"}) {
            GtkSelectionData* data = impl_->wait_for_clipboard(gdk_atom_intern_static_string(type));
            std::optional<ClipboardImage> image;
            if (data != nullptr) {
                const gint length = gtk_selection_data_get_length(data);
                if (length > 0) {
                    image = decode_clipboard_image(
                        {gtk_selection_data_get_data(data), static_cast<std::size_t>(length)});
                }
                gtk_selection_data_free(data);
            }
            if (image || impl_->clipboard_changes.load() != change) return image;
        }
        return std::nullopt;
    });
}

std::uint64_t GtkShell::clipboard_change_count() { return impl_->clipboard_changes.load(); }

std::expected<void, std::string> GtkShell::write_clipboard_text(std::string_view text) {
    return impl_->on_main([text = std::string(text)]() -> std::expected<void, std::string> {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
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

std::expected<void, std::string> GtkShell::Impl::act(Window& w, WindowAction action) {
    GtkWindow* win = GTK_WINDOW(w.window);
    switch (action) {
        case WindowAction::show: gtk_widget_show(w.window); break;
        case WindowAction::hide: gtk_widget_hide(w.window); break;
        case WindowAction::unminimize: gtk_window_deiconify(win); break;
        case WindowAction::focus:
            gtk_window_deiconify(win);
            gtk_window_present(win);
            break;
        case WindowAction::close:
        case WindowAction::destroy: {
            // The request may come from this window's own page: answer it first, then let the
            // window go from the main loop. A close of the main window may hide it instead; a
            // close asked for here is never held for the page.
            const bool close = action == WindowAction::close;
            defer([this, label = w.label, close] {
                Window* target = find(label);
                if (target == nullptr) return;
                if (close && close_hides(*target)) return;
                gtk_widget_destroy(target->window);
            });
            break;
        }
        case WindowAction::start_dragging: {
            if (w.press_time != GDK_CURRENT_TIME) {
                gtk_window_begin_move_drag(win, w.press_button, w.press_x, w.press_y, w.press_time);
                break;
            }
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            int x = 0, y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
            break;
        }
        case WindowAction::toggle_maximize:
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win); else gtk_window_maximize(win);
            break;
        case WindowAction::enter_fullscreen: gtk_window_fullscreen(win); break;
        case WindowAction::leave_fullscreen: gtk_window_unfullscreen(win); break;
    }
    return {};
}

}  // namespace vistelo::shell::gtk
