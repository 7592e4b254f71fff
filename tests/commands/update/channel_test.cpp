/*
 * Pins the rules that turn update settings into a manifest URL, and version texts into comparable
 * numbers. Settings yield an endpoint, which must pass the product URL rule before the channel
 * record reports that in-app updates are supported. The tests call plain functions with settings
 * built on the spot, so there is no network or file access and no required order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "src/commands/update/channel.hpp"

namespace vistelo::update {
namespace {

// The host stays fixed while the domain varies: the domain supplies the start of the endpoint and
// the host is what URLs are checked against.
UpdateSettings with_domain(std::string domain) {
    UpdateSettings s;
    s.product_host = "vistelo.example";
    s.product_domain = std::move(domain);
    return s;
}

TEST(UpdateChannel, BuildRecordHasNineKeysInOrderAndTheDefaultHostNeverResolves) {
    // Called without settings, so this pins the built-in defaults. The `.invalid` ending is
    // reserved and resolves to no real host, yet the URL satisfies the product rule and updates
    // count as supported.
    EXPECT_EQ(json::write_compact(build_update_channel_info()),
              R"({"channel":"direct","channel_id":"windows-official","supports_in_app_updates":true,)"
              R"("app_id":"100001","product_domain":"https://vistelo.invalid","platform":"windows",)"
              R"("manifest_channel":"official","endpoint":"https://vistelo.invalid/updates/100001/windows/official/latest.json",)"
              R"("app_store_url":null})");
}

TEST(UpdateChannel, EndpointIsKeptAsFormattedOrRefusedWithTheRuleSentence) {
    struct Case {
        std::string domain;
        std::string answer;  // the endpoint, or the error
        bool ok;
    };
    const std::string tail = "/updates/100001/windows/official/latest.json";
    // Letter case, a port and user info in the domain are accepted and kept as written. Plain http
    // is refused even with the right host, and the error quotes the full endpoint and not just the
    // domain.
    const Case cases[] = {
        {"https://vistelo.example", "https://vistelo.example" + tail, true},
        {"https://VISTELO.Example", "https://VISTELO.Example" + tail, true},
        {"https://vistelo.example:8443", "https://vistelo.example:8443" + tail, true},
        {"https://user@vistelo.example", "https://user@vistelo.example" + tail, true},
        {"http://vistelo.example", "URL must use Vistelo product domain: http://vistelo.example" + tail, false},
    };
    for (const auto& c : cases) {
        auto s = with_domain(c.domain);
        auto endpoint = build_update_endpoint(s);
        EXPECT_EQ(endpoint ? *endpoint : endpoint.error(), c.answer) << c.domain;
        auto info = build_update_channel_info(s);
        EXPECT_EQ(info.find("supports_in_app_updates")->as_bool(), c.ok) << c.domain;
        // A refused endpoint does not make the record fail: it is still built, with a null
        // endpoint and support set to false.
        EXPECT_EQ(info.find("endpoint")->is_null(), !c.ok) << c.domain;
    }
}

TEST(UpdateChannel, ProductUrlRule) {
    auto s = with_domain("https://vistelo.example");
    const std::string domain = "URL must use Vistelo product domain: ";
    struct Case {
        std::string url;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"https://vistelo.example/a", ""},
        {"  https://vistelo.example/a  ", ""},
        {"HTTPS://vistelo.example/a", ""},
        {"https://VISTELO.EXAMPLE/a", ""},
        {"https://vistelo.example:99/a", ""},
        {"https://me:pw@vistelo.example/a", ""},
        {"http://vistelo.example/a", domain + "http://vistelo.example/a"},
        {"https://www.vistelo.example/", domain + "https://www.vistelo.example/"},
        {"https://vistelo.example.com/", domain + "https://vistelo.example.com/"},
        {"https://myvistelo.example/", domain + "https://myvistelo.example/"},
        {"https://127.0.0.1/", domain + "https://127.0.0.1/"},
        {"https://[::1]/", domain + "https://[::1]/"},
        {"/updates/latest.json", "Invalid URL /updates/latest.json: relative URL without a base"},
        {"https://:443/", "Invalid URL https://:443/: empty host"},
    };
    for (const auto& c : cases) {
        auto r = require_product_url(c.url, s);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.url;
    }
}

TEST(UpdateChannel, VersionCodes) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The code is major * 1000000 + minor * 1000 + patch, so 1.3.5 gives 1003005. Text from the
    // first `-` or `+` is dropped, which leaves nothing of "-1.2.3", and a fourth part is ignored.
    // A part that is no number or does not fit 64 bits counts as 0: "v1.4.0" gives 4000. Sums and
    // products stop at the maximum instead of wrapping. Parts are not limited to 999, so 1.1000.0
    // equals 2.0.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"1.3.5", 1003005}, {"1.03.005", 1003005}, {"1.4.0-beta.2", 1004000}, {"1.4.0+build.7", 1004000},
        {"2.0", 2000000}, {"2", 2000000}, {"1.4.7.9", 1004007}, {"1..3", 1000003}, {"v1.4.0", 4000},
        {"", 0}, {"-1.2.3", 0}, {"1. 2.3", 1000003}, {"99999999999999999999.1.1", 1001},
        {"18446744073709551615.0.0", kMax}, {"1.1000.0", 2000000}, {"18446744073709551615.999.999", kMax},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(parse_version_code(text), code) << text;
}

}  // namespace
}  // namespace vistelo::update
