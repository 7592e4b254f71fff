/*
 * Covers the steps that lead to an image similarity score: choosing a common size for two
 * pictures, cutting a centred window from each, bringing both to RGBA8 at that size, and measuring
 * their RMS difference. The size rules are driven by a JSON case file, while the pixel tests build
 * small pictures whose score can be worked out by hand. compute_rms takes two pixel buffers of one
 * shared size, so differing pictures go through normalize_compare_pair first.
 */
#include "src/image_core/compare/compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/json/json.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vistelo;
using namespace vistelo::testing;
using namespace vistelo::image_core::compare;
using image_core::Image;
using image_core::PixelType;

namespace {

// Expects an array of at least two unsigned numbers, width first.
Size size_of(const json::Value& v) {
    return {static_cast<std::uint32_t>(v.as_array()[0].as_uint()), static_cast<std::uint32_t>(v.as_array()[1].as_uint())};
}

// A null pointer means the case lists no window for this side, and nothing is checked. The edges
// can be fractional, hence the tolerance.
void expect_window(const json::Value* expected, const image_core::Window& w, const std::string& what) {
    if (!expected) return;
    const auto& e = expected->as_array();
    EXPECT_NEAR(w.left, e[0].as_double(), 1e-9) << what;
    EXPECT_NEAR(w.top, e[1].as_double(), 1e-9) << what;
    EXPECT_NEAR(w.width, e[2].as_double(), 1e-9) << what;
    EXPECT_NEAR(w.height, e[3].as_double(), 1e-9) << what;
}

// The vectors are shared with the page's own compare-size rules.
TEST(CompareSize, SharedCaseFile) {
    auto doc = json::parse(read_file(source_dir() / "tests/fixtures/compare_sizes.json"));
    ASSERT_TRUE(doc) << doc.error().text();
    const auto& cases = doc->find("cases")->as_array();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string name = c.find("name")->as_string();
        const Size a = size_of(*c.find("a")), b = size_of(*c.find("b"));
        const auto got = compare_size(a, b);
        const json::Value& want = *c.find("size");
        // A null size marks a pair that must be refused, and there is then no size from which to
        // compute windows.
        if (want.is_null()) {
            EXPECT_FALSE(got) << name;
            continue;
        }
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, size_of(want)) << name;
        expect_window(c.find("window_a"), compare_window(a, *got), name + " A");
        expect_window(c.find("window_b"), compare_window(b, *got), name + " B");
    }
}

// Opaque picture of one colour, so every pixel adds the same amount to the RMS.
Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return make_image(w, h, PixelType::Rgba8, [&](std::uint32_t, std::uint32_t, unsigned c) -> std::uint32_t {
        return c == 0 ? r : c == 1 ? g : c == 2 ? b : 255;
    });
}

TEST(ComputeRms, ReferencePairs) {
    struct Case {
        const char* name;
        Image a, b;
        double rms;
    };
    // In the uniform case the channels differ by +51, -51 and +51; squaring keeps them from
    // cancelling, and 51 / 255 = 0.2. With only red differing, a third of the samples are at full
    // difference, which gives the square root of 1/3.
    const Case cases[] = {
        {"identical", gradient_rgb(20, 10), gradient_rgb(20, 10), 0.0},
        {"black against white", solid(8, 8, 0, 0, 0), solid(8, 8, 255, 255, 255), 1.0},
        {"uniform 51", solid(8, 8, 100, 100, 100), solid(8, 8, 151, 49, 151), 0.2},
        {"one channel of three", solid(4, 4, 0, 0, 0), solid(4, 4, 255, 0, 0), std::sqrt(1.0 / 3.0)},
    };
    for (const auto& c : cases) {
        const Image a = image_core::to_rgba8(c.a), b = image_core::to_rgba8(c.b);
        const Rms r = compute_rms(a.pixels, b.pixels, a.width, a.height);
        EXPECT_NEAR(r.rms, c.rms, 1e-12) << c.name;
        EXPECT_NEAR(r.similarity, 1.0 - c.rms, 1e-12) << c.name;
    }
}

TEST(ComputeRms, AlphaIsIgnoredAndEmptyIsTotalDifference) {
    Image a = solid(3, 3, 10, 20, 30), b = solid(3, 3, 10, 20, 30);
    // Clears just the alpha bytes, every fourth one starting at 3.
    for (std::size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 0;
    EXPECT_EQ(compute_rms(a.pixels, b.pixels, 3, 3).rms, 0.0);
    // With no pixels there is nothing to average, and the result is fixed at total difference
    // instead of a division by zero.
    const Rms empty = compute_rms({}, {}, 0, 5);
    EXPECT_EQ(empty.rms, 1.0);
    EXPECT_EQ(empty.similarity, 0.0);
}

TEST(ComputeRms, LargeImagesAreSampledOnAGrid) {
    // 849 x 849 samples every second row and column: differences only at odd positions vanish.
    struct Case {
        std::uint32_t side, step;
    };
    // 848 is the largest side here that is still read in full; one pixel more doubles the step.
    for (Case c : {Case{848, 1}, Case{849, 2}, Case{1600, 3}}) {
        Image a = solid(c.side, c.side, 0, 0, 0), b = a;
        for (std::uint32_t y = 0; y < c.side; ++y)
            for (std::uint32_t x = 0; x < c.side; ++x)
                if (x % c.step != 0 || y % c.step != 0) b.row(y)[x * 4] = 255;
        // With step 1 the loop above changes nothing; with a larger step each changed pixel lies
        // off the grid and must go unseen.
        EXPECT_EQ(compute_rms(a.pixels, b.pixels, c.side, c.side).rms, 0.0) << c.side;
        // ... and one difference on the grid is counted with the grid's sample count.
        b.row(0)[0] = 255;
        // The grid includes position 0, so the count rounds up: side 849 with step 2 gives 425 per
        // axis, 180625 samples. Dividing by all pixels instead would make the score too small.
        const double n = std::ceil(double(c.side) / c.step) * std::ceil(double(c.side) / c.step);
        EXPECT_NEAR(compute_rms(a.pixels, b.pixels, c.side, c.side).rms, std::sqrt(255.0 * 255.0 / (3 * n)) / 255.0,
                    1e-15)
            << c.side;
    }
}

TEST(NormalizeImage, SameSizeAndShapeIsCopiedPixelForPixel) {
    const Image src = make_image(7, 5, PixelType::Rgba8, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return (x * 31 + y * 17 + c * 71) % 256;
    });
    EXPECT_EQ(normalize_image(src, 7, 5).pixels, src.pixels);
}

TEST(NormalizeImage, AnyPixelTypeBecomesRgba8) {
    const Image grey = make_image(4, 4, PixelType::Gray16, [](std::uint32_t x, std::uint32_t, unsigned) { return x * 20000; });
    const Image out = normalize_image(grey, 4, 4);
    EXPECT_EQ(out.type, PixelType::Rgba8);
    EXPECT_EQ(out.pixels, image_core::to_rgba8(grey).pixels);
    // An empty source gives a blank picture of the requested size: 3 * 2 * 4 = 24 zero bytes.
    const Image blank = normalize_image(Image{}, 3, 2);
    EXPECT_EQ(blank.pixels, std::vector<std::uint8_t>(24, 0));
}

TEST(NormalizeImage, TransparentAreasCompareAsBlack) {
    Image clear = solid(8, 8, 250, 250, 250);
    // The colour stays at 250 under zero alpha, so it would show in the output if alpha did not
    // weight it.
    for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 0;
    const Image out = normalize_image(clear, 3, 3);  // resampled, not copied
    for (std::uint8_t v : out.pixels) EXPECT_EQ(v, 0);
}

TEST(NormalizeComparePair, BothSidesAtTheCommonSizeFromTheirCentres) {
    // B is A with a 10-pixel white border left and right: its centre window is A.
    const Image a = gradient_rgb(40, 20);
    Image b = solid(60, 20, 255, 255, 255);
    const Image a4 = image_core::to_rgba8(a);
    // Places A 10 pixels in, at 4 bytes per pixel. The centred window of B starts at (60 - 40) / 2
    // = 10 and therefore holds exactly A.
    for (std::uint32_t y = 0; y < 20; ++y) std::memcpy(b.row(y) + 10 * 4, a4.row(y), 40 * 4);
    auto pair = normalize_compare_pair(a, b);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->width, 40u);
    EXPECT_EQ(pair->height, 20u);
    EXPECT_EQ(pair->a.pixels, a4.pixels);
    EXPECT_EQ(pair->b.pixels, a4.pixels) << "a whole-pixel window of the target size is copied";
    // An empty picture has no common size with anything, so there is no pair.
    EXPECT_FALSE(normalize_compare_pair(a, Image{}));
}

}  // namespace
