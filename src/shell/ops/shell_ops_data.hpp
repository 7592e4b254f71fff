#pragma once
// The text of ui/src/platform/shell_ops.json, compiled in by CMake.
#include <string_view>

namespace vistelo::shell::ops {
extern const std::string_view kShellOpsJson;
}
