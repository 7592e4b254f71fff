/*
 * Checks how a manifest becomes an update offer for an installed 1.3.5 build on windows/official.
 * Manifest text is parsed by doc and goes through decide, or sits in a cached record handed to
 * stale_update_info, and the tests compare the offer, its forced flag and its JSON form. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "src/commands/update/decision.hpp"
#include "tests/commands/update/manifest_fixtures.hpp"

namespace vistelo::update {
namespace {

using testing::doc;

// Two layers come back: the expected fails when the manifest is rejected, and the optional is
// empty when the manifest is accepted but offers nothing newer. Check both before reading the
// record.
std::expected<std::optional<UpdateInfo>, std::string> decide(const std::string& text, bool stale = false) {
    return build_update_info(doc(text), "https://vistelo.invalid/m.json", "windows", "official", stale);
}

TEST(UpdateDecision, VersionCodeAndForcingBoundaries) {
    struct Case {
        std::string doc;
        int want;  // -1 no update, 0 optional, 1 forced
    };
    // 1.3.6 derives code 1003006 against the installed 1003005, so it is offered. An explicit
    // version_code outranks the text, which is why 9.0.0 with 1003005 is no update. Both
    // thresholds force only when the installed code lies below them: 1003005 leaves the offer
    // optional, 1003006 forces it. The mode words must match whole, after trimming and ignoring
    // case.
    const Case cases[] = {
        {R"({"version": "1.3.5"})", -1},
        {R"({"version": "9.0.0", "version_code": 1003005})", -1},
        {R"({"version": "1.3.6"})", 0},
        {R"({"version": "1.3.5", "min_supported_version_code": 9999999})", -1},
        {R"({"version": "1.3.6", "min_supported_version_code": 1003005})", 0},
        {R"({"version": "1.3.6", "min_supported_version_code": 1003006})", 1},
        {R"({"version": "1.3.6", "force_below_version_code": 1003005})", 0},
        {R"({"version": "1.3.6", "force_below_version_code": 1003006})", 1},
        {R"({"version": "1.3.6", "upgrade_mode": " \tREQUIRED\n"})", 1},
        {R"({"version": "1.3.6", "criticality": "Required"})", 1},
        {R"({"version": "1.3.6", "criticality": "not required"})", 0},
        {R"({"version": "1.3.6", "upgrade_mode": "re quired"})", 0},
    };
    for (const auto& c : cases) {
        auto r = decide(c.doc);
        ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error();
        int got = !*r ? -1 : ((*r)->force_update ? 1 : 0);
        EXPECT_EQ(got, c.want) << c.doc;
    }
    EXPECT_EQ(decide("[]").error(), "Manifest missing version.");
}

TEST(UpdateDecision, RecordCarriesThirtyKeysWithNulls) {
    auto r = decide(R"({"version": "1.3.6"})");
    ASSERT_TRUE(r.has_value() && *r);
    // Comparing the whole text also fixes the key order, and that absent values are written as
    // null instead of being left out.
    EXPECT_EQ(json::write_compact(update_info_to_json(**r)),
              R"({"version":"1.3.6","current_version":"1.3.5","latest_version_code":1003006,"current_version_code":1003005,)"
              R"("notes":null,"pub_date":null,"release_url":null,"action_url":null,"package_url":null,"distribution_type":null,)"
              R"("download_url":null,"download_sha256":null,"upgrade_mode":null,"criticality":null,)"
              R"("min_supported_version_code":null,"force_below_version_code":null,"force_update":false,"app_id":"100001",)"
              R"("product_domain":"https://vistelo.invalid","platform":"windows","channel":"official",)"
              R"("manifest_url":"https://vistelo.invalid/m.json","schema_version":"app_update_manifest_v1",)"
              R"("legal_required_revision":null,"legal_content_hash":null,"user_agreement_url":null,)"
              R"("privacy_policy_url":null,"cache_ttl_seconds":43200,"emergency_ttl_seconds":300,"stale":false})");
}

TEST(UpdateDecision, StaleFallbackOffersOnlyForcedUpdates) {
    CachedManifest record;
    record.manifest_url = "https://elsewhere/old.json";
    record.platform = "windows";
    record.channel = "official";
    record.manifest = doc(R"({"version": "1.3.6"})");
    EXPECT_FALSE(stale_update_info(record, "https://vistelo.invalid/m.json").has_value());
    record.manifest = doc(R"({"version": "1.3.6", "upgrade_mode": "required"})");
    auto forced = stale_update_info(record, "https://vistelo.invalid/m.json");
    ASSERT_TRUE(forced.has_value());
    EXPECT_TRUE(forced->stale);
    EXPECT_TRUE(forced->force_update);
    // The record was stored under another address; the offer reports the one the caller passed.
    EXPECT_EQ(forced->manifest_url, "https://vistelo.invalid/m.json");
    // A record whose channel no longer matches its manifest is refused with one stderr line.
    record.manifest = doc(R"({"version": "1.3.6", "upgrade_mode": "required", "channel": "official"})");
    // The manifest still says official, so the expected side of the message comes from the record
    // and the other side from the manifest.
    record.channel = "beta";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(stale_update_info(record, "u").has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vistelo stale update manifest ignored: Manifest channel mismatch: expected windows/beta, got windows/official\n");
}

}  // namespace
}  // namespace vistelo::update
