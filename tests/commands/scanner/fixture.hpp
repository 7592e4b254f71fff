#pragma once
// Small file-tree builders for the listing tests, and a way to run a check without the
// permission overrides that root has.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::testing {

// Writes `bytes` to `path`, creating its folder; `mtime` (seconds since 1970, may be negative)
// sets the modification time.
void make_file(const std::filesystem::path& path, std::string_view bytes = "x",
               std::optional<std::time_t> mtime = std::nullopt);
void set_mtime(const std::filesystem::path& path, std::time_t seconds, long nanos = 0);
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

// The path a folder listing answers for `name` inside `folder`.
std::string joined(const std::filesystem::path& folder, std::string_view name);

// Runs `fn` in a child process that obeys file permissions (for root: without
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) and answers what it returned; none when such a
// child cannot be made here.
std::optional<std::string> run_with_permissions_enforced(const std::function<std::string()>& fn);

// Runs `fn` in a child process whose root folder is `root`; none when chroot is not allowed.
std::optional<std::string> run_chrooted(const std::filesystem::path& root, const std::function<std::string()>& fn);

}  // namespace vistelo::testing
