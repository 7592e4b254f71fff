#pragma once
// The seven command parsers and their value checks. Each takes its options in a fixed order
// and then refuses whatever is left.
#include <cstdint>
#include <string_view>

#include "cli/src/automation/invocation.hpp"

namespace vistelo::cli {

CliResult<AutomationRequest> parse_show(Invocation& inv);
CliResult<AutomationRequest> parse_compare(Invocation& inv);
CliResult<AutomationRequest> parse_pin(Invocation& inv);
CliResult<AutomationRequest> parse_board(Invocation& inv);
CliResult<AutomationRequest> parse_dir_compare(Invocation& inv);
CliResult<AutomationRequest> parse_snapshot(Invocation& inv);
CliResult<AutomationRequest> parse_clipboard_watch(Invocation& inv);

CliResult<double> parse_zoom(std::string_view value);
CliResult<automation::WindowSize> parse_size(std::string_view value);
CliResult<double> parse_opacity(std::string_view value);
CliResult<bool> parse_always_on_top(std::string_view value);
CliResult<std::uint64_t> parse_limit(std::string_view command, std::string_view value, std::uint64_t upper);
CliResult<bool> parse_sync_pan(std::string_view value);
CliResult<bool> parse_include_ui(std::string_view value);
std::string resolve_output_path(const std::filesystem::path& working_dir, std::string_view value);

}  // namespace vistelo::cli
