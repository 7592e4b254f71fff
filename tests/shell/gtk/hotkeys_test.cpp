#include <gtest/gtest.h>
// After gtest: X.h defines a None macro that clashes with gtest's own names.
#include <X11/X.h>
#include <X11/keysym.h>

#include "src/shell/gtk/hotkeys.hpp"

namespace vistelo::shell::gtk {
namespace {

TEST(Accelerator, ParseTable) {
    struct Case {
        std::string_view text;
        unsigned modifiers;
        unsigned long keysym;
    };
    const std::vector<Case> good = {
        {"Ctrl+Alt+A", ControlMask | Mod1Mask, XK_a},
        {"control+shift+z", ControlMask | ShiftMask, XK_z},
        {"Super+F5", Mod4Mask, XK_F5},
        {"Ctrl+Alt+f12", ControlMask | Mod1Mask, XK_F12},
        {"Alt+1", Mod1Mask, XK_1},
        {"Ctrl++", ControlMask, XK_plus},
        {"Cmd+Space", Mod4Mask, XK_space},
    };
    for (const auto& c : good) {
        auto a = parse_accelerator(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error();
        EXPECT_EQ(a->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(a->keysym, c.keysym) << c.text;
    }
    for (std::string_view bad : {"", "Ctrl+Alt", "Ctrl+A+B", "Ctrl+NoSuchKey"}) {
        EXPECT_FALSE(parse_accelerator(bad)) << bad;
    }
}

}  // namespace
}  // namespace vistelo::shell::gtk
