// Preloaded into the desktop program by the tray flow: the first session bus the indicator library
// asks for itself reaches it 300 ms late, after the watcher's name has long appeared. That is the
// order a busy machine gives now and then, and the one the tray must survive.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

typedef struct {
    GAsyncReadyCallback callback;
    gpointer data;
    GObject* source;
    GAsyncResult* result;
} Held;

static gboolean deliver(gpointer p) {
    Held* held = p;
    held->callback(held->source, held->result, held->data);
    g_object_unref(held->result);
    g_free(held);
    return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer p) {
    Held* held = p;
    held->source = source;
    held->result = g_object_ref(result);
    g_timeout_add(300, deliver, held);
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    static BusGet real = NULL;
    if (real == NULL) real = (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
    static gboolean held_once = FALSE;
    Dl_info caller;
    if (!held_once && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
        strstr(caller.dli_fname, "appindicator") != NULL) {
        held_once = TRUE;
        Held* held = g_new0(Held, 1);
        held->callback = callback;
        held->data = data;
        real(type, cancellable, hold, held);
        return;
    }
    real(type, cancellable, callback, data);
}
