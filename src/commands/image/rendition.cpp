#include "src/commands/image/rendition.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cstring>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/encode.hpp"
#include "src/image_core/codecs/jpeg.hpp"

namespace vistelo::image {

using image_core::Bytes;
using image_core::Format;
using image_core::Size;

namespace {

constexpr int kRenditionQuality = 90;
// Enough for a PNG's IHDR and a WebP's first chunk headers.
constexpr std::size_t kHeadBytes = 64;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::optional<Size> png_size(Bytes head) {
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const Size size{be32(head.data() + 16), be32(head.data() + 20)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<Size> webp_size(Bytes head) {
    int w = 0, h = 0;
    if (!WebPGetInfo(head.data(), head.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
    return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// An animated PNG (acTL before the first IDAT) or WebP: the web view plays it, a copy would not.
bool animated(Bytes data, Format format) {
    if (format == Format::WebP) {
        WebPBitstreamFeatures f;
        return WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK || f.has_animation;
    }
    for (std::size_t at = 8; at + 8 <= data.size();) {
        const std::uint8_t* chunk = data.data() + at;
        if (std::memcmp(chunk + 4, "acTL", 4) == 0) return true;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) return false;
        at += 12 + std::size_t{be32(chunk)};
    }
    return true;  // malformed: leave it to the web view
}

// Whole decode, colours to sRGB, then the resampler down to the fitted size; a picture with
// alpha stays PNG so the checkerboard shows through it.
void resampled_rendition(Rendition& r, const std::string& path, Format format, std::uint32_t box_width,
                         std::uint32_t box_height) {
    if (!r.shown || (r.shown->width <= box_width && r.shown->height <= box_height)) return;
    auto file = image_core::read_file_bytes(path);
    if (!file || animated(*file, format)) return;
    image_core::Image src;
    {
        auto decoded = image_core::decode_image(*file, format, {});
        file->clear();
        if (!decoded || decoded->width != r.shown->width || decoded->height != r.shown->height) return;
        image_core::convert_to_srgb(*decoded);
        const bool alpha = image_core::has_alpha(decoded->type);
        const auto type = decoded->type;
        if (type == image_core::PixelType::Rgb8 || type == image_core::PixelType::Rgba8) src = std::move(*decoded);
        else src = alpha ? image_core::to_rgba8(*decoded) : image_core::to_rgb8(*decoded);
    }
    const Size fitted = image_core::fit_into(src.width, src.height, box_width, box_height);
    auto out = image_core::resample(src, {0, 0, double(src.width), double(src.height)}, fitted.width, fitted.height);
    if (!out) return;
    if (image_core::has_alpha(out->type)) {
        if (auto png = image_core::encode_png(*out, image_core::PngEffort::fast)) {
            r.bytes = std::move(*png);
            r.content_type = "image/png";
        }
    } else if (auto jpeg = image_core::encode_jpeg(*out, kRenditionQuality)) {
        r.bytes = std::move(*jpeg);
        r.content_type = "image/jpeg";
    }
}

void jpeg_rendition(Rendition& r, int fd, std::uint32_t box_width, std::uint32_t box_height) {
    auto src = image_core::decode_jpeg_fitted_fd(fd, box_width, box_height, {});
    if (!src) return;
    const bool turned = src->orientation >= 5 && src->orientation <= 8;
    r.shown = turned ? Size{src->full.height, src->full.width} : src->full;
    if (src->image.width == 0) return;
    if (auto jpeg = image_core::encode_jpeg(image_core::apply_orientation(src->image, src->orientation),
                                            kRenditionQuality)) {
        r.bytes = std::move(*jpeg);
        r.content_type = "image/jpeg";
    }
}

}  // namespace

Rendition make_rendition(const std::string& path, std::uint32_t box_width, std::uint32_t box_height, Reach reach) {
    Rendition r;
    if (box_width == 0 || box_height == 0) return r;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return r;
    std::uint8_t head[kHeadBytes];
    const ssize_t n = ::pread(f.fd, head, sizeof head, 0);
    if (n <= 0) return r;
    const Bytes bytes(head, static_cast<std::size_t>(n));
    const Format format = image_core::sniff_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
    switch (format) {
        case Format::Jpeg: jpeg_rendition(r, f.fd, box_width, box_height); break;
        case Format::Png: r.shown = png_size(bytes); break;
        case Format::WebP: r.shown = webp_size(bytes); break;
        default: break;
    }
    if (reach == Reach::every_still && (format == Format::Png || format == Format::WebP)) {
        resampled_rendition(r, path, format, box_width, box_height);
    }
    return r;
}

}  // namespace vistelo::image
