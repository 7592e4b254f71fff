#pragma once
// The update decision: a manifest becomes an offered update (with its forced flag) or none;
// a cached record yields only a forced update.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/commands/update/cache.hpp"
#include "src/commands/update/manifest.hpp"

namespace vistelo::update {

struct UpdateInfo {
    UpdateManifest manifest;
    std::string current_version;
    std::uint64_t current_version_code = 0;
    bool force_update = false;
    std::string manifest_url;
    bool stale = false;
};

// The 30 keys in their fixed order, absent values as null.
json::Value update_info_to_json(const UpdateInfo& info);

// Trimmed, exactly "required" in any ASCII case.
bool is_required_policy(const std::optional<std::string>& text);

// Validation failure, no update (none), or the update.
std::expected<std::optional<UpdateInfo>, std::string> build_update_info(
    const json::Value& manifest, std::string_view manifest_url, std::string_view platform,
    std::string_view channel, bool stale, const UpdateSettings& s = build_settings());

// A forced update from the record's manifest, else none; a refused manifest is one stderr line.
std::optional<UpdateInfo> stale_update_info(const CachedManifest& record, std::string_view manifest_url,
                                            const UpdateSettings& s = build_settings());

}  // namespace vistelo::update
