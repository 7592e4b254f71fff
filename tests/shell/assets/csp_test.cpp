/*
 * Checks the content security policy in two steps: base_policy picks the directives for a release
 * or development build, and compose_csp joins them with optional hashes and a nonce into one
 * header string. The release text is compared whole, because one extra source would loosen it.
 */
#include "src/shell/assets/csp.hpp"

#include <gtest/gtest.h>

namespace vistelo::shell::assets {
namespace {

TEST(Csp, ReleasePolicyAllowsOnlySelfScripts) {
    const std::string csp = compose_csp(base_policy(false));
    EXPECT_EQ(csp,
              "default-src 'self'; script-src 'self'; connect-src 'self' asset:; "
              "img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:;");
    // These belong to development only, and the loop keeps guarding against them when the expected
    // text above is edited.
    for (std::string_view banned : {"unsafe-eval", "1420", "1421", "http:"}) {
        EXPECT_EQ(csp.find(banned), std::string::npos) << banned;
    }
}

TEST(Csp, DevelopmentPolicyAddsTheDevServer) {
    const std::string csp = compose_csp(base_policy(true));
    // The closing semicolon is part of the search, so an extra source at the end of the directive
    // would fail too.
    EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' 'unsafe-eval' http://127.0.0.1:1420;"),
              std::string::npos)
        << csp;
    EXPECT_NE(csp.find("connect-src 'self' asset: http://127.0.0.1:1420 ws://127.0.0.1:1421;"),
              std::string::npos)
        << csp;
}

TEST(Csp, AdditionsTable) {
    struct Case {
        std::vector<CspDirective> policy;
        CspAdditions add;
        std::string expected;
    };
    // Script hashes and the nonce go to script-src, style hashes to style-src. In the third case
    // the created script-src holds only the hash: nothing is copied from default-src, and the
    // repeated hash appears once. An empty policy with no additions gives an empty string.
    const std::vector<Case> cases = {
        {{{"script-src", {"'self'"}}, {"style-src", {"'self'"}}},
         {{"'sha256-a'", "'sha256-b'"}, {}, std::nullopt},
         "script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self';"},
        {{{"script-src", {"'self'"}}, {"style-src", {"'self'"}}},
         {{}, {"'sha256-s'"}, "n0nce"},
         "script-src 'self' 'nonce-n0nce'; style-src 'self' 'sha256-s';"},
        // A hash that is already a source is not repeated; a missing directive is created.
        {{{"default-src", {"'self'"}}},
         {{"'sha256-a'", "'sha256-a'"}, {}, std::nullopt},
         "default-src 'self'; script-src 'sha256-a';"},
        {{}, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_csp(c.policy, c.add), c.expected);
}

}  // namespace
}  // namespace vistelo::shell::assets
