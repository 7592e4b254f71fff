#pragma once
// The settings commands "load_app_state" and "save_app_state".
#include "src/dispatch/command_table.hpp"

namespace vistelo::state {

void register_state_commands(dispatch::CommandTable& table);

}  // namespace vistelo::state
