#pragma once
// Routing of every automation request that reaches the program: clipboard-watch and pins of
// an image or of the clipboard are carried out here and acknowledged; everything else is
// queued for the main window's page, which acknowledges it itself.
#include "common/automation/request.hpp"
#include "src/commands/automation/pending_queues.hpp"
#include "src/dispatch/command_table.hpp"

namespace vistelo::automation {

// Main thread only.
void dispatch_automation_request(dispatch::App& app, PendingAutomationRequests& pending, AutomationRequest request);

// Opens the pin of a request that names an image or the clipboard and acknowledges it.
void pin_automation_request(dispatch::App& app, const AutomationRequest& request);

// Unminimize, show, focus and ask for the user's attention, each failure ignored; nothing
// when there is no main window.
void raise_main_window(dispatch::App& app);

}  // namespace vistelo::automation
