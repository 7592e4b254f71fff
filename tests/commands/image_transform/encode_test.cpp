// Each encoder's output read back by our own decoders.
#include "src/image_core/codecs/encode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstring>

#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"

using namespace vistelo;
using namespace vistelo::testing;
using image_core::Format;
using image_core::Image;
using image_core::PixelType;

namespace {

// The format is passed in, not detected, so an encoder that wrote another format would fail here.
Image decode(const std::string& bytes, Format f) {
    auto img = image_core::decode_image(as_bytes(bytes), f);
    EXPECT_TRUE(img) << (img ? "" : img.error());
    return img ? *img : Image{};
}

// A picture whose every pixel differs from its neighbours, with varied alpha.
Image pattern(std::uint32_t w, std::uint32_t h, PixelType t) {
    return make_image(w, h, t, [&](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        const unsigned bits = image_core::bytes_per_sample(t) * 8;
        // One step right adds 37, one step down 91 and the next channel 53, all modulo 251, so
        // swapped axes, shifted rows or reordered channels change the values.
        const std::uint32_t v = (x * 37 + y * 91 + c * 53) % 251;
        // Multiplying by 257 repeats the value in both bytes, and adding c makes the low byte
        // differ in the later channels. For x = 1, y = 0, c = 1 the value 90 becomes 23131, or
        // 0x5A5B, so a trip through 8 bits would be noticed. The largest result, 250 * 257 + 3 =
        // 64253, still fits in 16 bits.
        if (bits == 16) return v * 257 + c;
        return v;
    });
}

TEST(EncodeRoundTrip, LosslessFormatsGiveBackTheSamePixels) {
    struct Case {
        const char* name;
        Format format;
        PixelType type;
        PixelType decoded_as;  // what our decoder hands back for that file
    };
    const Case cases[] = {
        {"png rgba8", Format::Png, PixelType::Rgba8, PixelType::Rgba8},
        {"png rgb16", Format::Png, PixelType::Rgb16, PixelType::Rgb16},
        {"png grey+alpha", Format::Png, PixelType::GrayAlpha8, PixelType::GrayAlpha8},
        {"tiff rgba16", Format::Tiff, PixelType::Rgba16, PixelType::Rgba16},
        {"tiff grey8", Format::Tiff, PixelType::Gray8, PixelType::Gray8},
        {"bmp rgb8", Format::Bmp, PixelType::Rgb8, PixelType::Rgb8},
        {"webp rgba8", Format::WebP, PixelType::Rgba8, PixelType::Rgba8},
        {"webp rgb8", Format::WebP, PixelType::Rgb8, PixelType::Rgb8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the BMP case a row of 13 RGB pixels takes 39 bytes and is padded to 40, so padding
        // taken for pixels would shift the rows that follow.
        const Image src = pattern(13, 7, c.type);  // odd width: row padding in BMP
        auto bytes = image_core::encode_image(src, c.format);
        ASSERT_TRUE(bytes) << bytes.error();
        const Image back = decode(*bytes, c.format);
        EXPECT_EQ(back.width, 13u);
        EXPECT_EQ(back.height, 7u);
        // This check is fatal because comparing the bytes below means nothing if the sample layout
        // differs.
        ASSERT_EQ(back.type, c.decoded_as);
        EXPECT_EQ(back.pixels, src.pixels);
    }
}

TEST(EncodeRoundTrip, AlphaSurvivesBmpAndIcoAsRgba) {
    const Image src = pattern(9, 5, PixelType::Rgba8);
    for (Format f : {Format::Bmp, Format::Ico}) {
        SCOPED_TRACE(image_core::format_name(f));
        auto bytes = image_core::encode_image(src, f);
        ASSERT_TRUE(bytes) << bytes.error();
        // What type the decoder returns is left open for these two formats; both sides are
        // compared as RGBA, which still catches lost alpha.
        EXPECT_EQ(image_core::to_rgba8(decode(*bytes, f)).pixels, src.pixels);
    }
}

TEST(EncodeRoundTrip, TiffKeepsFloatSamples) {
    Image src{4, 3, PixelType::RgbF32, {}};
    // A row holds 4 pixels of three 4-byte floats, 48 bytes, so three rows make 144 bytes or 36
    // samples.
    src.pixels.resize(src.stride() * 3);
    for (std::size_t i = 0; i < src.pixels.size() / 4; ++i) {
        // The samples run from 0 to 35/37, and most of these fractions have no exact 8 or 16-bit
        // integer form, so the byte comparison below fails if the encoder converts them.
        const float v = static_cast<float>(i) / 37.0f;
        std::memcpy(src.pixels.data() + i * 4, &v, 4);
    }
    auto bytes = image_core::encode_tiff(src);
    ASSERT_TRUE(bytes) << bytes.error();
    const Image back = decode(*bytes, Format::Tiff);
    EXPECT_EQ(back.type, PixelType::RgbF32);
    EXPECT_EQ(back.pixels, src.pixels);
}

TEST(EncodeRoundTrip, GifKeepsFewColoursExactlyAndOneTransparentIndex) {
    // Four colours, one of them fully transparent.
    Image src = make_image(6, 4, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t y, unsigned c) -> std::uint32_t {
        const unsigned k = (x + y) % 4;
        // The transparent pixel is zero in its colour channels too. GIF marks transparency by
        // palette index, so a colour hidden under alpha 0 could not be expected back in the exact
        // comparison.
        if (k == 3) return 0;
        const std::uint32_t colours[3][4] = {{255, 0, 0, 255}, {0, 200, 10, 255}, {7, 8, 9, 255}};
        return colours[k][c];
    });
    auto bytes = image_core::encode_gif(src);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(decode(*bytes, Format::Gif).pixels, src.pixels);
}

TEST(EncodeRoundTrip, GifQuantisesManyColoursCloseToTheSource) {
    // A GIF frame's palette has at most 256 entries, so a gradient with more colours can only come
    // back close to the source; the mean error has to stay below 4 levels.
    const Image src = gradient_rgb(64, 64);
    auto bytes = image_core::encode_gif(src);
    ASSERT_TRUE(bytes) << bytes.error();
    const Image back = image_core::to_rgb8(decode(*bytes, Format::Gif));
    ASSERT_EQ(back.pixels.size(), src.pixels.size());
    double sum = 0;
    for (std::size_t i = 0; i < src.pixels.size(); ++i) sum += std::abs(int(back.pixels[i]) - int(src.pixels[i]));
    EXPECT_LT(sum / src.pixels.size(), 4.0);
}

TEST(EncodeJpeg, BaselineQuality92FullChromaJfifWithoutExifOrProfile) {
    const Image src = gradient_rgb(40, 24);
    auto bytes = image_core::encode_image(src, Format::Jpeg);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string& b = *bytes;
    ASSERT_GE(b.size(), 20u);
    // Two bytes of SOI, two of the APP0 marker and two of its length put the identifier at offset
    // 6.
    EXPECT_EQ(b.substr(6, 5), std::string("JFIF\0", 5));  // APP0 right after SOI
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) continue;
        const unsigned m = static_cast<unsigned char>(b[i + 1]);
        EXPECT_NE(m, 0xE1u) << "EXIF or XMP segment";
        EXPECT_NE(m, 0xE2u) << "ICC profile segment";
        EXPECT_NE(m, 0xC2u) << "progressive frame";
        // After the start of scan comes entropy-coded data, so the search for header markers ends
        // there.
        if (m == 0xDA) break;
    }
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the decompressor is created, since libjpeg
    // reports its errors through it from then on.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(b.data()), b.size());
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(cinfo.num_components, 3);
    for (int i = 0; i < 3; ++i) {
        // A factor of 1 in both directions for all three components means that chroma is stored at
        // full resolution.
        EXPECT_EQ(cinfo.comp_info[i].h_samp_factor, 1);
        EXPECT_EQ(cinfo.comp_info[i].v_samp_factor, 1);
    }
    // Annex K tables at 16 percent: luminance 16 -> 3, chrominance 17 -> 3, 99 -> 16.
    ASSERT_NE(cinfo.quant_tbl_ptrs[0], nullptr);
    ASSERT_NE(cinfo.quant_tbl_ptrs[1], nullptr);
    // Quality 92 scales the base tables by 200 - 2 * 92 = 16 percent with rounding: (16 * 16 + 50)
    // / 100 gives 3, (17 * 16 + 50) / 100 gives 3 and (99 * 16 + 50) / 100 gives 16.
    EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[0], 3);
    EXPECT_EQ(cinfo.quant_tbl_ptrs[1]->quantval[0], 3);
    EXPECT_EQ(cinfo.quant_tbl_ptrs[1]->quantval[63], 16);
    jpeg_destroy_decompress(&cinfo);

    const Image back = decode(b, Format::Jpeg);
    ASSERT_EQ(back.pixels.size(), src.pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < src.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(back.pixels[i]) - int(src.pixels[i])));
    EXPECT_LE(worst, 6);
}

TEST(EncodeJpeg, GreyAndAlphaAndDeepSamplesBecomeThreeChannels) {
    for (PixelType t : {PixelType::Gray8, PixelType::Rgba8, PixelType::Rgb16}) {
        auto bytes = image_core::encode_jpeg_444(pattern(8, 8, t), 92);
        ASSERT_TRUE(bytes) << bytes.error();
        // JPEG has no alpha and baseline holds 8 bits per sample, so each of these sources has to
        // be converted before it is compressed.
        EXPECT_EQ(decode(*bytes, Format::Jpeg).type, PixelType::Rgb8);
    }
}

TEST(EncodeLimits, SizesAFormatCannotHoldAreEncoderErrors) {
    struct Case {
        Format format;
        std::uint32_t w, h;
        const char* error;
    };
    // Each width is one past the largest the format takes, and one row of Gray8 keeps the buffers
    // small. The Unknown case checks that a format without an encoder is an error as well.
    const Case cases[] = {
        {Format::Ico, 257, 1, "ICO: images wider or taller than 256 pixels cannot be written"},
        {Format::WebP, 16384, 1, "WebP: images wider or taller than 16383 pixels cannot be written"},
        {Format::Jpeg, 65536, 1, "JPEG: images wider or taller than 65535 pixels cannot be written"},
        {Format::Unknown, 1, 1, "no encoder for the Unknown format"},
    };
    for (const auto& c : cases) {
        Image img{c.w, c.h, PixelType::Gray8, vistelo::image_core::PixelBytes(std::size_t{c.w} * c.h)};
        auto bytes = image_core::encode_image(img, c.format);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), c.error);
    }
    auto ok = image_core::encode_ico(Image{256, 256, PixelType::Gray8, vistelo::image_core::PixelBytes(65536)});
    ASSERT_TRUE(ok);
    // Six bytes of file header come first, so byte 6 is the width in the first directory entry. It
    // is a single byte, and 256 does not fit in it.
    EXPECT_EQ((*ok)[6], 0) << "256 is stored as 0";
}

}  // namespace
