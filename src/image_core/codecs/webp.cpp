/*
 * Decodes WebP pictures with libwebp, whole or as a scaled centre square, and reads size and pixel
 * type from a file's first chunks alone. The RIFF chunks are walked here by hand for two things
 * libwebp's simple calls don't give: an early answer on whether the image data is complete, and
 * the colour profile. Both decoders read the features first, then test for a cut file, and only
 * then allocate the pixels that libwebp writes into directly. The header reader gives no answer
 * where a full decode might differ.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <vector>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/header_info.hpp"
#include "src/image_core/codecs/webp_scaled.hpp"
#include "src/image_core/resample.hpp"

namespace vistelo::image_core {
namespace {

std::string webp_status(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
        case VP8_STATUS_INVALID_PARAM: return "WebP: invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "WebP: corrupt bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
        case VP8_STATUS_SUSPENDED: return "WebP: decoding suspended";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: unexpected end of file";
        // Also takes VP8_STATUS_USER_ABORT and codes this switch doesn't know.
        default: return "WebP: decoding failed";
    }
}

// Owns the demuxer and one frame iterator. The iterator is released first because it belongs to
// the demuxer. Its fragment points into the caller's file bytes, so those must outlive any use of
// the frame.
struct DemuxHandle {
    WebPDemuxer* demux = nullptr;
    WebPIterator iter{};
    bool has_iter = false;
    ~DemuxHandle() {
        if (has_iter) WebPDemuxReleaseIterator(&iter);
        if (demux) WebPDemuxDelete(demux);
    }
};

// The image chunk must be in the file whole before the output buffer is taken: libwebp would
// find a short one only while decoding into it.
bool bitstream_in_file(Bytes data) {
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WEBP", 4) != 0)
        return true;  // not the RIFF form: libwebp decides
    // p never passes data.size() here, so the unsigned subtraction can't wrap. An animation keeps
    // its image chunks nested inside ANMF chunks, which this walk steps over, so it ends with
    // true.
    for (std::size_t p = 12; data.size() - p >= 8;) {
        const std::uint8_t* c = data.data() + p;
        const std::uint32_t len = std::uint32_t{c[4]} | std::uint32_t{c[5]} << 8 | std::uint32_t{c[6]} << 16 |
                                  std::uint32_t{c[7]} << 24;
        const std::size_t room = data.size() - p - 8;
        if (std::memcmp(c, "VP8 ", 4) == 0 || std::memcmp(c, "VP8L", 4) == 0) return len <= room;
        if (len > room) return true;  // a short chunk before the image: libwebp decides
        // Chunk payloads are padded to an even length: a len of 5 moves p on by 8 + 5 + 1 = 14.
        p += 8 + std::size_t{len} + (len & 1);
        // The pad byte of the last chunk may be absent, which puts p one past the end. Without
        // this break the loop condition would wrap to a huge number and read outside the data.
        if (p > data.size()) break;
    }
    return true;
}

// The ICCP chunk of the extended (VP8X) form; null when there is none or it is cut short.
IccProfile webp_icc_profile(Bytes data) {
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WEBP", 4) != 0)
        return nullptr;
    for (std::size_t p = 12; data.size() - p >= 8;) {
        const std::uint8_t* c = data.data() + p;
        const std::uint32_t len = std::uint32_t{c[4]} | std::uint32_t{c[5]} << 8 | std::uint32_t{c[6]} << 16 |
                                  std::uint32_t{c[7]} << 24;
        // Unlike bitstream_in_file, a chunk that doesn't fit ends the search here, so a profile is
        // never built from partial bytes.
        if (len > data.size() - p - 8) return nullptr;
        if (std::memcmp(c, "ICCP", 4) == 0)
            return len ? profile_for_samples(std::make_shared<std::vector<std::uint8_t>>(c + 8, c + 8 + len), false)
                       : nullptr;
        // The profile comes before the image data when there is one.
        if (std::memcmp(c, "VP8 ", 4) == 0 || std::memcmp(c, "VP8L", 4) == 0 || std::memcmp(c, "ANMF", 4) == 0)
            return nullptr;
        // The same even padding as in bitstream_in_file, with the same guard after it.
        p += 8 + std::size_t{len} + (len & 1);
        if (p > data.size()) break;
    }
    return nullptr;
}

}  // namespace

// Gives RGBA8 when the features report alpha and RGB8 otherwise. An animation yields its first
// frame at that frame's own size, without placing it on the canvas.
std::expected<Image, std::string> decode_webp(Bytes data, const DecodeLimits& limits) {
    WebPBitstreamFeatures f;
    VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &f);
    if (st != VP8_STATUS_OK) return std::unexpected(webp_status(st));
    // Refuses a cut file before allocate_image, so a short download with large dimensions costs no
    // pixel buffer.
    if (!bitstream_in_file(data)) return std::unexpected(webp_status(VP8_STATUS_NOT_ENOUGH_DATA));
    Bytes frame = data;
    DemuxHandle dm;
    if (f.has_animation) {
        // First frame of an animation, as stored.
        WebPData wd{data.data(), data.size()};
        dm.demux = WebPDemux(&wd);
        if (!dm.demux || !WebPDemuxGetFrame(dm.demux, 1, &dm.iter))
            return std::unexpected("WebP: cannot read the first animation frame");
        // Set only once the iterator is filled, since the destructor must not release one that was
        // never obtained.
        dm.has_iter = true;
        frame = Bytes(dm.iter.fragment.bytes, dm.iter.fragment.size);
        // The first call described the canvas. This one replaces width, height and alpha with the
        // frame's own, which the allocation and the choice of decoder below depend on.
        st = WebPGetFeatures(frame.data(), frame.size(), &f);
        if (st != VP8_STATUS_OK) return std::unexpected(webp_status(st));
    }
    const PixelType type = f.has_alpha ? PixelType::Rgba8 : PixelType::Rgb8;
    auto img = allocate_image(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), type, limits);
    if (!img) return std::unexpected("WebP: " + img.error());
    const int stride = static_cast<int>(img->stride());
    const std::size_t size = img->pixels.size();
    const std::uint8_t* ok = f.has_alpha
        ? WebPDecodeRGBAInto(frame.data(), frame.size(), img->pixels.data(), size, stride)
        : WebPDecodeRGBInto(frame.data(), frame.size(), img->pixels.data(), size, stride);
    if (!ok) return std::unexpected("WebP: corrupt or truncated image data");
    // Read from the whole data, not from frame: the profile is a chunk of the outer file and isn't
    // part of an animation frame.
    img->icc = webp_icc_profile(data);
    return std::move(*img);
}

// Crops and scales inside libwebp, so no full-size picture is allocated here unless a colour
// profile calls for conversion. Animations are refused because WebPDecode takes still images only.
std::expected<Image, std::string> decode_webp_centre_square(Bytes data, std::uint32_t size,
                                                            const DecodeLimits& limits) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected("WebP: library version mismatch");
    VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &config.input);
    if (st != VP8_STATUS_OK) return std::unexpected(webp_status(st));
    if (config.input.has_animation) return std::unexpected("WebP: animated image");
    if (!bitstream_in_file(data)) return std::unexpected(webp_status(VP8_STATUS_NOT_ENOUGH_DATA));
    // libwebp's scaler mixes pixels before a profile could be applied, which puts colours near
    // the gamut's edge several levels off: a profiled file is decoded whole and converted first.
    if (srgb_transform(webp_icc_profile(data), PixelType::Rgb8)) {
        // The slow path decodes at full size, converts to sRGB, then resamples. The order matters,
        // since mixing pixels before the conversion is what this branch avoids. to_rgb8 gives the
        // same pixel type as the direct path.
        auto whole = decode_webp(data, limits);
        if (!whole) return std::unexpected(whole.error());
        convert_to_srgb(*whole);
        auto out = resample(*whole, centre_square(whole->width, whole->height), size, size);
        if (!out) return std::unexpected(out.error());
        return to_rgb8(*out);
    }
    const int w = config.input.width, h = config.input.height;
    // The source dimensions are held to the limits too. The output is only size x size, so its own
    // allocation would say nothing about how large a picture libwebp has to work through.
    if (auto ok = check_dimensions(std::uint32_t(w), std::uint32_t(h), 4, limits); !ok)
        return std::unexpected("WebP: " + ok.error());
    auto out = allocate_image(size, size, PixelType::Rgb8, limits);
    if (!out) return std::unexpected(out.error());
    // For 1000 x 600 the side is 600, crop_left is 200 and crop_top is 0.
    const int side = std::min(w, h);
    config.options.use_cropping = 1;
    config.options.crop_left = (w - side) / 2;
    config.options.crop_top = (h - side) / 2;
    config.options.crop_width = side;
    config.options.crop_height = side;
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(size);
    config.options.scaled_height = static_cast<int>(size);
    config.output.colorspace = MODE_RGB;
    // libwebp writes straight into out's pixels and doesn't own them, so out must live until
    // WebPDecode returns and WebPFreeDecBuffer leaves that memory alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out->pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(out->stride());
    config.output.u.RGBA.size = out->pixels.size();
    st = WebPDecode(data.data(), data.size(), &config);
    // Called before the status test so that a failed decode is cleaned up as well.
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK) return std::unexpected(webp_status(st));
    return std::move(*out);
}

// An empty result means that the headers don't settle the answer, not that the file is bad. The
// pixel type is chosen by the same alpha test as in decode_webp, so the two agree.
std::optional<HeaderInfo> webp_header_info(int fd, std::uint64_t file_size) {
    // The chunks before the image's own, walked by their headers: libwebp reads the features
    // from those bytes and the first few of the image chunk alone. Far into the file they are
    // no header.
    constexpr std::uint64_t kMaxHead = 1u << 20;
    std::uint8_t c[12];
    std::size_t got = 0;
    if (!read_at(fd, 0, c, 12, got) || got != 12 || std::memcmp(c, "RIFF", 4) != 0 || std::memcmp(c + 8, "WEBP", 4) != 0)
        return std::nullopt;
    std::uint64_t p = 12;
    for (;;) {
        // The test at the end of the loop keeps p within file_size, so this subtraction doesn't
        // wrap after a step.
        if (file_size - p < 8 || !read_at(fd, p, c, 8, got) || got != 8) return std::nullopt;
        const std::uint32_t len = std::uint32_t{c[4]} | std::uint32_t{c[5]} << 8 | std::uint32_t{c[6]} << 16 |
                                  std::uint32_t{c[7]} << 24;
        if (std::memcmp(c, "VP8 ", 4) == 0 || std::memcmp(c, "VP8L", 4) == 0) {
            if (len > file_size - p - 8) return std::nullopt;  // cut short, as bitstream_in_file finds
            break;
        }
        // An animation: its first frame is decoded, whose size the canvas need not be.
        if (std::memcmp(c, "ANIM", 4) == 0 || std::memcmp(c, "ANMF", 4) == 0) return std::nullopt;
        p += 8 + std::uint64_t{len} + (len & 1);
        if (p > file_size || p > kMaxHead) return std::nullopt;
    }
    // Takes everything up to the image chunk, its 8-byte header and 64 bytes of its payload. With
    // the image chunk at 12 that is 84 bytes, or the whole file if it is shorter. kMaxHead bounds
    // this buffer, since p can't exceed it.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file_size, p + 8 + 64)));
    if (!read_at(fd, 0, head.data(), head.size(), got) || got != head.size()) return std::nullopt;
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(head.data(), head.size(), &f) != VP8_STATUS_OK || f.has_animation) return std::nullopt;
    const HeaderInfo info{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
                          f.has_alpha ? PixelType::Rgba8 : PixelType::Rgb8};
    // A size beyond the default limits gives no answer here.
    if (!check_dimensions(info.width, info.height, bytes_per_pixel(info.type), {})) return std::nullopt;
    return info;
}

}  // namespace vistelo::image_core
