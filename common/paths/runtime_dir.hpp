#pragma once
// Where the single instance keeps its lock and socket. Both programs find it by this one rule,
// so a client started with a bare environment (no XDG_RUNTIME_DIR) reaches the program that was
// started from the desktop.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::paths {

// The lock and socket are "<name>.lock" and "<name>.sock" in the runtime folder.
inline constexpr std::string_view kInstanceName = "vistelo";

// Tests cannot own /run/user, so they name the folder that stands for the user's standard
// runtime folder here; nothing but the tests sets it.
inline constexpr const char* kTestUserRuntimeDirVar = "VISTELO_TEST_USER_RUNTIME_DIR";

// The user's standard runtime folder, /run/user/UID (or the tests' stand-in).
std::filesystem::path user_runtime_dir();

// $XDG_RUNTIME_DIR, else the user's standard runtime folder, else the per-user temp folder
// (made on demand): the first that is private to this user. The error says, in one line, why
// each of them was passed over.
std::expected<std::filesystem::path, std::string> runtime_dir();

}  // namespace vistelo::paths
