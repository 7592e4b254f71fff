#pragma once
// Access grants for paths chosen in a picker. Linux grants access through file permissions
// alone, so there is nothing to register and nothing to undo later.
#include <string_view>

#include "common/json/json.hpp"

namespace vistelo::security_scope {

// Always null, whatever the path (even one that does not exist).
json::Value register_security_scoped_path(std::string_view path);

}  // namespace vistelo::security_scope
