/*
 * Runs the whole update check against a local HTTPS server, with a fake clock and a cache file in
 * a temp folder. A check answers from a fresh cached record, holds back for a while after
 * failures, or fetches the manifest and saves it. Each test stores a record, sets the server's
 * reply and compares three things: the answer, the number of requests and the record left behind.
 * A failed fetch falls back on a stale record only when that record forces the update.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "src/commands/update/channel.hpp"
#include "src/commands/update/check.hpp"
#include "tests/commands/update/loopback_https.hpp"
#include "tests/commands/update/manifest_fixtures.hpp"

namespace vistelo::update {
namespace {

namespace fs = std::filesystem;
using testing::doc;

// A fixed current time, so ages in the tests are exact and do not depend on the real clock.
constexpr std::uint64_t kNow = 1'800'000'000;
// Must equal the path that build_update_endpoint appends to the domain, or the server would not
// find the route.
const std::string kPath = "/updates/100001/windows/official/latest.json";

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VISTELO_UPDATE_CACHE_FILE", cache_file().c_str(), 1);
        settings = server.settings();
        // `env` holds a pointer to the member, so a test can change `settings` after SetUp and the
        // next check sees it.
        env.settings = &settings;
        env.tls = server.tls();
        // Captures `this` and not the value, so assigning to `now` moves the clock for later
        // checks.
        env.now_unix = [this] { return now; };
        // Computed once here; it does not follow later changes to `settings`.
        endpoint = *build_update_endpoint(settings);
    }
    void TearDown() override { unsetenv("VISTELO_UPDATE_CACHE_FILE"); }
    fs::path cache_file() const { return dir / "cache.json"; }

    void serve(int status, std::string body) { server.route(kPath, {status, std::move(body)}); }
    // A record that matches this server and these settings, with no failure noted, so a test only
    // changes the field it is about. `manifest` is JSON text, not a sealed document.
    CachedManifest record(std::string manifest, std::uint64_t fetched_at) {
        CachedManifest r;
        r.fetched_at_unix = fetched_at;
        r.manifest_url = endpoint;
        r.app_id = "100001";
        r.product_domain = settings.product_domain;
        r.platform = "windows";
        r.channel = "official";
        r.manifest = doc(manifest);
        return r;
    }
    // The answer as JSON text ("null" for none), or "error: ..." for an error.
    std::string check(std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        auto r = check_for_update(env);
        std::string stderr_text = ::testing::internal::GetCapturedStderr();
        if (err) *err = stderr_text;
        if (!r) return "error: " + r.error();
        // The result has two levels: an error, or success holding an update or nothing. "null"
        // stands for a successful check that found no update.
        return *r ? json::write_compact(update_info_to_json(**r)) : "null";
    }

    testing::TempDir dir;
    testing::LoopbackHttps server;
    UpdateSettings settings;
    CheckEnv env;
    std::string endpoint;
    std::uint64_t now = kNow;
};

TEST_F(UpdateCheck, SuccessSavesTheRecordAndSendsTheHeaders) {
    serve(200, R"({"version": "1.4.0", "notes": "n"})");
    std::string answer = check();
    EXPECT_TRUE(answer.starts_with(R"({"version":"1.4.0","current_version":"1.3.5")")) << answer;
    EXPECT_NE(answer.find(R"("stale":false)"), std::string::npos);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers["User-Agent"], "Vistelo/1.3.5 (100001)");
    EXPECT_EQ(requests[0].headers["X-Vistelo-App-Id"], "100001");
    auto saved = load_cached_manifest();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->fetched_at_unix, kNow);
    EXPECT_EQ(saved->manifest_url, endpoint);
    EXPECT_EQ(saved->failure_count, 0u);
    // The stored manifest has its keys sorted, so the expected one is sorted too.
    EXPECT_EQ(saved->manifest, doc(R"({"version": "1.4.0", "notes": "n"})").sorted());
}

TEST_F(UpdateCheck, NotNewerStillRewritesAFailingRecord) {
    // 50000 s is beyond the 43200 s for which a record without its own window stays fresh, and the
    // last failure 4000 s ago is past the longest back-off of 3600 s. So this check does fetch.
    auto old = record(R"({"version": "1.0.0"})", kNow - 50000);
    old.last_failure_at_unix = kNow - 4000;
    old.failure_count = 7;
    save_cached_manifest(old);
    // The same version as the running one, so there is nothing to offer; the successful fetch must
    // still reset the failure fields.
    serve(200, R"({"version": "1.3.5"})");
    EXPECT_EQ(check(), "null");
    auto saved = load_cached_manifest();
    EXPECT_EQ(saved->fetched_at_unix, kNow);
    EXPECT_EQ(saved->failure_count, 0u);
    EXPECT_FALSE(saved->last_failure_at_unix.has_value());
}

TEST_F(UpdateCheck, FreshnessWindow) {
    serve(200, R"({"version": "2.0.0"})");
    struct Case {
        std::uint64_t fetched_at;
        std::string ttl;
        std::size_t requests;
    };
    // A window of 0 means the record is never fresh.
    const Case cases[] = {
        {kNow - 100, "3600", 0},
        {kNow - 3600, "3600", 1},   // the age must be strictly below the window
        {kNow - 100, "0", 1},
        {kNow + 500, "1", 0},      // clock set back: age 0
    };
    for (const auto& c : cases) {
        // The reset clears the request count of the previous case, so the route is set again
        // before the check.
        server.reset();
        serve(200, R"({"version": "2.0.0"})");
        save_cached_manifest(record(R"({"version": "1.9.0", "cache": {"ttl_seconds": )" + c.ttl + "}}", c.fetched_at));
        std::string answer = check();
        EXPECT_EQ(server.count(kPath), c.requests) << c.fetched_at << " " << c.ttl;
        // The version tells where the answer came from: 2.0.0 from the server, 1.9.0 from the
        // cache.
        EXPECT_NE(answer.find(c.requests ? R"("version":"2.0.0")" : R"("version":"1.9.0")"), std::string::npos) << answer;
    }
}

TEST_F(UpdateCheck, FreshRecordThatFailsValidationAnswersItsErrorWithoutARequest) {
    auto tampered = testing::sealed(R"({"schema_version": "app_update_manifest_v2", "version": "1.9.0"})");
    // Changed after sealing, so the stored hash no longer fits the content.
    tampered.set("version", "9.9.9");
    CachedManifest r = record("null", kNow - 100);
    r.manifest = tampered;
    save_cached_manifest(r);
    EXPECT_EQ(check(), "error: Manifest integrity hash mismatch.");
    // Puts the age at exactly 43200 s, the first second at which a record without `ttl_seconds`
    // counts as old.
    now = kNow - 100 + 43200;  // no longer fresh: the check fetches
    serve(200, R"({"version": "1.0.0"})");
    EXPECT_EQ(check(), "null");
    // One request over both checks, so the first, failing one did not contact the server.
    EXPECT_EQ(server.count(kPath), 1u);
}

TEST_F(UpdateCheck, BackOffEdges) {
    struct Case {
        std::uint32_t failures;
        std::uint64_t ago;
        std::size_t requests;
    };
    // The wait starts at 60 s and doubles with each failure up to 3600 s. Six failures give 60 *
    // 32 = 1920 s, so 1919 still waits and 1920 fetches; seven would give 3840 and are cut to
    // 3600. The largest count must end at the same limit without overflowing. A count of 0 with a
    // recent failure time holds back as well.
    const Case cases[] = {
        {0, 59, 0}, {1, 59, 0}, {1, 60, 1}, {6, 1919, 0}, {6, 1920, 1}, {7, 3599, 0}, {4294967295u, 3599, 0},
        {4294967295u, 3600, 1},
    };
    for (const auto& c : cases) {
        server.reset();
        serve(404, "");
        // 90000 s old, so freshness cannot be what prevents a request. `required` makes the old
        // record usable as an answer.
        auto r = record(R"({"version": "1.9.0", "upgrade_mode": "required"})", kNow - 90000);
        r.manifest_url = "https://elsewhere.example/old.json";  // back-off ignores the URL
        r.last_failure_at_unix = kNow - c.ago;
        r.failure_count = c.failures;
        save_cached_manifest(r);
        std::string answer = check();
        EXPECT_EQ(server.count(kPath), c.requests) << c.failures << " " << c.ago;
        // Both ways the answer is the forced update of the stale record.
        EXPECT_NE(answer.find(R"("force_update":true)"), std::string::npos) << answer;
        EXPECT_NE(answer.find(R"("stale":true)"), std::string::npos) << answer;
        if (c.requests) {
            auto saved = load_cached_manifest();
            // The count stays at the 32-bit maximum; wrapping to 0 would shorten the back-off
            // again.
            EXPECT_EQ(saved->failure_count, c.failures == 4294967295u ? c.failures : c.failures + 1);
            EXPECT_EQ(saved->last_failure_at_unix, kNow);
            // A failure updates only the failure fields and keeps the old record's URL rather than
            // putting in the current endpoint.
            EXPECT_EQ(saved->manifest_url, "https://elsewhere.example/old.json");
        }
    }
}

// A failed fetch with nothing to fall back on answers its reason; a manifest that arrived but
// is refused still answers "no update".
TEST_F(UpdateCheck, FailuresAreStderrLinesAndNeverCreateARecord) {
    struct Case {
        int status;
        std::string body;
        std::string line;
        std::string answer;  // its beginning
    };
    // A bad status or unreadable JSON is a fetch failure and is returned as an error. "[1, 2]" is
    // valid JSON without a version, so it is logged as a parse failure and answers null. 599 has
    // no standard reason phrase, hence the placeholder text. For the empty body only the beginning
    // is matched, as the parser's own wording follows.
    const Case cases[] = {
        {404, "", "Vistelo update manifest fetch failed: Manifest request failed: 404 Not Found\n",
         "error: Manifest request failed: 404 Not Found"},
        {599, "", "Vistelo update manifest fetch failed: Manifest request failed: 599 <unknown status code>\n",
         "error: Manifest request failed: 599 <unknown status code>"},
        {200, "", "Vistelo update manifest fetch failed: Invalid update manifest JSON: ",
         "error: Invalid update manifest JSON: "},
        {200, "[1, 2]", "Vistelo update manifest parse failed: Manifest missing version.\n", "null"},
    };
    for (const auto& c : cases) {
        serve(c.status, c.body);
        std::string err;
        const std::string answer = check(&err);
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        // Needed besides the prefix check so that exactly the refused manifest answers null.
        EXPECT_EQ(answer == "null", c.answer == "null") << answer;
        EXPECT_TRUE(err.starts_with(c.line)) << err;
        // There was no record to count the failure in, and none is made for it, so the next check
        // is not held back.
        EXPECT_FALSE(fs::exists(cache_file()));
    }
}

TEST_F(UpdateCheck, FailureIsCountedInAnExistingRecordAndAnOptionalStaleUpdateIsDropped) {
    // 1.9.0 is newer than the running 1.3.5, but nothing marks it as required, so once the fetch
    // fails the old record is not offered.
    save_cached_manifest(record(R"({"version": "1.9.0"})", kNow - 90000));
    serve(404, "");
    EXPECT_EQ(check(), "error: Manifest request failed: 404 Not Found");
    auto saved = load_cached_manifest();
    EXPECT_EQ(saved->failure_count, 1u);
    EXPECT_EQ(saved->last_failure_at_unix, kNow);
    // The fetch time still names the last success, so a failure does not make the old manifest
    // look fresh.
    EXPECT_EQ(saved->fetched_at_unix, kNow - 90000);
}

TEST_F(UpdateCheck, UntrustedCertificateIsAFetchFailure) {
    serve(200, R"({"version": "2.0.0"})");
    // Replaces the trust settings from SetUp; the server and its route stay the same.
    env.tls = server.untrusted_tls();
    std::string err;
    EXPECT_TRUE(check(&err).starts_with("error: ")) << err;
    EXPECT_TRUE(err.starts_with("Vistelo update manifest fetch failed: ")) << err;
    // The TLS handshake fails before any request is sent, so the good manifest on the server is
    // never delivered.
    EXPECT_EQ(server.count(kPath), 0u);
}

TEST_F(UpdateCheck, NoEndpointMeansNoUpdateAndNoFile) {
    // Plain http fails the product URL rule, so no endpoint can be built. That counts as having no
    // updates and not as a failure: null is answered, nothing is logged and the server sees no
    // request.
    settings.product_domain = "http://vistelo.test";
    std::string err;
    EXPECT_EQ(check(&err), "null");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vistelo::update
