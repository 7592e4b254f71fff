/*
 * Tests hotkey parsing, which needs no display, and registration, which does. For the latter a
 * private X server is started, DISPLAY is pointed at it and GTK is initialised before Hotkeys is
 * created. Teardown goes in reverse: the hotkeys are freed, the display is closed, and the server
 * is stopped last.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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
    // Names are matched without regard to case, and a letter gives its lowercase keysym with no
    // Shift added: "Ctrl+Alt+A" is XK_a. In "Ctrl++" the second plus is the key itself. Cmd,
    // Command and Super share Mod4, and Option means the same as Alt.
    const std::vector<Case> good = {
        {"Ctrl+Alt+A", ControlMask | Mod1Mask, XK_a},
        {"control+shift+z", ControlMask | ShiftMask, XK_z},
        {"Super+F5", Mod4Mask, XK_F5},
        {"Ctrl+Alt+f12", ControlMask | Mod1Mask, XK_F12},
        {"Alt+1", Mod1Mask, XK_1},
        {"Ctrl++", ControlMask, XK_plus},
        {"Cmd+Space", Mod4Mask, XK_space},
        {"Ctrl+Option+A", ControlMask | Mod1Mask, XK_a},
        {"Command+Shift+V", Mod4Mask | ShiftMask, XK_v},
    };
    for (const auto& c : good) {
        auto a = parse_accelerator(c.text);
        ASSERT_TRUE(a) << c.text << ": " << a.error();
        EXPECT_EQ(a->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(a->keysym, c.keysym) << c.text;
    }
    // Exactly one known key is needed, and it must come last, after the modifiers.
    for (std::string_view bad : {"", "Ctrl+Alt", "Ctrl+A+B", "Ctrl+NoSuchKey", "A+Ctrl", "Ctrl+A+Shift", "Ctrl+ZZZ"}) {
        EXPECT_FALSE(parse_accelerator(bad)) << bad;
    }
}

// A private X server for the cases that grab keys; none is started when Xvfb is missing.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        // On this early return pid_ stays -1 and the name empty, which callers read as no server.
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // The write end is inherited across exec, so Xvfb can be given its number as an
            // argument.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                   static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit ends the forked copy of the test process without
            // running its exit handlers.
            _exit(127);
        }
        // The parent must close its own write end, or the read below would never see the end of
        // the pipe when Xvfb fails to start.
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients; EOF means it did not start.
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateDisplay() {
        // The check matters because kill with -1 would signal every process the user may signal.
        // The wait afterwards reaps the child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(Hotkeys, SameKeyTwiceKeepsOneEntryThatAnySpellingRemoves) {
    // Declared first so that it is destroyed last, after everything that talks to the server.
    PrivateDisplay x;
    if (x.name().empty()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", x.name().c_str(), 1);
    // Must come before GTK is initialised, since that is when the backend is chosen; otherwise a
    // Wayland session could be picked over the private server.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto hotkeys = Hotkeys::create();
    ASSERT_TRUE(hotkeys) << hotkeys.error();
    int fired = 0;
    ASSERT_TRUE((*hotkeys)->add("Ctrl+Alt+A", [&] { fired = 1; }));
    // The other spelling parses to the same key and modifiers, so it must replace the entry
    // instead of adding a second one.
    ASSERT_TRUE((*hotkeys)->add("ctrl+alt+a", [&] { fired = 2; }));
    ASSERT_EQ((*hotkeys)->entries.size(), 1u);
    (*hotkeys)->entries.front().fn();
    EXPECT_EQ(fired, 2);  // the newer callback replaced the older one
    EXPECT_TRUE((*hotkeys)->remove("Ctrl+Alt+A"));
    EXPECT_TRUE((*hotkeys)->entries.empty());
    // Removing a key that is no longer registered reports false.
    EXPECT_FALSE((*hotkeys)->remove("Ctrl+Alt+A"));
    // Frees the object while its display is still open; the close on the next line would otherwise
    // come first.
    hotkeys->reset();
    gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace vistelo::shell::gtk
