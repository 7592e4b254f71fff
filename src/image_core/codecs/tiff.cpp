/*
 * Decodes a TIFF held in memory through libtiff. decode_tiff reads the tags and picks one of two
 * routes: sample layouts that match a PixelType are copied as stored, by scanline or through
 * read_tiles, and the rest goes through libtiff's conversion to 8-bit RGBA. Dimensions and the
 * strip or tile table are checked before the pixel buffer is allocated, so a small file claiming a
 * huge picture can fail early. Integer colour multiplied by alpha is then divided back, and the
 * ICC profile is attached last, while the libtiff handle is still open.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/tiff_stream.hpp"

namespace vistelo::image_core {
namespace {

// How many raw bytes one stored byte can stand for, at most, in each codec we can bound; 0
// for codecs without a useful bound (JPEG, CCITT, ZSTD and the like).
std::uint64_t max_expansion(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;     // 128 bytes from a two-byte run
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1100;    // deflate's limit is about 1032:1
        case COMPRESSION_LZW: return 4096;        // a 12-bit code stands for at most 4096 bytes
        default: return 0;
    }
}

// Before the pixel buffer is taken: every strip or tile must lie inside the file and, where the
// codec bounds its ratio, hold enough bytes for the pixels it claims.
std::expected<void, std::string> check_strile_bytes(TIFF* tif, Bytes data, std::uint64_t raw_bytes) {
    const std::uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Refusing more strips or tiles than the file has bytes also bounds the loop below by the
    // file's size.
    if (n == 0 || n > data.size()) return std::unexpected("TIFF: truncated pixel data");
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t off = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
        // Subtracting instead of adding off and count avoids a wrap-around in 64 bits. In a
        // 1000-byte file, offset 900 with count 200 fails because 200 exceeds the remaining 100.
        if (off > data.size() || count > data.size() - off) return std::unexpected("TIFF: truncated pixel data");
        stored += count;
    }
    const std::uint64_t ratio = max_expansion(compression);
    // For 1000 x 1000 RGB at 8 bits, raw_bytes is 3,000,000: with deflate, 2000 stored bytes allow
    // at most 2,200,000 and are refused, while 3000 allow 3,300,000 and pass. The total is
    // compared, not each strip, so passing does not prove the data complete. A ratio of 0 skips
    // the test.
    if (ratio && stored * ratio < raw_bytes) return std::unexpected("TIFF: truncated pixel data");
    return {};
}

// Associated alpha stores colour multiplied by alpha; everything downstream takes it straight.
template <typename T>
void unpremultiply(Image& img) {
    // T must match the sample width of img.type, and alpha must be the last channel. On a type
    // without alpha the last colour channel would be taken for it, so callers check first.
    constexpr std::uint64_t kMax = sizeof(T) == 1 ? 255 : 65535;
    const unsigned ch = channel_count(img.type);
    const std::size_t n = std::size_t{img.width} * img.height;
    T* p = reinterpret_cast<T*>(img.pixels.data());
    for (std::size_t i = 0; i < n; ++i, p += ch) {
        const std::uint64_t a = p[ch - 1];
        // Zero alpha would divide by zero, and its colour cannot be recovered; at full alpha the
        // division would change nothing.
        if (a == 0 || a == kMax) continue;
        // Rounds to nearest: at 8 bits, colour 64 with alpha 128 gives (64 * 255 + 64) / 128 =
        // 128. Colour larger than its alpha would exceed the range and is clamped to kMax.
        for (unsigned c = 0; c + 1 < ch; ++c)
            p[c] = static_cast<T>(std::min<std::uint64_t>(kMax, (p[c] * kMax + a / 2) / a));
    }
}

// Copies tiles into the image byte for byte, so img.type must have the same layout as the stored
// samples.
std::expected<void, std::string> read_tiles(TIFF* tif, Image& img, const std::function<std::string(std::string)>& fail) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 || th == 0)
        return std::unexpected(fail("missing tile size"));
    const std::size_t bpp = bytes_per_pixel(img.type);
    // The copy below steps through the tile in rows of tw * bpp bytes; a different row size in
    // libtiff would shear the picture or read the wrong bytes.
    if (static_cast<std::uint64_t>(TIFFTileRowSize64(tif)) != std::uint64_t{tw} * bpp)
        return std::unexpected(fail("unexpected tile size"));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
    if (tile.size() < std::size_t{tw} * th * bpp) return std::unexpected(fail("unexpected tile size"));
    for (std::uint32_t y = 0; y < img.height; y += th) {
        for (std::uint32_t x = 0; x < img.width; x += tw) {
            if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return std::unexpected(fail("cannot read pixel data"));
            // Tiles at the right and bottom edges are stored full size with padding. With a width
            // of 100 and 64-pixel tiles, the second tile gives 36 columns, and the rest would run
            // past the image row.
            const std::uint32_t rows = std::min(th, img.height - y), cols = std::min(tw, img.width - x);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(img.row(y + r) + std::size_t{x} * bpp, tile.data() + std::size_t{r} * tw * bpp, cols * bpp);
        }
    }
    return {};
}

// Tag 34675, the embedded ICC profile.
IccProfile tiff_icc_profile(TIFF* tif, bool grey) {
    std::uint32_t len = 0;
    void* data = nullptr;
    // The pointer handed back belongs to libtiff and goes away with the handle, so the profile is
    // copied into a vector of its own below.
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &len, &data) || !data || len == 0) return nullptr;
    const auto* b = static_cast<const std::uint8_t*>(data);
    return profile_for_samples(std::make_shared<std::vector<std::uint8_t>>(b, b + len), grey);
}

}  // namespace

std::expected<Image, std::string> decode_tiff(Bytes data, const DecodeLimits& limits) {
    // Declared before the handle and so destroyed after it, since the handle works through this
    // stream.
    TiffStream input;
    input.input = data;
    TiffHandle h;
    // An error recorded in the stream is more specific and wins over the fallback text.
    auto fail = [&](std::string fallback) { return input.error.empty() ? "TIFF: " + fallback : input.error; };
    if (!open_tiff_stream(h, input, "rm", static_cast<tmsize_t>(limits.max_bytes)))
        return std::unexpected(fail("cannot read the header"));
    TIFF* tif = h.tif;
    std::uint32_t w = 0, hgt = 0;
    std::uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &hgt))
        return std::unexpected(fail("missing image size"));
    // The Defaulted calls fill in the TIFF default when a tag is absent, such as one sample per
    // pixel and one bit per sample.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    // Just the first extra sample is examined, because the direct types have room for one channel
    // beyond the colour.
    const bool associated = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 &&
                            extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;

    std::optional<PixelType> direct;
    // Min-is-white grey is left out because its values run the other way; the RGBA reader inverts
    // them.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    // Separate planes cannot be copied as rows of interleaved pixels, so they leave `direct` empty
    // and take the RGBA route.
    if (planar == PLANARCONFIG_CONTIG && (grey || rgb)) {
        if (format == SAMPLEFORMAT_UINT && bps == 8)
            direct = grey ? (spp == 1 ? PixelType::Gray8 : PixelType::GrayAlpha8)
                          : (spp == 3 ? PixelType::Rgb8 : PixelType::Rgba8);
        else if (format == SAMPLEFORMAT_UINT && bps == 16)
            direct = grey ? (spp == 1 ? PixelType::Gray16 : PixelType::GrayAlpha16)
                          : (spp == 3 ? PixelType::Rgb16 : PixelType::Rgba16);
        else if (format == SAMPLEFORMAT_IEEEFP && bps == 32 && rgb)
            direct = spp == 3 ? PixelType::RgbF32 : PixelType::RgbaF32;
    }
    const PixelType type = direct.value_or(PixelType::Rgba8);
    if (auto ok = check_dimensions(w, hgt, bytes_per_pixel(type), limits); !ok) return std::unexpected("TIFF: " + ok.error());
    // What the stored samples take raw, whatever the output type.
    const std::uint64_t raw = (std::uint64_t{w} * spp * bps + 7) / 8 * hgt;
    // Stored rows are rounded up to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 =
    // 2 bytes a row. The output size would be wrong here, as one bit can become four bytes of
    // RGBA.
    if (auto ok = check_strile_bytes(tif, data, raw); !ok) return std::unexpected(ok.error());

    if (direct) {
        auto img = allocate_image(w, hgt, *direct, limits);
        if (!img) return std::unexpected("TIFF: " + img.error());
        if (TIFFIsTiled(tif)) {
            if (auto ok = read_tiles(tif, *img, fail); !ok) return std::unexpected(ok.error());
        } else {
            // TIFFReadScanline writes a full scanline at the pointer it gets, with no length to
            // stop it, so a size other than the stride could overrun the row.
            if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != img->stride())
                return std::unexpected(fail("unexpected scanline size"));
            // Rows are read from the top down, as compressed strips decode in sequence and going
            // back would mean starting the strip again.
            for (std::uint32_t y = 0; y < hgt; ++y)
                if (TIFFReadScanline(tif, img->row(y), y, 0) < 0) return std::unexpected(fail("cannot read pixel data"));
        }
        // has_alpha is needed because an extra sample can be declared while the sample count gave
        // a type without alpha.
        if (associated && has_alpha(*direct) && format == SAMPLEFORMAT_UINT) {
            if (bps == 8) unpremultiply<std::uint8_t>(*img);
            else unpremultiply<std::uint16_t>(*img);
        }
        img->icc = tiff_icc_profile(tif, grey);
        return std::move(*img);
    }
    // Everything else (palette, YCbCr, CMYK, planar, low bit depths) through libtiff's RGBA reader.
    auto img = allocate_image(w, hgt, PixelType::Rgba8, limits);
    if (!img) return std::unexpected("TIFF: " + img.error());
    static_assert(sizeof(std::uint32_t) == 4);
    // Top-left is asked for explicitly, since libtiff's plain RGBA call puts the bottom row first.
    // The final 0 tells libtiff not to stop at a read error, so a damaged file may still give a
    // partial picture.
    if (!TIFFReadRGBAImageOriented(tif, w, hgt, reinterpret_cast<std::uint32_t*>(img->pixels.data()),
                                   ORIENTATION_TOPLEFT, 0))
        return std::unexpected(fail("cannot read pixel data"));
    // The raster holds one uint32 per pixel with red in the low byte.
    if constexpr (std::endian::native == std::endian::big) {
        // On a big-endian machine the bytes of each pixel lie as A, B, G, R; the two swaps reverse
        // them to R, G, B, A.
        for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
            std::swap(img->pixels[i], img->pixels[i + 3]);
            std::swap(img->pixels[i + 1], img->pixels[i + 2]);
        }
    }
    // That reader multiplies colour by alpha whichever kind the file has.
    if (extra_count > 0) unpremultiply<std::uint8_t>(*img);
    // A CMYK file's profile does not fit the RGB that reader made; it is left unused.
    img->icc = tiff_icc_profile(tif, photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    return std::move(*img);
}

}  // namespace vistelo::image_core
