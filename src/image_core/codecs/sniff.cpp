/*
 * Tells which image format some bytes hold, loads files for decoding and routes both the bytes and
 * open descriptors to the code for each format. detect_format trusts the leading bytes first and
 * falls back to the path's extension; the Format it gives is what decode_image and
 * read_header_info switch on. Neither of these sniffs again, so a wrong Format reaches the wrong
 * parser. The file readers loop until they have what was asked for or the file ends, and failures
 * come back as values. No state is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/header_info.hpp"

namespace vistelo::image_core {
namespace {

// A buffer too short for the signature gives false and is not read past its end. An empty
// signature would match any buffer that reaches `at`.
bool starts(Bytes b, std::string_view sig, std::size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    return std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added format.
std::string_view format_name(Format f) {
    switch (f) {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Gif: return "GIF";
        case Format::WebP: return "WEBP";
        case Format::Tiff: return "TIFF";
        case Format::Dds: return "DDS";
        case Format::Bmp: return "BMP";
        case Format::Ico: return "ICO";
        case Format::Hdr: return "HDR";
        case Format::Avif: return "AVIF";
        case Format::OpenExr: return "OPENEXR";
        case Format::Qoi: return "QOI";
        case Format::Pnm: return "PNM";
        case Format::Farbfeld: return "FARBFELD";
        case Format::Unknown: break;
    }
    return "Unknown";
}

Format sniff_format(Bytes b) {
    using namespace std::string_view_literals;
    // Signatures with a zero byte need the sv suffix: a plain literal would be cut at the first
    // zero, and the ICO one, which begins with zero, would become empty and match everything.
    if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
    if (starts(b, "\xff\xd8\xff"sv)) return Format::Jpeg;
    if (starts(b, "GIF87a") || starts(b, "GIF89a")) return Format::Gif;
    // RIFF is a container shared with other kinds of file, so the form type at byte 8, after the
    // four-byte length, must match as well.
    if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return Format::WebP;
    if (starts(b, "II\x2a\x00"sv) || starts(b, "MM\x00\x2a"sv)) return Format::Tiff;
    if (starts(b, "DDS ")) return Format::Dds;
    if (starts(b, "BM")) return Format::Bmp;
    if (starts(b, "\x00\x00\x01\x00"sv)) return Format::Ico;
    if (starts(b, "#?RADIANCE") || starts(b, "#?RGBE")) return Format::Hdr;
    // The first four bytes are the box length, which varies, so the comparison starts at byte 4.
    if (starts(b, "ftypavif", 4) || starts(b, "ftypavis", 4)) return Format::Avif;
    if (starts(b, "\x76\x2f\x31\x01"sv)) return Format::OpenExr;
    if (starts(b, "qoif")) return Format::Qoi;
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return Format::Pnm;
    if (starts(b, "farbfeld")) return Format::Farbfeld;
    return Format::Unknown;
}

// Knows the extensions of just the formats decode_image can decode; others, and an empty
// extension, give Unknown.
Format format_from_extension(std::string_view ext) {
    const std::string e = text::ascii_lower(ext);
    if (e == "jpg" || e == "jpeg") return Format::Jpeg;
    if (e == "png") return Format::Png;
    if (e == "gif") return Format::Gif;
    if (e == "bmp") return Format::Bmp;
    if (e == "tif" || e == "tiff") return Format::Tiff;
    if (e == "webp") return Format::WebP;
    if (e == "ico") return Format::Ico;
    return Format::Unknown;
}

Format detect_format(Bytes head, std::string_view path) {
    if (Format f = sniff_format(head); f != Format::Unknown) return f;
    // The dot is looked for in the last path component alone, so "/a.png/file" has no extension
    // and gives Unknown.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return Format::Unknown;
    return format_from_extension(name.substr(dot + 1));
}

std::expected<Image, std::string> decode_image(Bytes data, Format format,
                                               const DecodeLimits& limits) {
    switch (format) {
        case Format::Png: return decode_png(data, limits);
        case Format::Jpeg: return decode_jpeg(data, limits);
        case Format::Gif: return decode_gif(data, limits);
        case Format::WebP: return decode_webp(data, limits);
        case Format::Tiff: return decode_tiff(data, limits);
        case Format::Bmp: return decode_bmp(data, limits);
        case Format::Ico: return decode_ico(data, limits);
        default: break;
    }
    // Formats that sniff_format recognises but the switch leaves out, such as DDS or QOI, end here
    // together with Unknown.
    return std::unexpected("the image format could not be determined or has no decoder");
}

std::expected<FileBytes, std::string> read_file_bytes(const std::string& path, std::uint64_t max_bytes) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test below
    // then turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(paths::os_error_text(errno));
    struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(paths::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(paths::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected("file of " + std::to_string(st.st_size) + " bytes is too large to decode");
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // The buffer is left uninitialised, so just its first `got` bytes may be used, and that is the
    // length returned. An empty file gets a one-byte buffer and length 0.
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    std::size_t got = 0;
    // A read may return less than asked, hence the loop. Bytes appended after the fstat are not
    // read.
    while (got < size) {
        ssize_t n = ::read(fd, out.get() + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(paths::os_error_text(errno));
        }
        if (n == 0) break;  // the file shrank while we read it
        got += static_cast<std::size_t>(n);
    }
    return FileBytes(std::move(out), got);
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_head(const std::string& path, std::size_t n) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(paths::os_error_text(errno));
    struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out.data() + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(paths::os_error_text(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    // A file shorter than n is no error: the result is cut to what was read, so callers must look
    // at its size.
    out.resize(got);
    return out;
}

// Uses pread, so the descriptor's own position does not move. Reaching the end of the file early
// still returns true with `got` below n; false means a read error.
bool read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<HeaderInfo> read_header_info(int fd, std::uint64_t file_size, Format format) {
    switch (format) {
        // Past the decode limits these two are still shown, from a reduced copy.
        case Format::Jpeg: return jpeg_header_info(fd, file_size);
        case Format::Png: return png_header_info(fd, file_size);
        default: break;
    }
    // The others are only ever decoded whole, from a file read whole.
    if (file_size > kMaxEncodedBytes) return std::nullopt;
    switch (format) {
        case Format::WebP: return webp_header_info(fd, file_size);
        case Format::Gif: return gif_header_info(fd, file_size);
        case Format::Bmp: {
            // The BMP parser takes bytes instead of a descriptor. A file under 256 bytes is passed
            // with its real length, so the unfilled rest of the array stays out of reach.
            std::uint8_t head[256];
            std::size_t got = 0;
            if (!read_at(fd, 0, head, sizeof head, got)) return std::nullopt;
            return bmp_header_info(Bytes(head, got), file_size);
        }
        default: return std::nullopt;
    }
}

}  // namespace vistelo::image_core
