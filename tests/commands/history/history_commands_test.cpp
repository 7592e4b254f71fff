/*
 * Tests the commands that remember recently opened folders and the last file shown in each, for
 * three separate categories: single, compare_a and compare_b. Commands are called by name with
 * JSON arguments, and the outcome is checked both in the answer and in the two data files, one for
 * history and one for positions, which are the state that calls share. The fixture clears those
 * files and the cache before each test. Further tests cover moving old data into the positions
 * file, clearing caches, bad arguments and a poisoned lock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/commands/history/history_commands.hpp"
#include "src/commands/history/history_store.hpp"
#include "tests/dispatch/dispatch/dispatch_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::history {
namespace {

namespace fs = std::filesystem;
using dispatch::Answer;
using vistelo::testing::read_file;
using vistelo::testing::write_file;

Answer err(std::string text) { return std::unexpected(std::move(text)); }
fs::path data_file(std::string_view name) { return *paths::app_data_path(name); }

class HistoryCommands : public ::testing::Test {
protected:
    // State lives on disk and would carry over from one test to the next, so the folder of the
    // data files and the whole cache root are deleted first. Both paths must therefore resolve to
    // places set aside for tests. Folders that do not exist yet are fine, as errors go into ec.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(data_file(kHistoryFileName).parent_path(), ec);
        fs::remove_all(paths::resolve_cache_root(), ec);
        register_history_commands(d.table);
    }

    // Creates the folder for real, because add_history keeps only folders that exist.
    std::string dir(const std::string& name) {
        auto p = folders.path() / name;
        fs::create_directories(p);
        return p.string();
    }

    // Holds string members only. Tests that need another type, such as a number for the folder,
    // pass raw JSON to d.call.
    static json::Value args(std::initializer_list<std::pair<const char*, std::string>> members) {
        json::Value v = json::Value::object();
        for (const auto& [k, s] : members) v.add(k, s);
        return v;
    }
    Answer call(const char* name, const json::Value& a) { return d.call(name, json::write_compact(a)); }
    Answer add(const std::string& category, const std::string& folder) {
        return call("add_history", args({{"category", category}, {"folder", folder}}));
    }
    // Loads the store from disk on each call, so a test sees what a command has saved and not a
    // copy held in memory. Any index other than 0 or 1 means compare_b.
    HistoryList list(std::size_t i) {
        auto s = load_history_store();
        return i == 0 ? s.single_folder_history : i == 1 ? s.compare_a_history : s.compare_b_history;
    }
    static HistoryList entries(const std::vector<std::string>& names) {
        HistoryList out;
        for (const auto& n : names) out.push_back({n, std::nullopt});
        return out;
    }

    vistelo::testing::TempDir folders;
    vistelo::testing::Dispatch d;
};

TEST_F(HistoryCommands, AddMovesToTheFrontAndPrunesMissingFoldersOfThatCategoryOnly) {
    const auto a = dir("a"), b = dir("b");
    const std::string gone = (folders.path() / "gone").string();
    // The added folder starts last, behind one that does not exist. Going from b, gone, a to a, b
    // shows the move to the front, the absence of a second entry for a, and the pruning in one
    // step.
    save_history_store({entries({b, gone, a}), entries({gone}), {}});
    EXPECT_EQ(add("single", a), Answer(nullptr));
    EXPECT_EQ(list(0), entries({a, b}));
    EXPECT_EQ(list(1), entries({gone}));  // other categories are written back as read
    // A missing or empty folder is not recorded, but the file is still rewritten.
    EXPECT_EQ(add("single", gone), Answer(nullptr));
    EXPECT_EQ(add("single", ""), Answer(nullptr));
    EXPECT_EQ(list(0), entries({a, b}));
}

TEST_F(HistoryCommands, ListIsCutToAHundredBeforeMissingFoldersArePruned) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back(dir("d" + std::to_string(i)));
    save_history_store({entries(names), {}, {}});
    const auto fresh = dir("fresh");
    // Adding here also rewrites the file that holds the single list, so the size check below shows
    // that its 100 entries survive the round trip.
    add("compare_b", fresh);  // another category: the single list is untouched
    EXPECT_EQ(list(0).size(), 100u);
    // This makes 101 entries, fresh and d0 to d99, so d99 is cut.
    add("single", fresh);
    auto now = list(0);
    ASSERT_EQ(now.size(), 100u);
    EXPECT_EQ(now.front().folder, fresh);
    EXPECT_EQ(now.back().folder, names[98]);  // the oldest fell off

    // Both folders are well inside the list, so only pruning can remove them, not the cut at the
    // end.
    fs::remove_all(names[10]);
    fs::remove_all(names[20]);
    add("single", dir("newer"));
    // The new folder makes 101 entries, the cut leaves 100 and pruning leaves 98. Pruning first
    // would give 99, with nothing left to cut.
    EXPECT_EQ(list(0).size(), 98u);  // cut to 100 first, then two missing ones dropped
}

TEST_F(HistoryCommands, GetHistoryAnswersRecordedFoldersEvenWhenDeleted) {
    const auto a = dir("a");
    add("compare_a", a);
    // Reading does not prune: a deleted folder stays in the answer until the next add to its
    // category.
    fs::remove_all(a);
    auto r = call("get_history", json::Value::object());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(json::write_compact(*r),
              R"({"single_folder_history":[],"compare_a_history":[{"folder":)" + json::write_compact(a) +
                  R"(}],"compare_b_history":[]})");
}

TEST_F(HistoryCommands, FolderPositionsAreExactKeysAndLaterValuesReplace) {
    auto set = [&](const std::string& folder, const std::string& file) {
        return call("set_folder_position", args({{"category", "single"}, {"folder", folder}, {"filename", file}}));
    };
    auto get = [&](const std::string& folder) {
        return call("get_folder_position", args({{"category", "single"}, {"folder", folder}}));
    };
    // A folder with no stored position answers null, not an error. Here "/p" is just a key; the
    // test does not create it.
    EXPECT_EQ(get("/p"), Answer(nullptr));
    EXPECT_EQ(set("/p", "1.png"), Answer(nullptr));
    EXPECT_EQ(set("/p", "2.png"), Answer(nullptr));
    // Writes to the same positions as set_folder_position, but under another category, so the
    // single value for "/p" must stay "2.png".
    EXPECT_EQ(call("set_last_image", args({{"category", "compare_a"}, {"folder", "/p"}, {"filename", "x"}})),
              Answer(nullptr));
    EXPECT_EQ(get("/p"), Answer(json::Value("2.png")));
    // Keys are compared as given: neither a change of case nor a trailing slash finds the entry
    // for "/p".
    EXPECT_EQ(get("/P"), Answer(nullptr));
    EXPECT_EQ(get("/p/"), Answer(nullptr));
    EXPECT_EQ(load_folder_positions().compare_a_positions, (PositionMap{{"/p", "x"}}));
}

TEST_F(HistoryCommands, EmptyFolderOrFileNameWritesNothingWhateverElseIsWrong) {
    history_file_lock();  // created, not poisoned: the poisoned case is below
    for (const char* name : {"set_folder_position", "set_last_image"}) {
        // The category is invalid too, yet the answer is null: the check for an empty folder comes
        // before the check of the category.
        EXPECT_EQ(call(name, args({{"category", "nope"}, {"folder", ""}, {"filename", "a"}})), Answer(nullptr));
        EXPECT_EQ(call(name, args({{"category", "single"}, {"folder", "/f"}, {"filename", ""}})), Answer(nullptr));
    }
    EXPECT_FALSE(fs::exists(data_file(kPositionsFileName)));
}

TEST_F(HistoryCommands, LegacyLastImagesMoveIntoPositionsOnce) {
    // Written as raw text, in the older form where an entry carries its own last_image.
    write_file(data_file(kHistoryFileName),
               R"({"single_folder_history":[{"folder":"/old","last_image":"legacy.png"}],
                   "compare_a_history":[],"compare_b_history":[]})");
    // The legacy value is never part of the history answer.
    auto history = call("get_history", json::Value::object());
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(json::write_compact(*history),
              R"({"single_folder_history":[{"folder":"/old"}],"compare_a_history":[],"compare_b_history":[]})");
    auto get = [&] { return call("get_folder_position", args({{"category", "single"}, {"folder", "/old"}})); };
    // No position was set in this test, so the value can only come from the history entry. Asking
    // for it also stores it, as the next check on the file shows.
    EXPECT_EQ(get(), Answer(json::Value("legacy.png")));
    ASSERT_EQ(load_folder_positions().single_positions, (PositionMap{{"/old", "legacy.png"}}));
    // Rewritten compactly: a second call that wrote again would bring back the pretty form.
    const std::string compact = R"({"single_positions":{"/old":"legacy.png"}})";
    write_file(data_file(kPositionsFileName), compact);
    EXPECT_EQ(get(), Answer(json::Value("legacy.png")));
    EXPECT_EQ(read_file(data_file(kPositionsFileName)), compact);
    // An invalid category answers before anything migrated is stored.
    fs::remove(data_file(kPositionsFileName));
    // Category names are matched with their case, so "Single" is refused.
    EXPECT_EQ(call("get_folder_position", args({{"category", "Single"}, {"folder", "/old"}})),
              err("Invalid category"));
    EXPECT_FALSE(fs::exists(data_file(kPositionsFileName)));
}

// Fills two categories and several cache entries, clears one category, then checks what went and
// what stayed. Clearing removes the history and positions of the named category, but the image
// caches go as a whole, since they are not kept by category.
TEST_F(HistoryCommands, ClearEmptiesOneCategoryAndOnlyTheImageCaches) {
    const auto a = dir("a");
    add("single", a);
    add("compare_a", a);
    call("set_folder_position", args({{"category", "single"}, {"folder", a}, {"filename", "1"}}));
    call("set_folder_position", args({{"category", "compare_a"}, {"folder", a}, {"filename", "2"}}));
    // The root mixes caches that can be rebuilt with sessions, state and a user's file. Clearing
    // has to pick the cache folders by name; deleting the whole root would lose the rest.
    const auto root = paths::resolve_cache_root();
    write_file(root / "thumbs" / "t.jpg", "t");
    write_file(root / "compare" / "metrics" / "m.json", "m");
    write_file(root / "previews" / "p.png", "p");
    write_file(root / "pin-sessions" / "s.json", "s");
    write_file(root / "state.json", "{}");
    write_file(root / "my-notes.txt", "user file");
    fs::create_directories(folders.path() / "outside");
    write_file(folders.path() / "outside" / "keep.jpg", "k");
    // Replaces the real thumbs folder with a link to a folder outside the cache. A delete that
    // followed the link would destroy keep.jpg.
    fs::remove_all(root / "thumbs");
    fs::create_directory_symlink(folders.path() / "outside", root / "thumbs");

    EXPECT_EQ(call("clear_history", args({{"category", "compare_a"}})), Answer(nullptr));
    EXPECT_EQ(list(0), entries({a}));
    EXPECT_TRUE(list(1).empty());
    EXPECT_EQ(load_folder_positions().single_positions, (PositionMap{{a, "1"}}));
    EXPECT_TRUE(load_folder_positions().compare_a_positions.empty());
    EXPECT_FALSE(fs::exists(root / "compare"));
    EXPECT_FALSE(fs::exists(root / "previews"));
    // symlink_status looks at the link itself. A plain exists follows it, and would also answer
    // false for a link left behind whose target was gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "thumbs")));  // the link went, not its target
    EXPECT_EQ(read_file(folders.path() / "outside" / "keep.jpg"), "k");
    EXPECT_TRUE(fs::exists(root / "pin-sessions" / "s.json"));
    EXPECT_EQ(read_file(root / "state.json"), "{}");
    EXPECT_EQ(read_file(root / "my-notes.txt"), "user file");
}

TEST_F(HistoryCommands, InvalidCategoryAndArgumentErrors) {
    // Near misses for a category: upper case, a trailing space, a bare prefix, an empty string and
    // an unknown suffix. Folder and file name are filled in throughout, because an empty one would
    // answer null before the category is looked at.
    const std::pair<const char*, json::Value> calls[] = {
        {"add_history", args({{"category", "SINGLE"}, {"folder", "/x"}})},
        {"clear_history", args({{"category", "single "}})},
        {"get_folder_position", args({{"category", "compare"}, {"folder", "/x"}})},
        {"set_folder_position", args({{"category", ""}, {"folder", "/x"}, {"filename", "f"}})},
        {"set_last_image", args({{"category", "compare_c"}, {"folder", "/x"}, {"filename", "f"}})},
    };
    for (const auto& [name, a] : calls) EXPECT_EQ(call(name, a), err("Invalid category")) << name;
    // The category is checked before anything is saved, so the refused add_history leaves no file
    // behind.
    EXPECT_FALSE(fs::exists(data_file(kHistoryFileName)));
    // Argument errors name the key first and then the command, for a wrong type as well as for a
    // missing key.
    EXPECT_EQ(d.call("add_history", R"({"category":"single","folder":7})"),
              err("invalid args `folder` for command `add_history`: invalid type: integer `7`, expected a string"));
    EXPECT_EQ(d.call("set_folder_position", R"({"category":"single","folder":"/x"})"),
              err("invalid args `filename` for command `set_folder_position`: command set_folder_position "
                  "missing required key filename"));
}

// The poisoned mark lasts for the process, so this runs in a child of its own.
TEST_F(HistoryCommands, PoisonedLockRefusesAllSix) {
    // In this style the child starts the test program again and runs this test from its beginning,
    // so the mark is set only there and the parent's lock stays usable. Failed expectations in the
    // child would not reach the parent, so mismatches are counted and turned into the exit code: 0
    // when all checks hold, otherwise 1. The refused calls must not have created either data file.
    // The empty pattern accepts any error output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            history_file_lock().poison();
            const Answer poisoned = err("poisoned lock: another task failed inside");
            int failures = 0;
            auto check = [&](const Answer& got, const Answer& want) { failures += got != want; };
            check(call("get_history", json::Value::object()), poisoned);
            check(add("single", dir("a")), poisoned);
            check(call("clear_history", args({{"category", "single"}})), poisoned);
            check(call("get_folder_position", args({{"category", "single"}, {"folder", "/x"}})), poisoned);
            for (const char* name : {"set_folder_position", "set_last_image"}) {
                // Complete arguments need the lock, so the call is refused.
                check(call(name, args({{"category", "single"}, {"folder", "/x"}, {"filename", "f"}})), poisoned);
                // An empty folder is answered before the lock matters, so null comes back even
                // when it is poisoned.
                check(call(name, args({{"category", "single"}, {"folder", ""}, {"filename", "f"}})), Answer(nullptr));
            }
            failures += fs::exists(data_file(kHistoryFileName));
            failures += fs::exists(data_file(kPositionsFileName));
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vistelo::history
