/*
 * Wraps the system calls used by the listings and turns path bytes into text. Paths stay raw bytes
 * for system calls, while path_text and lower_text make the forms used for answers and sort keys.
 * stat_follow, FolderStat and DirReader::open return errno as a value; FolderStat and DirReader
 * each own a handle, which their destructors release.
 */
#include "src/commands/scanner/fs.hpp"

#include <unicode/ucasemap.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/text/text.hpp"

namespace vistelo::scanner {

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + name.size() + 1);
    out.append(folder);
    // An empty folder gets no slash, otherwise a relative name would turn into one under the root.
    if (!folder.empty() && folder.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string path_text(std::string_view path) {
    if (text::is_valid_utf8(path)) return std::string(path);
    return text::utf8_lossy(path);
}

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Root-locale full lower-casing (final sigma included); a const map is safe to share.
const UCaseMap* root_case_map() {
    // Opened on the first call and kept until the program ends. If opening fails, the null is kept
    // too, and lower_text then returns the text with its case unchanged.
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
        return std::unique_ptr<UCaseMap, CaseMapCloser>(U_SUCCESS(err) ? m : nullptr);
    }();
    return map.get();
}

}  // namespace

std::string lower_text(std::string_view bytes) {
    if (is_ascii(bytes)) return text::ascii_lower(bytes);
    const std::string utf8 = path_text(bytes);
    const UCaseMap* map = root_case_map();
    if (!map) return utf8;
    // Lower-casing can lengthen UTF-8: "İ" grows from 2 bytes to 3. Ten of them need 30 bytes but
    // get 20 + 8 = 28, so the first attempt overflows, reports 30 in `n`, and the second one fits.
    std::string out(utf8.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset on each attempt, because ICU functions do nothing when handed an error code that
        // already signals failure.
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                               static_cast<int32_t>(utf8.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(err)) return utf8;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return utf8;
}

std::expected<struct stat, int> stat_follow(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return st;
}

FolderStat::~FolderStat() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<struct stat, int> FolderStat::operator()(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return stat_follow(path);
    // "/p/a.png" splits into "/p" and "a.png"; for "/a.png" the folder is the root slash itself.
    const std::string_view folder(path.data(), slash == 0 ? 1 : slash);
    if (fd_ < 0 || folder != folder_) {
        if (fd_ >= 0) ::close(fd_);
        folder_.assign(folder);
        // O_PATH is enough for looking names up and needs no read permission on the folder. If
        // opening fails, fd_ stays negative, so this path takes the plain stat and the next call
        // tries again.
        fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return stat_follow(path);
    }
    struct stat st;
    // The name is the tail of the path's own buffer, so it is already zero-terminated. Flags of 0
    // make a final link be followed, as in stat_follow.
    if (::fstatat(fd_, path.c_str() + slash + 1, &st, 0) != 0) return std::unexpected(errno);
    return st;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<DirReader, int> DirReader::open(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return std::unexpected(errno);
    return DirReader(d);
}

DirReader::~DirReader() {
    // A moved-from reader holds null, so the handle is closed only once.
    if (dir_) ::closedir(dir_);
}

std::optional<DirReader::Entry> DirReader::next() {
    if (!dir_) return std::nullopt;
    while (const dirent* e = ::readdir(dir_)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        return Entry{name, e->d_type};
    }
    return std::nullopt;
}

unsigned char entry_type(const std::string& path, unsigned char listed) {
    if (listed != DT_UNKNOWN) return listed;
    struct stat st;
    // lstat, not stat, so that a link is reported as a link and not as its target.
    if (::lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

}  // namespace vistelo::scanner
