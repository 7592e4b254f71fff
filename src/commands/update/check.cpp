/*
 * Decides whether to answer an update check from the cached manifest, from a stale record during
 * back-off, or from a new request. The order matters: freshness is tested before back-off, and
 * both before the network is used. A good fetch replaces the cached record, while a failed or
 * refused one only marks the old record and then falls back to it.
 */
#include "src/commands/update/check.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include "common/time/unix_time.hpp"
#include "src/commands/update/channel.hpp"

namespace vistelo::update {

namespace {

// The fetched manifest, or the failure line's kind and message.
struct FetchFailure {
    // Goes into the stderr line and, when the cache offers nothing, becomes the error of the
    // check.
    std::string message;
};

std::expected<json::Value, FetchFailure> fetch_manifest(const std::string& endpoint, const CheckEnv& env) {
    const UpdateSettings& s = *env.settings;
    net::HttpsRequest request;
    request.url = endpoint;
    request.user_agent = "Vistelo/" + s.version + " (" + s.app_id + ")";
    request.headers = {"X-Vistelo-App-Id: " + s.app_id};
    request.total_timeout = std::chrono::seconds(5);
    request.tls = env.tls;
    auto response = net::https_get(request);
    if (!response) return std::unexpected(FetchFailure{response.error()});
    // Only 2xx answers go on to the JSON parser.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(FetchFailure{"Manifest request failed: " + net::status_text(response->status)});
    auto doc = json::parse(response->body);
    if (!doc) return std::unexpected(FetchFailure{"Invalid update manifest JSON: " + doc.error().text()});
    return std::move(*doc);
}

}  // namespace

std::uint64_t system_now_unix() { return unix_time::now_seconds(); }

std::uint64_t backoff_seconds(std::uint32_t failure_count) {
    std::uint32_t exponent = failure_count == 0 ? 0 : failure_count - 1;
    // Capping the exponent keeps the shift small for huge counts. One failure gives 60 s, three
    // give 240 s, and seven give 3840 s, cut to 3600.
    if (exponent > 6) exponent = 6;
    std::uint64_t b = 60ull << exponent;
    return b > 3600 ? 3600 : b;
}

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const CheckEnv& env) {
    const UpdateSettings& s = *env.settings;
    auto endpoint = build_update_endpoint(s);
    // Without a valid endpoint the answer is an empty result, not an error.
    if (!endpoint) return std::optional<UpdateInfo>{};
    const std::uint64_t now = env.now_unix ? env.now_unix() : system_now_unix();
    auto record = load_cached_manifest();

    // A record fetched from another endpoint is never treated as fresh.
    if (record && record->manifest_url == *endpoint) {
        auto cached = validate_update_manifest(record->manifest, record->platform, record->channel, s);
        // The manifest sets its own lifetime; one that does not validate gets 43200 s, twelve
        // hours.
        std::uint64_t window = cached ? cached->cache_ttl_seconds : 43200;
        // A fetch time ahead of the clock counts as age 0, since the unsigned subtraction would
        // otherwise wrap to a huge age.
        std::uint64_t age = record->fetched_at_unix > now ? 0 : now - record->fetched_at_unix;
        if (age < window) return build_update_info(record->manifest, *endpoint, s.platform, s.manifest_channel, false, s);
    }
    // This test does not compare endpoints; the current one is passed on to stale_update_info.
    if (record && record->last_failure_at_unix) {
        std::uint64_t at = *record->last_failure_at_unix;
        std::uint64_t elapsed = at > now ? 0 : now - at;
        if (elapsed < backoff_seconds(record->failure_count)) return stale_update_info(*record, *endpoint, s);
    }

    std::string line;
    std::optional<std::string> unreached;  // why the fetch failed, when it did
    auto fetched = fetch_manifest(*endpoint, env);
    if (fetched) {
        auto info = build_update_info(*fetched, *endpoint, s.platform, s.manifest_channel, false, s);
        if (info) {
            // A new record starts with no failure time and a count of 0, so success ends the
            // back-off.
            CachedManifest fresh;
            fresh.fetched_at_unix = now;
            fresh.manifest_url = *endpoint;
            fresh.app_id = s.app_id;
            fresh.product_domain = s.product_domain;
            fresh.platform = s.platform;
            fresh.channel = s.manifest_channel;
            fresh.manifest = std::move(*fetched);
            save_cached_manifest(fresh);
            return info;
        }
        line = "Vistelo update manifest parse failed: " + info.error();
    } else {
        unreached = fetched.error().message;
        line = "Vistelo update manifest fetch failed: " + *unreached;
    }

    // Only the failure fields change; the old manifest and its fetch time stay. With no record
    // nothing is saved, so the next check goes to the network again.
    if (record) {
        record->last_failure_at_unix = now;
        if (record->failure_count < std::numeric_limits<std::uint32_t>::max()) ++record->failure_count;
        save_cached_manifest(*record);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    // Read back from disk, so the fallback rests on what is really stored, even if the save above
    // did not succeed.
    auto reloaded = load_cached_manifest();
    auto fallback = reloaded ? stale_update_info(*reloaded, *endpoint, s) : std::nullopt;
    // No server answered and the cache offers nothing: that is a failed check, not "no update".
    if (!fallback && unreached) return std::unexpected(*unreached);
    // Without a fallback this is empty, which is how a manifest that arrived but was refused ends.
    return fallback;
}

}  // namespace vistelo::update
