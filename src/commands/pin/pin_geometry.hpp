#pragma once
// The arithmetic of pins, without a window system: the aspect lock, opacity, where a control
// strip goes, where and how large a new pin is, which region the pointer is in, which cursor.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "src/shell/shell.hpp"

namespace vistelo::pin {

// Nearest integer, halves away from zero, saturated into the type; NaN gives 0.
std::int32_t round_i32(double v);
std::uint32_t round_u32(double v);

// ---- Aspect lock ----

struct EdgeRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const EdgeRect&, const EdgeRect&) = default;
};

// Sizing edges: 1 left, 2 right, 3 top, 4 top-left, 5 top-right, 6 bottom, 7 bottom-left,
// 8 bottom-right; any other value behaves as the corners do for the driving side.
struct AspectMinimum {
    std::int32_t width = 1, height = 1;
};
// The content's shape with its longer edge 48 px.
AspectMinimum aspect_minimum(double ratio);
void fit_rect_to_aspect(EdgeRect& rect, int edge, double ratio);

// Invisible borders between a window's rectangle and its visible frame.
struct Insets {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// Corrects `rect` measured on its visible part (rect minus insets).
void constrain_sizing_rect(EdgeRect& rect, int edge, double ratio, const Insets& insets);
// The edge a size change drags: edges that moved by 2 px or more.
int infer_sizing_edge(const EdgeRect& proposed, const EdgeRect& current);
// A proposed rectangle held to the ratio; none when it changes no size (a move, or the
// current size exactly).
std::optional<EdgeRect> constrain_window_rect(const EdgeRect& proposed, const EdgeRect& current, double ratio,
                                              const Insets& insets);

// Layered alpha: R(opacity x 255) within 0..255.
std::uint8_t opacity_alpha(double opacity);

// ---- Control strip placement (physical pixels) ----

struct FRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const FRect&, const FRect&) = default;
};

FRect to_frect(const shell::Rect& r);

enum class StripPlacement { below_external, above_external, overlay_inside };
std::string_view placement_name(StripPlacement placement);

inline constexpr double kStripGapLogical = 10;

// Monitors as listed (none when the list could not be read), the primary one, and the pin.
FRect choose_work_area(std::span<const shell::MonitorInfo> monitors, const shell::MonitorInfo* primary,
                       const FRect& pin);
double squared_distance_to_rect(double px, double py, const FRect& rect);

struct StripPosition {
    double x = 0, y = 0;
    StripPlacement placement = StripPlacement::overlay_inside;
};
StripPosition overlay_inside_position(const FRect& pin, double sw, double sh, const FRect& area, double gap);
// Centred under or over the pin, or inside it when neither fits in the work area.
StripPosition place_strip(const FRect& pin, double sw, double sh, const FRect& area, double gap);

// The re-check after a show: the pin has stayed within 2 px, and the strip overhangs the
// work area by more than 2 px.
bool pin_frame_unchanged(const FRect& then, const FRect& now);
bool strip_inside_area(const FRect& strip, const FRect& area);

// ---- A new pin (logical pixels) ----

enum class PinCorner { top_left, top_right, bottom_left, bottom_right, center };

struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The primary monitor, or none.
const shell::MonitorInfo* primary_monitor(std::span<const shell::MonitorInfo> monitors);
Size pin_size_cap(const shell::MonitorInfo* primary);
// Pixel size of the image, the requested size if any, the stored pin_max_edge, the cap.
Size pin_window_size(Size pixels, std::optional<Size> requested, std::uint32_t pin_max_edge, Size cap);

struct IPoint {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const IPoint&, const IPoint&) = default;
};
IPoint clamp_pin_position(std::span<const shell::MonitorInfo> monitors, std::uint32_t width, std::uint32_t height,
                          double x, double y);
// The top-left of a pin whose bottom-right corner is at (x, y), moved inside `area` when given.
IPoint pin_position_at_corner(std::uint32_t width, std::uint32_t height, double x, double y,
                              const std::optional<FRect>& area);
// Without an anchor: the corner of the primary work area, cascaded; none without a monitor.
std::optional<IPoint> corner_pin_position(std::span<const shell::MonitorInfo> monitors, PinCorner corner,
                                          std::uint32_t width, std::uint32_t height,
                                          std::optional<std::uint32_t> cascade_index);

// ---- Pointer ----

enum class PointerRegion { content, controls, outside };
std::string_view region_name(PointerRegion region);

// The region of a pointer over a pin and, when it is shown, its strip (both visible frames).
PointerRegion classify_pointer(double x, double y, const FRect& pin, const std::optional<FRect>& strip);
bool in_edge_band(double x, double y, const FRect& pin);

enum class InteractionMode { standard, pan, inspect };
InteractionMode parse_interaction_mode(std::string_view text);

// The one cursor rule of the watch loop and of set_pin_interaction_state.
shell::CursorIcon choose_cursor(bool dragging, std::optional<PointerRegion> region, InteractionMode mode,
                                bool image_panning);

}  // namespace vistelo::pin
