/*
 * Drives the strip window that belongs to a pin, from its delayed creation through sizing,
 * placing, showing and hiding. A scheduled open goes through a timer to the main thread, builds
 * the window hidden, fixes its size and ends in place_pin_controls, which is also the first step
 * of showing. No state is kept between calls: windows are looked up by label each time, and what a
 * delayed callback needs is copied into it. PinEnv carries plain pointers, so the shell and timers
 * must outlive pending callbacks.
 */
#include "src/commands/pin/pin_controls.hpp"

#include <cstdio>

#include "src/commands/pin/pin_ids.hpp"

namespace vistelo::pin {

std::int32_t pin_controls_width(PinControlsMode mode) {
    switch (mode) {
        case PinControlsMode::full: return 386;
        case PinControlsMode::compact: return 254;
        case PinControlsMode::minimal: return 56;
    }
    return 386;
}

namespace {

// The pin id is whatever follows the label prefix; a label without that prefix sends no event at
// all.
void emit_placement(shell::Shell& shell, const std::string& strip_label, StripPlacement placement) {
    if (!strip_label.starts_with(kStripLabelPrefix)) return;
    json::Value payload = json::Value::object();
    payload.set("pinId", json::Value(strip_label.substr(kStripLabelPrefix.size())));
    payload.set("placement", json::Value(std::string(placement_name(placement))));
    shell.emit("pin:controls-placement-changed", payload);
}

// The logical gap becomes pixels through the pin window's scale factor. When the scale can't be
// read, the gap is used unscaled, so placement still goes on.
double pin_gap(shell::Shell& shell, const std::string& pin_label) {
    auto scale = shell.window_scale_factor(pin_label);
    return scale ? kStripGapLogical * *scale : kStripGapLogical;
}

}  // namespace

// Reads both frames, lets the geometry code pick a work area and a spot, and then moves the strip.
// The snapshot records what the decision rested on, so that the later re-check can tell whether it
// still holds.
std::optional<PlacementSnapshot> place_pin_controls(const PinEnv& env, const std::string& pin_label,
                                                    const std::string& strip_label, bool keep_visible) {
    shell::Shell& shell = *env.shell;
    if (!shell.has_window(pin_label) || !shell.has_window(strip_label)) return std::nullopt;
    auto pin = shell.window_frame(pin_label);
    if (!pin) return std::nullopt;
    auto strip = shell.window_frame(strip_label);
    if (!strip) return std::nullopt;
    PlacementSnapshot snap;
    snap.pin_frame = to_frect(pin->visible);
    snap.strip_width = strip->visible.width;
    snap.strip_height = strip->visible.height;
    // Geometry works on visible frames, but the move request takes the outer position, so this
    // difference is subtracted before moving. With visible x 110 and outer x 100 it is 10, and a
    // strip wanted at x 300 is sent to 290.
    snap.frame_dx = strip->visible.x - strip->outer.x;
    snap.frame_dy = strip->visible.y - strip->outer.y;
    snap.gap = pin_gap(shell, pin_label);
    const auto monitors = shell.monitors();
    snap.work_area = choose_work_area(monitors, primary_monitor(monitors), snap.pin_frame);
    const StripPosition at = place_strip(snap.pin_frame, snap.strip_width, snap.strip_height, snap.work_area, snap.gap);
    const bool moved =
        shell.set_window_position(strip_label, round_i32(at.x - snap.frame_dx), round_i32(at.y - snap.frame_dy))
            .has_value();
    // This runs whether or not the move succeeded, so a refused move doesn't leave a strip on
    // screen that was meant to be hidden.
    if (!keep_visible) {
        (void)shell.set_window_ignore_cursor_events(strip_label, true);
        (void)shell.hide_window(strip_label);
    }
    // Without a move there is neither an event nor a snapshot, and so show_pin_controls schedules
    // no re-check.
    if (!moved) return std::nullopt;
    emit_placement(shell, strip_label, at.placement);
    return snap;
}

// A failed placement doesn't stop the strip from being shown; the result is false only when its
// window is missing or the show request fails.
bool show_pin_controls(const PinEnv& env, const std::string& pin_label, const std::string& strip_label) {
    shell::Shell& shell = *env.shell;
    auto snapshot = place_pin_controls(env, pin_label, strip_label, true);
    // An empty snapshot doesn't say why placement failed, so the strip's existence is asked again.
    if (!shell.has_window(strip_label)) return false;
    // A failed question counts as hidden (is_window_visible answers false then).
    const bool was_hidden = !shell.is_window_visible(strip_label);
    (void)shell.set_window_ignore_cursor_events(strip_label, true);
    if (!shell.show_window(strip_label)) return false;
    // A strip that was already visible gets no re-check, so repeated show calls don't pile up
    // timers.
    if (was_hidden && snapshot && env.timers != nullptr) {
        // The callback runs after this call has returned, so it holds its own copies instead of
        // the reference parameters.
        PinEnv copy = env;
        env.timers->after(kRecheckDelay, [copy, pin_label, strip_label, snap = *snapshot] {
            recheck_pin_controls_placement(copy, pin_label, strip_label, snap);
        });
    }
    return true;
}

void recheck_pin_controls_placement(const PinEnv& env, const std::string& pin_label,
                                    const std::string& strip_label, const PlacementSnapshot& snap) {
    shell::Shell& shell = *env.shell;
    if (!shell.has_window(pin_label) || !shell.has_window(strip_label)) return;
    if (!shell.is_window_visible(strip_label)) return;
    auto pin = shell.window_frame(pin_label);
    // A pin that has moved or changed size by more than 2 pixels makes the snapshot stale, and the
    // strip is then left where it is.
    if (!pin || !pin_frame_unchanged(to_frect(pin->visible), snap.pin_frame)) return;
    auto strip = shell.window_frame(strip_label);
    if (!strip) return;
    const FRect s = to_frect(strip->visible);
    if (strip_inside_area(s, snap.work_area)) return;
    // A frame reported with no width or height falls back to the size measured at placement, since
    // the centring needs a real one.
    const double sw = s.width > 0 ? s.width : snap.strip_width;
    const double sh = s.height > 0 ? s.height : snap.strip_height;
    const StripPosition at = overlay_inside_position(to_frect(pin->visible), sw, sh, snap.work_area, snap.gap);
    // The frame offset is measured afresh here, not taken from the snapshot, because the strip is
    // now on screen and its borders may be reported differently than while hidden.
    const double dx = strip->visible.x - strip->outer.x, dy = strip->visible.y - strip->outer.y;
    if (!shell.set_window_position(strip_label, round_i32(at.x - dx), round_i32(at.y - dy))) return;
    emit_placement(shell, strip_label, StripPlacement::overlay_inside);
}

void set_window_click_through(shell::Shell& shell, const std::string& label, bool ignore) {
    if (shell.has_window(label)) (void)shell.set_window_ignore_cursor_events(label, ignore);
}

void set_window_cursor_icon(shell::Shell& shell, const std::string& label, shell::CursorIcon icon) {
    if (shell.has_window(label)) (void)shell.set_window_cursor(label, icon);
}

void emit_pin_controls_hidden(shell::Shell& shell, const std::string& pin_id, const std::string& pin_label,
                              const std::string& strip_label, std::string_view reason) {
    if (shell.has_window(strip_label)) {
        (void)shell.set_window_ignore_cursor_events(strip_label, true);
        (void)shell.hide_window(strip_label);
    }
    // The strip is hidden even if the pin is gone; only the event depends on the pin window.
    if (!shell.has_window(pin_label)) return;
    json::Value payload = json::Value::object();
    payload.set("pinId", json::Value(pin_id));
    payload.set("reason", json::Value(std::string(reason)));
    shell.emit("pin:controls-hidden", payload);
}

// Needs env.timers to be set, unlike show_pin_controls, which does without. The id is taken by
// value and moved into the callback, and the second hop brings the window work onto the main
// thread.
void schedule_pin_controls_window(const PinEnv& env, std::string pin_id, PinControlsMode mode, bool always_on_top) {
    PinEnv copy = env;
    env.timers->after(kStripOpenDelay, [copy, pin_id = std::move(pin_id), mode, always_on_top] {
        copy.shell->run_on_main([copy, pin_id, mode, always_on_top] {
            pin_controls_window_open(copy, pin_id, mode, always_on_top);
        });
    });
}

namespace {

// An internal signal passed as error text: open_strip returns it on a first try only, and
// pin_controls_window_open turns it into a retry instead of logging it.
constexpr std::string_view kReplacing = "replacing";

// With retried set, a label that is still held no longer stops the attempt; creation goes ahead
// and its own error is reported.
std::expected<void, std::string> open_strip(const PinEnv& env, const std::string& pin_id, PinControlsMode mode,
                                            bool always_on_top, bool retried) {
    shell::Shell& shell = *env.shell;
    auto pin_label = pin_window_label(pin_id);
    if (!pin_label) return std::unexpected(pin_label.error());
    auto strip_label = pin_controls_window_label(pin_id);
    if (!strip_label) return std::unexpected(strip_label.error());
    if (!shell.has_window(*pin_label)) return std::unexpected(std::string("Pin content window is unavailable."));
    if (shell.has_window(*strip_label)) {
        // GTK destroys at once on the main thread, so the label is free for the new strip.
        if (!shell.window_action(*strip_label, shell::WindowAction::destroy)) {
            (void)shell.window_action(*strip_label, shell::WindowAction::close);
        }
        // A shell that lets the window go from its loop still holds the label: come back once
        // that has run.
        if (shell.has_window(*strip_label) && !retried) return std::unexpected(std::string(kReplacing));
    }
    shell::WindowOptions o;
    o.label = *strip_label;
    o.url = "/?view=pin-controls&id=" + pin_id;
    o.title = "Vistelo Pin Controls";
    o.x = 0;
    o.y = 0;
    // Equal minimum, maximum and current sizes pin the strip to its mode's width, so a mode change
    // has to move the limits too.
    o.width = o.min_width = o.max_width = pin_controls_width(mode);
    o.height = o.min_height = o.max_height = kPinControlsHeight;
    o.resizable = false;
    // Created hidden, because it starts at 0,0 and is placed only after its size is set.
    o.visible = false;
    o.decorations = false;
    o.shadow = false;
    o.always_on_top = always_on_top;
    o.focus = false;
    o.focusable = false;
    o.skip_taskbar = true;
    o.sticky = true;
    o.owner = *pin_label;
    if (auto made = shell.create_window(o); !made) return made;
    (void)shell.set_window_ignore_cursor_events(*strip_label, true);
    // Passing false for keep_visible leaves the new strip placed but hidden, until
    // show_pin_controls is called.
    if (auto sized = resize_pin_controls_window(env, *pin_label, *strip_label, mode, false); !sized) return sized;
    if (shell.has_window(*pin_label)) {
        json::Value payload = json::Value::object();
        payload.set("pinId", json::Value(pin_id));
        shell.emit("pin:controls-created", payload);
    }
    return {};
}

}  // namespace

void pin_controls_window_open(const PinEnv& env, const std::string& pin_id, PinControlsMode mode,
                              bool always_on_top) {
    auto opened = open_strip(env, pin_id, mode, always_on_top, false);
    if (!opened && opened.error() == kReplacing) {
        PinEnv copy = env;
        // The zero delay lets the current call return first, so that the shell's loop can release
        // the old label. The second try passes retried as true, which limits this to one retry.
        env.timers->after(std::chrono::milliseconds(0), [copy, pin_id, mode, always_on_top] {
            copy.shell->run_on_main([copy, pin_id, mode, always_on_top] {
                if (auto again = open_strip(copy, pin_id, mode, always_on_top, true); !again) {
                    std::fprintf(stderr, "Failed to create pin controls window %s: %s\n", pin_id.c_str(),
                                 again.error().c_str());
                }
            });
        });
        return;
    }
    if (!opened) {
        std::fprintf(stderr, "Failed to create pin controls window %s: %s\n", pin_id.c_str(), opened.error().c_str());
    }
}

std::expected<void, std::string> resize_pin_controls_window(const PinEnv& env, const std::string& pin_label,
                                                            const std::string& strip_label, PinControlsMode mode,
                                                            bool keep_visible) {
    shell::Shell& shell = *env.shell;
    if (!shell.has_window(strip_label)) return std::unexpected(std::string("Pin controls window not found."));
    // The limits change before the size: going from compact (254) to full (386), the old maximum
    // could otherwise hold the window at 254. Refused limits and a failed placement are ignored;
    // only a failed resize is reported.
    const int width = pin_controls_width(mode);
    (void)shell.set_window_min_size(strip_label, width, kPinControlsHeight);
    (void)shell.set_window_max_size(strip_label, width, kPinControlsHeight);
    if (auto sized = shell.set_window_size(strip_label, width, kPinControlsHeight); !sized) return sized;
    (void)place_pin_controls(env, pin_label, strip_label, keep_visible);
    return {};
}

}  // namespace vistelo::pin
