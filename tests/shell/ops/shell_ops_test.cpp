/*
 * Tests the shell operations that a page calls by name with JSON arguments. Most tests send calls
 * through dispatch to a HeadlessShell, then look at the answer and at what the shell recorded,
 * such as events, operations, frames and cursors. The table tests hold op_table against the
 * handlers, the capability check and the page's sources, so a name added on one side alone fails.
 * The last test checks answer_matches itself with near misses, because the test that runs each row
 * relies on it to judge the answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "src/shell/assets/capability.hpp"
#include "src/shell/headless/headless_shell.hpp"
#include "src/shell/ops/shell_ops.hpp"

namespace vistelo::shell::ops {
namespace {

using Answer = std::expected<json::Value, std::string>;

// Parses args, dispatches the operation as the window named by caller and returns its answer. It
// relies on dispatch answering before it returns: the callback holds references to locals, and an
// answer still empty after the call counts as a failure. When args do not parse, the failure is
// recorded and an empty object is sent instead, so the caller still gets a value to look at.
Answer call(Shell& shell, std::string_view caller, std::string_view name, std::string_view args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    std::optional<Answer> answer;
    dispatch(shell, caller, name, parsed ? *parsed : json::Value::object(),
             [&](Answer a) {
                 // Checked before the assignment, because answer is filled from the first callback
                 // on and a second one would replace it unnoticed.
                 EXPECT_FALSE(answer) << name << " answered twice";
                 answer = std::move(a);
             });
    EXPECT_TRUE(answer) << name << " did not answer";
    return answer ? *answer : Answer(std::unexpected("no answer"));
}

TEST(ShellOpTable, EveryRowIsRunAndGrantedInEveryContentWindow) {
    std::set<std::string> rows, handlers;
    for (const auto& row : op_table()) rows.insert(row.name);
    for (const auto& name : implemented_ops()) handlers.insert(name);
    // Compared as sets, so the order of rows and handlers is free.
    EXPECT_EQ(rows, handlers) << "each table row needs a handler and each handler a row";
    for (const auto& row : op_table()) {
        // Two of the five labels end in a number, so a grant must cover labels like pin-1 and not
        // just the fixed window names.
        for (std::string_view label : {"main", "fullscreen-viewer", "multi-fullscreen-viewer", "pin-1",
                                       "pin-controls-1"}) {
            auto granted = assets::check_capability(label, true, row.plugin, row.operation);
            EXPECT_TRUE(granted) << row.name << " on " << label << ": " << granted.error();
        }
    }
}

// The page reaches shell operations only through the table: no source file may spell an
// operation name the table does not hold.
TEST(ShellOpTable, PageNamesNoOperationOutsideTheTable) {
    // The source tree comes from the environment, so the test runs only where this variable names
    // the folder that holds ui/src. The ASSERT stops before a null pointer is turned into a path.
    const char* root = std::getenv("VISTELO_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    // Matches a literal in any of the three JavaScript quote styles, such as 'shell:window|show',
    // and captures the name without its quotes. A name joined from pieces does not match.
    const std::regex literal(R"(['"`](shell:[a-z_-]+\|[a-z_]+)['"`])");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "ui/src")) {
        const auto ext = entry.path().extension();
        // Tests may spell unknown names on purpose, to see them refused.
        if (entry.path().string().ends_with(".test.ts") || (ext != ".ts" && ext != ".svelte")) continue;
        ++files;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // The regex iterator points into this string, so it has to be a named object that lives as
        // long as the loop; iterating over a temporary would leave it dangling.
        const std::string body = text.str();
        for (std::sregex_iterator it(body.begin(), body.end(), literal), end; it != end; ++it) {
            EXPECT_NE(find_op((*it)[1].str()), nullptr)
                << entry.path() << " names " << (*it)[1].str() << ", which the table lacks";
        }
    }
    // Keeps the test from passing without having looked at anything, as it would if the extension
    // filter matched no file.
    EXPECT_GT(files, 10u);
}

// One valid call per row: each answers with the shape its row declares.
TEST(ShellOpDispatch, EveryRowAnswersWithItsDeclaredShape) {
    // Looked up by operation name, so a new row without an entry stops the test with a request to
    // add one. Close and destroy get windows of their own, pin-b and pin-c, because the rows share
    // one shell and a call on a window that is already gone would be refused.
    const std::map<std::string, std::string> valid = {
        {"shell:window|scale_factor", R"({"label": "main"})"},
        {"shell:window|show", "{}"},
        {"shell:window|hide", R"({"label": "pin-a"})"},
        {"shell:window|unminimize", "{}"},
        {"shell:window|set_focus", R"({"label": null})"},
        {"shell:window|close", R"({"label": "pin-b"})"},
        {"shell:window|destroy", R"({"label": "pin-c"})"},
        {"shell:window|start_dragging", "{}"},
        {"shell:window|handle_close_requests", R"({"label": "pin-a", "handle": true})"},
        {"shell:window|toggle_maximize", "{}"},
        {"shell:window|set_position", R"({"label": "pin-a", "x": -10.4, "y": 20})"},
        {"shell:window|set_size", R"({"label": "pin-a", "width": 0.2, "height": 300})"},
        {"shell:window|set_fullscreen", R"({"fullscreen": true})"},
        {"shell:window|set_cursor_visible", R"({"visible": false})"},
        {"shell:window|create", R"({"label": "pin-new", "url": "/?view=pin&id=new", "width": 320.4, "height": 200, "x": 10, "y": 20, "alwaysOnTop": true, "decorations": false})"},
        {"shell:window|list", "{}"},
        {"shell:window|set_position", R"({"x": 10, "y": 20})"},
        {"shell:window|set_max_size", R"({"label": "pin-a", "width": 400, "height": 300})"},
        {"shell:window|set_cursor_icon", R"({"label": "pin-a", "cursor": "grab"})"},
        {"shell:window|set_always_on_top", R"({"label": "pin-a", "alwaysOnTop": true})"},
        {"shell:window|set_visible_on_all_workspaces", R"({"visible": true})"},
        {"shell:monitor|list", "{}"},
        {"shell:monitor|current", "{}"},
        {"shell:monitor|primary", "{}"},
        {"shell:event|emit_to", R"({"target": "main", "event": "ping", "payload": {"n": 1}})"},
        {"shell:dialog|open", R"({"directory": true, "filters": [{"name": "Images", "extensions": ["png"]}]})"},
        {"shell:clipboard|write_text", R"({"text": "hello"})"},
    };
    // One shell serves the whole loop, so the checks after it see the combined effect of the
    // calls.
    HeadlessShell shell;
    for (std::string_view label : {"main", "pin-a", "pin-b", "pin-c"}) shell.add_window(std::string(label));
    for (const auto& row : op_table()) {
        auto it = valid.find(row.name);
        ASSERT_NE(it, valid.end()) << "add a valid call for " << row.name;
        auto answer = call(shell, "main", row.name, it->second);
        ASSERT_TRUE(answer) << row.name << ": " << answer.error();
        EXPECT_TRUE(answer_matches(row.answer, *answer)) << row.name << " answered " << json::write_compact(*answer);
    }
    EXPECT_EQ(shell.clipboard_text(), "hello");
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].target, "main");
    EXPECT_EQ(json::write_compact(shell.events()[0].payload), R"({"n":1})");
    auto windows = call(shell, "main", "shell:window|list", "{}");
    // What the loop leaves behind: pin-b was closed and pin-c destroyed, pin-a was hidden, and
    // pin-new was created visible without asking for it. Hide was aimed at pin-a, so main is still
    // shown.
    EXPECT_EQ(json::write_compact(*windows), R"([{"label":"main","visible":true},{"label":"pin-a","visible":false},{"label":"pin-new","visible":true}])");
}

TEST(ShellOpDispatch, RefusesWhatTheTableDoesNotAllow) {
    HeadlessShell shell;
    shell.add_window("main");
    shell.add_window("other");
    struct Case {
        // The error is searched for inside the answer, so a row may give just the telling part,
        // such as "not found".
        std::string_view caller, name, args, error;
    };
    // The rows go from an unknown name and a caller without permission to wrong targets, wrong or
    // missing arguments, and rules of single operations. The URL //example.com/ starts with a
    // slash like a path, yet browsers read it as another host, so a leading slash alone must not
    // be enough. The width "1" shows that a string is not converted to a number.
    const Case cases[] = {
        {"main", "shell:clipboard|read_text", "{}", "Shell operation shell:clipboard|read_text not found"},
        {"main", "shell:window|set_title", "{}", "not found"},
        {"other", "shell:window|show", "{}", "missing permission window:allow-show"},
        {"main", "shell:window|show", R"({"label": "gone"})", "window not found: gone"},
        {"main", "shell:window|show", R"({"label": 3})", "argument label of shell:window|show must be a string"},
        {"main", "shell:window|show", R"({"lable": "main"})", "shell:window|show takes no argument lable"},
        {"main", "shell:window|show", "[]", "shell:window|show takes an object of arguments"},
        {"main", "shell:event|emit_to", R"({"event": "x"})", "shell:event|emit_to needs the argument target"},
        {"main", "shell:event|emit_to", R"({"target": "nobody", "event": "x"})", "window not found: nobody"},
        {"main", "shell:event|emit_to", R"({"target": "main", "event": ""})", "an event needs a name"},
        {"main", "shell:dialog|open", R"({"filters": [{"name": "x", "extensions": [1]}]})",
         "argument filters of shell:dialog|open must be a list of {name, extensions}"},
        {"main", "shell:clipboard|write_text", "{}", "shell:clipboard|write_text needs the argument text"},
        {"main", "shell:window|create", R"({"label": "pin 1", "url": "/", "width": 1, "height": 1})",
         "a window label takes only letters, digits, '-' and '_'"},
        {"main", "shell:window|create", R"({"label": "pin-1", "url": "//example.com/", "width": 1, "height": 1})",
         "a window URL must be a path of the application"},
        {"main", "shell:window|create", R"({"label": "pin-1", "url": "https://example.com/", "width": 1, "height": 1})",
         "a window URL must be a path of the application"},
        {"main", "shell:window|create", R"({"label": "main", "url": "/", "width": 1, "height": 1})",
         "a window labelled main exists"},
        {"main", "shell:window|create", R"({"label": "pin-1", "url": "/", "width": "1", "height": 1})",
         "argument width of shell:window|create must be a number"},
        {"main", "shell:window|handle_close_requests", R"({"handle": true})",
         "the main window's close requests stay with the core"},
    };
    for (const auto& c : cases) {
        auto answer = call(shell, c.caller, c.name, c.args);
        ASSERT_FALSE(answer) << c.name << " " << c.args;
        EXPECT_NE(answer.error().find(c.error), std::string::npos) << c.name << " " << c.args << ": " << answer.error();
    }
    // A refused call must leave no trace: the emit_to and write_text rows above neither recorded
    // an event nor changed the clipboard.
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(shell.clipboard_text().empty());
}

// A page that takes over its window's close requests hears them instead of losing the window;
// the close it then asks for itself goes through.
TEST(ShellOpDispatch, APageHoldsTheWindowManagersCloseRequests) {
    HeadlessShell shell;
    for (std::string label : {"main", "pin-1", "pin-2"}) shell.add_window(label);
    // Without a label the call applies to the caller, so only pin-1 takes over its close requests
    // and pin-2 shows the default.
    ASSERT_TRUE(call(shell, "pin-1", "shell:window|handle_close_requests", R"({"handle": true})"));
    // Plays a request from the window system. For pin-1 it turns into an event and the window
    // stays; pin-2 closes without an event, hence the single event counted below.
    shell.request_close("pin-1");
    shell.request_close("pin-2");
    EXPECT_TRUE(shell.has_window("pin-1"));
    EXPECT_FALSE(shell.has_window("pin-2"));
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].target, "pin-1");
    EXPECT_EQ(shell.events()[0].event, kCloseRequestedEvent);
    // Handling is still switched on here, so if this close took the same way as request_close it
    // would only raise another event and leave the window standing.
    ASSERT_TRUE(call(shell, "pin-1", "shell:window|close", "{}"));
    EXPECT_FALSE(shell.has_window("pin-1"));
}

// The page's options reach the shell as given; sizes are whole pixels, at least one.
TEST(ShellOpDispatch, WindowCreateHandsOverThePageOptions) {
    HeadlessShell shell;
    shell.add_window("main");
    ASSERT_TRUE(call(shell, "main", "shell:window|create",
                     R"({"label": "pin-7", "url": "/?view=pin&id=7", "title": "Pin", "width": 0.4, "height": 120.5,
                         "x": -20, "y": 30, "maxWidth": 1488, "decorations": false, "alwaysOnTop": true,
                         "skipTaskbar": true, "visibleOnAllWorkspaces": true, "focusable": false, "owner": "main"})"));
    auto o = shell.created_options("pin-7");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->url, "/?view=pin&id=7");
    EXPECT_EQ(o->title, "Pin");
    // The width 0.4 rounds to 0 and is lifted to 1, while the height 120.5 rounds up to 121.
    EXPECT_EQ(o->width, 1);
    EXPECT_EQ(o->height, 121);
    // Positions have no lower limit of one as sizes do, so the negative x arrives unchanged.
    EXPECT_EQ(o->x, -20);
    EXPECT_EQ(o->y, 30);
    EXPECT_EQ(o->max_width, 1488);
    // The call sets maxWidth alone, and the limit left out stays 0, so one can be given without
    // the other.
    EXPECT_EQ(o->max_height, 0);
    EXPECT_FALSE(o->decorations);
    // The call names neither visible nor resizable, so these two show the defaults; sticky is
    // where visibleOnAllWorkspaces arrives.
    EXPECT_TRUE(o->always_on_top && o->skip_taskbar && o->sticky && o->visible && o->resizable);
    EXPECT_FALSE(o->focusable);
    EXPECT_EQ(o->owner, "main");
}

TEST(ShellOpDispatch, DialogAnswersOnePathAListOrNull) {
    HeadlessShell shell;
    shell.add_window("main");
    // Before set_dialog_answer the dialog yields no path. The answer is then null for a single
    // choice and an empty list for a multiple one, so the request decides the shape.
    EXPECT_TRUE(call(shell, "main", "shell:dialog|open", "{}")->is_null());
    EXPECT_EQ(json::write_compact(*call(shell, "main", "shell:dialog|open", R"({"multiple": true})")), "[]");
    shell.set_dialog_answer({"/a.png", "/b.png"});
    // Two paths are waiting, but a call without multiple gets the first alone, as a plain string
    // and not as a list of one.
    EXPECT_EQ(json::write_compact(*call(shell, "main", "shell:dialog|open", "{}")), R"("/a.png")");
    EXPECT_EQ(json::write_compact(*call(shell, "main", "shell:dialog|open", R"({"multiple": true})")),
              R"(["/a.png","/b.png"])");
}

TEST(ShellOpDispatch, MonitorsInPhysicalPixelsWithTheirWorkArea) {
    HeadlessShell shell;
    shell.add_window("main");
    // The primary flag is left out here and comes back as false. The work area lacks the top 64
    // rows, so its height is 2160 - 64 = 2096.
    shell.set_monitors({{"wide", {0, 0, 3840, 2160}, {0, 64, 3840, 2096}, 2.0}});
    // Compared as text, which also fixes the key order and the spelling 2.0. The sizes are not
    // divided by the scale: 3840 stays 3840.
    EXPECT_EQ(json::write_compact(*call(shell, "main", "shell:monitor|list", "{}")),
              R"([{"name":"wide","x":0,"y":0,"width":3840,"height":2160,"scaleFactor":2.0,)"
              R"("workArea":{"x":0,"y":64,"width":3840,"height":2096},"primary":false}])");
}

// The pin page places, limits and shows its cursor through these, in logical pixels and by name.
TEST(ShellOpDispatch, PinWindowGeometryAndCursor) {
    HeadlessShell shell;
    shell.add_window("main");
    shell.add_window("pin-1");
    shell.set_monitors({{"left", {0, 0, 1000, 800}, {0, 0, 1000, 760}, 2.0, true},
                        {"right", {1000, 0, 1000, 800}, {1000, 0, 1000, 760}, 1.0, false}});
    // Position arguments are multiplied by this scale, the window's own, even when the target lies
    // on the right monitor with its scale of 1.0.
    shell.set_window_scale("pin-1", 2.0);
    shell.set_window_frame("pin-1", {{0, 0, 200, 100}, {0, 0, 200, 100}});
    ASSERT_TRUE(call(shell, "pin-1", "shell:window|set_position", R"({"x": 650.4, "y": 10})"));
    // 650.4 x 2.0 = 1300.8, which rounds to 1301. Rounding before scaling would give 650 and then
    // 1300, so the order of the two steps matters.
    EXPECT_EQ(shell.window_frame("pin-1")->outer.x, 1301);
    EXPECT_EQ(shell.window_frame("pin-1")->outer.y, 20);
    auto current = call(shell, "pin-1", "shell:monitor|current", "{}");
    ASSERT_TRUE(current && current->is_object());
    // The frame is 200 wide and now runs from 1301 to 1501. Its centre at 1401 lies beyond the
    // border at 1000, so the move also changed the current monitor.
    EXPECT_EQ(current->find("name")->as_string(), "right");

    ASSERT_TRUE(call(shell, "pin-1", "shell:window|set_cursor_icon", R"({"cursor": "crosshair"})"));
    EXPECT_EQ(shell.window_cursor("pin-1"), CursorIcon::crosshair);
    // A valid CSS cursor name, but not one this operation takes. The refusal must leave the
    // crosshair set before in place.
    auto unknown = call(shell, "pin-1", "shell:window|set_cursor_icon", R"({"cursor": "pointer"})");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown cursor: pointer");
    EXPECT_EQ(shell.window_cursor("pin-1"), CursorIcon::crosshair);

    ASSERT_TRUE(call(shell, "pin-1", "shell:window|set_always_on_top", R"({"alwaysOnTop": false})"));
    ASSERT_TRUE(call(shell, "pin-1", "shell:window|set_visible_on_all_workspaces", R"({"visible": true})"));
    auto ops = shell.operations();
    // Only the presence of the two entries is checked, since the log also covers the other calls
    // of this test.
    EXPECT_NE(std::find(ops.begin(), ops.end(), "not-above pin-1"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "sticky pin-1"), ops.end());
}

// Placing, full screen and the cursor reach the shell typed, positions scaled to physical pixels.
TEST(ShellOpDispatch, WindowPlacementFullScreenAndCursor) {
    HeadlessShell shell;
    shell.add_window("main");
    shell.set_window_scale("main", 2.0);
    // 1920 x 2.0 = 3840, and -0.4 x 2.0 = -0.8 rounds to -1; rounding first would turn the y into
    // 0.
    ASSERT_TRUE(call(shell, "main", "shell:window|set_position", R"({"x": 1920, "y": -0.4})"));
    // Unlike positions, sizes are not multiplied by the scale: 1920.6 becomes 1921, and the height
    // 0 is raised to 1.
    ASSERT_TRUE(call(shell, "main", "shell:window|set_size", R"({"width": 1920.6, "height": 0})"));
    ASSERT_TRUE(call(shell, "main", "shell:window|set_fullscreen", R"({"fullscreen": true})"));
    ASSERT_TRUE(call(shell, "main", "shell:window|set_cursor_visible", R"({"visible": false})"));
    EXPECT_EQ(shell.window_cursor("main"), CursorIcon::hidden);
    ASSERT_TRUE(call(shell, "main", "shell:window|set_cursor_visible", R"({"visible": true})"));
    EXPECT_EQ(shell.window_cursor("main"), CursorIcon::page);
    const std::vector<std::string> expected = {"position main 3840,-1", "size main 1921x1", "fullscreen main",
                                               "cursor main none", "cursor main page"};
    // The whole log is compared, so the five calls must leave one entry each, in call order and
    // with nothing in between.
    EXPECT_EQ(shell.operations(), expected);
}

// The window's monitor: the one under its centre, else the one it overlaps most, else none;
// the primary is the one marked so.
TEST(ShellOpDispatch, CurrentAndPrimaryMonitor) {
    HeadlessShell shell;
    shell.add_window("main");
    shell.set_monitors({{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
                        {"right", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2160}, 2.0, false}});
    // Gives the monitor's name, or "none" for a null or failed answer, so that a row can state
    // either result as plain text.
    auto name_of = [&](std::string_view op) {
        auto answer = call(shell, "main", op, "{}");
        if (!answer || answer->is_null()) return std::string("none");
        return answer->find("name")->as_string();
    };
    struct Case {
        Rect frame;
        std::string_view current;
    };
    // In the second row the centre is 1800 + 500 = 2300, past the border at 1920, although the
    // window begins on the left monitor. In the third it is -700 + 400 = -300, on no monitor, but
    // the columns from 0 to 100 still overlap the left one. The last frame touches neither.
    const Case cases[] = {
        {{100, 100, 800, 600}, "left"},
        {{1800, 0, 1000, 600}, "right"},       // centre on the right one
        {{-700, 0, 800, 600}, "left"},         // centre off every monitor, overlapping the left
        {{-5000, -5000, 100, 100}, "none"},
    };
    for (const auto& c : cases) {
        // Both rectangles of the frame are set alike, so the expected monitor does not depend on
        // which of them is used.
        shell.set_window_frame("main", {c.frame, c.frame});
        EXPECT_EQ(name_of("shell:monitor|current"), c.current) << c.frame.x << "," << c.frame.y;
    }
    EXPECT_EQ(name_of("shell:monitor|primary"), "left");
    shell.set_monitors({});
    EXPECT_EQ(name_of("shell:monitor|primary"), "none");
}

TEST(ShellOpAnswers, ShapesRefuseNearMisses) {
    struct Case {
        std::string_view kind, value;
        bool matches;
    };
    // Refused rows stay close to accepted ones: a number in quotes, a window without visible, a
    // monitor without workArea or with nested position and size, a list with one entry that is no
    // string. The accepted monitors row has no primary key, so the shape does not insist on it.
    // The kinds monitor and paths also take null, the answer when there is no monitor or no chosen
    // path.
    const Case cases[] = {
        {"null", "null", true},
        {"null", "0", false},
        {"number", "1.5", true},
        {"number", R"("1")", false},
        {"windows", R"([{"label": "main", "visible": true}])", true},
        {"windows", R"([{"label": "main"}])", false},
        {"monitors", R"([{"name": "", "x": 0, "y": 0, "width": 1, "height": 1, "scaleFactor": 1,
                          "workArea": {"x": 0, "y": 0, "width": 1, "height": 1}}])", true},
        {"monitors", R"([{"name": "", "position": {"x": 0, "y": 0}, "size": {"width": 1, "height": 1}}])", false},
        {"monitor", "null", true},
        {"monitor", R"({"name": "m", "x": 0, "y": 0, "width": 1, "height": 1, "scaleFactor": 1})", false},
        {"paths", "null", true},
        {"paths", R"("/a")", true},
        {"paths", R"(["/a", 2])", false},
    };
    for (const auto& c : cases) {
        // The parsed value is dereferenced directly, so each row's value has to be valid JSON.
        EXPECT_EQ(answer_matches(c.kind, *json::parse(c.value)), c.matches) << c.kind << " " << c.value;
    }
}

}  // namespace
}  // namespace vistelo::shell::ops
