// The settings and history rows, called by name with JSON arguments as the page sends them.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/commands/history/history_commands.hpp"
#include "src/commands/state/state_commands.hpp"
#include "tests/dispatch/dispatch/dispatch_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::dispatch {
namespace {

// The steps share one dispatcher and run in table order, so later rows read what earlier ones
// wrote. Moving or dropping a row changes the answers expected after it.
TEST(CommandRows, SettingsAndHistoryRowsAnswerByName) {
    vistelo::testing::Dispatch d;
    state::register_state_commands(d.table);
    history::register_history_commands(d.table);
    vistelo::testing::TempDir folder;
    // Written as JSON, the path brings its own quotes and escapes, so the rows paste f in without
    // adding quotes.
    const std::string f = json::write_compact(folder.path().string());

    struct Step {
        const char* name;
        std::string args;
        std::string answer;  // compact JSON, or "!" + error text
    };
    // The position saved as b.png reads back until single is cleared, then as null, while c.png
    // under compare_b survives that clear. set_last_image stores a position without adding a
    // folder to compare_b_history, which is still empty in the get_history answer.
    const Step steps[] = {
        {"save_app_state", R"({"state":{"theme_mode":"dark","pin_max_edge":640}})", "null"},
        {"add_history", R"({"category":"single","folder":)" + f + "}", "null"},
        {"set_folder_position", R"({"category":"single","folder":)" + f + R"(,"filename":"b.png"})", "null"},
        {"set_last_image", R"({"category":"compare_b","folder":"/x","filename":"c.png"})", "null"},
        {"get_folder_position", R"({"category":"single","folder":)" + f + "}", "\"b.png\""},
        {"get_history", "{}",
         R"({"single_folder_history":[{"folder":)" + f + R"(}],"compare_a_history":[],"compare_b_history":[]})"},
        {"clear_history", R"({"category":"single"})", "null"},
        {"get_folder_position", R"({"category":"single","folder":)" + f + "}", "null"},
        {"get_folder_position", R"({"category":"compare_b","folder":"/x"})", "\"c.png\""},
        {"clear_history", "{}",
         "!invalid args `category` for command `clear_history`: command clear_history missing required key category"},
        {"get_metadata", R"({"path":"/x"})", "!Command get_metadata not found"},  // not wired here
    };
    for (const auto& s : steps) {
        auto r = d.call(s.name, s.args);
        // A leading ! marks an expected failure; substr(1) drops it and the rest must equal the
        // whole error text.
        if (s.answer.starts_with("!")) {
            EXPECT_EQ(r, Answer(std::unexpected(s.answer.substr(1)))) << s.name;
        } else {
            // Asserted, not just expected, because the next line dereferences r.
            ASSERT_TRUE(r.has_value()) << s.name << ": " << r.error();
            EXPECT_EQ(json::write_compact(*r), s.answer) << s.name << " " << s.args;
        }
    }
    // The settings saved by the first step must still be there after the history rows have run.
    auto loaded = d.call("load_app_state");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded->find("theme_mode"), json::Value("dark"));
    EXPECT_EQ(*loaded->find("pin_max_edge"), json::Value(640));
}

}  // namespace
}  // namespace vistelo::dispatch
