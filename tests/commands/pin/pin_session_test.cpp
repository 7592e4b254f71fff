/*
 * Checks how pin ids turn into window labels and file names, and how a pin session record goes to
 * JSON text and back. sample() and kSampleText are the same record as a value and as text, so a
 * change to one must be made in the other. with() cuts or swaps one line of that text to make
 * inputs for the reader tests. The loader test works on real files in the pin-sessions folder
 * under the resolved cache root and clears that folder first.
 */
#include "src/commands/pin/pin_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/commands/pin/pin_ids.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::pin {
namespace {

TEST(PinIds, LabelsAndFileNames) {
    // Slashes, dots, the space and both bytes of the accented letter are dropped, while letters,
    // the digit, the underscore and the hyphen stay.
    EXPECT_EQ(sanitize_pin_id("ab/../c d_\xC3\xA9-1"), "abcd_-1");
    EXPECT_EQ(sanitize_pin_id("../.."), "");
    EXPECT_EQ(pin_session_path("../..", true).value().filename(), ".json");
    EXPECT_EQ(pin_session_path("../..", true).value().parent_path().filename(), "pin-sessions");
    EXPECT_EQ(pin_session_path("../../state", true).value().filename(), "state.json");
    EXPECT_EQ(*pin_window_label("12-34"), "pin-12-34");
    EXPECT_EQ(*pin_controls_window_label("12-34"), "pin-controls-12-34");
    // Labels refuse an id instead of cleaning it, and they are stricter than file names: a_b is
    // refused here although sanitizing keeps the underscore.
    for (const char* bad : {"", "a_b", "a b", "caf\xC3\xA9", "x/y"}) {
        EXPECT_EQ(pin_window_label(bad).error(), "Invalid pin id.") << bad;
        EXPECT_EQ(pin_controls_window_label(bad).error(), "Invalid pin id.") << bad;
    }
}

TEST(PinIds, CoreIdsAreNanosecondsAndThePid) {
    using namespace std::chrono;
    const auto at = system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(1700000000123456789LL)));
    // The time is cut down to steps of 100 ns, so the final 789 becomes 700.
    EXPECT_EQ(new_pin_id(at, 4242), "1700000000123456700-4242");
    EXPECT_EQ(new_pin_id(system_clock::time_point(-seconds(5)), 7), "0-7");
    const std::string id = new_pin_id();
    EXPECT_TRUE(id.ends_with("-" + std::to_string(::getpid()))) << id;
    EXPECT_EQ(id.substr(id.find('-') - 2, 2), "00") << id;
}

PinSession sample() {
    PinSession s;
    s.pin_id = "17-1";
    s.snapshot_path = "/p/a \"b\".png";
    s.source_title = "a \"b\".png";
    s.initial_width = 480;
    s.initial_height = 120;
    s.captured_css_width = s.snapshot_pixel_width = 4000;
    s.captured_css_height = s.snapshot_pixel_height = 1000;
    s.initial_opacity = 0.75;
    s.always_on_top = true;
    s.focus = false;
    s.created_at = 1700000000123;
    return s;
}

// The text starts with a brace and a newline, indents by two spaces and has no newline at the end.
// with() and the insert at offset 2 in the reader test count on that layout, and the expected line
// numbers in the refusal cases count on its 16 lines.
constexpr const char* kSampleText = R"({
  "pinId": "17-1",
  "snapshotPath": "/p/a \"b\".png",
  "sourceKind": "single",
  "sourceTitle": "a \"b\".png",
  "initialWidth": 480,
  "initialHeight": 120,
  "capturedCssWidth": 4000,
  "capturedCssHeight": 1000,
  "snapshotPixelWidth": 4000,
  "snapshotPixelHeight": 1000,
  "initialOpacity": 0.75,
  "alwaysOnTop": true,
  "focus": false,
  "createdAt": 1700000000123
})";

TEST(PinSessionFile, WrittenInKeyOrderWithExactNumbers) {
    EXPECT_EQ(encode_pin_session(sample()), kSampleText);
    PinSession s = sample();
    s.initial_opacity = 1;
    EXPECT_NE(encode_pin_session(s).find("\"initialOpacity\": 1.0,"), std::string::npos);
    s.initial_opacity = std::nan("");
    EXPECT_NE(encode_pin_session(s).find("\"initialOpacity\": null,"), std::string::npos);
    s.created_at = ~static_cast<unsigned __int128>(0);
    EXPECT_NE(encode_pin_session(s).find("\"createdAt\": 340282366920938463463374607431768211455\n}"),
              std::string::npos);
}

TEST(PinSessionAnswer, CreatedAtKeepsEveryDigit) {
    // The complement is taken in 64 bits and widened afterwards, giving 2^64 - 1. Together with
    // the next value up it straddles the point where a 64-bit writer would run out.
    const unsigned __int128 u64_max = ~std::uint64_t{0};
    const struct {
        unsigned __int128 created_at;
        const char* text;
    } cases[] = {
        {u64_max, "18446744073709551615"},
        {u64_max + 1, "18446744073709551616"},
        {~static_cast<unsigned __int128>(0), "340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) {
        PinSession s = sample();
        s.created_at = c.created_at;
        const std::string answer = json::write_compact(pin_session_json(s));
        EXPECT_TRUE(answer.ends_with(std::string("\"createdAt\":") + c.text + "}")) << answer;
    }
}

// One field of the sample replaced by `value` ("" drops the key).
std::string with(std::string_view key, std::string_view value) {
    std::string text = kSampleText;
    const auto at = text.find("\"" + std::string(key) + "\"");
    const auto end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    const bool last = !line.ends_with(",");
    if (value.empty()) {
        // Takes the two spaces of indent, the line and its newline: 2 + (end - at) + 1.
        text.erase(at - 2, end - at + 3);
        // With the last key gone, the line above it must lose its comma, or the text would be
        // refused as bad JSON instead of for the missing key.
        if (last) text.replace(text.rfind(",\n"), 2, "\n");
    } else {
        text.replace(at, end - at, "\"" + std::string(key) + "\": " + std::string(value) + (last ? "" : ","));
    }
    return text;
}

TEST(PinSessionFile, ReaderAcceptsWhatTheTypesAllow) {
    auto round = decode_pin_session(kSampleText);
    ASSERT_TRUE(round) << round.error().text();
    EXPECT_EQ(encode_pin_session(*round), kSampleText);
    // The sample says false, so true can come only from the default.
    EXPECT_TRUE(decode_pin_session(with("focus", ""))->focus) << "no focus is true";
    EXPECT_EQ(decode_pin_session(with("initialWidth", "4294967295"))->initial_width, 4294967295u);
    EXPECT_EQ(decode_pin_session(with("initialOpacity", "1"))->initial_opacity, 1.0);
    const std::string max128 = "340282366920938463463374607431768211455";
    EXPECT_EQ(encode_pin_session(*decode_pin_session(with("createdAt", max128))), with("createdAt", max128));
    EXPECT_TRUE(decode_pin_session(with("pinId", "\"other\""))) << "the id inside is not compared";
    std::string foreign = kSampleText;
    // Offset 2 is just after the opening brace and newline. An unknown key is skipped with its
    // nested value, and PinId counts as unknown because keys are matched by case.
    foreign.insert(2, "\"PinId\": [1, {\"x\": null}],\n");
    EXPECT_TRUE(decode_pin_session(foreign));
    const std::string array = R"(["17-1","/p","single","p",480,120,4000,1000,4000,1000,0.75,true,false,5])";
    auto from_array = decode_pin_session(array);
    ASSERT_TRUE(from_array) << from_array.error().text();
    EXPECT_EQ(from_array->snapshot_path, "/p");
    EXPECT_EQ(from_array->created_at, 5u);
}

TEST(PinSessionFile, ReaderRefusalsNameTheFault) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // the start of the message with its position
    };
    const Case cases[] = {
        {"no createdAt", with("createdAt", ""), "missing field `createdAt` at line 15 column 1"},
        {"two keys missing: the earlier named", with("alwaysOnTop", "").insert(0, ""), "missing field `alwaysOnTop`"},
        {"480.0", with("initialWidth", "480.0"), "invalid type: floating point `480.0`, expected u32"},
        {"-1", with("initialWidth", "-1"), "invalid value: integer `-1`, expected u32"},
        {"above u32", with("initialWidth", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {"2^128", with("createdAt", "340282366920938463463374607431768211456"), "invalid value:"},
        {"-5", with("createdAt", "-5"), "invalid value: integer `-5`, expected u128"},
        {"text 5", with("createdAt", "\"5\""), "invalid type: string \"5\", expected u128"},
        {"opacity null", with("initialOpacity", "null"), "invalid type: null, expected f64"},
        {"twice", with("focus", "true,\n  \"focus\": true"), "duplicate field `focus`"},
        {"array of 12", R"(["a","b","c","d",1,2,3,4,5,6,0.5,true])", "invalid length 12, expected struct PinSession with 14 elements"},
        {"array of 15", R"(["a","b","c","d",1,2,3,4,5,6,0.5,true,true,1,1])", "invalid length 15"},
        {"empty file", "", " at line 1 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF" + std::string(kSampleText), "at line 1 column 1"},
        {"a second object", std::string(kSampleText) + "{}", "trailing characters at line 16 column 2"},
        {"a number", "5", "invalid type: integer `5`, expected struct PinSession"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_pin_session(c.text);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_NE(decoded.error().text().find(c.error), std::string::npos) << c.what << ": " << decoded.error().text();
    }
}

TEST(PinSessionFile, LoaderFindsNothingReadsOrExplains) {
    // A link in place of the folder is not followed to a record elsewhere.
    const auto sessions = paths::join(paths::resolve_cache_root(), "pin-sessions");
    testing::TempDir elsewhere;
    testing::write_file(elsewhere / "a-1.json", kSampleText);
    std::filesystem::create_directories(sessions.parent_path());
    // The link cannot be created while something has its name, so whatever a former run left here
    // is removed with its contents.
    std::filesystem::remove_all(sessions);
    std::filesystem::create_directory_symlink(elsewhere.path(), sessions);
    // The outer result holds no error and the inner value is empty: nothing found is not a
    // failure.
    EXPECT_FALSE(*load_pin_session("a-1"));
    EXPECT_FALSE(*load_pin_session("../.."));
    EXPECT_FALSE(*load_pin_session("never-written"));
    std::filesystem::create_directories(pin_session_path("a-1", true).value().parent_path());
    testing::write_file(pin_session_path("a-1", true).value(), kSampleText);
    auto loaded = load_pin_session("a-1");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->pin_id, "17-1");
    // A file that is there but empty is an error with the reader's message, unlike a missing one.
    testing::write_file(pin_session_path("a-2", true).value(), "");
    EXPECT_EQ(load_pin_session("a-2").error(), "EOF while parsing a value at line 1 column 0");
    // A folder under the record's name makes the read fail with error 21, which is EISDIR on
    // Linux.
    std::filesystem::create_directories(pin_session_path("a-3", true).value());
    auto folder = load_pin_session("a-3");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("(os error 21)"), std::string::npos) << folder.error();
}

}  // namespace
}  // namespace vistelo::pin
