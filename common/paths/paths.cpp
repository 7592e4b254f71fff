#include "common/paths/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/text/text.hpp"

namespace vistelo::paths {

namespace {

// Owns a file descriptor; closes it on destruction.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports close's own error (it can carry a deferred write error).
    int close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

std::unexpected<std::string> os_error(int err) { return std::unexpected(os_error_text(err)); }

// Environment folder variables count only when they hold an absolute path (the XDG rule): an
// empty or relative value would otherwise put our files under the working directory.
std::optional<path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return path(value);
}

std::optional<path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!result || !result->pw_dir || result->pw_dir[0] != '/') return std::nullopt;
    return path(result->pw_dir);
}

std::optional<path> local_app_data_base() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<path> roaming_app_data_base() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

// The path without trailing slashes ("/" stays "/"), so parent_path() names the real parent.
std::string strip_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::expected<void, std::string> make_dirs(const path& dir, mode_t mode) {
    if (dir.empty()) return {};
    const path clean = strip_trailing_slashes(dir.string());
    if (::mkdir(clean.c_str(), mode) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        const path parent = clean.parent_path();
        if (!parent.empty() && parent != clean) {
            if (auto made = make_dirs(parent, mode); !made) return made;
            if (::mkdir(clean.c_str(), mode) == 0) return {};
            err = errno;
        }
    }
    if (err == EEXIST) {
        // Someone (maybe a concurrent caller) made it; fine as long as it is a folder.
        struct stat st {};
        if (::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    return os_error(err);
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Name of the i-th unique temp file: "<stem>.<pid>-<n>.<ext>", still ending in the temp
// extension so whoever sweeps "*.tmp" leftovers recognises it.
path unique_temp_path(const path& target, std::string_view temp_extension, unsigned long n) {
    const path first = temp_path_for(target, temp_extension);
    std::string name = first.filename().string();
    name.resize(name.size() - temp_extension.size());  // keeps the dot before the extension
    name += std::to_string(::getpid()) + "-" + std::to_string(n) + ".";
    name += temp_extension;
    return first.parent_path() / name;
}

std::atomic<unsigned long> g_temp_counter{0};

// Removes the temp file unless the rename has taken it over.
struct TempGuard {
    path file;
    bool armed = true;
    ~TempGuard() {
        if (armed) ::unlink(file.c_str());
    }
};

}  // namespace

std::string os_error_text(int err) {
    char buffer[256];
    // GNU strerror_r: may return a static string instead of filling the buffer.
    const char* message = ::strerror_r(err, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(err) + ")";
}

std::optional<path> app_data_dir() {
    if (auto base = local_app_data_base()) return join(*base, "vistelo");
    if (auto base = roaming_app_data_base()) return join(*base, "vistelo");
    return std::nullopt;
}

std::optional<path> app_data_path(std::string_view name) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return join(*dir, name);
}

CacheRoot resolve_cache_root_info() {
    if (const char* value = std::getenv("VISTELO_CACHE_DIR");
        value && value[0] == '/' && text::is_valid_utf8(value))
        return CacheRoot{path(value), true};
    if (auto base = local_app_data_base()) return CacheRoot{join(*base, "vistelo"), false};
    return CacheRoot{user_temp_path(), false};
}

path resolve_cache_root() { return resolve_cache_root_info().root; }

path system_temp_dir() {
    if (auto dir = absolute_env("TMPDIR")) return *dir;
    return "/tmp";
}

path user_temp_path() { return join(system_temp_dir(), "vistelo-" + std::to_string(::geteuid())); }

std::expected<path, std::string> user_temp_dir() {
    const path dir = user_temp_path();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    // Open without following a symlink, then check what we actually opened: another user can
    // plant a folder or link of this name in a shared temp folder.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_error(errno);  // a symlink or a file in our place: ENOTDIR
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    if (st.st_uid != ::geteuid()) return os_error(EACCES);
    // Our own folder, but umask or an earlier run may have left it open to others.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return os_error(errno);
    return dir;
}

path join(const path& folder, std::string_view name) {
    if (folder.empty()) return path(name);
    std::string out = folder.string();
    while (!out.empty() && out.back() == '/') out.pop_back();
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    out += '/';
    out += name;
    return path(out);
}

std::string absolute_normal(std::string_view given, std::string_view base) {
    if (given.empty()) return {};
    path whole{std::string(given)};
    if (whole.is_relative() && base.starts_with('/')) whole = path(std::string(base)) / whole;
    std::string out = whole.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::expected<void, std::string> ensure_dir(const path& dir) { return make_dirs(dir, 0700); }

std::expected<void, std::string> ensure_dir_mode(const path& dir, mode_t mode) {
    return make_dirs(dir, mode);
}

namespace {

int open_folder_at(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why the opened folder is not private by `rule`; none when it is.
std::optional<std::string> why_not_private(int fd, const path& shown, PrivateRule rule) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return shown.string() + ": " + os_error_text(errno);
    if (st.st_uid != ::geteuid()) return shown.string() + " belongs to another user";
    const unsigned mode = st.st_mode & 0777;
    if (rule == PrivateRule::mode_0700 && mode != 0700) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", mode);
        return shown.string() + " has mode " + text + ", not 0700";
    }
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) return shown.string() + " can be written by other users";
    return std::nullopt;
}

// Why `name` could not be opened as a folder (`err`): it is missing, a link or a file stands
// there, or the system's reason.
std::string why_not_folder(int at, const char* name, const path& shown, int err) {
    if (err == ENOENT) return shown.string() + " does not exist";
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return shown.string() + " is a link";
        if (!S_ISDIR(st.st_mode)) return shown.string() + " is not a folder";
    }
    return shown.string() + ": " + os_error_text(err);
}

bool is_link_at(int at, const char* name) {
    struct stat st {};
    return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Drops the group and other bits of what `fd` holds, when it is ours.
void drop_others(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 07700);
}

void make_private_below(int dir_fd, int depth) {
    if (depth > 64) return;  // absurd nesting: leave that branch rather than run out of descriptors
    const int listing = ::dup(dir_fd);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (d == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        if (S_ISDIR(st.st_mode)) {
            Fd sub(open_folder_at(dir_fd, name));
            if (!sub) continue;
            drop_others(sub.get());
            make_private_below(sub.get(), depth + 1);
        } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            // Opened, not changed by name: what is changed is the file that was looked at.
            Fd file(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat now {};
            if (file && ::fstat(file.get(), &now) == 0 && S_ISREG(now.st_mode)) drop_others(file.get());
        }
    }
    ::closedir(d);
}

}  // namespace

std::expected<path, std::string> private_dir(const path& root, std::string_view sub, bool create) {
    Fd cur(open_folder_at(AT_FDCWD, root.c_str()));
    if (!cur && errno == ENOENT && create) {
        if (auto made = make_dirs(root, 0700); !made) return std::unexpected(made.error());
        cur.reset(open_folder_at(AT_FDCWD, root.c_str()));
    }
    if (!cur) {
        const int err = errno;
        return std::unexpected(why_not_folder(AT_FDCWD, root.c_str(), root, err));
    }
    if (auto why = why_not_private(cur.get(), root, PrivateRule::no_other_writers)) return std::unexpected(*why);
    path shown = root;
    while (!sub.empty()) {
        const std::size_t slash = sub.find('/');
        const std::string part(sub.substr(0, slash));
        sub = slash == std::string_view::npos ? std::string_view() : sub.substr(slash + 1);
        if (part.empty()) continue;
        if (part == "." || part == "..") return os_error(EINVAL);
        shown = join(shown, part);
        const char* name = part.c_str();
        if (create && ::mkdirat(cur.get(), name, 0700) != 0 && errno != EEXIST) return os_error(errno);
        int fd = open_folder_at(cur.get(), name);
        // A link in place of one of our folders is taken away, never followed.
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link_at(cur.get(), name) &&
            ::unlinkat(cur.get(), name, 0) == 0) {
            if (create && ::mkdirat(cur.get(), name, 0700) != 0 && errno != EEXIST) return os_error(errno);
            fd = open_folder_at(cur.get(), name);
        }
        if (fd < 0) {
            const int err = errno;
            return std::unexpected(why_not_folder(cur.get(), name, shown, err));
        }
        cur.reset(fd);
        if (auto why = why_not_private(cur.get(), shown, PrivateRule::no_other_writers)) return std::unexpected(*why);
    }
    return shown;
}

std::optional<std::string> private_folder_problem(const path& dir, PrivateRule rule) {
    Fd fd(open_folder_at(AT_FDCWD, dir.c_str()));
    if (!fd) {
        const int err = errno;
        return why_not_folder(AT_FDCWD, dir.c_str(), dir, err);
    }
    return why_not_private(fd.get(), dir, rule);
}

std::expected<path, std::string> private_cache_dir(std::string_view sub, bool create) {
    return private_dir(resolve_cache_root(), sub, create);
}

namespace {

mode_t& saved_user_umask() {
    static mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

}  // namespace

void keep_created_files_private() { saved_user_umask() = ::umask(077); }

mode_t user_umask() { return saved_user_umask(); }

void make_tree_private(const path& root) {
    Fd fd(open_folder_at(AT_FDCWD, root.c_str()));
    if (!fd) return;
    drop_others(fd.get());
    make_private_below(fd.get(), 0);
}

path temp_path_for(const path& target, std::string_view temp_extension) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension; ".." has none either.
    std::string stem = dot == std::string::npos || dot == 0 || name == ".." ? name
                                                                             : name.substr(0, dot);
    stem += '.';
    stem += temp_extension;
    return target.parent_path() / stem;
}

std::expected<void, std::string> write_file_atomic(const path& target, std::string_view bytes,
                                                   const AtomicWriteOptions& options) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return os_error(EISDIR);
    if (target.has_parent_path()) {
        if (auto made = ensure_dir(target.parent_path()); !made) return made;
    }

    // O_EXCL: a file of the temp name that we did not create is never truncated or replaced.
    const mode_t new_mode = options.mode.value_or(0600);
    TempGuard guard{temp_path_for(target, options.temp_extension)};
    int raw = ::open(guard.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
    int open_err = raw < 0 ? errno : 0;
    for (int attempt = 0; raw < 0 && open_err == EEXIST && attempt < 1000; ++attempt) {
        guard.file = unique_temp_path(target, options.temp_extension, g_temp_counter.fetch_add(1));
        raw = ::open(guard.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
        open_err = raw < 0 ? errno : 0;
    }
    if (raw < 0) {
        guard.armed = false;  // nothing of ours to remove
        return os_error(open_err);
    }
    Fd fd(raw);

    if (options.keep_mode) {
        struct stat old {};
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            // Owner first: chown may clear set-id bits that fchmod then restores. Only root
            // may give a file away; others keep their own ownership.
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM &&
                errno != EINVAL)
                return os_error(errno);
            if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return os_error(errno);
        }
    }

    if (const int err = write_all(fd.get(), bytes)) return os_error(err);
    if (options.fsync) {
        if (const int err = fsync_retrying(fd.get())) return os_error(err);
    }
    if (const int err = fd.close_checked()) return os_error(err);

    if (::rename(guard.file.c_str(), target.c_str()) != 0) return os_error(errno);
    guard.armed = false;

    if (options.fsync) {
        // Makes the rename itself durable. The new content is already in place here, so a
        // failure is reported for the durability it denies, not as an unwritten file.
        const path folder = target.has_parent_path() ? target.parent_path() : path(".");
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return os_error(errno);
        if (const int err = fsync_retrying(dir.get()); err && err != EINVAL) return os_error(err);
    }
    return {};
}

namespace {

template <typename Put>
int put_all(std::string_view bytes, Put put) {
    while (!bytes.empty()) {
        const ssize_t n = put(bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
    return put_all(bytes, [fd](std::string_view b) { return ::write(fd, b.data(), b.size()); });
}

int send_all(int fd, std::string_view bytes) {
    return put_all(bytes, [fd](std::string_view b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); });
}

std::expected<void, std::string> random_bytes(std::span<unsigned char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("unable to read random bytes: " + os_error_text(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// Reads to the end, or fails with EFBIG once more than `limit` bytes came.
std::expected<std::string, std::string> read_to_end(int fd, std::size_t limit) {
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > limit - out.size()) return os_error(EFBIG);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> read_file(const path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_error(errno);
    return read_to_end(fd.get(), std::numeric_limits<std::size_t>::max());
}

namespace {

std::expected<std::string, std::string> read_plain_file(const path& file, std::size_t limit, bool own) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores it.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (own ? O_NOFOLLOW : 0)));
    if (!fd) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (own && st.st_uid != ::geteuid()) return os_error(EACCES);
    return read_to_end(fd.get(), limit);
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const path& file, std::size_t limit) {
    return read_plain_file(file, limit, false);
}

std::expected<std::string, std::string> read_own_regular_file(const path& file, std::size_t limit) {
    return read_plain_file(file, limit, true);
}

}  // namespace vistelo::paths
