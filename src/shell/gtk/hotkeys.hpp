#pragma once
// Global shortcuts: XGrabKey on the root window, with the Caps Lock and Num Lock variants so
// the shortcut fires whatever their state. Main thread only.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

struct Accelerator {
    unsigned modifiers = 0;  // X11 modifier mask
    unsigned long keysym = 0;
};

// split_accelerator's words as X11 modifiers and a keysym; refuses an unknown key name.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);
// The same as the shell's HotKey: the X11 mask and the keysym's name.
std::expected<HotKey, std::string> parse_hotkey(std::string_view text);

class Hotkeys {
public:
    static std::expected<std::unique_ptr<Hotkeys>, std::string> create();
    ~Hotkeys();
    std::expected<void, std::string> add(std::string_view accelerator, std::function<void()> fn);
    std::expected<void, std::string> remove(std::string_view accelerator);
    void remove_all();

    struct Entry {
        std::string text;
        unsigned modifiers;
        unsigned keycode;
        std::function<void()> fn;
        bool held;  // pressed and not yet released: auto-repeat presses do not fire
    };
    std::vector<Entry> entries;

private:
    Hotkeys() = default;
};

}  // namespace vistelo::shell::gtk
