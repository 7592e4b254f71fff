/*
 * Collects the pictures of a folder, and of its subfolders on request, and returns them sorted
 * together with a count of all that were seen. Walk goes depth first over its own stack of frames,
 * probing each child and keeping results up to the limit while it goes on counting. The sort comes
 * after the walk, so the limit keeps the first pictures met, not the first in the requested order.
 * Entries for the caller are built last, from the sorted probes.
 */
#include "src/commands/scanner/compare_walk.hpp"

#include <set>
#include <utility>

#include "common/text/text.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/commands/scanner/fs.hpp"
#include "src/commands/scanner/natural_sort.hpp"
#include "src/commands/scanner/sort_util.hpp"

namespace vistelo::scanner {

// Written straight to text, as the folder listing is.
json::Value to_json(const CompareFolderScan& scan) {
    std::string out = "{\"images\":[";
    for (std::size_t i = 0; i < scan.images.size(); ++i) {
        if (i) out.push_back(',');
        write_json(out, scan.images[i]);
    }
    out += scan.truncated ? "],\"truncated\":true" : "],\"truncated\":false";
    out += ",\"total_seen\":" + std::to_string(scan.total_seen);
    out += ",\"limit\":" + std::to_string(scan.limit);
    out.push_back('}');
    return json::Value::written(std::move(out));
}

namespace {

struct Child {
    std::string name;
    std::string lower;
    unsigned char type;
    bool folder_link;
};

// A folder being walked: its children are read and sorted once on entry, and `next` marks where to
// resume after a subfolder is finished.
struct Frame {
    std::string path;
    std::string rel;  // relative to the requested folder, "/"-separated, bytes
    std::vector<Child> children;
    std::size_t next = 0;
};

class Walk {
public:
    Walk(bool recursive, std::uint64_t limit) : recursive_(recursive), limit_(limit) {}

    void run(const std::string& folder) {
        enter(folder, "");
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.children.size()) {
                stack_.pop_back();
                continue;
            }
            // Taken out of the frame with `next` already advanced, because entering a subfolder
            // can reallocate the stack, and the walk must later resume behind this child.
            const Child child = std::move(top.children[top.next++]);
            std::string path = join_path(top.path, child.name);
            std::string rel = top.rel.empty() ? child.name : top.rel + "/" + child.name;
            // The probe comes before the dot test, so a picture whose own name starts with a dot
            // is counted; the dot only keeps folders from being entered.
            if (auto probe = image::probe_image_file(path)) {
                ++total_seen;
                if (images.size() < limit_) {
                    images.push_back({std::move(path), std::move(*probe)});
                    rels.push_back(std::move(rel));
                }
                continue;
            }
            if (!recursive_ || starts_with_dot(child.name)) continue;
            const bool folder = child.type == DT_DIR || child.folder_link ||
                                (child.type == DT_UNKNOWN && is_directory(path));
            if (folder) enter(path, std::move(rel));  // `top` may dangle from here on
        }
    }

    std::vector<ProbedImage> images;
    // In step with `images`: rels[i] is the relative path of images[i] until the images are
    // sorted.
    std::vector<std::string> rels;
    std::uint64_t total_seen = 0;

private:
    // A name that is not valid UTF-8 never counts as hidden by its dot.
    static bool starts_with_dot(std::string_view name) {
        return !name.empty() && name.front() == '.' && text::is_valid_utf8(name);
    }

    void enter(const std::string& path, std::string rel) {
        // A folder is known by its device and inode: every link to it, or to a parent of it,
        // leads to the same pair, so loops end and no folder is walked twice.
        const auto st = stat_follow(path);
        // Marked as visited before it is opened. A folder that cannot be read adds nothing and
        // raises no error.
        if (!st || !visited_.emplace(st->st_dev, st->st_ino).second) return;
        auto dir = DirReader::open(path);
        if (!dir) return;
        Frame frame{path, std::move(rel), {}, 0};
        while (auto e = dir->next()) {
            Child c{std::string(e->name), lower_text(e->name), e->type, false};
            if (c.type == DT_LNK || c.type == DT_UNKNOWN) {
                const std::string child_path = join_path(path, c.name);
                c.type = entry_type(child_path, c.type);
                c.folder_link = c.type == DT_LNK && is_directory(child_path);
            }
            frame.children.push_back(std::move(c));
        }
        // Plain files and real folders first, links to folders after them; then by name.
        std::stable_sort(frame.children.begin(), frame.children.end(), [](const Child& a, const Child& b) {
            // A real folder is thus entered before a link to it in the same parent, and its
            // pictures keep the real path. A link inside an earlier sibling folder can still reach
            // it first.
            if (a.folder_link != b.folder_link) return b.folder_link;
            return a.lower < b.lower;
        });
        stack_.push_back(std::move(frame));
    }

    bool recursive_;
    std::uint64_t limit_;
    std::vector<Frame> stack_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

CompareFolderScan scan_compare_folder(const std::string& folder, std::string_view sort_mode, bool recursive,
                                      std::optional<std::uint64_t> limit) {
    CompareFolderScan out;
    out.limit = limit.value_or(kDefaultCompareLimit);
    // A path that is no folder gives an empty result, not an error, with the limit in force still
    // filled in.
    if (!is_directory(folder)) return out;

    Walk walk(recursive, out.limit);
    walk.run(folder);
    out.total_seen = walk.total_seen;
    // Taken before entries are built, so it speaks of the limit alone. With a limit of 2 and three
    // pictures seen it is true.
    out.truncated = walk.images.size() < walk.total_seen;

    std::vector<ProbedImage>& images = walk.images;
    const SortMode mode = parse_sort_mode(sort_mode);
    if (mode == SortMode::Modified || mode == SortMode::Size) {
        sort_probed_images(images, mode);
    } else {
        std::vector<std::string> keys;
        keys.reserve(images.size());
        for (const auto& rel : walk.rels) {
            std::string lower = lower_text(rel);
            // Keys cover the whole relative path, so subfolder names take part in the order. Under
            // Name the text compares byte by byte, which puts "a/10.png" before "a/2.png".
            keys.push_back(mode == SortMode::Name ? std::move(lower) : natural_sort_key(lower));
        }
        stable_sort_by_keys(images, keys, std::less<>());
    }

    out.images.reserve(images.size());
    // A picture whose entry cannot be built is left out but stays in total_seen, so the list can
    // be shorter than that count without being truncated.
    for (const auto& i : images)
        if (auto e = build_image_entry(i.path, i.probe)) out.images.push_back(std::move(*e));
    return out;
}

}  // namespace vistelo::scanner
