/*
 * Records the outcome of an automation request as JSON at the path the request gave for it.
 * acknowledge_automation_request assembles the record and passes it to write_automation_ack, which
 * also serves callers that already have one. The writer returns its failures as text; the
 * assembling function returns nothing and so prints them.
 */
#include "src/commands/automation/acknowledgement.hpp"

#include <cerrno>
#include <cstdio>

#include "common/paths/paths.hpp"

namespace vistelo::automation {

std::expected<void, std::string> write_automation_ack(const std::string& ack_path, const AutomationResult& result) {
    // An empty path is answered with the system's "no such file" text before anything is
    // serialized or written.
    if (ack_path.empty()) return std::unexpected(paths::os_error_text(ENOENT));
    auto document = result_to_pretty_json(result);
    if (!document) return std::unexpected(document.error());
    paths::AtomicWriteOptions options;
    options.temp_extension = "ack.tmp";
    return paths::write_file_atomic(ack_path, *document, options);
}

// The visitor has one overload per request type and no catch-all, so a type added to the variant
// does not compile until its workspace is decided here.
std::optional<std::string> workspace_for(const AutomationRequest& request) {
    struct Visitor {
        std::optional<std::string> operator()(const ShowRequest& r) const {
            return r.image ? "free-compare" : "browse";
        }
        std::optional<std::string> operator()(const CompareRequest&) const { return "compare"; }
        std::optional<std::string> operator()(const PinRequest&) const { return "pin"; }
        std::optional<std::string> operator()(const BoardRequest&) const { return "free-compare"; }
        std::optional<std::string> operator()(const DirCompareRequest&) const { return "compare"; }
        std::optional<std::string> operator()(const SnapshotRequest& r) const {
            // A snapshot request that names no workspace gives none rather than a default.
            if (!r.workspace) return std::nullopt;
            return std::string(word_of(*r.workspace));
        }
        std::optional<std::string> operator()(const ClipboardWatchRequest&) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, request.command);
}

void acknowledge_automation_request(const AutomationRequest& request, bool ok, std::string message,
                                    std::optional<std::string> error_code, json::Value metrics) {
    const auto& ack_path = request.global().ack_path;
    if (!ack_path) return;
    AutomationResult result;
    result.ok = ok;
    result.command = std::string(command_word(request));
    result.workspace = workspace_for(request);
    result.message = std::move(message);
    result.metrics = std::move(metrics);
    result.error_code = std::move(error_code);
    if (auto written = write_automation_ack(*ack_path, result); !written) {
        std::fprintf(stderr, "Failed to write automation ACK: %s\n", written.error().c_str());
    }
}

}  // namespace vistelo::automation
