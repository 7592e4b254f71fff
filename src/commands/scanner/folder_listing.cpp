#include "src/commands/scanner/folder_listing.hpp"

#include "common/text/text.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/commands/scanner/fs.hpp"
#include "src/commands/scanner/natural_sort.hpp"
#include "src/commands/scanner/sort_util.hpp"

namespace vistelo::scanner {

SortMode parse_sort_mode(std::string_view text) {
    if (text == "name") return SortMode::Name;
    if (text == "modified") return SortMode::Modified;
    if (text == "size") return SortMode::Size;
    return SortMode::Natural;
}

json::Value to_json(ImageEntry e) {
    json::Value v = json::Value::object();
    v.as_object().reserve(8);
    v.add("path", std::move(e.path));
    v.add("filename", std::move(e.filename));
    v.add("file_size", static_cast<unsigned long long>(e.file_size));
    v.add("modified", std::move(e.modified));
    v.add("modified_unix_nanos", std::move(e.modified_unix_nanos));
    v.add("content_signature", std::move(e.content_signature));
    v.add("is_symlink", e.is_symlink);
    v.add("symlink_target_path",
          e.symlink_target_path ? json::Value(std::move(*e.symlink_target_path)) : json::Value());
    return v;
}

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

struct TimeKey {
    bool readable = false;
    struct timespec mtime {};
};

}  // namespace

void sort_image_paths(std::vector<std::string>& paths, SortMode mode) {
    switch (mode) {
        case SortMode::Natural: {
            std::vector<std::string> keys;
            keys.reserve(paths.size());
            for (const auto& p : paths) {
                const std::string_view name = file_name_of(p);
                keys.push_back(text::is_valid_utf8(name) ? natural_sort_key(name) : std::string());
            }
            stable_sort_by_keys(paths, keys, std::less<>());
            return;
        }
        case SortMode::Name: {
            std::vector<std::string_view> keys;
            keys.reserve(paths.size());
            for (const auto& p : paths) keys.push_back(file_name_of(p));
            // The keys view into `paths`, so order indices first and move afterwards.
            stable_sort_by_keys(paths, keys, std::less<>());
            return;
        }
        case SortMode::Modified: {
            std::vector<TimeKey> keys;
            keys.reserve(paths.size());
            FolderStat stat_at;
            for (const auto& p : paths) {
                const auto st = stat_at(p);
                keys.push_back(st ? TimeKey{true, st->st_mtim} : TimeKey{});
            }
            stable_sort_by_keys(paths, keys, [](const TimeKey& a, const TimeKey& b) {
                if (a.readable != b.readable) return a.readable;
                if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
                return a.mtime.tv_nsec > b.mtime.tv_nsec;
            });
            return;
        }
        case SortMode::Size: {
            std::vector<std::uint64_t> keys;
            keys.reserve(paths.size());
            FolderStat stat_at;
            for (const auto& p : paths) {
                const auto st = stat_at(p);
                keys.push_back(st ? static_cast<std::uint64_t>(st->st_size) : 0);
            }
            stable_sort_by_keys(paths, keys, std::greater<>());
            return;
        }
    }
}

std::vector<std::string> list_folder_images(const std::string& folder) {
    std::vector<std::string> out;
    if (!is_directory(folder)) return out;
    auto dir = DirReader::open(folder);
    if (!dir) return out;
    while (auto entry = dir->next()) {
        std::string path = join_path(folder, entry->name);
        if (image::probe_image_file(path)) out.push_back(std::move(path));
    }
    sort_image_paths(out, SortMode::Natural);
    return out;
}

std::optional<ImageEntry> build_image_entry(const std::string& path) {
    const auto probe = image::probe_image_file(path);
    if (!probe) return std::nullopt;
    const std::string_view name = file_name_of(path);
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    ImageEntry e;
    e.path = path_text(path);
    e.filename = std::string(name);
    e.file_size = probe->target.file_size;
    e.modified = image::format_file_time(probe->target.last_write_time);
    e.modified_unix_nanos = image::file_time_unix_nanos_text(probe->target.last_write_time);
    e.content_signature = image::build_content_signature(e.path, *probe);
    e.is_symlink = probe->is_symlink;
    if (probe->canonical_target) e.symlink_target_path = path_text(*probe->canonical_target);
    return e;
}

namespace {

std::vector<std::string> sorted_folder_images(const std::string& folder, std::string_view sort_mode) {
    const SortMode mode = parse_sort_mode(sort_mode);
    std::vector<std::string> paths = list_folder_images(folder);
    if (mode != SortMode::Natural) sort_image_paths(paths, mode);
    return paths;
}

}  // namespace

std::vector<ImageEntry> scan_folder(const std::string& folder, std::string_view sort_mode) {
    std::vector<ImageEntry> out;
    for (const auto& p : sorted_folder_images(folder, sort_mode))
        if (auto e = build_image_entry(p)) out.push_back(std::move(*e));
    return out;
}

// Straight into the answer: a list of 50k records is large enough that a second copy of it
// costs more than the listing itself.
json::Value scan_folder_json(const std::string& folder, std::string_view sort_mode) {
    const std::vector<std::string> paths = sorted_folder_images(folder, sort_mode);
    json::Value out = json::Value::array();
    out.as_array().reserve(paths.size());
    for (const auto& p : paths)
        if (auto e = build_image_entry(p)) out.push(to_json(std::move(*e)));
    return out;
}

}  // namespace vistelo::scanner
