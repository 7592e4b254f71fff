#pragma once
// "get_update_channel_info", "check_for_update", "install_update" and "open_external_url".
#include "src/lib/command_table.hpp"

namespace vistelo::update {

void register_update_commands(lib::CommandTable& table);

}  // namespace vistelo::update
