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

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/text/text.hpp"
#include "src/lib/startup.hpp"
#include "src/shell/assets/asset_scope.hpp"
#include "src/shell/assets/capability.hpp"
#include "src/shell/assets/router.hpp"
#include "src/shell/gtk/app_icon.hpp"
#include "src/shell/gtk/dialogs.hpp"
#include "src/shell/gtk/hotkeys.hpp"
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

// Spawns `xdg-open URL` with an argv array; the child is reaped on a thread of its own.
void open_externally(const std::string& url) {
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                               nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fputs("Failed to open link: xdg-open could not be started\n", stderr);
        return;
    }
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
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
};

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
    bool first_paint_sent = false;
    std::string smoke_probe;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<Hotkeys> hotkeys;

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
        const std::filesystem::path real = *resolved;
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
        auto* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), st.st_size);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_content_type(
            response, std::string(assets::content_type_for(real.string())).c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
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
        std::string_view plugin, operation;
        if (assets::split_plugin_command(name, plugin, operation)) {
            auto allowed = assets::check_capability(label, true, plugin, operation);
            if (!allowed) return respond(std::unexpected(allowed.error()));
            if (plugin == "dialog") {
                // Dialogs run a nested loop; start them after the message handler returns.
                defer([this, label, op = std::string(operation), args = std::move(args),
                       respond = std::move(respond)] {
                    respond(plugin_call(label, "dialog", op, args));
                });
                return;
            }
            return respond(plugin_call(label, plugin, operation, args));
        }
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

    std::expected<json::Value, std::string> plugin_call(const std::string& caller,
                                                        std::string_view plugin,
                                                        std::string_view op,
                                                        const json::Value& args);
    std::expected<json::Value, std::string> window_op(Window& w, std::string_view op,
                                                      const json::Value& args);

    // ---- Windows ----
    std::expected<void, std::string> create(const WindowOptions& o);
    void destroyed(const std::string& label) {
        if (Window* w = find(label)) {
            // Messages still queued for this page must not reach a freed window record.
            g_signal_handlers_disconnect_by_data(w->content, w);
            g_object_unref(w->content);
        }
        windows.erase(label);
        if (windows.empty()) quit(exit_code.load());
    }
    void quit(int code) {
        exit_code = code;
        if (loop_running.exchange(false)) gtk_main_quit();
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
        if (w->label == "main" && impl->config.on_main_close_request &&
            impl->config.on_main_close_request()) {
            gtk_widget_hide(w->window);
            return TRUE;
        }
        return FALSE;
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
        json::Value position = object();
        position.set("x", json::Value(static_cast<std::int64_t>(x)));
        position.set("y", json::Value(static_cast<std::int64_t>(y)));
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

    static void on_clipboard_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
        static_cast<Impl*>(data)->clipboard_changes.fetch_add(1);
    }
};

std::expected<void, std::string> GtkShell::Impl::create(const WindowOptions& o) {
    if (o.label.empty()) return std::unexpected("a window needs a label");
    if (find(o.label) != nullptr) return std::unexpected("a window labelled " + o.label + " exists");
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
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", w->content, nullptr));
    }
    g_object_set_data(G_OBJECT(w->view), "vistelo-impl", this);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (std::getenv("VISTELO_DEVTOOLS") != nullptr) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    }
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, o.width, o.height);
    if (o.min_width > 0 || o.min_height > 0 || o.max_width > 0 || o.max_height > 0) {
        GdkGeometry geometry{};
        int hints = 0;
        if (o.min_width > 0 || o.min_height > 0) {
            geometry.min_width = o.min_width;
            geometry.min_height = o.min_height;
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (o.max_width > 0 || o.max_height > 0) {
            geometry.max_width = o.max_width > 0 ? o.max_width : G_MAXINT16;
            geometry.max_height = o.max_height > 0 ? o.max_height : G_MAXINT16;
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (o.x && o.y) {
        gtk_window_move(win, *o.x, *o.y);
    } else if (o.center) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(win, o.decorations);
    gtk_window_set_resizable(win, o.resizable);
    gtk_window_set_keep_above(win, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
    gtk_window_set_accept_focus(win, o.focus);
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(w->window, visual);
        }
        gtk_widget_set_app_paintable(w->window, TRUE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale_changed), w.get());
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w.get());

    std::string url = o.url.starts_with('/') ? o.url : "/" + o.url;
    webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + url).c_str());
    if (o.fullscreen) gtk_window_fullscreen(win);
    Window* raw = w.get();
    windows.emplace(o.label, std::move(w));
    if (o.visible) gtk_widget_show(raw->window);
    return {};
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
        return startup::kStartupFailureExit;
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

bool GtkShell::has_window(std::string_view label) {
    return impl_->on_main([&] { return impl_->find(label) != nullptr; });
}

bool GtkShell::is_window_visible(std::string_view label) {
    return impl_->on_main([&] {
        Window* w = impl_->find(label);
        return w != nullptr && gtk_widget_get_visible(w->window);
    });
}

std::expected<void, std::string> GtkShell::show_window(std::string_view label) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        gtk_widget_show(w->window);
        return {};
    });
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        gtk_widget_hide(w->window);
        return {};
    });
}

std::expected<void, std::string> GtkShell::focus_window(std::string_view label) {
    return impl_->on_main([&]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (w == nullptr) return std::unexpected("window not found: " + std::string(label));
        gtk_window_deiconify(GTK_WINDOW(w->window));
        gtk_window_present(GTK_WINDOW(w->window));
        return {};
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
            auto tray = Tray::create("vistelo", menu.tooltip);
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

std::optional<ClipboardImage> GtkShell::read_clipboard_image() {
    return impl_->on_main([]() -> std::optional<ClipboardImage> {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GdkPixbuf* raw = gtk_clipboard_wait_for_image(clipboard);
        if (raw == nullptr) return std::nullopt;
        GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(raw) ? raw : gdk_pixbuf_add_alpha(raw, FALSE, 0, 0, 0);
        if (pixbuf != raw) g_object_unref(raw);
        ClipboardImage image;
        image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
        image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        image.rgba.resize(std::size_t{image.width} * image.height * 4);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            std::memcpy(image.rgba.data() + std::size_t{y} * image.width * 4,
                        pixels + std::size_t(y) * stride, std::size_t{image.width} * 4);
        }
        g_object_unref(pixbuf);
        return image;
    });
}

std::uint64_t GtkShell::clipboard_change_count() { return impl_->clipboard_changes.load(); }

void GtkShell::set_smoke_probe(std::string command) { impl_->smoke_probe = std::move(command); }

}  // namespace vistelo::shell::gtk

// ---- Shell operations of the pages ----
namespace vistelo::shell::gtk {

namespace {

std::optional<std::string> arg_text(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<bool> arg_bool(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (v == nullptr || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

std::optional<double> arg_number(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->as_double();
}

std::optional<int> arg_int(const json::Value& args, std::string_view key) {
    auto n = arg_number(args, key);
    if (!n || *n < -1e6 || *n > 1e6) return std::nullopt;
    return static_cast<int>(*n);
}

json::Value xy(int x, int y, std::string_view a = "x", std::string_view b = "y") {
    json::Value v = json::Value::object();
    v.set(std::string(a), json::Value(x));
    v.set(std::string(b), json::Value(y));
    return v;
}

json::Value monitor_json(GdkMonitor* monitor) {
    json::Value m = json::Value::object();
    GdkRectangle g{}, work{};
    gdk_monitor_get_geometry(monitor, &g);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    m.set("name", model ? json::Value(model) : json::Value());
    m.set("position", xy(g.x, g.y));
    m.set("size", xy(g.width, g.height, "width", "height"));
    json::Value area = json::Value::object();
    area.set("position", xy(work.x, work.y));
    area.set("size", xy(work.width, work.height, "width", "height"));
    m.set("workArea", std::move(area));
    m.set("scaleFactor", json::Value(gdk_monitor_get_scale_factor(monitor)));
    return m;
}

WindowOptions window_options_from(const json::Value& o) {
    WindowOptions w;
    if (auto v = arg_text(o, "label")) w.label = *v;
    if (auto v = arg_text(o, "url")) w.url = *v;
    if (auto v = arg_text(o, "title")) w.title = *v;
    if (auto v = arg_int(o, "width")) w.width = *v;
    if (auto v = arg_int(o, "height")) w.height = *v;
    w.x = arg_int(o, "x");
    w.y = arg_int(o, "y");
    if (auto v = arg_int(o, "minWidth")) w.min_width = *v;
    if (auto v = arg_int(o, "minHeight")) w.min_height = *v;
    if (auto v = arg_int(o, "maxWidth")) w.max_width = *v;
    if (auto v = arg_int(o, "maxHeight")) w.max_height = *v;
    if (auto v = arg_bool(o, "center")) w.center = *v;
    if (auto v = arg_bool(o, "visible")) w.visible = *v;
    if (auto v = arg_bool(o, "decorations")) w.decorations = *v;
    if (auto v = arg_bool(o, "resizable")) w.resizable = *v;
    if (auto v = arg_bool(o, "alwaysOnTop")) w.always_on_top = *v;
    if (auto v = arg_bool(o, "skipTaskbar")) w.skip_taskbar = *v;
    if (auto v = arg_bool(o, "fullscreen")) w.fullscreen = *v;
    if (auto v = arg_bool(o, "focus")) w.focus = *v;
    if (auto v = arg_bool(o, "transparent")) w.transparent = *v;
    if (auto v = arg_bool(o, "shadow")) w.shadow = *v;
    return w;
}

}  // namespace

std::expected<json::Value, std::string> GtkShell::Impl::plugin_call(const std::string& caller,
                                                                    std::string_view plugin,
                                                                    std::string_view op,
                                                                    const json::Value& args) {
    if ((plugin == "window" && op == "create") || (plugin == "webview" && op == "create_webview_window")) {
        auto made = create(window_options_from(args.find("options") ? *args.find("options") : args));
        if (!made) return std::unexpected(made.error());
        return json::Value();
    }
    if ((plugin == "window" && op == "get_all_windows") || (plugin == "webview" && op == "get_all_webviews")) {
        json::Value all = json::Value::array();
        for (auto& [l, w] : windows) all.push(json::Value(l));
        return all;
    }
    if (plugin == "window") {
        std::string label = arg_text(args, "label").value_or(caller);
        if (op == "available_monitors") {
            json::Value all = json::Value::array();
            GdkDisplay* display = gdk_display_get_default();
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                all.push(monitor_json(gdk_display_get_monitor(display, i)));
            }
            return all;
        }
        if (op == "primary_monitor") {
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* m = gdk_display_get_primary_monitor(display);
            if (m == nullptr && gdk_display_get_n_monitors(display) > 0) {
                m = gdk_display_get_monitor(display, 0);
            }
            return m ? monitor_json(m) : json::Value();
        }
        if (op == "monitor_from_point") {
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* m = gdk_display_get_monitor_at_point(display, arg_int(args, "x").value_or(0),
                                                             arg_int(args, "y").value_or(0));
            return m ? monitor_json(m) : json::Value();
        }
        if (op == "cursor_position") {
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            int x = 0, y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            return xy(x, y);
        }
        Window* w = find(label);
        if (w == nullptr) return std::unexpected("window not found: " + label);
        return window_op(*w, op, args);
    }
    if (plugin == "webview") {
        return std::unexpected("webview." + std::string(op) + " is not available on this platform");
    }
    if (plugin == "event") {
        const std::string event = arg_text(args, "event").value_or("");
        if (event.empty()) return std::unexpected("an event needs a name");
        const json::Value* payload = args.find("payload");
        json::Value p = payload ? *payload : json::Value();
        if (op == "emit") {
            self->emit(event, p);
        } else if (op == "emit_to") {
            auto target = arg_text(args, "target");
            if (!target) target = arg_text(args, "label");
            if (!target) return std::unexpected("emit_to needs a target label");
            self->emit_to(*target, event, p);
        }
        return json::Value();  // listen and unlisten live in the page's bridge
    }
    if (plugin == "dialog") {
        Window* parent = find(caller);
        GtkWindow* p = parent ? GTK_WINDOW(parent->window) : nullptr;
        if (op == "message") return message_dialog(p, args);
        return file_dialog(p, args, op == "save");
    }
    if (plugin == "clipboard-manager") {
        auto text = arg_text(args, "text");
        if (!text) return std::unexpected("write_text needs a text");
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                               static_cast<gint>(text->size()));
        return json::Value();
    }
    if (plugin == "fs") {
        // The file-system scope is empty: the pages reach no file through this plug-in.
        return std::unexpected("forbidden path: " + arg_text(args, "path").value_or(""));
    }
    if (plugin == "app") {
        if (op == "name") return json::Value(config.title);
        if (op == "version" || op == "shell_version") return json::Value(std::string(startup::kVersion));
        if (op == "identifier") return json::Value("com.norvale.vistelo");
        if (op == "supports_multiple_windows") return json::Value(true);
    }
    return std::unexpected(std::string(plugin) + "." + std::string(op) +
                           " is not available on this platform");
}

std::expected<json::Value, std::string> GtkShell::Impl::window_op(Window& w, std::string_view op,
                                                                  const json::Value& args) {
    GtkWindow* win = GTK_WINDOW(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    const auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    auto flag = [&](std::string_view key) { return arg_bool(args, key).value_or(true); };
    if (op == "show") { gtk_widget_show(w.window); return json::Value(); }
    if (op == "hide") { gtk_widget_hide(w.window); return json::Value(); }
    if (op == "set_focus") { gtk_window_present(win); return json::Value(); }
    if (op == "unminimize") { gtk_window_deiconify(win); return json::Value(); }
    if (op == "close") {
        // A cancellable request: the main window may be hidden instead of closed.
        if (!on_delete(w.window, nullptr, &w)) gtk_widget_destroy(w.window);
        return json::Value();
    }
    if (op == "destroy") { gtk_widget_destroy(w.window); return json::Value(); }
    if (op == "is_visible") return json::Value(static_cast<bool>(gtk_widget_get_visible(w.window)));
    if (op == "is_focused") return json::Value(static_cast<bool>(gtk_window_is_active(win)));
    if (op == "is_decorated") return json::Value(static_cast<bool>(gtk_window_get_decorated(win)));
    if (op == "is_resizable") return json::Value(static_cast<bool>(gtk_window_get_resizable(win)));
    if (op == "is_fullscreen") return json::Value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "is_maximized") return json::Value((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (op == "is_minimized") return json::Value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "is_always_on_top") return json::Value((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (op == "is_closable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_enabled") {
        return json::Value(true);
    }
    if (op == "title") return json::Value(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (op == "set_fullscreen" || op == "set_simple_fullscreen") {
        if (flag("value")) gtk_window_fullscreen(win); else gtk_window_unfullscreen(win);
        return json::Value();
    }
    if (op == "internal_toggle_maximize") {
        if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(win); else gtk_window_maximize(win);
        return json::Value();
    }
    if (op == "set_decorations") { gtk_window_set_decorated(win, flag("value")); return json::Value(); }
    if (op == "set_always_on_top") { gtk_window_set_keep_above(win, flag("value")); return json::Value(); }
    if (op == "set_visible_on_all_workspaces") {
        if (flag("value")) gtk_window_stick(win); else gtk_window_unstick(win);
        return json::Value();
    }
    if (op == "set_position") {
        auto x = arg_int(args, "x"), y = arg_int(args, "y");
        if (!x || !y) return std::unexpected("set_position needs x and y");
        gtk_window_move(win, *x, *y);
        return json::Value();
    }
    if (op == "set_size") {
        auto width = arg_int(args, "width"), height = arg_int(args, "height");
        if (!width || !height || *width <= 0 || *height <= 0) {
            return std::unexpected("set_size needs a positive width and height");
        }
        gtk_window_resize(win, *width, *height);
        return json::Value();
    }
    if (op == "set_max_size") {
        GdkGeometry g{};
        g.max_width = arg_int(args, "width").value_or(G_MAXINT16);
        g.max_height = arg_int(args, "height").value_or(G_MAXINT16);
        gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MAX_SIZE);
        return json::Value();
    }
    if (op == "outer_position" || op == "inner_position") {
        int x = 0, y = 0;
        gtk_window_get_position(win, &x, &y);
        return xy(x, y);
    }
    if (op == "outer_size" || op == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(win, &width, &height);
        return xy(width, height, "width", "height");
    }
    if (op == "scale_factor") return json::Value(gtk_widget_get_scale_factor(w.window));
    if (op == "current_monitor") {
        if (gdk == nullptr) return json::Value();
        GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
        return m ? monitor_json(m) : json::Value();
    }
    if (op == "set_cursor_visible") {
        if (gdk != nullptr) {
            GdkCursor* cursor = flag("value") ? nullptr
                                              : gdk_cursor_new_for_display(gdk_window_get_display(gdk),
                                                                           GDK_BLANK_CURSOR);
            gdk_window_set_cursor(gdk, cursor);
            if (cursor) g_object_unref(cursor);
        }
        return json::Value();
    }
    if (op == "set_cursor_icon") return json::Value();  // the page styles its own cursor
    if (op == "start_dragging") {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
        return json::Value();
    }
    if (op == "theme") return json::Value();
    if (op == "activity_name" || op == "scene_identifier") return json::Value();
    return std::unexpected("window." + std::string(op) + " is not available on this platform");
}

}  // namespace vistelo::shell::gtk
