/*
 * Runs `load_app_state` and `save_app_state` through a dispatch table, as a caller would with JSON
 * arguments, and checks both the answers and the bytes left on disk. A save decodes its `state`
 * argument, takes the file lock and replaces the whole record; a load answers the stored record or
 * the defaults. Refused arguments, failed writes and a poisoned lock must come back as error
 * texts. The fixture empties the app-data folder and registers the commands before each test, so
 * the tests share nothing but that path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/commands/state/app_state.hpp"
#include "src/commands/state/state_commands.hpp"
#include "tests/dispatch/dispatch/dispatch_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::state {
namespace {

namespace fs = std::filesystem;
using dispatch::Answer;

fs::path state_path() { return *paths::app_data_path(kStateFileName); }
// Builds the error side of an Answer, so that a whole result can be compared with one EXPECT_EQ.
Answer err(std::string text) { return std::unexpected(std::move(text)); }
// Common start of the messages for a bad `state` argument; the decoder's own wording is appended
// to it.
const std::string kArgs = "invalid args `state` for command `save_app_state`: ";

class StateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(state_path().parent_path(), ec);
        // The table belongs to the fixture object, which is new for each test, so the commands
        // have to be registered every time.
        register_state_commands(d.table);
    }
    // Gives the raw text, so tests can tell an untouched file from one that merely decodes to the
    // same record.
    std::string file() { return vistelo::testing::read_file(state_path()); }
    vistelo::testing::Dispatch d;
};

TEST_F(StateCommands, LoadWithoutAFileAnswersTheDefaultsInKeyOrderAndWritesNothing) {
    auto r = d.call("load_app_state", R"({"ignored": 1})");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Compared as text and not as values, so the key order counts too.
    EXPECT_EQ(json::write_compact(*r), json::write_compact(app_state_to_json(default_app_state())));
    EXPECT_TRUE(json::write_compact(*r).starts_with(R"({"single_folder":"","single_last_image":"")"));
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(StateCommands, SaveStoresExactlyTheDecodedRecord) {
    ASSERT_TRUE(d.call("save_app_state", R"({"state": {"theme_mode": "dark"}})").has_value());
    AppState expected;
    expected.theme_mode = "dark";
    // The argument held one key, but the file holds the complete record with the other fields at
    // their defaults.
    EXPECT_EQ(file(), encode_app_state(expected));
    // A later save is not merged with the file: missing keys go back to their defaults.
    EXPECT_EQ(d.call("save_app_state", R"({"state": {"last_tab": "multi", "extra": [1]}})"), Answer(nullptr));
    // Starting from a fresh record drops "dark" from the expectation, so a save that merged with
    // the file would fail the comparison below.
    expected = AppState{};
    expected.last_tab = "multi";
    EXPECT_EQ(file(), encode_app_state(expected));
    // Saving a load's answer stores the same record again.
    auto loaded = d.call("load_app_state");
    json::Value args = json::Value::object();
    // A load's answer can be passed back as it is, which a caller relies on when it loads, edits
    // and saves.
    args.add("state", *loaded);
    ASSERT_TRUE(d.call("save_app_state", json::write_compact(args)).has_value());
    EXPECT_EQ(file(), encode_app_state(expected));
}

TEST_F(StateCommands, ArrayFormStoresLeadingKeys) {
    ASSERT_TRUE(d.call("save_app_state", R"({"state": ["a", "b", "c"]})").has_value());
    AppState expected;
    expected.single_folder = "a";
    expected.single_last_image = "b";
    expected.compare_folder_a = "c";
    EXPECT_EQ(read_app_state(), expected);
}

TEST_F(StateCommands, RefusedArgumentsLeaveTheFileUntouched) {
    ASSERT_TRUE(d.call("save_app_state", R"({"state": {"theme_mode": "keep"}})").has_value());
    const auto before = file();
    // One element more than the record's 28 fields.
    std::string array29 = "[";
    for (int i = 0; i < 29; ++i) array29 += i ? ",\"\"" : "\"\"";
    array29 += "]";
    // `State` does not stand in for `state`, since argument names are case-sensitive. In the case
    // with two bad fields the error names `2`, the value of app_id, because keys are checked in
    // byte order and not as written.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"state": null})", kArgs + "invalid type: null, expected struct AppState"},
        {R"({"State": {}})", kArgs + "command save_app_state missing required key state"},
        {R"({"state": {"pin_max_edge": -1}})", kArgs + "invalid value: integer `-1`, expected u32"},
        {R"({"state": {"pin_max_edge": 480.5}})", kArgs + "invalid type: floating point `480.5`, expected u32"},
        {R"({"state": {"single_folder": null}})", kArgs + "invalid type: null, expected a string"},
        {R"({"state": {"theme_mode": 1, "app_id": 2}})", kArgs + "invalid type: integer `2`, expected a string"},
        {R"({"state": )" + array29 + "}", kArgs + "invalid length 29, expected fewer elements in array"},
    };
    for (const auto& [args, error] : cases) {
        EXPECT_EQ(d.call("save_app_state", args), err(error)) << args;
        // The file is compared after each refusal, so a case that wrote anything is the one
        // reported.
        EXPECT_EQ(file(), before);
    }
}

TEST_F(StateCommands, EdgeValuesAreStoredUnchanged) {
    // These are the largest values of the 32-bit and 64-bit fields, so a detour through a signed
    // or floating type would change them. The empty shortcut must stay empty and not turn into the
    // default "Ctrl+Alt+A".
    ASSERT_TRUE(d.call("save_app_state",
                       R"({"state": {"pin_max_edge": 4294967295, "version_code": 18446744073709551615,
                                     "clipboard_auto_pin_shortcut": ""}})")
                    .has_value());
    auto s = read_app_state();
    EXPECT_EQ(s.pin_max_edge, 4294967295u);
    EXPECT_EQ(s.version_code, 18446744073709551615ull);
    EXPECT_EQ(s.clipboard_auto_pin_shortcut, "");
}

TEST_F(StateCommands, AFailedSaveAnswersItsErrorNotNull) {
    // With a plain file in the folder's place the save cannot create anything inside it, whatever
    // rights the user has.
    vistelo::testing::write_file(state_path().parent_path(), "a file where the folder should be");
    auto r = d.call("save_app_state", R"({"state": {}})");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

// The poisoned mark lasts for the process, so this runs in a child of its own.
TEST_F(StateCommands, PoisonedLockRefusesLoadsAndSaves) {
    // In this style the child starts the test program afresh and runs this test from SetUp on,
    // instead of continuing from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT failures inside the child would not count in the parent, so the checks are gathered
    // in `ok` and passed on as the exit status. After the first false one the rest are skipped.
    // _Exit runs no destructors and need not flush streams, hence the explicit flush before it.
    EXPECT_EXIT(
        {
            state_file_lock().poison();
            const Answer poisoned = err("poisoned lock: another task failed inside");
            bool ok = d.call("load_app_state") == poisoned;
            ok = ok && d.call("save_app_state", R"({"state": {}})") == poisoned;
            ok = ok && !fs::exists(state_path());
            ok = ok && !update_app_state([](AppState&) {}).has_value();
            // A bad argument is still answered as such: it is decoded before the lock.
            ok = ok && d.call("save_app_state", "{}") ==
                           err(kArgs + "command save_app_state missing required key state");
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vistelo::state
