/*
 * Pins how the app state record is encoded, decoded and kept on disk. The encoding and decoding
 * tests work on text and parsed values alone, while those on the StateFile fixture go through the
 * real file in the app-data folder, which is emptied before each of them. The disk tests follow
 * the path from write or update through the file to read, including the copy kept of an
 * undecodable file and a run with several writers at once. They share one fixed path, so they must
 * not run side by side in processes that use the same app-data folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/paths/paths.hpp"
#include "src/commands/state/app_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::state {
namespace {

namespace fs = std::filesystem;

// The result is dereferenced unchecked, so these tests need an environment in which the app-data
// path can be worked out.
fs::path state_path() { return *paths::app_data_path(kStateFileName); }

class StateFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        // Removes the whole folder rather than just the state file, so kept copies and temp files
        // go too. It also clears the plain file that AFailedWriteIsReported leaves in the folder's
        // place. The error code overload keeps a failed removal from throwing.
        fs::remove_all(state_path().parent_path(), ec);
    }
};

// Key order, two-space indent and default values are all part of the expected bytes. The 28 keys
// take one line each, and with the two braces that makes 30 lines. A new field or a changed
// default means updating this text as well as the size and line counts below.
constexpr const char* kDefaultFile = R"({
  "single_folder": "",
  "single_last_image": "",
  "compare_folder_a": "",
  "compare_a_last_image": "",
  "compare_folder_b": "",
  "compare_b_last_image": "",
  "compare_page_mode": "",
  "last_tab": "",
  "language_mode": "",
  "theme_mode": "",
  "thumbnail_cache_enabled": false,
  "pin_max_edge": 480,
  "clipboard_auto_pin_enabled": false,
  "clipboard_auto_pin_paused": false,
  "clipboard_auto_pin_shortcut": "Ctrl+Alt+A",
  "clipboard_auto_pin_position": "auto",
  "app_id": "",
  "product_domain": "",
  "platform": "",
  "channel": "",
  "accepted_legal_revision": "",
  "accepted_at": "",
  "version_code": 0,
  "legal_content_hash": "",
  "user_agreement_url": "",
  "privacy_policy_url": "",
  "accepted_app_version_code": 0,
  "accepted_locale": ""
})";

TEST(AppStateEncoding, DefaultsGolden) {
    const std::string text = encode_app_state(default_app_state());
    EXPECT_EQ(text, kDefaultFile);
    EXPECT_EQ(text.size(), 769u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 29);  // 30 lines, no final line feed
}

TEST(AppStateEncoding, EscapesSurviveARoundTrip) {
    AppState s;
    s.single_folder = "C:\\pics \"q\"";
    // The raw string below shows what is escaped: the line feed and the control byte 0x1f are, the
    // slash and the é are not.
    s.theme_mode = "line\nfeed\x1f/é";
    // Zero differs from the default of 480, so this shows that a zero is written out and read back
    // as zero, not taken as unset.
    s.pin_max_edge = 0;
    const auto text = encode_app_state(s);
    EXPECT_NE(text.find(R"("single_folder": "C:\\pics \"q\"")"), std::string::npos);
    EXPECT_NE(text.find(R"("theme_mode": "line\nfeed\u001f/é")"), std::string::npos);
    EXPECT_NE(text.find(R"("pin_max_edge": 0,)"), std::string::npos);
    EXPECT_EQ(decode_app_state_text(text), s);
}

// One input text with its expected outcome. An empty `error` accepts any message, since every
// string starts with the empty one.
struct DecodeCase {
    const char* text;
    bool ok;
    const char* error;  // message start when refused, for the cases where wording matters
};

AppState with_edge(std::uint32_t edge) {
    AppState s;
    s.pin_max_edge = edge;
    return s;
}

TEST(AppStateDecoding, StrictFileRules) {
    // Whitespace around the document is fine, but a byte order mark or trailing text is not. An
    // empty array passes because the array form may stop early. Numbers must be written as plain
    // integers in range: 480.0 and 4.8e2 are refused although they equal 480, and 4294967296 is
    // one past the largest u32. Key names are case-sensitive, so `Theme_Mode` is an unknown key,
    // which may repeat and hold anything, whereas a repeated `theme_mode` is refused.
    const DecodeCase cases[] = {
        {"{}", true, ""},
        {"[]", true, ""},
        {" \t\r\n{} \n", true, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"\xEF\xBB\xBF{}", false, ""},
        {"null", false, "invalid type: null, expected struct AppState"},
        {"\"x\"", false, "invalid type: string \"x\", expected struct AppState"},
        {"{} x", false, "trailing characters"},
        {R"({"pin_max_edge": 480.0})", false, "invalid type: floating point `480.0`, expected u32"},
        {R"({"pin_max_edge": 4.8e2})", false, "invalid type"},
        {R"({"pin_max_edge": -1})", false, "invalid value: integer `-1`, expected u32"},
        {R"({"pin_max_edge": -0})", false, "invalid type"},
        {R"({"pin_max_edge": 4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
        {R"({"pin_max_edge": "640"})", false, "invalid type: string \"640\", expected u32"},
        {R"({"pin_max_edge": 0480})", false, ""},
        {R"({"version_code": 18446744073709551616})", false, "invalid type"},
        {R"({"accepted_locale": null})", false, "invalid type: null, expected a string"},
        {R"({"thumbnail_cache_enabled": 1})", false, "invalid type: integer `1`, expected a boolean"},
        {R"({"theme_mode": "a", "theme_mode": "b"})", false, "duplicate field `theme_mode`"},
        {R"({"Theme_Mode": 1, "Theme_Mode": [2]})", true, ""},
        {R"({"theme_mode": "a",})", false, ""},
        {"[1]", false, "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = decode_app_state_text(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // The EXPECT above does not stop the loop, so a text that decodes against expectation
        // still gets here, and error() may only be read when there is no value.
        if (!c.ok && !r.has_value()) {
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.text << ": " << r.error().message;
        }
    }
}

TEST(AppStateDecoding, PartialRecordsTakeDefaults) {
    EXPECT_EQ(decode_app_state_text(R"({"pin_max_edge": 640})"), with_edge(640));
    EXPECT_EQ(decode_app_state_text(R"({"pin_max_edge": 0})"), with_edge(0));
    // In the array form values go to fields by position, so a single element sets `single_folder`
    // and the other fields keep their defaults.
    auto one = decode_app_state_text(R"(["only"])");
    ASSERT_TRUE(one.has_value());
    AppState expected;
    expected.single_folder = "only";
    EXPECT_EQ(*one, expected);

    std::string full = "[";
    // 29 elements are one more than the 28 fields. They are all strings, though some fields are
    // booleans or numbers, so the expected message also shows that the length is judged before the
    // element types.
    for (std::size_t i = 0; i < 29; ++i) full += (i ? ",\"\"" : "\"\"");
    full += "]";
    auto too_long = decode_app_state_text(full);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message, "invalid length 29, expected fewer elements in array");
}

TEST(AppStateDecoding, ArgumentFormChecksKeysInByteOrder) {
    // theme_mode comes first in the text, app_id first in byte order.
    auto v = json::parse(R"({"theme_mode": 1, "app_id": false})");
    // Both values have the wrong type, so the message tells which was looked at first: `false`
    // belongs to app_id and `1` to theme_mode.
    auto r = decode_app_state_value(*v);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "invalid type: boolean `false`, expected a string");
}

TEST_F(StateFile, ReadGivesDefaultsForMissingOrBadFiles) {
    EXPECT_EQ(read_app_state(), default_app_state());
    EXPECT_FALSE(fs::exists(state_path()));  // reading never creates the file
    testing::write_file(state_path(), R"({"theme_mode": "dark", "accepted_locale": null})");
    // One bad field discards the whole record: the valid "dark" next to the null is not kept
    // either.
    EXPECT_EQ(read_app_state(), default_app_state());
    testing::write_file(state_path(), R"({"theme_mode": "dark"})");
    EXPECT_EQ(read_app_state().theme_mode, "dark");
}

TEST_F(StateFile, OverwritingAnUndecodableFileKeepsACopyFirst) {
    // The text is valid JSON, but 480.0 is refused for an integer field, so the record as a whole
    // cannot be decoded.
    const std::string broken = R"({"accepted_legal_revision": "2026-07-02", "pin_max_edge": 480.0})";
    testing::write_file(state_path(), broken);
    AppState s;
    s.theme_mode = "light";
    ASSERT_TRUE(write_app_state(s).has_value());
    const auto bad = state_path().parent_path() / kBadStateFileName;
    // The copy must match byte for byte, because it is taken from the file's text and not from a
    // decoded record.
    EXPECT_EQ(testing::read_file(bad), broken);
    EXPECT_EQ(read_app_state(), s);
    // The next write finds a good file and leaves the kept copy alone.
    s.theme_mode = "dark";
    ASSERT_TRUE(write_app_state(s).has_value());
    EXPECT_EQ(testing::read_file(bad), broken);
}

// update_app_state starts from the defaults here, so the copy is all that keeps the old text.
TEST_F(StateFile, UpdateOverAnUndecodableFileKeepsACopyFirst) {
    const std::string broken = R"({"theme_mode": "dark", "pin_max_edge": -1})";
    testing::write_file(state_path(), broken);
    auto r = update_app_state([](AppState& a) { a.clipboard_auto_pin_paused = true; });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(testing::read_file(state_path().parent_path() / kBadStateFileName), broken);
    EXPECT_TRUE(read_app_state().clipboard_auto_pin_paused);
    // The old "dark" is not carried over from the undecodable text; it survives only in the copy.
    EXPECT_EQ(read_app_state().theme_mode, "");
}

TEST_F(StateFile, AFailedWriteIsReported) {
    // A file where the app-data folder should be: no temp file can be made, whoever runs this.
    testing::write_file(state_path().parent_path(), "not a folder");
    auto r = write_app_state(default_app_state());
    ASSERT_FALSE(r.has_value());
    // The error carries the operating system's code, and only its opening is matched because the
    // number depends on the platform.
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_EQ(testing::read_file(state_path().parent_path()), "not a folder");
}

// Each update reads, changes and writes the record. If two of them overlapped, one increment would
// be lost and the final counter would fall short of 6 * 40 = 240.
TEST_F(StateFile, ConcurrentWritersNeverTearTheFileNorLoseAnUpdate) {
    constexpr int kThreads = 6, kRounds = 40;
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        while (!stop) {
            // Reads the raw bytes rather than calling read_app_state, which would hide a torn file
            // behind the defaults. A read that fails, as before the first write, is not counted as
            // torn.
            auto bytes = paths::read_file(state_path());
            if (bytes && !decode_app_state_text(*bytes)) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                auto r = update_app_state([](AppState& a) {
                    ++a.version_code;
                    // The counter stays below 300 here, so the text grows from 1 to 240
                    // characters. Files of changing length make a partly written one easier to
                    // notice.
                    a.theme_mode.assign(static_cast<std::size_t>(a.version_code % 300), 'x');
                });
                // A failed ASSERT returns from the lambda only, which ends this one writer; the
                // main thread still joins it and then sees the counter fall short.
                ASSERT_TRUE(r.has_value()) << r.error();
            }
        });
    }
    // The writers are joined first so that the reader runs for as long as they do. `stop` has to
    // be set before the reader is joined, or that join would never return.
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(read_app_state().version_code, static_cast<std::uint64_t>(kThreads * kRounds));
    // No temp file is left beside the record.
    for (const auto& e : fs::directory_iterator(state_path().parent_path())) {
        // This also rules out a kept bad copy, so no update found the file undecodable.
        EXPECT_EQ(e.path().filename(), "state.json");
    }
}

TEST_F(StateFile, UpdateChangesOneFieldUnderTheLock) {
    AppState s;
    s.theme_mode = "dark";
    ASSERT_TRUE(write_app_state(s).has_value());
    auto r = update_app_state([](AppState& a) { a.clipboard_auto_pin_paused = true; });
    ASSERT_TRUE(r.has_value());
    // The update starts from the stored record when it decodes, so a field the callback does not
    // touch keeps its value.
    EXPECT_EQ(read_app_state().theme_mode, "dark");
    EXPECT_TRUE(read_app_state().clipboard_auto_pin_paused);
}

}  // namespace
}  // namespace vistelo::state
