/*
 * Checks the wildcard matcher and the gate that decides whether a window may run a plugin
 * operation. check_capability looks at the window's label, whether its page is local, and the
 * plugin and operation pair; all of them must fit for a grant. A refusal carries a message, which
 * the last test inspects.
 */
#include "src/shell/assets/capability.hpp"

#include <gtest/gtest.h>

namespace vistelo::shell::assets {
namespace {

// A star matches any run of characters, the empty one included, and the pattern must cover the
// whole text. So "pin-*" takes "pin-" but neither "pin", which lacks the dash, nor "xpin-1", which
// has something in front. "a*b*c" fails on "aXXbYY" because no c ends it.
TEST(Glob, Table) {
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        {"pin-*", "pin-", true},         {"pin-*", "pin-controls-7", true},
        {"pin-*", "pin", false},         {"pin-*", "xpin-1", false},
        {"main", "main", true},          {"main", "main2", false},
        {"a*b*c", "aXXbYYc", true},      {"a*b*c", "aXXbYY", false},
        {"?", "", false},                {"*", "", true},
    };
    for (auto [pattern, text, expected] : cases) {
        EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " ~ " << text;
    }
}

// One request to the gate; local is false for a page loaded from elsewhere.
struct CapCase {
    std::string_view label;
    bool local;
    std::string_view plugin;
    std::string_view op;
    bool allowed;
};

TEST(Capability, GrantsByWindowAndOperation) {
    // Grants are made per operation, not per plugin: "main" may show a window but not set its
    // title. The last cases repeat the granted "show" and change one thing each, so the refusal
    // can come only from that: an unlisted label, a label in other case, or a remote page.
    const std::vector<CapCase> cases = {
        {"main", true, "window", "show", true},
        {"fullscreen-viewer", true, "window", "set_fullscreen", true},
        {"multi-fullscreen-viewer", true, "dialog", "open", true},
        {"pin-1", true, "window", "start_dragging", true},
        {"pin-controls-1", true, "event", "emit_to", true},
        {"pin-controls-1", true, "clipboard-manager", "write_text", true},
        {"main", true, "webview", "create_webview_window", true},
        {"main", true, "fs", "read_file", true},  // granted, but the empty scope refuses paths
        // Not granted anywhere.
        {"main", true, "global-shortcut", "register", false},
        {"main", true, "window", "set_title", false},
        {"main", true, "window", "set_skip_taskbar", false},
        {"main", true, "window", "minimize", false},
        {"main", true, "clipboard-manager", "read_image", false},
        {"main", true, "fs", "write_file", false},
        {"main", true, "webview", "set_webview_zoom", false},
        // Windows outside the capability and remote pages.
        {"settings", true, "window", "show", false},
        {"Main", true, "window", "show", false},
        {"main", false, "window", "show", false},
    };
    for (const auto& c : cases) {
        auto r = check_capability(c.label, c.local, c.plugin, c.op);
        EXPECT_EQ(r.has_value(), c.allowed) << c.label << " " << c.plugin << "|" << c.op;
    }
}

TEST(Capability, RefusalNamesTheMissingPermission) {
    // The permission name is built from the request, with underscores turned into hyphens:
    // "set_skip_taskbar" of "window" gives "window:allow-set-skip-taskbar".
    auto r = check_capability("main", true, "window", "set_skip_taskbar");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("window:allow-set-skip-taskbar"), std::string::npos) << r.error();
    // The operation is one that "main" is granted, so the label is what fails here, and the
    // message must quote it as well.
    r = check_capability("other", true, "window", "show");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("window:allow-show"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("\"other\""), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vistelo::shell::assets
