#pragma once
// One parsed request to its outcome: write it, start the desktop program, and either make up
// the result at once or wait for the acknowledgement.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/automation/invocation.hpp"
#include "cli/src/automation/platform.hpp"

namespace vistelo::cli {

inline constexpr std::chrono::milliseconds kAckPollInterval{50};
inline constexpr std::chrono::seconds kAckTimeout{15};

CliResult<AutomationResult> execute_request(const AutomationRequest& request, const Platform& platform = {});

// The result of a request that does not wait.
AutomationResult synthesize_result(const AutomationRequest& request, const std::filesystem::path& request_path);

// The last component of a path, or the whole text when that is no name ("/", "", ".", "..").
std::string path_label(std::string_view path);

// Polls on the monotonic clock; the presence test comes before the deadline test. Only the
// user's own regular file at the ACK path is read; anything else there fails the wait at once.
// Between the two tests, `failed_start` (when given) may end the wait with the reason the
// program did not start.
CliResult<AutomationResult> wait_for_ack(std::string_view command, const std::filesystem::path& request_path,
                                         const std::filesystem::path& ack_path, const Platform& platform,
                                         const std::function<std::optional<std::string>()>& failed_start = {});

}  // namespace vistelo::cli
