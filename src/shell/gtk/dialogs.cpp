/*
 * Sets up GTK's native file chooser from a request, runs it until the user answers and returns the
 * accepted paths in absolute, normalised form. Filter extensions become glob patterns that match
 * either letter case. The call blocks in a nested main loop, so other main-loop work can run
 * before it returns.
 */
#include "src/shell/gtk/dialogs.hpp"

#include "common/paths/paths.hpp"

namespace vistelo::shell::gtk {

namespace {

// GTK patterns are case-sensitive; image names come in both cases.
std::string any_case_pattern(const std::string& extension) {
    // The extension comes without its dot: "png" gives "*.[pP][nN][gG]" and "7z" gives "*.7[zZ]".
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

}  // namespace

std::vector<std::string> run_open_dialog(GtkWindow* parent, const OpenDialogRequest& request) {
    const GtkFileChooserAction action =
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = request.title.empty() ? "Open" : request.title;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, request.multiple);
    if (const std::string& def = request.default_path; !def.empty()) {
        // A folder becomes the starting place; any other path is taken as a file, to be
        // preselected in its own folder.
        if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, def.c_str());
        } else {
            gtk_file_chooser_set_filename(fc, def.c_str());
        }
    }
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(fc, filter);
    }
    std::vector<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The list and its strings are ours: each string is freed once its path is taken, the
        // nodes last.
        GSList* files = gtk_file_chooser_get_filenames(fc);
        for (GSList* it = files; it != nullptr; it = it->next) {
            chosen.push_back(paths::absolute_normal(static_cast<const char*>(it->data), ""));
            g_free(it->data);
        }
        g_slist_free(files);
    }
    g_object_unref(chooser);
    return chosen;
}

}  // namespace vistelo::shell::gtk
