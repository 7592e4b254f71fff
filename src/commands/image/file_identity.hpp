#pragma once
// What counts as an image file, and the text that identifies a file's present content.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::image {

// Attribute bits kept in the form the rest of the program reads.
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseNameSurrogate = 0x20000000;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

// One file's record. Times are 100-ns intervals since 1601-01-01 UTC.
// On Linux: hidden means the file's own name (the link target's for a followed read) begins
// with "."; a symbolic link is a name-surrogate reparse point.
struct FileAttributes {
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;
    std::uint64_t creation_time = 0;  // birth time; 0 when the file system keeps none
    std::uint64_t last_access_time = 0;
    std::uint64_t last_write_time = 0;
    std::uint64_t file_size = 0;
    // The last-write time as the system gave it, to the nanosecond (sorting by time uses it).
    std::int64_t last_write_unix_seconds = 0;
    std::uint32_t last_write_unix_nanos = 0;
    bool special = false;  // a FIFO, socket or device: never an image file

    bool is_name_surrogate_link() const {
        return (attributes & kAttrReparsePoint) && (reparse_tag & kReparseNameSurrogate);
    }
    bool is_regular_file() const {
        return !(attributes & kAttrDirectory) && !is_name_surrogate_link() && !special;
    }
};

struct ImageFileProbe {
    FileAttributes target;
    std::optional<FileAttributes> link;  // only when is_symlink
    bool is_symlink = false;
    std::optional<std::string> canonical_target;  // resolved absolute path of a link's target
};

// Reads the record of `path`, following a final symbolic link or not. None on any failure.
std::optional<FileAttributes> read_file_attributes(const std::string& path, bool follow_links);

// The name and extension rules alone; no file-system access.
bool is_supported_image_name(std::string_view path);

// The one test of a supported image file. Never says why a path was refused.
std::optional<ImageFileProbe> probe_image_file(const std::string& path);

std::string build_content_signature(std::string_view path_text, const ImageFileProbe& probe);

// Content signature, else the short "file-id-v2:path:size:nanos" form, else the path itself.
std::string file_signature(const std::string& path);

// Nanoseconds since 1970 (0 before it); at most 39 decimal digits.
unsigned __int128 file_time_unix_nanos(std::uint64_t file_time);
std::string file_time_unix_nanos_text(std::uint64_t file_time);

// Conversions between the 1601-based file time and a Unix time (clamped at 1601).
std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds);

// "Unknown", "今天 HH:MM" for a time on today's local date, else "YYYY-MM-DD HH:MM:SS".
// `now` (Unix seconds) is injectable for tests.
std::string format_file_time(std::optional<std::uint64_t> file_time);
std::string format_file_time(std::optional<std::uint64_t> file_time, std::time_t now);

}  // namespace vistelo::image
