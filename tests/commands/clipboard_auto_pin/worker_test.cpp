/*
 * Drives the clipboard worker one cycle at a time and checks what it pins, skips and records. A
 * copy raises the shell's change number; a cycle compares it with the last observed one, waits for
 * the clipboard to settle, reads the picture, drops it if it is among the recent ones and
 * otherwise orders a pin window. Listening supplies a controller that is switched on and has a
 * baseline, and replaces the wait with a list of the requested delays. The smaller tests check the
 * key strings, the placement arithmetic and the wake signal on their own.
 */
#include "src/commands/clipboard_auto_pin/worker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "tests/commands/clipboard_auto_pin/world.hpp"

namespace vistelo::clipboard_auto_pin {
namespace {

// Listening, with a baseline taken on the empty clipboard.
struct Listening : test::World {
    // Delays the worker asked for. Nothing really sleeps, and the length of the list also tells
    // how many times a cycle went past the check for a new image.
    std::vector<std::chrono::milliseconds> slept;
    Listening() {
        store([](state::AppState& s) {
            s.clipboard_auto_pin_enabled = true;
            s.clipboard_auto_pin_position = "top-left";
        });
        // The stored settings reach the controller through this call, and the baseline comes last
        // so that whatever is on the clipboard at that moment counts as seen.
        apply_settings(*controller, stored());
        record_baseline(shell, *controller);
    }
    void copy(std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
        // Four bytes a pixel, with the width widened first so that the product is not computed in
        // 32 bits. Equal size and fill give equal bytes, which is how the tests copy the same
        // picture twice.
        shell.set_clipboard_image(shell::ClipboardImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill)});
    }
    // One cycle on the main thread, where the pin order runs inline.
    void cycle() {
        run_worker_cycle(app, *controller, [this](std::chrono::milliseconds d) { slept.push_back(d); });
    }
    std::size_t pins() {
        std::size_t n = 0;
        for (const auto& label : shell.window_labels()) n += label.starts_with("pin-") && !label.starts_with("pin-controls-");
        return n;
    }
};

TEST(WorkerKeys, StampDigestAndRecentList) {
    // Change number, kind, width, height and byte count: two pixels at four bytes give the closing
    // 8.
    EXPECT_EQ(change_stamp(42, shell::ClipboardImage{2, 1, std::vector<std::uint8_t>(8)}), "42:image:2:1:8");
    EXPECT_EQ(image_digest(shell::ClipboardImage{1, 1, {0, 0, 0, 0}}), "4354f6ae48599456");
    std::deque<std::string> list;
    // k0 to k16 are 17 keys for a list of 16, so k0 falls out and k1 becomes the front. Adding k5
    // again does not move it to the back, so age counts from the first time a key was remembered.
    for (int i = 0; i < 17; ++i) remember_recent_key(list, "k" + std::to_string(i));
    remember_recent_key(list, "k5");  // present: stays in its place
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list.front(), "k1");
    EXPECT_EQ(list.back(), "k16");
}

TEST(WorkerPlacement, CornerCascadeOrCursorAnchor) {
    // The two rectangles are the whole monitor and its work area in physical pixels. Dividing by
    // the scale gives the logical area expected below: for the right monitor 1920 / 1.5 = 1280 and
    // 2880 / 1.5 = 1920.
    const std::vector<shell::MonitorInfo> monitors = {
        {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, false},
        {"right", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1580}, 1.5, true},
    };
    const pin::FRect left_area{0, 0, 1920, 1040}, right_area{1280, 0, 1920, 1580 / 1.5};
    const struct {
        const char* name;
        PinPosition position;
        std::optional<shell::PointerState> cursor;
        pin::PinCorner corner;
        std::optional<std::pair<double, double>> anchor;
        std::optional<pin::FRect> area;
        bool cascade;
        std::optional<double> scale = std::nullopt;  // the pin's size is measured with
    } cases[] = {
        {"fixed corner ignores the cursor", PinPosition::top_left, shell::PointerState{10, 10}, pin::PinCorner::top_left,
         std::nullopt, std::nullopt, true},
        {"centre", PinPosition::center, std::nullopt, pin::PinCorner::center, std::nullopt, std::nullopt, true},
        {"auto without cursor", PinPosition::automatic, std::nullopt, pin::PinCorner::bottom_right, std::nullopt,
         std::nullopt, true},
        {"auto on the scaled monitor", PinPosition::automatic, shell::PointerState{3820, 1000},
         pin::PinCorner::bottom_right, std::pair{3820.0 / 1.5, 1000.0 / 1.5}, right_area, false, 1.5},
        {"last pixel of the left monitor", PinPosition::automatic, shell::PointerState{1919, 1079},
         pin::PinCorner::bottom_right, std::pair{1919.0, 1079.0}, left_area, false, 1.0},
        {"first pixel of the right monitor", PinPosition::automatic, shell::PointerState{1920, 0},
         pin::PinCorner::bottom_right, std::pair{1280.0, 0.0}, right_area, false, 1.5},
        {"over the taskbar: the monitor under it", PinPosition::automatic, shell::PointerState{100, 1060},
         pin::PinCorner::bottom_right, std::pair{100.0, 1060.0}, left_area, false, 1.0},
        {"on no monitor: the primary", PinPosition::automatic, shell::PointerState{100, 1300},
         pin::PinCorner::bottom_right, std::pair{100 / 1.5, 1300 / 1.5}, right_area, false, 1.5},
    };
    for (const auto& c : cases) {
        const Placement p = plan_placement(c.position, 7, c.cursor, monitors);
        EXPECT_EQ(p.corner, c.corner) << c.name;
        EXPECT_EQ(p.cascade_index, c.cascade ? std::optional<std::uint32_t>(7) : std::nullopt) << c.name;
        EXPECT_EQ(p.scale_factor, c.scale) << c.name;
        ASSERT_EQ(p.anchor.has_value(), c.anchor.has_value()) << c.name;
        if (c.anchor) {
            EXPECT_DOUBLE_EQ(p.anchor->x, c.anchor->first) << c.name;
            EXPECT_DOUBLE_EQ(p.anchor->y, c.anchor->second) << c.name;
            EXPECT_EQ(p.anchor->area, c.area) << c.name;
        }
    }
    // Without a monitor list the pointer is taken at scale 1 and nothing bounds the pin.
    const Placement bare = plan_placement(PinPosition::automatic, 0, shell::PointerState{1900, 1000}, {});
    ASSERT_TRUE(bare.anchor);
    EXPECT_EQ(bare.anchor->x, 1900);
    EXPECT_EQ(bare.anchor->area, std::nullopt);
}

// The whole road of a copy to its window: the pin's size rule, then its bottom-right corner at
// the pointer, kept inside the work area of the monitor under the pointer.
TEST(WorkerPlacement, AutoPinsEndAtThePointerInsideItsMonitor) {
    // The right monitor keeps a taskbar on its left edge: a gap between the two work areas.
    const std::vector<shell::MonitorInfo> monitors = {
        {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
        {"right", {1920, 0, 1920, 1200}, {1980, 0, 1860, 1200}, 1.0, false},
    };
    // A 1200 x 800 picture is pinned at 480 x 320. With the pointer at 3000, 700 the corner is
    // 3000 - 480 = 2520 and 700 - 320 = 380. At x 2100 the result 1620 lies left of the work area
    // and is moved to 1980; at 1000, 1060 the y of 740 would end at 1060, below the work area's
    // 1040, and becomes 720.
    const struct {
        const char* name;
        std::uint32_t width, height;  // of the copied picture
        double x, y;                  // the pointer
        std::array<int, 4> want;      // the pin window: x, y, width, height
    } cases[] = {
        {"large picture, right monitor", 1200, 800, 3000, 700, {2520, 380, 480, 320}},
        {"near the right monitor's left edge", 1200, 800, 2100, 700, {1980, 380, 480, 320}},
        {"near its top edge", 1200, 800, 3000, 100, {2520, 0, 480, 320}},
        {"near its right edge", 1200, 800, 3839, 700, {3359, 380, 480, 320}},
        {"near its bottom edge", 1200, 800, 3000, 1199, {2520, 879, 480, 320}},
        {"over the taskbar between the work areas", 1200, 800, 1950, 700, {1980, 380, 480, 320}},
        {"over the left monitor's taskbar", 1200, 800, 1000, 1060, {520, 720, 480, 320}},
        {"below the left monitor, on none: the primary", 1200, 800, 100, 1150, {0, 720, 480, 320}},
        {"a small picture as before", 300, 200, 3000, 700, {2700, 500, 300, 200}},
    };
    for (const auto& c : cases) {
        // A new world for each row: rows share a picture, and a second copy of it in one world
        // would be skipped as a repeat.
        Listening w;
        w.store([](state::AppState& s) { s.clipboard_auto_pin_position = "auto"; });
        apply_settings(*w.controller, w.stored());
        w.shell.set_monitors(monitors);
        w.shell.set_pointer(shell::PointerState{c.x, c.y});
        w.copy(c.width, c.height, 40);
        w.cycle();
        std::optional<shell::WindowOptions> made;
        for (const auto& label : w.shell.window_labels()) {
            if (label.starts_with("pin-") && !label.starts_with("pin-controls-")) made = w.shell.created_options(label);
        }
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ((std::array{made->x.value_or(-1), made->y.value_or(-1), made->width, made->height}), c.want)
            << c.name;
    }
}

TEST(Worker, PinsNewImagesOnceAndSkipsTheRest) {
    Listening w;
    // An image already there when listening began is never pinned.
    w.copy(4, 3, 10);
    record_baseline(w.shell, *w.controller);
    w.cycle();
    EXPECT_EQ(w.pins(), 0u);
    EXPECT_TRUE(w.slept.empty());
    // While listening the next pin's page is kept loaded.
    EXPECT_TRUE(w.shell.pin_page_kept());

    w.copy(4, 3, 20);
    const auto first_change = w.shell.clipboard_change_count();
    w.cycle();
    EXPECT_EQ(w.pins(), 1u);
    EXPECT_EQ(w.slept, std::vector<std::chrono::milliseconds>{kSettleDelay});
    auto s = w.status();
    EXPECT_EQ(s.last_processed_change_id, first_change);
    EXPECT_TRUE(s.last_pinned_at.has_value());
    const auto statuses = w.events_named(kStatusEvent);
    EXPECT_EQ(w.shell.events().back().payload, status_to_json(s));

    // Nothing new: no look at the clipboard at all.
    w.cycle();
    EXPECT_EQ(w.slept.size(), 1u);

    // The same picture copied again: a new change number, no pin, no status and no file.
    const auto files = [] {
        std::error_code ec;
        const auto dir = paths::join(paths::resolve_cache_root(), "clipboard");
        // A missing directory sets ec and gives the end iterator, so the count is 0 and nothing is
        // thrown.
        return std::distance(std::filesystem::directory_iterator(dir, ec), std::filesystem::directory_iterator());
    };
    const auto written = files();
    // At least one, not exactly one, since World deletes the state file and leaves the cache
    // directory as it was.
    EXPECT_GE(written, 1);
    w.copy(4, 3, 20);
    w.cycle();
    EXPECT_EQ(w.pins(), 1u);
    EXPECT_EQ(files(), written);
    s = w.status();
    EXPECT_EQ(s.last_observed_change_id, w.shell.clipboard_change_count());
    EXPECT_EQ(s.last_processed_change_id, first_change);
    EXPECT_EQ(w.events_named(kStatusEvent), statuses);

    // Text: only the observed number moves, without reading or waiting.
    ASSERT_TRUE(w.shell.write_clipboard_text("words"));
    w.cycle();
    // Two delays so far, one for the pin and one for the repeated picture; the text copy added
    // none.
    EXPECT_EQ(w.slept.size(), 2u);
    EXPECT_EQ(w.status().last_observed_change_id, w.shell.clipboard_change_count());
    EXPECT_EQ(w.status().last_processed_change_id, first_change);
    EXPECT_EQ(w.events_named(kStatusEvent), statuses);

    // Paused or off: the worker does not look.
    set_paused(w.app, *w.controller, true);
    w.copy(5, 5, 1);
    w.cycle();
    EXPECT_NE(w.status().last_observed_change_id, w.shell.clipboard_change_count());
    EXPECT_FALSE(w.shell.pin_page_kept());
}

TEST(Worker, SeventeenthDistinctPicturePushesOutTheFirst) {
    Listening w;
    // Fills 0 to 16 make 17 pictures, one more than the recent list holds, so fill 0 is forgotten
    // and fill 16 is not.
    for (int i = 0; i <= 16; ++i) {
        w.copy(2, 2, static_cast<std::uint8_t>(i));
        w.cycle();
    }
    EXPECT_EQ(w.pins(), 17u);
    w.copy(2, 2, 16);  // still remembered
    w.cycle();
    EXPECT_EQ(w.pins(), 17u);
    w.copy(2, 2, 0);  // pushed out by the 17th
    w.cycle();
    EXPECT_EQ(w.pins(), 18u);
    // Advances with the pins, not with the copies: 19 pictures were copied and 18 pinned.
    EXPECT_EQ(w.controller->fields.pin_counter, 18u);
}

TEST(Worker, FailuresAreRecordedAndClearedByTheNextPin) {
    Listening w;
    const struct {
        const char* name;
        // Prepares the clipboard or the shell for one failing cycle. A 4 x 4 picture needs 64
        // bytes, so the first row's 3 are too few.
        std::function<void(Listening&)> arrange;
        std::string error;
    } cases[] = {
        {"short pixel bytes",
         [](Listening& l) { l.shell.set_clipboard_image(shell::ClipboardImage{4, 4, std::vector<std::uint8_t>(3)}); },
         "Clipboard image has invalid dimensions"},
        {"the window is refused",
         [](Listening& l) {
             l.copy(3, 3, 99);
             l.shell.fail_next("no window today", "create pin-");
         },
         "no window today"},
    };
    for (const auto& c : cases) {
        c.arrange(w);
        const auto processed = w.status().last_processed_change_id;
        w.cycle();
        const auto s = w.status();
        EXPECT_EQ(s.error, c.error) << c.name;
        EXPECT_EQ(s.last_processed_change_id, processed) << c.name;
        EXPECT_EQ(w.shell.events().back().payload, status_to_json(s)) << c.name;
    }
    // A change is tried once; copying the picture again is a new attempt, and it clears the error.
    w.cycle();
    EXPECT_EQ(w.status().error, std::string("no window today"));
    // The same bytes as the refused window's picture. It is pinned now, so a failed pin must not
    // be remembered among the recent pictures.
    w.copy(3, 3, 99);
    w.cycle();
    EXPECT_EQ(w.status().error, std::nullopt);
    EXPECT_EQ(w.pins(), 1u);
}

TEST(Worker, APinOrderTheMainLoopDropsIsRecorded) {
    Listening w;
    w.copy(3, 3, 7);
    // Ends the loop below if the worker finishes without queueing a pin order, so that such a
    // failure shows up in the expectations instead of as a hang.
    std::atomic<bool> done{false};
    // Off the main thread the order goes through the shell's queue and the worker waits for its
    // result; dropping the queued order is what releases it.
    std::thread worker([&] {
        run_worker_cycle(w.app, *w.controller, [](std::chrono::milliseconds) {});
        done = true;
    });
    while (w.shell.drop_queued() == 0 && !done) std::this_thread::yield();
    worker.join();
    EXPECT_EQ(w.status().error, std::string(kPinDidNotReturn));
    EXPECT_EQ(w.pins(), 0u);
}

TEST(Worker, ClipboardChangesWakeTheWorker) {
    Listening w;
    w.shell.set_clipboard_change_callback([&] { w.controller->wake.notify(); });
    for (int i = 0; i < 10; ++i) w.copy(1, 1, 1);
    EXPECT_EQ(w.controller->wake.pending(), 10u);
    // Takes one notification and returns at once. Notifications are counted, not merged: ten
    // copies of one picture leave ten, and one wait leaves nine.
    w.controller->wake.wait_for(std::chrono::milliseconds(0));
    EXPECT_EQ(w.controller->wake.pending(), 9u);
}

}  // namespace
}  // namespace vistelo::clipboard_auto_pin
