#pragma once
// The folder-listing commands: scan_folder, scan_compare_folder, scan_tree_children,
// get_parent_folder.
#include "src/dispatch/command_table.hpp"

namespace vistelo::scanner {

void register_scanner_commands(dispatch::CommandTable& table);

}  // namespace vistelo::scanner
