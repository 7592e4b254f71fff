#pragma once
// The fourteen pin commands of the command table.
#include "src/dispatch/command_table.hpp"

namespace vistelo::pin {

void register_pin_commands(dispatch::CommandTable& table);

}  // namespace vistelo::pin
