#pragma once
// The global shortcut's text (normal form, the modifier-and-key rule, parsing through the
// shell), its registration and its press handler.
#include <expected>
#include <string>
#include <string_view>

#include "src/dispatch/command_table.hpp"

namespace vistelo::clipboard_auto_pin {

inline constexpr std::string_view kNeedsModifierAndKey = "Shortcut must include at least one modifier and one key.";

// Trims, spells the key symbols as words, writes modifiers canonically and other tokens in
// ASCII upper case, joined by "+". Blank input gives "Ctrl+Alt+A".
std::string normalize_shortcut(std::string_view text);
// At least one of the five modifier words and one other token, after normalising twice.
bool has_modifier_and_key(std::string_view text);
// The normal form through the shell's parser; "Invalid shortcut: " + its description.
std::expected<shell::HotKey, std::string> parse_shortcut(shell::Shell& shell, std::string_view text);

// Removes every hot key of the program, then registers `shortcut` when enabled.
std::expected<void, std::string> register_shortcut(dispatch::App app, bool enabled, std::string_view shortcut);
// A press of the registered hot key: toggles paused while enabled and still configured so.
void handle_shortcut_press(dispatch::App& app, const shell::HotKey& pressed);

}  // namespace vistelo::clipboard_auto_pin
