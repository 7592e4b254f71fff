#pragma once
// The per-file commands: get_metadata, get_file_identity.
#include "src/dispatch/command_table.hpp"

namespace vistelo::metadata {

void register_metadata_commands(dispatch::CommandTable& table);

}  // namespace vistelo::metadata
