/*
 * Feeds decode_clipboard_image pictures held in memory: PNGs that are whole, cut short or only a
 * header, and JPEGs with an orientation tag. It must return upright RGBA pixels, or nothing when
 * the picture is not really there. The inputs are made here with the image encoders, so the
 * expected pixels are known.
 */
#include "src/shell/gtk/clipboard_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "src/image_core/codecs/encode.hpp"
#include "tests/image_core/fixtures.hpp"

namespace vistelo::shell::gtk {
namespace {

// Byte i of the pixels holds i * 7 modulo 256, so one byte can be checked from its position alone:
// byte 100 is 700 modulo 256, or 188.
std::string png_of(std::uint32_t width, std::uint32_t height) {
    image_core::Image image;
    image.width = width;
    image.height = height;
    image.type = image_core::PixelType::Rgba8;
    image.pixels.resize(image.stride() * height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return image_core::encode_png(image).value();
}

// The PNG signature and an IHDR chunk (with its checksum) claiming side x side RGBA, nothing more.
std::string header_only(std::uint32_t side) {
    // Eight signature bytes and the 25-byte IHDR chunk: length 4, type 4, data 13, checksum 4.
    std::string head = png_of(1, 1).substr(0, 33);
    // PNG stores numbers with the high byte first, so 8192 is written as 00 00 20 00.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, side);
    put32(20, side);
    // The checksum covers the type and data, 17 bytes from offset 12, so it must be computed after
    // both sides are written. With a stale one the header could be refused for its checksum
    // instead of its missing pixels.
    put32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data() + 12), 17)));
    return head;
}

TEST(ClipboardImage, OnlyAWholePictureIsAPicture) {
    // The final IEND chunk is 12 bytes long and holds no pixels, so a PNG without it still counts
    // as whole, while half a file does not.
    const std::string whole = png_of(64, 64);
    const struct {
        const char* name;
        std::string bytes;
        bool picture;
    } cases[] = {
        {"whole", whole, true},
        {"first half", whole.substr(0, whole.size() / 2), false},
        {"all but the end chunk", whole.substr(0, whole.size() - 12), true},
        {"header claiming 8192 x 8192", header_only(8192), false},
        {"no picture", "plain text", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        const auto image = decode_clipboard_image({data, c.bytes.size()});
        ASSERT_EQ(image.has_value(), c.picture) << c.name;
        if (!image) continue;
        EXPECT_EQ(image->width, 64u);
        EXPECT_EQ(image->height, 64u);
        ASSERT_EQ(image->rgba.size(), 64u * 64 * 4);
        EXPECT_EQ(image->rgba[100], static_cast<std::uint8_t>(100 * 7));
    }
}

// A photo on the clipboard comes as it is shown: its orientation tag turns the pixels.
TEST(ClipboardImage, ATurnedPhotoComesUpright) {
    // Stored 32 x 16, its left half red and its right half blue.
    const auto halves = testing::make_image(32, 16, image_core::PixelType::Rgb8,
                                            [](std::uint32_t x, std::uint32_t, unsigned c) {
                                                // Channel 0 is high in the left half and channel 2
                                                // in the right.
                                                return (x < 16 ? c == 0 : c == 2) ? 230u : 20u;
                                            });
    const std::string stored = testing::jpeg_bytes(halves);
    const struct {
        int orientation;
        std::uint32_t width, height;
        // Orientation 6 is shown turned clockwise, which brings the stored left half to the top,
        // so red is sampled at (8, 4). Orientation 8 turns the other way and puts it at the
        // bottom, at (8, 28). Each point lies well away from the seam between the colours.
        std::uint32_t red_x, red_y;  // a point of the red half as shown
    } cases[] = {{1, 32, 16, 4, 8}, {6, 16, 32, 8, 4}, {8, 16, 32, 8, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string bytes = testing::with_exif_orientation(stored, c.orientation);
        const auto image = decode_clipboard_image(testing::as_bytes(bytes));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        const std::uint8_t* red = image->rgba.data() + (std::size_t{c.red_y} * image->width + c.red_x) * 4;
        // JPEG is lossy, so the limits leave a wide margin around the stored 230 and 20.
        EXPECT_GT(red[0], 180);
        EXPECT_LT(red[2], 80);
    }
}

}  // namespace
}  // namespace vistelo::shell::gtk
