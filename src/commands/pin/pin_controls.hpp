#pragma once
// The control strip of a pin: where it stands (below, above or inside its pin), its creation
// 150 ms after it is asked for, its size per mode, and the small window helpers the watch
// loop and the commands share.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/commands/pin/pin_geometry.hpp"
#include "src/dispatch/runtime.hpp"
#include "src/shell/shell.hpp"

namespace vistelo::pin {

// What pin work reaches: the shell and the run time's timers (manual ones in tests).
struct PinEnv {
    shell::Shell* shell = nullptr;
    dispatch::Timers* timers = nullptr;
};

enum class PinControlsMode { full, compact, minimal };
inline constexpr std::array<std::string_view, 3> kPinControlsModeNames = {"full", "compact", "minimal"};
inline constexpr std::int32_t kPinControlsHeight = 44;
std::int32_t pin_controls_width(PinControlsMode mode);

inline constexpr std::chrono::milliseconds kStripOpenDelay{150};
inline constexpr std::chrono::milliseconds kRecheckDelay{80};

struct PlacementSnapshot {
    FRect pin_frame;
    FRect work_area;
    double strip_width = 0, strip_height = 0;
    double frame_dx = 0, frame_dy = 0;  // strip's visible position minus its outer position
    double gap = kStripGapLogical;
};

// Moves the strip next to its pin and tells the pages where; with keep_visible false it ends
// hidden and click-through. None when it was not moved.
std::optional<PlacementSnapshot> place_pin_controls(const PinEnv& env, const std::string& pin_label,
                                                    const std::string& strip_label, bool keep_visible);
// Places and shows the strip; a strip that was hidden gets one re-check 80 ms later.
bool show_pin_controls(const PinEnv& env, const std::string& pin_label, const std::string& strip_label);
// The re-check itself: pulls the strip into its pin when it lies outside the work area used.
void recheck_pin_controls_placement(const PinEnv& env, const std::string& pin_label,
                                    const std::string& strip_label, const PlacementSnapshot& snapshot);

// Requests that ignore a missing window and the window system's refusals.
void set_window_click_through(shell::Shell& shell, const std::string& label, bool ignore);
void set_window_cursor_icon(shell::Shell& shell, const std::string& label, shell::CursorIcon icon);
// Hides the strip (click-through first) and, when the pin is there, sends "pin:controls-hidden".
void emit_pin_controls_hidden(shell::Shell& shell, const std::string& pin_id, const std::string& pin_label,
                              const std::string& strip_label, std::string_view reason);

// The strip, 150 ms later on the main thread; failures go to standard error.
void schedule_pin_controls_window(const PinEnv& env, std::string pin_id, PinControlsMode mode, bool always_on_top);
void pin_controls_window_open(const PinEnv& env, const std::string& pin_id, PinControlsMode mode,
                              bool always_on_top);
std::expected<void, std::string> resize_pin_controls_window(const PinEnv& env, const std::string& pin_label,
                                                            const std::string& strip_label, PinControlsMode mode,
                                                            bool keep_visible);

}  // namespace vistelo::pin
