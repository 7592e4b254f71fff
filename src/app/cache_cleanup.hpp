#pragma once
// Clean-up of the cache root at start: old thumbnails, compare results and previews by age,
// leftover temporary files in the folders the programs write, the pin and clipboard folders
// of the previous run, then a size cap over the caches. No walk follows a symbolic link, and
// nothing outside those folders is touched (the root may be a user's own folder).
// Failures are ignored: the clean-up never stops the start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vistelo::app {

inline constexpr std::uint64_t kThumbsMaxAgeSeconds = 2592000;    // 30 days
inline constexpr std::uint64_t kCompareMaxAgeSeconds = 604800;    // 7 days
inline constexpr std::uint64_t kPreviewsMaxAgeSeconds = 259200;   // 3 days
inline constexpr std::uint64_t kCacheSizeLimit = 2147483648ull;  // 2 GiB
// A CLI may still be writing (and about to rename) a temp file this young.
inline constexpr std::int64_t kAutomationTempGraceSeconds = 60;

struct CleanupOptions {
    std::filesystem::path cache_root;
    // Folder of state.json and its siblings, for their leftover temp files; often the root.
    std::optional<std::filesystem::path> app_data_dir;
    // Start time as nanoseconds since 1970; taken once, used by every age rule.
    std::int64_t now_ns = 0;
    std::uint64_t size_limit = kCacheSizeLimit;
};

struct CleanupReport {
    std::uint64_t aged_out = 0;
    std::uint64_t temp_removed = 0;
    std::uint64_t capped = 0;
    std::uint64_t cache_bytes_after = 0;
};

CleanupReport clean_cache(const CleanupOptions& options);

// The start: the app-data folder and our cache folders made private, then the clean-up of the
// cache root and app-data folder of this user at the wall clock now. A cache root that is not
// the user's own and private is left alone, and one line on standard error says why.
void clean_cache_at_start();

std::int64_t wall_clock_ns();

}  // namespace vistelo::app
