/*
 * Connects the page's commands to the pending queues and the acknowledgement writer. The page
 * takes queued requests, carries them out and reports each result with the request's ack path,
 * which must be claimed from the same pending state before the file is written. Each handler looks
 * up its shared state on every call and returns a lookup failure as the answer.
 */
#include "src/commands/automation/automation_commands.hpp"

#include "common/automation/result.hpp"
#include "src/commands/automation/acknowledgement.hpp"
#include "src/commands/automation/pending_queues.hpp"

namespace vistelo::automation {

void register_automation_commands(dispatch::CommandTable& table) {
    table.wire("take_pending_automation_requests", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto pending = call.shared<PendingAutomationRequests>("pending");
        if (!pending) return std::unexpected(pending.error());
        return take_pending_automation_requests(**pending);
    });
    table.wire("take_pending_external_open_paths", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto pending = call.shared<PendingExternalOpenPaths>("pending");
        if (!pending) return std::unexpected(pending.error());
        return take_pending_external_open_paths(**pending);
    });
    table.wire("complete_automation_request", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto ack_path = call.text("ackPath");
        if (!ack_path) return std::unexpected(ack_path.error());
        // The value is written back to compact JSON because the decoder works on text; its errors
        // reach the page as this argument's error.
        auto result = call.record<AutomationResult>("result", [](const json::Value& v) {
            return decode_automation_result(json::write_compact(v));
        });
        if (!result) return std::unexpected(result.error());
        // Both arguments have been checked by now, so a malformed result does not use up the claim
        // on the path.
        auto pending = call.shared<PendingAutomationRequests>("pending");
        if (!pending) return std::unexpected(pending.error());
        // Only a file the console client asked for through a taken request: any other path
        // would let a page overwrite any file of the user.
        if (!claim_ack_path(**pending, *ack_path)) {
            return std::unexpected("ACK path was not handed out: " + *ack_path);
        }
        if (auto written = write_automation_ack(*ack_path, *result); !written) {
            // Undoes the claim made above, so that a failed write does not stop the page from
            // reporting the same request again.
            return_ack_path(**pending, *ack_path);
            return std::unexpected(written.error());
        }
        return json::Value(nullptr);
    });
    // Nothing to do on this desktop: the page raises its own window.
    table.wire("focus_app_process", [](dispatch::CallContext&) -> dispatch::Answer { return json::Value(nullptr); });
}

}  // namespace vistelo::automation
