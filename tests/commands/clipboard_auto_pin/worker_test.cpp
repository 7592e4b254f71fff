#include "src/commands/clipboard_auto_pin/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/commands/clipboard_auto_pin/world.hpp"

namespace vistelo::clipboard_auto_pin {
namespace {

// Listening, with a baseline taken on the empty clipboard.
struct Listening : test::World {
    std::vector<std::chrono::milliseconds> slept;
    Listening() {
        store([](state::AppState& s) {
            s.clipboard_auto_pin_enabled = true;
            s.clipboard_auto_pin_position = "top-left";
        });
        apply_settings(*controller, stored());
        record_baseline(shell, *controller);
    }
    void copy(std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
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
    EXPECT_EQ(change_stamp(42, shell::ClipboardImage{2, 1, std::vector<std::uint8_t>(8)}), "42:image:2:1:8");
    EXPECT_EQ(image_digest(shell::ClipboardImage{1, 1, {0, 0, 0, 0}}), "4354f6ae48599456");
    std::deque<std::string> list;
    for (int i = 0; i < 17; ++i) remember_recent_key(list, "k" + std::to_string(i));
    remember_recent_key(list, "k5");  // present: stays in its place
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list.front(), "k1");
    EXPECT_EQ(list.back(), "k16");
}

TEST(WorkerPlacement, CornerCascadeOrCursorAnchor) {
    const std::vector<shell::MonitorInfo> monitors = {
        {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, false},
        {"right", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1580}, 1.5, true},
    };
    const struct {
        const char* name;
        PinPosition position;
        std::optional<shell::PointerState> cursor;
        pin::PinCorner corner;
        std::optional<std::pair<double, double>> anchor;
        bool cascade;
        std::optional<double> scale = std::nullopt;  // the pin's size is measured with
    } cases[] = {
        {"fixed corner ignores the cursor", PinPosition::top_left, shell::PointerState{10, 10}, pin::PinCorner::top_left,
         std::nullopt, true},
        {"centre", PinPosition::center, std::nullopt, pin::PinCorner::center, std::nullopt, true},
        {"auto without cursor", PinPosition::automatic, std::nullopt, pin::PinCorner::bottom_right, std::nullopt, true},
        {"auto on the scaled monitor", PinPosition::automatic, shell::PointerState{3820, 1000},
         pin::PinCorner::bottom_right, std::pair{(3820.0 - 300) / 1.5, (1000.0 - 200) / 1.5}, false, 1.5},
        {"work-area edge included", PinPosition::automatic, shell::PointerState{1920, 1040},
         pin::PinCorner::bottom_right, std::pair{1620.0, 840.0}, false, 1.0},
        {"over the taskbar: primary's scale", PinPosition::automatic, shell::PointerState{100, 1060},
         pin::PinCorner::bottom_right, std::pair{(100.0 - 300) / 1.5, (1060.0 - 200) / 1.5}, false, 1.5},
    };
    for (const auto& c : cases) {
        const Placement p = plan_placement(c.position, 7, c.cursor, 300, 200, monitors);
        EXPECT_EQ(p.corner, c.corner) << c.name;
        EXPECT_EQ(p.cascade_index, c.cascade ? std::optional<std::uint32_t>(7) : std::nullopt) << c.name;
        EXPECT_EQ(p.scale_factor, c.scale) << c.name;
        ASSERT_EQ(p.anchor.has_value(), c.anchor.has_value()) << c.name;
        if (c.anchor) {
            EXPECT_DOUBLE_EQ(p.anchor->x, c.anchor->first) << c.name;
            EXPECT_DOUBLE_EQ(p.anchor->y, c.anchor->second) << c.name;
        }
    }
    // The worked example: cursor (1900, 1000) on a 1.5 monitor, a 300 x 200 image.
    const std::vector<shell::MonitorInfo> one = {{"m", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.5, true}};
    const Placement p = plan_placement(PinPosition::automatic, 0, shell::PointerState{1900, 1000}, 300, 200, one);
    ASSERT_TRUE(p.anchor);
    EXPECT_NEAR(p.anchor->x, 1066.6667, 1e-3);
    EXPECT_NEAR(p.anchor->y, 533.3333, 1e-3);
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
        return std::distance(std::filesystem::directory_iterator(dir, ec), std::filesystem::directory_iterator());
    };
    const auto written = files();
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
    EXPECT_EQ(w.controller->fields.pin_counter, 18u);
}

TEST(Worker, FailuresAreRecordedAndClearedByTheNextPin) {
    Listening w;
    const struct {
        const char* name;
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
    w.copy(3, 3, 99);
    w.cycle();
    EXPECT_EQ(w.status().error, std::nullopt);
    EXPECT_EQ(w.pins(), 1u);
}

TEST(Worker, APinOrderTheMainLoopDropsIsRecorded) {
    Listening w;
    w.copy(3, 3, 7);
    std::atomic<bool> done{false};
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
    w.controller->wake.wait_for(std::chrono::milliseconds(0));
    EXPECT_EQ(w.controller->wake.pending(), 9u);
}

}  // namespace
}  // namespace vistelo::clipboard_auto_pin
