#pragma once
// "get_update_channel_info", "check_for_update", "install_update" and "open_external_url".
#include "src/dispatch/command_table.hpp"

namespace vistelo::update {

void register_update_commands(dispatch::CommandTable& table);

}  // namespace vistelo::update
