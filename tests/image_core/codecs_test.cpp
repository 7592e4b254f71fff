/*
 * Checks format detection, decoding, pixel conversion and PNG encoding against pictures built in
 * memory. A typical test makes an Image with known samples, encodes it with a fixture helper,
 * decodes the bytes and compares pixels: exactly for lossless formats, within a tolerance for
 * lossy ones. Other tests patch or cut those bytes to reach the error paths, or run a shortcut
 * decoder beside the full one and demand the same result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/encode.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/png_rgb8.hpp"
#include "src/image_core/resample.hpp"
#include "tests/image_core/fixtures.hpp"

using namespace vistelo::image_core;
using namespace vistelo::testing;

namespace {

// Red follows the column and green the row, so swapped channels or flipped rows change the pixels.
// Alpha alternates between 64 and 255, so a decoder that drops or premultiplies it is noticed too.
// Red and green fit a byte while both sides are at most 26, since 25 * 10 = 250.
Image rgba_checker(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        if (c == 3) return (x + y) % 2 ? 255 : 64;
        return c == 0 ? x * 10 : c == 1 ? y * 10 : 200;
    });
}

// Reads one 16-bit sample in native byte order. In an RGB image, x = 3 and c = 1 give byte offset
// (3 * 3 + 1) * 2 = 20 within the row; memcpy avoids reading a 16-bit value through a byte
// pointer.
std::uint16_t sample16(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
    std::uint16_t v;
    std::memcpy(&v, img.row(y) + (std::size_t{x} * channel_count(img.type) + c) * 2, 2);
    return v;
}

}  // namespace

// Content decides first, and the extension counts only when the bytes match no known signature.
TEST(Sniff, SignaturesAndExtensions) {
    using namespace std::string_literals;
    struct Case { std::string head; const char* path; Format want; };
    // The s suffix keeps the bytes after an embedded NUL, which a plain C string would cut off.
    // The AVIF head is split in two literals because the f of ftyp is a hex digit and would
    // otherwise join the \x1c escape. RIFF and ftyp are containers shared by several formats, so
    // the AVI and heic rows make sure the inner type is checked as well.
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s, "a.jpg", Format::Png},  // content wins over the name
        {"\xff\xd8\xff\xe0"s, "a.png", Format::Jpeg},
        {"GIF89a"s, "x", Format::Gif},
        {"GIF87a"s, "x", Format::Gif},
        {"RIFF\0\0\0\0WEBPVP8 "s, "x", Format::WebP},
        {"RIFF\0\0\0\0AVI "s, "x.bin", Format::Unknown},
        {"II*\0"s, "x", Format::Tiff},
        {"MM\0*"s, "x", Format::Tiff},
        {"DDS |"s, "x", Format::Dds},
        {"BM\0\0"s, "x", Format::Bmp},
        {"\0\0\1\0\1\0"s, "x", Format::Ico},
        {"#?RADIANCE\n"s, "x", Format::Hdr},
        {"\0\0\0\x1c" "ftypavif"s, "x", Format::Avif},
        {"\x76\x2f\x31\x01"s, "x", Format::OpenExr},
        {"qoif"s, "x", Format::Qoi},
        {"P6\n"s, "x", Format::Pnm},
        {"farbfeld"s, "x", Format::Farbfeld},
        {"garbage!"s, "/d/photo.JPEG", Format::Jpeg},
        {"garbage!"s, "photo.tif", Format::Tiff},
        {"garbage!"s, "icon.ICO", Format::Ico},
        {"garbage!"s, "w.webp", Format::WebP},
        {"\0\0\0\x18" "ftypheic"s, "p.heic", Format::Unknown},
        {""s, "noext", Format::Unknown},
        {""s, "dir.png/file", Format::Unknown},
    };
    // Extensions match in any letter case. In dir.png/file the dot belongs to the directory, so
    // the path has no extension to go by.
    for (const auto& c : cases)
        EXPECT_EQ(detect_format(as_bytes(c.head), c.path), c.want) << c.path << " " << c.head.size();
    EXPECT_EQ(format_name(Format::OpenExr), "OPENEXR");
    EXPECT_EQ(format_name(Format::Unknown), "Unknown");
}

// Each row gives encoded bytes with the format, size and pixel type the decoder must report, then
// a check of its own on the samples. The pixel type matters as much as the values: grey stays
// grey, 16-bit depth is kept, and palettes expand to RGB, or to RGBA when an index is transparent.
TEST(Decode, EachFormatFromItsFixture) {
    const Image rgb = gradient_rgb(20, 12);
    const Image rgba = rgba_checker(9, 7);
    const Image grey = make_image(8, 5, PixelType::Gray8, [](auto x, auto y, auto) { return x * 20 + y; });
    // The last column adds 60000 so that samples need all 16 bits. At x = 3, y = 2, c = 1 the
    // value is 3000 + 200 + 1 + 60000 = 63201, the number checked below; the largest sample,
    // 63202, still fits.
    const Image rgb16 = make_image(4, 3, PixelType::Rgb16, [](auto x, auto y, auto c) { return 1000 * x + 100 * y + c + 60000 * (x == 3); });
    const Image ga16 = make_image(4, 3, PixelType::GrayAlpha16, [](auto x, auto, auto c) { return c ? 65535u : x * 9000; });
    // Just two colours, blue in even columns and red in odd ones, so the picture can be stored
    // with a palette without loss.
    const Image palette = make_image(6, 4, PixelType::Rgb8, [](auto x, auto, auto c) { return x % 2 ? (c == 0 ? 255u : 0u) : (c == 2 ? 255u : 0u); });
    // Shared by the GIF and palette BMP rows: one row of six pixels reading red, green, blue,
    // green, blue, red. With index 2 transparent, the GIF loses columns 2 and 4.
    const std::vector<std::uint8_t> idx = {0, 1, 2, 1, 2, 0};
    const std::vector<std::uint32_t> pal = {0xFF0000, 0x00FF00, 0x0000FF};

    struct Case {
        const char* name;
        std::string bytes;
        Format format;
        std::uint32_t w, h;
        PixelType type;
        // Called only after the size of the pixel buffer has been asserted, so it may read samples
        // by position.
        std::function<void(const Image&)> check;
    };
    // The small pictures aim at packing edges. The 1-bit row is 10 pixels wide, so pixel 9 lies in
    // a second byte. The RLE picture has two rows, and its last pixel, index 0 at (5, 1), must
    // come out red. In the masked icon only the first of the 20 * 12 = 240 mask bits is set, so
    // pixel 0 becomes transparent and its neighbour stays opaque. The grey JPEG expects 7 * 20 + 4
    // = 144 in its last corner, give or take 8.
    const Case cases[] = {
        {"png rgba", png_bytes(rgba), Format::Png, 9, 7, PixelType::Rgba8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgba.pixels); }},
        {"png grey", png_bytes(grey), Format::Png, 8, 5, PixelType::Gray8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, grey.pixels); }},
        {"png 16-bit rgb", png_bytes(rgb16), Format::Png, 4, 3, PixelType::Rgb16,
         [&](const Image& d) { EXPECT_EQ(sample16(d, 3, 2, 1), 63201); EXPECT_EQ(d.pixels, rgb16.pixels); }},
        {"png 16-bit grey alpha", png_bytes(ga16), Format::Png, 4, 3, PixelType::GrayAlpha16,
         [&](const Image& d) { EXPECT_EQ(d.pixels, ga16.pixels); }},
        {"png palette", png_bytes(palette, true), Format::Png, 6, 4, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, palette.pixels); }},
        {"jpeg colour", jpeg_bytes(rgb), Format::Jpeg, 20, 12, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_NEAR(int(px(d, 19, 0, 0)), 255, 12); EXPECT_NEAR(int(px(d, 0, 11, 1)), 255, 12); }},
        {"jpeg grey", jpeg_bytes(grey), Format::Jpeg, 8, 5, PixelType::Gray8,
         [&](const Image& d) { EXPECT_NEAR(int(px(d, 7, 4, 0)), 144, 8); }},
        {"gif palette with transparency", gif_bytes(6, 1, idx, pal, 2, 2), Format::Gif, 6, 1, PixelType::Rgba8,
         [&](const Image& d) {
             // Colours are read channel by channel: column 0 is red, column 1 green.
             EXPECT_EQ(px(d, 0, 0, 0), 255u);
             EXPECT_EQ(px(d, 1, 0, 1), 255u);
             EXPECT_EQ(px(d, 2, 0, 3), 0u);  // transparent index
             EXPECT_EQ(px(d, 0, 0, 3), 255u);
         }},
        {"webp lossless rgba", webp_bytes(rgba, true), Format::WebP, 9, 7, PixelType::Rgba8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgba.pixels); }},
        {"webp lossy rgb", webp_bytes(rgb, false), Format::WebP, 20, 12, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_NEAR(int(px(d, 10, 6, 0)), int(px(rgb, 10, 6, 0)), 16); }},
        {"tiff multi-page gives page one", tiff_bytes({rgb16, grey}), Format::Tiff, 4, 3, PixelType::Rgb16,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgb16.pixels); }},
        {"tiff rgba", tiff_bytes({rgba}), Format::Tiff, 9, 7, PixelType::Rgba8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgba.pixels); }},
        {"bmp 24 bottom-up", bmp_bytes(rgb, 24, false), Format::Bmp, 20, 12, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgb.pixels); }},
        {"bmp 24 top-down", bmp_bytes(rgb, 24, true), Format::Bmp, 20, 12, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgb.pixels); }},
        {"bmp 32 bitfields alpha", bmp_bytes(rgba, 32, false, true), Format::Bmp, 9, 7, PixelType::Rgba8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgba.pixels); }},
        {"bmp 32 no alpha", bmp_bytes(rgb, 32, false), Format::Bmp, 20, 12, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgb.pixels); }},
        {"bmp 8-bit palette", bmp_palette_bytes(6, 1, idx, pal, 8), Format::Bmp, 6, 1, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(px(d, 2, 0, 2), 255u); EXPECT_EQ(px(d, 3, 0, 1), 255u); }},
        {"bmp 4-bit palette", bmp_palette_bytes(6, 1, idx, pal, 4), Format::Bmp, 6, 1, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(px(d, 2, 0, 2), 255u); EXPECT_EQ(px(d, 5, 0, 0), 255u); }},
        {"bmp 1-bit palette", bmp_palette_bytes(10, 1, {0, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {0x000000, 0xFFFFFF}, 1),
         Format::Bmp, 10, 1, PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(px(d, 1, 0, 0), 255u); EXPECT_EQ(px(d, 3, 0, 0), 0u); EXPECT_EQ(px(d, 9, 0, 0), 255u); }},
        {"bmp rle8", bmp_palette_bytes(6, 2, {0, 0, 0, 1, 2, 2, 1, 1, 1, 1, 1, 0}, pal, 8, true), Format::Bmp, 6, 2,
         PixelType::Rgb8,
         [&](const Image& d) { EXPECT_EQ(px(d, 2, 0, 0), 255u); EXPECT_EQ(px(d, 4, 0, 2), 255u); EXPECT_EQ(px(d, 5, 1, 0), 255u); }},
        {"ico png and dib entries: largest wins", ico_bytes({{4, 4, ico_dib_32(rgba_checker(4, 4))}, {9, 7, png_bytes(rgba)}}),
         Format::Ico, 9, 7, PixelType::Rgba8, [&](const Image& d) { EXPECT_EQ(d.pixels, rgba.pixels); }},
        {"ico 32-bit dib", ico_bytes({{9, 7, ico_dib_32(rgba)}}), Format::Ico, 9, 7, PixelType::Rgba8,
         [&](const Image& d) { EXPECT_EQ(d.pixels, rgba.pixels); }},
        {"ico 24-bit dib with AND mask", ico_bytes({{20, 12, ico_dib_24_masked(rgb, [] { std::vector<bool> t(240); t[0] = true; return t; }())}}),
         Format::Ico, 20, 12, PixelType::Rgba8,
         [&](const Image& d) { EXPECT_EQ(px(d, 0, 0, 3), 0u); EXPECT_EQ(px(d, 1, 0, 3), 255u); EXPECT_EQ(px(d, 5, 5, 0), px(rgb, 5, 5, 0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes alone must identify the format here, since no path is passed.
        EXPECT_EQ(sniff_format(as_bytes(c.bytes)), c.format);
        auto d = decode_image(as_bytes(c.bytes), c.format);
        // Asserted rather than expected, because the lines below dereference the result.
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->width, c.w);
        EXPECT_EQ(d->height, c.h);
        EXPECT_EQ(d->type, c.type);
        // Rows must be packed without gaps, or the whole-buffer comparisons in the checks would
        // not line up.
        ASSERT_EQ(d->pixels.size(), d->stride() * d->height);
        c.check(*d);
    }
}

// Decoding directly to RGB8 has to equal a full decode followed by to_rgb8. The first image needs
// 16-bit samples narrowed, grey spread over three channels and alpha dropped. Its alpha of 1000
// out of 65535 is so low that compositing instead of dropping it would turn the picture nearly
// black.
TEST(Decode, PngStraightToRgb8MatchesConversion) {
    const Image ga16 = make_image(5, 3, PixelType::GrayAlpha16, [](auto x, auto, auto c) { return c ? 1000u : x * 16000; });
    const Image rgba = rgba_checker(5, 3);
    for (const Image* img : {&ga16, &rgba}) {
        auto bytes = png_bytes(*img);
        auto direct = decode_png_rgb8(as_bytes(bytes), {});
        auto full = decode_png(as_bytes(bytes), {});
        ASSERT_TRUE(direct && full);
        EXPECT_EQ(direct->type, PixelType::Rgb8);
        EXPECT_EQ(direct->pixels, to_rgb8(*full).pixels);
    }
}

// Headers that claim 60000 x 60000 pixels (or the format's largest size) in a tiny file.
TEST(Decode, HugeHeadersAreRefusedBeforeAllocation) {
    // Each block patches only the size fields of a small file and leaves the rest readable. The
    // order matters: the JPEG must stay second, because cases[1] is used again at the end.
    std::vector<std::pair<const char*, std::string>> cases;
    {
        std::string png = png_bytes(gradient_rgb(2, 2));
        // Width and height follow the 8-byte signature and the 4-byte length and type of the IHDR
        // chunk, which puts them at offsets 16 and 20, big-endian.
        put_be32(png, 16, 60000);
        put_be32(png, 20, 60000);
        // Fix the IHDR CRC so the refusal comes from the size, not the checksum.
        std::uint32_t crc = 0xFFFFFFFFu;
        // The checksum covers the chunk type and its 13 data bytes, offsets 12 to 28, and is
        // stored right after them at 29.
        for (std::size_t i = 12; i < 29; ++i) {
            crc ^= static_cast<std::uint8_t>(png[i]);
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        put_be32(png, 29, crc ^ 0xFFFFFFFFu);
        cases.emplace_back("png", png);
    }
    {
        std::string jpg = jpeg_bytes(gradient_rgb(16, 16));
        // After the two marker bytes come a 2-byte length and a precision byte, so height starts
        // at +5 and width at +7. Both are big-endian: 60000 is 0xEA60, written as 0xEA then 0x60.
        std::size_t sof = jpg.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        jpg[sof + 5] = static_cast<char>(60000 >> 8);
        jpg[sof + 6] = static_cast<char>(60000 & 0xFF);
        jpg[sof + 7] = static_cast<char>(60000 >> 8);
        jpg[sof + 8] = static_cast<char>(60000 & 0xFF);
        cases.emplace_back("jpeg", jpg);
    }
    {
        std::string gif = gif_bytes(2, 1, {0, 1}, {0, 0xFFFFFF}, -1);
        // The logical screen size follows the 6-byte signature as two little-endian 16-bit values,
        // so 60000 still fits.
        put_le16(gif, 6, 60000);
        put_le16(gif, 8, 60000);
        cases.emplace_back("gif", gif);
    }
    {
        std::string webp = webp_bytes(rgba_checker(2, 2), true);
        // The offsets below hold only for a lossless chunk, whose data begins at 20 with the
        // signature byte.
        ASSERT_EQ(webp.substr(12, 4), "VP8L");
        // 14-bit width-1 and height-1 after the signature byte: 16384 x 16384.
        std::uint32_t bits = 0x3FFF | 0x3FFFu << 14 | 1u << 28;  // alpha hint set
        put_le32(webp, 21, bits);
        cases.emplace_back("webp", webp);
    }
    {
        // Minimal little-endian TIFF: one grey strip of 4 bytes claiming 60000 x 60000.
        std::string t("II*\0\x08\0\0\0", 8);
        // Pairs of tag number and field type, where 3 is a 16-bit and 4 a 32-bit value. TIFF wants
        // the tags in ascending order.
        const std::uint16_t tags[][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3}, {273, 4}, {277, 3}, {278, 4}, {279, 4}};
        // The sixth value is the strip offset: 8 header bytes + 2 for the count + 9 * 12 for the
        // entries + 4 for the next-directory link = 122, the first byte after the directory. The
        // last value is the strip's true length, 4 bytes.
        const std::uint32_t values[] = {60000, 60000, 8, 1, 1, 8 + 2 + 9 * 12 + 4, 1, 60000, 4};
        // The final four bytes stay zero, which marks this as the last directory.
        std::string ifd(2 + 9 * 12 + 4, '\0');
        put_le16(ifd, 0, 9);
        for (int i = 0; i < 9; ++i) {
            put_le16(ifd, 2 + i * 12, tags[i][0]);
            put_le16(ifd, 4 + i * 12, tags[i][1]);
            // One value per tag fits in the entry itself. Little-endian order puts a 16-bit value
            // in the low bytes, so the same 32-bit write serves both field types.
            put_le32(ifd, 6 + i * 12, 1);
            put_le32(ifd, 10 + i * 12, values[i]);
        }
        cases.emplace_back("tiff", t + ifd + std::string(4, '\x80'));
    }
    {
        std::string bmp = bmp_bytes(gradient_rgb(2, 2), 24, false);
        // The 14-byte file header and the 4-byte size of the info header come first, so width is
        // at 18 and height at 22.
        put_le32(bmp, 18, 60000);
        put_le32(bmp, 22, 60000);
        cases.emplace_back("bmp", bmp);
    }
    {
        std::string dib = ico_dib_32(rgba_checker(2, 2));
        put_le32(dib, 4, 60000);
        // An icon's DIB states twice the picture height, because the mask rows are counted too:
        // 120000 means 60000. There is no file header, so the fields sit at 4 and 8.
        put_le32(dib, 8, 120000);
        // A directory size of 0 stands for 256 in an icon, so the huge size is found only in the
        // DIB header.
        cases.emplace_back("ico", ico_bytes({{0, 0, dib}}));
    }
    for (const auto& [name, bytes] : cases) {
        // Sniffing the patched bytes also proves that the signature survived the edit.
        auto d = decode_image(as_bytes(bytes), sniff_format(as_bytes(bytes)));
        ASSERT_FALSE(d) << name;
        // These files also hold far too little data for their size, so the message must name the
        // limit to show that the size check came first.
        EXPECT_NE(d.error().find("limit"), std::string::npos) << name << ": " << d.error();
    }
    // The same limit check for the thumbnail source decode of JPEG.
    auto scaled = decode_jpeg_centre_scaled(as_bytes(cases[1].second), 144, {});
    ASSERT_FALSE(scaled);
    EXPECT_NE(scaled.error().find("limit"), std::string::npos);
}

// Damaged input must come back as an error with a message. The cuts fall at different stages:
// inside the header, in the pixel data, or between an icon's directory and the image it points to.
TEST(Decode, CorruptAndTruncatedInputGivesErrors) {
    const std::string png = png_bytes(gradient_rgb(30, 30));
    const std::string jpg = jpeg_bytes(gradient_rgb(30, 30));
    const std::string bmp = bmp_bytes(gradient_rgb(30, 30), 24, false);
    const std::string gif = gif_bytes(2, 1, {0, 1}, {0, 0xFFFFFF}, -1);
    const std::string ico = ico_bytes({{30, 30, png}});
    struct Case { const char* name; std::string bytes; Format format; };
    // Twenty bytes of PNG end after the width and before the height. A BMP row takes 30 * 3 = 90
    // bytes padded to 92, so losing 100 bytes removes more than one row. The QOI case is a format
    // that detection knows but decode_image does not read.
    const Case cases[] = {
        {"png truncated", png.substr(0, png.size() / 2), Format::Png},
        {"png header only", png.substr(0, 20), Format::Png},
        {"jpeg header only", jpg.substr(0, 20), Format::Jpeg},
        {"bmp truncated pixels", bmp.substr(0, bmp.size() - 100), Format::Bmp},
        {"bmp bad offset", [&] { auto b = bmp; put_le32(b, 10, 1u << 30); return b; }(), Format::Bmp},
        {"gif truncated", gif.substr(0, 15), Format::Gif},
        {"ico entry beyond file", ico.substr(0, ico.size() - 10), Format::Ico},
        {"ico with no entries", std::string("\0\0\1\0\0\0", 6), Format::Ico},
        {"empty", "", Format::Png},
        {"no decoder", "qoif....", Format::Qoi},
    };
    for (const auto& c : cases) {
        auto d = decode_image(as_bytes(c.bytes), c.format);
        EXPECT_FALSE(d) << c.name;
        // The error is read only when decoding failed, as a result that holds an image has none.
        if (!d) {
            EXPECT_FALSE(d.error().empty()) << c.name;
        }
    }
}

TEST(Convert, DepthsAndAlpha) {
    // 65535 / 255 = 257, so 257 * 100 narrows to exactly 100 with no rounding involved.
    const Image g16 = make_image(2, 1, PixelType::Gray16, [](auto x, auto, auto) { return x ? 65535u : 257u * 100; });
    Image rgb = to_rgb8(g16);
    EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{100, 100, 100, 255, 255, 255}));
    const Image ga = make_image(1, 1, PixelType::GrayAlpha8, [](auto, auto, auto c) { return c ? 7u : 50u; });
    EXPECT_EQ(to_rgba8(ga).pixels, (std::vector<std::uint8_t>{50, 50, 50, 7}));
    EXPECT_EQ(to_rgb8(ga).pixels, (std::vector<std::uint8_t>{50, 50, 50}));  // alpha dropped, not composited
    // 510 is twice full scale and must clamp to 255, while 51 returns unchanged.
    const Image f = make_image(1, 1, PixelType::RgbF32, [](auto, auto, auto c) { return c == 0 ? 510u : c == 1 ? 0u : 51u; });
    EXPECT_EQ(to_rgba8(f).pixels, (std::vector<std::uint8_t>{255, 0, 51, 255}));  // clamped to 1.0
    // With no alpha in the source, the fourth channel is filled with 255.
    const Image rgb8 = make_image(2, 1, PixelType::Rgb8, [](auto x, auto, auto c) { return x * 100u + c; });
    EXPECT_EQ(to_rgba8(rgb8).pixels, (std::vector<std::uint8_t>{0, 1, 2, 255, 100, 101, 102, 255}));
}

TEST(ExifOrientation, ReadsTheTagAndIgnoresJunk) {
    const std::string jpg = jpeg_bytes(gradient_rgb(8, 8));
    // A JPEG without the tag counts as upright, orientation 1; so do the broken and empty inputs
    // below.
    EXPECT_EQ(jpeg_exif_orientation(as_bytes(jpg)), 1);
    for (int o : {1, 3, 6, 8}) {
        EXPECT_EQ(jpeg_exif_orientation(as_bytes(with_exif_orientation(jpg, o, true))), o);
        EXPECT_EQ(jpeg_exif_orientation(as_bytes(with_exif_orientation(jpg, o, false))), o);
    }
    // Valid orientations run from 1 to 8, so 9 is treated as if the tag were absent.
    EXPECT_EQ(jpeg_exif_orientation(as_bytes(with_exif_orientation(jpg, 9))), 1);
    // Twenty bytes keep the start of the file but end before the orientation value, so the reader
    // must stop at the end of the input.
    std::string cut = with_exif_orientation(jpg, 6).substr(0, 20);
    EXPECT_EQ(jpeg_exif_orientation(as_bytes(cut)), 1);
    EXPECT_EQ(jpeg_exif_orientation({}), 1);
}

// The streamed path must give the same bytes as decoding everything, cropping the centre square
// and resampling it to 24 x 24.
TEST(Decode, PngRowStreamedSquareMatchesWholeDecode) {
    const Image rgba = make_image(90, 60, PixelType::Rgba8, [](auto x, auto y, auto c) { return c == 3 ? 255u : (x * 3 + y * 5 + c * 40) % 256; });
    // One picture is wide and one tall. The first crops 15 columns from each side to leave 60 x
    // 60, the second 18 rows from top and bottom to leave 61 x 61, so both crop directions are
    // covered, as is a ratio that is not a whole number.
    for (const std::string& png : {png_bytes(rgba), png_bytes(gradient_rgb(61, 97))}) {
        auto streamed = png_centre_square_rgb8(as_bytes(png), 24, {});
        auto whole = decode_png_rgb8(as_bytes(png), {});
        ASSERT_TRUE(streamed && whole);
        auto expected = resample(*whole, centre_square(whole->width, whole->height), 24, 24);
        ASSERT_TRUE(expected);
        EXPECT_EQ(streamed->pixels, expected->pixels);
        // Half a file must fail outright; a partly filled square is not an acceptable answer.
        auto cut = png_centre_square_rgb8(as_bytes(png.substr(0, png.size() / 2)), 24, {});
        EXPECT_FALSE(cut);
    }
}

// The quick effort compresses large pictures in strips on several threads: the strips must join
// into one stream that decodes to exactly the pixels given, for every 8-bit layout and for
// heights the strips do not divide evenly.
TEST(Encode, QuickPngDecodesToThePixelsGiven) {
    // All four 8-bit layouts appear, with odd heights such as 777 and 641. The 40 x 30 case covers
    // a small picture.
    const struct {
        std::uint32_t w, h;
        PixelType type;
    } cases[] = {
        {1920, 1080, PixelType::Rgba8}, {1001, 777, PixelType::Rgb8}, {333, 641, PixelType::Gray8},
        {97, 1000, PixelType::GrayAlpha8}, {40, 30, PixelType::Rgba8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // Reset for each case, so every run encodes the same picture.
        std::uint32_t seed = 7;
        const Image img = make_image(c.w, c.h, c.type, [&seed](std::uint32_t x, std::uint32_t y, unsigned ch) -> std::uint32_t {
            seed = seed * 1103515245u + 12345u;
            // Bands of 50 rows alternate: rows 0 to 49 hold runs of 16 equal pixels, rows 50 to 99
            // noise. Noise comes from the top byte because the low bits of such a generator repeat
            // after short periods. The generator advances on every sample, including those in flat
            // bands.
            return (y / 50) % 2 ? (seed >> 24) : (x / 16 + y + ch * 40) & 0xFF;  // noise and flat runs
        });
        auto png = encode_png(img, PngEffort::fast);
        ASSERT_TRUE(png);
        auto back = decode_png(as_bytes(*png), {});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->type, c.type);
        EXPECT_EQ(back->width, c.w);
        EXPECT_EQ(back->height, c.h);
        EXPECT_TRUE(back->pixels == img.pixels);
    }
}
