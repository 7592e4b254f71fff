#pragma once
// The list of every command area's registration. An area adds one line (and its header) to
// register_all_commands() in register_commands.cpp, nothing else: the program already links
// every core module, and the table stays a list, not a switch.
#include "src/dispatch/command_table.hpp"

namespace vistelo::app {

void register_all_commands(dispatch::CommandTable& table);

}  // namespace vistelo::app
