#pragma once
// One command line into one automation request: the parse state, the one failure record,
// the global options and the value rule every option shares.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/automation/request.hpp"
#include "common/automation/result.hpp"

namespace vistelo::cli {

using automation::AutomationRequest;
using automation::AutomationResult;
using automation::GlobalOptions;

struct Invocation {
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    std::string command;
    GlobalOptions global;
};

struct CliError {
    std::string command;
    std::string error_code;
    std::string message;
    std::optional<std::string> path;
    friend bool operator==(const CliError&, const CliError&) = default;
};

template <class T> using CliResult = std::expected<T, CliError>;

// Texts that reach a result are made valid UTF-8 here (invalid bytes become U+FFFD).
CliError cli_error(std::string_view command, std::string_view error_code, std::string_view message);
CliError cli_error(std::string_view command, std::string_view error_code, std::string_view message,
                   std::string_view path);
AutomationResult cli_error_to_result(const CliError& error);

// The value after args[index]; refused when missing or when it starts with "--".
CliResult<std::string> take_option_value(const Invocation& invocation, std::size_t index, std::string_view option);

// The value in its one stored form (paths::absolute_normal), a relative one taken from
// working_dir; an empty value names working_dir itself. Nothing is looked up.
std::filesystem::path resolve_cli_path(const std::filesystem::path& working_dir, std::string_view value);

CliResult<AutomationRequest> parse_invocation(Invocation invocation);

}  // namespace vistelo::cli
