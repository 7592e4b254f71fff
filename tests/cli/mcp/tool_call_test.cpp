// Tool arguments to the argument list a user would type, the invalid-arguments result, and
// calls run through the console parser and executor against the fake desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/src/mcp_stdio/tool_call.hpp"
#include "common/json/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::cli::mcp {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Text that does not parse marks the test as failed and yields an empty object, so the caller goes
// on with a usable value instead of dereferencing an empty result.
json::Value args_of(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value::object();
}

struct ArgvCase {
    std::string tool;
    std::string arguments;
    // Empty can mark failure because each successful list holds at least "--json" and a command
    // word.
    Argv want;  // empty: the call fails with `fault`
    std::string fault = {};
};

TEST(McpToolArgv, ArgumentsBecomeTheTypedCommandLine) {
    // The cases fix several rules at once. A false switch such as board adds nothing, while
    // always_on_top and sync_pan write their value as true/false or on/off, and focus and wait
    // turn into --no-focus and --no-wait. Whole numbers also pass through a double:
    // 9007199254740993 is 2^53 + 1, has no exact double and comes out as 9007199254740992.
    const std::vector<ArgvCase> cases = {
        {"vistelo_show", R"({"image":"a.png","zoom":1.5})", {"--json", "show", "--image", "a.png", "--zoom", "1.5"}},
        // Own arguments in table order, then the globals, whatever the order sent.
        {"vistelo_show", R"({"label":"L","zoom":2,"view":"fit","select":"s","folder":"f","image":"i","focus":false})",
         {"--json", "show", "--image", "i", "--folder", "f", "--select", "s", "--view", "fit", "--zoom", "2",
          "--no-focus", "--label", "L"}},
        {"vistelo_show", "{}", {"--json", "show"}},
        // Numbers in plain notation, integers and doubles alike.
        {"vistelo_show", R"({"zoom":2.0})", {"--json", "show", "--zoom", "2"}},
        {"vistelo_show", R"({"zoom":1e21})", {"--json", "show", "--zoom", "1000000000000000000000"}},
        {"vistelo_show", R"({"zoom":1e-7})", {"--json", "show", "--zoom", "0.0000001"}},
        {"vistelo_show", R"({"zoom":-2})", {"--json", "show", "--zoom", "-2"}},
        {"vistelo_show", R"({"zoom":9007199254740993})", {"--json", "show", "--zoom", "9007199254740992"}},
        // Values pass exactly as sent, the empty string and leading blanks included.
        {"vistelo_show", R"({"image":"","select":" x y "})", {"--json", "show", "--image", "", "--select", " x y "}},
        {"vistelo_compare", R"({"b":"b.png","a":"a.png","metrics":true,"board":false,"snapshot":true,"mode":"overlay"})",
         {"--json", "compare", "--a", "a.png", "--b", "b.png", "--mode", "overlay", "--snapshot", "--metrics"}},
        // Keys no tool reads change nothing.
        {"vistelo_pin", R"({"image":"a.png","fit":true,"json":false,"ack_path":"/x","format":"png","Image":"b"})",
         {"--json", "pin", "--image", "a.png"}},
        {"vistelo_pin",
         R"({"always_on_top":false,"opacity":0.8,"size":"420x300","position":"top-left","source":"browse","current":true,"clipboard":false})",
         {"--json", "pin", "--current", "--source", "browse", "--position", "top-left", "--size", "420x300",
          "--opacity", "0.8", "--always-on-top", "false"}},
        {"vistelo_board", R"({"images":["a.png","b c.png"],"sync_pan":true,"limit":7.0,"append":true,"replace":false})",
         {"--json", "board", "--images", "a.png", "b c.png", "--limit", "7", "--append", "--sync-pan", "on"}},
        {"vistelo_board", R"({"images":[],"sync_pan":false,"view":"v","snapshot":true,"folder":"f"})",
         {"--json", "board", "--images", "--folder", "f", "--sync-pan", "off", "--view", "v", "--snapshot"}},
        {"vistelo_dir_compare",
         R"({"a_dir":"A","b_dir":"B","pairing":"same-name","start":"first","mode":"difference","summary":true,"snapshot":false,"limit":3})",
         {"--json", "dir-compare", "--a-dir", "A", "--b-dir", "B", "--pairing", "same-name", "--start", "first",
          "--mode", "difference", "--summary", "--limit", "3"}},
        {"vistelo_snapshot", R"({"output":"o.png","include_ui":true,"pin_id":"p1","workspace":"pin"})",
         {"--json", "snapshot", "--workspace", "pin", "--pin-id", "p1", "--include-ui", "true", "--output", "o.png"}},
        {"vistelo_snapshot", "{}", {"--json", "snapshot"}},
        // The action word stands right after the command word; configure adds none.
        {"vistelo_clipboard_watch", R"({"shortcut":"Ctrl+K","action":"on","wait":false})",
         {"--json", "clipboard-watch", "--on", "--shortcut", "Ctrl+K", "--no-wait"}},
        {"vistelo_clipboard_watch", R"({"action":"configure","position":"center"})",
         {"--json", "clipboard-watch", "--position", "center"}},
        {"vistelo_clipboard_watch", R"({"action":"resume"})", {"--json", "clipboard-watch", "--resume"}},
        {"vistelo_snapshot", R"({"focus":true,"wait":true,"output_dir":"out","label":"--x"})",
         {"--json", "snapshot", "--focus", "--wait", "--output-dir", "out", "--label", "--x"}},

        // Faults: the first argument in reading order decides.
        {"vistelo_show", R"({"image":null})", {}, "image must be a string."},
        {"vistelo_show", R"({"zoom":"2"})", {}, "zoom must be a number."},
        {"vistelo_show", R"({"zoom":true,"focus":1})", {}, "zoom must be a number."},
        {"vistelo_show", R"({"focus":"no"})", {}, "focus must be a boolean."},
        {"vistelo_show", R"({"wait":null})", {}, "wait must be a boolean."},
        {"vistelo_show", R"({"output_dir":5})", {}, "output_dir must be a string."},
        {"vistelo_show", R"({"label":[]})", {}, "label must be a string."},
        {"vistelo_compare", R"({"b":"b.png"})", {}, "a is required."},
        {"vistelo_compare", R"({"a":null,"b":"b.png"})", {}, "a is required."},
        {"vistelo_compare", R"({"a":"a.png","b":1})", {}, "b is required."},
        {"vistelo_compare", R"({"a":"a","b":"b","board":"yes"})", {}, "board must be a boolean."},
        {"vistelo_pin", R"({"size":420,"opacity":"x"})", {}, "size must be a string."},
        {"vistelo_pin", R"({"size":"x","opacity":"x","focus":3})", {}, "opacity must be a number."},
        {"vistelo_pin", R"({"always_on_top":"true"})", {}, "always_on_top must be a boolean."},
        {"vistelo_board", R"({"images":"a.png"})", {}, "images must be an array of paths."},
        {"vistelo_board", R"({"images":["a.png",3]})", {}, "images must contain only string paths."},
        {"vistelo_board", R"({"images":["a.png","--no-wait"]})", {},
         "images paths must not begin with \"--\"; write ./ before such a file name."},
        {"vistelo_board", R"({"sync_pan":null})", {}, "sync_pan must be a boolean."},
        {"vistelo_board", R"({"limit":"7"})", {}, "limit must be a number."},
        {"vistelo_dir_compare", R"({"a_dir":"A"})", {}, "b_dir is required."},
        {"vistelo_dir_compare", R"({"a_dir":"A","b_dir":"B","summary":1})", {}, "summary must be a boolean."},
        {"vistelo_snapshot", R"({"include_ui":"false"})", {}, "include_ui must be a boolean."},
        {"vistelo_clipboard_watch", "{}", {}, "action is required."},
        {"vistelo_clipboard_watch", R"({"action":1})", {}, "action is required."},
        {"vistelo_clipboard_watch", R"({"action":"On"})", {}, "action must be on, off, pause, resume, toggle, or configure."},
        {"vistelo_clipboard_watch", R"({"action":""})", {}, "action must be on, off, pause, resume, toggle, or configure."},
        {"vistelo_clipboard_watch", R"({"action":"on","shortcut":false})", {}, "shortcut must be a string."},
    };
    // At this stage types are checked, not meanings: a size of "x" is accepted, which is why the
    // fault in that case is the opacity. A tool's own arguments are read before the shared ones
    // such as focus, so with both wrong the tool's own is named.
    for (const auto& c : cases) {
        auto argv = build_tool_argv(c.tool, args_of(c.arguments));
        // The assertion stops the test before error() is read from a result that holds a value.
        if (c.want.empty()) {
            ASSERT_FALSE(argv.has_value()) << c.tool << " " << c.arguments;
            EXPECT_EQ(argv.error().message, c.fault) << c.arguments;
            // The code is the same for each fault; the message alone tells them apart.
            EXPECT_EQ(argv.error().error_code, "invalid_arguments");
        } else {
            ASSERT_TRUE(argv.has_value()) << c.tool << " " << c.arguments << ": " << argv.error().message;
            EXPECT_EQ(*argv, c.want) << c.tool << " " << c.arguments;
        }
    }
}

TEST(McpToolArgv, InvalidArgumentsResultNamesTheToolAsSent) {
    struct Case {
        std::string name, command, message;
    };
    // The command is the sent name with underscores turned into hyphens and nothing else: case and
    // a trailing blank survive, so "vistelo_show " becomes "vistelo-show " and is unknown. Even a
    // known tool appears as vistelo-board here, not as the console word board.
    for (const auto& c : std::vector<Case>{
             {"vistelo_open", "vistelo-open", "Unknown Vistelo tool: vistelo_open"},
             {"Vistelo_Show", "Vistelo-Show", "Unknown Vistelo tool: Vistelo_Show"},
             {"", "", "Unknown Vistelo tool: "},
             {"vistelo_show ", "vistelo-show ", "Unknown Vistelo tool: vistelo_show "},
             {"vistelo_board", "vistelo-board", "images must be an array of paths."},
         }) {
        // The same arguments serve all the names. An unknown name is reported without looking at
        // them, and the known tool fails on images being an object.
        auto argv = build_tool_argv(c.name, args_of(R"({"images":{}})"));
        ASSERT_FALSE(argv.has_value()) << c.name;
        automation::AutomationResult want;
        want.ok = false;
        want.command = c.command;
        want.message = c.message;
        want.error_code = "invalid_arguments";
        // Compares the whole result, so artifacts, metrics, warnings and the other fields not set
        // above must keep their defaults.
        EXPECT_EQ(argv.error(), want) << c.name;
    }
}

// Calls run in-process against the fake desktop, from a working folder of their own.
class McpToolCall : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VISTELO_APP_BIN", FAKE_DESKTOP_BIN, 1);
        ::setenv("FAKE_DESKTOP_MODE", "ack", 1);
        ::setenv("DISPLAY", ":fake", 1);  // the fake stands for a program on a display
        // Read before the next line overwrites it, so that TearDown can give the variable back to
        // later tests in this process. The other variables are simply removed afterwards.
        if (const char* c = std::getenv("VISTELO_CACHE_DIR")) saved_cache = c;
        ::setenv("VISTELO_CACHE_DIR", cache.c_str(), 1);
        // Single characters are enough: the show call further down succeeds with such a file, and
        // the fake never opens the image.
        testing::write_file(dir / "a.png", "x");
        testing::write_file(dir / "b.png", "y");
        fs::create_directories(dir / "pics");
    }
    void TearDown() override {
        ::unsetenv("VISTELO_APP_BIN");
        ::unsetenv("FAKE_DESKTOP_MODE");
        ::unsetenv("DISPLAY");
        // An absent variable is removed again instead of being set to an empty string, which would
        // be a different state.
        if (saved_cache) ::setenv("VISTELO_CACHE_DIR", saved_cache->c_str(), 1);
        else ::unsetenv("VISTELO_CACHE_DIR");
    }
    // Whatever its name suggests, tool_call_to_argv carries out the entire call and returns the
    // finished result. The folder passed to it stands in for the server's working folder; the test
    // process never changes its own.
    automation::AutomationResult call(std::string_view tool, std::string_view arguments) {
        return tool_call_to_argv(tool, args_of(arguments), dir.path());
    }
    // The one request file the call left under the cache root (beside it: the acknowledgement
    // and what the fake desktop saw).
    json::Value only_request() {
        // Names ending in .ack.json are acknowledgements, and the fake's record ends in .seen, so
        // neither is taken for a request.
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(cache / "automation-requests")) {
            const std::string name = e.path().filename().native();
            if (name.ends_with(".json") && !name.ends_with(".ack.json")) found.push_back(e.path());
        }
        // A test that uses this helper may therefore make just one call that writes a request; the
        // cache root is new for each test.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? json::Value::object() : args_of(testing::read_file(found[0]));
    }
    // Must stay above `cache`, whose initial value is built from it, since members are initialised
    // in the order they are declared.
    testing::TempDir dir;
    // Only the path is set; the folder is not created, so a test can tell from its existence
    // whether a call wrote anything.
    fs::path cache = dir / "cache";
    // Empty when the variable was not set before the test.
    std::optional<std::string> saved_cache;
};

TEST_F(McpToolCall, RequestCarriesJsonWaitAndFocusAndResolvesAgainstTheServerFolder) {
    const auto r = call("vistelo_show", R"({"image":"a.png","zoom":1.5})");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.command, "show");
    EXPECT_EQ(r.message, "Handled show.");
    // Held as a modifiable copy because ack_path is removed from it below.
    json::Value request = only_request();
    const json::Value* ack = request.find("ack_path");
    ASSERT_TRUE(ack && ack->is_string());
    // Appending the empty path adds a trailing separator, so a neighbouring folder whose name
    // merely starts with "automation-requests" would not match.
    EXPECT_TRUE(ack->as_string().starts_with((cache / "automation-requests" / "").native())) << ack->as_string();
    // The acknowledgement path is not known in advance, so it is checked by its start above and
    // then taken out, which leaves text that can be compared exactly.
    std::erase_if(request.as_object(), [](const json::Member& m) { return m.key == "ack_path"; });
    // Shows what was filled in beyond the two arguments sent: json, wait and focus are true, view
    // is "fit", and unset values are written as null instead of being left out. The image has
    // become an absolute path below the folder given to the call.
    EXPECT_EQ(json::write_compact(request),
              R"({"command":"show","json":true,"wait":true,"focus":true,"output_dir":null,"label":null,"image":")" +
                  (dir / "a.png").native() + R"(","folder":null,"select":null,"view":"fit","zoom":1.5})");
}

TEST_F(McpToolCall, NoWaitReturnsAtOnceAndNoFocusReachesTheDesktop) {
    ::setenv("FAKE_DESKTOP_MODE", "none", 1);
    // The fake exits without answering in this mode, so the success and its message come from the
    // calling side and not from an acknowledgement. The message repeats the folder as it was
    // typed, not the resolved path.
    const auto r = call("vistelo_board", R"({"folder":"pics","wait":false,"focus":false})");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Opened Vistelo Free Compare from pics.");
    const json::Value request = only_request();
    // The request is written even when nobody waits for an answer, and it carries both switches on
    // to the desktop.
    EXPECT_EQ(request.find("wait")->as_bool(), false);
    EXPECT_EQ(request.find("focus")->as_bool(), false);
    EXPECT_EQ(request.find("json")->as_bool(), true);
}

TEST_F(McpToolCall, ConsoleRuleFailuresKeepTheirConsoleForm) {
    struct Case {
        std::string tool, arguments, command, error_code, message;
    };
    // These arguments have the right JSON types, so they pass build_tool_argv and are refused
    // later, by the console rules. That is visible in the command, which is the console word such
    // as board and not vistelo-board. The label "--x" shows the split: the argument list is built
    // with it, then the parser takes it for an option and reports a missing value.
    const std::vector<Case> cases = {
        {"vistelo_board", R"({"folder":"pics","limit":7.5})", "board", "invalid_limit", "--limit must be an integer."},
        {"vistelo_board", R"({"folder":"pics","limit":-1})", "board", "invalid_limit", "--limit must be an integer."},
        {"vistelo_board", R"({"images":[]})", "board", "missing_value", "--images requires at least one path."},
        {"vistelo_show", R"({"image":"a.png","label":"--x"})", "show", "missing_value", "--label requires a value."},
        {"vistelo_show", R"({"select":"--json"})", "show", "missing_value", "--select requires a value."},
        {"vistelo_clipboard_watch", R"({"action":"configure"})", "clipboard-watch", "missing_argument",
         "Pass --on, --off, --pause, --resume, --toggle, --shortcut, or --position."},
        {"vistelo_clipboard_watch", R"({"action":"on","shortcut":"Ctrl+K"})", "clipboard-watch", "invalid_arguments",
         "Use --shortcut/--position without --on/--off/--pause/--resume/--toggle."},
        {"vistelo_show", R"({"image":"missing.png"})", "show", "path_not_found", ""},
    };
    // The cases share one cache root, so the check after the loop covers all of them together.
    for (const auto& c : cases) {
        const auto r = call(c.tool, c.arguments);
        EXPECT_FALSE(r.ok) << c.arguments;
        EXPECT_EQ(r.command, c.command) << c.arguments;
        EXPECT_EQ(r.error_code.value_or(""), c.error_code) << c.arguments << ": " << r.message;
        // An empty message means that the text is not compared, as for the missing file, where the
        // error code is enough.
        if (!c.message.empty()) {
            EXPECT_EQ(r.message, c.message) << c.arguments;
        }
    }
    // Nothing was written for any of them.
    EXPECT_FALSE(fs::exists(cache / "automation-requests") && !fs::is_empty(cache / "automation-requests"));
}

TEST_F(McpToolCall, ArgumentFaultsWriteNothingAndStartNothing) {
    // Both arguments have the wrong type; size belongs to the tool itself and is read before
    // focus, so it is the one reported.
    const auto r = call("vistelo_pin", R"({"size":420,"focus":"x"})");
    EXPECT_EQ(r.message, "size must be a string.");
    // The hyphenated tool name shows that the call ended before the console parser, which would
    // have reported pin.
    EXPECT_EQ(r.command, "vistelo-pin");
    // Stricter than the check in the previous test: the cache root as a whole must be missing or
    // empty, not just its request folder.
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

TEST_F(McpToolCall, FailedAcknowledgementIsAResultNotAnError) {
    ::setenv("FAKE_DESKTOP_MODE", "fail", 1);
    // `current` needs no file, so the call gets as far as the desktop. The fake then publishes a
    // record with ok set to false, and its code and message must come back unchanged.
    const auto r = call("vistelo_pin", R"({"current":true})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_code.value_or(""), "pin_failed");
    EXPECT_EQ(r.message, "Pin window failed.");
}

}  // namespace
}  // namespace vistelo::cli::mcp
