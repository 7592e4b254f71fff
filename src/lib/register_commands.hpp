#pragma once
// The list of every command area's registration. An area adds one line to
// register_all_commands() in register_commands.cpp (and its module to the program), nothing
// else: the table stays a list, not a switch.
#include "src/lib/command_table.hpp"

namespace vistelo::lib {

void register_all_commands(CommandTable& table);

}  // namespace vistelo::lib
