#pragma once
// register_security_scoped_path.
#include "src/lib/command_table.hpp"

namespace vistelo::security_scope {

void register_security_scope_commands(lib::CommandTable& table);

}  // namespace vistelo::security_scope
