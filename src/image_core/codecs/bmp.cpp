// BMP and the DIB entries of ICO files: our own reader, every offset and size checked against
// the buffer before it is used (fuzzed by image_core/fuzz).
#include <bit>
#include <cstring>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/header_info.hpp"

namespace vistelo::image_core {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// Builds the value byte by byte, so neither alignment nor the host's byte order matters. The
// caller must have checked that the bytes are there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// One colour field of a 16- or 32-bit pixel, scaled to 0..255 with rounding. Mask 0x7C00 gives
// shift 10 and max 31; pixel 0x4000 then holds 16, and (16 * 255 + 15) / 31 = 132.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = static_cast<unsigned>(std::countr_zero(m));
        // 64 bits wide because a mask with all 32 bits set shifts by 32, which a 32-bit type
        // cannot do.
        max = (std::uint64_t{1} << std::popcount(m)) - 1;
    }
    std::uint8_t get(std::uint32_t px) const {
        // An empty mask has max 0, so this return also guards the division below.
        if (!mask) return 0;
        std::uint64_t v = (px & mask) >> shift;
        if (v > max) v = max;  // non-contiguous masks: keep the value in range
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

std::unexpected<std::string> bad(std::string_view what) {
    return std::unexpected("BMP: " + std::string(what));
}

// Run-length data as palette indices, each handed to emit(x, y, index) with rows bottom-up as
// stored; pixels the stream skips are never handed on.
template <typename Emit>
bool decode_rle(Bytes src, std::uint32_t w, std::uint32_t h, bool four_bit, Emit&& emit) {
    std::size_t p = 0;
    std::uint32_t x = 0, y = 0;
    // x advances even for a pixel outside the image, so an overlong run is cut at the right edge
    // and does not wrap into the next row.
    auto put = [&](std::uint8_t v) {
        if (x < w && y < h) emit(x, y, v);
        ++x;
    };
    while (p + 2 <= src.size()) {
        std::uint8_t n = src[p], v = src[p + 1];
        p += 2;
        if (n > 0) {
            // A run of n pixels. With four bits the two halves of v alternate, high half first: n
            // = 5 and v = 0x12 give 1, 2, 1, 2, 1.
            for (unsigned i = 0; i < n; ++i) put(four_bit ? (i & 1 ? v & 0xF : v >> 4) : v);
            continue;
        }
        if (v == 0) {  // end of line
            x = 0;
            ++y;
        } else if (v == 1) {  // end of bitmap
            return true;
        } else if (v == 2) {  // delta
            if (p + 2 > src.size()) return false;
            // The move may land outside the image: put() drops pixels past the right edge, and the
            // row check at the end of the loop stops once y reaches h.
            x += src[p];
            y += src[p + 1];
            p += 2;
        } else {  // absolute run of v pixels, padded to 16 bits
            // Five 4-bit pixels take (5 + 1) / 2 = 3 bytes, and p then moves on by 4. Only the 3
            // bytes must be present, so a last run without its padding byte is accepted; the loop
            // condition copes with p ending one past the buffer.
            std::size_t bytes = four_bit ? (v + 1u) / 2 : v;
            if (p + bytes > src.size()) return false;
            for (unsigned i = 0; i < v; ++i) {
                std::uint8_t b = src[p + (four_bit ? i / 2 : i)];
                put(four_bit ? (i & 1 ? b & 0xF : b >> 4) : b);
            }
            p += (bytes + 1) & ~std::size_t{1};
        }
        if (y >= h) return true;
    }
    return true;  // tolerate a missing end marker
}

// Where a DIB's parts are and what it holds, from its headers and its length alone.
struct DibLayout {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bpp = 0;
    std::uint32_t compression = kRgb;
    // Red, green, blue, alpha. A zero alpha mask means the pixels carry no alpha of their own.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // palette_at and data_at count from the start of the info header, not of the file.
    std::size_t palette_entry = 4, palette_at = 0, palette_count = 0;
    std::size_t data_at = 0, stride = 0;
    bool top_down = false, rle = false;
};

// `head`: the leading bytes of a DIB of `dib_size` bytes, starting at the info header;
// `pixel_offset` counts from there (none: right after the palette, as in ICO entries). Every
// check made before the pixel buffer is taken.
std::expected<DibLayout, std::string> dib_layout(Bytes head, std::uint64_t dib_size,
                                                 std::optional<std::size_t> pixel_offset, bool ico,
                                                 const DecodeLimits& limits) {
    if (head.size() < 12) return bad("truncated header");
    const std::uint32_t hsize = le32(head.data());
    if (hsize < 12 || hsize > head.size()) return bad("invalid header size");
    DibLayout d;
    std::int64_t width, height;
    std::uint32_t colors_used = 0;
    // Moves past the header, then any colour masks, then the palette, and so ends where the pixels
    // begin if no offset was given.
    std::size_t pos = hsize;
    // The 12-byte header has unsigned 16-bit sizes, no compression field and palette entries of
    // three bytes, not four.
    if (hsize == 12) {
        width = le16(head.data() + 4);
        height = le16(head.data() + 6);
        d.bpp = le16(head.data() + 10);
        d.palette_entry = 3;
    } else {
        if (hsize < 40) return bad("invalid header size");
        // The sign has to survive, as a negative height marks rows stored top to bottom. Held in
        // 64 bits, even the lowest 32-bit value can be negated below without overflow.
        width = static_cast<std::int32_t>(le32(head.data() + 4));
        height = static_cast<std::int32_t>(le32(head.data() + 8));
        d.bpp = le16(head.data() + 14);
        d.compression = le32(head.data() + 16);
        colors_used = le32(head.data() + 32);
        if (d.compression == kBitfields || d.compression == kAlphaBitfields) {
            const std::size_t n = d.compression == kAlphaBitfields ? 4 : 3;
            // Headers of 52 bytes or more hold the masks themselves. After a shorter one they
            // follow the header, and pos must step over them or the palette and pixels would be
            // looked for too early.
            if (hsize >= 52) {
                for (std::size_t i = 0; i < n && 40 + i * 4 + 4 <= hsize; ++i) d.masks[i] = le32(head.data() + 40 + i * 4);
                // An alpha mask in the header counts for plain bit fields too, although n is 3 for
                // them.
                if (hsize >= 56) d.masks[3] = le32(head.data() + 52);
            } else {
                if (head.size() < pos + n * 4) return bad("truncated colour masks");
                for (std::size_t i = 0; i < n; ++i) d.masks[i] = le32(head.data() + pos + i * 4);
                pos += n * 4;
            }
        }
    }
    d.top_down = height < 0;
    if (d.top_down) height = -height;
    // An entry of 32 rows states a height of 64. A stated height of 1 becomes 0 and is refused by
    // the next check.
    if (ico) height /= 2;  // colour rows followed by the AND mask
    if (width <= 0 || height <= 0) return bad("invalid image size");
    const std::uint32_t compression = d.compression;
    const std::uint16_t bpp = d.bpp;
    if (compression == 4 || compression == 5) return bad("embedded JPEG or PNG data is not supported");
    if (compression != kRgb && compression != kRle8 && compression != kRle4 && compression != kBitfields &&
        compression != kAlphaBitfields)
        return bad("unknown compression");
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4)) return bad("invalid RLE bit depth");
    if ((compression == kBitfields || compression == kAlphaBitfields) && bpp != 16 && bpp != 32)
        return bad("invalid bit-field depth");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return bad("unsupported bit depth");
    d.rle = compression == kRle8 || compression == kRle4;
    if (d.rle && d.top_down) return bad("top-down RLE data");

    d.w = static_cast<std::uint32_t>(width);
    d.h = static_cast<std::uint32_t>(height);
    if (auto ok = check_dimensions(d.w, d.h, 4, limits); !ok) return bad(ok.error());

    if (bpp <= 8) {
        // Zero, or more colours than the depth can index, means a full palette: a 4-bit image that
        // claims 20 colours gets 16.
        std::size_t count = colors_used && colors_used <= (1u << bpp) ? colors_used : (1u << bpp);
        // Short palettes happen; keep the entries that are there.
        if (pos + count * d.palette_entry > dib_size) count = (dib_size - pos) / d.palette_entry;
        d.palette_at = pos;
        d.palette_count = count;
        pos += count * d.palette_entry;
    }
    d.data_at = pixel_offset ? *pixel_offset : pos;
    // Also keeps the subtraction in the row check below from wrapping around.
    if (d.data_at > dib_size) return bad("pixel data offset beyond the end of the file");
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes. The check below divides by the stride instead of multiplying by the height, so
    // it cannot overflow.
    d.stride = ((std::size_t{d.w} * bpp + 31) / 32) * 4;
    // Uncompressed rows have a known size: a file too short for them is refused before the
    // pixel buffer is taken.
    if (!d.rle && (dib_size - d.data_at) / d.stride < d.h) return bad("truncated pixel data");
    return d;
}

// Whether the pixels come with alpha: every ICO entry, and bit fields with an alpha mask.
bool dib_has_alpha(const DibLayout& d, bool ico) { return ico || d.masks[3] != 0; }

// `dib` starts at the info header; `pixel_offset` as in dib_layout.
std::expected<Image, std::string> decode_dib_at(Bytes dib, std::optional<std::size_t> pixel_offset, bool ico,
                                                const DecodeLimits& limits) {
    auto layout = dib_layout(dib, dib.size(), pixel_offset, ico, limits);
    if (!layout) return std::unexpected(layout.error());
    const DibLayout& d = *layout;
    const std::uint32_t w = d.w, h = d.h, compression = d.compression;
    const std::uint16_t bpp = d.bpp;
    const std::uint32_t* masks = d.masks;
    const bool top_down = d.top_down, rle = d.rle;
    const std::size_t stride = d.stride, data_at = d.data_at;
    std::vector<Rgba> palette;
    if (bpp <= 8) {
        // Sized for every index the depth can express, not for the entries found, so pixel values
        // need no range check later. Missing entries stay opaque black.
        palette.resize(std::size_t{1} << bpp);
        for (std::size_t i = 0; i < d.palette_count; ++i) {
            const std::uint8_t* e = dib.data() + d.palette_at + i * d.palette_entry;
            // Stored as blue, green, red; a fourth byte, if there is one, is ignored.
            palette[i] = Rgba{e[2], e[1], e[0], 255};
        }
    }
    Bytes pix = dib.subspan(data_at);

    const bool use_alpha_mask = masks[3] != 0;
    // Only in an icon entry is the fourth byte of an uncompressed 32-bit pixel read as alpha; in a
    // plain BMP it is ignored and the pixel is opaque.
    const bool alpha32 = ico && bpp == 32;
    // bmp_header_info takes its pixel type from the same function, so the announced type and the
    // decoded one agree.
    const bool out_alpha = dib_has_alpha(d, ico);
    auto img = allocate_image(w, h, out_alpha ? PixelType::Rgba8 : PixelType::Rgb8, limits);
    if (!img) return bad(img.error());
    const unsigned out_ch = out_alpha ? 4 : 3;
    auto store = [&](std::uint32_t x, std::uint32_t row, Rgba c) {
        std::uint8_t* d = img->row(row) + std::size_t{x} * out_ch;
        d[0] = c.r;
        d[1] = c.g;
        d[2] = c.b;
        if (out_alpha) d[3] = c.a;
    };

    if (rle) {
        // Skipped pixels take colour 0. A fresh buffer already reads as black, so it is only
        // filled (and so made resident) when colour 0 is something else.
        const Rgba c0 = palette[0];
        // With an alpha channel the fill is needed even for black, because skipped pixels must get
        // alpha 255.
        if (c0.r || c0.g || c0.b || out_alpha)
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) store(x, y, c0);
        const bool ok = decode_rle(pix, w, h, compression == kRle4,
                                   [&](std::uint32_t x, std::uint32_t y, std::uint8_t v) { store(x, h - 1 - y, palette[v]); });
        if (!ok) return bad("truncated RLE data");
    } else {
        Channel cr, cg, cb, ca;
        if (compression == kBitfields || compression == kAlphaBitfields) {
            cr = Channel(masks[0]);
            cg = Channel(masks[1]);
            cb = Channel(masks[2]);
            ca = Channel(masks[3]);
        } else if (bpp == 16) {
            cr = Channel(0x7C00);
            cg = Channel(0x03E0);
            cb = Channel(0x001F);
        }
        // A 32-bit image without bit fields is not masked; its bytes are read directly in the last
        // branch below.
        const bool masked = bpp == 16 || compression == kBitfields || compression == kAlphaBitfields;
        for (std::uint32_t y = 0; y < h; ++y) {
            // dib_layout has checked that h whole rows of stride bytes follow data_at, so the
            // reads in this loop need no bounds checks.
            const std::uint8_t* s = pix.data() + std::size_t{y} * stride;
            const std::uint32_t row = top_down ? y : h - 1 - y;
            for (std::uint32_t x = 0; x < w; ++x) {
                Rgba c;
                if (bpp <= 8) {
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12:
                    // byte 1, shift 8 - 4 - 4 = 0, so the low half.
                    const unsigned bit = x * bpp;
                    const unsigned v = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                    c = palette[v];
                } else if (masked) {
                    std::uint32_t px = bpp == 16 ? le16(s + x * 2) : le32(s + x * 4);
                    c = Rgba{cr.get(px), cg.get(px), cb.get(px), use_alpha_mask ? ca.get(px) : std::uint8_t{255}};
                } else if (bpp == 24) {
                    const std::uint8_t* p = s + std::size_t{x} * 3;
                    c = Rgba{p[2], p[1], p[0], 255};
                } else {
                    const std::uint8_t* p = s + std::size_t{x} * 4;
                    c = Rgba{p[2], p[1], p[0], alpha32 ? p[3] : std::uint8_t{255}};
                }
                store(x, row, c);
            }
        }
    }

    if (ico) {
        // The AND mask makes pixels transparent unless a 32-bit entry carries real alpha.
        bool any_alpha = false;
        // A 32-bit entry whose alpha is zero everywhere would come out wholly invisible, so it is
        // treated as having none and the mask decides. One non-zero value is enough to keep the
        // stored alpha.
        if (alpha32)
            for (std::size_t i = 3; i < img->pixels.size() && !any_alpha; i += 4) any_alpha = img->pixels[i] != 0;
        if (!any_alpha) {
            // The mask has one bit per pixel and its own padding to four bytes: 48 pixels take 2
            // words, so 8 bytes a row.
            const std::size_t mask_stride = ((std::size_t{w} + 31) / 32) * 4;
            const std::size_t mask_at = data_at + (rle ? 0 : stride * h);
            // An absent or short mask is no error: every pixel then becomes opaque. Run-length
            // data has no size known in advance, so no mask is looked for behind it.
            const bool have_mask = !rle && mask_at <= dib.size() && (dib.size() - mask_at) / mask_stride >= h;
            for (std::uint32_t y = 0; y < h; ++y) {
                // The mask rows run in the same direction as the colour rows and must be flipped
                // alike.
                const std::uint32_t row = top_down ? y : h - 1 - y;
                for (std::uint32_t x = 0; x < w; ++x) {
                    bool transparent = have_mask && (dib[mask_at + y * mask_stride + x / 8] >> (7 - x % 8) & 1);
                    img->row(row)[std::size_t{x} * 4 + 3] = transparent ? 0 : 255;
                }
            }
        }
    }
    return std::move(*img);
}

}  // namespace

// For a DIB without the 14-byte file header: no pixel offset is known, so the pixels are taken to
// start right after the palette.
std::expected<Image, std::string> decode_dib(Bytes data, bool ico_entry, const DecodeLimits& limits) {
    return decode_dib_at(data, std::nullopt, ico_entry, limits);
}

std::expected<Image, std::string> decode_bmp(Bytes data, const DecodeLimits& limits) {
    if (data.size() < 14 + 12 || data[0] != 'B' || data[1] != 'M') return bad("not a BMP file");
    const std::uint32_t offset = le32(data.data() + 10);
    // At least 26, so taking off the 14 bytes of the file header below cannot wrap; the stored
    // offset counts from the start of the file.
    if (offset < 14 + 12 || offset > data.size()) return bad("pixel data offset beyond the end of the file");
    return decode_dib_at(data.subspan(14), std::size_t{offset} - 14, false, limits);
}

std::optional<HeaderInfo> bmp_header_info(Bytes head, std::uint64_t file_size) {
    if (head.size() < 14 + 12 || head[0] != 'B' || head[1] != 'M') return std::nullopt;
    const std::uint32_t offset = le32(head.data() + 10);
    if (offset < 14 + 12 || offset > file_size) return std::nullopt;
    // The offset check above implies file_size is at least 26, so this subtraction holds. Only the
    // headers and masks must lie within head; palette and pixels are measured against the file
    // size. Default limits apply here, not a caller's.
    auto d = dib_layout(head.subspan(14), file_size - 14, std::size_t{offset} - 14, false, {});
    // Run-length data is checked only as it is decoded.
    if (!d || d->rle) return std::nullopt;
    return HeaderInfo{d->w, d->h, dib_has_alpha(*d, false) ? PixelType::Rgba8 : PixelType::Rgb8};
}

std::expected<Image, std::string> decode_ico(Bytes data, const DecodeLimits& limits) {
    // Type 1 is an icon, type 2 a cursor; both share this directory layout.
    if (data.size() < 6 || le16(data.data()) != 0 || (le16(data.data() + 2) != 1 && le16(data.data() + 2) != 2))
        return std::unexpected("ICO: not an icon file");
    const std::size_t count = le16(data.data() + 4);
    if (count == 0) return std::unexpected("ICO: the file holds no image");
    if (data.size() < 6 + count * 16) return std::unexpected("ICO: truncated directory");
    // The largest entry, then the deepest colour.
    std::size_t best = 0;
    std::uint64_t best_key = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = data.data() + 6 + i * 16;
        // A size byte cannot hold 256, so 0 stands for it.
        std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        // Area above, the 16-bit field below, so depth only decides between equal areas: 48x48 at
        // 8 bits (2304 << 16 | 8) beats 32x32 at 32 bits (1024 << 16 | 32). On a full tie the
        // earlier entry stays.
        std::uint64_t key = (w * h) << 16 | le16(e + 6);
        if (key > best_key) {
            best_key = key;
            best = i;
        }
    }
    const std::uint8_t* e = data.data() + 6 + best * 16;
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    // Compared by subtraction, since offset + size could overflow 32 bits.
    if (offset > data.size() || size > data.size() - offset) return std::unexpected("ICO: entry beyond the end of the file");
    Bytes entry = data.subspan(offset, size);
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // An entry may be a whole PNG file instead of a DIB; its signature tells them apart.
    if (entry.size() >= 8 && std::memcmp(entry.data(), kPng, 8) == 0) {
        auto png = decode_png(entry, limits);
        if (!png) return std::unexpected("ICO: " + png.error());
        // Converted where needed so that icons come out as RGBA on this path as they do on the DIB
        // path.
        return png->type == PixelType::Rgba8 ? std::move(*png) : to_rgba8(*png);
    }
    auto dib = decode_dib_at(entry, std::nullopt, true, limits);
    // The DIB reader's text already starts with its own prefix, so the message reads "ICO: BMP:
    // ...".
    if (!dib) return std::unexpected("ICO: " + dib.error());
    return dib;
}

}  // namespace vistelo::image_core
