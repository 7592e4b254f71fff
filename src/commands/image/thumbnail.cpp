/*
 * Turns a picture file into a square RGB thumbnail, encoded as JPEG and returned either as the
 * path of a cached file or as a data URL. Both forms build through build_thumbnail_rgb, which
 * tries a JPEG streamed from disk, then scaled decoding from memory, then a general decode and
 * resample. Only the path form uses the cache, whose file name is a hash that includes the
 * source's signature and the size. Errors travel back as text in std::expected.
 */
#include "src/commands/image/thumbnail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <optional>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/heif.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/png_rgb8.hpp"
#include "src/image_core/codecs/webp_scaled.hpp"
#include "src/image_core/resample.hpp"

namespace vistelo::image {

using image_core::Bytes;
using image_core::Format;
using image_core::Image;

namespace {

// This value is not itself a part of thumbnail_key, so files already cached keep the quality they
// were written with.
constexpr int kThumbnailQuality = 80;
constexpr std::string_view kFallbackLabel = "codecs and resampler";

// The stride check comes first because it keeps the next product within 64 bits. A size of
// 1431655765 gives a stride of exactly UINT32_MAX and passes that check; one more is refused
// there.
std::expected<void, std::string> check_size(std::uint32_t size) {
    if (size == 0) return std::unexpected("thumbnail size must be greater than zero");
    const std::uint64_t stride = std::uint64_t{size} * 3;
    if (stride > UINT32_MAX) return std::unexpected("thumbnail stride overflow");
    // The same ceiling as every decoded buffer, far below what a 32-bit size would allow.
    if (stride * size > image_core::kMaxDecodedBytes) return std::unexpected("thumbnail buffer size overflow");
    return {};
}

// The length check holds the result to three bytes a pixel, 196608 bytes for size 256, so a source
// whose resampled form has another pixel layout ends as an error.
std::expected<Image, std::string> square_from(const Image& src, const image_core::Window& win, std::uint32_t size) {
    auto out = image_core::resample(src, win, size, size);
    if (!out) return std::unexpected(out.error());
    if (out->pixels.size() != std::size_t{size} * size * 3) return std::unexpected("Failed to build thumbnail image");
    return out;
}

// The centre square of any pixel type, converted to RGB row by row as the filter takes rows:
// no RGB copy of the whole image, and rows outside the square are never read.
std::expected<Image, std::string> square_from_any(const Image& src, std::uint32_t size) {
    const image_core::Window win = image_core::centre_square(src.width, src.height);
    // RGB input needs no conversion, and a window as wide as the output that starts on whole
    // pixels takes the same short way after to_rgb8. For size 256, a window 256 wide at left 22
    // qualifies, while one at left 22.5 goes row by row below.
    if (src.type == image_core::PixelType::Rgb8 || (win.width == size && win.left == std::floor(win.left) &&
                                                    win.top == std::floor(win.top)))
        return square_from(src.type == image_core::PixelType::Rgb8 ? src : image_core::to_rgb8(src), win, size);
    auto r = image_core::RowResampler::create(src.width, src.height, image_core::PixelType::Rgb8, win, size, size);
    if (!r) return std::unexpected(r.error());
    // One full-width row, reused for each push. Rows go in ascending order, and last_row is itself
    // included.
    std::vector<std::uint8_t> row(std::size_t{src.width} * 3);
    for (std::uint32_t y = r->first_row(); y <= r->last_row(); ++y) {
        image_core::row_to_rgb8(src, y, row.data());
        r->push_row(y, row.data());
    }
    Image out = std::move(*r).finish();
    if (out.pixels.size() != std::size_t{size} * size * 3) return std::unexpected("Failed to build thumbnail image");
    return out;
}

}  // namespace

// A new signature or size gives a new name, so a changed picture misses the cache and its older
// thumbnail is left in place.
std::string thumbnail_key(std::string_view signature, std::uint32_t size) {
    const std::string n = std::to_string(size);
    return text::hash_key_parts({kThumbnailKeyVersion, kThumbnailPipeline, signature, n});
}

// Handles JPEG, WebP and, where supported, HEIF by their leading bytes. For other formats the
// result is returned as constructed, with neither image nor error set, which leaves the work to
// build_thumbnail_fallback.
FastThumbnail build_thumbnail_fast(Bytes data, std::uint32_t size) {
    FastThumbnail r;
    const Format f = image_core::sniff_format(data.first(std::min<std::size_t>(data.size(), 16)));
    std::expected<Image, std::string> img = std::unexpected(std::string());
    if (f == Format::Jpeg) {
        auto src = image_core::decode_jpeg_centre_scaled(data, size, {});
        // img can hold a value only if src does, which is what makes reading src->orientation
        // below valid.
        if (src) img = square_from(src->image, src->window, size);
        else img = std::unexpected(src.error());
        // Shown upright on the page, so upright here too.
        if (img) *img = image_core::apply_orientation(*img, src->orientation);
    } else if (f == Format::WebP) {
        img = image_core::decode_webp_centre_square(data, size, {});
    } else if (image_core::looks_like_heif(data) && image_core::heif_supported()) {
        auto src = image_core::decode_heif_rgb8(data, size, {});
        if (src) img = square_from(*src, image_core::centre_square(src->width, src->height), size);
        else img = std::unexpected(src.error());
    } else {
        return r;
    }
    if (img) {
        r.status = FastThumbnail::Status::Done;
        r.image = std::move(*img);
    } else {
        r.status = FastThumbnail::Status::Failed;
        r.error = img.error();
    }
    return r;
}

// Here the path also helps to decide the format, where the fast way goes by content alone. PNG has
// its own centre-square decoder and returns early; the rest are decoded whole.
std::expected<Image, std::string> build_thumbnail_fallback(std::string_view path, Bytes data, std::uint32_t size) {
    const Format f = image_core::detect_format(data.first(std::min<std::size_t>(data.size(), 16)), path);
    if (f == Format::Png) {
        auto out = image_core::png_centre_square_rgb8(data, size, {});
        if (out && out->pixels.size() != std::size_t{size} * size * 3) return std::unexpected("Failed to build thumbnail image");
        return out;
    }
    auto decoded = image_core::decode_image(data, f, {});
    if (!decoded) return std::unexpected(decoded.error());
    image_core::convert_to_srgb(*decoded);  // the colours the window shows
    auto out = square_from_any(*decoded, size);
    // The turn comes after the crop, so it works on size x size pixels instead of the whole
    // picture. The orientation is read from the file's bytes.
    if (out && f == Format::Jpeg) *out = image_core::apply_orientation(*out, image_core::jpeg_exif_orientation(data));
    return out;
}

namespace {

// Closes the descriptor on every way out of the scope. A copy would close it a second time, so
// keep it where it was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// JPEG straight from the file: only the blocks the decoder asks for are read.
std::optional<FastThumbnail> try_streamed_jpeg(const std::string& path, std::uint32_t size) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the S_ISREG test then turns
    // such a file away.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::uint8_t head[16];
    // pread leaves the file offset at 0, so the sniff does not shift where the decoder starts.
    // From here nullopt means "not a JPEG to stream", while Failed means that decoding was tried.
    ssize_t n = ::pread(f.fd, head, sizeof head, 0);
    if (n <= 0 || image_core::sniff_format(Bytes(head, static_cast<std::size_t>(n))) != Format::Jpeg) return std::nullopt;
    FastThumbnail r;
    auto src = image_core::decode_jpeg_centre_scaled_fd(f.fd, size, {});
    auto img = src ? square_from(src->image, src->window, size) : std::unexpected(src.error());
    if (img) {
        r.status = FastThumbnail::Status::Done;
        r.image = image_core::apply_orientation(*img, src->orientation);
    } else {
        r.status = FastThumbnail::Status::Failed;
        r.error = img.error();
    }
    return r;
}

}  // namespace

// The size is checked before any file is opened. A streamed JPEG that fails is not tried again by
// build_thumbnail_fast: fast is already set, so it is logged and goes on to the fallback.
std::expected<Image, std::string> build_thumbnail_rgb(const std::string& path, std::uint32_t size, std::ostream& log) {
    if (auto ok = check_size(size); !ok) return std::unexpected(ok.error());
    std::optional<FastThumbnail> fast = try_streamed_jpeg(path, size);
    if (fast && fast->status == FastThumbnail::Status::Done) return std::move(fast->image);
    auto bytes = image_core::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (!fast) fast = build_thumbnail_fast(*bytes, size);
    if (fast->status == FastThumbnail::Status::Done) return std::move(fast->image);
    if (fast->status == FastThumbnail::Status::Failed) {
        log << "WIC thumbnail failed for " << path << ", fallback to " << kFallbackLabel << ": " << fast->error
            << '\n';
    }
    return build_thumbnail_fallback(path, *bytes, size);
}

std::expected<Image, std::string> build_thumbnail_rgb(const std::string& path, std::uint32_t size) {
    return build_thumbnail_rgb(path, size, std::cerr);
}

std::expected<std::string, std::string> encode_thumbnail_jpeg(const Image& image) {
    return image_core::encode_jpeg(image, kThumbnailQuality);
}

namespace {

// stat follows links, so a link whose target is gone counts as not found.
bool exists_following(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<std::string, std::string> get_thumbnail_path(const std::string& path, std::uint32_t size) {
    if (!exists_following(path)) return std::unexpected("File not found");
    // Replaced before the key is made, so a request for 0 and one for the default size share a
    // cached file.
    if (size == 0) size = kDefaultThumbnailSize;
    const std::string key = thumbnail_key(file_signature(path), size);
    // Only a thumbnail folder of the user's own is read or written, never one through a link.
    const auto folder = paths::private_cache_dir("thumbs");
    if (!folder) return std::unexpected(folder.error());
    const paths::path file = *folder / (key + ".jpg");
    const std::string answer = text::utf8_lossy(file.string());
    struct stat st {};
    // Whatever stands under the key's name is the answer; it is never re-validated.
    if (::lstat(file.c_str(), &st) == 0) return answer;
    // Nothing is written until both the build and the encoding succeed, so a failure leaves no
    // entry and the next request tries again.
    auto image = build_thumbnail_rgb(path, size);
    if (!image) return std::unexpected(image.error());
    auto jpeg = encode_thumbnail_jpeg(*image);
    if (!jpeg) return std::unexpected(jpeg.error());
    // A unique temp file per writer: concurrent builds of one key never share a half-written file.
    if (auto ok = paths::write_file_atomic(file, *jpeg); !ok) return std::unexpected(ok.error());
    return answer;
}

// Builds afresh on each call and touches no thumbnail folder. Base64 makes four characters of
// every three bytes, so a 30000-byte JPEG becomes 40000 characters after the prefix.
std::expected<std::string, std::string> get_thumbnail_data_url(const std::string& path, std::uint32_t size) {
    if (!exists_following(path)) return std::unexpected("File not found");
    if (size == 0) size = kDefaultThumbnailSize;
    auto image = build_thumbnail_rgb(path, size);
    if (!image) return std::unexpected(image.error());
    auto jpeg = encode_thumbnail_jpeg(*image);
    if (!jpeg) return std::unexpected(jpeg.error());
    return "data:image/jpeg;base64," + text::base64_encode(*jpeg);
}

}  // namespace vistelo::image
