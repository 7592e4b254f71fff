#pragma once
// The history and folder-position commands: get_history, add_history, clear_history,
// get_folder_position, set_folder_position, set_last_image.
#include <expected>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/dispatch/command_table.hpp"

namespace vistelo::history {

void register_history_commands(dispatch::CommandTable& table);

// What get_folder_position answers: the file remembered for `folder`, or null.
std::expected<json::Value, std::string> folder_position(std::string_view category, const std::string& folder);

}  // namespace vistelo::history
