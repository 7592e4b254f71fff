#include "src/commands/image/rendition.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cstring>

#include "src/image_core/codecs/codecs.hpp"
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

std::optional<Size> png_size(Bytes head) {
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    auto be32 = [](const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    const Size size{be32(head.data() + 16), be32(head.data() + 20)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<Size> webp_size(Bytes head) {
    int w = 0, h = 0;
    if (!WebPGetInfo(head.data(), head.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
    return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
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

Rendition make_rendition(const std::string& path, std::uint32_t box_width, std::uint32_t box_height) {
    Rendition r;
    if (box_width == 0 || box_height == 0) return r;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return r;
    std::uint8_t head[kHeadBytes];
    const ssize_t n = ::pread(f.fd, head, sizeof head, 0);
    if (n <= 0) return r;
    const Bytes bytes(head, static_cast<std::size_t>(n));
    // PNG and WebP come as the file itself, with their size: decoding them whole and reducing
    // them here took as long as the web view's own decode of the file.
    switch (image_core::sniff_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)))) {
        case Format::Jpeg: jpeg_rendition(r, f.fd, box_width, box_height); break;
        case Format::Png: r.shown = png_size(bytes); break;
        case Format::WebP: r.shown = webp_size(bytes); break;
        default: break;
    }
    return r;
}

}  // namespace vistelo::image
