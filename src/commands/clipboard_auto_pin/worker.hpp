#pragma once
// The background worker that turns each newly copied image into a pin.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "src/commands/clipboard_auto_pin/controller.hpp"
#include "src/commands/pin/pin_window.hpp"

namespace vistelo::clipboard_auto_pin {

inline constexpr std::chrono::milliseconds kWakeInterval{750};
inline constexpr std::chrono::milliseconds kSettleDelay{180};
inline constexpr std::size_t kRecentKeys = 16;
inline constexpr std::string_view kPinDidNotReturn = "Pin window creation did not return.";

// "<change>:image:<width>:<height>:<bytes>".
std::string change_stamp(std::uint64_t change, const shell::ClipboardImage& image);
// SipHash-1-3, zero keys, over width, height and byte count little-endian, then the bytes.
std::string image_digest(const shell::ClipboardImage& image);
// Appends a key not yet present, dropping the oldest beyond 16.
void remember_recent_key(std::deque<std::string>& list, std::string key);

struct Placement {
    pin::PinCorner corner = pin::PinCorner::bottom_right;
    std::optional<pin::Anchor> anchor;
    std::optional<std::uint32_t> cascade_index;
    // The scale of the monitor the anchor is measured on, for the pin's size (auto only).
    std::optional<double> scale_factor;
};
// Auto with a known cursor (physical pixels): the pin's bottom-right corner at it, inside the
// work area of the monitor under it (the primary when none is), in that monitor's logical
// pixels. Otherwise a corner and the pin's number.
Placement plan_placement(PinPosition position, std::uint32_t pin_number, std::optional<shell::PointerState> cursor,
                         std::span<const shell::MonitorInfo> monitors);

using Sleep = std::function<void(std::chrono::milliseconds)>;
// One wake-up's work: look, wait for the copy to settle, read, de-duplicate, write, pin.
void run_worker_cycle(dispatch::App& app, ClipboardAutoPinController& controller, const Sleep& sleep);
// The worker's body: never returns.
void run_worker(dispatch::App app, ClipboardAutoPinController& controller);

}  // namespace vistelo::clipboard_auto_pin
