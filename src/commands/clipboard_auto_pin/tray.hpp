#pragma once
// The tray icon's menu: the feature's state in fixed texts and five actions.
#include <expected>
#include <string>

#include "src/dispatch/command_table.hpp"

namespace vistelo::clipboard_auto_pin {

struct ClipboardAutoPinStatus;

shell::TrayMenu build_tray_menu(const ClipboardAutoPinStatus& status);
// Creates the icon once at start; later calls only refresh.
void create_tray(dispatch::App app);
// Rebuilds the menu when the icon exists; the error text of the shell otherwise.
std::expected<void, std::string> refresh_tray(dispatch::App app);
void handle_tray_selection(dispatch::App& app, const std::string& id);

}  // namespace vistelo::clipboard_auto_pin
