/*
 * Answers whether a page in a given window may call a plug-in operation. check_capability applies
 * three tests in turn: local content, a window label that fits one of the patterns, and an entry
 * in the sorted grant table. The first failure ends the check with an error text. Both tables are
 * compile-time constants, so what is permitted does not change while the program runs.
 */
#include "src/shell/assets/capability.hpp"

#include <algorithm>
#include <array>

namespace vistelo::shell::assets {

namespace {

// Holds views, not copies: the table's entries point at literals, while the key built for a lookup
// borrows the caller's text and must not outlive it.
struct Grant {
    std::string_view plugin;
    std::string_view operation;
};

// Sorted by plug-in, then operation, for the binary search below.
constexpr auto kGrants = std::to_array<Grant>({
    {"app", "bundle_type"}, {"app", "identifier"}, {"app", "name"},
    {"app", "register_listener"}, {"app", "remove_listener"},
    {"app", "shell_version"}, {"app", "supports_multiple_windows"}, {"app", "version"},
    {"clipboard-manager", "write_text"},
    {"dialog", "message"}, {"dialog", "open"}, {"dialog", "save"},
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    {"fs", "exists"}, {"fs", "mkdir"}, {"fs", "read_dir"}, {"fs", "read_file"},
    {"fs", "read_text_file"}, {"fs", "read_text_file_lines"},
    {"fs", "read_text_file_lines_next"}, {"fs", "stat"},
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"},
    {"image", "size"},
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"},
    {"menu", "is_checked"}, {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"},
    {"menu", "popup"}, {"menu", "prepend"}, {"menu", "remove"}, {"menu", "remove_at"},
    {"menu", "set_accelerator"}, {"menu", "set_as_app_menu"}, {"menu", "set_as_help_menu"},
    {"menu", "set_as_window_menu"}, {"menu", "set_as_windows_menu"}, {"menu", "set_checked"},
    {"menu", "set_enabled"}, {"menu", "set_icon"}, {"menu", "set_text"}, {"menu", "text"},
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"},
    {"path", "join"}, {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    {"resources", "close"},
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_icon_with_as_template"},
    {"tray", "set_menu"}, {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"}, {"tray", "set_title"}, {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"updater", "check"}, {"updater", "download"}, {"updater", "download_and_install"},
    {"updater", "install"},
    {"webview", "create_webview_window"}, {"webview", "get_all_webviews"},
    {"webview", "toggle_devtools"}, {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "activity_name"}, {"window", "available_monitors"}, {"window", "close"},
    {"window", "create"}, {"window", "current_monitor"}, {"window", "cursor_position"},
    {"window", "destroy"}, {"window", "get_all_windows"}, {"window", "hide"},
    {"window", "inner_position"}, {"window", "inner_size"},
    {"window", "internal_toggle_maximize"}, {"window", "is_always_on_top"},
    {"window", "is_closable"}, {"window", "is_decorated"}, {"window", "is_enabled"},
    {"window", "is_focused"}, {"window", "is_fullscreen"}, {"window", "is_maximizable"},
    {"window", "is_maximized"}, {"window", "is_minimizable"}, {"window", "is_minimized"},
    {"window", "is_resizable"}, {"window", "is_visible"}, {"window", "monitor_from_point"},
    {"window", "outer_position"}, {"window", "outer_size"}, {"window", "primary_monitor"},
    {"window", "scale_factor"}, {"window", "scene_identifier"},
    {"window", "set_always_on_top"}, {"window", "set_cursor_icon"},
    {"window", "set_cursor_visible"}, {"window", "set_decorations"}, {"window", "set_focus"},
    {"window", "set_fullscreen"}, {"window", "set_max_size"}, {"window", "set_position"},
    {"window", "set_simple_fullscreen"}, {"window", "set_size"},
    {"window", "set_visible_on_all_workspaces"}, {"window", "show"},
    {"window", "start_dragging"}, {"window", "theme"}, {"window", "title"},
    {"window", "unminimize"},
});

// Gives the one order that the static_assert and the binary search share; changing it for one
// alone would make lookups miss. Text compares by character code and a prefix comes first, so
// "set_icon" precedes "set_icon_as_template", which precedes "set_icon_with_as_template".
constexpr bool grant_less(const Grant& a, const Grant& b) {
    return a.plugin < b.plugin || (a.plugin == b.plugin && a.operation < b.operation);
}
// An entry added in the wrong place stops the build here instead of being silently missed by the
// search. Duplicates pass, as they do not break the order.
static_assert(std::is_sorted(kGrants.begin(), kGrants.end(), grant_less));

// Three labels are exact and the last is a family: "pin-7" and "pin-" fit it, "pin" does not. Keep
// the count equal to the list: a larger count would add an empty pattern, and that matches an
// empty label.
constexpr std::array<std::string_view, 4> kWindows = {"main", "fullscreen-viewer",
                                                      "multi-fullscreen-viewer", "pin-*"};

}  // namespace

// Walks both strings together and, on a mismatch, returns to the latest star and lets it take one
// more character. For "a*bc" on "abbc" the star first takes nothing, "b" fits, then "c" meets the
// second "b"; the retry has the star take one "b", and "bc" fits the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one back-track point: linear for the patterns we use.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Starts with the star matching nothing; mark remembers where its run begins in the
            // text.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // Only the latest star needs retrying, as a longer run for an earlier one could not
            // open up a match that this one misses.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so anything but stars left in the pattern means no match: "pin-*"
    // fails on "pin".
    return p == pattern.size();
}

// The span refers to static storage and stays valid for the whole run.
std::span<const std::string_view> capability_windows() { return kWindows; }

// Only the operation's underscores change; the plug-in name is kept as given. The result serves
// the error text, while the grant lookup uses the underscored form.
std::string permission_name(std::string_view plugin, std::string_view operation) {
    std::string op(operation);
    std::replace(op.begin(), op.end(), '_', '-');
    return std::string(plugin) + ":allow-" + op;
}

// The plug-in and operation must match a grant exactly, with no wildcards. A refused close from a
// window labelled "x" reads: window.close not allowed on window "x"; missing permission
// window:allow-close. Remote content is refused first, whatever its label or the grants say, and
// its message says so. An unknown window and an absent grant give the same wording.
std::expected<void, std::string> check_capability(std::string_view label, bool local_content,
                                                  std::string_view plugin,
                                                  std::string_view operation) {
    const std::string denied = std::string(plugin) + "." + std::string(operation) +
                               " not allowed on window \"" + std::string(label) + "\"";
    const std::string missing = "; missing permission " + permission_name(plugin, operation);
    if (!local_content) return std::unexpected(denied + " from remote content" + missing);
    bool window_ok = std::any_of(kWindows.begin(), kWindows.end(),
                                 [&](std::string_view p) { return glob_match(p, label); });
    if (!window_ok) return std::unexpected(denied + missing);
    Grant wanted{plugin, operation};
    if (!std::binary_search(kGrants.begin(), kGrants.end(), wanted, grant_less)) {
        return std::unexpected(denied + missing);
    }
    return {};
}

}  // namespace vistelo::shell::assets
