#pragma once
// The outside-input commands: classify_external_paths, list_images_in_folders,
// save_clipboard_image_to_temp.
#include "src/dispatch/command_table.hpp"

namespace vistelo::external_input {

void register_external_input_commands(dispatch::CommandTable& table);

}  // namespace vistelo::external_input
