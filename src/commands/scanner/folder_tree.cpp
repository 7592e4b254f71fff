/*
 * Lists one level of a folder for a tree view and works out parent paths. scan_tree_children
 * checks the folder, reads its entries once, gathers sub-folders and images in two keyed lists,
 * sorts each and joins them with the folders in front; holds_images opens each sub-folder in turn
 * to see whether it has an image. scan_tree_children_json turns the result into an array or passes
 * the error on. get_parent_folder works on text alone and never touches the disk.
 */
#include "src/commands/scanner/folder_tree.hpp"

#include <algorithm>
#include <cerrno>

#include "common/paths/paths.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/commands/scanner/fs.hpp"

namespace vistelo::scanner {

json::Value to_json(const TreeEntry& e) {
    json::Value v = json::Value::object();
    v.add("entry_type", e.is_folder ? "folder" : "file");
    v.add("path", e.path);
    v.add("name", e.name);
    v.add("has_images", e.has_images);
    v.add("file_size", static_cast<unsigned long long>(e.file_size));
    return v;
}

namespace {

std::string io_error(std::string_view operation, int err) {
    const char* kind = err == ENOENT                   ? "not_found"
                       : (err == EACCES || err == EPERM) ? "permission_denied"
                                                         : "scan_failed";
    return std::string(kind) + ": " + std::string(operation) + ": " + paths::os_error_text(err);
}

// Only direct children count, and the first accepted one ends the look.
bool holds_images(const std::string& folder) {
    auto dir = DirReader::open(folder);
    // A sub-folder that cannot be opened counts as having no images, so it does not make the whole
    // listing fail.
    if (!dir) return false;
    while (auto e = dir->next())
        if (image::probe_image_file(join_path(folder, e->name))) return true;
    return false;
}

// Keeps the lower-cased name beside its entry, so it is computed once and not at every comparison.
struct Keyed {
    std::string key;
    TreeEntry entry;
};

void sort_by_name(std::vector<Keyed>& items) {
    // Names that differ only in case, such as "A.png" and "a.png", have equal keys and stay in
    // directory order.
    std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
}

}  // namespace

std::expected<std::vector<TreeEntry>, std::string> scan_tree_children(const std::string& folder) {
    const auto st = stat_follow(folder);
    if (!st) return std::unexpected(io_error("metadata", st.error()));
    // Tested before opening, so a plain file gets this message and not a read_dir error.
    if (!S_ISDIR(st->st_mode)) return std::unexpected(std::string("Not a directory"));
    auto dir = DirReader::open(folder);
    if (!dir) return std::unexpected(io_error("read_dir", dir.error()));

    std::vector<Keyed> folders, files;
    while (auto e = dir->next()) {
        std::string path = join_path(folder, e->name);
        // Two views of the entry are needed: `type` describes the entry itself and `target` what
        // it leads to. A link to a folder is therefore listed as a folder, and a real folder whose
        // stat fails is still recognised below and kept away from the image probe.
        const unsigned char type = entry_type(path, e->type);
        const auto target = stat_follow(path);
        if (target && S_ISDIR(target->st_mode)) {
            const bool has = holds_images(path);
            // The inner braces fill TreeEntry by position, so reordering its fields would change
            // what is stored here without a compile error for the two strings.
            folders.push_back({lower_text(e->name), {true, path_text(path), path_text(e->name), has, 0}});
            continue;
        }
        if (type == DT_DIR) continue;  // a folder we could not examine
        if (const auto probe = image::probe_image_file(path)) {
            files.push_back({lower_text(e->name),
                             {false, path_text(path), path_text(e->name), false, probe->target.file_size}});
        }
    }
    sort_by_name(folders);
    sort_by_name(files);
    std::vector<TreeEntry> out;
    out.reserve(folders.size() + files.size());
    for (auto& k : folders) out.push_back(std::move(k.entry));
    for (auto& k : files) out.push_back(std::move(k.entry));
    return out;
}

std::expected<json::Value, std::string> scan_tree_children_json(const std::string& folder) {
    auto entries = scan_tree_children(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    json::Value out = json::Value::array();
    for (const auto& e : *entries) out.push(to_json(e));
    return out;
}

namespace {

// Drops trailing separators and trailing "." components, never the root itself.
std::string_view trim_tail(std::string_view s) {
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        if (s.size() >= 2 && s.ends_with("/.")) {
            // Removes only the dot, leaving the slash for the next pass: "/a/b/./" becomes
            // "/a/b/.", then "/a/b/", then "/a/b". "/." ends as "/".
            s.remove_suffix(1);
            continue;
        }
        return s;
    }
}

}  // namespace

std::optional<std::string> get_parent_folder(std::string_view folder) {
    const std::string_view s = trim_tail(folder);
    if (s.empty() || s.find_first_not_of('/') == std::string_view::npos) return std::nullopt;
    const auto slash = s.rfind('/');
    // A single relative component such as "photos" has the empty text as its parent, which differs
    // from having none.
    if (slash == std::string_view::npos) return std::string();
    // Trimmed again because separators may be doubled: "/a//b" leaves "/a/" and then "/a". For
    // "/a" nothing is left before the slash, so the parent is the root. ".." is treated like any
    // other name, so "/a/.." gives "/a".
    const std::string_view parent = trim_tail(s.substr(0, slash));
    if (parent.empty()) return std::string("/");
    return path_text(parent);
}

}  // namespace vistelo::scanner
