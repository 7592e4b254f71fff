/*
 * Derives the manifest endpoint from the build settings, checks URLs against the product host and
 * turns version strings into comparable numbers. The channel record is built on the endpoint
 * function, which in turn passes its result through the URL check.
 */
#include "src/commands/update/channel.hpp"

#include <limits>

#include "src/net/url.hpp"

namespace vistelo::update {

std::expected<void, std::string> require_product_url(std::string_view text, const UpdateSettings& s) {
    auto url = net::parse_url(text);
    if (!url) return std::unexpected("Invalid URL " + std::string(text) + ": " + url.error());
    // The host must match exactly, so a subdomain of the product host is refused as well.
    if (url->scheme == "https" && url->host == s.product_host) return {};
    return std::unexpected("URL must use Vistelo product domain: " + std::string(text));
}

std::expected<std::string, std::string> build_update_endpoint(const UpdateSettings& s) {
    std::string endpoint =
        s.product_domain + "/updates/" + s.app_id + "/" + s.platform + "/" + s.manifest_channel + "/latest.json";
    // The text is built from product_domain but checked against product_host, so settings that
    // disagree give an error here.
    if (auto ok = require_product_url(endpoint, s); !ok) return std::unexpected(ok.error());
    constexpr std::string_view kTail = "/latest.json";
    if (endpoint.find("/updates/" + s.app_id + "/") == std::string::npos || !endpoint.ends_with(kTail))
        return std::unexpected("Updater endpoint must be a Vistelo product manifest URL.");
    return endpoint;
}

json::Value build_update_channel_info(const UpdateSettings& s) {
    // A refused endpoint does not fail the record: it shows as supports_in_app_updates false and a
    // null endpoint.
    auto endpoint = build_update_endpoint(s);
    json::Value info = json::Value::object();
    info.add("channel", s.channel);
    info.add("channel_id", s.channel_id);
    info.add("supports_in_app_updates", endpoint.has_value());
    info.add("app_id", s.app_id);
    info.add("product_domain", s.product_domain);
    info.add("platform", s.platform);
    info.add("manifest_channel", s.manifest_channel);
    info.add("endpoint", endpoint ? json::Value(*endpoint) : json::Value());
    info.add("app_store_url", nullptr);
    return info;
}

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t read_part(std::string_view part) {
    if (part.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests for overflow before multiplying. A part too large for 64 bits counts as 0, whereas
        // the sums further down saturate.
        if (v > (kMax - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

// The test for zero guards the division.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

}  // namespace

std::uint64_t parse_version_code(std::string_view version) {
    // Drops any suffix first: "1.2.3-beta+5" is read as "1.2.3".
    version = version.substr(0, version.find_first_of("-+"));
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t start = 0;
    // Stops after three parts and ignores a fourth; missing parts stay 0, so "1.2" gives 1002000.
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = version.find('.', start);
        parts[i] = read_part(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "1.2.3" becomes 1000000 + 2000 + 3 = 1002003.
    return sat_add(sat_add(sat_mul(parts[0], 1000000), sat_mul(parts[1], 1000)), parts[2]);
}

}  // namespace vistelo::update
