#pragma once
// The fourteen pin commands of the command table.
#include "src/lib/command_table.hpp"

namespace vistelo::pin {

void register_pin_commands(lib::CommandTable& table);

}  // namespace vistelo::pin
