/*
 * Leaves the parameter unnamed because the null answer never depends on it.
 */
#include "src/commands/security_scope/security_scope.hpp"

namespace vistelo::security_scope {

json::Value register_security_scoped_path(std::string_view) { return json::Value(); }

}  // namespace vistelo::security_scope
