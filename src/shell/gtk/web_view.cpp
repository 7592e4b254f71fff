/*
 * Builds the WebKit views of the GTK shell and carries the traffic between their pages and the
 * shell. make_web_context() comes first, as it registers the app and asset schemes and sets the
 * context the main view needs; make_view() then wires up a window and load_page() starts its page.
 * A page call goes through the keyed bridge to on_message, read_page_request and call, and its
 * answer returns on the main thread. Events travel the other way as scripts, among them those for
 * files dragged in. Most signal handlers receive the Window and find the Impl in the view's object
 * data.
 */
#include "src/shell/gtk/web_view.hpp"

#include <libsoup/soup.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/product/product.hpp"
#include "common/text/text.hpp"
#include "src/net/outside_links.hpp"
#include "src/shell/assets/asset_rendition.hpp"
#include "src/shell/assets/asset_scope.hpp"
#include "src/shell/assets/router.hpp"
#include "src/shell/gtk/fonts.hpp"
#include "src/shell/gtk/gtk_shell_impl.hpp"
#include "src/shell/ops/shell_ops.hpp"

namespace vistelo::shell::gtk {

namespace {

constexpr std::string_view kAppOrigin = "app://localhost";
// The bridge script and the signal name in make_view spell this name out themselves, so the three
// must change together.
constexpr const char* kHandlerName = "vistelo";

// A JSON string is also a valid JavaScript literal, so text can be placed in a script without its
// quotes or backslashes ending the literal.
std::string js_string(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

// Links a page navigates to leave through the same rule and opener as "open_external_url".
void open_externally(const std::string& uri) {
    // An address the rule refuses never reaches the opener; its error takes the same way to stderr
    // as a failed launch.
    auto url = net::outside_url(uri);
    auto opened = url ? net::launch_url_opener(*url) : std::unexpected(url.error());
    if (!opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
}

// Both callers of open_externally test this first, so addresses such as "mailto:" or "file:" are
// not handed to the opener.
bool is_http_url(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

// Checks the request in a fixed order: its shape, then the key, then the command and its
// arguments. The result always holds a command name that is not empty and an arguments object, so
// what follows need not test for either.
std::expected<PageRequest, std::string> read_page_request(std::string_view text,
                                                         std::string_view command_key) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::unexpected("malformed command request");
    const json::Value* key = parsed->find("key");
    // Comes before the other fields are read, so a request without the key learns nothing about
    // what else is wrong with it.
    if (key == nullptr || !key->is_string() || !text::secret_equal(key->as_string(), command_key))
        return std::unexpected("command request without a valid key");
    const json::Value* cmd = parsed->find("cmd");
    if (cmd == nullptr || !cmd->is_string() || cmd->as_string().empty()) {
        return std::unexpected("malformed command request");
    }
    const json::Value* args = parsed->find("args");
    // Missing and null arguments both become an empty object below; an array, a number or a string
    // is refused.
    if (args != nullptr && !args->is_object() && !args->is_null()) {
        return std::unexpected("command arguments must be an object");
    }
    return PageRequest{cmd->as_string(),
                       args != nullptr && args->is_object() ? *args : json::Value::object()};
}

// Builds the script that WebKit runs at document start. It closes over the key, so the page's code
// calls postMessage without handling the key itself.
std::string bridge_script(std::string_view command_key, std::string_view label, std::string_view fonts_json,
                          std::string_view theme) {
    std::string s;
    s += "(() => {\n";
    // Set as the root element is made, before the first style: the page's first frame is
    // already in the stored theme, where its own start would set it only once its code runs.
    if (!theme.empty()) {
        s += "  document.documentElement && document.documentElement.setAttribute(\"data-theme\", " +
             js_string(theme) + ");\n";
    }
    s += "  const key = " + js_string(command_key) + ";\n";
    s += "  const label = " + js_string(label) + ";\n";
    // Inserted as it is, not quoted, so it must already be a valid JavaScript expression; a broken
    // value would stop the whole bridge from running.
    s += "  const fonts = " + std::string(fonts_json) + ";\n";
    // The key is spread in last, so it replaces a "key" field of the page's own message. The
    // message leaves as JSON text, which is what read_page_request parses.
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
    value: Object.freeze({ label, assetBase: "asset://localhost/", fonts: Object.freeze(fonts) }),
    configurable: false,
  });
})();
)JS";
    return s;
}

// Runs the script without waiting for it: there is no callback, so neither its result nor a script
// error comes back. The length -1 means that the text ends at its null character.
void GtkShell::Impl::evaluate(Window& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShell::Impl::hand_over_page(Window& w, const std::string& url) {
    // The page may not have come to wait for it yet: then it finds the address when it does.
    evaluate(w, "window.__visteloAdoptPin ? window.__visteloAdoptPin(" + js_string(url) +
                    ") : (window.__visteloAdoptedPin = " + js_string(url) + ");");
}

// The payload's JSON stands in the script as a JavaScript expression. The && guard makes the event
// vanish quietly when the page has not installed its dispatcher yet.
std::string GtkShell::Impl::event_script(std::string_view event, const json::Value& payload) {
    return "window.__visteloDispatch && window.__visteloDispatch(" + js_string(event) + ", " +
           json::write_compact(payload) + ");";
}

// ---- Schemes ----

void GtkShell::Impl::app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string rest = uri.starts_with(kAppOrigin) ? uri.substr(kAppOrigin.size()) : "/";
    if (!uri.starts_with(std::string(kAppOrigin) + "/") && uri != kAppOrigin) rest = "/";
    auto response = assets::respond_app_request(*impl->config.assets, rest, impl->config.csp);
    // The page data goes into one HTML answer at most, and only for the main window's view.
    // Requests of the other windows arrive here too, hence the comparison of views below.
    if (response.content_type == "text/html" && impl->config.main_page_data && !impl->main_page_data_asked) {
        const Window* main = impl->find("main");
        if (main != nullptr && webkit_uri_scheme_request_get_web_view(request) == main->view) {
            // Set before asking, so the data is requested once even when there is none; a later
            // load of the main page gets the plain body.
            impl->main_page_data_asked = true;
            if (auto data = impl->config.main_page_data()) {
                response.body = assets::with_page_data(std::move(response.body), *data);
            }
        }
    }
    finish(request, response.status, response.content_type, std::move(response.body),
           response.csp, std::string(kAppOrigin));
}

// Completes a scheme request from a body held in memory. Each GLib object takes its own reference
// to the one it wraps, so the local reference is dropped as soon as it has been passed on.
void GtkShell::Impl::finish(WebKitURISchemeRequest* request, int status, std::string_view type,
                            std::string body, const std::optional<std::string>& csp,
                            const std::string& allow_origin) {
    // Copies the body, since WebKit may read the stream after this method has returned and the
    // string is gone.
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // An absent policy sends no header at all, which differs from sending an empty one.
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A failure is sent as an ordinary response with a status and a text body, and with the allowed
// origin set, so the page can read the reason.
void GtkShell::Impl::fail(WebKitURISchemeRequest* request, int status, const std::string& text) {
    finish(request, status, "text/plain", text, std::nullopt, std::string(kAppOrigin));
}

void GtkShell::Impl::asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    constexpr std::string_view kPrefix = "asset://localhost/";
    if (!uri.starts_with(kPrefix)) return fail(request, 400, "bad asset URL");
    auto resolved = assets::resolve_asset_path(uri.substr(kPrefix.size() - 1),
                                               impl->config.cache_root,
                                               impl->config.asset_file_allowed);
    if (!resolved) {
        // Told apart by the error text: exactly "not found" gives 404 and any other refusal gives
        // 403. Rewording that text in the resolver would change the status.
        return fail(request, resolved.error() == "not found" ? 404 : 403, resolved.error());
    }
    // The cache holds only our own thumbnails, which the web view draws as they are.
    const auto& cache = impl->config.cache_root;
    // Joining with an empty name adds a trailing separator, so "/c/thumbs-old/x" does not count as
    // inside "/c/thumbs". An empty cache root would match far too much and is excluded first.
    const bool ours = !cache.empty() && resolved->string().starts_with((cache / "").string());
    if (!impl->config.asset_rendition || ours) return answer_asset(request, *resolved, {});
    // Decoding waits on a worker; the request is finished back on the main thread.
    g_object_ref(request);
    // The reference taken above is dropped in the main-thread step, so the callback has to come
    // exactly once per request. The path is copied into it because resolved ends with this method.
    impl->config.asset_rendition(*resolved, assets::requested_fit(uri), [impl, request, real = *resolved](assets::AssetRendition r) {
        impl->self->run_on_main([request, real, r = std::move(r)] {
            answer_asset(request, real, r);
            g_object_unref(request);
        });
    });
}

// Answers from one of two sources: the rendition's bytes when it has some, else the file itself.
// An empty rendition therefore means "send the file unchanged", which is what asset_scheme passes
// for the thumbnails.
void GtkShell::Impl::answer_asset(WebKitURISchemeRequest* request, const std::filesystem::path& real,
                                  const assets::AssetRendition& rendition) {
    // Failed at once, so the page says so instead of waiting on a load that never ends.
    if (rendition.refused) return fail(request, 415, "not a picture");
    WebKitURISchemeResponse* response = nullptr;
    // Must follow the same choice as the body below, or converted bytes would go out under the
    // original file's type.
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
        // The response needs its length up front, and a stream from a file does not carry one.
        if (::stat(real.c_str(), &st) != 0) return fail(request, 404, "not found");
        GFile* file = g_file_new_for_path(real.c_str());
        GError* error = nullptr;
        GFileInputStream* stream = g_file_read(file, nullptr, &error);
        g_object_unref(file);
        if (stream == nullptr) {
            // Copied before the error is cleared, because the message belongs to it.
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
    // Lets the page learn from the headers how the picture was prepared, as the body alone holds
    // just the pixels.
    for (const auto& [name, value] : assets::rendition_headers(rendition))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// ---- Page calls ----

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    // Handles one call from a page. It returns TRUE on every path, refusals included, which tells
    // WebKit that the reply will be given through the reply object, possibly later.
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vistelo-impl"));
    // The answer may come long after this handler has returned, so the reply and its script
    // context are both held until then.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };
    // Shared because respond is stored in a std::function, which has to be copyable. Nothing is
    // released by the struct itself: the main-thread step below does that, so respond must be
    // called exactly once.
    auto pending = std::make_shared<Pending>(Pending{reply, js});
    Impl* impl_ptr = impl;
    // The page gets {"ok":true,"value":...} or {"ok":false,"error":"..."}. A refusal is thus a
    // normal reply that the page has to inspect, not a rejected promise.
    auto respond = [impl_ptr, pending](std::expected<json::Value, std::string> answer) {
        json::Value out = json::Value::object();
        if (answer) {
            out.set("ok", json::Value(true));
            out.set("value", std::move(*answer));
        } else {
            out.set("ok", json::Value(false));
            out.set("error", json::Value(answer.error()));
        }
        std::string text = json::write_compact(out);
        // Commands may answer from another thread, but the script context and the reply may be
        // used on the main thread only. The text is therefore written first and just the hand-over
        // is posted.
        impl_ptr->self->run_on_main([pending, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(pending->js, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->js);
        });
    };
    const char* page = webkit_web_view_get_uri(w->view);
    // The address is null before the first load. The added slash keeps out a host that merely
    // begins with "localhost".
    if (page == nullptr || !std::string_view(page).starts_with(std::string(kAppOrigin) + "/")) {
        respond(std::unexpected("calls are allowed only from the application's own pages"));
        return TRUE;
    }
    // Returns a new string that must be freed, or null, which is read as empty text.
    char* raw = jsc_value_to_string(value);
    auto request = read_page_request(raw ? raw : "", impl->config.command_key);
    g_free(raw);
    if (!request) {
        respond(std::unexpected(request.error()));
        return TRUE;
    }
    // The label comes from the window record and not from the message, so a page cannot speak for
    // another window.
    impl->call(w->label, request->cmd, std::move(request->args), std::move(respond));
    return TRUE;
}

void GtkShell::Impl::call(const std::string& label, const std::string& name, json::Value args,
                          std::function<void(std::expected<json::Value, std::string>)> respond) {
    // Shell operations are tried first, so an application command with one of their names would
    // never reach on_command.
    if (ops::is_shell_op_name(name)) return ops::dispatch(*self, label, name, args, std::move(respond));
    if (!config.on_command) return respond(std::unexpected("Command " + name + " not found"));
    config.on_command(PageCall{name, std::move(args), label, std::move(respond)});
}

// ---- The view ----

GdkRGBA GtkShell::Impl::make_view(Window& w, const WindowOptions& o) {
    // Each view gets its own content manager, because the script carries that window's label and
    // the message handler is bound to its record.
    w.content = webkit_user_content_manager_new();
    const std::string script = bridge_script(config.command_key, o.label, font_families.get(),
                                             o.label == "main" ? config.theme : std::string());
    // Injected into the top frame only, so an embedded frame gets neither the keyed handler nor
    // the host object. Running at document start puts it ahead of the page's own scripts.
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                               nullptr);
    webkit_user_content_manager_add_script(w.content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kHandlerName,
                                                                           nullptr);
    // The part after "::" is the handler's name. The address of w is kept by this and the signals
    // below, so the record must not move while the view lives.
    g_signal_connect(w.content, "script-message-with-reply-received::vistelo",
                     G_CALLBACK(on_message), &w);

    // Secondary windows share the main view's web process.
    Window* main = find("main");
    if (main != nullptr) {
        // A related view takes its web context from the main view, so none is passed here. This
        // also means that the main window has to be made first.
        w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view,
                                              "user-content-manager", w.content, nullptr));
    } else {
        // Under automation the first (main) view is the one a WebDriver session drives.
        const gboolean automated = config.automation && o.label == "main";
        w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", w.content,
                                              "is-controlled-by-automation", automated, nullptr));
    }
    // The handlers' data slot already holds the window, so on_message, on_load_changed and
    // send_drag find the Impl here. It must be set before a page loads.
    g_object_set_data(G_OBJECT(w.view), "vistelo-impl", this);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Only the variable's presence counts: VISTELO_DEVTOOLS=0 turns the tools on as well.
    if (std::getenv("VISTELO_DEVTOOLS") != nullptr) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    }
    // Also the return value: it stays all zero for a transparent window or when no colour is
    // configured.
    GdkRGBA background{};
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w.view, &clear);
    } else if (!config.background.empty() && gdk_rgba_parse(&background, config.background.c_str())) {
        // The page's own colour from the first frame, instead of a grey flash while it loads.
        webkit_web_view_set_background_color(w.view, &background);
    }
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    watch_drags(w);
    keep_page(w);
    return background;
}

void GtkShell::Impl::load_page(Window& w, const std::string& path) {
    w.own_load = std::string(kAppOrigin) + (path.starts_with('/') ? path : "/" + path);
    webkit_web_view_load_uri(w.view, w.own_load.c_str());
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    // Must come before the cast below, since a response decision is not a navigation decision.
    // FALSE leaves it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<Window*>(data);
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    // The shell's own load of the window's page is the one navigation a view makes: a reload,
    // a step back or forward, a dropped link or the page's own try would lose what it holds.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !w->own_load.empty() && uri == w->own_load) {
        // The permission is used up by one navigation, so a later reload of the same address is
        // refused like any other.
        w->own_load.clear();
        return FALSE;
    }
    // A link the user follows in the page leaves through the system opener; nothing else does.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // Three things must hold: a followed link or a new window, an http or https address, and a
    // real user action. A script that clicks a link on its own fails the last one.
    if (followed && is_http_url(uri) && webkit_navigation_action_is_user_gesture(action)) {
        open_externally(uri);
    } else {
        std::fprintf(stderr, "vistelo: the %s window stays on its page, not %s\n", w->label.c_str(), uri.c_str());
    }
    // The refusal has to be stated on the decision itself; TRUE then keeps WebKit from applying
    // its default, which would be to go ahead.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    // Reached when a page asks for a new window, for instance with window.open. A web address goes
    // to the system opener instead, and the page gets no window object.
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    if (is_http_url(uri)) open_externally(uri);
    return nullptr;  // no new webview windows from pages
}

// WebKit's own menu (back, reload, inspect...) is never the page's: the page shows its own
// menus and has already prevented the event wherever it has one.
static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// WebKit scales the page by a two-finger pinch (a touchpad's, or a second finger on a touch
// screen); the view follows one finger only, so taps and drags reach the page as they are.
static gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
    // TRUE swallows the event and FALSE passes it on to WebKit. With finger A down, the touches of
    // a second finger B are swallowed from begin to end, and A goes on undisturbed.
    auto* w = static_cast<Window*>(data);
    GdkEventSequence* sequence = gdk_event_get_event_sequence(event);
    switch (gdk_event_get_event_type(event)) {
        case GDK_TOUCHPAD_PINCH: return TRUE;
        case GDK_TOUCH_BEGIN:
            // The first sequence is followed until it ends or is cancelled. Lifting it while
            // another finger stays down does not promote that finger, as its begin was swallowed.
            if (w->touch != nullptr) return TRUE;
            w->touch = sequence;
            return FALSE;
        case GDK_TOUCH_UPDATE: return sequence != w->touch;
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            if (sequence != w->touch) return TRUE;
            w->touch = nullptr;
            return FALSE;
        default: return FALSE;
    }
}

void GtkShell::Impl::keep_page(Window& w) {
    g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(w.view, "event", G_CALLBACK(on_view_event), &w);
}

// held_show is the id of a pending main-loop source that holds back the window, 0 when there is
// none. The result tells whether one was cancelled, so the caller can act just once.
bool GtkShell::Impl::release_held(Window& w) {
    if (w.held_show == 0) return false;
    g_source_remove(w.held_show);
    w.held_show = 0;
    return true;
}

void GtkShell::Impl::show_held(Window& w) {
    // A window that is not being held is left alone, so a later load does not bring back one that
    // was hidden since.
    if (release_held(w)) gtk_widget_show(w.window);
}

void GtkShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(view), "vistelo-impl"));
    // A page that loads anew has not taken over the close requests (yet).
    if (event == WEBKIT_LOAD_STARTED) w->close_by_page = false;
    if (event == WEBKIT_LOAD_FINISHED) {
        // Set before the window is shown, so whatever runs on showing it already finds the page
        // loaded.
        w->page_loaded = true;
        show_held(*w);
        // Prepared windows wait for the main page's first load, so that they do not compete with
        // the start; later reloads do not trigger this again.
        if (w->label == "main" && !impl->main_loaded) {
            impl->main_loaded = true;
            impl->tend_prepared(kPreparedAfterMainMs);
        }
    }
    if (event != WEBKIT_LOAD_FINISHED || w->label != "main" || impl->first_paint_sent ||
        !impl->config.on_main_first_paint) {
        return;
    }
    // Set when the wait begins, not when it ends, so that a second load in between cannot report
    // the first paint twice.
    impl->first_paint_sent = true;
    // Resolves after the page's second frame, i.e. once something has been painted.
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return 1;",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* impl = static_cast<Impl*>(data);
            // The value itself is of no interest and is just released. The callback below runs
            // even when the script failed, so the start does not hang on it.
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
void GtkShell::Impl::run_probe(WebKitWebView* view) {
    // Calls the patched postMessage like any page would, so the probe also exercises the key,
    // on_message and call. The command name is quoted by js_string and the arguments are empty.
    const std::string body =
        "return await window.webkit.messageHandlers.vistelo.postMessage({ id: 0, cmd: " +
        js_string(smoke_probe) + ", args: {} });";
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            // Without a value the error belongs to this callback and must be cleared after
            // printing.
            if (v == nullptr) {
                std::fprintf(stderr, "vistelo: probe failed: %s\n", error ? error->message : "?");
                g_clear_error(&error);
                return;
            }
            // on_message replies with JSON text, so this prints the {"ok":...} object as it was
            // sent.
            char* text = jsc_value_to_string(v);
            std::fprintf(stderr, "vistelo: probe answer %s\n", text ? text : "");
            std::fflush(stderr);
            g_free(text);
            g_object_unref(v);
        },
        nullptr);
}

// ---- Files dragged in from other programs ----
//
// WebKit asks for a drag's data as soon as it enters, so a data answer alone is no drop: the
// drop is the drag-drop signal, at its point. GTK also signals a leave just before every drop,
// so a leave is only sent once the main loop has shown that no drop followed it.

namespace {

// The state of one drag over one view. The first motion sets context, the data answer sets
// have_data, and then either entered is set or, if the button is already up, the drop is
// delivered. reset() ends the drag and makes the record ready for the next one.
struct ExternalDrag {
    GdkDragContext* context = nullptr;  // the drag followed, held; none between drags
    bool have_data = false;
    bool entered = false;  // the page has had drag-enter
    bool dropped = false;  // released here; the drop waits for the data when it is not in yet
    json::Value paths = json::Value::array();
    gint x = 0, y = 0;  // the latest point, in the view's logical pixels
    guint drop_time = 0;
    guint leave_idle = 0;

    void reset() {
        // The idle callback sets leave_idle to 0 before it calls this, so its own running source
        // is not removed here.
        if (leave_idle != 0) g_source_remove(leave_idle);
        if (context != nullptr) g_object_unref(context);
        *this = ExternalDrag{};
    }
};

// Created on first use and owned by the view: clearing or replacing the data runs the function
// given here. The reference is good until the view is destroyed.
ExternalDrag& drag_of(WebKitWebView* view) {
    auto* drag = static_cast<ExternalDrag*>(g_object_get_data(G_OBJECT(view), "vistelo-drag"));
    if (drag == nullptr) {
        drag = new ExternalDrag;
        g_object_set_data_full(G_OBJECT(view), "vistelo-drag", drag, [](gpointer data) {
            auto* d = static_cast<ExternalDrag*>(data);
            d->reset();
            delete d;
        });
    }
    return *drag;
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files offered by another program; the page's own drags stay WebKit's.
bool is_outside_file_drag(GdkDragContext* context) {
    // A source widget exists only when the drag began in this program, which covers its other
    // windows too.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    }
    return false;
}

// A copy, never a move: a move would have the source delete what it offered.
GdkDragAction taken_action(GdkDragContext* context) {
    // Copy and move offered together give copy; move alone gives 0, which tells the source that
    // nothing is taken here.
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    if (offered & GDK_ACTION_COPY) return GDK_ACTION_COPY;
    if (offered & GDK_ACTION_LINK) return GDK_ACTION_LINK;
    return GdkDragAction(0);
}

void send_drag(Window& w, std::string_view event, const json::Value& payload) {
    auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w.view), "vistelo-impl"));
    impl->evaluate(w, GtkShell::Impl::event_script(event, payload));
}

// The drag's point, and its paths when `with_paths`.
json::Value drag_payload(Window& w, const ExternalDrag& drag, bool with_paths) {
    // The paths go out with drag-enter and drag-drop; drag-over leaves them out, as it is sent for
    // every motion and the page has them by then.
    json::Value payload = json::Value::object();
    if (with_paths) payload.set("paths", drag.paths);
    // The pages take drag points in physical pixels, as they take monitors.
    const int scale = gtk_widget_get_scale_factor(w.window);
    json::Value position = json::Value::object();
    // At scale 2 the point (100, 40) is sent as (200, 80). It is widened first, so the product
    // cannot overflow an int.
    position.set("x", json::Value(static_cast<std::int64_t>(drag.x) * scale));
    position.set("y", json::Value(static_cast<std::int64_t>(drag.y) * scale));
    payload.set("position", std::move(position));
    return payload;
}

void deliver_drop(Window& w, ExternalDrag& drag) {
    // Needs both the release and the data. A drop without a single local path is reported to the
    // source as failed, though the page still gets its event with an empty list. This must come
    // before reset(), which lets go of the context.
    gtk_drag_finish(drag.context, !drag.paths.as_array().empty(), FALSE, drag.drop_time);
    send_drag(w, "shell:drag-drop", drag_payload(w, drag, true));
    drag.reset();
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto* w = static_cast<Window*>(data);
    // FALSE leaves the drag to WebKit, so links and text dragged within the page work as usual.
    if (!is_outside_file_drag(context)) return FALSE;
    ExternalDrag& drag = drag_of(w->view);
    // A new context means a new drag, so whatever the last one left behind is cleared. Holding a
    // reference keeps its address from being reused, which makes comparing pointers reliable.
    if (drag.context != context) {
        drag.reset();
        drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
        // Asked for at entry, not at the drop, because drag-enter already tells the page the
        // paths.
        gtk_drag_get_data(GTK_WIDGET(w->view), context, uri_list(), time);
    } else if (drag.leave_idle != 0) {
        g_source_remove(drag.leave_idle);  // back in before the leave was sent
        drag.leave_idle = 0;
    }
    drag.x = x;
    drag.y = y;
    // Until the data is in, the page has had no drag-enter, so the point is just stored;
    // drag-enter then carries the latest one.
    if (drag.entered) send_drag(*w, "shell:drag-over", drag_payload(*w, drag, false));
    // The source waits for an answer to each motion, and its cursor follows the action given here.
    gdk_drag_status(context, taken_action(context), time);
    return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                  guint, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!is_outside_file_drag(context)) return;  // WebKit's own request
    // WebKit never saw this drag, even when it already left and its answer comes late.
    g_signal_stop_emission_by_name(w->view, "drag-data-received");
    ExternalDrag& drag = drag_of(w->view);
    // An answer for an earlier drag, or a second one for this drag, must not add its paths to the
    // list.
    if (drag.context != context || drag.have_data) return;
    drag.have_data = true;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u != nullptr; ++u) {
            if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                drag.paths.push(json::Value(std::string(p)));
                g_free(p);
            }
        }
        g_strfreev(uris);
    }
    // When the button came up before the data arrived, the page gets drag-drop straight away,
    // without a drag-enter before it.
    if (drag.dropped) {
        deliver_drop(*w, drag);
    } else {
        drag.entered = true;
        send_drag(*w, "shell:drag-enter", drag_payload(*w, drag, true));
    }
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    ExternalDrag& drag = drag_of(w->view);
    if (drag.context != context) return;
    g_signal_stop_emission_by_name(w->view, "drag-leave");
    // One pending leave is enough; a second source would overwrite the id of the first, which
    // could then no longer be cancelled.
    if (drag.leave_idle != 0) return;
    drag.leave_idle = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Window*>(data);
            ExternalDrag& drag = drag_of(w->view);
            // Cleared first, because reset() would otherwise remove the source that is running
            // now; G_SOURCE_REMOVE ends it instead.
            drag.leave_idle = 0;
            // A page that never got drag-enter is not told of a leave either, so the two stay
            // paired.
            if (drag.entered) send_drag(*w, "shell:drag-leave", json::Value::object());
            drag.reset();
            return G_SOURCE_REMOVE;
        },
        w);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
    auto* w = static_cast<Window*>(data);
    ExternalDrag& drag = drag_of(w->view);
    if (drag.context != context) return FALSE;
    // GTK's leave came just before this drop. Cancelling it keeps the drag's state, and its paths,
    // for the delivery below.
    if (drag.leave_idle != 0) {
        g_source_remove(drag.leave_idle);
        drag.leave_idle = 0;
    }
    drag.dropped = true;
    drag.x = x;
    drag.y = y;
    // Kept because gtk_drag_finish needs the time of the drop, which may be delivered only later
    // from on_drag_data.
    drag.drop_time = time;
    if (drag.have_data) deliver_drop(*w, drag);  // else when the data asked for at entry comes
    return TRUE;
}

}  // namespace

void GtkShell::Impl::watch_drags(Window& w) {
    // Handlers connected here run before WebKit's own for these signals, so they can claim an
    // outside file drag and stop the signal.
    g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    // A leave still waiting for the main loop goes with the view, before its window record.
    g_signal_connect(w.view, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                         // Replacing the data with null runs the cleanup set in drag_of, which
                         // removes a waiting idle source and frees the record.
                         g_object_set_data(G_OBJECT(view), "vistelo-drag", nullptr);
                     }), nullptr);
}

// ---- WebDriver sessions (test builds start the shell with `automation` set) ----

// "1.3.5" as its three numbers; a missing or malformed part counts as 0.
static std::array<guint64, 3> version_numbers(std::string_view version) {
    // "1.3.5" is cut at its dots into 1, 3 and 5. "2.x" gives 2, 0, 0, and "4" gives 4, 0, 0, as
    // the text is empty after the first part.
    std::array<guint64, 3> parts{};
    for (guint64& part : parts) {
        const auto dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        // Parsing stops at the first character that is no digit, so "5-beta" still counts as 5.
        if (std::from_chars(piece.data(), piece.data() + piece.size(), part).ec != std::errc{}) part = 0;
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
    }
    return parts;
}

// The session's browsing context is the main window's own view, so a run drives the page as
// a user's start shows it rather than a second window beside it.
static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // make_view marks this same view as controlled by automation. Null when there is no main
    // window, so the session gets no view.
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
    // Passes the Impl on, so that the session can find the main window when the driver asks for a
    // view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void GtkShell::Impl::make_web_context() {
    // make_view calls get() on this for the bridge script, so it has to be set before the first
    // view is made.
    font_families = page_font_families();
    const std::string data_dir = config.website_data_dir.string();
    // The cache lies inside the data folder: "/d/web" keeps it in "/d/web/cache".
    const std::string cache_dir = (config.website_data_dir / "cache").string();
    data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
        "base-cache-directory", cache_dir.c_str(), nullptr));
    context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Web features reserved for secure pages need this, and a secure page could not otherwise load
    // from the asset scheme without counting as mixed content.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
    // Both schemes keep this object as a raw pointer with no cleanup function, so it must outlive
    // the context.
    webkit_web_context_register_uri_scheme(context, "app", app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", asset_scheme, this, nullptr);
    if (config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void GtkShell::Impl::end_web_context() {
    // Drops the references that make_web_context took; either pointer is null when that never ran.
    // The pointers are not cleared, so this is to be called once.
    if (context) g_object_unref(context);
    if (data_manager) g_object_unref(data_manager);
}
}  // namespace vistelo::shell::gtk
