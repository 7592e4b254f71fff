// The request file form: every variant written byte for byte as the golden file and read back
// by the desktop's reader to the same request.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/automation/request.hpp"
#include "common/automation/request_reader.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::automation {
namespace {

using R = AutomationRequest;

// Positional shorthand for the common options. The first three parameters are json, wait and
// focus, all bool, so a swapped pair still compiles.
GlobalOptions g(bool json, bool wait, bool focus, std::optional<std::string> output_dir = {},
                std::optional<std::string> label = {}, std::optional<std::string> ack = {}) {
    return GlobalOptions{json, wait, focus, std::move(output_dir), std::move(label), std::move(ack)};
}

struct Golden {
    std::string file;
    AutomationRequest request;
};

// One request for each command. The values include a `limit` of 18446744073709551615, which a
// double cannot hold exactly, and a label with two-byte UTF-8, quotes, a tab and a control byte.
// That label's literal is split because the `c` of `code` is a hex digit and would otherwise join
// the escape before it. ReadsTheFileFromDisk uses entry 0, so a case with an ack path has to stay
// first.
std::vector<Golden> golden_cases() {
    return {
        {"show.json", R{R::Show{g(false, true, true, {}, {}, "/cache/automation-requests/1-show.ack.json"),
                                "/photos/a b.png", {}, {}, ViewMode::Fit, 1.5}}},
        {"compare.json", R{R::Compare{g(true, false, false, "/out", "run 1"), "/a.png", "/b.png", CompareMode::Difference,
                                      true, false, true, true}}},
        {"pin.json", R{R::Pin{g(false, false, true), {}, false, true, PinSource::CompareResult, PinPosition::BottomLeft,
                              WindowSize{420, 300}, 1.0, false}}},
        {"board.json", R{R::Board{g(false, false, true), {"/a.png", "/b.png"}, {}, 9, false, true, false,
                                  ViewMode::Center, true}}},
        {"dir-compare.json", R{R::DirCompare{g(false, false, true), "/left", "/right", Pairing::SameName,
                                             StartAt::LargestDiff, CompareMode::Overlay, true, false,
                                             std::numeric_limits<std::uint64_t>::max()}}},
        {"snapshot.json", R{R::Snapshot{g(false, false, true, {}, "\xC3\x9Cn\xC3\xAF" "code \"quoted\"\tand\x01"), {},
                                        {}, SnapshotFormat::Png, true, "/shots/x.png"}}},
        {"clipboard-watch.json", R{R::ClipboardWatch{g(true, false, true), ClipboardAction::Toggle, {}, {}}}},
    };
}

TEST(RequestCodec, EveryVariantWritesItsGoldenFileAndReadsBack) {
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.file);
        // The reader below gets this golden text, not the text just written, so its check still
        // means something when the writer's output differs, which does not stop the loop.
        const std::string golden = testing::read_file(testing::source_dir() / "tests/common/automation/golden" / c.file);
        auto written = request_to_pretty_json(c.request);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, golden);
        auto read = read_automation_request_text(golden);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, c.request);
        // Dropping the five characters of `.json` leaves the command word: `dir-compare.json` must
        // read back as `dir-compare`. The golden file names are therefore part of the test.
        EXPECT_EQ(command_word(*read), c.file.substr(0, c.file.size() - 5));
    }
}

TEST(RequestCodec, ReadsTheFileFromDisk) {
    testing::TempDir dir;
    testing::write_file(dir / "r.json", *request_to_pretty_json(golden_cases()[0].request));
    // The acknowledgement goes beside the file read, not where the request says.
    R expected = golden_cases()[0].request;
    // Entry 0 names an ack file under `/cache/automation-requests`, but reading `r.json` gives
    // `r.ack.json` in the same directory.
    expected.global().ack_path = (dir / "r.ack.json").string();
    EXPECT_EQ(read_automation_request(dir / "r.json").value(), expected);
    EXPECT_FALSE(read_automation_request(dir / "missing.json").has_value());
}

TEST(RequestCodec, AbsentValuesAndNonFiniteNumbers) {
    // No ack_path key at all when absent; a zoom that is not finite is written as null and so
    // reads back as no zoom.
    R show{R::Show{g(false, false, true), {}, "/pics", {}, ViewMode::Actual, std::numeric_limits<double>::infinity()}};
    const std::string text = *request_to_pretty_json(show);
    EXPECT_EQ(text.find("ack_path"), std::string::npos);
    EXPECT_NE(text.find("\"zoom\": null"), std::string::npos);
    auto back = read_automation_request_text(text);
    ASSERT_TRUE(back.has_value());
    // Only the zoom is compared, since infinity became null and the two requests can no longer be
    // equal.
    EXPECT_EQ(std::get<R::Show>(back->command).zoom, std::nullopt);

    // A board given a folder writes "images": [] and null sync_pan; doubles keep their shortest form.
    R board{R::Board{g(false, true, true), {}, "/pics", 3, true, false, {}, ViewMode::Fit, false}};
    const std::string b = *request_to_pretty_json(board);
    EXPECT_NE(b.find("\"images\": [],"), std::string::npos);
    EXPECT_NE(b.find("\"sync_pan\": null"), std::string::npos);
    // Here nothing is lost: null and the empty list read back as the absent and empty values they
    // came from, so whole requests compare.
    EXPECT_EQ(*read_automation_request_text(b), board);

    R pin{R::Pin{g(false, true, true), "/a.png", true, true, {}, PinPosition::Center, {}, 0.35, true}};
    const std::string p = *request_to_pretty_json(pin);
    // The comma closes the pattern, so a longer form such as 0.350000 would not match.
    EXPECT_NE(p.find("\"opacity\": 0.35,"), std::string::npos);
    EXPECT_NE(p.find("\"size\": null,"), std::string::npos);
    EXPECT_EQ(*read_automation_request_text(p), pin);
}

// The byte 0xff never occurs in UTF-8, and 0xc3 opens a two-byte character that the string ends
// without finishing. In the board the bad path is second, so checking the first image alone would
// not be enough.
TEST(RequestCodec, TextThatIsNotUtf8IsRefusedNotWritten) {
    R show{R::Show{g(false, true, true), "/photos/\xff.png", {}, {}, ViewMode::Fit, {}}};
    EXPECT_FALSE(request_to_pretty_json(show).has_value());
    R board{R::Board{g(false, true, true), {"/ok.png", "/\xc3"}, {}, 9, true, false, {}, ViewMode::Fit, false}};
    EXPECT_FALSE(request_to_pretty_json(board).has_value());
}

}  // namespace
}  // namespace vistelo::automation
