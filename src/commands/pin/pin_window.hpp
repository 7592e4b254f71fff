#pragma once
// Pins the core opens itself (automation requests, clipboard auto-pin): the size, the place,
// the session record, the window with its aspect lock and opacity, and its strip.
#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "src/commands/pin/pin_controls.hpp"
#include "src/commands/pin/pin_geometry.hpp"

namespace vistelo::pin {

struct PinRequest {
    std::optional<std::string> image;
    bool clipboard = false;
    std::optional<Size> size;
    double opacity = 1.0;
    bool always_on_top = true;
    bool focus = false;
    PinCorner position = PinCorner::top_right;
};

struct Pinned {
    std::string pin_id;
};
struct NothingToPin {};
struct PinFailed {
    std::string text;
};
using PinOutcome = std::variant<Pinned, NothingToPin, PinFailed>;

// A pin placed by the pointer, in logical pixels: its bottom-right corner at (x, y), moved
// inside `area` (the work area of the monitor under the pointer) when one is known.
struct Anchor {
    double x = 0, y = 0;
    std::optional<FRect> area;
};

// Main thread only. `scale_factor`, the display's for a picture copied from the screen: its
// pixel size divided by a factor above 1 is the pin's size in logical pixels, so that each of
// its pixels is one of the screen's.
PinOutcome create_pin_window(const PinEnv& env, const PinRequest& request, std::optional<Anchor> anchor,
                             std::optional<std::uint32_t> cascade_index, std::optional<double> scale_factor = {});

// From another thread: create_pin_window on the main thread, its outcome through the future.
// A job the main loop drops without running leaves the future with a broken promise.
std::future<PinOutcome> post_pin_order(const PinEnv& env, PinRequest request, std::optional<Anchor> anchor,
                                       std::optional<std::uint32_t> cascade_index,
                                       std::optional<double> scale_factor = {});

// The aspect lock of a pin: nothing for an absent or zero content size.
std::expected<void, std::string> install_pin_resize_hook(shell::Shell& shell, const std::string& label,
                                                         std::optional<Size> content);
// `opacity` already within 0..1 (NaN passes as NaN); the window gets alpha / 255.
std::expected<void, std::string> apply_pin_opacity(shell::Shell& shell, const std::string& label, double opacity);

}  // namespace vistelo::pin
