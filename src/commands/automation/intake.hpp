#pragma once
// Work from outside: the program's own command line, a later launch's forwarded arguments and
// the hand-off markers vistelo-cli leaves under the cache root. Each becomes a dispatched
// automation request, a batch of image paths for the main window, or a raised main window.
// Main thread only.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/automation/pending_queues.hpp"
#include "src/dispatch/command_table.hpp"

namespace vistelo::automation {

inline constexpr std::string_view kAutomationFlag = "--vistelo-automation-request";

// The path after the first "--vistelo-automation-request" among the arguments (program
// path first); a flag that is the last argument names nothing.
std::optional<std::string> find_automation_request_path(std::span<const std::string> args);

// True when the file name's extension (after its last '.', a leading '.' not counting) is
// exactly "handoff".
bool is_handoff_marker_name(std::string_view file_name);

// cache root / "automation-requests" / "handoffs", when it and the folders above it are the
// user's own and private (so no other user's marker is ever read); never created here.
std::optional<std::filesystem::path> automation_handoff_dir();

// The markers among the folder's entries (unreadable entries skipped), unsorted; empty when
// the folder cannot be listed.
std::vector<std::filesystem::path> list_handoff_markers(const std::filesystem::path& dir);

// Queues the supported image files and the folders among the arguments (program path,
// options, the automation flag and its value skipped), announces them to the main window and
// raises it. True when at least one path was collected.
bool queue_external_open_paths(dispatch::App& app, std::span<const std::string> args);

// Reads and deletes every marker in file-name byte order, then dispatches the requests that
// parsed. True when at least one did.
bool drain_automation_handoffs(dispatch::App& app, PendingAutomationRequests& pending);

// Deletes every marker whose content (trimmed) is exactly this request path.
void remove_handoff_markers(const std::string& request_path);

// The start-up argument step: the flag's request, else images and folders, else markers,
// else a raise. A request file that does not read ends the handling. Relative paths are
// taken relative to the program's working directory.
void handle_start_arguments(dispatch::App& app, std::span<const std::string> args);

// A later launch's arguments, handled like the start-up's, except that nothing happens
// without the request queue and a request file that does not read falls through to the
// images, the markers and the raise. Relative paths are taken relative to the launch's own
// working directory (when it is absolute), the folder the user typed them in.
void handle_second_instance(dispatch::App& app, std::span<const std::string> args, const std::string& cwd);

// The arguments that name files (images, folders and the request path) in their one stored
// form, relative ones taken from `cwd` (paths::absolute_normal); options, the flag and the
// program path stay as they are.
std::vector<std::string> resolve_launch_arguments(std::span<const std::string> args, const std::string& cwd);

}  // namespace vistelo::automation
