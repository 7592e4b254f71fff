#pragma once
// The command `exit_if_no_visible_content_windows` and the exit-check host over the shell.
#include "src/dispatch/command_table.hpp"
#include "src/app/exit_check.hpp"

namespace vistelo::exit_check {

// The checks' view of the running application. The clipboard auto-pin flag is consulted once
// its controller is registered as a shared state.
Host host_for(dispatch::App app);

void register_exit_check_command(dispatch::CommandTable& table);

}  // namespace vistelo::exit_check
