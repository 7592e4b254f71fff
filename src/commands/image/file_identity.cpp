/*
 * Reads file metadata through statx, decides whether a path is a usable image file, and builds
 * identity strings from path, size and times. A probe goes from the name rule to the record of the
 * path itself and then, for a link, to the record of its target; the content signature is put
 * together from that probe. Times are kept as counts of 100 ns since 1601 and converted from and
 * to Unix time by the helpers near the end.
 */
#include "src/commands/image/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/text/text.hpp"

namespace vistelo::image {
namespace {

// The offset of the next constant in units of 100 ns: 11644473600 * 10000000 = 116444736000000000.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

// The last path component; empty for a root, a trailing "/" or "..".
std::string_view last_component(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    return name;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::uint64_t to_file_time(const struct statx_timestamp& ts) {
    return file_time_from_unix(ts.tv_sec, ts.tv_nsec);
}

// The record from statx holds no name, so the caller has to work out `hidden_name` from the path.
FileAttributes from_statx(const struct statx& st, bool hidden_name) {
    FileAttributes a;
    if (hidden_name) a.attributes |= kAttrHidden;
    if (S_ISDIR(st.stx_mode)) a.attributes |= kAttrDirectory;
    if (S_ISLNK(st.stx_mode)) {
        a.attributes |= kAttrReparsePoint;
        a.reparse_tag = kReparseTagSymlink;
    }
    // True for what is neither folder, link nor regular file, such as a pipe, a socket or a
    // device.
    a.special = !S_ISDIR(st.stx_mode) && !S_ISLNK(st.stx_mode) && !S_ISREG(st.stx_mode);
    // Not every filesystem records a birth time. Without the mask bit the field means nothing, so
    // creation_time keeps its default.
    if (st.stx_mask & STATX_BTIME) a.creation_time = to_file_time(st.stx_btime);
    a.last_access_time = to_file_time(st.stx_atime);
    a.last_write_time = to_file_time(st.stx_mtime);
    a.last_write_unix_seconds = st.stx_mtime.tv_sec;
    a.last_write_unix_nanos = st.stx_mtime.tv_nsec;
    a.file_size = st.stx_size;
    return a;
}

bool read_statx(const std::string& path, bool follow, struct statx& st) {
    int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // STATX_BASIC_STATS does not include the birth time, so it is requested on its own.
    return ::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

std::optional<std::string> real_path(const std::string& path) {
    // With a null buffer realpath allocates the result by malloc, so it has to be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool hidden_name(std::string_view path) {
    auto name = last_component(path);
    return !name.empty() && name.front() == '.';
}

// The followed record of a link; hidden by the name of the file it leads to.
std::optional<FileAttributes> read_link_target(const std::string& path,
                                               std::optional<std::string>* canonical) {
    struct statx st {};
    if (!read_statx(path, true, st)) return std::nullopt;
    // A failure here does not lose the record: the target then counts as not hidden and
    // `canonical` is set to nullopt.
    auto resolved = real_path(path);
    bool hidden = resolved && hidden_name(*resolved);
    if (canonical) *canonical = std::move(resolved);
    return from_statx(st, hidden);
}


}  // namespace

std::optional<FileAttributes> read_file_attributes(const std::string& path, bool follow_links) {
    struct statx st {};
    // The first look is at the path itself. A broken link therefore still gives a record when
    // links are not followed, and nullopt when they are.
    if (!read_statx(path, false, st)) return std::nullopt;
    if (follow_links && S_ISLNK(st.stx_mode)) return read_link_target(path, nullptr);
    return from_statx(st, hidden_name(path));
}

bool is_supported_image_name(std::string_view path) {
    std::string_view name = last_component(path);
    if (name.empty() || !text::is_valid_utf8(name) || name.front() == '.') return false;
    std::string lower = text::ascii_lower(name);
    if (lower.starts_with("~$")) return false;
    if (lower.size() >= 4) {
        for (std::string_view junk : {".tmp", ".temp", ".part", ".crdownload", ".download", ".bak"})
            if (ends_with(lower, junk)) return false;
    }
    // Only the text after the last dot decides: "a.b.PNG" is accepted, "png" without a dot is not.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // No non-ASCII letter lower-cases to a single ASCII letter of these extensions, so ASCII
    // lower-casing gives the same verdict as full Unicode lower-casing.
    std::string ext = text::ascii_lower(name.substr(dot + 1));
    for (std::string_view known :
         {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "webp", "ico", "heic", "heif"})
        if (ext == known) return true;
    return false;
}

std::optional<ImageFileProbe> probe_image_file(const std::string& path) {
    // Settles most unsuitable paths without a system call. For a link it judges the link's own
    // name; the target's extension is not checked.
    if (!is_supported_image_name(path)) return std::nullopt;
    struct statx st {};
    if (!read_statx(path, false, st)) return std::nullopt;
    // The name rule already refused a hidden own name.
    FileAttributes link = from_statx(st, false);
    ImageFileProbe probe;
    probe.is_symlink = link.is_name_surrogate_link();
    if (probe.is_symlink) {
        auto target = read_link_target(path, &probe.canonical_target);
        if (!target) return std::nullopt;
        probe.target = *target;
        probe.link = link;
    } else {
        probe.target = link;  // a plain file read through "any link" is the same record
    }
    // These checks read the target record, so a link to a hidden, empty or non-regular file is
    // refused although the link itself looks fine.
    if (probe.target.attributes & kAttrHidden) return std::nullopt;
    if (!probe.target.is_regular_file()) return std::nullopt;
    if (probe.target.file_size == 0) return std::nullopt;
    return probe;
}

std::string build_content_signature(std::string_view path_text, const ImageFileProbe& probe) {
    // The order is path, canonical target, size, target write time, link write time and link flag.
    // A plain /a.png of 10 bytes written one second after the Unix epoch gives
    // "file-id-v2:/a.png::10:1000000000:0:false"; the target field stays empty.
    std::string out = "file-id-v2:";
    out += path_text;
    out += ':';
    if (probe.canonical_target) out += text::utf8_lossy(*probe.canonical_target);
    out += ':';
    out += std::to_string(probe.target.file_size);
    out += ':';
    out += file_time_unix_nanos_text(probe.target.last_write_time);
    out += ':';
    out += probe.link ? file_time_unix_nanos_text(probe.link->last_write_time) : "0";
    out += probe.is_symlink ? ":true" : ":false";
    return out;
}

std::string file_signature(const std::string& path) {
    // Falls back in steps: the full signature for an accepted image, a shorter one with size and
    // write time for anything else that can be read, such as a folder, and the bare path when no
    // record is available.
    if (auto probe = probe_image_file(path)) return build_content_signature(path, *probe);
    if (auto attrs = read_file_attributes(path, true)) {
        return "file-id-v2:" + path + ":" + std::to_string(attrs->file_size) + ":" +
               file_time_unix_nanos_text(attrs->last_write_time);
    }
    return path;
}

unsigned __int128 file_time_unix_nanos(std::uint64_t file_time) {
    // Times before 1970 become 0; the unsigned subtraction below would wrap to a huge value.
    if (file_time < kUnixEpochFileTime) return 0;
    // One unit is 100 ns, and a large 64-bit count times 100 no longer fits in 64 bits, hence the
    // wider type.
    return static_cast<unsigned __int128>(file_time - kUnixEpochFileTime) * 100;
}

std::string file_time_unix_nanos_text(std::uint64_t file_time) {
    return text::u128_decimal(file_time_unix_nanos(file_time));
}

std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
    // Times before 1601 become 0, because the sum below would be negative and turn huge in the
    // unsigned cast.
    if (seconds < -kSecondsFrom1601To1970) return 0;
    // Second 1 with 250 ns gives 11644473601 * 10000000 + 2; the remaining 50 ns are lost.
    unsigned __int128 t = static_cast<unsigned __int128>(seconds + kSecondsFrom1601To1970) * 10000000u +
                          static_cast<std::uint64_t>(nanoseconds) / 100;
    // Clamps to the maximum, since the cast would otherwise keep only the low 64 bits and give an
    // unrelated time.
    if (t > UINT64_MAX) return UINT64_MAX;
    return static_cast<std::uint64_t>(t);
}

std::string format_file_time(std::optional<std::uint64_t> file_time) {
    return format_file_time(file_time, std::time(nullptr));
}

std::string format_file_time(std::optional<std::uint64_t> file_time, std::time_t now) {
    if (!file_time) return "Unknown";
    // Whole seconds only: 116444736010000000 / 10000000 = 11644473601, less the offset gives Unix
    // second 1.
    std::time_t t = static_cast<std::time_t>(*file_time / 10000000u) - kSecondsFrom1601To1970;
    struct tm local {};
    struct tm today {};
    if (!localtime_r(&t, &local) || !localtime_r(&now, &today)) return "Unknown";
    char buf[64];
    // Both values are in local time, and the year is needed because tm_yday repeats each year. A
    // time from today shows only hours and minutes after the prefix.
    bool same_day = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
    std::size_t n = std::strftime(buf, sizeof buf, same_day ? "%H:%M" : "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified.
    if (n == 0) return "Unknown";
    return same_day ? "今天 " + std::string(buf, n) : std::string(buf, n);
}

}  // namespace vistelo::image
