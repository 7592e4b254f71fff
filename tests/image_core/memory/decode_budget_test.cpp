// The process-wide decode budget: parallel decodes share it, a decode that does not fit waits
// for another to end, and a wait that runs out is the decode's own error.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/image_core/codecs/codecs.hpp"
#include "tests/image_core/fixtures.hpp"

using namespace vistelo::image_core;
using namespace vistelo::testing;
using namespace std::chrono_literals;

namespace {

// A bounded poll: true once cond holds, false after about ten seconds.
template <typename Cond>
bool eventually(Cond cond) {
    for (int i = 0; i < 100000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(100us);
    }
    return cond();
}

Image rgba(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, PixelType::Rgba8, [](auto x, auto y, auto c) { return c == 3 ? 255u : (x * 7 + y * 3 + c * 50) % 256; });
}

}  // namespace

// Each reader holds its pixels against the budget for as long as the image lives; eight
// threads decoding the largest image the limit allows never hold more than the budget.
TEST(DecodeBudget, ParallelDecodesOfEachFormatStayWithinIt) {
    const Image src = rgba(256, 256);
    const std::uint64_t image_bytes = 256 * 256 * 4;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"png", png_bytes(src)},
        {"jpeg", jpeg_bytes(to_rgb8(src))},
        {"gif", gif_bytes(256, 256, std::vector<std::uint8_t>(256 * 256, 1), {0, 0xFFFFFF}, -1)},
        {"webp", webp_bytes(src, true)},
        {"tiff", tiff_bytes({src})},
        {"bmp", bmp_bytes(src, 32, false, true)},
        {"ico", ico_bytes({{0, 0, ico_dib_32(src)}})},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // The largest image this limit allows, and room for two and a half of them.
        DecodeBudget budget(image_bytes * 5 / 2, std::chrono::hours(1));
        const DecodeLimits limits{image_bytes, &budget};
        const Format format = sniff_format(as_bytes(bytes));
        auto alone = decode_image(as_bytes(bytes), format, DecodeLimits{image_bytes, nullptr});
        ASSERT_TRUE(alone) << alone.error();
        const std::uint64_t one = alone->pixels.size();  // RGB where the file has no alpha
        std::atomic<int> decoded{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 4; ++i) {
                    auto img = decode_image(as_bytes(bytes), format, limits);
                    if (img && img->width == 256) ++decoded;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(decoded.load(), 32);
        EXPECT_GE(budget.peak(), one) << "the decoder did not count its pixels";
        EXPECT_LE(budget.peak(), budget.capacity());
        EXPECT_EQ(budget.in_use(), 0u) << "every image gave its share back";
    }
}

TEST(DecodeBudget, AWaitingDecodeProceedsWhenAnotherEnds) {
    const std::string png = png_bytes(rgba(64, 64));
    DecodeBudget budget(64 * 64 * 4, std::chrono::hours(1));
    const DecodeLimits limits{kMaxDecodedBytes, &budget};
    auto held = decode_image(as_bytes(png), Format::Png, limits);
    ASSERT_TRUE(held);
    EXPECT_EQ(budget.in_use(), 64u * 64 * 4);

    std::expected<Image, std::string> second = std::unexpected("not run");
    std::thread t([&] { second = decode_image(as_bytes(png), Format::Png, limits); });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    EXPECT_EQ(budget.in_use(), 64u * 64 * 4) << "the second decode holds nothing while it waits";
    *held = Image{};  // the first image is released
    t.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->width, 64u);
}

TEST(DecodeBudget, RefusalsAreTheDecodersOwnErrors) {
    const std::string png = png_bytes(rgba(64, 64));
    {
        // Another image holds the budget and the wait runs out at once.
        DecodeBudget budget(64 * 64 * 4, 0ms);
        const DecodeLimits limits{kMaxDecodedBytes, &budget};
        auto held = decode_image(as_bytes(png), Format::Png, limits);
        ASSERT_TRUE(held);
        auto refused = decode_image(as_bytes(png), Format::Png, limits);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("PNG: ")) << refused.error();
        EXPECT_NE(refused.error().find("budget"), std::string::npos) << refused.error();
    }
    {
        // More than the whole budget: no wait, a refusal.
        DecodeBudget budget(1000, std::chrono::hours(1));
        auto refused = decode_image(as_bytes(png), Format::Png, DecodeLimits{kMaxDecodedBytes, &budget});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("more than the decode memory budget"), std::string::npos) << refused.error();
    }
    // Conversions keep the source's share: the budget is given back when the last copy goes.
    DecodeBudget budget(1 << 20, 0ms);
    auto img = decode_image(as_bytes(png), Format::Png, DecodeLimits{kMaxDecodedBytes, &budget});
    ASSERT_TRUE(img);
    Image rgb = to_rgb8(*img);
    *img = Image{};
    EXPECT_EQ(budget.in_use(), 64u * 64 * 4);
    rgb = Image{};
    EXPECT_EQ(budget.in_use(), 0u);
}

TEST(DecodeBudget, ProcessBudgetIsAQuarterOfMemoryAtMostOneGiB) {
    EXPECT_LE(default_decode_budget_bytes(), 1ULL << 30);
    EXPECT_GT(default_decode_budget_bytes(), 0u);
    EXPECT_EQ(process_decode_budget().capacity(), default_decode_budget_bytes());
    EXPECT_EQ(DecodeLimits{}.budget, &process_decode_budget());
}
