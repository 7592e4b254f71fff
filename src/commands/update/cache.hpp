#pragma once
// The manifest cache file: one record, loaded strictly (object or nine-value array) and
// saved pretty-printed through an atomic rename. Neither operation reports anything.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace vistelo::update {

struct CachedManifest {
    std::uint64_t fetched_at_unix = 0;
    std::string manifest_url, app_id, product_domain, platform, channel;
    json::Value manifest;
    std::optional<std::uint64_t> last_failure_at_unix;
    std::uint32_t failure_count = 0;
    friend bool operator==(const CachedManifest&, const CachedManifest&) = default;
};

// VISTELO_UPDATE_CACHE_FILE as given (when valid UTF-8), else the app-data file; none when
// neither can be named.
std::optional<std::filesystem::path> update_cache_path();

std::expected<CachedManifest, std::string> parse_cached_manifest(std::string_view text);
std::string write_cached_manifest(const CachedManifest& record);

std::optional<CachedManifest> load_cached_manifest();
void save_cached_manifest(const CachedManifest& record);

}  // namespace vistelo::update
