#pragma once
#include "src/lib/command_table.hpp"

namespace vistelo::clipboard_auto_pin {

// The six clipboard auto-pin commands.
void register_clipboard_auto_pin_commands(lib::CommandTable& table);

}  // namespace vistelo::clipboard_auto_pin
