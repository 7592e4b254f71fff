/*
 * Checks resampling, the centre-square crop and EXIF orientation on small synthetic images whose
 * results can be worked out by hand. Each test builds its source with make_image or gradient_rgb,
 * calls the function under test and compares samples, through px or the raw pixel vector. Results
 * that must be exact are compared for equality, and those that involve averaging get a small
 * tolerance. The tests share no state, so they can run in any order.
 */
#include "src/image_core/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/image_core/fixtures.hpp"

using namespace vistelo::image_core;
using namespace vistelo::testing;

TEST(Resample, FlatImagesStayFlatAtAnyScale) {
    // The channels hold 40, 90 and 140, so a mix-up between channels shows as well as a wrong
    // weight.
    const Image flat = make_image(37, 23, PixelType::Rgb8, [](auto, auto, auto c) { return 40u + 50 * c; });
    struct Case { Window win; std::uint32_t w, h; };
    const Case cases[] = {
        {{0, 0, 37, 23}, 5, 3},         // shrink
        {{0, 0, 37, 23}, 100, 70},      // enlarge
        {{7.5, 0, 23, 23}, 16, 16},     // fractional window
        {{-3, -3, 5, 5}, 4, 4},         // window partly outside
    };
    for (const auto& c : cases) {
        auto out = resample(flat, c.win, c.w, c.h);
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->pixels.size(), std::size_t{c.w} * c.h * 3);
        // i % 3 is the channel because rows are packed without padding, which the size check above
        // establishes. Equality is exact: kernel weights that do not sum to one, or an edge that
        // blends in black, would fail here.
        for (std::size_t i = 0; i < out->pixels.size(); ++i) ASSERT_EQ(out->pixels[i], 40u + 50 * (i % 3));
    }
}

TEST(Resample, IntegerWindowOfOutputSizeCopiesThrough) {
    const Image src = gradient_rgb(30, 20);
    auto out = resample(src, {5, 3, 10, 10}, 10, 10);
    ASSERT_TRUE(out);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x)
            for (unsigned c = 0; c < 3; ++c) ASSERT_EQ(px(*out, x, y, c), px(src, x + 5, y + 3, c));
}

TEST(Resample, HalfPixelWindowSamplesBetweenPixels) {
    // Columns 0, 10, 20, ...: a half-pixel shift lands halfway between neighbours.
    const Image ramp = make_image(20, 2, PixelType::Rgb8, [](auto x, auto, auto) { return x * 10; });
    // The scale is 1, so output x is centred on the border between source columns x and x + 1. For
    // x = 3 that is halfway between 30 and 40, hence 35.
    auto out = resample(ramp, {0.5, 0, 10, 2}, 10, 2);
    ASSERT_TRUE(out);
    for (std::uint32_t x = 0; x < 10; ++x) EXPECT_NEAR(int(px(*out, x, 0, 0)), int(x * 10 + 5), 1) << x;
}

TEST(Resample, ShrinkAveragesOverTheWidenedKernel) {
    // Alternating black and white columns: a kernel that is not widened would alias to one of them.
    const Image stripes = make_image(64, 64, PixelType::Rgb8, [](auto x, auto, auto) { return x % 2 ? 255u : 0u; });
    auto out = resample(stripes, {0, 0, 64, 64}, 8, 8);
    ASSERT_TRUE(out);
    // Each output column covers eight source columns, four black and four white, so the mean is
    // 127.5. Columns 0 and 7 are left out, as a kernel wider than its eight columns reaches past
    // the image there.
    for (std::uint32_t x = 1; x < 7; ++x) EXPECT_NEAR(int(px(*out, x, 4, 0)), 128, 6) << x;
}

TEST(Resample, AlphaIsPremultiplied) {
    // Opaque white beside fully transparent black: colour must stay white where alpha is partial.
    const Image src = make_image(2, 1, PixelType::Rgba8, [](auto x, auto, auto c) { return x == 0 ? 255u : 0u * c; });
    auto out = resample(src, {0, 0, 2, 1}, 1, 1);
    ASSERT_TRUE(out);
    // Weighted by alpha, the transparent pixel adds nothing to the colour, which stays 255. A
    // plain average would give about 128, a dark fringe. Alpha itself is averaged: (255 + 0) / 2.
    EXPECT_EQ(px(*out, 0, 0, 0), 255u);
    EXPECT_NEAR(int(px(*out, 0, 0, 3)), 128, 1);
    const Image clear = make_image(3, 3, PixelType::Rgba8, [](auto, auto, auto c) { return c == 3 ? 0u : 200u; });
    auto none = resample(clear, {0, 0, 3, 3}, 2, 2);
    ASSERT_TRUE(none);
    // With zero alpha everywhere there is no weight to divide the colour by, so only alpha is
    // checked.
    EXPECT_EQ(px(*none, 1, 1, 3), 0u);
}

TEST(Resample, RefusesWhatItCannotDo) {
    const Image rgb = gradient_rgb(4, 4);
    const Image grey = make_image(4, 4, PixelType::Gray8, [](auto, auto, auto) { return 0u; });
    EXPECT_FALSE(resample(grey, {0, 0, 4, 4}, 2, 2));
    EXPECT_FALSE(resample(rgb, {0, 0, 4, 4}, 0, 2));
    EXPECT_FALSE(resample(rgb, {0, 0, 0, 4}, 2, 2));
    // The pixel count is 2^40, which would wrap to 0 in 32-bit arithmetic and slip under a limit.
    EXPECT_FALSE(resample(rgb, {0, 0, 4, 4}, 1u << 20, 1u << 20));  // over the buffer limit
    Image short_rgb = rgb;
    short_rgb.pixels.resize(rgb.pixels.size() - 1);
    EXPECT_FALSE(resample(short_rgb, {0, 0, 4, 4}, 4, 4));  // even where it would copy through
    // The row-fed form refuses the same requests.
    EXPECT_FALSE(RowResampler::create(4, 4, PixelType::Gray8, {0, 0, 4, 4}, 2, 2));
    EXPECT_FALSE(RowResampler::create(0, 4, PixelType::Rgb8, {0, 0, 4, 4}, 2, 2));
    EXPECT_FALSE(RowResampler::create(4, 4, PixelType::Rgb8, {0, 0, 4, 4}, 2, 0));
    // NaN makes every ordered comparison false, so a plain range test such as top < 0 would not
    // catch it.
    EXPECT_FALSE(RowResampler::create(4, 4, PixelType::Rgb8, {0, std::nan(""), 4, 4}, 2, 2));
}

TEST(Resample, CentreSquare) {
    struct Case { std::uint32_t w, h; Window want; };
    // Odd differences keep their half pixel: (301 - 200) / 2 = 50.5. Halves are exact in binary,
    // so the fields can be compared with EXPECT_EQ.
    const Case cases[] = {
        {300, 200, {50, 0, 200, 200}}, {301, 200, {50.5, 0, 200, 200}}, {200, 301, {0, 50.5, 200, 200}}, {5, 5, {0, 0, 5, 5}},
    };
    for (const auto& c : cases) {
        Window w = centre_square(c.w, c.h);
        EXPECT_EQ(w.left, c.want.left);
        EXPECT_EQ(w.top, c.want.top);
        EXPECT_EQ(w.width, c.want.width);
        EXPECT_EQ(w.height, c.want.height);
    }
}

TEST(Orientation, EachTagMapsTheCornersAsExifDefines) {
    // 3 x 2 image with a distinct value per pixel: 0 1 2 / 3 4 5.
    const Image src = make_image(3, 2, PixelType::Gray8, [](auto x, auto y, auto) { return y * 3 + x; });
    struct Case { int o; std::uint32_t w, h; std::vector<std::uint8_t> want; };
    // Tags 5 to 8 swap width and height. Tag 6 is a clockwise quarter turn: the left column, read
    // upwards as 3 0, becomes the top row, giving 3 0 / 4 1 / 5 2.
    const Case cases[] = {
        {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
        {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
        {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}},
    };
    for (const auto& c : cases) {
        Image out = apply_orientation(src, c.o);
        EXPECT_EQ(out.width, c.w) << c.o;
        EXPECT_EQ(out.height, c.h) << c.o;
        EXPECT_EQ(out.pixels, c.want) << c.o;
    }
}
