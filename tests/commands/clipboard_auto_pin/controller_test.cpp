/*
 * Exercises the controller that pins new clipboard images automatically, through its commands, its
 * setters, the tray menu and the start step. A setter changes the stored record, brings the
 * controller's status into line with it and sends a status event; the tray texts are built from
 * that status. Listening means enabled and not paused, and the step into that state records the
 * clipboard's change number as already seen. Tests compare the stored record, the live status and
 * the shell's recorded events, since these can differ on purpose.
 */
#include "src/commands/clipboard_auto_pin/controller.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "src/commands/clipboard_auto_pin/tray.hpp"
#include "src/app/exit_check_command.hpp"
#include "src/app/setup_work.hpp"
#include "tests/commands/clipboard_auto_pin/world.hpp"

namespace vistelo::clipboard_auto_pin {
namespace {

using test::World;

TEST(PinPositionNames, ExactNamesElseTopRight) {
    // Matching is exact: another letter case or a leading space counts as unknown and falls back
    // to "top-right".
    const struct {
        std::string_view text, name;
    } cases[] = {
        {"auto", "auto"},           {"top-left", "top-left"}, {"top-right", "top-right"},
        {"bottom-left", "bottom-left"}, {"bottom-right", "bottom-right"}, {"center", "center"},
        {"Top-Left", "top-right"},  {"middle", "top-right"},  {"", "top-right"},
        {" auto", "top-right"},
    };
    World w;
    for (const auto& c : cases) {
        EXPECT_EQ(pin_position_name(parse_pin_position(c.text)), c.name) << c.text;
        json::Value args = json::Value::object();
        // Sends the raw text, so the fallback is also proved for the command's answer and for the
        // stored record, which must never keep an unknown name.
        args.add("position", c.text);
        EXPECT_NE(w.call("set_clipboard_auto_pin_position", json::write_compact(args))
                      .find("\"position\":\"" + std::string(c.name) + "\""),
                  std::string::npos);
        EXPECT_EQ(w.stored().clipboard_auto_pin_position, c.name) << c.text;
    }
}

TEST(Status, FreshControllerGoldenAndArgumentErrors) {
    World w;
    // A fresh controller stands at "bottom-right", which is not the "top-right" that an unknown
    // name turns into; the two defaults are separate.
    EXPECT_EQ(w.call("get_clipboard_auto_pin_status"),
              R"({"enabled":false,"paused":false,"shortcut":"Ctrl+Alt+A","position":"bottom-right",)"
              R"("last_observed_change_id":null,"last_processed_change_id":null,"last_pinned_at":null,"error":null})");
    // Covers a wrong type, a missing key and an explicit null, all refused before anything
    // changes.
    const struct {
        const char* name;
        const char* args;
        const char* key;
    } cases[] = {
        {"set_clipboard_auto_pin_enabled", R"({"enabled":"yes"})", "enabled"},
        {"set_clipboard_auto_pin_paused", "{}", "paused"},
        {"set_clipboard_auto_pin_shortcut", R"({"shortcut":1})", "shortcut"},
        {"set_clipboard_auto_pin_position", R"({"position":null})", "position"},
    };
    for (const auto& c : cases) {
        const std::string answer = w.call(c.name, c.args);
        EXPECT_TRUE(answer.starts_with(std::string("error: invalid args `") + c.key + "` for command `" + c.name))
            << answer;
    }
    EXPECT_TRUE(w.shell.events().empty()) << "reads and refused calls send no status";
}

TEST(Status, WithoutAControllerTheBridgeNamesIt) {
    // Assembled by hand because World brings a controller with it, and this test needs the
    // commands registered without one.
    shell::HeadlessShell shell;
    dispatch::Runtime runtime;
    dispatch::StateRegistry states;
    dispatch::CommandTable table;
    register_clipboard_auto_pin_commands(table);
    dispatch::Dispatcher dispatcher{table, dispatch::App{shell, runtime, states}};
    std::optional<dispatch::Answer> answer;
    dispatcher.dispatch_command(dispatch::CommandCall{"get_clipboard_auto_pin_status", dispatch::CallBody::from_json(json::Value::object()),
                                                 "main", dispatch::Responder([&](dispatch::Answer a) { answer = std::move(a); })});
    // The outer check proves that the responder was called before dispatch returned, the inner one
    // that it received an error.
    ASSERT_TRUE(answer && !*answer);
    EXPECT_NE(answer->error().find("controller"), std::string::npos) << answer->error();
}

TEST(Setters, OneStatusEventPerSuccessfulSetAndTheToastAfterIt) {
    World w;
    // The first call leaves paused set, so the enable that follows switches on without listening.
    // The toggle later turns paused from true to false.
    const std::string calls[][2] = {
        {"set_clipboard_auto_pin_paused", R"({"paused":true})"},  // off: status, no toast
        {"set_clipboard_auto_pin_enabled", R"({"enabled":true})"},
        {"set_clipboard_auto_pin_paused", R"({"paused":true})"},
        {"set_clipboard_auto_pin_paused", R"({"paused":true})"},  // unchanged still answers
        {"toggle_clipboard_auto_pin_paused", "{}"},
        {"set_clipboard_auto_pin_position", R"({"position":"center"})"},
        {"set_clipboard_auto_pin_shortcut", R"({"shortcut":"Ctrl+Shift+K"})"},
        {"set_clipboard_auto_pin_enabled", R"({"enabled":false})"},
    };
    for (const auto& c : calls) ASSERT_TRUE(w.call(c[0], c[1]).starts_with("{")) << c[0];
    // Eight calls give eight status events, and three of them a toast as well. Only pause changes
    // made while enabled show one: the two pause calls and the toggle. Each toast follows its own
    // status event, so a listener already has the new state when the toast arrives.
    EXPECT_EQ(w.event_names(),
              (std::vector<std::string>{std::string(kStatusEvent), std::string(kStatusEvent), std::string(kStatusEvent),
                                        std::string(kToastEvent), std::string(kStatusEvent), std::string(kToastEvent),
                                        std::string(kStatusEvent), std::string(kToastEvent), std::string(kStatusEvent),
                                        std::string(kStatusEvent), std::string(kStatusEvent)}));
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{std::string(kToastPaused), std::string(kToastPaused),
                                                    std::string(kToastListening)}));
    const auto s = w.stored();
    EXPECT_FALSE(s.clipboard_auto_pin_enabled);
    EXPECT_FALSE(s.clipboard_auto_pin_paused);
    EXPECT_EQ(s.clipboard_auto_pin_position, "center");
    EXPECT_EQ(s.clipboard_auto_pin_shortcut, "Ctrl+Shift+K");
    // Every set after the first enable starts the worker at most once.
    EXPECT_EQ(w.worker_launches, 1);
}

TEST(Setters, BaselineOnlyWhenListeningStarts) {
    World w;
    w.shell.set_clipboard_image(shell::ClipboardImage{1, 1, {0, 0, 0, 0}});
    // Switching on from off and not paused: the clipboard as it is counts as seen.
    const auto on = set_enabled(w.app, *w.controller, true);
    ASSERT_TRUE(on);
    // Setting both numbers keeps an image that was copied before listening began from being
    // pinned.
    EXPECT_EQ(on->last_observed_change_id, w.shell.clipboard_change_count());
    EXPECT_EQ(on->last_processed_change_id, w.shell.clipboard_change_count());

    // Pausing leaves the numbers; a copy during the pause is not pinned after the resume.
    set_paused(w.app, *w.controller, true);
    {
        // The fields are guarded by this mutex. The inner block releases it before the calls below
        // use the controller again.
        auto guard = dispatch::lock_even_if_poisoned(w.controller->mutex);
        w.controller->fields.error = "earlier failure";
    }
    w.shell.set_clipboard_image(shell::ClipboardImage{1, 1, {1, 1, 1, 1}});
    // The copy made during the pause is not observed yet; the number still dates from switching
    // on.
    EXPECT_EQ(w.status().last_observed_change_id, on->last_observed_change_id);
    const auto resumed = set_paused(w.app, *w.controller, false);
    // The resume skips over that copy by taking the current number, and it clears the error
    // planted above.
    EXPECT_EQ(resumed.last_observed_change_id, w.shell.clipboard_change_count());
    EXPECT_EQ(resumed.error, std::nullopt);

    // Enabling again while on, or while paused, takes no baseline.
    w.shell.set_clipboard_image(std::nullopt);
    // Clearing the clipboard also advances its count. A repeated enable must leave the old number,
    // or a copy not yet handled would be lost.
    EXPECT_NE(set_enabled(w.app, *w.controller, true)->last_observed_change_id, w.shell.clipboard_change_count());
    set_paused(w.app, *w.controller, true);
    // Off and on again with paused still set never reaches the listening state, so no new number
    // is taken.
    set_enabled(w.app, *w.controller, false);
    w.shell.set_clipboard_image(std::nullopt);
    EXPECT_NE(set_enabled(w.app, *w.controller, true)->last_observed_change_id, w.shell.clipboard_change_count())
        << "off but paused: switching on is no start of listening";
}

TEST(Setters, BlankShortcutBecomesTheDefaultOnlyWhenSwitchingOn) {
    World w;
    // Writes the record directly, past the setters, to get a blank shortcut into it.
    w.store([](state::AppState& s) { s.clipboard_auto_pin_shortcut = "  "; });
    // Switching off reports the default shortcut in the status but leaves the two blanks in the
    // record.
    const auto off = set_enabled(w.app, *w.controller, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->shortcut, "Ctrl+Alt+A");
    EXPECT_EQ(w.stored().clipboard_auto_pin_shortcut, "  ");
    // The last shell operation drops the registered shortcuts, so none stays active while the
    // feature is off.
    EXPECT_EQ(w.shell.operations().back(), "shortcut- all");
    ASSERT_TRUE(set_enabled(w.app, *w.controller, true));
    // Switching on needs a real shortcut to register, so the default is now written to the record
    // as well.
    EXPECT_EQ(w.stored().clipboard_auto_pin_shortcut, "Ctrl+Alt+A");
    EXPECT_TRUE(w.shell.shortcut_callback("Ctrl+Alt+A"));
}

TEST(Setters, ConcurrentSaveAppStateAndSettersLoseNoChange) {
    World w;
    constexpr int kRounds = 40;
    // Both threads change different fields of one record. If either wrote back a copy it had read
    // before the other's change, it would undo that change.
    std::thread saver([] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(state::update_app_state([i](state::AppState& s) { s.last_tab = "tab-" + std::to_string(i); }));
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        set_position(w.app, *w.controller, i % 2 ? "center" : "top-left");
        set_paused(w.app, *w.controller, i % 2 == 0);
    }
    saver.join();
    // Read only after the join. The last round is 39: the tab is "tab-39", an odd round sets
    // "center", and 39 % 2 == 0 is false, so paused ends off.
    const auto s = w.stored();
    EXPECT_EQ(s.last_tab, "tab-" + std::to_string(kRounds - 1));
    EXPECT_EQ(s.clipboard_auto_pin_position, "center");
    EXPECT_FALSE(s.clipboard_auto_pin_paused);
}

TEST(Tray, MenuTextsAndFlagsPerState) {
    // While the feature is off, paused makes no difference to either text.
    const struct {
        bool enabled, paused;
        const char* state_line;
        const char* toggle;
    } cases[] = {
        {false, false, "自动钉图：未启用", "启用后可在此暂停/恢复"},
        {false, true, "自动钉图：未启用", "启用后可在此暂停/恢复"},
        {true, false, "自动钉图：监听中", "暂停自动钉图"},
        {true, true, "自动钉图：已暂停", "恢复自动钉图"},
    };
    for (const auto& c : cases) {
        ClipboardAutoPinStatus status;
        status.enabled = c.enabled;
        status.paused = c.paused;
        const shell::TrayMenu menu = build_tray_menu(status);
        EXPECT_EQ(menu.tooltip, "Vistelo");
        // Must stop the test on failure, because the loop below indexes eight items.
        ASSERT_EQ(menu.items.size(), 8u);
        const struct {
            const char* id;
            std::string label;
            bool enabled, separator;
        } want[] = {
            {"clipboard-auto-pin-open-app", "打开 Vistelo", true, false},
            {"", "", false, true},
            {"", c.state_line, false, false},
            {"clipboard-auto-pin-toggle-paused", c.toggle, c.enabled, false},
            {"clipboard-auto-pin-settings", "钉图设置...", true, false},
            {"clipboard-auto-pin-shortcut-settings", "修改自动钉图快捷键...", true, false},
            {"", "", false, true},
            {"clipboard-auto-pin-quit", "退出 Vistelo", true, false},
        };
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(menu.items[i].separator, want[i].separator) << i;
            // For a separator nothing but the flag is compared; its other fields carry no meaning
            // here.
            if (want[i].separator) continue;
            EXPECT_EQ(menu.items[i].id, want[i].id) << i;
            EXPECT_EQ(menu.items[i].label, want[i].label) << i;
            EXPECT_EQ(menu.items[i].enabled, want[i].enabled) << i;
            EXPECT_FALSE(menu.items[i].checked) << i;
        }
    }
}

TEST(Tray, SelectionsRouteToTheirActions) {
    World w;
    EXPECT_TRUE(refresh_tray(w.app)) << "no icon yet: success, nothing built";
    EXPECT_FALSE(w.shell.tray_menu());
    w.store([](state::AppState& s) { s.clipboard_auto_pin_enabled = true; });
    // The record alone does not change the running controller; this copies it over before the menu
    // is built from the status.
    apply_settings(*w.controller, w.stored());
    create_tray(w.app);
    ASSERT_TRUE(w.shell.tray_menu());
    // Item 2 is the state line and item 3 the pause toggle, in the order checked in the test
    // above.
    EXPECT_EQ(w.shell.tray_menu()->items[3].label, "暂停自动钉图");

    w.shell.activate_tray_item("clipboard-auto-pin-toggle-paused");
    EXPECT_TRUE(w.status().paused);
    EXPECT_EQ(w.toasts().back(), kToastPaused);
    // The selection also rebuilt the menu; otherwise it would still offer to pause.
    EXPECT_EQ(w.shell.tray_menu()->items[2].label, "自动钉图：已暂停");
    EXPECT_EQ(w.shell.tray_menu()->items[3].label, "恢复自动钉图");
    w.shell.activate_tray_item("clipboard-auto-pin-toggle-paused");
    EXPECT_EQ(w.shell.tray_menu()->items[2].label, "自动钉图：监听中");
    EXPECT_EQ(w.toasts().back(), kToastListening);

    // Both entries lead to the same event, which carries no payload, so its receiver cannot tell
    // which one was chosen.
    for (const char* id : {"clipboard-auto-pin-settings", "clipboard-auto-pin-shortcut-settings"}) {
        const auto before = w.events_named("clipboard-auto-pin:open-settings");
        w.shell.activate_tray_item(id);
        EXPECT_TRUE(w.shell.is_window_visible("main")) << id;
        EXPECT_EQ(w.events_named("clipboard-auto-pin:open-settings"), before + 1) << id;
        EXPECT_TRUE(w.shell.events().back().payload.is_null());
    }
    const auto events = w.shell.events().size();
    w.shell.activate_tray_item("");  // the status line
    // Ids are compared exactly, so a capital letter makes this an unknown entry that neither sends
    // an event nor quits.
    w.shell.activate_tray_item("Clipboard-auto-pin-quit");
    EXPECT_EQ(w.shell.events().size(), events);
    EXPECT_FALSE(w.shell.exit_code());
    w.shell.activate_tray_item("clipboard-auto-pin-quit");
    EXPECT_EQ(w.shell.exit_code(), 0);

    w.shell.remove_window("main");
    w.shell.activate_tray_item("clipboard-auto-pin-settings");
    // Compared with the count from before the quit, so this also shows that quitting sent no
    // event.
    EXPECT_EQ(w.shell.events().size(), events) << "no main window: no event";
}

TEST(Start, LegalGateAppliedSettingsShortcutAndTray) {
    // Every row stores the feature as enabled. Only the last row's accepted revision lets that
    // flag take effect for the run.
    const struct {
        const char* revision;
        bool applies;
    } cases[] = {{"", false}, {" ", false}, {"2026-06-30", false}, {"2026-07-01", true}};
    for (const auto& c : cases) {
        World w;
        w.store([&](state::AppState& s) {
            s.accepted_legal_revision = c.revision;
            s.clipboard_auto_pin_enabled = true;
            s.clipboard_auto_pin_position = "center";
        });
        // Only the two steps that matter here are filled in; the others stay as they are by
        // default.
        setup_work::Steps steps;
        steps.read_settings = [] {
            const auto s = state::read_app_state();
            return setup_work::AutoPinSettings{s.accepted_legal_revision, s.clipboard_auto_pin_enabled,
                                               s.clipboard_auto_pin_paused};
        };
        // Receives the settings after the gate, which may differ from the record on disk that the
        // rest of the start reads.
        steps.start_auto_pin = [&](const setup_work::AutoPinSettings& gated) { start_clipboard_auto_pin(w.app, gated); };
        setup_work::run_setup(steps, {});
        const auto status = w.status();
        EXPECT_EQ(status.enabled, c.applies) << c.revision;
        EXPECT_EQ(status.position, "center") << "the rest of the record applies either way";
        // With the gate closed the start is silent: no status event, no baseline and no registered
        // shortcut.
        EXPECT_EQ(w.events_named(kStatusEvent), c.applies ? 1u : 0u) << c.revision;
        EXPECT_EQ(status.last_observed_change_id.has_value(), c.applies);
        // The worker is launched in both cases, so a later setter can begin listening without
        // another launch.
        EXPECT_EQ(w.worker_launches, 1);
        EXPECT_EQ(bool(w.shell.shortcut_callback("Ctrl+Alt+A")), c.applies) << c.revision;
        ASSERT_TRUE(w.shell.tray_menu());
        EXPECT_TRUE(w.stored().clipboard_auto_pin_enabled) << "the gate writes nothing";
        // The exit check sees the flag in force for the run.
        EXPECT_EQ(exit_check::host_for(w.app).auto_pin_enabled(), c.applies);
        if (!c.applies) {
            // A later setter reloads enabled from state.json, without a baseline.
            EXPECT_TRUE(set_position(w.app, *w.controller, "auto").enabled);
            EXPECT_FALSE(w.status().last_observed_change_id.has_value());
        }
    }
}

}  // namespace
}  // namespace vistelo::clipboard_auto_pin
