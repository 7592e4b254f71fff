#pragma once
// The history and folder-position commands: get_history, add_history, clear_history,
// get_folder_position, set_folder_position, set_last_image.
#include "src/dispatch/command_table.hpp"

namespace vistelo::history {

void register_history_commands(dispatch::CommandTable& table);

}  // namespace vistelo::history
