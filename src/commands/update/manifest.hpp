#pragma once
// The update manifest: its two formats read leniently into one record, the URL policy, the
// integrity digest over the canonical text, and validation in its fixed order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "src/commands/update/settings.hpp"

namespace vistelo::update {

inline constexpr std::string_view kIntegritySchema = "app_update_manifest_v2";
inline constexpr std::string_view kPlainSchema = "app_update_manifest_v1";

struct UpdateManifest {
    std::string schema_version;
    std::string app_id, product_domain, platform, channel;
    std::string version;
    std::uint64_t version_code = 0;
    std::optional<std::string> notes, pub_date, release_url, action_url, package_url,
        distribution_type, download_url, download_sha256, upgrade_mode, criticality;
    std::optional<std::uint64_t> min_supported_version_code, force_below_version_code;
    std::optional<std::string> legal_required_revision, legal_content_hash, user_agreement_url,
        privacy_policy_url;
    std::uint64_t cache_ttl_seconds = 43200;
    std::uint64_t emergency_ttl_seconds = 300;
};

// Value rules: trimmed non-blank text; unsigned count from an integer or "+digits" text.
std::optional<std::string> read_manifest_text(const json::Value& v, std::string_view key);
std::optional<std::uint64_t> read_manifest_count(const json::Value& v, std::string_view key);

// The first "http://" or "https://" string (walk order) that require_product_url refuses.
std::expected<void, std::string> check_manifest_urls(const json::Value& manifest,
                                                     const UpdateSettings& s = build_settings());

// Trimmed, "sha256:" dropped, ASCII lowered; empty when nothing is left.
std::string normalize_sha256_text(std::string_view text);
// Compact text of the key-sorted document with the integrity hash members set to null.
std::string canonical_manifest_bytes(const json::Value& manifest);
std::expected<void, std::string> verify_manifest_integrity(const json::Value& manifest);
std::expected<void, std::string> require_legal_url(const std::optional<std::string>& link,
                                                   const UpdateSettings& s = build_settings());
std::expected<void, std::string> check_download_sha256(const std::optional<std::string>& digest);

std::expected<UpdateManifest, std::string> validate_update_manifest(
    const json::Value& manifest, std::string_view expected_platform, std::string_view expected_channel,
    const UpdateSettings& s = build_settings());

}  // namespace vistelo::update
