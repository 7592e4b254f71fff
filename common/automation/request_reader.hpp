#pragma once
// The desktop program's strict reader of automation request files. It accepts exactly what
// the request writer can produce and the freedoms the format grants (key order, unknown keys,
// the one-member object form of words), and refuses everything else with one message.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/automation/request.hpp"
#include "common/json/json.hpp"

namespace vistelo::automation {

// Reads one request from the reader's cursor (the whole request value, nothing after it).
// Faults of the request text and of "command" carry a position; faults met while a command's
// keys or the common options are interpreted carry none.
std::expected<AutomationRequest, json::Error> parse_automation_request(json::Reader& reader);

// The common options out of the members a command reader set aside; the ones it uses are
// taken out of the list, the rest stay.
std::expected<GlobalOptions, json::Error> read_global_options(std::vector<json::Member>& set_aside);

// The members of a "dir-compare" request other than "command" (an object), or the rest of an
// array-form request (refused).
std::expected<AutomationRequest::DirCompare, json::Error> read_dir_compare_request(const json::Value& retained);

// How deep a request file may nest arrays and objects, the request object counting as the
// first level: one more than other documents (json::kMaxNesting) allow.
inline constexpr std::size_t kMaxRequestNesting = 128;

// Whole text: one request, then only white space. The error is the message, with
// " at line L column C" when it carries a position.
std::expected<AutomationRequest, std::string> read_automation_request_text(std::string_view text);

// Whole file, only when it is a regular file of this user's own (never through a link); a read
// failure gives the system's error text. The acknowledgement of a request that asks for one
// goes beside the file (ack_path_beside), never to another path the request names.
std::expected<AutomationRequest, std::string> read_automation_request(const std::filesystem::path& file);

}  // namespace vistelo::automation
