#include "src/commands/image/rendition.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vistelo;
using namespace vistelo::testing;
using image_core::Image;
using image_core::PixelType;

namespace {

// Left half red, right half blue: which way a picture was turned shows in its pixels.
Image halves(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, PixelType::Rgb8, [w](std::uint32_t x, std::uint32_t, unsigned c) -> std::uint32_t {
        const bool left = x < w / 2;
        return c == 0 ? (left ? 220 : 20) : c == 1 ? 20 : (left ? 20 : 220);
    });
}

struct Expected {
    std::uint32_t width, height;  // of the answer's picture; 0: the original file is the answer
    const char* type;
    std::optional<image_core::Size> shown;
};

// Checks an answer against what is expected of it; the decoded picture when there is one.
// Red stays on the left, blue on the right, through every reduction.
std::optional<Image> expect_answer(const image::Rendition& r, const Expected& want) {
    EXPECT_EQ(r.shown.has_value(), want.shown.has_value());
    if (r.shown && want.shown) {
        EXPECT_EQ(r.shown->width, want.shown->width);
        EXPECT_EQ(r.shown->height, want.shown->height);
    }
    if (want.width == 0) {
        EXPECT_TRUE(r.bytes.empty());
        return std::nullopt;
    }
    EXPECT_EQ(r.content_type, want.type);
    auto got = image_core::decode_image(as_bytes(r.bytes), image_core::sniff_format(as_bytes(r.bytes).first(16)));
    EXPECT_TRUE(got);
    if (!got) return std::nullopt;
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->height, want.height);
    EXPECT_GT(px(*got, 2, got->height / 2, 0), 150u);
    EXPECT_GT(px(*got, got->width - 3, got->height / 2, 2), 150u);
    return std::move(*got);
}

}  // namespace

TEST(Rendition, AnswersTheSmallestReductionCoveringTheFitOrTheFile) {
    const Image photo = halves(800, 400);
    struct Case {
        const char* name;
        std::string file;
        std::uint32_t box_w, box_h;
        Expected want;
        image::Reach reach = image::Reach::jpeg;
    };
    Image clear_photo = make_image(800, 400, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t, unsigned c) -> std::uint32_t {
        const bool left = x < 400;
        return c == 3 ? 128 : c == 0 ? (left ? 220 : 20) : c == 1 ? 20 : (left ? 20 : 220);
    });
    // An acTL chunk (with its CRC) before the first IDAT makes the PNG animated.
    std::string actl("\0\0\0\x08" "acTL" "\0\0\0\x01\0\0\0\0", 16);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(actl.data() + 4), 12);
    for (int shift : {24, 16, 8, 0}) actl.push_back(static_cast<char>((crc >> shift) & 0xFF));
    std::string animated = png_bytes(photo);
    animated.insert(33, actl);
    const Case cases[] = {
        // 800x400 into 200x200 fits at 200x100: DCT scaling 2/8 lands on it exactly.
        {"JPEG at an exact DCT step", jpeg_bytes(photo), 200, 200, {200, 100, "image/jpeg", {{800, 400}}}},
        // 250x125 needs 3/8 (300x150): the next step up, never below the fit.
        {"JPEG between DCT steps", jpeg_bytes(photo), 250, 250, {300, 150, "image/jpeg", {{800, 400}}}},
        {"JPEG limited by the height", jpeg_bytes(photo), 1000, 100, {200, 100, "image/jpeg", {{800, 400}}}},
        {"JPEG fitting the box", jpeg_bytes(photo), 800, 400, {0, 0, nullptr, {{800, 400}}}},
        {"turned JPEG fitting only once upright", with_exif_orientation(jpeg_bytes(photo), 6), 400, 800,
         {0, 0, nullptr, {{400, 800}}}},
        {"PNG served as it is", png_bytes(photo), 100, 100, {0, 0, nullptr, {{800, 400}}}},
        {"lossy WebP served as it is", webp_bytes(photo, false), 300, 300, {0, 0, nullptr, {{800, 400}}}},
        {"lossless WebP served as it is", webp_bytes(photo, true), 300, 300, {0, 0, nullptr, {{800, 400}}}},
        {"GIF served as it is", gif_bytes(2, 2, {0, 1, 1, 0}, {0xFF0000, 0x0000FF}, -1, 1), 1, 1,
         {0, 0, nullptr, std::nullopt}},
        {"JPEG cut short", jpeg_bytes(photo).substr(0, 300), 100, 100, {0, 0, nullptr, std::nullopt}},
        {"not a picture", "plain text", 100, 100, {0, 0, nullptr, std::nullopt}},
        // Work done ahead of the page reduces every still format.
        {"PNG reduced ahead", png_bytes(photo), 200, 200, {200, 100, "image/jpeg", {{800, 400}}}, image::Reach::every_still},
        {"PNG with alpha reduced ahead stays PNG", png_bytes(clear_photo), 200, 200, {200, 100, "image/png", {{800, 400}}},
         image::Reach::every_still},
        {"WebP reduced ahead", webp_bytes(photo, true), 200, 200, {200, 100, "image/jpeg", {{800, 400}}},
         image::Reach::every_still},
        {"PNG fitting the box ahead", png_bytes(photo), 800, 400, {0, 0, nullptr, {{800, 400}}}, image::Reach::every_still},
        {"animated PNG left to the web view", animated, 200, 200, {0, 0, nullptr, {{800, 400}}}, image::Reach::every_still},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "picture", c.file);
        expect_answer(image::make_rendition((dir / "picture").string(), c.box_w, c.box_h, c.reach), c.want);
    }
}

TEST(Rendition, TurnsThePictureUpright) {
    // Orientation 6 shows the stored left edge at the top, 8 at the bottom.
    TempDir dir;
    for (int orientation : {6, 8}) {
        SCOPED_TRACE(orientation);
        write_file(dir / "turned.jpg", with_exif_orientation(jpeg_bytes(halves(800, 400)), orientation));
        const image::Rendition r = image::make_rendition((dir / "turned.jpg").string(), 200, 200);
        ASSERT_TRUE(r.shown);
        EXPECT_EQ(r.shown->width, 400u);
        EXPECT_EQ(r.shown->height, 800u);
        auto got = image_core::decode_jpeg(as_bytes(r.bytes), {});
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, 100u);
        EXPECT_EQ(got->height, 200u);
        const std::uint32_t red_row = orientation == 6 ? 5 : 194, blue_row = orientation == 6 ? 194 : 5;
        EXPECT_GT(px(*got, 50, red_row, 0), 150u);
        EXPECT_GT(px(*got, 50, blue_row, 2), 150u);
    }
}

// The web view draws no TIFF: the core decodes it (the first page) for every box, and for the
// whole picture, which comes as PNG so that every pixel keeps its value.
TEST(Rendition, DecodesTiffForTheWebView) {
    const Image photo = halves(800, 400);
    const Image deep = make_image(80, 40, PixelType::Rgb16, [](std::uint32_t x, std::uint32_t, unsigned c) -> std::uint32_t {
        return c == 0 ? (x < 40 ? 60000 : 5000) : c == 1 ? 5000 : (x < 40 ? 5000 : 60000);
    });
    const Image second = make_image(800, 400, PixelType::Rgb8, [](std::uint32_t, std::uint32_t, unsigned c) -> std::uint32_t {
        return c == 1 ? 200 : 0;
    });
    struct Case {
        const char* name;
        std::string file;
        std::uint32_t box_w, box_h;  // 0: the whole picture
        Expected want;
        // A lossless answer's red and green at the top corners (60000 of 65535 is 233 of 255).
        std::optional<std::pair<unsigned, unsigned>> exact = std::nullopt;
    };
    const Case cases[] = {
        {"TIFF larger than the box", tiff_bytes({photo}), 200, 200, {200, 100, "image/jpeg", {{800, 400}}}},
        {"TIFF fitting the box", tiff_bytes({photo}), 800, 400, {800, 400, "image/png", {{800, 400}}}, {{220, 20}}},
        {"whole TIFF", tiff_bytes({photo}), 0, 0, {800, 400, "image/png", {{800, 400}}}, {{220, 20}}},
        {"16-bit TIFF", tiff_bytes({deep}), 0, 0, {80, 40, "image/png", {{80, 40}}}, {{233, 19}}},
        {"first of three pages", tiff_bytes({photo, second, second}), 0, 0, {800, 400, "image/png", {{800, 400}}},
         {{220, 20}}},
        {"TIFF cut short", tiff_bytes({photo}).substr(0, 200), 0, 0, {0, 0, nullptr, std::nullopt}},
        {"whole JPEG served as it is", jpeg_bytes(photo), 0, 0, {0, 0, nullptr, std::nullopt}},
        {"whole PNG served as it is", png_bytes(photo), 0, 0, {0, 0, nullptr, std::nullopt}},
        {"whole: not a picture", "plain text", 0, 0, {0, 0, nullptr, std::nullopt}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "picture.tif", c.file);
        const std::string path = (dir / "picture.tif").string();
        auto got = expect_answer(
            c.box_w == 0 ? image::make_whole_picture(path) : image::make_rendition(path, c.box_w, c.box_h), c.want);
        if (got && c.exact) {
            EXPECT_EQ(px(*got, 0, 0, 0), c.exact->first);
            EXPECT_EQ(px(*got, got->width - 1, 0, 1), c.exact->second);
        }
    }
}

namespace {

// A file of `size` bytes that starts with `head`: the rest is a hole that reads as zeros, as
// `truncate -s` makes it, so a file of any size costs nothing on disk.
void sparse_file(const std::filesystem::path& path, const std::string& head, std::uint64_t size) {
    write_file(path, head);
    std::filesystem::resize_file(path, size);
}

std::string random_bytes(std::size_t n) {
    std::mt19937 gen(7);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// The signature and a valid IHDR of a 100x100 RGB PNG.
std::string png_head() {
    return png_bytes(halves(100, 100)).substr(0, 33);
}

}  // namespace

// Whatever a file is named, what its first bytes are decides: no picture's signature, or a
// picture's signature followed by no picture, is refused at once, and nothing of such a file is
// read further or handed over.
TEST(Rendition, RefusesAFileThatIsNoPictureWhateverItsName) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    struct Case {
        const char* name;
        std::string head;
        std::uint64_t size;  // 0: the head's own size
    };
    const Case cases[] = {
        {"a 100 GB hole named like a PNG", "", 100 * kGiB},
        {"random bytes named like a PNG", random_bytes(1 << 20), 0},
        {"a PNG header followed by garbage", png_head() + random_bytes(1 << 16), 2 * kGiB},
        {"a PNG header followed by a 2 GB hole", png_head(), 2 * kGiB},
        {"a JPEG signature followed by garbage", "\xff\xd8\xff" + random_bytes(1 << 16), 0},
    };
    TempDir dir;
    const auto path = dir / "big.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sparse_file(path, c.head, c.size ? c.size : c.head.size());
        for (const image::Rendition& r : {image::make_rendition(path.string(), 1600, 1000),
                                          image::make_rendition(path.string(), 1600, 1000, image::Reach::every_still),
                                          image::make_whole_picture(path.string())}) {
            EXPECT_TRUE(r.bytes.empty());
            EXPECT_FALSE(r.file_length);
            EXPECT_FALSE(image::served_file_bytes(path.string(), r));
        }
    }
}

// The file is handed over as it was when sniffed: what is appended meanwhile, or follows the
// PNG's end, is not read.
TEST(Rendition, HandsOverThePictureAsFarAsItWasSniffed) {
    TempDir dir;
    const auto path = dir / "growing.png";
    const std::string png = png_bytes(halves(40, 20));
    write_file(path, png + "trailing bytes after the end of the picture");
    const image::Rendition r = image::make_rendition(path.string(), 1600, 1000);
    ASSERT_EQ(r.file_length, png.size());
    {
        std::ofstream grow(path, std::ios::app | std::ios::binary);
        grow << random_bytes(1 << 20);
    }
    EXPECT_EQ(image::served_file_bytes(path.string(), r), png);
}

// A picture whose pixels would take the page past the decode limit reaches it only as a copy,
// made as its rows are read, and the answer names the picture's own size.
TEST(Rendition, ReducesAPicturePastTheDecodeLimitAsItsRowsAreRead) {
    TempDir dir;
    const auto path = dir / "flat.png";
    write_file(path, flat_png(16384, 16384, {30, 140, 200}));
    struct Case {
        const char* name;
        std::function<image::Rendition()> make;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"for a box", [&] { return image::make_rendition(path.string(), 1600, 1000); }, 1000, 1000},
        {"ahead, for a box", [&] { return image::make_rendition(path.string(), 1600, 1000, image::Reach::every_still); },
         1000, 1000},
        // The whole picture: the largest copy of a quarter of the limit.
        {"for the whole picture", [&] { return image::make_whole_picture(path.string()); }, 5792, 5792},
        {"for a box larger than that", [&] { return image::make_rendition(path.string(), 16384, 16384); }, 5792, 5792},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const image::Rendition r = c.make();
        ASSERT_TRUE(r.shown);
        EXPECT_EQ(r.shown->width, 16384u);
        EXPECT_EQ(r.shown->height, 16384u);
        EXPECT_EQ(r.content_type, "image/jpeg");
        auto got = image_core::decode_image(as_bytes(r.bytes), image_core::Format::Jpeg);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, c.width);
        EXPECT_EQ(got->height, c.height);
        EXPECT_NEAR(px(*got, c.width / 2, c.height / 2, 2), 200, 3);
    }
}
