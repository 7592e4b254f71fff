// Command lines to requests: what each command accepts, what it refuses, and in which order
// options are taken (the order decides which argument becomes whose value).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/src/automation/commands.hpp"
#include "cli/src/automation/invocation.hpp"
#include "cli/src/automation/options.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::cli {
namespace {

using namespace automation;
using R = AutomationRequest;
using Args = std::vector<std::string>;

// Runs whole command lines through parse_invocation and compares the error or request that comes
// back with tables of expected ones; the tests at the end call the number, size, opacity, limit
// and error helpers directly. The line tests share one pattern: SetUp fills a folder, parse reads
// a line with it as the working folder, and p gives the absolute path the outcome should hold.
// Paths are looked up on disk during parsing, so the files must exist before parse is called.
class ParseTest : public ::testing::Test {
protected:
    // One letter of content is enough: accepted rows use these files as images, so parsing tests
    // that a path names a file and does not decode it. file.txt is there to be refused as a
    // folder, and pics serves both as a good folder and as a refused image path.
    void SetUp() override {
        testing::write_file(dir / "a.png", "a");
        testing::write_file(dir / "b.png", "b");
        // Its single dash must not end a list of paths: "board --images a.png --json -d.png" has
        // to give two images.
        testing::write_file(dir / "-d.png", "d");
        testing::write_file(dir / "file.txt", "t");
        std::filesystem::create_directory(dir / "pics");
        std::filesystem::create_directory(dir / "x");
    }
    // Joins without resolving, so the name must already be in its final form. p("") would end in a
    // slash, so tests that mean the working folder use dir.path() itself.
    std::string p(std::string_view name) const { return (dir.path() / std::string(name)).native(); }
    // The folder is handed over in the Invocation, so relative paths do not depend on where the
    // test program was started.
    CliResult<AutomationRequest> parse(Args args) const { return parse_invocation(Invocation{std::move(args), dir.path(), {}, {}}); }
    // The defaults are what a line without global options gives. The label and output folder are
    // not set here; rows that need them change a copy.
    static GlobalOptions global(bool json = false, bool wait = true, bool focus = true) {
        GlobalOptions g;
        g.json = json;
        g.wait = wait;
        g.focus = focus;
        return g;
    }
    testing::TempDir dir;
};

// All four parts of the error are compared, so a line with two faults also fixes which one is
// reported.
struct Refused {
    Args args;
    // The command is what the error reports, not always the first word: a bad --view or --mode
    // value gives "unknown" although the line starts with show or compare.
    std::string command, code, message;
    std::optional<std::string> path_name = std::nullopt;  // relative to the working folder
};

TEST_F(ParseTest, RefusedLinesGiveTheFirstErrorInTakingOrder) {
    // "--label show" ends here too: show becomes the label's value and no command word remains.
    const std::string no_cmd = "Expected one of: show, compare, pin, board, dir-compare, snapshot, clipboard-watch.";
    const std::string show_one = "Pass exactly one of --image or --folder.";
    // "pin --source bogus" names no image source, so the bad value is not reported; with --current
    // added, the same value gives invalid_source.
    const std::string pin_one = "Pass exactly one of --image, --clipboard, or --current.";
    const std::string board_one = "Pass exactly one of --images or --folder.";
    // The limit rows show two stages. For dir-compare, 0 is an integer but out of range and gets
    // the message with the bounds, while 18446744073709551616 is one more than 64 bits hold and
    // already fails as an integer. For board, -1 and 7.0 fail at the first stage, 10 at the
    // second. The -1 also shows that a single dash does not make a value look like an option, or
    // the error would be missing_value.
    const std::vector<Refused> cases = {
        // The command word and the global options.
        {{}, "unknown", "missing_command", no_cmd},
        {{"--no-wait"}, "unknown", "missing_command", no_cmd},
        {{"--label", "show"}, "unknown", "missing_command", no_cmd},
        {{"--label", "--json", "show"}, "show", "missing_value", "--label requires a value."},
        {{"show", "--label"}, "show", "missing_value", "--label requires a value."},
        {{"show", "--output-dir"}, "show", "missing_value", "--output-dir requires a value."},
        {{"--jsn", "show"}, "unknown", "unknown_argument", "Unknown global argument before command: --jsn"},
        {{"--", "show"}, "unknown", "unknown_argument", "Unknown global argument before command: --"},
        {{"--JSON", "show"}, "unknown", "unknown_argument", "Unknown global argument before command: --JSON"},
        {{"--json", "--version", "--no-wait"}, "unknown", "unknown_argument",
         "Unknown global argument before command: --version"},
        {{"Show"}, "Show", "unknown_command", "Unknown Vistelo CLI command: Show"},
        {{""}, "", "unknown_command", "Unknown Vistelo CLI command: "},
        {{"--json", "-h"}, "-h", "unknown_command", "Unknown Vistelo CLI command: -h"},
        {{"help", "--json"}, "help", "unknown_command", "Unknown Vistelo CLI command: help"},
        {{"mcp", "--stdio", "--json"}, "mcp", "unknown_command", "Unknown Vistelo CLI command: mcp"},
        {{"--output-dir", "file.txt", "show", "--folder", "pics"}, "show", "invalid_output_dir",
         "--output-dir must be a directory.", "file.txt"},
        // Every --output-dir is tested, also one a later one replaces.
        {{"show", "--output-dir", "file.txt", "--output-dir", "pics"}, "show", "invalid_output_dir",
         "--output-dir must be a directory.", "file.txt"},
        {{"show", "--select", "--json"}, "show", "missing_value", "--select requires a value."},
        // show
        {{"show"}, "show", "invalid_arguments", show_one},
        {{"show", "--image", "a.png", "--folder", "pics"}, "show", "invalid_arguments", show_one},
        {{"show", "--folder", "pics", "--zoom", "2", "extra"}, "show", "unknown_argument", "Unknown argument: extra"},
        {{"show", "--image=a.png"}, "show", "unknown_argument", "Unknown argument: --image=a.png"},
        {{"show", "--image", "missing.png", "--folder", "pics"}, "show", "path_not_found", "Image path does not exist.",
         "missing.png"},
        {{"show", "--image", "pics"}, "show", "path_not_found", "Image path does not exist.", "pics"},
        {{"show", "--folder", "a.png"}, "show", "path_not_found", "Directory path does not exist.", "a.png"},
        {{"show", "--image"}, "show", "missing_value", "--image requires a value."},
        {{"show", "--image", "--folder", "pics"}, "show", "missing_value", "--image requires a value."},
        {{"show", "--image", "a.png", "--zoom", "abc"}, "show", "invalid_zoom", "--zoom must be a number."},
        {{"show", "--image", "a.png", "--view", "Actual"}, "unknown", "invalid_view",
         "--view must be fit, actual, or center."},
        {{"show", "--image", "a.png", "--view", "fit", "--view", "actual"}, "show", "unknown_argument",
         "Unknown argument: --view"},
        // compare
        {{"compare"}, "compare", "missing_argument", "--a is required."},
        {{"compare", "--b", "b.png"}, "compare", "missing_argument", "--a is required."},
        {{"compare", "--a", "a.png"}, "compare", "missing_argument", "--b is required."},
        {{"compare", "--a", "a.png", "--b", "pics"}, "compare", "path_not_found", "Image path does not exist.", "pics"},
        {{"compare", "--a", "a.png", "--b", "b.png", "--mode"}, "compare", "missing_value", "--mode requires a value."},
        {{"compare", "--a", "a.png", "--b", "b.png", "--mode", "Overlay"}, "unknown", "invalid_mode",
         "--mode must be side-by-side, difference, or overlay."},
        {{"compare", "--a", "a.png", "--b", "b.png", "--mode", "--fit", "overlay"}, "compare", "missing_value",
         "--mode requires a value."},
        {{"compare", "--a", "a.png", "--b", "b.png", "--snapshot", "true"}, "compare", "unknown_argument",
         "Unknown argument: true"},
        // pin: the source count comes before every further option
        {{"pin"}, "pin", "invalid_arguments", pin_one},
        {{"pin", "--image", "a.png", "--current"}, "pin", "invalid_arguments", pin_one},
        {{"pin", "--source", "bogus"}, "pin", "invalid_arguments", pin_one},
        {{"pin", "--image", "missing.png", "--clipboard"}, "pin", "path_not_found", "Image path does not exist.",
         "missing.png"},
        {{"pin", "--current", "--source", "bogus"}, "pin", "invalid_source",
         "--source must be browse, compare-a, compare-b, compare-result, or free-compare."},
        {{"pin", "--current", "--position", "auto"}, "pin", "invalid_position",
         "--position must be top-left, top-right, bottom-left, bottom-right, or center."},
        {{"pin", "--current", "--position", "Center"}, "pin", "invalid_position",
         "--position must be top-left, top-right, bottom-left, bottom-right, or center."},
        {{"pin", "--clipboard", "--always-on-top"}, "pin", "missing_value", "--always-on-top requires a value."},
        {{"pin", "--clipboard", "--always-on-top", "TRUE"}, "pin", "invalid_boolean",
         "--always-on-top must be true or false."},
        {{"pin", "--clipboard", "--opacity", "0.5", "--opacity", "0.7"}, "pin", "unknown_argument",
         "Unknown argument: --opacity"},
        // board: paths are tested before they are counted
        {{"board"}, "board", "invalid_arguments", board_one},
        {{"board", "--images", "a.png", "--folder", "pics"}, "board", "invalid_arguments", board_one},
        {{"board", "--images", "--limit", "3"}, "board", "missing_value", "--images requires at least one path."},
        {{"board", "--images", "a.png", "b.png", "a.png", "b.png", "a.png", "b.png", "a.png", "b.png", "a.png", "b.png"},
         "board", "too_many_images", "--images accepts at most 9 paths."},
        {{"board", "--images", "a.png", "b.png", "nope.png", "a.png", "b.png", "a.png", "b.png", "a.png", "b.png", "a.png"},
         "board", "path_not_found", "Image path does not exist.", "nope.png"},
        {{"board", "--folder", "a.png"}, "board", "path_not_found", "Directory path does not exist.", "a.png"},
        {{"board", "--images", "a.png", "--limit", "0"}, "board", "invalid_limit", "--limit must be between 1 and 9."},
        {{"board", "--images", "a.png", "--limit", "10"}, "board", "invalid_limit", "--limit must be between 1 and 9."},
        {{"board", "--images", "a.png", "--limit", "-1"}, "board", "invalid_limit", "--limit must be an integer."},
        {{"board", "--images", "a.png", "--limit", "7.0"}, "board", "invalid_limit", "--limit must be an integer."},
        {{"board", "--images", "a.png", "--limit", ""}, "board", "invalid_limit", "--limit must be an integer."},
        {{"board", "--images", "a.png", "--append", "--replace"}, "board", "invalid_arguments",
         "Pass only one of --append or --replace."},
        {{"board", "--images", "a.png", "--sync-pan", "On"}, "board", "invalid_sync_pan", "--sync-pan must be on or off."},
        {{"board", "--images", "a.png", "--view", "--snapshot"}, "board", "missing_value", "--view requires a value."},
        {{"board", "--images", "a.png", "--images", "b.png"}, "board", "unknown_argument", "Unknown argument: --images"},
        // dir-compare
        {{"dir-compare", "--a-dir", "pics"}, "dir-compare", "missing_argument", "--b-dir is required."},
        {{"dir-compare", "--a-dir", "a.png"}, "dir-compare", "path_not_found", "Directory path does not exist.", "a.png"},
        {{"dir-compare", "--a-dir", "pics", "--b-dir", "pics", "--pairing", "Sequence"}, "dir-compare",
         "invalid_pairing", "--pairing must be sequence, same-name, or normalized-name."},
        {{"dir-compare", "--a-dir", "pics", "--b-dir", "pics", "--start", "last"}, "dir-compare", "invalid_start",
         "--start must be first, largest-diff, first-missing, or first-size-mismatch."},
        {{"dir-compare", "--a-dir", "pics", "--b-dir", "pics", "--limit", "0"}, "dir-compare", "invalid_limit",
         "--limit must be between 1 and 18446744073709551615."},
        {{"dir-compare", "--a-dir", "pics", "--b-dir", "pics", "--limit", "18446744073709551616"}, "dir-compare",
         "invalid_limit", "--limit must be an integer."},
        // snapshot: workspace, then format, then the pin id rule
        {{"snapshot", "--pin-id", "7"}, "snapshot", "invalid_arguments", "--pin-id can only be used with --workspace pin."},
        {{"snapshot", "--workspace", "compare", "--pin-id", "7"}, "snapshot", "invalid_arguments",
         "--pin-id can only be used with --workspace pin."},
        {{"snapshot", "--workspace", "bogus", "--format", "jpg"}, "snapshot", "invalid_workspace",
         "--workspace must be browse, compare, free-compare, or pin."},
        {{"snapshot", "--format", "PNG", "--pin-id", "7"}, "snapshot", "invalid_format",
         "--format only supports png in the first phase."},
        {{"snapshot", "--include-ui", "yes"}, "snapshot", "invalid_boolean", "--include-ui must be true or false."},
        {{"snapshot", "--include-ui", "--output", "x"}, "snapshot", "missing_value", "--include-ui requires a value."},
        {{"snapshot", "--format", "--output", "x"}, "snapshot", "missing_value", "--format requires a value."},
        // clipboard-watch: leftovers are tested before the action rules
        {{"clipboard-watch"}, "clipboard-watch", "missing_argument",
         "Pass --on, --off, --pause, --resume, --toggle, --shortcut, or --position."},
        {{"clipboard-watch", "--on", "--off"}, "clipboard-watch", "invalid_arguments",
         "Pass only one of --on, --off, --pause, --resume, or --toggle."},
        {{"clipboard-watch", "--on", "--off", "--bogus"}, "clipboard-watch", "unknown_argument", "Unknown argument: --bogus"},
        {{"clipboard-watch", "--toggle", "--position", "center"}, "clipboard-watch", "invalid_arguments",
         "Use --shortcut/--position without --on/--off/--pause/--resume/--toggle."},
        {{"clipboard-watch", "--position", "middle"}, "clipboard-watch", "invalid_position",
         "--position must be auto, top-left, top-right, bottom-left, bottom-right, or center."},
    };
    for (const auto& c : cases) {
        std::string line;
        // Brackets keep empty arguments visible: one empty argument prints as [], and no arguments
        // print nothing.
        for (const auto& a : c.args) line += "[" + a + "]";
        SCOPED_TRACE(line);
        auto r = parse(c.args);
        // Stops the whole test, later rows included, because error() may be read only on a failed
        // result.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().command, c.command);
        EXPECT_EQ(r.error().error_code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        // Fails on an unwanted path as well as on a missing or different one, so a row without
        // path_name demands an error without a path.
        EXPECT_EQ(r.error().path, c.path_name ? std::optional(p(*c.path_name)) : std::nullopt);
    }
}

// The expected request also holds the values of options the line leaves out, so a changed default
// breaks rows here.
struct Accepted {
    Args args;
    AutomationRequest expected;
};

// Several rows put one option between another and its value to fix the order of taking. In the
// dir-compare line with "--limit --summary 5" the flag goes first, so 5 moves up behind --limit
// and becomes its value. In "snapshot --output --format png new/out.png", taking --format first
// leaves the path for --output. The refused compare line with "--mode --fit overlay" is the
// reverse: --mode is taken while --fit still follows it.
TEST_F(ParseTest, AcceptedLinesGiveTheirRequests) {
    const auto g = [](bool json, bool wait, bool focus) { return global(json, wait, focus); };
    // For the line with --label before and after the command word, where the later label wins. Its
    // --wait is followed by --no-wait, and the last one given wins there too.
    GlobalOptions labelled = global();
    labelled.label = "second";
    labelled.wait = false;
    // An empty label counts as a value, not a missing one. Its row has --no-wait before --wait, so
    // wait stays true.
    GlobalOptions empty_label = global();
    empty_label.label = "";
    // SetUp does not create this folder, so an output folder need not exist yet; file.txt is
    // refused because it exists and is not a folder.
    GlobalOptions out_dir = global();
    out_dir.output_dir = p("out");
    GlobalOptions here_dir = global();
    here_dir.output_dir = dir.path().native();

    // The rows also fix how values are read and filled in. Repeated flags such as "--clipboard
    // --clipboard" pass, unlike a repeated --view or --opacity. Plus signs and leading zeros are
    // accepted: +420x0300 is 420 by 300, and 007 is 7. Without --limit, board gets 9, but
    // dir-compare keeps the limit empty, which is not the same as the largest number. A board line
    // with neither --append nor --replace gives the same two values as one with --append.
    const std::vector<Accepted> cases = {
        {{"show", "--image", "a.png", "--json", "--no-focus"},
         R{R::Show{g(true, true, false), p("a.png"), {}, {}, ViewMode::Fit, {}}}},
        {{"show", "--folder", "pics"}, R{R::Show{global(), {}, p("pics"), {}, ViewMode::Fit, {}}}},
        {{"show", "--image", "a.png", "--select", "b.png", "--zoom", "-3", "--view", "center"},
         R{R::Show{global(), p("a.png"), {}, "b.png", ViewMode::Center, -3.0}}},
        // "." and ".." are resolved by name, so the desktop program stores one form of a path.
        {{"show", "--image", "x/../a.png"}, R{R::Show{global(), p("a.png"), {}, {}, ViewMode::Fit, {}}}},
        {{"show", "--folder", "./pics/"}, R{R::Show{global(), {}, p("pics"), {}, ViewMode::Fit, {}}}},
        {{"--label", "first", "show", "--folder", "", "--label", "second", "--wait", "--no-wait"},
         R{R::Show{labelled, {}, dir.path().native(), {}, ViewMode::Fit, {}}}},
        {{"--no-wait", "--wait", "show", "--folder", "pics", "--label", ""},
         R{R::Show{empty_label, {}, p("pics"), {}, ViewMode::Fit, {}}}},
        {{"--output-dir", "out", "show", "--folder", "pics"}, R{R::Show{out_dir, {}, p("pics"), {}, ViewMode::Fit, {}}}},
        {{"show", "--folder", "pics", "--output-dir", ""}, R{R::Show{here_dir, {}, p("pics"), {}, ViewMode::Fit, {}}}},
        {{"compare", "--a", "a.png", "--b", "b.png"},
         R{R::Compare{global(), p("a.png"), p("b.png"), CompareMode::SideBySide, true, false, false, false}}},
        {{"compare", "--fit", "--metrics", "--b", "a.png", "--a", "a.png", "--metrics", "--mode", "overlay"},
         R{R::Compare{global(), p("a.png"), p("a.png"), CompareMode::Overlay, true, false, false, true}}},
        {{"pin", "--clipboard", "--clipboard"},
         R{R::Pin{global(), {}, true, false, {}, PinPosition::TopRight, {}, 1.0, true}}},
        {{"pin", "--source", "--clipboard", "browse"},
         R{R::Pin{global(), {}, true, false, PinSource::Browse, PinPosition::TopRight, {}, 1.0, true}}},
        {{"pin", "--current", "--source", "compare-result", "--position", "center", "--size", "+420x0300", "--opacity",
          ".25", "--always-on-top", "false"},
         R{R::Pin{global(), {}, false, true, PinSource::CompareResult, PinPosition::Center, WindowSize{420, 300}, 0.25,
                  false}}},
        {{"pin", "--image", "a.png"}, R{R::Pin{global(), p("a.png"), false, false, {}, PinPosition::TopRight, {}, 1.0, true}}},
        {{"board", "--images", "a.png", "--json", "-d.png"},
         R{R::Board{g(true, true, true), {p("a.png"), p("-d.png")}, {}, 9, true, false, {}, ViewMode::Fit, false}}},
        {{"board", "--folder", "pics", "--sync-pan", "--replace", "on", "--limit", "+7", "--view", "actual", "--snapshot"},
         R{R::Board{global(), {}, p("pics"), 7, false, true, true, ViewMode::Actual, true}}},
        {{"board", "--folder", "pics", "--append", "--limit", "007", "--sync-pan", "off"},
         R{R::Board{global(), {}, p("pics"), 7, true, false, false, ViewMode::Fit, false}}},
        {{"dir-compare", "--a-dir", "pics", "--b-dir", "pics"},
         R{R::DirCompare{global(), p("pics"), p("pics"), Pairing::Sequence, StartAt::First, CompareMode::SideBySide, false,
                         false, {}}}},
        {{"dir-compare", "--limit", "--summary", "5", "--a-dir", "pics", "--b-dir", "pics", "--pairing", "normalized-name",
          "--start", "first-size-mismatch", "--mode", "difference", "--snapshot"},
         R{R::DirCompare{global(), p("pics"), p("pics"), Pairing::NormalizedName, StartAt::FirstSizeMismatch,
                         CompareMode::Difference, true, true, 5}}},
        {{"dir-compare", "--a-dir", "pics", "--b-dir", "pics", "--limit", "18446744073709551615"},
         R{R::DirCompare{global(), p("pics"), p("pics"), Pairing::Sequence, StartAt::First, CompareMode::SideBySide, false,
                         false, std::numeric_limits<std::uint64_t>::max()}}},
        {{"snapshot"}, R{R::Snapshot{global(), {}, {}, SnapshotFormat::Png, true, {}}}},
        {{"snapshot", "--pin-id", "--workspace", "pin", "p1", "--include-ui", "false"},
         R{R::Snapshot{global(), SnapshotWorkspace::Pin, "p1", SnapshotFormat::Png, false, {}}}},
        {{"snapshot", "--output", "--format", "png", "new/out.png"},
         R{R::Snapshot{global(), {}, {}, SnapshotFormat::Png, true, p("new/out.png")}}},
        {{"clipboard-watch", "--on", "--on"}, R{R::ClipboardWatch{global(), ClipboardAction::On, {}, {}}}},
        {{"clipboard-watch", "--shortcut", ""}, R{R::ClipboardWatch{global(), ClipboardAction::Configure, "", {}}}},
        {{"clipboard-watch", "--position", "auto", "--shortcut", "Ctrl+Shift+P"},
         R{R::ClipboardWatch{global(), ClipboardAction::Configure, "Ctrl+Shift+P", "auto"}}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        SCOPED_TRACE(line);
        auto r = parse(c.args);
        // The message is streamed only on failure, so error() is not called on a good result.
        ASSERT_TRUE(r.has_value()) << r.error().message;
        // Compares the whole request, so a NaN zoom could not be a row here: NaN is not equal to
        // itself.
        EXPECT_EQ(*r, c.expected);
    }
}

// Unlike --opacity, --zoom has no range: zero, negative and non-finite values all parse, so code
// that uses the zoom must expect them.
TEST_F(ParseTest, ZoomAcceptsAnyNumberAndKeepsInfinity) {
    for (const char* v : {"0", "-3", "1e3", "inf", "nan"}) {
        auto r = parse({"show", "--image", "a.png", "--zoom", v});
        ASSERT_TRUE(r.has_value()) << v;
        // Tests only that a value is there, since nan cannot be compared with an expected number.
        EXPECT_TRUE(std::get<R::Show>(r->command).zoom.has_value()) << v;
    }
    EXPECT_TRUE(std::isinf(*std::get<R::Show>(parse({"show", "--image", "a.png", "--zoom", "inf"})->command).zoom));
}

// The words are inf, infinity and nan, tried in different cases; anything else must be a decimal
// that uses up the whole text. So 1e, "5 " and 0x10 are refused.
TEST(NumberRule, AcceptsDecimalsAndTheThreeWordsOnly) {
    // An empty optional means refused. 1e999 is too large for a double, yet it is accepted as
    // infinity, so a caller that needs a finite number must test for it.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"1e0", 1.0}, {".5", 0.5},   {"5.", 5.0},        {"+0.5", 0.5}, {"-2.5E-1", -0.25}, {"1e999", INFINITY},
        {" 0.5", {}}, {"0,5", {}},   {"1e", {}},         {".", {}},     {"+", {}},          {"", {}},
        {"0x10", {}}, {"1.2.3", {}}, {"infinit", {}},    {"5 ", {}},    {"nan(1)", {}},     {"1_000", {}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        const auto got = parse_decimal(text);
        ASSERT_EQ(got.has_value(), want.has_value());
        // Exact comparison works because the finite values, such as 0.5 and -0.25, have exact
        // binary forms.
        if (want) { EXPECT_EQ(*got, *want); }
    }
    // isinf is true for both signs, so the comparison with zero is what proves that the minus was
    // kept.
    EXPECT_TRUE(std::isinf(*parse_decimal("-INF")) && *parse_decimal("-INF") < 0);
    EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
    EXPECT_TRUE(std::isinf(*parse_decimal("Infinity")));
}

TEST(ValueChecks, SizeOpacityAndLimit) {
    const std::string fmt = "--size must use <width>x<height>, such as 420x300.";
    const std::string width = "--size width must be an integer.";
    // The split is at the first x: 420x300x2 gives width 420 and height 300x2, so the height is
    // blamed. A split at the last x would blame the width.
    const std::string height = "--size height must be an integer.";
    // Zero passes as an integer and needs its own message. 0x300 is width 0 and height 300, not a
    // hexadecimal number.
    const std::string zero = "--size width and height must be greater than zero.";
    // 4294967296 is one more than an unsigned 32-bit width holds, so it is refused as no integer
    // and must not wrap to 0.
    const std::vector<std::pair<std::string, std::string>> bad_sizes = {
        {"420X300", fmt}, {"420*300", fmt}, {"x300", width},  {"-1x300", width},         {"420x", height},
        {"420x300x2", height}, {"0x300", zero}, {"420x0", zero}, {"4294967296x1", width}, {"1x+", height},
    };
    for (const auto& [v, msg] : bad_sizes) {
        auto r = parse_size(v);
        ASSERT_FALSE(r.has_value()) << v;
        EXPECT_EQ(r.error().message, msg) << v;
        EXPECT_EQ(r.error().error_code, "invalid_size");
    }
    // The largest width that fits. The extra parentheses keep the macro from taking the comma
    // inside the braces as one between its own arguments.
    EXPECT_EQ(parse_size("4294967295x1").value(), (WindowSize{4294967295u, 1}));

    // Both ends are included. -0 is negative zero, which compares equal to 0 and so is not below
    // the range.
    for (const char* v : {"0", "1", "1.0", ".25", "-0"}) EXPECT_TRUE(parse_opacity(v).has_value()) << v;
    // nan is a number to parse_decimal and must fail on the range. A test for below 0 or above 1
    // would let it through, since both comparisons are false for NaN.
    for (const char* v : {"1.0001", "-0.1", "nan", "inf"})
        EXPECT_EQ(parse_opacity(v).error().message, "--opacity must be between 0.0 and 1.0.") << v;
    EXPECT_EQ(parse_opacity("50%").error().message, "--opacity must be a number.");

    EXPECT_EQ(parse_limit("board", "+7", 9).value(), 7u);
    // A sign without digits must not be read as 0, which would give the range message.
    EXPECT_EQ(parse_limit("board", "+", 9).error().message, "--limit must be an integer.");
    EXPECT_EQ(parse_limit("board", "-", 9).error().message, "--limit must be an integer.");
    EXPECT_EQ(parse_limit("board", " 7", 9).error().message, "--limit must be an integer.");
}

// Follows an error through two steps: cli_error builds it, and cli_error_to_result turns it into a
// result with ok false. Bad bytes are replaced in the first step, as the last check reads the
// message straight from cli_error: the byte ff becomes the three bytes of U+FFFD.
TEST(GlobalErrors, BecomeFailedResults) {
    auto r = cli_error_to_result(cli_error("show", "path_not_found", "Image path does not exist.", "/x/a.png"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.command, "show");
    EXPECT_EQ(r.error_code, "path_not_found");
    EXPECT_EQ(r.path, "/x/a.png");
    // Neither step is given a workspace, so the result has none.
    EXPECT_EQ(r.workspace, std::nullopt);
    // Bytes that are not UTF-8 never reach a result as such.
    EXPECT_EQ(cli_error("show", "x", "bad \xff").message, "bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace vistelo::cli
