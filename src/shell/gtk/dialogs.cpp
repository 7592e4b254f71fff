#include "src/shell/gtk/dialogs.hpp"

namespace vistelo::shell::gtk {

namespace {
std::string text_or(const json::Value& args, std::string_view key, std::string fallback) {
    const json::Value* v = args.find(key);
    return v && v->is_string() ? v->as_string() : fallback;
}
bool flag(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    return v && v->is_bool() && v->as_bool();
}
}  // namespace

std::expected<json::Value, std::string> message_dialog(GtkWindow* parent, const json::Value& args) {
    const std::string kind = text_or(args, "kind", "info");
    const std::string buttons = text_or(args, "buttons", "Ok");
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               text_or(args, "message", "").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", "Vistelo").c_str());
    if (buttons == "OkCancel" || buttons == "YesNo") {
        const bool yes = buttons == "YesNo";
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              text_or(args, "cancelLabel", yes ? "No" : "Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", yes ? "Yes" : "OK").c_str(),
                              GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", "OK").c_str(),
                              GTK_RESPONSE_OK);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return json::Value(response == GTK_RESPONSE_OK);
}

std::expected<json::Value, std::string> file_dialog(GtkWindow* parent, const json::Value& args,
                                                    bool save) {
    const bool directory = flag(args, "directory");
    const bool multiple = !save && flag(args, "multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        text_or(args, "title", save ? "Save" : "Open").c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (const std::string def = text_or(args, "defaultPath", ""); !def.empty()) {
        if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, def.c_str());
        } else if (save) {
            gchar* dir = g_path_get_dirname(def.c_str());
            gchar* base = g_path_get_basename(def.c_str());
            gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(fc, def.c_str());
        }
    }
    if (const json::Value* filters = args.find("filters"); filters && filters->is_array()) {
        for (const auto& f : filters->as_array()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
            if (const json::Value* exts = f.find("extensions"); exts && exts->is_array()) {
                for (const auto& e : exts->as_array()) {
                    if (!e.is_string()) continue;
                    // GTK patterns are case-sensitive; image names come in both cases.
                    std::string pattern = "*.";
                    for (unsigned char c : e.as_string()) {
                        if (g_ascii_isalpha(c)) {
                            pattern += '[';
                            pattern += static_cast<char>(g_ascii_tolower(c));
                            pattern += static_cast<char>(g_ascii_toupper(c));
                            pattern += ']';
                        } else {
                            pattern += static_cast<char>(c);
                        }
                    }
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
            }
            gtk_file_chooser_add_filter(fc, filter);
        }
    }
    json::Value result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (multiple) {
            result = json::Value::array();
            GSList* files = gtk_file_chooser_get_filenames(fc);
            for (GSList* it = files; it != nullptr; it = it->next) {
                result.push(json::Value(static_cast<const char*>(it->data)));
                g_free(it->data);
            }
            g_slist_free(files);
        } else if (gchar* name = gtk_file_chooser_get_filename(fc)) {
            result = json::Value(name);
            g_free(name);
        }
    }
    g_object_unref(chooser);
    return result;
}

}  // namespace vistelo::shell::gtk
