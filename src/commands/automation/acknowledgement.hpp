#pragma once
// Acknowledgement files: one AutomationResult per request, written where the request's
// ack_path points, which the console client polls for.
#include <optional>
#include <string>
#include <string_view>

#include "common/automation/request.hpp"
#include "common/automation/result.hpp"
#include "common/json/json.hpp"

namespace vistelo::automation {

// The pretty record, sorted metrics, no final newline, through a temporary "ack.tmp" file
// beside it and a rename, so a polling reader never sees half a document.
std::expected<void, std::string> write_automation_ack(const std::string& ack_path, const AutomationResult& result);

// The workspace a request concerns: show with an image "free-compare", without "browse";
// compare and dir-compare "compare"; board "free-compare"; pin "pin"; snapshot its own;
// clipboard-watch none.
std::optional<std::string> workspace_for(const AutomationRequest& request);

// The core's own acknowledgement of a request it carried out. Nothing without an ack_path;
// a failed write is one line on standard error.
void acknowledge_automation_request(const AutomationRequest& request, bool ok, std::string message,
                                    std::optional<std::string> error_code, json::Value metrics);

}  // namespace vistelo::automation
