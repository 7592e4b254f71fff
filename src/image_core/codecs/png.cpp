#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/png_rgb8.hpp"
#include "src/image_core/resample.hpp"

namespace vistelo::image_core {
namespace {

// libpng's own ceiling, below its 2^31 maximum; the byte limit is checked on top.
constexpr png_uint_32 kPngMaxSide = 1u << 20;
constexpr png_alloc_size_t kPngChunkMax = 64u << 20;

struct PngInput {
    Bytes data;
    std::size_t pos = 0;
};

struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void png_error_fn(png_structp png, png_const_charp msg) {
    auto* err = static_cast<std::string*>(png_get_error_ptr(png));
    *err = std::string("PNG: ") + (msg ? msg : "decoding failed");
    std::longjmp(png_jmpbuf(png), 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (in->data.size() - in->pos < n) png_error(png, "unexpected end of file");
    std::memcpy(out, in->data.data() + in->pos, n);
    in->pos += n;
}

// The bytes of all IDAT chunks that are in the file, read from the chunk headers.
std::uint64_t idat_bytes(Bytes data) {
    std::uint64_t total = 0;
    for (std::size_t p = 8; p < data.size() && data.size() - p >= 12;) {
        const std::uint32_t len = std::uint32_t{data[p]} << 24 | std::uint32_t{data[p + 1]} << 16 |
                                  std::uint32_t{data[p + 2]} << 8 | data[p + 3];
        const bool idat = std::memcmp(data.data() + p + 4, "IDAT", 4) == 0;
        const std::size_t room = data.size() - p - 8;
        if (idat) total += std::min<std::size_t>(len, room);
        if (std::memcmp(data.data() + p + 4, "IEND", 4) == 0 || len > room) break;
        p += std::size_t{len} + 12;
    }
    return total;
}

// Deflate cannot shrink data much beyond 1032:1, so a stream shorter than the rows over that
// ratio is truncated; this is checked before the pixel buffer is taken.
bool idat_can_hold(Bytes data, std::uint64_t row_bytes, std::uint64_t rows) {
    return idat_bytes(data) * 1100 >= (row_bytes + 1) * rows;
}

// The iCCP chunk's profile (libpng inflates it and drops one it finds malformed).
IccProfile png_icc_profile(png_structp png, png_infop info) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 len = 0;
    if (!png_get_iCCP(png, info, &name, &compression, &data, &len) || !data || len == 0) return nullptr;
    const bool grey = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
    return profile_for_samples(std::make_shared<std::vector<std::uint8_t>>(data, data + len), grey);
}

// Everything with a destructor lives in the caller's frame, so the longjmp skips none.
bool png_decode_inner(PngHandles& h, PngInput& input, Image& img, std::vector<png_bytep>& rows,
                      std::string& err, const DecodeLimits& limits, bool rgb8) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &input, png_read_fn);
    png_read_info(h.png, h.info);
    img.icc = png_icc_profile(h.png, h.info);
    png_uint_32 w = png_get_image_width(h.png, h.info);
    png_uint_32 hgt = png_get_image_height(h.png, h.info);
    int color = png_get_color_type(h.png, h.info);
    int depth = png_get_bit_depth(h.png, h.info);
    const png_size_t stored_row = png_get_rowbytes(h.png, h.info);
    png_set_expand(h.png);  // palette, low-bit grey and tRNS to full samples
    if (rgb8) {
        png_set_scale_16(h.png);  // rounded, as the 16-to-8 conversion elsewhere
        png_set_strip_alpha(h.png);
        if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(h.png);
    } else if (depth == 16) {
        png_set_swap(h.png);  // native order on little-endian hosts
    }
    png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);
    int channels = png_get_channels(h.png, h.info);
    int out_depth = png_get_bit_depth(h.png, h.info);
    PixelType type;
    if (out_depth == 8) {
        static constexpr PixelType k8[] = {PixelType::Gray8, PixelType::GrayAlpha8, PixelType::Rgb8,
                                           PixelType::Rgba8};
        type = k8[channels - 1];
    } else {
        static constexpr PixelType k16[] = {PixelType::Gray16, PixelType::GrayAlpha16,
                                            PixelType::Rgb16, PixelType::Rgba16};
        type = k16[channels - 1];
    }
    if (auto ok = check_dimensions(w, hgt, bytes_per_pixel(type), limits); !ok) {
        err = ok.error();
        return false;
    }
    if (!idat_can_hold(input.data, stored_row, hgt)) png_error(h.png, "unexpected end of file");
    {
        // Scoped so nothing with a destructor is alive when libpng may jump out below.
        auto lease = reserve_decode_memory(limits, std::uint64_t{w} * hgt * bytes_per_pixel(type));
        if (!lease) {
            err = "PNG: " + lease.error();
            return false;
        }
        img.lease = std::move(*lease);
    }
    img.width = w;
    img.height = hgt;
    img.type = type;
    img.pixels.resize(img.stride() * hgt);
    rows.resize(hgt);
    for (png_uint_32 y = 0; y < hgt; ++y) rows[y] = img.row(y);
    png_read_image(h.png, rows.data());
    return true;
}

PngHandles* open_png(PngHandles& h, std::string& err) {
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, png_error_fn, png_warning_fn);
    if (!h.png) return nullptr;
    h.info = png_create_info_struct(h.png);
    if (!h.info) return nullptr;
    png_set_user_limits(h.png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_malloc_max(h.png, kPngChunkMax);
    return &h;
}

struct StreamState {
    std::optional<RowResampler> resampler;
    std::shared_ptr<const ColourTransform> transform;
    std::vector<std::uint8_t> row;
    bool interlaced = false;
};

bool png_stream_inner(PngHandles& h, PngInput& input, StreamState& st, std::uint32_t size, std::string& err,
                      const DecodeLimits& limits) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &input, png_read_fn);
    png_read_info(h.png, h.info);
    st.transform = srgb_transform(png_icc_profile(h.png, h.info), PixelType::Rgb8);
    const png_uint_32 w = png_get_image_width(h.png, h.info);
    const png_uint_32 hgt = png_get_image_height(h.png, h.info);
    const png_size_t stored_row = png_get_rowbytes(h.png, h.info);
    if (png_get_interlace_type(h.png, h.info) != PNG_INTERLACE_NONE) {
        st.interlaced = true;  // rows arrive in passes: the caller decodes whole
        return true;
    }
    const int color = png_get_color_type(h.png, h.info);
    png_set_expand(h.png);
    png_set_scale_16(h.png);
    png_set_strip_alpha(h.png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(h.png);
    png_read_update_info(h.png, h.info);
    if (auto ok = check_dimensions(w, hgt, 3, limits); !ok) {
        err = ok.error();
        return false;
    }
    if (!idat_can_hold(input.data, stored_row, hgt)) png_error(h.png, "unexpected end of file");
    auto r = RowResampler::create(w, hgt, PixelType::Rgb8, centre_square(w, hgt), size, size);
    if (!r) {
        err = r.error();
        return false;
    }
    st.resampler.emplace(std::move(*r));
    st.row.resize(std::size_t{w} * 3);
    const png_uint_32 last = st.resampler->last_row();
    for (png_uint_32 y = 0; y <= last; ++y) {
        png_read_row(h.png, st.row.data(), nullptr);
        // Converted before the filter mixes rows: mixed first, colours near the gamut's edge
        // would come out several levels off.
        if (st.transform) convert_pixels(*st.transform, PixelType::Rgb8, st.row.data(), w);
        st.resampler->push_row(y, st.row.data());
    }
    // Rows below the square are inflated too, so their checksums are checked as every other
    // reader checks them: a corrupt file gets the same error, not a partly black thumbnail.
    for (png_uint_32 y = last + 1; y < hgt; ++y) png_read_row(h.png, st.row.data(), nullptr);
    return true;
}

std::expected<Image, std::string> decode_png_impl(Bytes data, const DecodeLimits& limits, bool rgb8) {
    std::string err;
    PngHandles h;
    PngInput input{data, 0};
    Image img;
    std::vector<png_bytep> rows;
    if (!open_png(h, err)) return std::unexpected("PNG: out of memory");
    // Thumbnails and metadata do not need the CRC of ancillary chunks to hold.
    png_set_crc_action(h.png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    if (!png_decode_inner(h, input, img, rows, err, limits, rgb8)) return std::unexpected(err);
    return img;
}

}  // namespace

std::expected<Image, std::string> decode_png(Bytes data, const DecodeLimits& limits) {
    return decode_png_impl(data, limits, false);
}

std::expected<Image, std::string> decode_png_rgb8(Bytes data, const DecodeLimits& limits) {
    return decode_png_impl(data, limits, true);
}

std::expected<Image, std::string> png_centre_square_rgb8(Bytes data, std::uint32_t size, const DecodeLimits& limits) {
    std::string err;
    PngHandles h;
    PngInput input{data, 0};
    StreamState st;
    if (!open_png(h, err)) return std::unexpected("PNG: out of memory");
    png_set_crc_action(h.png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    if (!png_stream_inner(h, input, st, size, err, limits)) return std::unexpected(err);
    if (st.interlaced) {
        auto whole = decode_png_rgb8(data, limits);
        if (!whole) return std::unexpected(whole.error());
        convert_to_srgb(*whole);
        return resample(*whole, centre_square(whole->width, whole->height), size, size);
    }
    return std::move(*st.resampler).finish();
}

}  // namespace vistelo::image_core
