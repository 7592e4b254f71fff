/*
 * Checks shortcut text on its way from raw input to a registered hot key. Table tests call the
 * text functions directly: one brings names, symbols and separators to a normal form, one asks for
 * a modifier and a key, and one hands the result to the shell's parser. The command tests send
 * JSON through World and then compare the answer, the stored state, the controller's status and
 * the shell's recorded events and operations. A text may pass the modifier-and-key test and still
 * be refused by the parser, and several tests turn on that gap.
 */
#include "src/commands/clipboard_auto_pin/shortcut.hpp"

#include <gtest/gtest.h>

#include "src/shell/accelerator.hpp"
#include "tests/commands/clipboard_auto_pin/world.hpp"

namespace vistelo::clipboard_auto_pin {
namespace {

using test::World;

// Blank input, which includes U+3000 and tabs, falls back to the default, but input made of
// separators alone, such as "+ +", gives an empty string. Repeated modifiers are kept, so
// "meta+super+k" becomes "Command+Command+K". Names that are not known aliases, such as "win" or
// "opt", are just put in upper case.
TEST(NormalizeShortcut, Table) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", "Ctrl+Alt+A"},
        {"   ", "Ctrl+Alt+A"},
        {"\u3000\t", "Ctrl+Alt+A"},
        {" ctrl + alt + a ", "Ctrl+Alt+A"},
        {"ctrl alt a", "Ctrl+Alt+A"},
        {"ctrl\u3000alt\u00a0a", "Ctrl+Alt+A"},
        {"\u2318\u21E7v", "Command+Shift+V"},
        {"\u2303\u2325k", "Ctrl+Option+K"},
        {"Ctrl+\u2325+A", "Ctrl+Option+A"},
        {"control+option+pageup", "Ctrl+Option+PAGEUP"},
        {"meta+super+k", "Command+Command+K"},
        {"Super+f1", "Command+F1"},
        {"cmd+Command+META", "Command+Command+Command"},
        {"win+a", "WIN+A"},
        {"windows+opt+a", "WINDOWS+OPT+A"},
        {"+ +", ""},
        {"+", ""},
        {"ctrl+\u00e9", "Ctrl+\u00e9"},  // outside ASCII the case stays
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_shortcut(c.in), c.out) << c.in;
}

// The rule asks for one modifier and one other token, in either order, and does not ask whether
// the key exists. "Ctrl+ZZZ" and "A+Ctrl" therefore pass here and fail in parse_shortcut. "Win+A"
// fails because WIN counts as a key, not as a modifier.
TEST(NormalizeShortcut, ModifierAndKeyTest) {
    const struct {
        std::string_view text;
        bool passes;
    } cases[] = {
        {"Ctrl+Alt+A", true}, {"ctrl + shift + p", true}, {"A+Ctrl", true}, {"Ctrl+ZZZ", true},
        {"", true},  // blank is the default
        {"Ctrl", false}, {"Ctrl+Shift", false}, {"Ctrl+Ctrl", false}, {"A+B", false}, {"F5", false},
        {"Win+A", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_modifier_and_key(c.text), c.passes) << c.text;
}

TEST(ParseShortcut, NormalFormThroughTheShellsParser) {
    shell::HeadlessShell shell;
    auto ctrl_alt_a = parse_shortcut(shell, "Ctrl+Alt+A");
    ASSERT_TRUE(ctrl_alt_a);
    EXPECT_EQ(parse_shortcut(shell, "ctrl+option+a"), ctrl_alt_a);
    EXPECT_EQ(parse_shortcut(shell, ""), ctrl_alt_a);
    EXPECT_EQ(parse_shortcut(shell, "\u2303\u2325a"), ctrl_alt_a);
    auto command_a = parse_shortcut(shell, "Command+A");
    ASSERT_TRUE(command_a);
    EXPECT_EQ(command_a->modifiers, shell::kShortcutSuper);
    EXPECT_EQ(parse_shortcut(shell, "Meta+A"), command_a);
    // "+ +" reaches the parser as an empty normal form, the first two rows as a key in front of
    // its modifier and a key name the shell does not know.
    for (std::string_view bad : {"A+Ctrl", "Ctrl+ZZZ", "+ +", "Ctrl+Shift", "Ctrl+A+B"}) {
        auto parsed = parse_shortcut(shell, bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_TRUE(parsed.error().starts_with("Invalid shortcut: ")) << parsed.error();
    }
}

TEST(ShortcutCommand, StoresTheNormalFormAndRefusesWithoutModifierAndKey) {
    World w;
    const struct {
        const char* given;
        const char* stored;
    } accepted[] = {{"ctrl + shift + p", "Ctrl+Shift+P"}, {"", "Ctrl+Alt+A"}, {"Meta+K", "Command+K"}};
    for (const auto& c : accepted) {
        const std::string answer = w.call("set_clipboard_auto_pin_shortcut", json::write_compact([&] {
                                              json::Value v = json::Value::object();
                                              v.add("shortcut", c.given);
                                              return v;
                                          }()));
        EXPECT_NE(answer.find(std::string("\"shortcut\":\"") + c.stored + "\""), std::string::npos) << answer;
        EXPECT_EQ(w.stored().clipboard_auto_pin_shortcut, c.stored);
    }
    const auto events = w.events_named(kStatusEvent);
    const auto ops = w.shell.operations().size();
    for (const char* refused : {"Ctrl", "Ctrl+Shift", "Ctrl+Ctrl", "A+B", "F5"}) {
        EXPECT_EQ(w.call("set_clipboard_auto_pin_shortcut", std::string(R"({"shortcut":")") + refused + "\"}"),
                  std::string("error: ") + std::string(kNeedsModifierAndKey))
            << refused;
    }
    // Still the last accepted row: "Meta+K" was stored as "Command+K", and none of the five
    // refusals replaced it.
    EXPECT_EQ(w.stored().clipboard_auto_pin_shortcut, "Command+K");
    EXPECT_EQ(w.status().shortcut, "Command+K");
    EXPECT_EQ(w.events_named(kStatusEvent), events);
    EXPECT_EQ(w.shell.operations().size(), ops) << "a refused text neither removes nor registers";
}

TEST(ShortcutCommand, TextThatDoesNotParseIsStoredWhileOffAndRefusedWhenSwitchingOn) {
    World w;
    EXPECT_NE(w.call("set_clipboard_auto_pin_shortcut", R"({"shortcut":"Ctrl+ZZZ"})").find("\"Ctrl+ZZZ\""),
              std::string::npos);
    const auto events = w.events_named(kStatusEvent);
    const std::string refused = w.call("set_clipboard_auto_pin_enabled", R"({"enabled":true})");
    EXPECT_TRUE(refused.starts_with("error: Invalid shortcut: ")) << refused;
    EXPECT_FALSE(w.stored().clipboard_auto_pin_enabled);
    EXPECT_FALSE(w.status().enabled);
    EXPECT_EQ(w.events_named(kStatusEvent), events);
    // The removal of registered hot keys is the last operation recorded: the refused text adds no
    // registration after it.
    EXPECT_EQ(w.shell.operations().back(), "shortcut- all");

    // On, then a key after the key: refused by the parser, and no hot key is left registered.
    ASSERT_TRUE(w.call("set_clipboard_auto_pin_shortcut", R"({"shortcut":"Ctrl+Alt+A"})").starts_with("{"));
    ASSERT_TRUE(w.call("set_clipboard_auto_pin_enabled", R"({"enabled":true})").starts_with("{"));
    ASSERT_TRUE(w.shell.shortcut_callback("Ctrl+Alt+A"));
    const std::string after_key = w.call("set_clipboard_auto_pin_shortcut", R"({"shortcut":"A+Ctrl"})");
    EXPECT_TRUE(after_key.starts_with("error: Invalid shortcut: ")) << after_key;
    // The previous hot key is already gone when the new text is refused, while the stored text and
    // the status keep "Ctrl+Alt+A".
    EXPECT_FALSE(w.shell.shortcut_callback("Ctrl+Alt+A"));
    EXPECT_EQ(w.stored().clipboard_auto_pin_shortcut, "Ctrl+Alt+A");
    EXPECT_EQ(w.status().shortcut, "Ctrl+Alt+A");
}

TEST(ShortcutCommand, ASystemRefusalIsAnsweredAndNothingStored) {
    World w;
    // Makes the next operation that starts with "shortcut+" fail with this text, which comes back
    // unchanged behind the prefix World::call adds.
    w.shell.fail_next("shortcut Ctrl+Alt+A is taken by another program", "shortcut+");
    EXPECT_EQ(w.call("set_clipboard_auto_pin_enabled", R"({"enabled":true})"),
              "error: shortcut Ctrl+Alt+A is taken by another program");
    EXPECT_FALSE(w.stored().clipboard_auto_pin_enabled);
    EXPECT_TRUE(w.shell.events().empty());
}

TEST(ShortcutPress, TogglesPausedOnlyWhileEnabled) {
    World w;
    w.store([](state::AppState& s) { s.clipboard_auto_pin_enabled = true; });
    apply_settings(*w.controller, w.stored());
    ASSERT_TRUE(register_shortcut(w.app, true, "Ctrl+Alt+A"));
    // Held as a copy so that the same callback can be pressed again after the settings have moved
    // on.
    auto press = w.shell.shortcut_callback("Ctrl+Alt+A");
    ASSERT_TRUE(press);
    press();
    EXPECT_TRUE(w.status().paused);
    EXPECT_TRUE(w.stored().clipboard_auto_pin_paused);
    press();
    EXPECT_FALSE(w.status().paused);
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{std::string(kToastPaused), std::string(kToastListening)}));

    // Off: the press does nothing; a stale registration under another key does nothing either.
    w.store([](state::AppState& s) { s.clipboard_auto_pin_enabled = false; });
    apply_settings(*w.controller, w.stored());
    press();
    EXPECT_FALSE(w.status().paused);
    w.store([](state::AppState& s) {
        // The callback was registered for "Ctrl+Alt+A", so once the settings name another key its
        // press must leave paused alone, even though the feature is on.
        s.clipboard_auto_pin_enabled = true;
        s.clipboard_auto_pin_shortcut = "Ctrl+Alt+B";
    });
    apply_settings(*w.controller, w.stored());
    press();
    EXPECT_FALSE(w.status().paused);
}

}  // namespace
}  // namespace vistelo::clipboard_auto_pin
