// The desktop's strict request reader: what it accepts, what it refuses and which fault it
// names first. Faults of the text and the tag carry a position; faults of keys do not.
#include <gtest/gtest.h>

#include "common/automation/request_reader.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::automation {
namespace {

using R = AutomationRequest;

const std::string G = R"("json":false,"wait":true,"focus":true)";
// Puts the tag first and `members` after it verbatim, so a case can pass faulty text. `members`
// must not be empty, or the comma before it would be left dangling.
std::string obj(const std::string& command, const std::string& members) {
    return R"({"command":")" + command + "\"," + members + "}";
}
// The smallest valid show request. `extra` is appended as raw text and has to bring its own
// leading comma, as in `,"zoom":2`; the other builders with an `extra` share this rule.
std::string show(const std::string& extra = "") { return obj("show", G + R"(,"view":"fit")" + extra); }
// Builds a compare request minus the members named in `drop`. A case that tests a bad `fit` drops
// the valid one and appends its own; with both present the reader would report a duplicate instead
// of the bad value.
std::string compare_without(const std::string& drop, const std::string& extra = "") {
    std::string m = G;
    // Names in `drop` are wrapped in angle brackets so that the search matches whole names, not
    // parts of longer ones. The values are raw JSON, so strings carry their own quotes.
    for (const auto& kv : std::vector<std::pair<std::string, std::string>>{
             {"a_path", "\"/a\""}, {"b_path", "\"/b\""}, {"mode", "\"overlay\""}, {"fit", "true"},
             {"snapshot", "false"}, {"board", "false"}, {"metrics", "false"}})
        if (drop.find("<" + kv.first + ">") == std::string::npos) m += ",\"" + kv.first + "\":" + kv.second;
    return obj("compare", m + extra);
}
// `opacity` is required, so leaving it out serves two ends: testing its absence, and appending a
// faulty one without making a duplicate.
std::string pin(const std::string& extra, bool with_opacity = true) {
    return obj("pin", G + R"(,"clipboard":true,"current":false,"position":"center","always_on_top":true)" +
                          (with_opacity ? R"(,"opacity":0.5)" : "") + extra);
}
// `images` is a whole member with its leading comma, so a case can swap in a bad list or pass an
// empty string to leave the key out. `limit` is fixed here; cases for a bad limit use obj, since a
// second `limit` is refused as a duplicate.
std::string board(const std::string& extra, const std::string& images = R"(,"images":[])") {
    return obj("board", G + images + R"(,"limit":9,"append":true,"replace":false,"view":"fit","snapshot":false)" + extra);
}
std::string snapshot(const std::string& extra) { return obj("snapshot", G + R"(,"format":"png","include_ui":true)" + extra); }
// The action is left to the caller, so the argument starts with a member, not with a comma.
std::string clip(const std::string& action_and_more) { return obj("clipboard-watch", G + "," + action_and_more); }
// Works like compare_without, with the common options replaceable as well. That lets a case break
// both kinds of key at once: `"json":1` with `summary` dropped is reported as the missing
// `summary`, since a command's own keys are judged before the common ones. `limit` is optional and
// not in the list, so a case can append it without dropping anything.
std::string dir_without(const std::string& drop, const std::string& extra = "", const std::string& globals = G) {
    std::string m = globals;
    for (const auto& kv : std::vector<std::pair<std::string, std::string>>{
             {"a_dir", "\"/l\""}, {"b_dir", "\"/r\""}, {"pairing", "\"sequence\""}, {"start", "\"first\""},
             {"mode", "\"overlay\""}, {"summary", "false"}, {"snapshot", "false"}})
        if (drop.find("<" + kv.first + ">") == std::string::npos) m += ",\"" + kv.first + "\":" + kv.second;
    return obj("dir-compare", m + extra);
}

// For example, nested(2) gives `[[]]`, which makes three levels with the request object around it.
std::string nested(int depth) {  // `depth` levels inside the request object
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// `positioned` tells how `message` is compared: as a prefix followed by ` at line ` when true, as
// the whole error when false, which also proves that no position was added.
struct Refusal {
    std::string text;
    std::string message;
    bool positioned;
};

// Where a text holds several faults, the expected message pins down which check runs first.
// `{"command":"bogus", !!!` fails on the tag, which is met before the broken text, but with
// `"json": !!!` in front of the tag the broken value is reported.
TEST(RequestReader, RefusesWithTheFirstFault) {
    // Compared as text, so a new, renamed or reordered command changes this message.
    const std::string words = "expected one of `show`, `compare`, `pin`, `board`, `dir-compare`, `snapshot`, `clipboard-watch`";
    // Some cases show rules that are easy to upset. `"fit":1,"a_path":7` names the fault of `fit`,
    // which comes first in the text, while in `"json":null,"a_path":7` the later `a_path` wins
    // because `json` is a common option. A repeated key is a duplicate even if its first value is
    // null. Whole numbers written as `1.0` or `420.0` are refused for integer fields, and
    // 4294967296 is one above the largest u32. Key names are case-sensitive, so `Action` is
    // ignored and `action` counts as missing.
    const std::vector<Refusal> cases = {
        // The text and the tag.
        {"", "EOF while parsing a value", true},
        {"  \n", "EOF while parsing a value", true},
        {"null", "invalid type: null, expected internally tagged enum AutomationRequest", true},
        {"5", "invalid type: integer `5`, expected internally tagged enum AutomationRequest", true},
        {"{}", "missing field `command`", true},
        {"[]", "missing field `command`", true},
        {"{" + G + "}", "missing field `command`", true},
        {R"({"Command":"show",)" + G + R"(,"view":"fit"})", "missing field `command`", true},
        {R"({"command":"show","command":"show",)" + G + R"(,"view":"fit"})", "duplicate field `command`", true},
        {R"({"command":"Show"})", "unknown variant `Show`, " + words, true},
        {R"({"command":"dir_compare"})", "unknown variant `dir_compare`, " + words, true},
        {R"({"command":"bogus", !!!)", "unknown variant `bogus`, " + words, true},
        {R"({"json": !!!, "command":"bogus"})", "expected value", true},
        {R"({"command":1})", "invalid type: integer `1`, expected variant identifier", true},
        {R"({"command":null})", "invalid type: null, expected variant identifier", true},
        {show() + " x", "trailing characters", true},
        {R"(["show"])", "invalid type: sequence, expected struct variant AutomationRequest::Show", false},
        {R"(["clipboard-watch", {}])", "invalid type: sequence, expected struct variant AutomationRequest::ClipboardWatch", false},
        {"[\"dir-compare\"," + dir_without("") + "]", "invalid type: sequence, expected struct variant AutomationRequest::DirCompare", false},
        // Own keys: the first faulty member, then the first missing key, then the common options.
        {obj("show", R"("view":"fit")"), "missing field `json`", false},
        {obj("show", R"("wait":true)"), "missing field `view`", false},
        {compare_without("<b_path><metrics>"), "missing field `b_path`", false},
        {board("", ""), "missing field `images`", false},
        {obj("snapshot", G), "missing field `format`", false},
        {pin("", false), "missing field `opacity`", false},
        {compare_without("<fit>", R"(,"fit":1)"), "invalid type: integer `1`, expected a boolean", false},
        {compare_without("<fit>", R"(,"fit":null)"), "invalid type: null, expected a boolean", false},
        {compare_without("<fit>", R"(,"fit":"true")"), "invalid type: string \"true\", expected a boolean", false},
        {compare_without("<a_path>", R"(,"a_path":7)"), "invalid type: integer `7`, expected a string", false},
        {compare_without("<fit><a_path>", R"(,"fit":1,"a_path":7)"), "invalid type: integer `1`, expected a boolean", false},
        {obj("compare", R"("json":null,"a_path":7)"), "invalid type: integer `7`, expected a string", false},
        {show(R"(,"image":null,"image":"/a.png")"), "duplicate field `image`", false},
        {show(R"(,"zoom":"2")"), "invalid type: string \"2\", expected f64", false},
        {pin(R"(,"opacity":null)", false), "invalid type: null, expected f64", false},
        {board(R"(,"limit":-1)"), "duplicate field `limit`", false},
        {obj("board", G + R"(,"images":[],"limit":-1)"), "invalid value: integer `-1`, expected usize", false},
        {obj("board", G + R"(,"images":[],"limit":1.0)"), "invalid type: floating point `1.0`, expected usize", false},
        {obj("board", G + R"(,"images":[],"limit":null)"), "invalid type: null, expected usize", false},
        {board("", R"(,"images":"/a.png")"), "invalid type: string \"/a.png\", expected a sequence", false},
        {board("", R"(,"images":["/a.png",3])"), "invalid type: integer `3`, expected a string", false},
        // Words.
        {obj("show", G + R"(,"view":"Fit")"), "unknown variant `Fit`, expected one of `fit`, `actual`, `center`", false},
        {obj("show", G + R"(,"view":" fit")"), "unknown variant ` fit`, expected one of `fit`, `actual`, `center`", false},
        {obj("show", G + R"(,"view":"")"), "unknown variant ``, expected one of `fit`, `actual`, `center`", false},
        {obj("show", G + R"(,"view":{"center":0})"), "invalid type: integer `0`, expected unit", false},
        {obj("show", G + R"(,"view":{"zoom":null})"), "unknown variant `zoom`, expected one of `fit`, `actual`, `center`", false},
        {obj("show", G + R"(,"view":{})"), "invalid value: map, expected map with a single key", false},
        {obj("show", G + R"(,"view":{"fit":null,"actual":null})"), "invalid value: map, expected map with a single key", false},
        {obj("show", G + R"(,"view":null)"), "invalid type: null, expected string or map", false},
        {obj("show", G + R"(,"view":0)"), "invalid type: integer `0`, expected string or map", false},
        {obj("show", G + R"(,"view":true)"), "invalid type: boolean `true`, expected string or map", false},
        {compare_without("<mode>", R"(,"mode":"Overlay")"),
         "unknown variant `Overlay`, expected one of `side-by-side`, `difference`, `overlay`", false},
        {obj("pin", G + R"(,"position":"auto")"),
         "unknown variant `auto`, expected one of `top-left`, `top-right`, `bottom-left`, `bottom-right`, `center`", false},
        {pin(R"(,"source":"compare")"),
         "unknown variant `compare`, expected one of `browse`, `compare-a`, `compare-b`, `compare-result`, `free-compare`", false},
        {snapshot(R"(,"workspace":"compare-a")"),
         "unknown variant `compare-a`, expected one of `browse`, `compare`, `free-compare`, `pin`", false},
        {snapshot(R"(,"workspace":null,"workspace":"pin")"), "duplicate field `workspace`", false},
        {obj("snapshot", G + R"(,"format":"PNG","include_ui":true)"), "unknown variant `PNG`, expected `png`", false},
        {clip(R"("action":"On")"),
         "unknown variant `On`, expected one of `on`, `off`, `pause`, `resume`, `toggle`, `configure`", false},
        {clip(R"("action":{"on":null,"off":null})"), "invalid value: map, expected map with a single key", false},
        {clip(R"("Action":"on")"), "missing field `action`", false},
        // Window size.
        {pin(R"(,"size":{"width":420})"), "missing field `height`", false},
        {pin(R"(,"size":{})"), "missing field `width`", false},
        {pin(R"(,"size":{"width":1,"width":2,"height":3})"), "duplicate field `width`", false},
        {pin(R"(,"size":[])"), "invalid length 0, expected struct WindowSize with 2 elements", false},
        {pin(R"(,"size":[420])"), "invalid length 1, expected struct WindowSize with 2 elements", false},
        {pin(R"(,"size":[420,300,1])"), "invalid length 3, expected 2 elements in sequence", false},
        {pin(R"(,"size":{"width":-1,"height":1})"), "invalid value: integer `-1`, expected u32", false},
        {pin(R"(,"size":{"width":4294967296,"height":1})"), "invalid value: integer `4294967296`, expected u32", false},
        {pin(R"(,"size":{"width":420.5,"height":1})"), "invalid type: floating point `420.5`, expected u32", false},
        {pin(R"(,"size":{"width":420.0,"height":1})"), "invalid type: floating point `420.0`, expected u32", false},
        {pin(R"(,"size":{"width":null,"height":1})"), "invalid type: null, expected u32", false},
        {pin(R"(,"size":"420x300")"), "invalid type: string \"420x300\", expected struct WindowSize", false},
        // The common options.
        {obj("show", R"("view":"fit","json":null,"wait":true,"focus":true)"), "invalid type: null, expected a boolean", false},
        {obj("show", R"("view":"fit","json":true,"wait":"false","focus":true)"),
         "invalid type: string \"false\", expected a boolean", false},
        {show(R"(,"label":7)"), "invalid type: integer `7`, expected a string", false},
        {obj("show", R"("view":"fit","wait":true)"), "missing field `json`", false},
        {obj("show", R"("view":"fit","JSON":true,"wait":true,"focus":true)"), "missing field `json`", false},
        {show(R"(,"ack_path":null,"ack_path":"/x.ack.json")"), "duplicate field `ack_path`", false},
        {show(R"(,"json":false)"), "duplicate field `json`", false},
        // dir-compare.
        {dir_without("", R"(,"limit":-1)"), "invalid value: integer `-1`, expected usize", false},
        {dir_without("", R"(,"limit":2.5)"), "invalid type: floating point `2.5`, expected usize", false},
        {dir_without("", R"(,"limit":"5")"), "invalid type: string \"5\", expected usize", false},
        {dir_without("", R"(,"limit":null,"limit":null)"), "duplicate field `limit`", false},
        {dir_without("", R"(,"a_dir":5)"), "duplicate field `a_dir`", false},
        {dir_without("<a_dir>", R"(,"a_dir":null)"), "invalid type: null, expected a string", false},
        {dir_without("<b_dir>", R"(,"b_dir":5)"), "invalid type: integer `5`, expected a string", false},
        {dir_without("<pairing>", R"(,"pairing":"Sequence")"),
         "unknown variant `Sequence`, expected one of `sequence`, `same-name`, `normalized-name`", false},
        {dir_without("<start>", R"(,"start":"last")"),
         "unknown variant `last`, expected one of `first`, `largest-diff`, `first-missing`, `first-size-mismatch`", false},
        {dir_without("<start>", R"(,"start":0)"), "invalid type: integer `0`, expected string or map", false},
        {dir_without("<mode>", R"(,"mode":null)"), "invalid type: null, expected string or map", false},
        {dir_without("<start>", R"(,"start":{"largest-diff":1})"), "invalid type: integer `1`, expected unit", false},
        {dir_without("<pairing>", R"(,"pairing":{})"), "invalid value: map, expected map with a single key", false},
        {dir_without("<summary>", R"(,"summary":null)"), "invalid type: null, expected a boolean", false},
        {dir_without("<snapshot>", R"(,"snapshot":"true")"), "invalid type: string \"true\", expected a boolean", false},
        {dir_without("<a_dir><b_dir>"), "missing field `a_dir`", false},
        {dir_without("<snapshot>", "", R"("wait":true,"focus":true)"), "missing field `snapshot`", false},
        {dir_without("<summary>", "", R"("json":1,"wait":true,"focus":true)"), "missing field `summary`", false},
        {dir_without("<a_dir>", R"(,"A_DIR":"/l")"), "missing field `a_dir`", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_automation_request_text(c.text);
        ASSERT_FALSE(r.has_value());
        if (c.positioned) {
            // The line and column numbers themselves are not compared, only that they follow the
            // message.
            EXPECT_TRUE(r.error().starts_with(c.message + " at line ")) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.message);
        }
    }
}

// A request file may nest 128 levels of arrays and objects, the request object being the first.
TEST(RequestReader, ReadsRequestFilesNested128LevelsDeep) {
    // `levels` in all, alternating arrays and objects below the request object.
    const auto request_nested = [](std::size_t levels) {
        // Levels count from the request object, so the loop opens one fewer. For `levels` 3 the
        // member reads `"extra":[{"k":0}]`; closers go in at the front so that they mirror the
        // openers.
        std::string open, close;
        for (std::size_t i = 1; i < levels; ++i) {
            open += i % 2 ? "[" : R"({"k":)";
            close.insert(0, i % 2 ? "]" : "}");
        }
        return show(R"(,"extra":)" + open + "0" + close);
    };
    struct Case {
        std::size_t levels;
        bool read;
    };
    testing::TempDir dir;
    // One below the limit, the limit itself and one above it, so an off-by-one in either direction
    // shows.
    for (const Case& c : {Case{127, true}, Case{128, true}, Case{129, false}}) {
        SCOPED_TRACE(c.levels);
        const std::string text = request_nested(c.levels);
        testing::write_file(dir / "request.json", text);
        auto r = read_automation_request(dir / "request.json");
        if (c.read) {
            ASSERT_TRUE(r.has_value()) << r.error();
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments. The text has no `ack_path`, and the expected request shows that none is
            // made up from the file's name.
            EXPECT_EQ(*r, (R{R::Show{GlobalOptions{false, true, true, {}, {}, {}}, {}, {}, {}, ViewMode::Fit, {}}}));
            continue;
        }
        ASSERT_FALSE(r.has_value());
        // At the opening bracket of the 129th level: the 128th after the request's own brace.
        std::size_t at = text.find(R"("extra":)") + 8;
        // `at` starts on the first bracket after `"extra":`, which is eight characters long. The
        // increment also runs after the 128th bracket is found, so `at` ends one past its
        // zero-based index, which is its column counted from 1.
        for (int opened = 0; opened < 128; ++at)
            if (text[at] == '[' || text[at] == '{') ++opened;
        EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column " + std::to_string(at)) << text;
    }
}

// Each text in the first list has to give the very same request. The last one puts 126 arrays
// inside the request object, 127 levels in all and one short of the limit. An optional key set to
// null counts as absent, and `JSON` is just an unknown key, so its 5 is not judged.
TEST(RequestReader, AcceptsFreedomsOfTheFormat) {
    // Order is free, unknown keys and other commands' keys are ignored, escapes are decoded.
    const std::vector<std::string> same_show = {
        show(),
        R"({"json":false,"view":"fit","wait":true,"focus":true,"command":"show"})",
        R"({"focus":true,"extra":{"deep":[1,2]},"wait":true,"command":"show","a_path":7,"json":false,"view":"f\u0069t"})",
        show(R"(,"image":null,"zoom":null,"output_dir":null,"JSON":5)"),
        show(R"(,"view2":1,"extra":)" + nested(126)),
    };
    for (const auto& text : same_show) {
        SCOPED_TRACE(text);
        auto r = read_automation_request_text(text);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, (R{R::Show{GlobalOptions{false, true, true, {}, {}, {}}, {}, {}, {}, ViewMode::Fit, {}}}));
    }

    // EXPECT is used because ASSERT returns without a value and would not compile in a lambda that
    // returns a request. After a failure the default request is handed on, and a std::get for
    // another command then throws, which fails the test as well.
    const auto read = [](const std::string& text) {
        auto r = read_automation_request_text(text);
        EXPECT_TRUE(r.has_value()) << text << ": " << r.error();
        return r.value_or(R{});
    };
    // An integer is accepted where a double is expected, though not the reverse.
    EXPECT_EQ(std::get<R::Show>(read(show(R"(,"zoom":2)")).command).zoom, 2.0);
    // A word may also come as a map with that word as its single key. An empty map passes as the
    // unit value, as null does for `start` below, whereas 0 is refused.
    EXPECT_EQ(std::get<R::Show>(read(obj("show", G + R"(,"view":{"center":{}})")).command).view, ViewMode::Center);
    EXPECT_EQ(read(show(R"(,"label":"")")).global().label, "");
    // The reader passes values on without bounds and without relating keys.
    const auto p = std::get<R::Pin>(read(obj("pin", G + R"(,"image":"/a","clipboard":true,"current":true,"position":"center",)"
                                                     R"("always_on_top":true,"opacity":5,"size":{"height":3,"x":[],"width":0})"))
                                        .command);
    // Height comes first in the text and the unknown `x` is skipped, so members are matched by
    // name: width 0, height 3.
    EXPECT_EQ(p.size, (WindowSize{0, 3}));
    EXPECT_EQ(p.opacity, 5.0);
    EXPECT_TRUE(p.image && p.clipboard && p.current);
    // The size is in its array form here, which needs exactly two elements; `[420]` and
    // `[420,300,1]` are refused above.
    EXPECT_EQ(std::get<R::Pin>(read(obj("pin", G + R"(,"clipboard":true,"current":false,"position":"center","always_on_top":true,"opacity":-1,"size":[420,300])")).command).opacity, -1.0);
    const auto b = std::get<R::Board>(read(obj("board", G + R"(,"images":["1","2","3","4","5","6","7","8","9","10"],"limit":0,"append":true,"replace":true,"view":"fit","snapshot":false,"sync_pan":null,"folder":"/f")")).command);
    // Ten images stay ten although `limit` is 0, and `append` and `replace` are both true without
    // being refused.
    EXPECT_EQ(b.images.size(), 10u);
    EXPECT_EQ(b.limit, 0u);
    EXPECT_EQ(b.sync_pan, std::nullopt);
    // This position is free text, whereas a pin's position must be one of five words.
    EXPECT_EQ(std::get<R::ClipboardWatch>(read(clip(R"("action":"configure","position":"anything")")).command).position,
              "anything");
    const auto d = std::get<R::DirCompare>(read(dir_without("<a_dir><start>", R"(,"a\u005fdir":"","limit":0,"start":{"largest-diff":null})")).command);
    EXPECT_EQ(d.a_dir, "");
    EXPECT_EQ(d.limit, 0u);
    EXPECT_EQ(d.start, StartAt::LargestDiff);
    // For dir-compare a null limit means none, distinct from the 0 above; for a board null is
    // refused as not a usize.
    EXPECT_EQ(std::get<R::DirCompare>(read(dir_without("", R"(,"limit":null)")).command).limit, std::nullopt);
}

}  // namespace
}  // namespace vistelo::automation
