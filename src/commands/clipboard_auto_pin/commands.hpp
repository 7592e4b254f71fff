#pragma once
#include "src/dispatch/command_table.hpp"

namespace vistelo::clipboard_auto_pin {

// The six clipboard auto-pin commands.
void register_clipboard_auto_pin_commands(dispatch::CommandTable& table);

}  // namespace vistelo::clipboard_auto_pin
