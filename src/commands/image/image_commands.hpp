#pragma once
// The thumbnail commands: get_thumbnail_path, get_thumbnail_data_url.
#include "src/lib/command_table.hpp"

namespace vistelo::image {

void register_image_commands(lib::CommandTable& table);

}  // namespace vistelo::image
