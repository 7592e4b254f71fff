/*
 * Declares the function that adds this one command to a dispatch table.
 */
#pragma once
// register_security_scoped_path.
#include "src/dispatch/command_table.hpp"

namespace vistelo::security_scope {

void register_security_scope_commands(dispatch::CommandTable& table);

}  // namespace vistelo::security_scope
