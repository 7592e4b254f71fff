/*
 * Turns the cached manifest record into JSON text and back, and loads or saves it at a path that
 * an environment variable can override. Loading collapses each failure, from a missing path to a
 * bad field, into an empty result, so callers see either a complete record or none. The parser and
 * its field helper share one numbering of the fields, which the array form also follows.
 */
#include "src/commands/update/cache.hpp"

#include <cstdlib>
#include <limits>

#include "common/paths/paths.hpp"
#include "common/text/text.hpp"

namespace vistelo::update {

namespace {

// The index here is the case number in take() and the slot in the array form, so the three must
// change together.
constexpr std::string_view kFields[] = {"fetched_at_unix", "manifest_url", "app_id", "product_domain",
                                        "platform", "channel", "manifest", "last_failure_at_unix",
                                        "failure_count"};

using Fail = std::unexpected<std::string>;

// Field i of the record from value v; false when v has the wrong type or range.
bool take(CachedManifest& r, std::size_t i, const json::Value& v) {
    auto u64 = [&](std::uint64_t& out) {
        // Only a value parsed as an unsigned integer passes; a string holding digits is refused.
        if (v.type() != json::Type::UInt) return false;
        out = v.as_uint();
        return true;
    };
    auto str = [&](std::string& out) {
        if (!v.is_string()) return false;
        out = v.as_string();
        return true;
    };
    switch (i) {
    case 0: return u64(r.fetched_at_unix);
    case 1: return str(r.manifest_url);
    case 2: return str(r.app_id);
    case 3: return str(r.product_domain);
    case 4: return str(r.platform);
    case 5: return str(r.channel);
    // Any JSON value is accepted here; check_for_update validates the manifest when it uses the
    // record.
    case 6: r.manifest = v; return true;
    case 7: {
        // Null means no recorded failure; the comma expression clears the field and then returns
        // true.
        if (v.is_null()) return r.last_failure_at_unix.reset(), true;
        std::uint64_t t = 0;
        if (!u64(t)) return false;
        r.last_failure_at_unix = t;
        return true;
    }
    case 8: {
        std::uint64_t n = 0;
        // The range test comes before the narrowing cast, so 4294967296 is refused instead of
        // wrapping to 0.
        if (!u64(n) || n > std::numeric_limits<std::uint32_t>::max()) return false;
        r.failure_count = static_cast<std::uint32_t>(n);
        return true;
    }
    default: return false;
    }
}

}  // namespace

// A variable that is set but empty gives an empty path, which load and save both treat as having
// no cache.
std::optional<std::filesystem::path> update_cache_path() {
    if (const char* env = std::getenv("VISTELO_UPDATE_CACHE_FILE"); env != nullptr && text::is_valid_utf8(env))
        return std::filesystem::path(env);
    return paths::app_data_path("update-manifest-cache.json");
}

std::expected<CachedManifest, std::string> parse_cached_manifest(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Fail(doc.error().text());
    CachedManifest r;
    if (doc->is_array()) {
        const auto& items = doc->as_array();
        // Unlike the object form, the array can leave nothing out: slot 7 must be present, as null
        // when there was no failure.
        if (items.size() != std::size(kFields)) return Fail("a cache record array holds nine values");
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!take(r, i, items[i])) return Fail(std::string("invalid ") + std::string(kFields[i]));
        return r;
    }
    if (!doc->is_object()) return Fail("a cache record is an object or an array");
    bool seen[std::size(kFields)] = {};
    for (const auto& m : doc->as_object()) {
        std::size_t i = 0;
        while (i < std::size(kFields) && kFields[i] != m.key) ++i;
        // Unknown keys are ignored, including repeated ones.
        if (i == std::size(kFields)) continue;
        if (seen[i]) return Fail("duplicate " + m.key);
        seen[i] = true;
        if (!take(r, i, m.value)) return Fail("invalid " + m.key);
    }
    // Index 7, last_failure_at_unix, is the one key that may be absent; it then stays empty.
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        if (!seen[i] && i != 7) return Fail("missing " + std::string(kFields[i]));
    return r;
}

std::string write_cached_manifest(const CachedManifest& r) {
    json::Value o = json::Value::object();
    o.add("fetched_at_unix", r.fetched_at_unix);
    o.add("manifest_url", r.manifest_url);
    o.add("app_id", r.app_id);
    o.add("product_domain", r.product_domain);
    o.add("platform", r.platform);
    o.add("channel", r.channel);
    // Sorting makes the stored text independent of the key order in which the manifest arrived.
    o.add("manifest", r.manifest.sorted());
    o.add("last_failure_at_unix", r.last_failure_at_unix ? json::Value(*r.last_failure_at_unix) : json::Value());
    o.add("failure_count", r.failure_count);
    return json::write_pretty(o);
}

std::optional<CachedManifest> load_cached_manifest() {
    auto path = update_cache_path();
    if (!path || path->empty()) return std::nullopt;
    // A cache that is not a plain file, or is far larger than any manifest, counts as none.
    constexpr std::size_t kMaxCacheBytes = 16u << 20;
    auto bytes = paths::read_regular_file(*path, kMaxCacheBytes);
    if (!bytes) return std::nullopt;
    auto record = parse_cached_manifest(*bytes);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// The write result is discarded, so a caller can notice a failed save only by loading the record
// again.
void save_cached_manifest(const CachedManifest& record) {
    auto path = update_cache_path();
    if (!path || path->empty()) return;
    (void)paths::write_file_atomic(*path, write_cached_manifest(record));
}

}  // namespace vistelo::update
