/*
 * Checks the arithmetic of pin windows on plain numbers, without a shell: aspect-locked resizing,
 * window size and position, strip placement, and what the pointer is over. Most tests are tables
 * of input and expected result, with values at or just beside a limit. The parts build on one
 * another as in use: a work area is chosen from the monitors, sizes and positions are fitted into
 * it, and the pointer's region then decides the cursor. Rounding and clamping have tests of their
 * own because the other results depend on them.
 */
#include "src/commands/pin/pin_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vistelo::pin {
namespace {

using shell::MonitorInfo;

MonitorInfo monitor(shell::Rect bounds, shell::Rect work, double scale = 1.0) {
    return MonitorInfo{"m", bounds, work, scale};
}

TEST(PinAspect, FitsTheRectangleOfTheDraggedEdge) {
    struct Case {
        double ratio;
        int edge;
        EdgeRect in, out;
    };
    const Case cases[] = {
        {1.5, 2, {0, 0, 400, 100}, {0, -83, 401, 184}},   // width drives; height centred
        {1.5, 8, {0, 0, 400, 100}, {0, 0, 150, 100}},     // too wide for a corner: height drives
        {1.5, 8, {0, 0, 10, 10}, {0, 0, 48, 32}},         // the 48 px minimum
        {1.5, 6, {0, 0, 300, 500}, {-225, 0, 525, 500}},  // bottom edge: width centred
        {1.5, 1, {100, 0, 400, 100}, {100, -50, 400, 150}},  // left edge keeps the right one
        {0.5, 4, {0, 0, 100, 100}, {50, 0, 100, 100}},    // top-left keeps bottom and right
    };
    // The fitted rectangle is written back in place. For edge 2 the height becomes 267 and is
    // centred on 50: 50 - 133 = -83, and -83 + 267 = 184. For edge 6 the height of 500 asks for a
    // width of 750, centred on 150, hence -225 to 525. For edge 4 the width shrinks to 50 and the
    // left side moves, so the opposite corner stays.
    for (const auto& c : cases) {
        EdgeRect r = c.in;
        fit_rect_to_aspect(r, c.edge, c.ratio);
        EXPECT_EQ(r, c.out) << "edge " << c.edge << " ratio " << c.ratio << ": " << r.left << "," << r.top << ","
                            << r.right << "," << r.bottom;
    }
}

TEST(PinAspect, MinimumHasTheContentShapeWithLongerEdge48) {
    EXPECT_EQ(aspect_minimum(300.0 / 200).width, 48);
    EXPECT_EQ(aspect_minimum(300.0 / 200).height, 32);
    // Below a ratio of 1 the height is the longer edge: it gets 48, and the width is 48 x 0.5 =
    // 24.
    EXPECT_EQ(aspect_minimum(0.5).width, 24);
    EXPECT_EQ(aspect_minimum(0.5).height, 48);
    EXPECT_EQ(aspect_minimum(1.0).width, 48);
    EXPECT_EQ(aspect_minimum(1.0).height, 48);
}

TEST(PinAspect, CorrectsOnTheVisibleFrameAndInfersTheEdge) {
    // Invisible borders of 7 px left, right and bottom: a corner drag to a 400 x 300 visible
    // frame becomes 401 x 267, borders added back.
    const Insets insets{7, 0, 7, 7};
    // The visible size is 414 - 14 = 400 by 307 - 7 = 300. After the correction to 401 x 267 the
    // borders return: 100 + 401 + 14 = 515 and 100 + 267 + 7 = 374.
    auto fixed = constrain_window_rect({100, 100, 514, 407}, {100, 100, 414, 307}, 1.5, insets);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(*fixed, (EdgeRect{100, 100, 515, 374}));
    // A move only, and the current size exactly, pass unchanged.
    EXPECT_FALSE(constrain_window_rect({150, 120, 464, 327}, {100, 100, 414, 307}, 1.5, {}));
    // No edge moved by 2 px or more: corrected as a right-edge drag.
    EXPECT_EQ(infer_sizing_edge({100, 100, 415, 308}, {100, 100, 414, 307}), 2);
    // Left and top both moved by 10 px, which makes it the top-left corner, 4; in the next case
    // only the bottom moved, which gives 6.
    EXPECT_EQ(infer_sizing_edge({90, 90, 414, 307}, {100, 100, 414, 307}), 4);
    EXPECT_EQ(infer_sizing_edge({100, 100, 414, 400}, {100, 100, 414, 307}), 6);
}

TEST(PinOpacity, AlphaIsRoundedAndClamped) {
    // 0.5 and 0.1 give 127.5 and 25.5, so both would come out one lower if the fraction were cut
    // off.
    EXPECT_EQ(opacity_alpha(0.5), 128);
    EXPECT_EQ(opacity_alpha(0.1), 26);
    EXPECT_EQ(opacity_alpha(-1), 0);
    EXPECT_EQ(opacity_alpha(2), 255);
}

// Converting a double that is out of range, or NaN, to an integer is undefined in C++, so these
// limits have to be handled before the cast. The smallest int is written as a subtraction because
// 2147483648 does not fit an int literal.
TEST(PinRounding, HalvesAwayFromZeroSaturatedNanZero) {
    EXPECT_EQ(round_i32(100.5), 101);
    EXPECT_EQ(round_i32(-0.5), -1);
    EXPECT_EQ(round_i32(1e300), 2147483647);
    EXPECT_EQ(round_i32(-1e300), -2147483647 - 1);
    EXPECT_EQ(round_i32(std::nan("")), 0);
    EXPECT_EQ(round_u32(1e20), 4294967295u);
    EXPECT_EQ(round_u32(-3), 0u);
}

TEST(StripPlacement, BelowAboveOrInside) {
    const FRect area{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        FRect pin, area;
        double gap;
        StripPosition want;
    };
    const Case cases[] = {
        {"room below", {100, 100, 400, 300}, area, 10, {107, 400, StripPlacement::below_external}},
        {"exactly the strip's height below", {100, 696, 400, 300}, area, 10, {107, 996, StripPlacement::below_external}},
        {"room above only", {100, 700, 400, 300}, area, 10, {107, 656, StripPlacement::above_external}},
        {"as tall as the work area", {100, 0, 400, 1040}, area, 10, {107, 986, StripPlacement::overlay_inside}},
        {"inset at scale 1.5", {100, 0, 400, 1040}, area, 15, {107, 981, StripPlacement::overlay_inside}},
        {"pin lower than strip and gap", {100, 0, 400, 50}, {0, 0, 1920, 60}, 10, {107, 0, StripPlacement::overlay_inside}},
        {"strip wider than the area", {0, 100, 200, 100}, {0, 0, 300, 1040}, 10, {0, 200, StripPlacement::below_external}},
        {"over the left edge", {-300, 100, 400, 300}, area, 10, {0, 400, StripPlacement::below_external}},
        {"over the right edge", {1700, 100, 400, 300}, area, 10, {1534, 400, StripPlacement::below_external}},
    };
    // The strip is 386 x 44 and centred: 100 + (400 - 386) / 2 = 107. Below is tried first, 996 +
    // 44 = 1040 still fits, then above at 700 - 44 = 656. Inside, the gap counts from the pin's
    // bottom: 1040 - 44 - 10 = 986. The 50 px pin would give -4 and is held at 0. Sideways the
    // strip is pushed back into the area, 1920 - 386 = 1534, and the left edge wins if it is too
    // wide.
    for (const auto& c : cases) {
        const StripPosition got = place_strip(c.pin, 386, 44, c.area, c.gap);
        EXPECT_EQ(got.x, c.want.x) << c.what;
        EXPECT_EQ(got.y, c.want.y) << c.what;
        EXPECT_EQ(got.placement, c.want.placement) << c.what;
    }
    EXPECT_EQ(placement_name(StripPlacement::below_external).size(), 14u);
}

TEST(StripPlacement, WorkAreaByOverlapThenDistance) {
    const std::vector<MonitorInfo> two = {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
                                          monitor({1920, 0, 1920, 1080}, {1920, 0, 1920, 1040})};
    const FRect left_area{0, 0, 1920, 1040}, right_area{1920, 0, 1920, 1040};
    // The pin lies 100 px on each monitor, a tie that goes to the first in the list; at 1900 it is
    // 20 px against 180.
    EXPECT_EQ(choose_work_area(two, nullptr, {1820, 100, 200, 100}), left_area) << "equal overlap: the earlier";
    EXPECT_EQ(choose_work_area(two, nullptr, {1900, 100, 200, 100}), right_area) << "larger overlap";
    EXPECT_EQ(choose_work_area(two, nullptr, {5000, 100, 100, 100}), right_area) << "outside: the nearest";
    // No overlap here, so distance decides: the pin's centre is at x 1920, on the border between
    // the two, and equally far from both.
    EXPECT_EQ(choose_work_area(two, nullptr, {1870, -500, 100, 100}), left_area) << "equal distance: the earlier";
    const std::vector<MonitorInfo> one = {two[0]};
    EXPECT_EQ(choose_work_area(one, nullptr, {100, -900, 100, 100}), left_area) << "one monitor, wherever the pin";
    const FRect pin{10, 20, 30, 40};
    EXPECT_EQ(choose_work_area({}, nullptr, pin), pin) << "no monitors: the pin itself";
    EXPECT_EQ(choose_work_area({}, &two[1], pin), right_area) << "no list: the primary";
    EXPECT_EQ(squared_distance_to_rect(5, 5, {0, 0, 10, 10}), 0);
    // The point is 3 px right of and 4 px below the rectangle, and 9 + 16 = 25; the root is never
    // taken, as comparing needs only the order.
    EXPECT_EQ(squared_distance_to_rect(13, 14, {0, 0, 10, 10}), 25);
}

TEST(StripPlacement, RecheckToleratesTwoPixels) {
    const FRect pin{100, 100, 400, 300};
    EXPECT_TRUE(pin_frame_unchanged(pin, {102, 100, 400, 298}));
    EXPECT_FALSE(pin_frame_unchanged(pin, {103, 100, 400, 300}));
    const FRect area{0, 0, 1920, 1040};
    // The right edge is 1536 + 386 = 1922, against 1920 for the area.
    EXPECT_TRUE(strip_inside_area({1536, 0, 386, 44}, area)) << "2 px beyond the right edge";
    EXPECT_FALSE(strip_inside_area({1537, 0, 386, 44}, area)) << "3 px beyond";
}

TEST(PinSize, ShrinksRaisesAndCaps) {
    const std::vector<MonitorInfo> plain = {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
    // The cap leaves 48 px free on each axis: 1920 - 48 = 1872 and 1040 - 48 = 992.
    const Size cap = pin_size_cap(primary_monitor(plain));
    EXPECT_EQ(cap, (Size{1872, 992}));
    struct Case {
        const char* what;
        Size pixels;
        std::optional<Size> requested;
        std::uint32_t max_edge;
        Size cap, want;
    };
    const Case cases[] = {
        {"wide image", {4000, 1000}, {}, 0, cap, {480, 120}},
        {"small image raised to 48", {10, 5}, {}, 0, cap, {48, 24}},
        {"narrow edge stays 1", {1, 1000}, {}, 0, cap, {1, 480}},
        {"max edge 100 acts as 320", {4000, 1000}, {}, 100, cap, {320, 80}},
        {"max edge 5000 acts as 960", {4000, 1000}, {}, 5000, cap, {960, 240}},
        {"requested size not shrunk", {4000, 1000}, Size{30, 20}, 0, cap, {48, 32}},
        {"each edge capped alone", {10, 10}, Size{5000, 100}, 0, {1488, 784}, {1488, 100}},
    };
    // A maximum edge of 0 means the default of 480, and other values are held between 320 and 960.
    // A 1 x 1000 picture would get a width of 0.48, so it is kept at 1. A requested size skips
    // this shrinking but not the minimum or the cap, and the cap cuts each edge separately, so
    // 5000 x 100 becomes 1488 x 100 and changes shape.
    for (const auto& c : cases) EXPECT_EQ(pin_window_size(c.pixels, c.requested, c.max_edge, c.cap), c.want) << c.what;
    const MonitorInfo scaled = monitor({0, 0, 2400, 1350}, {0, 0, 1920, 1040}, 1.25);
    // The work area is divided by the scale before the margin is taken off: 1920 / 1.25 - 48 =
    // 1488 and 1040 / 1.25 - 48 = 784.
    EXPECT_EQ(pin_size_cap(&scaled), (Size{1488, 784}));
    EXPECT_EQ(pin_size_cap(nullptr), (Size{4096, 4096}));
}

TEST(PinPosition, CornersCascadeAndAnchors) {
    const std::vector<MonitorInfo> plain = {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
    // A corner keeps a 24 px margin: 1920 - 480 - 24 = 1416.
    EXPECT_EQ(corner_pin_position(plain, PinCorner::top_right, 480, 120, {}), (IPoint{1416, 24}));
    // The cascade starts again after six pins, so 7 shifts by one step of 28 and 6 by none. 1416 +
    // 28 = 1444 is then clamped to 1920 - 480 = 1440.
    EXPECT_EQ(corner_pin_position(plain, PinCorner::top_right, 480, 120, 7u), (IPoint{1440, 52}));
    EXPECT_EQ(corner_pin_position(plain, PinCorner::top_right, 480, 120, 6u), (IPoint{1416, 24}));
    EXPECT_EQ(corner_pin_position(plain, PinCorner::bottom_left, 480, 120, {}), (IPoint{24, 896}));
    // A pin larger than the work area starts at its origin, which keeps the top-left corner
    // reachable.
    EXPECT_EQ(corner_pin_position(plain, PinCorner::center, 4000, 2000, {}), (IPoint{0, 0}));
    EXPECT_FALSE(corner_pin_position({}, PinCorner::top_left, 480, 120, {}));
    EXPECT_EQ(clamp_pin_position(plain, 480, 120, -50, 100), (IPoint{0, 100}));
    EXPECT_EQ(clamp_pin_position(plain, 480, 120, 1900, 1000), (IPoint{1440, 920}));
    // With no monitor there is nothing to clamp to, and the point is only rounded, halves away
    // from zero.
    EXPECT_EQ(clamp_pin_position({}, 480, 120, -50.5, 100.5), (IPoint{-51, 101}));
    // Logical pixels: a work area at scale 2 holds half its physical width.
    const std::vector<MonitorInfo> hidpi = {monitor({0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0)};
    EXPECT_EQ(clamp_pin_position(hidpi, 480, 120, 1900, 10), (IPoint{1440, 10}));
}

TEST(PinPointer, RegionsWithTheSeamBand) {
    const FRect pin{100, 100, 400, 300};
    const std::optional<FRect> below = FRect{107, 401, 386, 44};  // 1 px under the pin
    struct Case {
        const char* what;
        double x, y;
        std::optional<FRect> strip;
        PointerRegion want;
    };
    const Case cases[] = {
        {"on the right and bottom edge", 500, 400, {}, PointerRegion::content},
        {"just outside", 501, 400, {}, PointerRegion::outside},
        {"in the 1 px gap", 200, 400.5, below, PointerRegion::controls},
        {"1 px above the bottom edge, over the strip", 200, 399, FRect{107, 400, 386, 44}, PointerRegion::controls},
        {"seam row beside the strip, inside the pin", 102, 400, below, PointerRegion::content},
        {"3 px gap is outside", 200, 401.5, FRect{107, 403, 386, 44}, PointerRegion::outside},
        {"on the strip", 300, 420, below, PointerRegion::controls},
    };
    // The pin's right and bottom edges belong to it. Near the seam the strip wins, even 1 px
    // inside the pin, so a pointer crossing the 1 px gap does not count as having left; this holds
    // only across the strip's width, so x 102, left of 107, is still content. With a 3 px gap the
    // space between is outside.
    for (const auto& c : cases) EXPECT_EQ(classify_pointer(c.x, c.y, pin, c.strip), c.want) << c.what;
}

TEST(PinPointer, EdgeBandIsATenthOrAThird) {
    // On small pins the band is a third of the shorter edge: 24 / 3 = 8 here and 20 / 3 = 6.67
    // below. On the 300 x 600 pin a third would be 100, yet 10 px from the edge is in and 11 px is
    // out.
    EXPECT_TRUE(in_edge_band(150, 107.9, {0, 100, 300, 24})) << "band 8 for a 24 px high pin";
    EXPECT_FALSE(in_edge_band(150, 108.1, {0, 100, 300, 24}));
    EXPECT_TRUE(in_edge_band(290, 300, {0, 0, 300, 600}));
    EXPECT_FALSE(in_edge_band(289, 300, {0, 0, 300, 600}));
    EXPECT_TRUE(in_edge_band(6.6, 300, {0, 0, 20, 600}));
    EXPECT_FALSE(in_edge_band(6.7, 300, {0, 0, 20, 600}));
    EXPECT_FALSE(in_edge_band(-1, 300, {0, 0, 20, 600})) << "outside the frame";
}

TEST(PinPointer, OneCursorRule) {
    using shell::CursorIcon;
    struct Case {
        bool dragging;
        std::optional<PointerRegion> region;
        InteractionMode mode;
        bool panning;
        CursorIcon want;
    };
    const Case cases[] = {
        {true, PointerRegion::outside, InteractionMode::inspect, false, CursorIcon::move},
        {false, PointerRegion::controls, InteractionMode::inspect, false, CursorIcon::standard},
        {false, PointerRegion::outside, InteractionMode::pan, true, CursorIcon::standard},
        {false, PointerRegion::content, InteractionMode::standard, false, CursorIcon::move},
        {false, PointerRegion::content, InteractionMode::inspect, false, CursorIcon::crosshair},
        {false, PointerRegion::content, InteractionMode::pan, false, CursorIcon::grab},
        {false, PointerRegion::content, InteractionMode::pan, true, CursorIcon::grabbing},
    };
    // The rules apply in order. A drag shows the move cursor even when the pointer has left the
    // pin; outside the content the mode and panning are ignored; on the content the mode decides,
    // and panning matters only in pan mode.
    for (const auto& c : cases) EXPECT_EQ(choose_cursor(c.dragging, c.region, c.mode, c.panning), c.want);
    // Names are compared with their case, and one that does not match falls back to the standard
    // mode without an error.
    EXPECT_EQ(parse_interaction_mode("Pan"), InteractionMode::standard);
    EXPECT_EQ(parse_interaction_mode("pan"), InteractionMode::pan);
    EXPECT_EQ(parse_interaction_mode("inspect"), InteractionMode::inspect);
}

}  // namespace
}  // namespace vistelo::pin
