#include <png.h>

#include <algorithm>
#include <unistd.h>

#include <csetjmp>
#include <functional>
#include <cstring>
#include <optional>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/header_info.hpp"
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
    // An open file instead of `data`: read through `buffer` as libpng asks, never past `end`.
    int fd = -1;
    std::uint64_t end = 0;
    std::uint64_t file_pos = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t buffered = 0, taken = 0;
    std::uint64_t idat_bytes = 0;  // of the file, from its chunk headers
};

constexpr std::size_t kPngReadChunk = 256u << 10;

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
    if (in->fd < 0) {
        if (in->data.size() - in->pos < n) png_error(png, "unexpected end of file");
        std::memcpy(out, in->data.data() + in->pos, n);
        in->pos += n;
        return;
    }
    while (n > 0) {
        if (in->taken == in->buffered) {
            in->buffer.resize(kPngReadChunk);
            const std::uint64_t want = std::min<std::uint64_t>(kPngReadChunk, in->end - in->file_pos);
            const ssize_t got = want == 0 ? 0 : ::pread(in->fd, in->buffer.data(), want, static_cast<off_t>(in->file_pos));
            if (got <= 0) png_error(png, "unexpected end of file");
            in->file_pos += static_cast<std::uint64_t>(got);
            in->buffered = static_cast<std::size_t>(got);
            in->taken = 0;
        }
        const std::size_t part = std::min(n, in->buffered - in->taken);
        std::memcpy(out, in->buffer.data() + in->taken, part);
        in->taken += part;
        out += part;
        n -= part;
    }
}

// What the chunk headers of a file of `size` bytes tell of its compressed rows, walked as a
// decode meets them: `head(p, out)` gives the 8 bytes of the chunk header at p.
struct IdatRun {
    std::uint64_t bytes = 0;  // of all IDAT chunks that are in the file
    bool cut = false;         // an IDAT chunk (or its checksum) runs past the file's end
    bool closed = false;      // another chunk follows the IDAT chunks
};
template <typename Head>
IdatRun idat_run(std::uint64_t size, Head&& head) {
    IdatRun run;
    bool seen = false;
    std::uint8_t h[8];
    for (std::uint64_t p = 8; p < size && size - p >= 12;) {
        if (!head(p, h)) break;
        const std::uint32_t len = std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 | h[3];
        const bool idat = std::memcmp(h + 4, "IDAT", 4) == 0;
        const std::uint64_t room = size - p - 8;
        if (idat) {
            run.bytes += std::min<std::uint64_t>(len, room);
            run.cut = run.cut || std::uint64_t{len} + 4 > room;
        }
        run.closed = run.closed || (seen && !idat);
        seen = seen || idat;
        if (std::memcmp(h + 4, "IEND", 4) == 0 || len > room) break;
        p += std::uint64_t{len} + 12;
    }
    return run;
}

// The bytes of all IDAT chunks that are in the file, read from the chunk headers.
std::uint64_t idat_bytes(Bytes data) {
    return idat_run(data.size(), [&](std::uint64_t p, std::uint8_t* out) {
        std::memcpy(out, data.data() + p, 8);
        return true;
    }).bytes;
}

bool chunk_type_ok(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i] & ~0x20u;  // either case
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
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
    if (input.fd < 0 && !idat_can_hold(input.data, stored_row, hgt)) png_error(h.png, "unexpected end of file");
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

// The chunks before the pixels, read as a whole decode reads them (the same pixel type).
bool png_header_inner(PngHandles& h, PngInput& input, PngHeader& out) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &input, png_read_fn);
    png_read_info(h.png, h.info);
    const int depth = png_get_bit_depth(h.png, h.info);
    out.stored_row_bytes = png_get_rowbytes(h.png, h.info);
    png_set_expand(h.png);
    if (depth == 16) png_set_swap(h.png);
    png_read_update_info(h.png, h.info);
    const int channels = png_get_channels(h.png, h.info);
    static constexpr PixelType k8[] = {PixelType::Gray8, PixelType::GrayAlpha8, PixelType::Rgb8, PixelType::Rgba8};
    static constexpr PixelType k16[] = {PixelType::Gray16, PixelType::GrayAlpha16, PixelType::Rgb16, PixelType::Rgba16};
    out.width = png_get_image_width(h.png, h.info);
    out.height = png_get_image_height(h.png, h.info);
    out.type = png_get_bit_depth(h.png, h.info) == 16 ? k16[channels - 1] : k8[channels - 1];
    return true;
}

// Every row inflated into one row's buffer, as stored: the checks of a whole decode (the
// deflate stream, its checksum, each IDAT chunk's CRC) without its picture buffer.
bool png_rows_inner(PngHandles& h, PngInput& input, std::vector<std::uint8_t>& row) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &input, png_read_fn);
    png_read_info(h.png, h.info);
    const int passes = png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);
    const png_uint_32 rows = png_get_image_height(h.png, h.info);
    row.resize(png_get_rowbytes(h.png, h.info));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < rows; ++y) png_read_row(h.png, row.data(), nullptr);
    return true;
}

// What a streamed read makes: the centre square as an RGB thumbnail, or the whole picture
// fitted into a box, keeping its alpha.
struct StreamJob {
    bool centre_square = true;
    std::uint32_t width = 0, height = 0;  // the square's side twice, or the box
};

struct StreamState {
    std::optional<RowResampler> resampler;
    std::shared_ptr<const ColourTransform> transform;
    std::vector<std::uint8_t> row;
    bool interlaced = false;
    BudgetLease lease;
};

bool png_stream_inner(PngHandles& h, PngInput& input, StreamState& st, const StreamJob& job, std::string& err,
                      const DecodeLimits& limits) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &input, png_read_fn);
    png_read_info(h.png, h.info);
    const png_uint_32 w = png_get_image_width(h.png, h.info);
    const png_uint_32 hgt = png_get_image_height(h.png, h.info);
    const png_size_t stored_row = png_get_rowbytes(h.png, h.info);
    if (png_get_interlace_type(h.png, h.info) != PNG_INTERLACE_NONE) {
        st.interlaced = true;  // rows arrive in passes: the caller decodes whole
        return true;
    }
    const int color = png_get_color_type(h.png, h.info);
    const bool alpha = !job.centre_square &&
                       ((color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(h.png, h.info, PNG_INFO_tRNS) != 0);
    const PixelType type = alpha ? PixelType::Rgba8 : PixelType::Rgb8;
    st.transform = srgb_transform(png_icc_profile(h.png, h.info), type);
    png_set_expand(h.png);
    png_set_scale_16(h.png);
    if (!alpha) png_set_strip_alpha(h.png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(h.png);
    png_read_update_info(h.png, h.info);
    if (input.fd < 0 ? !idat_can_hold(input.data, stored_row, hgt)
                     : input.idat_bytes * 1100 < (std::uint64_t{stored_row} + 1) * hgt)
        png_error(h.png, "unexpected end of file");
    // Only the output and a few rows are held, whatever the picture's size.
    const Size out = job.centre_square ? Size{job.width, job.height} : fit_into(w, hgt, job.width, job.height);
    {
        auto lease = reserve_decode_memory(limits, std::uint64_t{out.width} * out.height * bytes_per_pixel(type) +
                                                       std::uint64_t{w} * bytes_per_pixel(type));
        if (!lease) {
            err = "PNG: " + lease.error();
            return false;
        }
        st.lease = std::move(*lease);
    }
    const Window window = job.centre_square ? centre_square(w, hgt) : Window{0, 0, double(w), double(hgt)};
    auto r = RowResampler::create(w, hgt, type, window, out.width, out.height);
    if (!r) {
        err = r.error();
        return false;
    }
    st.resampler.emplace(std::move(*r));
    st.row.resize(std::size_t{w} * bytes_per_pixel(type));
    const png_uint_32 last = st.resampler->last_row();
    for (png_uint_32 y = 0; y <= last; ++y) {
        png_read_row(h.png, st.row.data(), nullptr);
        // Converted before the filter mixes rows: mixed first, colours near the gamut's edge
        // would come out several levels off.
        if (st.transform) convert_pixels(*st.transform, type, st.row.data(), w);
        st.resampler->push_row(y, st.row.data());
    }
    // Rows below the square are inflated too, so their checksums are checked as every other
    // reader checks them: a corrupt file gets the same error, not a partly black thumbnail.
    for (png_uint_32 y = last + 1; y < hgt; ++y) png_read_row(h.png, st.row.data(), nullptr);
    return true;
}

std::expected<Image, std::string> png_streamed(PngInput& input, const StreamJob& job, const DecodeLimits& limits,
                                               const std::function<std::expected<Image, std::string>()>& whole) {
    std::string err;
    PngHandles h;
    StreamState st;
    if (!open_png(h, err)) return std::unexpected("PNG: out of memory");
    png_set_crc_action(h.png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    if (!png_stream_inner(h, input, st, job, err, limits)) return std::unexpected(err);
    if (st.interlaced) return whole();
    Image out = std::move(*st.resampler).finish();
    out.lease = std::move(st.lease);
    return out;
}

std::expected<Image, std::string> decode_png_impl(Bytes data, const DecodeLimits& limits, bool rgb8) {
    std::string err;
    PngHandles h;
    PngInput input;
    input.data = data;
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
    PngInput input;
    input.data = data;
    return png_streamed(input, {true, size, size}, limits, [&]() -> std::expected<Image, std::string> {
        auto whole = decode_png_rgb8(data, limits);
        if (!whole) return std::unexpected(whole.error());
        convert_to_srgb(*whole);
        return resample(*whole, centre_square(whole->width, whole->height), size, size);
    });
}

std::expected<PngLayout, std::string> png_layout_fd(int fd, std::uint64_t file_size) {
    PngLayout out;
    std::uint8_t head[8];
    std::uint64_t at = 8;
    bool seen_idat = false;
    while (at + 12 <= file_size) {
        if (::pread(fd, head, 8, static_cast<off_t>(at)) != 8) break;
        if (!chunk_type_ok(head + 4)) return std::unexpected("PNG: not a chunk at byte " + std::to_string(at));
        const std::uint64_t len = std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16 |
                                  std::uint64_t{head[2]} << 8 | head[3];
        if (len > 0x7fffffffu) return std::unexpected("PNG: a chunk longer than the format allows");
        const std::uint64_t room = file_size - at - 12;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            out.idat_bytes += std::min(len, room);
            seen_idat = true;
        }
        if (!seen_idat && std::memcmp(head + 4, "acTL", 4) == 0) out.animated = true;
        if (len > room) break;  // cut short: readers meet the end in this chunk
        at += len + 12;
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            out.ended = true;
            break;
        }
    }
    out.end = out.ended ? at : file_size;
    return out;
}

std::expected<Image, std::string> png_fitted_fd(int fd, std::uint64_t file_size, std::uint32_t box_width,
                                                std::uint32_t box_height, const DecodeLimits& limits) {
    auto layout = png_layout_fd(fd, file_size);
    if (!layout) return std::unexpected(layout.error());
    PngInput input;
    input.fd = fd;
    input.end = layout->end;
    input.idat_bytes = layout->idat_bytes;
    return png_streamed(input, {false, box_width, box_height}, limits, []() -> std::expected<Image, std::string> {
        return std::unexpected("PNG: an interlaced picture is only read whole");
    });
}

namespace {

// `read` over the whole file with libpng set up as both readers below want it; false from it
// gives libpng's message.
template <typename Read>
std::expected<void, std::string> read_png_fd(int fd, std::uint64_t file_size, Read read) {
    std::string err;
    PngHandles h;
    PngInput input;
    input.fd = fd;
    input.end = file_size;
    if (!open_png(h, err)) return std::unexpected("PNG: out of memory");
    png_set_crc_action(h.png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    if (!read(h, input)) return std::unexpected(err);
    return {};
}

}  // namespace

std::expected<PngHeader, std::string> png_header_fd(int fd, std::uint64_t file_size) {
    PngHeader out;
    auto read = read_png_fd(fd, file_size, [&](PngHandles& h, PngInput& input) { return png_header_inner(h, input, out); });
    if (!read) return std::unexpected(read.error());
    return out;
}

std::expected<void, std::string> png_rows_intact_fd(int fd, std::uint64_t file_size) {
    std::vector<std::uint8_t> row;
    return read_png_fd(fd, file_size, [&](PngHandles& h, PngInput& input) { return png_rows_inner(h, input, row); });
}

std::optional<HeaderInfo> png_header_info(int fd, std::uint64_t file_size) {
    auto head = png_header_fd(fd, file_size);
    if (!head) return std::nullopt;
    const IdatRun run = idat_run(file_size, [&](std::uint64_t p, std::uint8_t* out) {
        return ::pread(fd, out, 8, static_cast<off_t>(p)) == 8;
    });
    // Rows cut off, or too few compressed bytes for them, fail every decode; a file that ends
    // right after its last IDAT chunk only a decode can judge.
    if (run.cut || !run.closed || run.bytes * 1100 < (head->stored_row_bytes + 1) * head->height) return std::nullopt;
    return HeaderInfo{head->width, head->height, head->type};
}

}  // namespace vistelo::image_core
