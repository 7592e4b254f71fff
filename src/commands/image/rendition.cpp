#include "src/commands/image/rendition.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/encode.hpp"
#include "src/image_core/codecs/header_info.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/png_rgb8.hpp"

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

struct Box {
    std::uint32_t width = 0, height = 0;
};

// The first frame or page decoded whole, upright, its colours converted to sRGB, in 8-bit
// RGB or RGBA: what the web view is given in place of a file it cannot show right.
std::optional<image_core::Image> decoded_srgb8(Bytes file, Format format, int orientation) {
    auto decoded = image_core::decode_image(file, format, {});
    if (!decoded) return std::nullopt;
    image_core::convert_to_srgb(*decoded);
    image_core::Image out;
    const auto type = decoded->type;
    if (type == image_core::PixelType::Rgb8 || type == image_core::PixelType::Rgba8) out = std::move(*decoded);
    else out = image_core::has_alpha(type) ? image_core::to_rgba8(*decoded) : image_core::to_rgb8(*decoded);
    if (orientation != 1) out = image_core::apply_orientation(out, orientation);
    return out;
}

// A whole picture as PNG, so that every pixel keeps its value.
void whole_png(Rendition& r, const image_core::Image& img) {
    if (auto png = image_core::encode_png(img, image_core::PngEffort::fast)) {
        r.bytes = std::move(*png);
        r.content_type = "image/png";
        r.shown = Size{img.width, img.height};
    }
}

// A reduced copy as JPEG or, with alpha, as PNG so that the checkerboard shows through it.
void encoded_copy(Rendition& r, const image_core::Image& copy) {
    if (image_core::has_alpha(copy.type)) {
        if (auto png = image_core::encode_png(copy, image_core::PngEffort::fast)) {
            r.bytes = std::move(*png);
            r.content_type = "image/png";
        }
    } else if (auto jpeg = image_core::encode_jpeg(copy, kRenditionQuality)) {
        r.bytes = std::move(*jpeg);
        r.content_type = "image/jpeg";
    }
}

// `img` for a box: whole as PNG when it fits, else resampled down to the fitted size, as JPEG
// or, with alpha, as PNG so that the checkerboard shows through it.
void fitted_rendition(Rendition& r, const image_core::Image& img, std::uint32_t box_width, std::uint32_t box_height) {
    if (img.width <= box_width && img.height <= box_height) return whole_png(r, img);
    const Size fitted = image_core::fit_into(img.width, img.height, box_width, box_height);
    auto out = image_core::resample(img, {0, 0, double(img.width), double(img.height)}, fitted.width, fitted.height);
    if (!out) return;
    encoded_copy(r, *out);
    if (!r.bytes.empty()) r.shown = Size{img.width, img.height};
}

// A PNG or WebP larger than the box, reduced (work done ahead of the page).
void resampled_rendition(Rendition& r, const std::string& path, Format format, std::uint32_t box_width,
                         std::uint32_t box_height) {
    if (!r.shown || (r.shown->width <= box_width && r.shown->height <= box_height)) return;
    auto file = image_core::read_file_bytes(path);
    if (!file || animated(*file, format)) return;
    auto img = decoded_srgb8(*file, format, 1);
    file->clear();
    if (!img || img->width != r.shown->width || img->height != r.shown->height) return;
    fitted_rendition(r, *img, box_width, box_height);
}

// A picture the web view cannot draw as stored (a TIFF; a JPEG whose colours need its
// profile, which the web view ignores for CMYK and grey samples), decoded here.
void core_rendition(Rendition& r, const std::string& path, Format format, int orientation,
                    std::optional<Box> box) {
    auto file = image_core::read_file_bytes(path);
    if (!file) return;
    auto img = decoded_srgb8(*file, format, orientation);
    file->clear();
    if (!img) return;
    if (box) fitted_rendition(r, *img, box->width, box->height);
    else whole_png(r, *img);
}

struct JpegHead {
    int orientation = 1;
    bool colours_need_profile = false;
};

// A JPEG for a box; a box of none reads only its headers.
JpegHead jpeg_rendition(Rendition& r, int fd, std::optional<Box> box) {
    constexpr std::uint32_t kAny = std::numeric_limits<std::uint32_t>::max();
    auto src = image_core::decode_jpeg_fitted_fd(fd, box ? box->width : kAny, box ? box->height : kAny, {});
    if (!src) return {};
    const bool turned = src->orientation >= 5 && src->orientation <= 8;
    r.shown = turned ? Size{src->full.height, src->full.width} : src->full;
    const JpegHead head{src->orientation, src->colours_need_profile};
    if (src->image.width == 0) return head;
    if (auto jpeg = image_core::encode_jpeg(image_core::apply_orientation(src->image, src->orientation),
                                            kRenditionQuality)) {
        r.bytes = std::move(*jpeg);
        r.content_type = "image/jpeg";
    }
    return head;
}

struct Opened {
    Fd f;
    Format format = Format::Unknown;
    Bytes head;
    std::uint64_t size = 0;  // when sniffed: a file that grows on is read no further
    std::uint8_t buffer[kHeadBytes];
};

// Opens a regular file and sniffs its format from its first bytes.
bool open_picture(const std::string& path, Opened& o) {
    o.f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (o.f.fd < 0 || ::fstat(o.f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const ssize_t n = ::pread(o.f.fd, o.buffer, sizeof o.buffer, 0);
    if (n <= 0) return false;
    o.size = static_cast<std::uint64_t>(st.st_size);
    o.head = Bytes(o.buffer, static_cast<std::size_t>(n));
    o.format = image_core::sniff_format(o.head.first(std::min<std::size_t>(o.head.size(), 16)));
    return true;
}

// The box a copy of a picture past the page bound is made for: the picture's shape, at most a
// quarter of the bound's pixels, within `asked` when the page asked for a box.
Box page_copy_box(Size picture, std::optional<Box> asked) {
    const double k = std::sqrt(double(kPagePixelBytes / 4) / (4.0 * picture.width * picture.height));
    Box box{std::max<std::uint32_t>(1, static_cast<std::uint32_t>(picture.width * k)),
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(picture.height * k))};
    if (asked) box = {std::min(box.width, asked->width), std::min(box.height, asked->height)};
    return box;
}

// A PNG past the page bound, or too long to hand over whole, reduced as its rows are read.
void streamed_png(Rendition& r, const Opened& o, std::optional<Box> asked) {
    const Box box = page_copy_box(*r.shown, asked);
    auto img = image_core::png_fitted_fd(o.f.fd, o.size, box.width, box.height, {});
    if (img) encoded_copy(r, *img);
    if (r.bytes.empty()) r.file_length.reset();
}

// A JPEG, its headers read first: one past the page bound is decoded for its copy's box.
void jpeg_answer(Rendition& r, const std::string& path, const Opened& o, std::optional<Box> asked) {
    const JpegHead head = jpeg_rendition(r, o.f.fd, std::nullopt);
    if (!r.shown) return r.file_length.reset();
    std::optional<Box> box = asked;
    if (past_page_bound(*r.shown)) box = page_copy_box(*r.shown, asked);
    if (box) {
        Rendition made;
        ::lseek(o.f.fd, 0, SEEK_SET);
        jpeg_rendition(made, o.f.fd, box);
        r.bytes = std::move(made.bytes);
        r.content_type = std::move(made.content_type);
    }
    if (r.bytes.empty() && head.colours_need_profile) core_rendition(r, path, o.format, head.orientation, box);
    if (r.bytes.empty() && past_page_bound(*r.shown)) r.file_length.reset();
}

// The answer for a picture: `asked` the box the page asked for, none for the whole picture.
Rendition answer_for(const std::string& path, std::optional<Box> asked, Reach reach) {
    Rendition r;
    Opened o;
    if (!open_picture(path, o) || o.format == Format::Unknown) return r;
    r.file_length = o.size;
    switch (o.format) {
        case Format::Jpeg: jpeg_answer(r, path, o, asked); break;
        case Format::Tiff:
            core_rendition(r, path, o.format, 1, asked);
            if (r.bytes.empty()) r.file_length.reset();  // the web view cannot draw it either
            break;
        case Format::Png: {
            auto layout = image_core::png_layout_fd(o.f.fd, o.size);
            r.shown = png_size(o.head);
            if (!layout || !r.shown) {
                r = Rendition{};
                break;
            }
            r.file_length = layout->end;
            if (past_page_bound(*r.shown) || layout->end > image_core::kMaxEncodedBytes) streamed_png(r, o, asked);
            else if (asked && reach == Reach::every_still) resampled_rendition(r, path, o.format, asked->width, asked->height);
            break;
        }
        case Format::WebP:
            r.shown = webp_size(o.head);
            if (r.shown && past_page_bound(*r.shown)) r.file_length.reset();
            else if (asked && reach == Reach::every_still) resampled_rendition(r, path, o.format, asked->width, asked->height);
            break;
        default: break;
    }
    if (r.bytes.empty() && r.file_length && *r.file_length > image_core::kMaxEncodedBytes) r.file_length.reset();
    return r;
}

}  // namespace

bool past_page_bound(Size picture) {
    return std::uint64_t{picture.width} * picture.height * 4 > kPagePixelBytes;
}

Rendition make_rendition(const std::string& path, std::uint32_t box_width, std::uint32_t box_height, Reach reach) {
    if (box_width == 0 || box_height == 0) return {};
    return answer_for(path, Box{box_width, box_height}, reach);
}

std::optional<std::string> served_file_bytes(const std::string& path, const Rendition& answer) {
    if (!answer.file_length || *answer.file_length == 0) return std::nullopt;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    std::string out;
    bool failed = false;
    out.resize_and_overwrite(static_cast<std::size_t>(*answer.file_length), [&](char* data, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(f.fd, data + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) failed = true;
            if (r <= 0) break;  // a file that shrank meanwhile ends here
            got += static_cast<std::size_t>(r);
        }
        return got;
    });
    if (failed || out.empty()) return std::nullopt;
    return out;
}

Rendition make_whole_picture(const std::string& path) {
    Rendition r = answer_for(path, std::nullopt, Reach::jpeg);
    // Only a reduced copy names the whole picture's size: the file itself shows it.
    if (r.bytes.empty()) r.shown.reset();
    return r;
}

std::optional<Size> shown_size(const std::string& path) {
    Opened o;
    if (!open_picture(path, o)) return std::nullopt;
    if (auto head = image_core::read_header_info(o.f.fd, o.size, o.format)) {
        const bool turned = head->orientation >= 5 && head->orientation <= 8;
        return turned ? Size{head->height, head->width} : Size{head->width, head->height};
    }
    // An animation shows at its canvas size, which its first frame need not fill.
    if (o.format == Format::WebP) return webp_size(o.head);
    return std::nullopt;
}

}  // namespace vistelo::image
