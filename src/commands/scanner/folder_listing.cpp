/*
 * Turns one folder into an ordered list of image records, as values or as JSON text.
 * probe_folder_images joins each directory name to the folder, probes it once and keeps the
 * successes in natural order; scan_folder and scan_folder_json re-sort that list when another mode
 * is asked for, and build_image_entry makes a record from each stored probe. Both public sorts run
 * through sort_items and differ in where time and size come from: a fresh stat or the probe.
 * Images whose file name is not valid UTF-8 drop out only at the record step, so the probed list
 * can be longer than the answer.
 */
#include "src/commands/scanner/folder_listing.hpp"

#include <charconv>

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

// Takes the entry by value so that its strings can be moved into the object. A key added, renamed
// or reordered here needs the same change in write_json, or the two forms stop matching.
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

void write_json(std::string& out, const ImageEntry& e) {
    out += "{\"path\":";
    json::write_string(out, e.path);
    out += ",\"filename\":";
    json::write_string(out, e.filename);
    out += ",\"file_size\":";
    // A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room and its
    // error code needs no check.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, e.file_size).ptr);
    out += ",\"modified\":";
    json::write_string(out, e.modified);
    out += ",\"modified_unix_nanos\":";
    json::write_string(out, e.modified_unix_nanos);
    out += ",\"content_signature\":";
    json::write_string(out, e.content_signature);
    out += e.is_symlink ? ",\"is_symlink\":true" : ",\"is_symlink\":false";
    out += ",\"symlink_target_path\":";
    if (e.symlink_target_path) json::write_string(out, *e.symlink_target_path);
    else out += "null";
    out.push_back('}');
}

// The result is a view into `path` and must not outlive the text behind it. "/a/b.png" gives
// "b.png", and a text without a slash is returned whole.
std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// A default-constructed key stands for an item whose time could not be read.
struct TimeKey {
    bool readable = false;
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
};

// The orders of both lists: `path_of` gives an item's path, `read` its time and size (none
// when unreadable).
template <typename Item, typename PathOf, typename Read>
void sort_items(std::vector<Item>& items, SortMode mode, PathOf path_of, Read read) {
    // Each mode builds one key per item before sorting, so files are read once per item and not
    // once per comparison. Keys are pushed in item order: keys[i] belongs to items[i].
    switch (mode) {
        case SortMode::Natural: {
            std::vector<std::string> keys;
            keys.reserve(items.size());
            for (const auto& item : items) {
                const std::string_view name = file_name_of(path_of(item));
                // A name that is not valid UTF-8 gets the empty key. It sorts ahead of every
                // non-empty key, and several such names tie and keep their incoming order.
                keys.push_back(text::is_valid_utf8(name) ? natural_sort_key(name) : std::string());
            }
            stable_sort_by_keys(items, keys, std::less<>());
            return;
        }
        case SortMode::Name: {
            std::vector<std::string_view> keys;
            keys.reserve(items.size());
            // The views point into the items' own strings, which works because `path_of` returns a
            // reference; returning a copy would leave the keys dangling.
            for (const auto& item : items) keys.push_back(file_name_of(path_of(item)));
            // The keys view into `items`, so order indices first and move afterwards.
            stable_sort_by_keys(items, keys, std::less<>());
            return;
        }
        case SortMode::Modified: {
            std::vector<TimeKey> keys;
            keys.reserve(items.size());
            for (const auto& item : items) {
                const auto r = read(item);
                keys.push_back(r ? r->first : TimeKey{});
            }
            stable_sort_by_keys(items, keys, [](const TimeKey& a, const TimeKey& b) {
                // The flag is compared first, so a readable time before 1970, with negative
                // seconds, still precedes an unreadable one. Two unreadable keys are both zero and
                // tie.
                if (a.readable != b.readable) return a.readable;
                if (a.seconds != b.seconds) return a.seconds > b.seconds;
                return a.nanos > b.nanos;
            });
            return;
        }
        case SortMode::Size: {
            std::vector<std::uint64_t> keys;
            keys.reserve(items.size());
            for (const auto& item : items) {
                const auto r = read(item);
                // An unreadable file ties with an empty one, and the stable sort leaves the two in
                // their incoming order.
                keys.push_back(r ? r->second : 0);
            }
            stable_sort_by_keys(items, keys, std::greater<>());
            return;
        }
    }
}

using TimeAndSize = std::optional<std::pair<TimeKey, std::uint64_t>>;

}  // namespace

void sort_image_paths(std::vector<std::string>& paths, SortMode mode) {
    // Lives outside the reader lambda so that the open folder is kept from one item to the next.
    FolderStat stat_at;
    sort_items(paths, mode, [](const std::string& p) -> const std::string& { return p; },
               [&](const std::string& p) -> TimeAndSize {
                   const auto st = stat_at(p);
                   if (!st) return std::nullopt;
                   return std::pair{TimeKey{true, st->st_mtim.tv_sec, st->st_mtim.tv_nsec},
                                    static_cast<std::uint64_t>(st->st_size)};
               });
}

void sort_probed_images(std::vector<ProbedImage>& images, SortMode mode) {
    sort_items(images, mode, [](const ProbedImage& i) -> const std::string& { return i.path; },
               [](const ProbedImage& i) -> TimeAndSize {
                   // The probe already holds these values, so this reader always answers and the
                   // unreadable branches of sort_items are not taken for probed images.
                   const auto& t = i.probe.target;
                   return std::pair{TimeKey{true, t.last_write_unix_seconds, t.last_write_unix_nanos}, t.file_size};
               });
}

std::vector<ProbedImage> probe_folder_images(const std::string& folder) {
    std::vector<ProbedImage> out;
    if (!is_directory(folder)) return out;
    auto dir = DirReader::open(folder);
    if (!dir) return out;
    while (auto entry = dir->next()) {
        // join_path copies the name, which matters because entry->name is valid only until the
        // next call of next().
        std::string path = join_path(folder, entry->name);
        if (auto probe = image::probe_image_file(path)) out.push_back({std::move(path), std::move(*probe)});
    }
    sort_probed_images(out, SortMode::Natural);
    return out;
}

// Returns the paths as raw bytes and keeps those whose names are not valid UTF-8, unlike
// scan_folder, which leaves them out.
std::vector<std::string> list_folder_images(const std::string& folder) {
    std::vector<std::string> out;
    auto images = probe_folder_images(folder);
    out.reserve(images.size());
    for (auto& i : images) out.push_back(std::move(i.path));
    return out;
}

std::optional<ImageEntry> build_image_entry(const std::string& path) {
    const auto probe = image::probe_image_file(path);
    if (!probe) return std::nullopt;
    return build_image_entry(path, *probe);
}

std::optional<ImageEntry> build_image_entry(const std::string& path, const image::ImageFileProbe& probe) {
    const std::string_view name = file_name_of(path);
    // The name is empty when the path ends in "/". Only the last component is tested: invalid
    // bytes in a parent folder do not drop the record, they become U+FFFD in e.path.
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    ImageEntry e;
    e.path = path_text(path);
    e.filename = std::string(name);
    e.file_size = probe.target.file_size;
    e.modified = image::format_file_time(probe.target.last_write_time);
    e.modified_unix_nanos = image::file_time_unix_nanos_text(probe.target.last_write_time);
    // Reads e.path, so it has to come after that field is set; the signature is built from the
    // text form of the path, not its raw bytes.
    e.content_signature = image::build_content_signature(e.path, probe);
    e.is_symlink = probe.is_symlink;
    if (probe.canonical_target) e.symlink_target_path = path_text(*probe.canonical_target);
    return e;
}

namespace {

std::vector<ProbedImage> sorted_folder_images(const std::string& folder, std::string_view sort_mode) {
    const SortMode mode = parse_sort_mode(sort_mode);
    std::vector<ProbedImage> images = probe_folder_images(folder);
    // The images arrive in natural order and the sorts are stable, so files with equal time or
    // size stay in natural order among themselves.
    if (mode != SortMode::Natural) sort_probed_images(images, mode);
    return images;
}

void write_json_list(std::string& out, const std::vector<ProbedImage>& images, std::vector<ImageEntry>* listed) {
    // Starts with the two brackets. Two images with 50-byte paths give 2 + 2 * (100 + 200) = 602
    // bytes. This is only a reservation: a low guess costs a reallocation, not a wrong result.
    std::size_t estimate = 2;
    for (const auto& i : images) estimate += 2 * i.path.size() + 200;  // path, signature, the rest
    out.reserve(estimate);
    out.push_back('[');
    bool first = true;
    for (const auto& i : images) {
        auto e = build_image_entry(i.path, i.probe);
        if (!e) continue;
        // `first` is cleared only once a record has passed the check above, so a skipped image,
        // even the very first, leaves no stray comma.
        if (!first) out.push_back(',');
        first = false;
        write_json(out, *e);
        // The move empties the entry's strings, so it must follow write_json. Entries are
        // appended; `listed` is not cleared beforehand.
        if (listed) listed->push_back(std::move(*e));
    }
    out.push_back(']');
}

}  // namespace

std::vector<ImageEntry> scan_folder(const std::string& folder, std::string_view sort_mode) {
    std::vector<ImageEntry> out;
    for (const auto& i : sorted_folder_images(folder, sort_mode))
        if (auto e = build_image_entry(i.path, i.probe)) out.push_back(std::move(*e));
    return out;
}

// Straight to text: the page only forwards the list, and for 50k records a tree of values
// would cost several times the memory of the text it is written to.
json::Value scan_folder_json(const std::string& folder, std::string_view sort_mode, std::vector<ImageEntry>* listed) {
    const std::vector<ProbedImage> images = sorted_folder_images(folder, sort_mode);
    std::string out;
    write_json_list(out, images, listed);
    return json::Value::written(std::move(out));
}


}  // namespace vistelo::scanner
