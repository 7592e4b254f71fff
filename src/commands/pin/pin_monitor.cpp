/*
 * Watches the pointer over each pin from a thread of its own and decides when the control strip
 * shows, hides, takes clicks or follows the pin. A periodic tick reads the pointer and window
 * frames, updates the shared entry and sends events; the commands change that same entry from
 * other threads. Where both locks are held, the monitor's is taken before the entry's, and the
 * reverse order could deadlock. Both locks are released before the shell is called. A thread ends
 * once a tick finds its entry inactive or its lock poisoned.
 */
#include "src/commands/pin/pin_monitor.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "src/commands/pin/pin_ids.hpp"

namespace vistelo::pin {

using namespace std::chrono_literals;

// Saturates instead of overflowing: a delay that reaches past the last representable instant gives
// Instant::max(), a deadline that in practice never comes. The comparison is made in whole
// milliseconds before the signed cast, so the cast cannot turn a huge value negative.
Instant add_ms(Instant t, std::uint64_t ms) {
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Instant::max() - t).count();
    if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return Instant::max();
    return t + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

WatchHooks system_watch_hooks() {
    WatchHooks h;
    h.now = [] { return WatchClock::now(); };
    h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    h.spawn = [](std::function<void()> body) {
        try {
            // Detached because nobody joins it: the loop ends by itself when the entry goes
            // inactive. A thread that cannot be created is reported as false, so the caller can
            // take back its thread_running mark.
            std::thread(std::move(body)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    return h;
}

// Gives shared ownership, so the entry stays usable after a stop has erased it from the map. An
// unknown pin gives null.
std::shared_ptr<PinMonitorEntry> PinControlsMonitor::find(const std::string& pin_id) {
    auto guard = dispatch::lock_even_if_poisoned(lock);
    auto it = entries.find(pin_id);
    return it == entries.end() ? nullptr : it->second;
}

void manage_pin_controls_monitor(dispatch::StateRegistry& states) {
    states.manage(std::make_shared<PinControlsMonitor>());
}

namespace {

std::uint64_t ms_of(std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count()); }

// Raises short delays, 0 included, to kMinHideDelay; longer ones pass unchanged.
std::uint64_t hide_delay(std::uint64_t ms) { return std::max<std::uint64_t>(ms, ms_of(kMinHideDelay)); }

void emit_pin(shell::Shell& shell, const std::string& pin_label, std::string_view event, json::Value payload) {
    // Events of a pin whose window has already gone are dropped here, so callers need no check of
    // their own.
    if (shell.has_window(pin_label)) shell.emit(event, payload);
}

json::Value pin_payload(const std::string& pin_id) {
    json::Value v = json::Value::object();
    v.set("pinId", json::Value(pin_id));
    return v;
}

struct Labels {
    std::string pin, strip;
};
// Builds both labels up front, so a command given a bad id fails before it touches any entry or
// window.
std::expected<Labels, std::string> labels_of(std::string_view id) {
    auto pin = pin_window_label(id);
    if (!pin) return std::unexpected(pin.error());
    auto strip = pin_controls_window_label(id);
    if (!strip) return std::unexpected(strip.error());
    return Labels{*pin, *strip};
}

}  // namespace

// ---- The loop ----

bool pin_watch_tick(PinWatchJob& job, Instant now) {
    shell::Shell& shell = *job.env.shell;
    PinMonitorEntry& e = *job.entry;
    const std::uint64_t hide = ms_of(job.hide_delay);
    // Reads the clock again instead of using the tick's `now`, so time spent in shell calls does
    // not shorten the idle delay.
    auto later = [&] { return add_ms(job.hooks.now(), hide); };
    // Poison is checked once, at the start of the tick. After that the tick takes the lock
    // regardless, so it finishes its work and the next tick is the one that stops.
    auto locked = [&] { return dispatch::lock_even_if_poisoned(e.lock); };

    bool enabled = false, shown = false;
    {
        // A false return ends the thread. The two flags are copied here and the lock released,
        // because the window queries that follow must not run under it; `shown` keeps this value
        // for the whole tick.
        auto guard = dispatch::lock(e.lock);
        if (!guard || !e.active) return false;
        enabled = e.controls_enabled;
        shown = e.controls_visible;
    }

    // Where the pointer is; the pin frame read once serves the region, the edge band and the
    // change tracking.
    std::optional<Point> pointer;
    // Stays false when the pointer cannot be read, which the press handling below treats the same
    // as a released button.
    bool button_down = false;
    if (auto ps = shell.pointer_state()) {
        pointer = Point{ps->x, ps->y};
        button_down = ps->left_button_down;
    }
    std::optional<FRect> frame;
    if (auto f = shell.window_frame(job.pin_label)) frame = to_frect(f->visible);
    PointerRegion region = PointerRegion::outside;
    if (pointer && frame) {
        std::optional<FRect> strip;
        // The strip's frame is read only while it is shown, so a hidden strip cannot claim the
        // pointer.
        if (shown) {
            if (auto s = shell.window_frame(job.strip_label)) strip = to_frect(s->visible);
        }
        region = classify_pointer(pointer->x, pointer->y, *frame, strip);
    }
    const bool edge = region == PointerRegion::content && frame && pointer &&
                      in_edge_band(pointer->x, pointer->y, *frame);

    // The press handling runs in one locked step and only records what happened in these flags;
    // events and window calls follow after the unlock. The lambdas also overwrite the local
    // `region` and `enabled`, so the rest of the tick acts on the new state and not on what was
    // measured above.
    bool drag_ended = false, pan_ended = false, forced_hide = false, edge_ended = false;
    {
        auto guard = locked();
        const auto soon = [&](std::chrono::milliseconds d) { return add_ms(now, ms_of(d)); };
        // Release after a content drag: controls are enabled again and a show is armed 100 ms
        // ahead. Clearing applied_cursor makes the cursor step further down set the icon again, as
        // the drag may have left another one.
        auto drag_end = [&] {
            drag_ended = true;
            e.dragging = false;
            e.controls_enabled = true;
            e.show_at = soon(100ms);
            e.idle_hide_at = add_ms(now, hide);
            e.click_through = true;
            e.pointer_region = PointerRegion::content;
            e.applied_cursor.reset();
        };
        // A press in the edge band hides the strip and disables the controls until release.
        // edge_pressed remembers this, so the hold continues even when the pointer leaves the band
        // while the button is down.
        auto begin_edge = [&] {
            e.show_at.reset();
            e.pointer_region = PointerRegion::outside;
            e.applied_cursor.reset();
            e.edge_pressed = true;
            e.click_through = true;
            e.controls_enabled = false;
            forced_hide = true;
            region = PointerRegion::outside;
            enabled = false;
        };
        auto edge_end = [&] {
            edge_ended = true;
            e.edge_pressed = false;
            e.controls_enabled = true;
            e.show_at = soon(180ms);
            e.idle_hide_at = add_ms(now, hide);
            e.click_through = true;
            e.pointer_region = PointerRegion::outside;
            e.applied_cursor.reset();
            forced_hide = true;
            region = PointerRegion::outside;
            enabled = true;
        };
        // Ends an image pan whose button was released. It is called only on paths where the button
        // is up, and does nothing when no pan was running.
        auto pan_check = [&] {
            if (!e.is_image_panning) return;
            pan_ended = true;
            e.is_image_panning = false;
            e.pan_anchor.reset();
            e.controls_enabled = true;
            e.show_at = soon(100ms);
            e.idle_hide_at = add_ms(now, hide);
            e.click_through = true;
            e.pointer_region = PointerRegion::content;
            e.applied_cursor.reset();
            region = PointerRegion::content;
            enabled = true;
        };
        // Repeats the hide on each tick of a held edge press, so nothing done between ticks brings
        // the strip back before release.
        auto held_after_edge = [&] {
            e.last_pointer = pointer;
            forced_hide = true;
            region = PointerRegion::outside;
            enabled = false;
        };
        if (e.dragging) {
            if (button_down) {
                if (e.edge_pressed) {
                    held_after_edge();
                } else if (edge) {
                    e.last_pointer = pointer;
                    begin_edge();
                } else {
                    e.last_pointer = pointer;
                    enabled = false;
                }
            } else {
                drag_end();
                // edge_end() has to run after drag_end(): it replaces the 100 ms show with the 180
                // ms one and moves the region from content to outside.
                if (e.edge_pressed) {
                    edge_end();
                } else {
                    region = PointerRegion::content;
                    enabled = true;
                }
                pan_check();
            }
        } else if (e.edge_pressed) {
            if (button_down) {
                held_after_edge();
            } else {
                edge_end();
                pan_check();
            }
        } else if (button_down) {
            if (edge) begin_edge();
        } else {
            pan_check();
        }
    }
    if (drag_ended) emit_pin(shell, job.pin_label, "pin:window-drag-ended", pin_payload(job.pin_id));
    if (pan_ended) emit_pin(shell, job.pin_label, "pin:image-pan-ended", pin_payload(job.pin_id));

    // Click-through: the strip takes the pointer only while the pointer is over it.
    const bool want = !(region == PointerRegion::controls && enabled && shown);
    bool switch_click = false;
    {
        // The window call is made only when the wanted state differs from the recorded one, not on
        // every tick. The lock is dropped around the call and taken again to store the result.
        auto guard = locked();
        switch_click = e.click_through != want;
    }
    if (switch_click) {
        set_window_click_through(shell, job.strip_label, want);
        auto guard = locked();
        e.click_through = want;
    }

    bool moved = false, region_changed = false, frame_changed = false;
    {
        auto guard = locked();
        // All three comparisons must come before the tick stores its new values. They compare
        // optionals, so a pointer or frame that appears or vanishes counts as a change too, and an
        // empty pointer_region counts as a changed region.
        moved = e.last_pointer != pointer;
        region_changed = !e.pointer_region || *e.pointer_region != region;
        frame_changed = e.last_pin_frame != frame;
    }

    // Ends the tick early, so no cursor, region event, placement or show follows. The pointer and
    // frame are still recorded; otherwise movement made during the press would look new on the
    // first ordinary tick and could show the strip at once.
    if (forced_hide) {
        bool visible = false;
        {
            auto guard = locked();
            visible = e.controls_visible;
        }
        if (visible) emit_pin_controls_hidden(shell, job.pin_id, job.pin_label, job.strip_label, "outside");
        set_window_click_through(shell, job.strip_label, true);
        auto guard = locked();
        e.controls_visible = false;
        e.click_through = true;
        // The return 180 ms after an edge press ends is armed in this very tick: keep it.
        if (!edge_ended) e.show_at.reset();
        e.last_pointer = pointer;
        e.pointer_region = PointerRegion::outside;
        e.last_pin_frame = frame;
        return true;
    }

    bool armed = false;
    std::optional<shell::CursorIcon> cursor;
    {
        auto guard = locked();
        // A pin that opens under the pointer must not show its strip right away. Arming needs two
        // sightings in order, first outside and then on the content. Until then the `!armed`
        // branch below cancels pending shows; once set, it lasts until the monitor is started
        // again.
        if (!e.hover_armed) {
            if (region == PointerRegion::outside) e.pointer_was_outside = true;
            else if (region == PointerRegion::content && e.pointer_was_outside) e.hover_armed = true;
        }
        armed = e.hover_armed;
        const auto icon = choose_cursor(e.dragging, region, e.interaction_mode, e.is_image_panning);
        // Compared with the last applied icon, so an unchanged cursor costs no window call. An
        // empty applied_cursor differs from every icon and so forces one.
        if (e.applied_cursor != icon) cursor = icon;
    }
    if (cursor) {
        set_window_cursor_icon(shell, job.pin_label, *cursor);
        auto guard = locked();
        e.applied_cursor = *cursor;
    }

    // Converts physical pointer movement to logical pixels. An unreadable or non-positive factor
    // leaves 1.0, which also rules out a division by zero.
    double scale = 1.0;
    if (auto s = shell.window_scale_factor(job.pin_label); s && *s > 0) scale = *s;
    std::optional<Point> pan_delta;
    {
        auto guard = locked();
        if (e.interaction_mode == InteractionMode::pan && e.can_pan && e.is_image_panning) {
            if (pointer) {
                // The first tick of a pan without an anchor only sets it. Later ticks send the
                // step since the previous one and move the anchor along, so listeners must add the
                // steps up. At scale 1.5, a move from x 300 to 330 sends dx 20. Without a pointer
                // the anchor stays, and the next step covers the gap.
                if (!e.pan_anchor) {
                    e.pan_anchor = pointer;
                } else {
                    const Point d{(pointer->x - e.pan_anchor->x) / scale, (pointer->y - e.pan_anchor->y) / scale};
                    e.pan_anchor = pointer;
                    if (!(d.x == 0 && d.y == 0)) pan_delta = d;
                }
            }
        } else {
            e.pan_anchor.reset();
        }
    }
    if (pan_delta) {
        json::Value payload = pin_payload(job.pin_id);
        payload.set("dx", json::Value(pan_delta->x));
        payload.set("dy", json::Value(pan_delta->y));
        emit_pin(shell, job.pin_label, "pin:pan-delta", std::move(payload));
    }

    // Over the content, each movement of the pointer or the pin is reported as well, not just the
    // change of region. Outside and over the strip, only the change is.
    if (region_changed || (region == PointerRegion::content && (moved || frame_changed))) {
        json::Value payload = pin_payload(job.pin_id);
        payload.set("region", json::Value(std::string(region_name(region))));
        emit_pin(shell, job.pin_label, "pin:pointer-region-changed", std::move(payload));
        auto guard = locked();
        e.pointer_region = region;
    }

    // Keeps the strip beside a pin that was moved or resized. The frame is stored whatever the
    // placement returned, so a failed placement is not tried again until the next frame change.
    if (frame_changed) {
        (void)place_pin_controls(job.env, job.pin_label, job.strip_label, shown);
        auto guard = locked();
        e.last_pin_frame = frame;
    }

    auto hide_strip = [&](std::string_view reason) {
        emit_pin_controls_hidden(shell, job.pin_id, job.pin_label, job.strip_label, reason);
    };
    // From here exactly one branch decides the strip's fate. Each reads controls_visible afresh
    // where it hides, because a command may have hidden the strip since the start of the tick and
    // a second hidden event would be wrong.
    if (!enabled) {
        bool visible = false;
        {
            auto guard = locked();
            visible = e.controls_visible;
        }
        if (visible) hide_strip("disabled");
        auto guard = locked();
        if (visible) e.controls_visible = false;
        e.click_through = true;
        e.last_pointer = pointer;
    } else if (region == PointerRegion::outside) {
        bool visible = false;
        {
            auto guard = locked();
            visible = e.controls_visible;
        }
        if (visible) hide_strip("outside");
        auto guard = locked();
        if (visible) {
            e.controls_visible = false;
            e.click_through = true;
        }
        // Leaving the pin cancels a show that is still waiting, so the strip does not appear after
        // the pointer has gone.
        e.show_at.reset();
        e.last_pointer = pointer;
    } else if (region == PointerRegion::controls) {
        auto guard = locked();
        // Resting on the strip keeps pushing the idle deadline ahead, so it cannot time out while
        // the pointer is over it.
        e.idle_hide_at = later();
        e.show_at.reset();
        e.last_pointer = pointer;
        e.controls_visible = true;
    } else if (!armed) {
        auto guard = locked();
        e.show_at.reset();
        e.idle_hide_at = later();
        e.last_pointer = pointer;
    } else {
        if ((region_changed || moved || frame_changed) && shell.has_window(job.pin_label)) {
            (void)shell.focus_window(job.pin_label);
        }
        bool due = false, pending = false, visible = false, idle_due = false;
        {
            auto guard = locked();
            // With show_at 100 ms ahead, a move at 40 ms only extends the idle deadline; from 100
            // ms on the strip is shown even if the pointer rests. With no show_at, the first move
            // shows it.
            due = e.show_at && now >= *e.show_at;
            pending = e.show_at && now < *e.show_at;
            visible = e.controls_visible;
            idle_due = now >= e.idle_hide_at;
        }
        if ((due && !visible) || (moved && !pending)) {
            const bool shown_now = show_pin_controls(job.env, job.pin_label, job.strip_label);
            auto guard = locked();
            // The "or" keeps a strip that was already visible marked as such when showing it again
            // fails.
            e.controls_visible = e.controls_visible || shown_now;
            e.click_through = true;
            e.show_at.reset();
            e.idle_hide_at = later();
            e.last_pointer = pointer;
        } else if (moved) {
            auto guard = locked();
            e.click_through = true;
            e.idle_hide_at = later();
            // Reached only when the pointer did not move. After this hide a resting pointer leaves
            // the strip hidden, and the next move over the content brings it back.
            e.last_pointer = pointer;
        } else if (visible && idle_due) {
            hide_strip("idle");
            auto guard = locked();
            e.controls_visible = false;
            e.click_through = true;
            e.last_pointer = pointer;
        }
    }
    return true;
}

void pin_pointer_monitor_loop(PinWatchJob job) {
    try {
        for (;;) {
            // Sleeps before the first tick too, so a stop within one period ends the thread
            // without any window call.
            job.hooks.sleep(kWatchPeriod);
            if (!pin_watch_tick(job, job.hooks.now())) break;
        }
    } catch (...) {
        // Only this thread ends; a lock it held stays poisoned for the commands to report.
    }
    if (auto guard = dispatch::lock(job.entry->lock)) job.entry->thread_running = false;
}

// ---- Commands ----

Done start_pin_controls_monitor(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                                std::uint64_t hide_delay_ms) {
    auto labels = labels_of(pin_id);
    if (!labels) return std::unexpected(labels.error());
    const std::uint64_t delay = hide_delay(hide_delay_ms);
    std::shared_ptr<PinMonitorEntry> entry;
    {
        auto guard = dispatch::lock(monitor.lock);
        if (!guard) return std::unexpected(guard.error());
        // Finds or creates the entry under the map lock, then lets that lock go before taking the
        // entry's own.
        auto& slot = monitor.entries[pin_id];
        if (!slot) slot = std::make_shared<PinMonitorEntry>();
        entry = slot;
    }
    {
        auto guard = dispatch::lock(entry->lock);
        if (!guard) return std::unexpected(guard.error());
        entry->active = true;
        entry->controls_enabled = true;
        entry->controls_visible = false;
        entry->hover_armed = false;
        entry->pointer_was_outside = false;
        entry->click_through = true;
        entry->idle_hide_at = add_ms(monitor.hooks.now(), delay);
        entry->show_at.reset();
        entry->last_pointer.reset();
        // Empty values make the first tick see a new region and, if the pin's frame can be read, a
        // new frame, so it reports the region and places the strip.
        entry->pointer_region.reset();
        entry->last_pin_frame.reset();
        // A pin already being watched only has its state reset; a second thread would act on the
        // same entry. The running thread keeps the hide delay it was created with. Marking the
        // flag under the lock lets just one of two simultaneous starts go on to spawn.
        if (entry->thread_running) return {};
        entry->thread_running = true;
    }
    // The job holds its own share of the entry and a copy of the hooks. The delay is capped at
    // INT64_MAX before the signed cast, which would otherwise turn larger values negative.
    PinWatchJob job{env, pin_id, labels->pin, labels->strip,
                    std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(delay, INT64_MAX))),
                    entry, monitor.hooks};
    if (!monitor.hooks.spawn([job = std::move(job)]() mutable { pin_pointer_monitor_loop(std::move(job)); })) {
        // Otherwise the pin would stay marked as watched with no thread, and no later start
        // could start one.
        auto guard = dispatch::lock_even_if_poisoned(entry->lock);
        entry->thread_running = false;
        return std::unexpected(std::string("failed to spawn thread"));
    }
    return {};
}

Done stop_pin_controls_monitor(PinControlsMonitor& monitor, const std::string& pin_id) {
    auto guard = dispatch::lock(monitor.lock);
    if (!guard) return std::unexpected(guard.error());
    auto it = monitor.entries.find(pin_id);
    if (it == monitor.entries.end()) return {};
    // The thread has its own share of the entry, sees active as false on its next tick and ends.
    // As the map no longer holds this entry, a start right after the stop creates a new one with
    // its own thread. Stopping an unknown pin succeeds.
    std::shared_ptr<PinMonitorEntry> entry = std::move(it->second);
    monitor.entries.erase(it);
    if (auto entry_guard = dispatch::lock(entry->lock)) entry->active = false;
    return {};
}

Done set_pin_controls_enabled(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                              bool enabled, std::uint64_t hide_delay_ms) {
    auto labels = labels_of(pin_id);
    if (!labels) return std::unexpected(labels.error());
    bool hide = false, click_through = false;
    {
        auto guard = dispatch::lock(monitor.lock);
        if (!guard) return std::unexpected(guard.error());
        auto it = monitor.entries.find(pin_id);
        if (it == monitor.entries.end()) return {};
        std::shared_ptr<PinMonitorEntry> entry = it->second;
        auto entry_guard = dispatch::lock(entry->lock);
        if (!entry_guard) return std::unexpected(entry_guard.error());
        const bool was_enabled = entry->controls_enabled;
        const Instant now = monitor.hooks.now();
        entry->controls_enabled = enabled;
        entry->idle_hide_at = add_ms(now, hide_delay(hide_delay_ms));
        if (enabled) {
            // Only a change from disabled to enabled arms a show, 100 ms ahead. Enabling again
            // just sets a new idle deadline.
            if (!was_enabled) entry->show_at = add_ms(now, 100);
            return {};
        }
        entry->show_at.reset();
        entry->click_through = true;
        if (entry->controls_visible) {
            // Cleared under the lock before the event goes out, so the watch thread finds the
            // strip hidden and does not report it a second time.
            entry->controls_visible = false;
            hide = true;
        } else {
            click_through = true;
        }
    }
    if (hide) emit_pin_controls_hidden(*env.shell, pin_id, labels->pin, labels->strip, "disabled");
    if (click_through) set_window_click_through(*env.shell, labels->strip, true);
    return {};
}

Done apply_pin_interaction_state(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                                 std::string_view mode_text, bool can_pan, bool is_image_panning) {
    auto pin_label = pin_window_label(pin_id);
    if (!pin_label) return std::unexpected(pin_label.error());
    const InteractionMode mode = parse_interaction_mode(mode_text);
    std::optional<Point> pointer;
    // Read before the locks are taken, to keep the shell call outside them.
    if (auto ps = env.shell->pointer_state()) pointer = Point{ps->x, ps->y};
    std::optional<shell::CursorIcon> cursor;
    {
        auto guard = dispatch::lock(monitor.lock);
        if (!guard) return std::unexpected(guard.error());
        auto it = monitor.entries.find(pin_id);
        if (it == monitor.entries.end()) return {};
        std::shared_ptr<PinMonitorEntry> entry = it->second;
        auto entry_guard = dispatch::lock(entry->lock);
        if (!entry_guard) return std::unexpected(entry_guard.error());
        const bool was_panning = entry->is_image_panning;
        entry->interaction_mode = mode;
        entry->can_pan = can_pan;
        entry->is_image_panning = is_image_panning;
        if (mode == InteractionMode::pan && can_pan && is_image_panning) {
            entry->pointer_region = PointerRegion::content;
            // The anchor is set only when a pan begins. Repeated calls during a pan leave it
            // alone, since resetting it would lose the movement since the last tick.
            if (!was_panning) entry->pan_anchor = pointer;
        } else {
            entry->pan_anchor.reset();
            // The cursor depends on the region, so with none known yet the choice is left to the
            // first tick. The new mode and flags are already stored for it.
            if (!entry->pointer_region) return {};
        }
        const auto icon = choose_cursor(entry->dragging, entry->pointer_region, mode, is_image_panning);
        if (entry->applied_cursor == icon) return {};
        entry->applied_cursor = icon;
        cursor = icon;
    }
    set_window_cursor_icon(*env.shell, *pin_label, *cursor);
    return {};
}

Done start_pin_content_drag(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id) {
    auto labels = labels_of(pin_id);
    if (!labels) return std::unexpected(labels.error());
    shell::Shell& shell = *env.shell;
    if (!shell.has_window(labels->pin)) return std::unexpected(std::string("Pin window not found."));
    std::shared_ptr<PinMonitorEntry> entry;
    bool entry_usable = false;
    {
        // The entry is optional here: an unwatched pin or a poisoned lock skips the state change
        // and the drag still starts. For a watched pin, `dragging` is set before the window begins
        // to move, so a tick in between treats the held button as a drag.
        auto guard = dispatch::lock(monitor.lock);
        if (guard) {
            auto it = monitor.entries.find(pin_id);
            if (it != monitor.entries.end()) {
                entry = it->second;
                if (auto entry_guard = dispatch::lock(entry->lock)) {
                    entry_usable = true;
                    entry->controls_enabled = false;
                    entry->controls_visible = false;
                    entry->dragging = true;
                    entry->show_at.reset();
                    entry->click_through = true;
                    entry->last_pointer.reset();
                    entry->pointer_region = PointerRegion::content;
                    entry->applied_cursor.reset();
                }
            }
        }
    }
    emit_pin_controls_hidden(shell, pin_id, labels->pin, labels->strip, "disabled");
    (void)shell.focus_window(labels->pin);
    set_window_cursor_icon(shell, labels->pin, shell::CursorIcon::move);
    auto dragged = shell.window_action(labels->pin, shell::WindowAction::start_dragging);
    if (dragged) return {};
    // The window refused the drag, so the entry is put back: controls enabled and a show armed in
    // 100 ms. After a successful start, the tick that sees the button released does this instead.
    if (entry && entry_usable) {
        if (auto entry_guard = dispatch::lock(entry->lock)) {
            entry->controls_enabled = true;
            entry->dragging = false;
            entry->show_at = add_ms(monitor.hooks.now(), 100);
            entry->applied_cursor.reset();
        }
    }
    return std::unexpected(dragged.error());
}

Done update_pin_controls_layout(const PinEnv& env, PinControlsMonitor& monitor, const std::string& pin_id,
                                PinControlsMode mode) {
    auto labels = labels_of(pin_id);
    if (!labels) return std::unexpected(labels.error());
    // A pin that is not watched, or whose state cannot be locked, is laid out as if its strip were
    // hidden. The flag is copied so that the resize runs without a lock.
    bool shown = false;
    std::shared_ptr<PinMonitorEntry> entry;
    {
        auto guard = dispatch::lock(monitor.lock);
        if (guard) {
            auto it = monitor.entries.find(pin_id);
            if (it != monitor.entries.end()) entry = it->second;
        }
    }
    if (entry) {
        if (auto guard = dispatch::lock(entry->lock)) shown = entry->controls_visible;
    }
    return resize_pin_controls_window(env, labels->pin, labels->strip, mode, shown);
}

}  // namespace vistelo::pin
