#pragma once
// The text of ui/src/platform/asset_rendition.json, compiled in by CMake.
#include <string_view>

namespace vistelo::shell::assets {
extern const std::string_view kAssetRenditionJson;
}
