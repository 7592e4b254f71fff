#pragma once
// The thumbnail commands: get_thumbnail_path, get_thumbnail_data_url.
#include "src/dispatch/command_table.hpp"

namespace vistelo::image {

void register_image_commands(dispatch::CommandTable& table);

}  // namespace vistelo::image
