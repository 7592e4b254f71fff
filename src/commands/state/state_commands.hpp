#pragma once
// The settings commands "load_app_state" and "save_app_state".
#include "src/lib/command_table.hpp"

namespace vistelo::state {

void register_state_commands(lib::CommandTable& table);

}  // namespace vistelo::state
