#pragma once
// The native file chooser behind the pages' open dialog.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

// Runs the chooser modally over `parent` (a nested main loop); answers the chosen paths,
// none when cancelled.
std::vector<std::string> run_open_dialog(GtkWindow* parent, const OpenDialogRequest& request);

}  // namespace vistelo::shell::gtk
