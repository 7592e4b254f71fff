/*
 * Gathers what the page shows about an image file: name, times, pixel size, colour label, format
 * and identity keys. Pixel facts come from the headers where those suffice; otherwise the file is
 * read and decoded whole. Once the attributes are read, later failures leave fields at their
 * defaults and do not fail the record. The full record joins these facts with a probe of the file,
 * whereas the identity record is built from the probe alone.
 */
#include "src/commands/metadata/metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/text/text.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/png_rgb8.hpp"
#include "src/image_core/codecs/header_info.hpp"

namespace vistelo::metadata {

using image_core::PixelType;

namespace {

// A time of 0 stands for one that is not known, so it reaches the formatter as no value and not as
// a real date.
std::optional<std::uint64_t> known_time(std::uint64_t t) {
    if (t == 0) return std::nullopt;
    return t;
}

// "/a/b.png" gives "b.png". A path ending in a slash, a dot name or a name that is not UTF-8 gives
// "unknown".
std::string filename_of(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == ".." || name == "." || !text::is_valid_utf8(name)) return "unknown";
    return name;
}

json::Value optional_text(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    return text::utf8_lossy(*s);
}

// Closes the descriptor on whichever way the scope is left; a failed open leaves -1, which is not
// closed. It must not be copied, or the same descriptor would be closed twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The picture's fields from its headers, where they tell what a decode would give. A PNG's
// decoder refuses one whose compressed rows or their checksums are damaged, which its headers
// cannot show: within the decode limit its rows are still inflated, one at a time, so that such
// a file keeps 0 x 0; one past the limit, never decoded whole anywhere, is measured from them.
bool header_fields(ImageFileInfo& info, int fd, std::uint64_t size, image_core::Format format) {
    auto head = image_core::read_header_info(fd, size, format);
    if (!head) return false;
    // Widened to 64 bits before multiplying: 70000 x 70000 x 4 is 19.6 billion, which would wrap
    // in 32 bits. The size test stands first, so the rows of an oversized PNG are not inflated.
    if (format == image_core::Format::Png &&
        std::uint64_t{head->width} * head->height * image_core::bytes_per_pixel(head->type) <= image_core::kMaxDecodedBytes &&
        !image_core::png_rows_intact_fd(fd, size))
        return false;
    // Filled in after the last check that can fail, so a false result leaves `info` untouched for
    // the full decode that follows.
    info.width = head->width;
    info.height = head->height;
    info.color_space = color_space_label(head->type);
    info.orientation = head->orientation;
    return true;
}

}  // namespace

std::string color_space_label(PixelType type) {
    switch (type) {
        case PixelType::Gray8: return "Grayscale";
        case PixelType::GrayAlpha8: return "Grayscale + Alpha";
        case PixelType::Rgb8: return "sRGB";
        case PixelType::Rgba8: return "sRGB + Alpha";
        case PixelType::Gray16: return "Grayscale 16-bit";
        case PixelType::GrayAlpha16: return "Grayscale + Alpha";
        case PixelType::Rgb16: return "sRGB 16-bit";
        case PixelType::Rgba16: return "sRGB 16-bit + Alpha";
        case PixelType::RgbF32: case PixelType::RgbaF32: return "Other";
    }
    // Reached for a value outside the listed types. The switch has no default, so compilers can
    // warn when a new pixel type lacks a label.
    return "Other";
}

std::optional<ImageFileInfo> image_file_info(const std::string& path) {
    auto attrs = image::read_file_attributes(path, true);
    if (!attrs) return std::nullopt;
    ImageFileInfo info;
    info.path = text::utf8_lossy(path);
    info.raw_path = path;
    info.filename = filename_of(path);
    info.file_size = attrs->file_size;
    info.created = image::format_file_time(known_time(attrs->creation_time));
    info.modified = image::format_file_time(attrs->last_write_time);
    {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
        // regular-file test below then turns such paths away from the header route.
        Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
        struct stat st {};
        std::uint8_t sig[16];
        // Reads from offset 0 without moving the file position. A file shorter than 16 bytes gives
        // a smaller count, and just those bytes go to the format check.
        const ssize_t n = f.fd < 0 ? -1 : ::pread(f.fd, sig, sizeof sig, 0);
        if (n > 0 && ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const auto format = image_core::detect_format(image_core::Bytes(sig, static_cast<std::size_t>(n)), path);
            if (header_fields(info, f.fd, static_cast<std::uint64_t>(st.st_size), format)) {
                info.format = std::string(image_core::format_name(format));
                return info;
            }
        }
    }
    // Reached when the headers gave no answer; the descriptor above is closed by now.
    auto bytes = image_core::read_file_bytes(path);
    if (!bytes) {
        // A file too large to hold still names its format, and keeps 0 x 0 like any other
        // image past the decode limit.
        if (auto head = image_core::read_file_head(path, 16))
            info.format = std::string(image_core::format_name(image_core::detect_format(*head, path)));
        return info;
    }
    const image_core::Bytes data = bytes->bytes();
    const image_core::Format format = image_core::detect_format(data.first(std::min<std::size_t>(data.size(), 16)), path);
    info.format = std::string(image_core::format_name(format));
    // Stored pixel grid: no orientation tag is applied here.
    if (auto img = image_core::decode_image(data, format)) {
        info.width = img->width;
        info.height = img->height;
        info.color_space = color_space_label(img->type);
    }
    if (format == image_core::Format::Jpeg) info.orientation = image_core::jpeg_exif_orientation(data);
    return info;
}

// Probes by the raw path, since the text form may hold replacement characters and then no longer
// names the file.
json::Value build_image_metadata(const ImageFileInfo& info) {
    return build_image_metadata(info, image::probe_image_file(info.raw_path));
}

json::Value build_image_metadata(const ImageFileInfo& info, const std::optional<image::ImageFileProbe>& probe) {
    json::Value v = json::Value::object();
    v.add("path", info.path);
    v.add("filename", info.filename);
    v.add("file_size", static_cast<unsigned long long>(info.file_size));
    v.add("width", info.width);
    v.add("height", info.height);
    v.add("orientation", info.orientation);
    v.add("format", info.format);
    v.add("color_space", info.color_space);
    v.add("modified", info.modified);
    // Sent as text because nanoseconds since 1970 are about 1.7e18, beyond 2^53 (about 9.0e15),
    // where a reader that stores numbers as doubles loses the last digits. Without a probe it is
    // "0", and the path stands in for the signature.
    v.add("modified_unix_nanos", probe ? image::file_time_unix_nanos_text(probe->target.last_write_time) : "0");
    v.add("content_signature", probe ? image::build_content_signature(info.path, *probe) : info.path);
    v.add("is_symlink", probe ? probe->is_symlink : false);
    v.add("symlink_target_path", probe ? optional_text(probe->canonical_target) : json::Value(nullptr));
    v.add("created", info.created);
    return v;
}

// The probe made for the support check is handed on to the record, so the file is not probed a
// second time.
std::expected<json::Value, std::string> get_metadata(const std::string& path) {
    auto probe = image::probe_image_file(path);
    if (!probe) return std::unexpected("Unsupported image file");
    auto info = image_file_info(path);
    if (!info) return std::unexpected("Failed to read metadata");
    return build_image_metadata(*info, probe);
}

// Uses the same keys as the full record. For a UTF-8 path and an unchanged file the signature
// equals the one get_metadata gives, so the two can be compared.
std::expected<json::Value, std::string> get_file_identity(const std::string& path) {
    auto probe = image::probe_image_file(path);
    if (!probe) return std::unexpected("Unsupported image file");
    json::Value v = json::Value::object();
    v.add("path", path);
    v.add("file_size", static_cast<unsigned long long>(probe->target.file_size));
    v.add("modified", image::format_file_time(probe->target.last_write_time));
    v.add("modified_unix_nanos", image::file_time_unix_nanos_text(probe->target.last_write_time));
    v.add("content_signature", image::build_content_signature(path, *probe));
    v.add("is_symlink", probe->is_symlink);
    v.add("symlink_target_path", optional_text(probe->canonical_target));
    return v;
}

}  // namespace vistelo::metadata
