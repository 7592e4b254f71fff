#pragma once
// The build's update channel record, its manifest endpoint, the product URL rule and version
// codes. Pure functions of the settings and their arguments.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/commands/update/settings.hpp"

namespace vistelo::update {

// Succeeds for an https URL whose host is exactly the product host; else "Invalid URL {}: {}"
// or "URL must use Vistelo product domain: {}".
std::expected<void, std::string> require_product_url(std::string_view text,
                                                     const UpdateSettings& s = build_settings());

// "{domain}/updates/{app}/{platform}/{channel}/latest.json", held to require_product_url.
std::expected<std::string, std::string> build_update_endpoint(const UpdateSettings& s = build_settings());

// The nine-key record answered by "get_update_channel_info".
json::Value build_update_channel_info(const UpdateSettings& s = build_settings());

// major*1000000 + minor*1000 + patch, saturating; unreadable parts count 0.
std::uint64_t parse_version_code(std::string_view version);

}  // namespace vistelo::update
