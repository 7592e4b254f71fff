/*
 * Drives the exit and close decisions through a scripted Host, so no real window or event loop is
 * needed. FakeApp turns a map of windows and an optional auto-pin flag into the callbacks that
 * run_exit_check and should_hide_main_instead_of_close work with, and records the sleeps and exit
 * codes they cause. The table tests compare the outcome with one expected boolean per row.
 */
#include "src/app/exit_check.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vistelo::exit_check {
namespace {

TEST(ContentWindowLabel, Table) {
    // Matching is case-sensitive, and the hyphen belongs to the pin prefix: "pin" fails while a
    // bare "pin-" passes. "pin-controls" passes because it starts with "pin-" but lacks the final
    // hyphen of the excluded "pin-controls-".
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"main", true},
        {"fullscreen-viewer", true},
        {"multi-fullscreen-viewer", false},
        {"pin-", true},
        {"pin-abc", true},
        {"pin-controls-abc", false},
        {"pin-controls-", false},
        {"pin-controls", true},  // not the control-strip prefix
        {"Main", false},
        {"FULLSCREEN-VIEWER", false},
        {"Pin-1", false},
        {"pin", false},
        {"", false},
        {"settings", false},
    };
    for (auto [label, expected] : cases) {
        EXPECT_EQ(is_content_window_label(label), expected) << label;
    }
}

// A scripted application: windows with visibility, an optional auto-pin flag.
struct FakeApp {
    std::map<std::string, bool> windows;
    std::optional<bool> auto_pin;
    std::vector<int> exits;
    std::vector<std::chrono::milliseconds> sleeps;

    // The callbacks capture this, so the Host must not be used after its FakeApp is gone or moved.
    // The tests build it inside the call that consumes it.
    Host host() {
        return Host{
            .auto_pin_enabled = [this] { return auto_pin; },
            .window_labels =
                [this] {
                    // Labels come out sorted by the map. is_visible looks them up with at(), which
                    // throws for an unknown label, so the code under test may ask only about
                    // labels listed here.
                    std::vector<std::string> labels;
                    for (auto& [label, visible] : windows) labels.push_back(label);
                    return labels;
                },
            .is_visible = [this](const std::string& l) { return windows.at(l); },
            .exit = [this](int code) { exits.push_back(code); },
            .sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); },
        };
    }
};

struct CheckCase {
    std::string name;
    std::map<std::string, bool> windows;
    std::optional<bool> auto_pin;
    bool exits;
};

TEST(ExitCheck, ExitsOnlyWhenNoContentWindowIsVisibleAndAutoPinIsOff) {
    const std::vector<CheckCase> cases = {
        {"nothing left", {}, std::nullopt, true},
        {"only control strips", {{"pin-controls-1", true}}, false, true},
        {"hidden main, last pin gone", {{"main", false}, {"pin-1", false}}, false, true},
        {"visible pin keeps it", {{"main", false}, {"pin-1", true}}, false, false},
        {"a visible Free Compare viewer does not keep it", {{"multi-fullscreen-viewer", true}}, false, true},
        {"auto-pin enabled keeps it", {{"main", false}}, true, false},
        {"visible viewer", {{"fullscreen-viewer", true}}, std::nullopt, false},
        {"unrelated visible window", {{"other", true}}, false, true},
    };
    for (const auto& c : cases) {
        FakeApp app{c.windows, c.auto_pin, {}, {}};
        run_exit_check(app.host());
        // One wait of exactly this length is expected in every row, also where the app stays open;
        // comparing the whole vector makes a second wait fail too.
        EXPECT_EQ(app.sleeps, std::vector<std::chrono::milliseconds>{kExitCheckDelay}) << c.name;
        EXPECT_EQ(app.exits, c.exits ? std::vector<int>{0} : std::vector<int>{}) << c.name;
    }
}

TEST(MainCloseRequest, HidesWhileOtherContentIsVisibleOrAutoPinIsOn) {
    const std::vector<CheckCase> cases = {
        // `exits` here means: the close goes through.
        {"main alone", {{"main", true}}, false, true},
        {"visible pin", {{"main", true}, {"pin-1", true}}, false, false},
        {"hidden pin and strip", {{"main", true}, {"pin-1", false}, {"pin-controls-1", true}},
         std::nullopt, true},
        {"hidden multi viewer", {{"main", true}, {"multi-fullscreen-viewer", false}}, false, true},
        {"visible multi viewer", {{"main", true}, {"multi-fullscreen-viewer", true}}, false, true},
        {"auto-pin on", {{"main", true}}, true, false},
    };
    for (const auto& c : cases) {
        FakeApp app{c.windows, c.auto_pin, {}, {}};
        // The flag is negated because a close that goes through means the function returns false.
        // Main is visible in every row and is no reason to hide by itself: "main alone" closes.
        EXPECT_EQ(should_hide_main_instead_of_close(app.host()), !c.exits) << c.name;
    }
}

}  // namespace
}  // namespace vistelo::exit_check
