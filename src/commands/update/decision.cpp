/*
 * Judges a manifest against the running version and writes the resulting offer out as JSON.
 * build_update_info validates first, then compares version codes and works out the forced flag.
 * stale_update_info sends a cached record through that same function, so both paths share one set
 * of rules. Nothing is kept between calls: the running version comes from the settings passed in.
 */
#include "src/commands/update/decision.hpp"

#include <cstdio>

#include "common/text/text.hpp"
#include "src/commands/update/channel.hpp"

namespace vistelo::update {

namespace {

// Absent becomes JSON null, so the key is still written and a reader need not test for it.
json::Value opt(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value opt(const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

json::Value update_info_to_json(const UpdateInfo& info) {
    const UpdateManifest& m = info.manifest;
    json::Value o = json::Value::object();
    o.add("version", m.version);
    o.add("current_version", info.current_version);
    o.add("latest_version_code", m.version_code);
    o.add("current_version_code", info.current_version_code);
    o.add("notes", opt(m.notes));
    o.add("pub_date", opt(m.pub_date));
    o.add("release_url", opt(m.release_url));
    o.add("action_url", opt(m.action_url));
    o.add("package_url", opt(m.package_url));
    o.add("distribution_type", opt(m.distribution_type));
    o.add("download_url", opt(m.download_url));
    o.add("download_sha256", opt(m.download_sha256));
    o.add("upgrade_mode", opt(m.upgrade_mode));
    o.add("criticality", opt(m.criticality));
    o.add("min_supported_version_code", opt(m.min_supported_version_code));
    o.add("force_below_version_code", opt(m.force_below_version_code));
    o.add("force_update", info.force_update);
    o.add("app_id", m.app_id);
    o.add("product_domain", m.product_domain);
    o.add("platform", m.platform);
    o.add("channel", m.channel);
    o.add("manifest_url", info.manifest_url);
    o.add("schema_version", m.schema_version);
    o.add("legal_required_revision", opt(m.legal_required_revision));
    o.add("legal_content_hash", opt(m.legal_content_hash));
    o.add("user_agreement_url", opt(m.user_agreement_url));
    o.add("privacy_policy_url", opt(m.privacy_policy_url));
    o.add("cache_ttl_seconds", m.cache_ttl_seconds);
    o.add("emergency_ttl_seconds", m.emergency_ttl_seconds);
    o.add("stale", info.stale);
    return o;
}

// An absent policy is not required. " Required " matches after trimming and lowering, while
// "required-soon" does not, since the whole text must be equal.
bool is_required_policy(const std::optional<std::string>& t) {
    return t && text::ascii_lower(text::trim_unicode_white_space(*t)) == "required";
}

std::expected<std::optional<UpdateInfo>, std::string> build_update_info(const json::Value& manifest,
                                                                        std::string_view manifest_url,
                                                                        std::string_view platform,
                                                                        std::string_view channel, bool stale,
                                                                        const UpdateSettings& s) {
    auto m = validate_update_manifest(manifest, platform, channel, s);
    if (!m) return std::unexpected(m.error());
    std::uint64_t current = parse_version_code(s.version);
    // The codes decide, not the version texts: an equal or lower code is a success without an
    // offer, which callers must keep apart from an error.
    if (m->version_code <= current) return std::optional<UpdateInfo>{};
    UpdateInfo info;
    // Both limits are strict: with a limit of 110, a running code of 109 is forced and 110 is not.
    // An absent limit forces nothing.
    info.force_update = (m->min_supported_version_code && current < *m->min_supported_version_code) ||
                        (m->force_below_version_code && current < *m->force_below_version_code) ||
                        is_required_policy(m->upgrade_mode) || is_required_policy(m->criticality);
    // The manifest is moved out here, so the forced flag above has to be worked out before this
    // line.
    info.manifest = std::move(*m);
    info.current_version = s.version;
    info.current_version_code = current;
    info.manifest_url = std::string(manifest_url);
    info.stale = stale;
    return info;
}

std::optional<UpdateInfo> stale_update_info(const CachedManifest& record, std::string_view manifest_url,
                                            const UpdateSettings& s) {
    // Platform and channel come from the record itself, so the manifest is checked against what it
    // was stored under.
    auto info = build_update_info(record.manifest, manifest_url, record.platform, record.channel, true, s);
    if (!info) {
        std::fprintf(stderr, "Vistelo stale update manifest ignored: %s\n", info.error().c_str());
        return std::nullopt;
    }
    // Two layers are opened: the expected was checked above, and the optional inside it is empty
    // when the cached version is not newer.
    if (*info && (*info)->force_update) return std::move(**info);
    return std::nullopt;
}

}  // namespace vistelo::update
