#include "src/shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <string>

#include "common/dynlib/dynlib.hpp"
#include "src/shell/gtk/app_icon.hpp"

namespace vistelo::shell::gtk {

namespace {

constexpr const char* kIconName = "vistelo-tray";

// The indicator library (and its D-Bus menu libraries) is opened when the icon is made, after
// the start, instead of being linked.
struct IndicatorApi {
    decltype(&app_indicator_new) make;
    decltype(&app_indicator_new_with_path) make_with_path;
    decltype(&app_indicator_set_title) set_title;
    decltype(&app_indicator_set_status) set_status;
    decltype(&app_indicator_set_menu) set_menu;
};

std::expected<IndicatorApi, std::string> load_indicator() {
    IndicatorApi api{};
    auto loaded = dynlib::load("libayatana-appindicator3.so.1", {{"app_indicator_new", api.make},
                                                                 {"app_indicator_new_with_path", api.make_with_path},
                                                                 {"app_indicator_set_title", api.set_title},
                                                                 {"app_indicator_set_status", api.set_status},
                                                                 {"app_indicator_set_menu", api.set_menu}});
    if (!loaded) return std::unexpected(loaded.error());
    return api;
}

const std::expected<IndicatorApi, std::string>& indicator_api() {
    static const std::expected<IndicatorApi, std::string> api = load_indicator();
    return api;
}

// The indicator takes icons by name from a folder, so the drawn application icon goes to a
// PNG in the user's runtime folder. Empty when it cannot be written.
std::string write_tray_icon_folder() {
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), "vistelo", nullptr);
    std::string folder = dir;
    g_free(dir);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    GdkPixbuf* icon = make_app_icon(64);
    if (icon == nullptr) return {};
    const std::string file = folder + "/" + kIconName + ".png";
    const gboolean saved = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(icon);
    return saved ? folder : std::string();
}

// The panel's side of the tray. The library registers its item with this watcher within
// milliseconds, but loses the registration for good when the watcher's name reaches it before
// its own bus connection does (an order a busy machine gives now and then): an indicator the
// watcher has not taken after this wait is made again, a few times at most.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr guint kRegisterWaitMs = 2000;
constexpr int kMaxRemakes = 3;

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const std::string& id,
                                                              const std::string& tooltip) {
    const auto& loaded = indicator_api();
    if (!loaded) return std::unexpected("cannot create the tray icon: " + loaded.error());
    std::unique_ptr<Tray> tray(new Tray());
    tray->id_ = id;
    tray->title_ = tooltip;
    tray->icon_folder_ = write_tray_icon_folder();
    if (auto made = tray->make_indicator(); !made) return std::unexpected(made.error());
    tray->watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<Tray*>(self)->await_registration();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
            auto* tray = static_cast<Tray*>(self);
            tray->registered_ = false;
            if (tray->waiting_ != 0) g_source_remove(tray->waiting_);
            tray->waiting_ = 0;
        },
        tray.get(), nullptr);
    return tray;
}

Tray::~Tray() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (waiting_ != 0) g_source_remove(waiting_);
    drop_indicator();
}

// An indicator that lost its registration keeps a reference it took for the watcher it never
// got, so only disposing it takes its item and menu off the bus (their paths are the new one's).
void Tray::drop_indicator() {
    if (!indicator_) return;
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_run_dispose(G_OBJECT(indicator_));
    g_object_unref(indicator_);
    indicator_ = nullptr;
}

std::expected<void, std::string> Tray::make_indicator() {
    // A tray exists only once the library loaded, so the functions are there.
    const IndicatorApi& api = *indicator_api();
    // Without the drawn icon the item has no image: a theme's picture would pass for ours.
    AppIndicator* indicator =
        icon_folder_.empty()
            ? api.make(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : api.make_with_path(id_.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                 icon_folder_.c_str());
    if (indicator == nullptr) return std::unexpected("cannot create the tray icon");
    api.set_title(indicator, title_.c_str());
    api.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                         auto* tray = static_cast<Tray*>(self);
                         tray->registered_ = connected;
                         if (connected && tray->waiting_ != 0) {
                             g_source_remove(tray->waiting_);
                             tray->waiting_ = 0;
                         }
                     }),
                     this);
    indicator_ = indicator;
    return {};
}

void Tray::await_registration() {
    if (registered_ || waiting_ != 0 || remakes_ >= kMaxRemakes) return;
    waiting_ = g_timeout_add(kRegisterWaitMs, +[](gpointer self) -> gboolean {
        auto* tray = static_cast<Tray*>(self);
        tray->waiting_ = 0;
        if (!tray->registered_) tray->remake();
        return G_SOURCE_REMOVE;
    }, this);
}

void Tray::remake() {
    std::fprintf(stderr, "vistelo: the panel did not take the tray icon; making it again\n");
    drop_indicator();
    remakes_ += 1;
    if (auto made = make_indicator(); !made) {
        std::fprintf(stderr, "vistelo: no tray icon: %s\n", made.error().c_str());
        return;
    }
    attach_menu();
    await_registration();
}

void Tray::set_menu(const TrayMenu& menu, std::function<void(const std::string&)> on_activate) {
    menu_ = menu;
    on_activate_ = std::move(on_activate);
    if (!menu.tooltip.empty()) title_ = menu.tooltip;
    if (!indicator_) return;
    indicator_api()->set_title(static_cast<AppIndicator*>(indicator_), title_.c_str());
    attach_menu();
}

void Tray::attach_menu() {
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const auto& item : menu_.items) {
        GtkWidget* entry = nullptr;
        if (item.separator) {
            entry = gtk_separator_menu_item_new();
        } else if (item.checked) {
            entry = gtk_check_menu_item_new_with_label(item.label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
        } else {
            entry = gtk_menu_item_new_with_label(item.label.c_str());
        }
        gtk_widget_set_sensitive(entry, item.enabled);
        if (!item.separator) {
            g_object_set_data_full(G_OBJECT(entry), "vistelo-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                 // A panel's "clicked" activates a disabled entry too; it does nothing.
                                 if (!gtk_widget_get_sensitive(GTK_WIDGET(mi))) return;
                                 auto* tray = static_cast<Tray*>(data);
                                 auto* id = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(mi), "vistelo-id"));
                                 if (tray->on_activate_ && id) tray->on_activate_(id);
                             }),
                             this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
    }
    gtk_widget_show_all(gtk_menu);
    // The indicator keeps its own ref.
    indicator_api()->set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(gtk_menu));
}

}  // namespace vistelo::shell::gtk
