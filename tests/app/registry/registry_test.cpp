#include <gtest/gtest.h>

#include "src/app/register_commands.hpp"

namespace vistelo::app {
namespace {

// A misspelt row name or a row wired by two areas is refused with a stderr line; the full
// list must produce none of them.
TEST(CommandRegistry, EveryAreaWiresKnownRowsOnce) {
    dispatch::CommandTable table;
    ::testing::internal::CaptureStderr();
    register_all_commands(table);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const char* name : {"load_app_state", "save_app_state", "get_history", "add_history", "clear_history",
                             "get_folder_position", "set_folder_position", "set_last_image"}) {
        EXPECT_TRUE(table.is_wired(name)) << name;
    }
}

}  // namespace
}  // namespace vistelo::app
