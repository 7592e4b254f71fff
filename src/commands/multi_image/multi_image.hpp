#pragma once
// load_local_multi_image: the metadata of one image for Free Compare, refusing files whose
// pixel size cannot be read.
#include <expected>
#include <string>

#include "common/json/json.hpp"
#include "src/dispatch/command_table.hpp"

namespace vistelo::multi_image {

// Errors: "Unsupported image file" (not a supported file, or a width or height of 0) and
// "Failed to read image metadata".
std::expected<json::Value, std::string> load_local_multi_image(const std::string& path);

void register_multi_image_commands(dispatch::CommandTable& table);

}  // namespace vistelo::multi_image
