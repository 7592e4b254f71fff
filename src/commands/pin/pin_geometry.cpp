/*
 * Does the arithmetic for pin windows on plain numbers, without calling the shell or keeping
 * state. A resize enters at constrain_window_rect, which works out the dragged edge, strips the
 * insets and fits the visible part to the aspect ratio. Strip placement first chooses a work area
 * and then tries below, above and inside the pin. New pins get a capped size and a position
 * clamped to a monitor, and the pointer helpers turn coordinates into a region and a cursor.
 * Rounding to integers saturates instead of overflowing.
 */
#include "src/commands/pin/pin_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistelo::pin {

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The range is checked before the
// cast because converting an out-of-range double to an integer is undefined; NaN becomes 0.
std::int32_t round_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Same scheme as round_i32, with negative values ending at 0.
std::uint32_t round_u32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    if (r <= 0) return 0;
    return static_cast<std::uint32_t>(r);
}

// ---- Aspect lock ----

AspectMinimum aspect_minimum(double ratio) {
    // Gives the smallest size whose longer side is 48. Ratio 2 makes m 2000 and s 0.024, so 48 by
    // 24; ratio 0.5 makes m 500 and s 0.048, so 24 by 48. The floors of 1 keep extreme ratios from
    // producing an empty side.
    const std::uint32_t m = std::max<std::uint32_t>(round_u32(ratio * 1000), 1);
    const double s = 48.0 / std::max<double>(m, 1000);
    return {std::max(round_i32(m * s), 1), std::max(round_i32(s * 1000), 1)};
}

// Edge codes are those infer_sizing_edge returns: 1 left, 2 right, 3 top, 4 top-left, 5 top-right,
// 6 bottom, 7 bottom-left, 8 bottom-right. Dragging right (2) at ratio 2 on 0,0,300,100 keeps the
// width of 300, makes the height 150 and gives top -25 and bottom 125.
void fit_rect_to_aspect(EdgeRect& r, int edge, double ratio) {
    const std::int64_t w = std::int64_t{r.right} - r.left, h = std::int64_t{r.bottom} - r.top;
    const double W = static_cast<double>(std::max<std::int64_t>(w, 1));
    const double H = static_cast<double>(std::max<std::int64_t>(h, 1));
    const AspectMinimum min = aspect_minimum(ratio);
    bool by_width;
    // A side drag lets the dragged dimension lead. At a corner the side that is too long gives
    // way: 300 by 100 at ratio 2 follows the height and becomes 200 by 100.
    if (edge == 1 || edge == 2) by_width = true;
    else if (edge == 3 || edge == 6) by_width = false;
    else by_width = !(W / H > ratio);
    double nw, nh;
    if (by_width) {
        // The width is derived again from the rounded height, so the pair matches the ratio as
        // closely as whole pixels allow. At ratio 1.5 a width of 100 gives height 67 and then
        // width 101.
        nh = std::max<double>(round_i32(std::max(W, double(min.width)) / ratio), min.height);
        nw = std::max<double>(round_i32(ratio * nh), min.width);
    } else {
        nw = std::max<double>(round_i32(std::max(H, double(min.height)) * ratio), min.width);
        nh = std::max<double>(round_i32(nw / ratio), min.height);
    }
    const std::int32_t new_w = round_i32(nw), new_h = round_i32(nh);
    auto sat = [](std::int64_t v) {
        // Edges are computed in 64 bits and clamped on the way back, so coordinates near the
        // 32-bit limits don't wrap.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    // The edge opposite the dragged one stays put. For a pure top or bottom drag the width changes
    // around the horizontal centre instead.
    if (edge == 1 || edge == 4 || edge == 7) {
        r.left = sat(std::int64_t{r.right} - new_w);
    } else if (edge == 3 || edge == 6) {
        r.left = sat(r.left + w / 2 - new_w / 2);
        r.right = sat(std::int64_t{r.left} + new_w);
    } else {
        r.right = sat(std::int64_t{r.left} + new_w);
    }
    // The same rule vertically: top drags keep the bottom, and pure left or right drags keep the
    // vertical centre.
    if (edge == 3 || edge == 4 || edge == 5) {
        r.top = sat(std::int64_t{r.bottom} - new_h);
    } else if (edge == 1 || edge == 2) {
        r.top = sat(r.top + h / 2 - new_h / 2);
        r.bottom = sat(std::int64_t{r.top} + new_h);
    } else {
        r.bottom = sat(std::int64_t{r.top} + new_h);
    }
}

// The ratio applies to the visible part, so the insets are taken off first and put back
// afterwards. When they would use up the whole rectangle, the raw one is fitted instead.
void constrain_sizing_rect(EdgeRect& rect, int edge, double ratio, const Insets& in) {
    EdgeRect visible{rect.left + in.left, rect.top + in.top, rect.right - in.right, rect.bottom - in.bottom};
    if (visible.right > visible.left && visible.bottom > visible.top) {
        fit_rect_to_aspect(visible, edge, ratio);
        rect = {visible.left - in.left, visible.top - in.top, visible.right + in.right, visible.bottom + in.bottom};
    } else {
        fit_rect_to_aspect(rect, edge, ratio);
    }
}

// Guesses the dragged edge from which sides differ by at least 2 pixels, so one-pixel jitter
// doesn't count. Left wins over right and top over bottom when both have moved. With nothing moved
// the answer is 2, which lets the width lead.
int infer_sizing_edge(const EdgeRect& p, const EdgeRect& c) {
    auto moved = [](std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t{a} - b) >= 2; };
    const bool left = moved(p.left, c.left), right = moved(p.right, c.right);
    const bool top = moved(p.top, c.top), bottom = moved(p.bottom, c.bottom);
    if (left) return top ? 4 : bottom ? 7 : 1;
    if (right) return top ? 5 : bottom ? 8 : 2;
    if (top) return 3;
    if (bottom) return 6;
    return 2;
}

// An empty result means there is nothing to correct: the ratio is unusable, the proposed size
// isn't positive, or the size equals the current one, as in a plain move.
std::optional<EdgeRect> constrain_window_rect(const EdgeRect& proposed, const EdgeRect& current, double ratio,
                                              const Insets& insets) {
    if (!std::isfinite(ratio) || ratio <= 0) return std::nullopt;
    const std::int64_t cx = std::int64_t{proposed.right} - proposed.left;
    const std::int64_t cy = std::int64_t{proposed.bottom} - proposed.top;
    if (cx <= 0 || cy <= 0) return std::nullopt;
    if (cx == std::int64_t{current.right} - current.left && cy == std::int64_t{current.bottom} - current.top) {
        return std::nullopt;
    }
    EdgeRect out = proposed;
    constrain_sizing_rect(out, infer_sizing_edge(proposed, current), ratio, insets);
    if (out.right - out.left < 1) out.right = out.left + 1;
    if (out.bottom - out.top < 1) out.bottom = out.top + 1;
    return out;
}

std::uint8_t opacity_alpha(double opacity) {
    const double a = std::round(opacity * 255.0);
    // NaN passes through clamp unchanged and can't be cast, so it is caught first. An opacity of
    // 0.5 gives 127.5, which rounds to 128.
    if (std::isnan(a)) return 0;
    return static_cast<std::uint8_t>(std::clamp(a, 0.0, 255.0));
}

// ---- Strip placement ----

FRect to_frect(const shell::Rect& r) {
    return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

std::string_view placement_name(StripPlacement p) {
    switch (p) {
        case StripPlacement::below_external: return "below-external";
        case StripPlacement::above_external: return "above-external";
        case StripPlacement::overlay_inside: return "overlay-inside";
    }
    return "overlay-inside";
}

// Clamping finds the nearest point of the rectangle, so a point inside has distance 0. The square
// root isn't needed, as the results are only compared with each other.
double squared_distance_to_rect(double px, double py, const FRect& r) {
    const double cx = std::clamp(px, r.x, r.x + std::max(r.width, 0.0));
    const double cy = std::clamp(py, r.y, r.y + std::max(r.height, 0.0));
    return (px - cx) * (px - cx) + (py - cy) * (py - cy);
}

// Monitors are matched by their full bounds, but the result is a work area. With no monitors and
// no primary the pin's own frame is the area, which leaves a strip of positive height no room
// outside, so it ends up inside the pin.
FRect choose_work_area(std::span<const shell::MonitorInfo> monitors, const shell::MonitorInfo* primary,
                       const FRect& pin) {
    if (monitors.empty()) return primary ? to_frect(primary->work_area) : pin;
    if (monitors.size() == 1) return to_frect(monitors.front().work_area);
    const shell::MonitorInfo* best = nullptr;
    double best_overlap = 0;
    for (const auto& m : monitors) {
        const FRect b = to_frect(m.bounds);
        const double w = std::max(0.0, std::min(b.x + b.width, pin.x + pin.width) - std::max(b.x, pin.x));
        const double h = std::max(0.0, std::min(b.y + b.height, pin.y + pin.height) - std::max(b.y, pin.y));
        // The strict comparison keeps the earlier monitor on a tie.
        if (best == nullptr || w * h > best_overlap) {
            best = &m;
            best_overlap = w * h;
        }
    }
    if (best_overlap > 0) return to_frect(best->work_area);
    // The pin overlaps no monitor, so the one nearest to its centre is taken.
    const double cx = pin.x + pin.width / 2, cy = pin.y + pin.height / 2;
    best = nullptr;
    double best_distance = 0;
    for (const auto& m : monitors) {
        const double d = squared_distance_to_rect(cx, cy, to_frect(m.bounds));
        if (best == nullptr || d < best_distance) {
            best = &m;
            best_distance = d;
        }
    }
    return to_frect(best->work_area);
}

StripPosition overlay_inside_position(const FRect& p, double sw, double sh, const FRect& a, double gap) {
    StripPosition out;
    // std::clamp needs its lower bound not to exceed the upper one, so a strip at least as large
    // as the area takes the area's edge directly.
    out.x = a.width - sw <= 0 ? a.x : std::clamp(p.x + (p.width - sw) / 2, a.x, a.x + a.width - sw);
    // The strip sits above the pin's bottom edge by the gap: pin height 1080, strip 44 and gap 8
    // give an offset of 1028. A pin too short for that puts it at the pin's top.
    out.y = a.height - sh <= 0 ? a.y : std::clamp(p.y + std::max(0.0, p.height - sh - gap), a.y, a.y + a.height - sh);
    out.placement = StripPlacement::overlay_inside;
    return out;
}

// Outside placements touch the pin with no gap, which the seam test in classify_pointer relies on;
// the gap counts only inside. In an area from 0 to 1080 with a strip of 44, a pin ending at 1036
// just fits it below. One from 600 to 1050 doesn't, so the strip goes above, at 556.
StripPosition place_strip(const FRect& p, double sw, double sh, const FRect& a, double gap) {
    const double max_x = a.x + std::max(0.0, a.width - sw);
    const double x = max_x <= a.x ? a.x : std::min(max_x, std::max(a.x, p.x + (p.width - sw) / 2));
    if (a.y + a.height >= p.y + p.height + sh) return {x, p.y + p.height, StripPlacement::below_external};
    if (p.y - sh >= a.y) return {x, p.y - sh, StripPlacement::above_external};
    return overlay_inside_position(p, sw, sh, a, gap);
}

bool pin_frame_unchanged(const FRect& a, const FRect& b) {
    return std::abs(a.x - b.x) <= 2.0 && std::abs(a.y - b.y) <= 2.0 && std::abs(a.width - b.width) <= 2.0 &&
           std::abs(a.height - b.height) <= 2.0;
}

// Up to 2 pixels beyond each side still count as inside, so small rounding differences don't
// trigger a correction.
bool strip_inside_area(const FRect& s, const FRect& a) {
    return s.x >= a.x - 2 && s.y >= a.y - 2 && s.x + s.width <= a.x + a.width + 2 &&
           s.y + s.height <= a.y + a.height + 2;
}

// ---- A new pin ----

const shell::MonitorInfo* primary_monitor(std::span<const shell::MonitorInfo> monitors) {
    // Falls back to the first monitor when none is flagged. The pointer refers into the caller's
    // list and is valid only as long as that list is.
    for (const auto& m : monitors) {
        if (m.primary) return &m;
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

Size pin_size_cap(const shell::MonitorInfo* primary) {
    if (primary == nullptr) return {4096, 4096};
    // Scales below 1 count as 1. A work area 1920 wide at scale 1.5 is 1280 logical, which caps
    // the width at 1232.
    const double s = std::max(primary->scale_factor, 1.0);
    return {std::max<std::uint32_t>(48, round_u32(primary->work_area.width / s - 48)),
            std::max<std::uint32_t>(48, round_u32(primary->work_area.height / s - 48))};
}

// A requested size skips the longest-edge limit but still gets the 48 minimum and the cap. An
// image of 0 by 0 becomes 1 by 1 and then 48 by 48, before the cap.
Size pin_window_size(Size pixels, std::optional<Size> requested, std::uint32_t pin_max_edge, Size cap) {
    double w, h;
    if (requested) {
        w = requested->width;
        h = requested->height;
    } else {
        w = pixels.width;
        h = pixels.height;
        const double edge = pin_max_edge == 0 ? 480.0 : std::clamp<double>(pin_max_edge, 320, 960);
        // Images are only ever shrunk here. At the default edge of 480, 1920 by 1080 gets a factor
        // of 0.25 and becomes 480 by 270.
        const double k = std::min(edge / std::max(w, h), 1.0);
        w = std::max<double>(1, round_u32(w * k));
        h = std::max<double>(1, round_u32(h * k));
    }
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    // Enlarges tiny pins until the longer side is 48: 20 by 10 is multiplied by 2.4 and becomes 48
    // by 24.
    const double m = std::max(48.0 / std::max(w, h), 1.0);
    return {std::min(cap.width, std::max<std::uint32_t>(1, round_u32(w * m))),
            std::min(cap.height, std::max<std::uint32_t>(1, round_u32(h * m)))};
}

namespace {
FRect logical_work_area(const shell::MonitorInfo& m, double scale) {
    return {m.work_area.x / scale, m.work_area.y / scale, m.work_area.width / scale, m.work_area.height / scale};
}
// A window larger than the area goes to its left or top edge.
IPoint clamp_into(const FRect& a, std::uint32_t width, std::uint32_t height, double x, double y) {
    const double cx = std::min(std::max(x, a.x), a.x + std::max(a.width - width, 0.0));
    const double cy = std::min(std::max(y, a.y), a.y + std::max(a.height - height, 0.0));
    return {round_i32(cx), round_i32(cy)};
}
}  // namespace

IPoint clamp_pin_position(std::span<const shell::MonitorInfo> monitors, std::uint32_t width, std::uint32_t height,
                          double x, double y) {
    const shell::MonitorInfo* chosen = nullptr;
    for (const auto& m : monitors) {
        const FRect a = logical_work_area(m, m.scale_factor);
        // Both ends are inclusive, so a point on an edge shared by two areas goes to the monitor
        // listed first. A point in no area is clamped into the primary one.
        if (a.x <= x && x <= a.x + a.width && a.y <= y && y <= a.y + a.height) {
            chosen = &m;
            break;
        }
    }
    if (chosen == nullptr) chosen = primary_monitor(monitors);
    if (chosen == nullptr) return {round_i32(x), round_i32(y)};
    return clamp_into(logical_work_area(*chosen, chosen->scale_factor), width, height, x, y);
}

IPoint pin_position_at_corner(std::uint32_t width, std::uint32_t height, double x, double y,
                              const std::optional<FRect>& area) {
    // The given point is where the pin's bottom-right corner should be: 300 by 200 at 1000,800
    // starts at 700,600. Without an area the result is only rounded.
    const double left = x - width, top = y - height;
    return area ? clamp_into(*area, width, height, left, top) : IPoint{round_i32(left), round_i32(top)};
}

std::optional<IPoint> corner_pin_position(std::span<const shell::MonitorInfo> monitors, PinCorner corner,
                                          std::uint32_t width, std::uint32_t height,
                                          std::optional<std::uint32_t> cascade_index) {
    const shell::MonitorInfo* primary = primary_monitor(monitors);
    if (primary == nullptr) return std::nullopt;
    const FRect a = logical_work_area(*primary, primary->scale_factor);
    const double w = width, h = height;
    double dx = 24, dy = 24;
    switch (corner) {
        case PinCorner::top_left: break;
        // The floor of 24 keeps the left margin for a pin too wide for the area. With an area of
        // 1920 and a pin of 400 the offset is 1496.
        case PinCorner::top_right: dx = std::max(24.0, a.width - w - 24); break;
        case PinCorner::bottom_left: dy = std::max(24.0, a.height - h - 24); break;
        case PinCorner::bottom_right:
            dx = std::max(24.0, a.width - w - 24);
            dy = std::max(24.0, a.height - h - 24);
            break;
        case PinCorner::center:
            dx = std::max(0.0, (a.width - w) / 2);
            dy = std::max(0.0, (a.height - h) / 2);
            break;
    }
    IPoint at{round_i32(a.x + dx), round_i32(a.y + dy)};
    if (cascade_index) {
        // Each further pin is shifted by 28 both ways, and the shift starts over after six: index
        // 5 gives 140, index 7 gives 28 again. Clamping then keeps the shifted pin in a work area
        // where it fits.
        const double c = double(*cascade_index % 6) * 28;
        at = clamp_pin_position(monitors, width, height, at.x + c, at.y + c);
    }
    return at;
}

// ---- Pointer ----

std::string_view region_name(PointerRegion r) {
    switch (r) {
        case PointerRegion::content: return "content";
        case PointerRegion::controls: return "controls";
        case PointerRegion::outside: return "outside";
    }
    return "outside";
}

// The strip is tested before the pin, so a strip lying inside its pin still counts as controls.
PointerRegion classify_pointer(double x, double y, const FRect& p, const std::optional<FRect>& strip) {
    if (strip) {
        const double L = strip->x, R = strip->x + strip->width, T = strip->y, B = strip->y + strip->height;
        if (L <= x && x <= R && T <= y && y <= B) return PointerRegion::controls;
        if (L < R) {
            const double pin_bottom = p.y + p.height;
            std::optional<std::pair<double, double>> seam;
            // Covers the join between pin and strip, so a pointer crossing a gap of up to 2 pixels
            // isn't reported as outside. With the pin's bottom at 500 and the strip's top at 501,
            // y from 498 to 503 counts as controls within the strip's width.
            if (std::abs(T - pin_bottom) <= 2) seam = {pin_bottom, std::max(T, pin_bottom)};
            else if (std::abs(B - p.y) <= 2) seam = {std::min(B, p.y), p.y};
            if (seam && L <= x && x <= R && seam->first - 2 <= y && y <= std::max(seam->second + 2, seam->first)) {
                return PointerRegion::controls;
            }
        }
    }
    if (p.x <= x && x <= p.x + p.width && p.y <= y && y <= p.y + p.height) return PointerRegion::content;
    return PointerRegion::outside;
}

bool in_edge_band(double x, double y, const FRect& f) {
    if (!(f.x <= x && x <= f.x + f.width && f.y <= y && y <= f.y + f.height)) return false;
    // The band is at most 10 and never more than a third of either side, which leaves a middle
    // part on small pins. A frame of 300 by 15 gets a band of 5.
    const double band = std::min({f.width / 3, 10.0, f.height / 3});
    return y >= f.y + f.height - band || x >= f.x + f.width - band || y <= f.y + band || x <= f.x + band;
}

// Unknown or empty text means standard, so parsing can't fail.
InteractionMode parse_interaction_mode(std::string_view text) {
    if (text == "pan") return InteractionMode::pan;
    if (text == "inspect") return InteractionMode::inspect;
    return InteractionMode::standard;
}

shell::CursorIcon choose_cursor(bool dragging, std::optional<PointerRegion> region, InteractionMode mode,
                                bool image_panning) {
    // Dragging wins over everything, even when the pointer is over the strip or outside the pin.
    // An empty region matches neither comparison below and so is treated like content.
    if (dragging) return shell::CursorIcon::move;
    if (region == PointerRegion::controls || region == PointerRegion::outside) return shell::CursorIcon::standard;
    switch (mode) {
        case InteractionMode::standard: return shell::CursorIcon::move;
        case InteractionMode::pan: return image_panning ? shell::CursorIcon::grabbing : shell::CursorIcon::grab;
        case InteractionMode::inspect: return shell::CursorIcon::crosshair;
    }
    return shell::CursorIcon::move;
}

}  // namespace vistelo::pin
