#pragma once
// The operations every command parser takes its options with: each removes what it takes from
// the argument list, so the order of taking decides which argument is whose value.
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/automation/invocation.hpp"

namespace vistelo::cli {

enum class PathKind { Image, Directory };

bool take_flag(Invocation& inv, std::string_view flag);
CliResult<std::optional<std::string>> take_option(Invocation& inv, std::string_view option);
CliResult<std::string> check_existing_path(const std::filesystem::path& working_dir, std::string_view value,
                                           PathKind kind, std::string_view command);
CliResult<std::string> take_required_path(Invocation& inv, std::string_view option, PathKind kind,
                                          std::string_view command);
CliResult<std::optional<std::string>> take_optional_path(Invocation& inv, std::string_view option, PathKind kind);
CliResult<std::optional<automation::ViewMode>> take_view(Invocation& inv);
CliResult<std::optional<automation::CompareMode>> take_mode(Invocation& inv);
CliResult<void> reject_unknown_arguments(const std::vector<std::string>& rest, std::string_view command);

// Decimal floating-point text: optional sign, digits with at most one point (at least one
// digit) and an optional exponent, or inf / infinity / nan in any case. Nothing else.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace vistelo::cli
