#pragma once
// The page's side of the automation queues: take_pending_automation_requests,
// take_pending_external_open_paths, complete_automation_request and focus_app_process.
#include "src/dispatch/command_table.hpp"

namespace vistelo::automation {

void register_automation_commands(dispatch::CommandTable& table);

}  // namespace vistelo::automation
