#pragma once
// The two queues of work only the main window's page can carry out: automation requests
// (show, compare, board, dir-compare, snapshot, pin of a current view) and image paths handed
// over at a launch. The core appends and announces; the page takes everything at once.
#include <set>
#include <string>
#include <vector>

#include "common/automation/request.hpp"
#include "common/json/json.hpp"
#include "src/dispatch/poison_lock.hpp"
#include "src/dispatch/responder.hpp"
#include "src/dispatch/state_registry.hpp"

namespace vistelo::automation {

struct PendingAutomationRequests {
    dispatch::PoisonMutex mutex;
    std::vector<AutomationRequest> requests;
    // Acknowledgement paths of requests the page has taken and not yet completed: the only
    // files complete_automation_request may write.
    std::set<std::string, std::less<>> handed_out_ack_paths;
};

struct PendingExternalOpenPaths {
    dispatch::PoisonMutex mutex;
    std::vector<std::string> paths;
};

// Registers both queues, requests first, as the start routine does.
void manage_pending_queues(dispatch::StateRegistry& states);

// Appends unless a holder failed inside the lock (then the work is dropped).
void append_request(PendingAutomationRequests& pending, AutomationRequest request);
void append_paths(PendingExternalOpenPaths& pending, std::vector<std::string> paths);

// Everything queued, oldest first, as compact request objects; the queue is left empty. A
// poisoned queue answers the empty array and keeps its entries.
dispatch::Answer take_pending_automation_requests(PendingAutomationRequests& pending);
json::Value take_pending_external_open_paths(PendingExternalOpenPaths& pending);

// Claims a handed-out acknowledgement path for one write; false when the page never took a
// request with that path or already completed it.
bool claim_ack_path(PendingAutomationRequests& pending, std::string_view ack_path);
// Gives a claimed path back after a failed write, so the page may try again.
void return_ack_path(PendingAutomationRequests& pending, std::string ack_path);

}  // namespace vistelo::automation
