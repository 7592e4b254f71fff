/*
 * Draws the icon at several sizes and samples single pixels: two opposite corners must be clear
 * and a point near the top centre opaque and more blue than red. A size of zero must give an empty
 * buffer.
 */
#include "src/shell/gtk/app_icon.hpp"

#include <gtest/gtest.h>

namespace vistelo::shell::gtk {
namespace {

TEST(AppIcon, OpaqueTileWithTransparentCornersAtEverySize) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const auto rgba = draw_app_icon_rgba(size);
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size) * size * 4) << size;
        // Rows are packed without padding, four bytes per pixel with alpha last.
        const auto alpha = [&](int x, int y) { return rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0) << size;
        EXPECT_EQ(alpha(size - 1, size - 1), 0) << size;
        EXPECT_EQ(alpha(size / 2, size / 8), 255) << size;
        // Straight alpha: an opaque pixel keeps its own colour, the tile's blue.
        const std::size_t at = (static_cast<std::size_t>(size / 8) * size + size / 2) * 4;
        EXPECT_GT(rgba[at + 2], rgba[at]) << size;
    }
    EXPECT_TRUE(draw_app_icon_rgba(0).empty());
}

}  // namespace
}  // namespace vistelo::shell::gtk
