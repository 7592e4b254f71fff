#include "src/app/cache_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/paths/paths.hpp"

namespace vistelo::app {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Sub-folders the programs write temp files into.
constexpr std::array<std::string_view, 7> kTempFolders{
    "thumbs", "compare", "previews", "pin-sessions", "pin-snapshots", "clipboard", "automation-requests"};
constexpr std::array<std::string_view, 3> kCappedFolders{"thumbs", "compare", "previews"};
constexpr std::array<std::string_view, 3> kWipedFolders{"pin-snapshots", "pin-sessions", "clipboard"};
// Stems of the stored files whose atomic writes leave "<stem>.tmp" (or "<stem>.<pid>-<n>.tmp").
constexpr std::array<std::string_view, 5> kStoredStems{"state", "history", "folder_positions",
                                                      "agent-integration", "update-manifest-cache"};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { int f = fd_; fd_ = -1; return f; }
private:
    int fd_;
};

struct Dir {
    explicit Dir(int fd) : dir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (!dir && fd >= 0) ::close(fd);
    }
    ~Dir() { if (dir) ::closedir(dir); }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* dir;
};

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
}

// What a walk sees of one non-folder entry (a link is such an entry, never followed).
struct Entry {
    const char* name;
    const struct stat& st;
    std::size_t folder;  // index into the walk's folder list
};

// Depth-first walk below `dir_fd`, never through a link; `visit` answers whether to delete.
// `folders` collects each folder's path below the start ("" for the start itself).
class Walk {
public:
    explicit Walk(std::function<bool(const Entry&)> visit) : visit_(std::move(visit)) {}
    void run(int dir_fd) { descend(dir_fd, "", 0); }
    std::uint64_t removed = 0;
    std::vector<std::string> folders;

private:
    void descend(int dir_fd, std::string relative, int depth) {
        if (depth > 64) return;  // absurd nesting: give up on this branch rather than run out of fds
        Dir d(::dup(dir_fd));
        if (!d.dir) return;
        const std::size_t id = folders.size();
        folders.push_back(std::move(relative));
        while (struct dirent* e = ::readdir(d.dir)) {
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            struct stat st {};
            if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                Fd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.get() < 0) continue;
                const std::string& here = folders[id];
                descend(sub.get(), here.empty() ? std::string(name) : here + "/" + name, depth + 1);
                continue;
            }
            if (visit_(Entry{name, st, id}) && ::unlinkat(dir_fd, name, 0) == 0) ++removed;
        }
    }
    std::function<bool(const Entry&)> visit_;
};

// Opens `relative` (a/b/c) below `base` one level at a time, never through a link.
int open_below(int base, const std::string& relative) {
    int cur = ::dup(base);
    std::size_t start = 0;
    while (cur >= 0 && start < relative.size()) {
        auto next = relative.find('/', start);
        if (next == std::string::npos) next = relative.size();
        const std::string part = relative.substr(start, next - start);
        int sub = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(cur);
        cur = sub;
        start = next + 1;
    }
    return cur;
}

// The folder `name` directly under `root_fd`, only when it is a real folder (not a link).
int open_sub(int root_fd, std::string_view name) {
    return ::openat(root_fd, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_temp_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    return ext == "partial" || ext == "lock" || ext == "tmp";
}

// "<stem>.tmp" or the atomic writer's clash form "<stem>.<pid>-<n>.tmp".
bool is_stored_file_leftover(std::string_view name) {
    constexpr std::string_view kTmp = ".tmp";
    if (name.size() <= kTmp.size() || !name.ends_with(kTmp)) return false;
    auto base = name.substr(0, name.size() - kTmp.size());
    for (auto stem : kStoredStems) {
        if (base == stem) return true;
        if (base.size() > stem.size() + 1 && base.starts_with(stem) && base[stem.size()] == '.') {
            auto tag = base.substr(stem.size() + 1);
            auto dash = tag.find('-');
            if (dash == std::string_view::npos || dash == 0 || dash + 1 == tag.size()) continue;
            auto digits = [](std::string_view s) {
                return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (digits(tag.substr(0, dash)) && digits(tag.substr(dash + 1))) return true;
        }
    }
    return false;
}

void remove_stored_leftovers(const std::filesystem::path& folder, std::uint64_t& removed) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return;
    Dir d(::dup(fd.get()));
    if (!d.dir) return;
    while (struct dirent* e = ::readdir(d.dir)) {
        if (!is_stored_file_leftover(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlinkat(fd.get(), e->d_name, 0) == 0) ++removed;
    }
}

struct CacheFile {
    std::uint32_t cache;   // index into kCappedFolders
    std::uint32_t folder;  // index into that cache's folder list
    std::string name;
    std::uint64_t size;
    std::int64_t mtime;
};

}  // namespace

std::int64_t wall_clock_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

CleanupReport clean_cache(const CleanupOptions& options) {
    CleanupReport report;
    Fd root(::open(options.cache_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    std::vector<CacheFile> files;
    std::array<int, kCappedFolders.size()> folder_fds{};
    std::vector<std::unique_ptr<Fd>> keep;
    std::array<std::vector<std::string>, kCappedFolders.size()> folder_lists;
    std::uint64_t total = 0;

    if (root.get() >= 0) {
        // 1. One walk per cache folder does the age prune, the temp removal and the cap's
        //    collection. Age is exact in nanoseconds; a file at the limit, or from the future, stays.
        const std::array<std::uint64_t, 3> max_ages{kThumbsMaxAgeSeconds, kCompareMaxAgeSeconds,
                                                    kPreviewsMaxAgeSeconds};
        for (std::size_t i = 0; i < kCappedFolders.size(); ++i) {
            keep.push_back(std::make_unique<Fd>(open_sub(root.get(), kCappedFolders[i])));
            folder_fds[i] = keep.back()->get();
            if (folder_fds[i] < 0) continue;
            const std::int64_t limit = static_cast<std::int64_t>(max_ages[i]) * kNsPerSecond;
            Walk walk([&](const Entry& e) {
                const std::int64_t mtime = mtime_ns(e.st);
                if (options.now_ns - mtime > limit) {
                    ++report.aged_out;
                    return true;
                }
                if (is_temp_name(e.name)) {
                    ++report.temp_removed;
                    return true;
                }
                auto size = static_cast<std::uint64_t>(e.st.st_size);
                files.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(e.folder), e.name,
                                 size, mtime});
                total += size;
                return false;
            });
            walk.run(folder_fds[i]);
            folder_lists[i] = std::move(walk.folders);
        }

        // 2. Leftover temp files in the other folders our programs write.
        for (auto name : kTempFolders) {
            if (std::find(kCappedFolders.begin(), kCappedFolders.end(), name) != kCappedFolders.end()) continue;
            Fd sub(open_sub(root.get(), name));
            if (sub.get() < 0) continue;
            const bool automation = name == "automation-requests";
            Walk walk([&](const Entry& e) {
                if (!is_temp_name(e.name)) return false;
                return !(automation &&
                         options.now_ns - mtime_ns(e.st) < kAutomationTempGraceSeconds * kNsPerSecond);
            });
            walk.run(sub.get());
            report.temp_removed += walk.removed;
        }
    }
    remove_stored_leftovers(options.cache_root, report.temp_removed);
    if (options.app_data_dir && *options.app_data_dir != options.cache_root) {
        remove_stored_leftovers(*options.app_data_dir, report.temp_removed);
    }
    if (root.get() < 0) return report;

    // 3. The previous run's pin and clipboard folders, before the cap is applied.
    for (auto name : kWipedFolders) {
        std::error_code ec;
        // remove_all removes a link as a link and never descends through one.
        std::filesystem::remove_all(paths::join(options.cache_root, name), ec);
    }

    // 4. Size cap over the caches: oldest first, stable for equal times.
    if (total > options.size_limit) {
        std::stable_sort(files.begin(), files.end(),
                         [](const CacheFile& a, const CacheFile& b) { return a.mtime < b.mtime; });
        // Folders are re-opened level by level (never through a link) and kept open while
        // their files come up; a small cache is enough because shards repeat.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<Fd>> opened;
        for (const auto& f : files) {
            if (total <= options.size_limit) break;
            auto key = std::make_pair(f.cache, f.folder);
            auto it = opened.find(key);
            if (it == opened.end()) {
                if (opened.size() >= 512) opened.clear();
                const int base = folder_fds[f.cache];
                it = opened.emplace(key, std::make_unique<Fd>(open_below(base, folder_lists[f.cache][f.folder])))
                         .first;
            }
            const int parent = it->second->get();
            if (parent < 0) continue;
            if (::unlinkat(parent, f.name.c_str(), 0) == 0) {
                total = f.size > total ? 0 : total - f.size;
                ++report.capped;
            }
        }
    }
    report.cache_bytes_after = total;
    return report;
}

void clean_cache_at_start() {
    CleanupOptions options;
    options.app_data_dir = paths::app_data_dir();
    // What the program keeps is the user's alone; files and folders an older run left open
    // are closed. The app-data folder is ours by its name; of a cache root named elsewhere
    // only our own folders are.
    if (options.app_data_dir) paths::make_tree_private(*options.app_data_dir);
    auto root = paths::private_cache_dir();
    if (!root) {
        std::fprintf(stderr, "Cache folder not used, so thumbnails are not kept and automation requests are refused: %s\n",
                     root.error().c_str());
    } else {
        options.cache_root = *root;
        if (options.app_data_dir != options.cache_root) {
            for (auto name : kTempFolders) paths::make_tree_private(paths::join(options.cache_root, name));
        }
    }
    options.now_ns = wall_clock_ns();
    (void)clean_cache(options);
}

}  // namespace vistelo::app
