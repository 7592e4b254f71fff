/*
 * Checks HeadlessShell through its own interface: tasks for the main thread, window visibility,
 * forced failures, recorded events, exit codes, shortcuts and the clipboard image. Each test
 * builds its own shell, so no state passes between tests. The thread that builds the shell counts
 * as its main thread, and work posted from another thread waits until pump is called.
 */
#include <gtest/gtest.h>

#include <thread>

#include "src/shell/headless/headless_shell.hpp"

namespace vistelo::shell {
namespace {

TEST(HeadlessShell, RunOnMainIsInlineOnMainAndQueuedElsewhere) {
    HeadlessShell shell;
    std::vector<std::string> ran;
    shell.run_on_main([&] { ran.push_back("inline"); });
    EXPECT_EQ(ran, std::vector<std::string>{"inline"});
    std::thread other([&] {
        EXPECT_FALSE(shell.on_main_thread());
        shell.run_on_main([&] { ran.push_back("queued"); });
    });
    // The join orders the other thread's work before the checks below, so ran can be read without
    // a lock; the queued lambda runs later on this thread, inside pump.
    other.join();
    EXPECT_EQ(ran.size(), 1u);  // waits for the pump
    EXPECT_EQ(shell.pump(), 1u);
    EXPECT_EQ(ran.back(), "queued");
    EXPECT_TRUE(shell.on_main_thread());
}

TEST(HeadlessShell, WindowsEventsAndFailures) {
    HeadlessShell shell;
    shell.add_window("main", false);
    shell.add_window("pin-a");
    EXPECT_FALSE(shell.is_window_visible("main"));
    EXPECT_TRUE(shell.show_window("main").has_value());
    EXPECT_TRUE(shell.is_window_visible("main"));
    EXPECT_FALSE(shell.is_window_visible("nope"));
    EXPECT_FALSE(shell.hide_window("nope").has_value());
    shell.fail_next("window system said no");
    EXPECT_EQ(shell.focus_window("pin-a"), (std::expected<void, std::string>(std::unexpected("window system said no"))));
    EXPECT_TRUE(shell.focus_window("pin-a").has_value());  // only the next call fails

    shell.emit("clipboard-auto-pin:status", json::Value(true));
    shell.emit_to("main", "clipboard-auto-pin:open-settings", nullptr);
    ASSERT_EQ(shell.events().size(), 2u);
    EXPECT_EQ(shell.events()[1].target, "main");
    shell.exit(0);
    shell.exit(3);
    EXPECT_EQ(shell.exit_code(), 0);  // the first request decides
    // The log keeps the second request too, although the exit code ignores it.
    EXPECT_EQ(shell.operations().back(), "exit 3");
}

TEST(HeadlessShell, ShortcutsAndClipboard) {
    HeadlessShell shell;
    int pressed = 0;
    ASSERT_TRUE(shell.register_global_shortcut("Ctrl+Alt+A", [&] { ++pressed; }).has_value());
    shell.shortcut_callback("Ctrl+Alt+A")();
    EXPECT_EQ(pressed, 1);
    ASSERT_TRUE(shell.unregister_global_shortcut("Ctrl+Alt+A").has_value());
    EXPECT_FALSE(shell.shortcut_callback("Ctrl+Alt+A"));

    EXPECT_FALSE(shell.read_clipboard_image().has_value());
    // Only the difference is compared, so the counter may start at any value.
    const auto before = shell.clipboard_change_count();
    // One pixel of four channels: 1 x 1 x 4 gives the four bytes counted below.
    shell.set_clipboard_image(ClipboardImage{1, 1, {1, 2, 3, 4}});
    EXPECT_EQ(shell.clipboard_change_count(), before + 1);
    EXPECT_EQ(shell.read_clipboard_image()->rgba.size(), 4u);
}

}  // namespace
}  // namespace vistelo::shell
