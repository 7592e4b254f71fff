// The watch loop tick by tick on the in-memory shell: a hand-driven clock, and the pointer,
// the button and the window frames set by the test.
#include "src/commands/pin/pin_monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/dispatch/timers.hpp"
#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::pin {
namespace {

using namespace std::chrono_literals;
using shell::PointerState;

// An in-memory shell, hand-set time and a monitor whose hooks lead back into this object. A thread
// body is stored in spawned and not run, so the tests call pin_watch_tick themselves. The hooks
// and env hold addresses inside this object, so a Rig must stay where it was built.
struct Rig {
    shell::HeadlessShell shell;
    dispatch::ManualTimers timers;
    Instant clock = Instant{} + 1000s;
    std::vector<std::function<void()>> spawned;
    bool refuse_spawn = false;
    PinControlsMonitor monitor{WatchHooks{[this] { return clock; }, [](std::chrono::milliseconds) {},
                                          [this](std::function<void()> body) {
                                              // A false from this hook is how the monitor learns
                                              // that no thread was started.
                                              if (refuse_spawn) return false;
                                              spawned.push_back(std::move(body));
                                              return true;
                                          }}};
    PinEnv env{&shell, &timers};
    std::size_t seen = 0;  // events already looked at

    Rig() {
        shell.add_window("pin-1");
        // The pin covers x 100 to 500 and y 100 to 400, so (50, 50) is off it and (200, 200) is on
        // it.
        shell.set_window_frame("pin-1", {{100, 100, 400, 300}, {100, 100, 400, 300}});
        shell.add_window("pin-controls-1", false);
        shell.set_window_frame("pin-controls-1", {{0, 0, 386, 44}, {0, 0, 386, 44}});
        shell.set_pointer(PointerState{50, 50, false});
    }

    PinWatchJob start(std::uint64_t delay = 1000) {
        // The start must come first, because it makes the entry that find returns for the job. The
        // job gets the same 60 ms floor that the command puts under the delay.
        EXPECT_TRUE(start_pin_controls_monitor(env, monitor, "1", delay));
        return PinWatchJob{env, "1", "pin-1", "pin-controls-1", std::chrono::milliseconds(std::max<std::uint64_t>(delay, 60)),
                           monitor.find("1"), monitor.hooks};
    }
    // One tick 60 ms later with the pointer at (x, y).
    bool tick(PinWatchJob& job, double x, double y, bool down = false) {
        shell.set_pointer(PointerState{x, y, down});
        clock += 60ms;
        // True means the loop goes on, even with the pin's window gone; false comes after a stop.
        return pin_watch_tick(job, clock);
    }
    // "event" or "event:reason|region" of the events since the last call.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        const auto all = shell.events();
        // seen outlives the call, so a call with its result thrown away skips everything sent so
        // far.
        for (; seen < all.size(); ++seen) {
            const auto& e = all[seen];
            std::string text = e.event;
            // Keys that the payload has are added in this order: a controls-hidden event with the
            // reason idle becomes pin:controls-hidden:idle.
            for (const char* key : {"reason", "region", "placement"}) {
                if (const json::Value* v = e.payload.find(key)) text += ":" + v->as_string();
            }
            out.push_back(text);
        }
        return out;
    }
    bool strip_shown() { return shell.is_window_visible("pin-controls-1"); }
    // Off the pin, then onto it: the armed watch shows the strip; its events are passed over.
    bool bring_up_strip(PinWatchJob& job) {
        tick(job, 50, 50);
        tick(job, 200, 200);
        events();
        return strip_shown();
    }
    // Works only between a start and a stop of pin 1, since find returns null once the entry is
    // gone.
    PinMonitorEntry& entry() { return *monitor.find("1"); }
};

bool has(const std::vector<std::string>& events, std::string_view e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

TEST(PinWatch, StripComesUpOnlyAfterThePointerLeftAndCameBack) {
    Rig rig;
    auto job = rig.start();
    // Being on the pin from the start does not arm the watch, so moving about on it shows nothing.
    rig.tick(job, 200, 200);  // already on the pin at the start
    rig.tick(job, 210, 200);
    EXPECT_FALSE(rig.strip_shown());
    EXPECT_TRUE(has(rig.events(), "pin:pointer-region-changed:content"));
    rig.tick(job, 50, 50);
    EXPECT_TRUE(has(rig.events(), "pin:pointer-region-changed:outside"));
    const auto ops_before = rig.shell.operations().size();
    rig.tick(job, 200, 200);
    EXPECT_TRUE(rig.strip_shown());
    EXPECT_TRUE(rig.entry().controls_visible);
    const auto ops = rig.shell.operations();
    EXPECT_TRUE(std::find(ops.begin() + ops_before, ops.end(), "focus pin-1") != ops.end());
    // The 386 px strip is centred under the 400 px pin: x is 100 + (400 - 386) / 2 = 107, and y is
    // the pin's bottom edge, 100 + 300 = 400.
    EXPECT_TRUE(std::find(ops.begin() + ops_before, ops.end(), "position pin-controls-1 107,400") != ops.end());
    EXPECT_TRUE(has(rig.events(), "pin:controls-placement-changed:below-external"));
    EXPECT_EQ(rig.shell.window_cursor("pin-1"), shell::CursorIcon::move);
}

TEST(PinWatch, RestingPointerHidesTheStripAfterTheDelayAndMovementBringsItBack) {
    Rig rig;
    auto job = rig.start(200);
    ASSERT_TRUE(rig.bring_up_strip(job));
    rig.tick(job, 200, 200);
    rig.tick(job, 200, 200);
    EXPECT_TRUE(rig.strip_shown()) << "120 ms of rest is less than 200";
    // These two ticks bring the rest to 180 and then 240 ms, which passes the 200.
    rig.tick(job, 200, 200);
    rig.tick(job, 200, 200);
    EXPECT_FALSE(rig.strip_shown());
    EXPECT_EQ(rig.events(), std::vector<std::string>{"pin:controls-hidden:idle"});
    // One pixel of movement is enough here; the pointer need not leave the pin first, as it must
    // before the first show.
    rig.tick(job, 201, 200);
    EXPECT_TRUE(rig.strip_shown());
}

// Something takes the strip away while the button is down; after the release the strip comes
// back by itself once the case's delay has passed: not before, even with the pointer moving,
// and then even at rest.
TEST(PinWatch, StripReturnsTheCaseDelayAfterTheButtonIsReleased) {
    struct Case {
        const char* name;
        std::function<void(Rig&, PinWatchJob&)> hold;  // hides the strip; the button stays down
        std::string release_event;  // besides the strip's own events
        Point released_at;
        // Ticks of 60 ms from the release to the return. 3 means still hidden at 60 and 120 ms and
        // shown at 180; 2 means hidden at 60 and shown at 120.
        int back_after_ticks;
    };
    const Case cases[] = {
        {"edge press",
         [](Rig& rig, PinWatchJob& job) {
             rig.tick(job, 103, 200, true);  // in the 10 px band along the left edge
             EXPECT_FALSE(rig.strip_shown());
             // The reason is outside although (103, 200) lies within the pin's frame, 3 px from
             // its left edge.
             EXPECT_EQ(rig.events(), std::vector<std::string>{"pin:controls-hidden:outside"});
             rig.tick(job, 150, 220, true);  // held: the window is being resized
             EXPECT_TRUE(rig.events().empty()) << "no region events while the button is held";
         },
         "", {150, 220}, 3},
        {"window drag",
         [](Rig& rig, PinWatchJob& job) {
             // An ASSERT in this lambda leaves only the lambda; the test goes on with the release
             // steps.
             ASSERT_TRUE(start_pin_content_drag(rig.env, rig.monitor, "1"));
             EXPECT_EQ(rig.events(), std::vector<std::string>{"pin:controls-hidden:disabled"});
             EXPECT_FALSE(rig.strip_shown());
             // The window and the pointer both move 200 px to the right, so the pointer keeps its
             // place on the pin, as in a real drag.
             rig.shell.set_window_frame("pin-1", {{300, 100, 400, 300}, {300, 100, 400, 300}});
             rig.tick(job, 400, 200, true);
             EXPECT_FALSE(rig.strip_shown());
         },
         "pin:window-drag-ended", {400, 200}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto job = rig.start();
        ASSERT_TRUE(rig.bring_up_strip(job));
        c.hold(rig, job);
        rig.tick(job, c.released_at.x, c.released_at.y, false);  // released at t
        if (!c.release_event.empty()) {
            EXPECT_TRUE(has(rig.events(), c.release_event));
        }
        EXPECT_FALSE(rig.entry().dragging);
        EXPECT_FALSE(rig.entry().edge_pressed);
        for (int i = 1; i < c.back_after_ticks; ++i) {
            rig.tick(job, c.released_at.x + 5 * i, c.released_at.y);  // t + 60 i: pending
            EXPECT_FALSE(rig.strip_shown()) << "t + " << 60 * i << " ms";
        }
        // The place where the loop above left the pointer, 160 for the edge press and 405 for the
        // drag, so the last tick has no movement to bring the strip up.
        const double rest_x = c.released_at.x + 5 * (c.back_after_ticks - 1);
        rig.tick(job, rest_x, c.released_at.y);  // due: shown even at rest
        EXPECT_TRUE(rig.strip_shown());
    }
}

TEST(PinWatch, PanDeltasAreLogicalPixels) {
    Rig rig;
    rig.shell.set_window_scale("pin-1", 1.5);
    auto job = rig.start();
    rig.tick(job, 200, 200);
    ASSERT_TRUE(apply_pin_interaction_state(rig.env, rig.monitor, "1", "pan", true, true));
    EXPECT_EQ(rig.shell.window_cursor("pin-1"), shell::CursorIcon::grabbing);
    rig.events();
    // 30 physical pixels at a scale of 1.5 are 20 logical ones.
    rig.tick(job, 230, 200, true);
    // Read straight from the shell, because events() drops the payload numbers.
    const auto all = rig.shell.events();
    auto delta = std::find_if(all.begin(), all.end(), [](const auto& e) { return e.event == "pin:pan-delta"; });
    ASSERT_NE(delta, all.end());
    EXPECT_EQ(json::write_compact(delta->payload), R"({"pinId":"1","dx":20.0,"dy":0.0})");
    // Marks the first delta as seen, so the check below can find only a new one.
    rig.events();
    rig.tick(job, 230, 200, true);
    EXPECT_FALSE(has(rig.events(), "pin:pan-delta")) << "no movement, no delta";
    rig.tick(job, 230, 200, false);
    EXPECT_TRUE(has(rig.events(), "pin:image-pan-ended"));
    EXPECT_FALSE(rig.entry().pan_anchor);
}

TEST(PinWatch, DisabledWhileShownHidesAndStaysHidden) {
    Rig rig;
    auto job = rig.start();
    ASSERT_TRUE(rig.bring_up_strip(job));
    {
        // The entry's fields are shared with the watch, so the write is made under its lock, and
        // the block gives the lock back before the next tick. Writing the field directly, not
        // through set_pin_controls_enabled, leaves the hiding to the tick.
        auto guard = dispatch::lock(rig.entry().lock);
        rig.entry().controls_enabled = false;
    }
    rig.tick(job, 210, 200);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"pin:pointer-region-changed:content", "pin:controls-hidden:disabled"}));
    // Movement brings back a strip hidden for idling, but not a disabled one.
    rig.tick(job, 220, 200);
    EXPECT_FALSE(rig.strip_shown());
    EXPECT_TRUE(rig.entry().click_through);
}

TEST(PinWatch, PinGoneSendsNothingAndStopEndsTheLoop) {
    Rig rig;
    auto job = rig.start();
    ASSERT_TRUE(rig.bring_up_strip(job));
    rig.shell.remove_window("pin-1");
    EXPECT_TRUE(rig.tick(job, 200, 200));
    EXPECT_TRUE(rig.tick(job, 210, 200));
    EXPECT_TRUE(rig.events().empty());
    EXPECT_FALSE(rig.strip_shown()) << "hidden by the outside path";
    EXPECT_EQ(rig.shell.window_ignores_cursor("pin-controls-1"), true);
    ASSERT_TRUE(stop_pin_controls_monitor(rig.monitor, "1"));
    EXPECT_FALSE(rig.tick(job, 210, 200));
    EXPECT_EQ(rig.monitor.find("1"), nullptr);
}

TEST(PinWatch, OneThreadPerPinAndARefusedSpawnCanBeRetried) {
    Rig rig;
    ASSERT_TRUE(start_pin_controls_monitor(rig.env, rig.monitor, "1", 0));
    ASSERT_TRUE(start_pin_controls_monitor(rig.env, rig.monitor, "1", 5000));
    EXPECT_EQ(rig.spawned.size(), 1u) << "two starts, one thread";

    rig.refuse_spawn = true;
    EXPECT_EQ(start_pin_controls_monitor(rig.env, rig.monitor, "2", 0).error(), "failed to spawn thread");
    // The refused start leaves its entry behind with the flag down, and that lets the next start
    // try again.
    EXPECT_FALSE(rig.monitor.find("2")->thread_running);
    rig.refuse_spawn = false;
    ASSERT_TRUE(start_pin_controls_monitor(rig.env, rig.monitor, "2", 0));
    EXPECT_EQ(rig.spawned.size(), 2u);
    EXPECT_TRUE(rig.monitor.find("2")->thread_running);

    // The loop itself clears the flag once a stop ends it.
    ASSERT_TRUE(stop_pin_controls_monitor(rig.monitor, "1"));
    // Taken before the stop, after which find would return null.
    auto entry = rig.monitor.find("2");
    ASSERT_TRUE(stop_pin_controls_monitor(rig.monitor, "2"));
    // Runs pin 2's body on this thread. With the stop already made it returns; without it the call
    // would keep looping, as nothing else here ends it.
    rig.spawned[1]();
    EXPECT_FALSE(entry->thread_running);
}

TEST(PinMonitorCommands, ErrorsAndEntriesAsTheCommandsLeaveThem) {
    Rig rig;
    EXPECT_EQ(start_pin_controls_monitor(rig.env, rig.monitor, "a_b", 0).error(), "Invalid pin id.");
    EXPECT_TRUE(stop_pin_controls_monitor(rig.monitor, "a_b")) << "a stop takes any text";
    EXPECT_TRUE(set_pin_controls_enabled(rig.env, rig.monitor, "9", false, 0)) << "never started: null";
    EXPECT_TRUE(apply_pin_interaction_state(rig.env, rig.monitor, "9", "pan", true, true));
    EXPECT_EQ(start_pin_content_drag(rig.env, rig.monitor, "9").error(), "Pin window not found.");
    EXPECT_EQ(update_pin_controls_layout(rig.env, rig.monitor, "9", PinControlsMode::full).error(),
              "Pin controls window not found.");

    ASSERT_TRUE(start_pin_controls_monitor(rig.env, rig.monitor, "1", 0));
    const Instant t0 = rig.clock;
    EXPECT_EQ(rig.entry().idle_hide_at, t0 + 60ms) << "a delay under 60 ms counts as 60";
    // 2^64 - 1 ms is more than the clock can hold, so the sum is capped at the latest instant.
    ASSERT_TRUE(start_pin_controls_monitor(rig.env, rig.monitor, "1", ~std::uint64_t{0}));
    EXPECT_EQ(rig.entry().idle_hide_at, Instant::max()) << "the largest delay saturates";

    ASSERT_TRUE(set_pin_controls_enabled(rig.env, rig.monitor, "1", true, 0));
    EXPECT_FALSE(rig.entry().show_at) << "enabling an enabled strip arms no show";
    // Going from off to on arms a show, 100 ms ahead even with 0 as the last argument.
    ASSERT_TRUE(set_pin_controls_enabled(rig.env, rig.monitor, "1", false, 0));
    ASSERT_TRUE(set_pin_controls_enabled(rig.env, rig.monitor, "1", true, 0));
    EXPECT_EQ(rig.entry().show_at, t0 + 100ms);

    // A refused drag hands the controls back with a show 100 ms ahead.
    rig.shell.fail_next("no pointer grab", "drag pin-1");
    EXPECT_EQ(start_pin_content_drag(rig.env, rig.monitor, "1").error(), "no pointer grab");
    EXPECT_TRUE(rig.entry().controls_enabled);
    EXPECT_FALSE(rig.entry().dragging);
    EXPECT_EQ(rig.entry().show_at, t0 + 100ms);
}

TEST(PinMonitorCommands, PoisonedLocksAnswerThePoisonedSentence) {
    Rig rig;
    ASSERT_TRUE(start_pin_controls_monitor(rig.env, rig.monitor, "1", 0));
    rig.entry().lock.poison();
    EXPECT_EQ(start_pin_controls_monitor(rig.env, rig.monitor, "1", 0).error(), dispatch::kPoisonedLockText);
    EXPECT_EQ(set_pin_controls_enabled(rig.env, rig.monitor, "1", true, 0).error(), dispatch::kPoisonedLockText);
    EXPECT_EQ(apply_pin_interaction_state(rig.env, rig.monitor, "1", "", false, false).error(), dispatch::kPoisonedLockText);
    EXPECT_TRUE(start_pin_content_drag(rig.env, rig.monitor, "1")) << "drags without touching the entry";
    // The monitor's own lock comes last: the calls above need it intact, or they could not show
    // that the entry's lock was the one refused.
    rig.monitor.lock.poison();
    EXPECT_EQ(stop_pin_controls_monitor(rig.monitor, "1").error(), dispatch::kPoisonedLockText);
}

}  // namespace
}  // namespace vistelo::pin
