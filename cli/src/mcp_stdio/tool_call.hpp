#pragma once
// A tool call becomes the argument list a user would type after `vistelo-cli`, and then runs
// through the console program's own parser and executor in this process.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/automation/invocation.hpp"
#include "cli/src/automation/platform.hpp"
#include "common/json/json.hpp"

namespace vistelo::cli::mcp {

// "--json", the command word, the tool's own options, then the global ones; or the
// invalid-arguments result of the first argument that fails (or of an unknown tool name).
std::expected<std::vector<std::string>, AutomationResult> build_tool_argv(std::string_view name,
                                                                          const json::Value& arguments);

// Always a result: argument faults, parse errors and execution errors all come back with ok false.
AutomationResult tool_call_to_argv(std::string_view name, const json::Value& arguments,
                                   const std::filesystem::path& working_folder, const Platform& platform = {});

}  // namespace vistelo::cli::mcp
