#pragma once
// Finding and starting the desktop program.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistelo::cli {

inline constexpr const char* kLocateFailure = "Set VISTELO_APP_BIN to the Vistelo desktop binary path.";
inline constexpr const char* kDesktopFileName = "vistelo";
// Marks the project folder of a development tree (beside which the built UI's dist/ lies).
inline constexpr const char* kShellConfigFileName = "CMakeLists.txt";

// VISTELO_APP_BIN when set (an empty value counts), else "vistelo" beside this program.
std::expected<std::string, std::string> locate_desktop_program();

// The development tree's project folder above the program, if any.
std::optional<std::filesystem::path> find_dev_working_dir(const std::filesystem::path& program);

// Starts the program with the request path in a new session, stdio on /dev/null, no other
// descriptor inherited and default signal dispositions, with `env` (NAME=VALUE entries) or,
// when null, our own environment; never waits for it. Gives its process id.
std::expected<pid_t, std::string> launch_desktop_app(const std::string& program,
                                                     const std::filesystem::path& request_path, bool focus,
                                                     const std::vector<std::string>* env = nullptr);

// SIGPIPE ignored (a closed stdout becomes a write error) and SIGCHLD ignored (started
// programs are reaped by the kernel, so a long-running client leaves no zombies).
void install_signal_policy();

}  // namespace vistelo::cli
