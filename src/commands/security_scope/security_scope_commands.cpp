/*
 * Wires the command name to a handler that extracts the argument and passes it on.
 */
#include "src/commands/security_scope/security_scope_commands.hpp"

#include "src/commands/security_scope/security_scope.hpp"

namespace vistelo::security_scope {

void register_security_scope_commands(dispatch::CommandTable& table) {
    table.wire("register_security_scoped_path", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto path = call.text("path");
        // An unreadable argument is an error, although its value would change nothing.
        if (!path) return std::unexpected(path.error());
        return register_security_scoped_path(*path);
    });
}

}  // namespace vistelo::security_scope
