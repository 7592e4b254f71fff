// Opens a GTK window with a WebKit view of a blank page, reports the first paint the way the
// desktop program does (load finished, then two animation frames) and exits. Given an image
// file, the page shows it fitted in an <img> instead and the window stays until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr)) {
                g_object_unref(v);
            }
            std::fprintf(stderr, "vistelo: first paint at %.3f ms\n", monotonic_ms());
            std::fflush(stderr);
            std::_Exit(0);
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Without GPU compositing, as the desktop program starts its pages.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(&argc, &argv);
    const bool picture = argc > 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (picture) {
        gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
        gchar* html = g_strdup_printf(
            "<!doctype html><title>picture</title><style>html,body{margin:0;height:100%%;background:#000}"
            "img{width:100%%;height:100%%;object-fit:contain;display:block}</style><img src=\"%s\">",
            uri);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "file:///");
        g_free(html);
        g_free(uri);
    } else {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", "about:blank");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
