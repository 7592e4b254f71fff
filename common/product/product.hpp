#pragma once
// The product's name and version, shared by both programs and the shell, and the answer to
// the version flags.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistelo::product {

inline constexpr std::string_view kProductName = "Vistelo";
inline constexpr std::string_view kVersion = "1.3.5";
// Status of every start-up failure that happens before a window exists.
inline constexpr int kStartupFailureExit = 101;

// The line (with its LF) that the arguments after the program path ask for, or none when
// they ask to run the application. Arguments match byte for byte only.
std::optional<std::string> version_answer(std::span<const std::string_view> args);

// Writes the line to standard output. A closed or missing stdout is not an error: the
// answer still ends the process with status 0.
void write_stdout_line(std::string_view line);

}  // namespace vistelo::product
