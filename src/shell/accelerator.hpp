#pragma once
// The words of a global-shortcut text, shared by the real and the in-memory shell so both
// accept and refuse the same texts: modifier words first, then exactly one key.
#include <expected>
#include <string>
#include <string_view>

#include "common/text/text.hpp"

namespace vistelo::shell {

inline constexpr unsigned kShortcutControl = 1, kShortcutAlt = 2, kShortcutShift = 4, kShortcutSuper = 8;

struct AcceleratorWords {
    unsigned modifiers = 0;  // kShortcut* bits
    std::string key;         // as written
};

// "Ctrl+Alt+A", "Shift+Super+F5"; modifiers Ctrl/Control, Alt/Option, Shift,
// Super/Meta/Cmd/Command in any letter case. "Ctrl++" names the plus key.
inline std::expected<AcceleratorWords, std::string> split_accelerator(std::string_view text) {
    AcceleratorWords words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        std::string_view part =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (part.empty() && plus != std::string_view::npos) {
            part = "+";
            ++plus;
            if (plus > text.size()) plus = std::string_view::npos;
        }
        // The key ends the text: "A+Ctrl" is refused, not read as Ctrl+A.
        if (!words.key.empty()) return std::unexpected("nothing may follow the key in shortcut: " + std::string(text));
        const std::string word = text::ascii_lower(part);
        if (word == "ctrl" || word == "control") {
            words.modifiers |= kShortcutControl;
        } else if (word == "alt" || word == "option") {
            words.modifiers |= kShortcutAlt;
        } else if (word == "shift") {
            words.modifiers |= kShortcutShift;
        } else if (word == "super" || word == "meta" || word == "cmd" || word == "command") {
            words.modifiers |= kShortcutSuper;
        } else {
            words.key = std::string(part);
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (words.key.empty()) return std::unexpected("no key in shortcut: " + std::string(text));
    return words;
}

}  // namespace vistelo::shell
