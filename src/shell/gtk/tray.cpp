#include "src/shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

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

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const std::string& id,
                                                              const std::string& tooltip) {
    const auto& loaded = indicator_api();
    if (!loaded) return std::unexpected("cannot create the tray icon: " + loaded.error());
    const IndicatorApi& api = *loaded;
    const std::string folder = write_tray_icon_folder();
    // Without the drawn icon the item has no image: a theme's picture would pass for ours.
    AppIndicator* indicator =
        folder.empty()
            ? api.make(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : api.make_with_path(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (indicator == nullptr) return std::unexpected("cannot create the tray icon");
    api.set_title(indicator, tooltip.c_str());
    api.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    std::unique_ptr<Tray> tray(new Tray());
    tray->indicator_ = indicator;
    return tray;
}

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
}

void Tray::set_menu(const TrayMenu& menu, std::function<void(const std::string&)> on_activate) {
    on_activate_ = std::move(on_activate);
    auto* indicator = static_cast<AppIndicator*>(indicator_);
    // A tray exists only once the library loaded, so the functions are there.
    const IndicatorApi& api = *indicator_api();
    if (!menu.tooltip.empty()) api.set_title(indicator, menu.tooltip.c_str());
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const auto& item : menu.items) {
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
    api.set_menu(indicator, GTK_MENU(gtk_menu));  // the indicator keeps its own ref
    menu_ = gtk_menu;
}

}  // namespace vistelo::shell::gtk
