#pragma once
// The text of ui/src/theme/font_stacks.json, compiled in by CMake.
#include <string_view>

namespace vistelo::shell::gtk {
extern const std::string_view kFontStacksJson;
}
