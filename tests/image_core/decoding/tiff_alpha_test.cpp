// TIFF alpha as the file declares it: associated (premultiplied) alpha comes out straight, and
// straight alpha stays straight whether the file is in strips or in tiles.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>

#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"

using namespace vistelo::image_core;
using namespace vistelo::testing;

namespace {

// The in-memory file libtiff works on: its bytes plus one cursor shared by reading, writing and
// seeking. libtiff holds its address as the client handle, so the object has to live until
// TIFFClose returns.
struct Mem {
    std::string bytes;
    toff_t pos = 0;
};
tsize_t m_read(thandle_t h, tdata_t b, tsize_t n) {
    auto* m = static_cast<Mem*>(h);
    // A cursor at or past the end yields zero bytes; without the check the unsigned difference
    // would wrap to a huge count.
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0);
    std::memcpy(b, m->bytes.data() + m->pos, take);
    m->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t m_write(thandle_t h, tdata_t b, tsize_t n) {
    auto* m = static_cast<Mem*>(h);
    // The buffer grows just when a write runs past its end, because libtiff also goes back to
    // patch bytes already written, such as the directory offset in the header.
    if (m->bytes.size() < m->pos + n) m->bytes.resize(m->pos + n);
    std::memcpy(m->bytes.data() + m->pos, b, static_cast<std::size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
}
toff_t m_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Mem*>(h);
    m->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size()) + off;
    return m->pos;
}
int m_close(thandle_t) { return 0; }
toff_t m_size(thandle_t h) { return static_cast<Mem*>(h)->bytes.size(); }
// Zero means no mapping, which leaves libtiff to fetch bytes through m_read.
int m_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void m_unmap(thandle_t, tdata_t, toff_t) {}

// `stored` written as given (already premultiplied when `associated`), in strips or 16 x 16 tiles.
std::string rgba_tiff(const Image& stored, bool associated, bool tiled) {
    Mem m;
    TIFF* t = TIFFClientOpen("mem", "w", &m, m_read, m_write, m_seek, m_close, m_size, m_map, m_unmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, stored.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, stored.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Has to be 16 bits wide: libtiff takes this tag as a count and a pointer to 16-bit values.
    const std::uint16_t extra = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(16 * 16 * 4);
        for (std::uint32_t ty = 0; ty < stored.height; ty += 16)
            for (std::uint32_t tx = 0; tx < stored.width; tx += 16) {
                // Tiles at the right and bottom edges can be partly covered (at width 37 the one
                // at x = 32 holds 5 columns); uncleared, their padding would repeat the previous
                // tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = ty; y < std::min(ty + 16, stored.height); ++y)
                    for (std::uint32_t x = tx; x < std::min(tx + 16, stored.width); ++x)
                        std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * 4], stored.row(y) + x * 4, 4);
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // The 21 rows of picture() make four full strips and a last one of a single row.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
        for (std::uint32_t y = 0; y < stored.height; ++y) {
            std::vector<std::uint8_t> row(stored.row(y), stored.row(y) + stored.stride());
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    }
    // Closing flushes pending data and the directory, so m.bytes is complete from here on.
    TIFFClose(t);
    return m.bytes;
}

// Colours and alphas chosen so that premultiplying and back stays within 1/255.
Image picture() {
    return make_image(37, 21, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        // At the lowest alpha, 128, one stored step is worth about two straight ones, so rounding
        // costs at most about 1. Colour 100 is stored as (100 * 128 + 127) / 255 = 50, and 50 *
        // 255 / 128 is 99.6.
        static constexpr std::uint32_t kAlpha[] = {255, 128, 192, 160, 224};
        if (c == 3) return kAlpha[(x + y) % 5];
        return (x * 7 + y * 11 + c * 60) % 256;
    });
}

Image premultiplied(const Image& src) {
    Image out = src;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c) out.pixels[i + c] = static_cast<std::uint8_t>((src.pixels[i + c] * src.pixels[i + 3] + 127) / 255);
    return out;
}

}  // namespace

TEST(TiffAlpha, StripsAndTilesWithEitherAlphaDecodeToTheStraightPicture) {
    const Image src = picture();
    for (bool tiled : {false, true})
        for (bool associated : {false, true}) {
            SCOPED_TRACE(std::string(tiled ? "tiles" : "strips") + (associated ? ", associated" : ", unassociated"));
            const std::string bytes = rgba_tiff(associated ? premultiplied(src) : src, associated, tiled);
            auto d = decode_tiff(as_bytes(bytes), {});
            ASSERT_TRUE(d) << d.error();
            ASSERT_EQ(d->type, PixelType::Rgba8);
            ASSERT_EQ(d->width, src.width);
            ASSERT_EQ(d->height, src.height);
            int worst = 0;
            // Runs over alpha bytes as well as colours, so a wrong alpha fails here too.
            for (std::size_t i = 0; i < src.pixels.size(); ++i)
                worst = std::max(worst, std::abs(int(d->pixels[i]) - int(src.pixels[i])));
            EXPECT_LE(worst, 1);
        }
}

TEST(TiffAlpha, AssociatedAlphaIsDividedOut) {
    // One stored pixel (1, 0, 0, 1): red at full strength once alpha is divided out; a fully
    // transparent pixel keeps what it stores.
    Image stored = make_image(2, 1, PixelType::Rgba8, [](auto x, auto, auto c) -> std::uint32_t {
        return x == 0 ? (c == 0 || c == 3 ? 1u : 0u) : (c == 3 ? 0u : 9u);
    });
    for (bool tiled : {false, true}) {
        // The temporary string lives until the end of this statement, long enough for the decode
        // that reads it.
        auto d = decode_tiff(as_bytes(rgba_tiff(stored, true, tiled)), {});
        ASSERT_TRUE(d) << d.error();
        // Compared exactly, with no tolerance: 1 * 255 / 1 is 255, and alpha 0 offers nothing to
        // divide by.
        EXPECT_EQ(d->pixels, (std::vector<std::uint8_t>{255, 0, 0, 1, 9, 9, 9, 0})) << tiled;
    }
}
