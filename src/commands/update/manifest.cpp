/*
 * Reads an update manifest in one of two JSON layouts into a single UpdateManifest, or answers
 * with one error sentence. validate_update_manifest is the way in: it checks the addresses in the
 * whole document, picks the layout by schema_version, lets that layout's function fill the record
 * and finally checks the addresses that will be opened. Both layout functions use the same small
 * readers, which treat a missing, blank or wrongly typed value as absent, so a field can fall back
 * through several places. Identity, legal links and digest are checked by shared functions,
 * keeping both layouts under the same rules. Nothing is stored between calls.
 */
#include "src/commands/update/manifest.hpp"

#include <openssl/evp.h>

#include <initializer_list>
#include <limits>

#include "common/text/text.hpp"
#include "src/commands/update/channel.hpp"
#include "src/net/url.hpp"

namespace vistelo::update {

namespace {

using Keys = std::initializer_list<std::string_view>;
using OptText = std::optional<std::string>;
using OptCount = std::optional<std::uint64_t>;

// Takes null and non-objects and answers null, so the lookups below can be chained through missing
// sections without a test at each step.
const json::Value* member(const json::Value* v, std::string_view key) {
    return v != nullptr && v->is_object() ? v->find(key) : nullptr;
}

// Blank text counts as absent, so a field holding just spaces lets the next fallback be tried.
OptText text_of(const json::Value* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    auto t = text::trim_unicode_white_space(v->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

OptText text(const json::Value* v, std::string_view key) { return text_of(member(v, key)); }

// The order of `keys` is the order of preference. A blank or non-text value under the first
// spelling does not hide a usable one under the second.
OptText first_text(const json::Value* v, Keys keys) {
    for (auto k : keys)
        if (auto t = text(v, k)) return t;
    return std::nullopt;
}

// Accepts an unsigned JSON number or its decimal text, such as "42" or " +42 ". Other input,
// including "-5", "4.2" and numbers too large for 64 bits, is absent rather than an error, so
// callers fall back or use their default.
OptCount count_of(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->type() == json::Type::UInt) return v->as_uint();
    if (!v->is_string()) return std::nullopt;
    std::string_view t = text::trim_unicode_white_space(v->as_string());
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since the sum itself would wrap around. With n at
        // 1844674407370955161 a next digit of 5 still fits and gives the maximum; for 6 the bound
        // drops to 1844674407370955160 and the text is refused.
        if (n > (kMax - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

OptCount count(const json::Value* v, std::string_view key) { return count_of(member(v, key)); }

// An id may be written as a number: it is turned into text, so 7 and "7" compare alike in
// check_identity.
OptText identifier(const json::Value* v, std::string_view key) {
    const json::Value* m = member(v, key);
    if (m != nullptr && m->is_number()) return json::format_number(*m);
    return text_of(m);
}

// `next` runs just when `a` is empty, so nested calls form a chain that stops at the first value
// found. The order of nesting is the order of preference.
template <class T>
std::optional<T> or_else(std::optional<T> a, auto&& next) {
    if (a) return a;
    return next();
}

const json::Value* section(const json::Value& doc, std::string_view key) { return member(&doc, key); }

// "latest", or the top level when the key is missing.
const json::Value* latest_of(const json::Value& doc) {
    // Only a missing key leads to the top level. A "latest" of another type, such as text or null,
    // is returned as it is, and lookups in it then find nothing.
    const json::Value* l = section(doc, "latest");
    return l != nullptr ? l : &doc;
}

// Returns the first key that is present, whatever its value. The plain key comes before "-nsis"
// here, the reverse of the order read_release uses.
const json::Value* find_platform_entry(const json::Value* v, std::string_view table) {
    const json::Value* t = member(v, table);
    if (t == nullptr || !t->is_object()) return nullptr;
    for (auto key : {"windows-x86_64", "windows-x86_64-nsis", "windows-x86_64-msi"})
        if (const json::Value* e = t->find(key)) return e;
    return nullptr;
}

// Tries "platforms" before "downloads". An entry is either the address itself or an object holding
// it; an object without an address lets the next table be tried.
OptText read_table_download_url(const json::Value* v) {
    for (auto table : {"platforms", "downloads"}) {
        const json::Value* e = find_platform_entry(v, table);
        if (e == nullptr) continue;
        // A bare string ends the search even when it is blank. The result is then present but
        // empty, which is why check_opened_urls tests for empty text.
        if (e->is_string()) return std::string(text::trim_unicode_white_space(e->as_string()));
        if (auto t = first_text(e, {"url", "download_url"})) return t;
    }
    return std::nullopt;
}

OptText read_table_download_sha256(const json::Value* v) {
    // An entry that is just an address has no digest: first_text finds no members in a string and
    // the search goes on.
    for (auto table : {"platforms", "downloads"})
        if (auto t = first_text(find_platform_entry(v, table), {"sha256", "download_sha256"})) return t;
    return std::nullopt;
}

std::string lower_ascii(std::string_view s) { return text::ascii_lower(s); }

// Lower-case output matches the form normalize_sha256_text gives, so the two can be compared as
// plain text.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return text::to_hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Visits values at any depth and stops at the first refused address. Object keys are not examined,
// and text that does not begin with one of the two prefixes passes.
std::expected<void, std::string> walk_urls(const json::Value& v, const UpdateSettings& s) {
    switch (v.type()) {
    case json::Type::String: {
        const std::string& t = v.as_string();
        if (t.starts_with("http://") || t.starts_with("https://")) return require_product_url(t, s);
        return {};
    }
    case json::Type::Array:
        for (const auto& item : v.as_array())
            if (auto r = walk_urls(item, s); !r) return r;
        return {};
    case json::Type::Object:
        for (const auto& m : v.as_object())
            if (auto r = walk_urls(m.value, s); !r) return r;
        return {};
    default:
        return {};
    }
}

// The fields both formats share once identity, version and code are known.
struct Identity {
    std::string app_id, product_domain, platform, channel;
};

// Comparison is exact, with no trimming or change of case here. The callers fill a missing field
// with the expected value, so a manifest fails by stating something different, not by leaving a
// field out.
std::expected<void, std::string> check_identity(const Identity& id, std::string_view platform,
                                                std::string_view channel, const UpdateSettings& s) {
    if (id.app_id != s.app_id) return std::unexpected("Manifest app_id mismatch: " + id.app_id);
    if (id.product_domain != s.product_domain)
        return std::unexpected("Manifest product_domain mismatch: " + id.product_domain);
    if (id.platform != platform || id.channel != channel)
        return std::unexpected("Manifest channel mismatch: expected " + std::string(platform) + "/" +
                               std::string(channel) + ", got " + id.platform + "/" + id.channel);
    return {};
}

// Runs on the filled record, so it judges the values the fallback chains chose, whichever section
// they came from.
std::expected<void, std::string> check_record(const UpdateManifest& m, const UpdateSettings& s) {
    if (auto r = require_legal_url(m.user_agreement_url, s); !r) return r;
    if (auto r = require_legal_url(m.privacy_policy_url, s); !r) return r;
    return check_download_sha256(m.download_sha256);
}

void apply_identity(UpdateManifest& m, const Identity& id) {
    m.app_id = id.app_id;
    m.product_domain = id.product_domain;
    m.platform = id.platform;
    m.channel = id.channel;
}

// Reads the sectioned layout. Most fields look in their own section first, then in related ones,
// then at the top level. The sections may be null, which the readers accept.
std::expected<UpdateManifest, std::string> validate_integrity_format(const json::Value& doc,
                                                                     std::string_view platform,
                                                                     std::string_view channel,
                                                                     const UpdateSettings& s) {
    // The hash is checked before a field is read, so a changed document is reported as such and
    // not as some missing or mismatched field.
    if (auto r = verify_manifest_integrity(doc); !r) return std::unexpected(r.error());
    const json::Value* app = section(doc, "app");
    const json::Value* target = section(doc, "target");
    const json::Value* latest = latest_of(doc);
    const json::Value* lv = section(doc, "latest_version");
    const json::Value* links = section(doc, "links");
    const json::Value* policy = section(doc, "policy");
    const json::Value* legal = section(doc, "legal");
    const json::Value* distribution = section(doc, "distribution");
    const json::Value* download = section(doc, "download");
    const json::Value* cache = section(doc, "cache");

    Identity id;
    id.app_id = or_else(identifier(app, "app_id"), [&] { return identifier(&doc, "app_id"); }).value_or(s.app_id);
    id.product_domain = or_else(first_text(app, {"product_domain", "productDomain"}), [&] {
                            return first_text(&doc, {"product_domain", "productDomain"});
                        }).value_or(s.product_domain);
    // What the manifest leaves out takes the requested platform and channel, and so passes the
    // check below.
    id.platform = or_else(text(target, "platform"), [&] { return text(&doc, "platform"); }).value_or(std::string(platform));
    id.channel = or_else(text(target, "channel"), [&] { return text(&doc, "channel"); }).value_or(std::string(channel));
    if (auto r = check_identity(id, platform, channel, s); !r) return std::unexpected(r.error());

    // Looks in "latest", then "latest_version", then the top level. Without "latest" the first
    // step already reads the top level, because latest_of returned the document.
    auto version = or_else(first_text(latest, {"version_name", "versionName", "version"}), [&] {
        return or_else(first_text(lv, {"version_number", "versionNumber", "version_name", "versionName", "version"}),
                       [&] { return text(&doc, "version"); });
    });
    if (!version) return std::unexpected("Manifest missing latest.version_name.");

    UpdateManifest m;
    m.schema_version = std::string(kIntegritySchema);
    apply_identity(m, id);
    m.version = *version;
    // A stated code wins; the code derived from the version text is the last resort. It reads
    // m.version, which therefore has to be set first.
    m.version_code = or_else(count(latest, "version_code"), [&] {
                         return or_else(count(lv, "version_code"), [&] { return count(&doc, "version_code"); });
                     }).value_or(parse_version_code(m.version));
    // "release_notes" is tried in all three places before the older-looking "body" and "notes", so
    // a top-level "release_notes" beats a "body" inside "latest".
    m.notes = or_else(first_text(latest, {"release_notes", "releaseNotes"}), [&] {
        return or_else(first_text(lv, {"release_notes", "releaseNotes"}), [&] {
            return or_else(text(&doc, "release_notes"), [&] {
                return or_else(first_text(latest, {"body", "notes"}), [&] { return text(&doc, "notes"); });
            });
        });
    });
    m.pub_date = or_else(first_text(latest, {"released_at", "releasedAt", "pubDate", "pub_date"}), [&] {
        return or_else(first_text(lv, {"released_at", "releasedAt"}), [&] { return text(&doc, "pub_date"); });
    });
    m.release_url = or_else(first_text(links, {"release_notes_url", "releaseNotesUrl"}), [&] {
        return or_else(first_text(latest, {"release_notes_url", "releaseNotesUrl"}), [&] {
            return or_else(text(member(latest, "links"), "release_notes_url"), [&] {
                return or_else(first_text(latest, {"releaseUrl", "release_url"}),
                               [&] { return text(&doc, "release_url"); });
            });
        });
    });
    m.action_url = or_else(first_text(distribution, {"action_url", "actionUrl"}),
                           [&] { return first_text(links, {"action_url", "actionUrl"}); });
    m.package_url = or_else(first_text(distribution, {"package_url", "packageUrl"}),
                            [&] { return first_text(download, {"package_url", "packageUrl"}); });
    m.distribution_type = or_else(text(distribution, "type"),
                                  [&] { return first_text(download, {"distribution_type", "distributionType"}); });
    // Reuses action_url and package_url, so both must be filled before this line. When both an
    // action address and download.url are given, the action address becomes the download address.
    m.download_url = or_else(m.action_url, [&] {
        return or_else(m.package_url, [&] {
            return or_else(text(download, "url"), [&] {
                return or_else(first_text(latest, {"download_url", "downloadUrl"}), [&] {
                    return or_else(read_table_download_url(latest), [&] { return read_table_download_url(&doc); });
                });
            });
        });
    });
    // Directly named fields come before the platform tables, and the table in "latest" before the
    // one at the top level.
    m.download_sha256 = or_else(text(distribution, "sha256"), [&] {
        return or_else(text(download, "sha256"), [&] {
            return or_else(first_text(latest, {"download_sha256", "downloadSha256"}), [&] {
                return or_else(first_text(&doc, {"download_sha256", "downloadSha256"}), [&] {
                    return or_else(read_table_download_sha256(latest), [&] { return read_table_download_sha256(&doc); });
                });
            });
        });
    });
    m.upgrade_mode = or_else(text(policy, "upgrade_mode"), [&] { return text(&doc, "upgrade_mode"); });
    m.criticality = or_else(text(policy, "criticality"), [&] { return text(&doc, "criticality"); });
    m.min_supported_version_code = or_else(count(policy, "min_supported_version_code"),
                                           [&] { return count(&doc, "min_supported_version_code"); });
    m.force_below_version_code = or_else(count(policy, "force_below_version_code"),
                                         [&] { return count(&doc, "force_below_version_code"); });
    // The key differs by place: "required_revision" inside "legal", "required_legal_revision" at
    // the top level.
    m.legal_required_revision = or_else(text(legal, "required_revision"), [&] { return text(&doc, "required_legal_revision"); });
    m.legal_content_hash = or_else(first_text(legal, {"legal_content_hash", "legalContentHash", "content_hash", "contentHash"}),
                                   [&] { return text(&doc, "legal_content_hash"); });
    m.user_agreement_url = or_else(first_text(legal, {"user_agreement_url", "userAgreementUrl"}), [&] {
        return or_else(first_text(links, {"user_agreement_url", "userAgreementUrl"}),
                       [&] { return first_text(&doc, {"user_agreement_url", "userAgreementUrl"}); });
    });
    m.privacy_policy_url = or_else(first_text(legal, {"privacy_policy_url", "privacyPolicyUrl"}), [&] {
        return or_else(first_text(links, {"privacy_policy_url", "privacyPolicyUrl"}),
                       [&] { return first_text(&doc, {"privacy_policy_url", "privacyPolicyUrl"}); });
    });
    // Without a usable value the lifetime is 43200 seconds, twelve hours. The emergency lifetime
    // falls back to 300 seconds, five minutes, and has no top-level key.
    m.cache_ttl_seconds = or_else(count(cache, "ttl_seconds"), [&] { return count(&doc, "cache_ttl_seconds"); }).value_or(43200);
    m.emergency_ttl_seconds = count(cache, "emergency_ttl_seconds").value_or(300);
    if (auto r = check_record(m, s); !r) return std::unexpected(r.error());
    return m;
}

// Reads the flat layout, where nearly everything sits at the top level and just "version" is
// required. action_url, package_url and distribution_type are not filled here, so download_url
// comes from its own key or the platform tables.
std::expected<UpdateManifest, std::string> validate_plain_format(const json::Value& doc,
                                                                 std::string_view platform,
                                                                 std::string_view channel,
                                                                 const UpdateSettings& s) {
    auto version = text(&doc, "version");
    if (!version) return std::unexpected("Manifest missing version.");
    UpdateManifest m;
    m.schema_version = std::string(kPlainSchema);
    m.version = *version;
    Identity id;
    id.app_id = identifier(&doc, "app_id").value_or(s.app_id);
    id.product_domain = text(&doc, "product_domain").value_or(s.product_domain);
    id.platform = text(&doc, "platform").value_or(std::string(platform));
    id.channel = text(&doc, "channel").value_or(std::string(channel));
    apply_identity(m, id);
    // Depends on m.version being set above, as the code is derived from it when neither key holds
    // a usable count.
    m.version_code = or_else(count(&doc, "version_code"), [&] { return count(&doc, "latest_version_code"); })
                         .value_or(parse_version_code(m.version));
    m.notes = first_text(&doc, {"notes", "body"});
    m.pub_date = first_text(&doc, {"pub_date", "pubDate"});
    m.release_url = or_else(first_text(&doc, {"release_url", "releaseUrl"}),
                            [&] { return text(section(doc, "links"), "release_notes_url"); });
    m.download_url = or_else(text(&doc, "download_url"), [&] { return read_table_download_url(&doc); });
    m.download_sha256 = or_else(text(&doc, "download_sha256"), [&] { return read_table_download_sha256(&doc); });
    m.upgrade_mode = text(&doc, "upgrade_mode");
    m.criticality = text(&doc, "criticality");
    m.min_supported_version_code = count(&doc, "min_supported_version_code");
    m.force_below_version_code = count(&doc, "force_below_version_code");
    m.legal_required_revision = text(&doc, "required_legal_revision");
    m.legal_content_hash = text(&doc, "legal_content_hash");
    m.user_agreement_url = text(&doc, "user_agreement_url");
    m.privacy_policy_url = text(&doc, "privacy_policy_url");
    const json::Value* cache = section(doc, "cache");
    m.cache_ttl_seconds = count(cache, "ttl_seconds").value_or(43200);
    m.emergency_ttl_seconds = count(cache, "emergency_ttl_seconds").value_or(300);
    // Both checks run after the record is filled; a failure discards it, so a caller never
    // receives a partly checked one.
    if (auto r = check_identity(id, platform, channel, s); !r) return std::unexpected(r.error());
    if (auto r = check_record(m, s); !r) return std::unexpected(r.error());
    return m;
}

// Addresses the page opens: after the walk, which sees only exact lower-case prefixes, each
// must still be a product URL ("HTTPS://x" or " https://x" would otherwise reach the browser).
std::expected<void, std::string> check_opened_urls(const UpdateManifest& m, const UpdateSettings& s) {
    // An absent link is fine. The legal links are missing from this list because check_record has
    // already put them through the same product check.
    for (const auto* link : {&m.release_url, &m.action_url, &m.package_url, &m.download_url})
        if (*link && !(*link)->empty())
            if (auto r = require_product_url(**link, s); !r) return r;
    return {};
}

}  // namespace

// Gives other code the same reading rules as the validators: trimmed, with blank or non-text
// values absent.
std::optional<std::string> read_manifest_text(const json::Value& v, std::string_view key) { return text(&v, key); }
std::optional<std::uint64_t> read_manifest_count(const json::Value& v, std::string_view key) { return count(&v, key); }

// Walks the sorted form, so when several addresses are bad, the one reported does not depend on
// how the document ordered its keys.
std::expected<void, std::string> check_manifest_urls(const json::Value& manifest, const UpdateSettings& s) {
    return walk_urls(manifest.sorted(), s);
}

// The prefix is matched before lowering, so just the lower-case "sha256:" is removed: "
// sha256:AB12" becomes "ab12", while "SHA256:AB12" keeps its prefix and later fails as a digest.
std::string normalize_sha256_text(std::string_view t) {
    t = text::trim_unicode_white_space(t);
    if (t.starts_with("sha256:")) t.remove_prefix(7);
    return lower_ascii(t);
}

// Produces the bytes that the manifest hash is taken over. Sorted keys and compact writing make
// them independent of the document's layout, and a change to either would make existing hashes
// mismatch.
std::string canonical_manifest_bytes(const json::Value& manifest) {
    json::Value copy = manifest.sorted();
    if (copy.is_object()) {
        for (auto& m : copy.as_object()) {
            if (m.key != "integrity" || !m.value.is_object()) continue;
            // A hash cannot cover its own value, so it is set to null under both spellings. The
            // key itself stays in the bytes, and whoever computes the hash has to do the same.
            // This works on the copy and leaves the caller's manifest alone.
            for (auto& h : m.value.as_object())
                if (h.key == "manifest_hash" || h.key == "manifestHash") h.value = nullptr;
        }
    }
    return json::write_compact(copy);
}

std::expected<void, std::string> verify_manifest_integrity(const json::Value& manifest) {
    const json::Value* integrity = member(&manifest, "integrity");
    if (integrity == nullptr || !integrity->is_object()) return std::unexpected("Manifest missing integrity.manifest_hash.");
    auto stated = first_text(integrity, {"manifest_hash", "manifestHash"});
    if (!stated) return std::unexpected("Manifest missing integrity.manifest_hash.");
    std::string want = normalize_sha256_text(*stated);
    // Still possible although first_text skips blank text: a stated value of just "sha256:" is
    // empty once the prefix is gone.
    if (want.empty()) return std::unexpected("Manifest integrity.manifest_hash is empty.");
    // Both sides go through the same normalization, so the comparison does not depend on prefix or
    // letter case.
    std::string got = normalize_sha256_text("sha256:" + sha256_hex(canonical_manifest_bytes(manifest)));
    if (want != got) return std::unexpected("Manifest integrity hash mismatch.");
    return {};
}

// An absent link passes. A present one must be a product URL and lie below the legal folder:
// "/legal/terms" is accepted, "/legal" and "/legalese" are not.
std::expected<void, std::string> require_legal_url(const std::optional<std::string>& link, const UpdateSettings& s) {
    if (!link) return {};
    if (auto r = require_product_url(*link, s); !r) return r;
    auto url = net::parse_url(*link);
    if (!url || !url->path.starts_with("/legal/"))
        return std::unexpected("Legal URL must live under /legal/: " + *link);
    return {};
}

// The shape alone is checked: 32 bytes written as 64 hex characters. Because the test uses the
// normalized text, upper case and the "sha256:" prefix are accepted, and the record keeps the
// digest as it was written.
std::expected<void, std::string> check_download_sha256(const std::optional<std::string>& digest) {
    if (!digest) return {};
    std::string n = normalize_sha256_text(*digest);
    bool ok = n.size() == 64;
    for (char c : n) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return std::unexpected("Manifest download_sha256 must be a 64-character hex digest.");
    return {};
}

std::expected<UpdateManifest, std::string> validate_update_manifest(const json::Value& manifest,
                                                                    std::string_view platform,
                                                                    std::string_view channel,
                                                                    const UpdateSettings& s) {
    // Comes first and covers the raw document, so a foreign address refuses the manifest even in a
    // field that neither layout reads.
    if (auto r = check_manifest_urls(manifest, s); !r) return std::unexpected(r.error());
    // The schema text is trimmed before comparing. A missing or different schema_version selects
    // the plain layout.
    bool integrity = text(&manifest, "schema_version") == std::optional<std::string>(std::string(kIntegritySchema));
    auto record = integrity ? validate_integrity_format(manifest, platform, channel, s)
                            : validate_plain_format(manifest, platform, channel, s);
    if (!record) return record;
    // Needs the finished record, since the fallback chains decide which addresses will be opened.
    if (auto r = check_opened_urls(*record, s); !r) return std::unexpected(r.error());
    return record;
}

}  // namespace vistelo::update
