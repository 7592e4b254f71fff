/*
 * Brings shortcut text into one canonical spelling, checks it and ties it to the program's global
 * hot key. The rule check, the parser and the registration all go through normalize_shortcut, so
 * differently typed versions of a shortcut are judged alike. Registering clears the old hot keys
 * and installs a callback that carries the parsed key. A press then compares that key with the
 * shortcut now in the controller before it toggles the paused state.
 */
#include "src/commands/clipboard_auto_pin/shortcut.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text/text.hpp"
#include "src/commands/clipboard_auto_pin/controller.hpp"

namespace vistelo::clipboard_auto_pin {

namespace {

constexpr std::array<std::string_view, 5> kModifierWords = {"Alt", "Ctrl", "Shift", "Option", "Command"};

// One code point and its length; a byte that starts no valid sequence stands alone.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length; a continuation byte matches none of the
    // patterns and gets 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size() || !text::is_valid_utf8(s.substr(i, len))) return {0xFFFD, 1};
    // The mask strips the length bits, then each following byte adds six: E2 8C 98 gives 0x2,
    // 0x8C, then 0x2318.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

// The search resumes behind the inserted text, so a replacement is not scanned again. An empty
// `from` would match without end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

std::string token_form(std::string_view token) {
    const std::string lower = text::ascii_lower(token);
    if (lower == "cmd" || lower == "meta" || lower == "super" || lower == "command") return "Command";
    if (lower == "alt") return "Alt";
    if (lower == "ctrl" || lower == "control") return "Ctrl";
    if (lower == "shift") return "Shift";
    if (lower == "option") return "Option";
    std::string upper(token);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Empty pieces are kept, so "Ctrl++" gives "Ctrl", "" and "", and the result has at least one
// element. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_plus(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = s.find('+', start);
        pieces.push_back(s.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) return pieces;
        start = plus + 1;
    }
}

}  // namespace

std::string normalize_shortcut(std::string_view input) {
    const std::string_view trimmed = text::trim_unicode_white_space(input);
    if (trimmed.empty()) return std::string(kDefaultShortcut);
    std::string s(trimmed);
    // Each symbol brings its own plus sign, because symbols are often typed without one: "⌘⇧a"
    // becomes "Command+Shift+a".
    replace_all(s, "\u2325", "Option+");
    replace_all(s, "\u2318", "Command+");
    replace_all(s, "\u2303", "Ctrl+");
    replace_all(s, "\u21E7", "Shift+");
    std::string out;
    for (const std::string_view piece : split_plus(s)) {
        std::size_t i = 0, token_start = 0;
        auto flush = [&](std::size_t end) {
            // Empty tokens are dropped, so doubled plus signs and runs of spaces vanish: "ctrl
            // shift ++ a" becomes "Ctrl+Shift+A".
            if (end > token_start) {
                if (!out.empty()) out += '+';
                out += token_form(piece.substr(token_start, end - token_start));
            }
        };
        while (i < piece.size()) {
            const auto [cp, len] = next_code_point(piece, i);
            if (text::is_unicode_white_space(cp)) {
                flush(i);
                token_start = i + len;
            }
            i += len;
        }
        // The last token has no white space behind it to trigger the flush in the loop.
        flush(piece.size());
    }
    return out;
}

bool has_modifier_and_key(std::string_view text) {
    const std::string twice = normalize_shortcut(normalize_shortcut(text));
    const auto pieces = split_plus(twice);
    auto is_modifier = [](std::string_view p) {
        return std::find(kModifierWords.begin(), kModifierWords.end(), p) != kModifierWords.end();
    };
    // "Ctrl+Shift" fails because every piece is a modifier, "A+B" because none is. Exact
    // comparison suffices, since token_form writes modifiers in just these spellings.
    return pieces.size() >= 2 && std::any_of(pieces.begin(), pieces.end(), is_modifier) &&
           !std::all_of(pieces.begin(), pieces.end(), is_modifier);
}

std::expected<shell::HotKey, std::string> parse_shortcut(shell::Shell& shell, std::string_view text) {
    auto key = shell.parse_global_shortcut(normalize_shortcut(text));
    if (!key) return std::unexpected("Invalid shortcut: " + key.error());
    return key;
}

std::expected<void, std::string> register_shortcut(dispatch::App app, bool enabled, std::string_view shortcut) {
    // Clearing comes before the enabled test, so switching the feature off also frees the key.
    // Text that then fails to parse leaves no hot key registered.
    app.shell.unregister_all_global_shortcuts();
    if (!enabled) return {};
    auto key = parse_shortcut(app.shell, shortcut);
    if (!key) return std::unexpected(key.error());
    // The callback outlives this call, so it holds its own copies of the app and the key.
    return app.shell.register_global_shortcut(normalize_shortcut(shortcut),
                                              [app, key = *key]() mutable { handle_shortcut_press(app, key); });
}

void handle_shortcut_press(dispatch::App& app, const shell::HotKey& pressed) {
    auto* controller = app.states.find<ClipboardAutoPinController>();
    if (controller == nullptr) return;
    const ClipboardAutoPinStatus status = snapshot_status(*controller);
    if (!status.enabled) return;
    auto configured = parse_shortcut(app.shell, status.shortcut);
    // Parsed keys are compared, not texts, so a press that belongs to a since changed shortcut is
    // ignored.
    if (!configured || *configured != pressed) return;
    (void)toggle_paused(app, *controller);
}

}  // namespace vistelo::clipboard_auto_pin
