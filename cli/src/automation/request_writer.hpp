#pragma once
// Writes the request file and publishes its hand-off marker.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/automation/invocation.hpp"
#include "cli/src/automation/platform.hpp"

namespace vistelo::cli {

struct WrittenRequest {
    std::filesystem::path request_path;           // absolute
    std::optional<std::filesystem::path> ack_path;  // present exactly when the request waits
};

// ASCII letters, digits, "-" and "_" of the label, at most 40 of them.
std::string sanitize_label(std::string_view label);

// Every file name is claimed exclusively: two requests of the same millisecond and stem get
// different names ("…-2.json"), and the acknowledgement path follows its request's name, so
// the stale file deleted there can never be another run's fresh acknowledgement.
CliResult<WrittenRequest> write_request(const AutomationRequest& request, const Platform& platform = {});

}  // namespace vistelo::cli
