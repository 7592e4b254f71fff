#pragma once
// The list of every command area's registration. An area adds one line (and its header) to
// register_all_commands() in register_commands.cpp, nothing else: the program already links
// every core module, and the table stays a list, not a switch.
#include "src/lib/command_table.hpp"

namespace vistelo::lib {

void register_all_commands(CommandTable& table);

}  // namespace vistelo::lib
