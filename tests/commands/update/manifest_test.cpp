/*
 * Checks manifest reading from raw JSON to the validated record, for both the plain format and the
 * schema that carries an integrity digest. Fixtures are parsed, sealed with a digest computed at
 * run time where needed, and passed to validate for windows/official; further tests call the
 * canonical text, integrity and URL checks on their own. The tables pin which place each field is
 * read from, which fallback applies and which error is reported first, so a change in the order of
 * checks shows up here.
 */
#include <gtest/gtest.h>

#include "src/commands/update/manifest.hpp"
#include "tests/commands/update/manifest_fixtures.hpp"

namespace vistelo::update {
namespace {

using testing::doc;
using testing::seal;
using testing::sealed;

const std::string D = "https://vistelo.invalid";

std::expected<UpdateManifest, std::string> validate(const json::Value& v) {
    return validate_update_manifest(v, "windows", "official");
}
// Gives "(valid)" on success so that tables can hold accepted and refused documents in one column.
std::string error_of(const json::Value& v) {
    auto r = validate(v);
    return r ? std::string("(valid)") : r.error();
}

TEST(UpdateManifest, IntegrityFormatExampleReadsEveryPlace) {
    // The fixture is sealed when the test runs, so its text can be edited without working out a
    // new digest. Values sit in their nested groups here, unlike in the plain format below.
    auto m = validate(sealed(R"({
      "schema_version": "app_update_manifest_v2",
      "app": {"app_id": "100001", "product_domain": ")" + D + R"("},
      "target": {"platform": "windows", "channel": "official"},
      "latest": {"version_name": "1.4.0", "version_code": 1004000, "release_notes": " notes ",
                 "released_at": "2026-08-01T00:00:00Z"},
      "links": {"release_notes_url": ")" + D + R"(/releases/1.4.0"},
      "policy": {"upgrade_mode": "required", "min_supported_version_code": 1003000},
      "legal": {"required_revision": "2026-07-01", "user_agreement_url": ")" + D + R"(/legal/terms",
                "privacy_policy_url": ")" + D + R"(/legal/privacy?lang=en"},
      "distribution": {"type": "installer", "package_url": ")" + D + R"(/dl/setup.exe",
                       "sha256": ")" + std::string(64, 'a') + R"("},
      "version": "1.4.0",
      "platforms": {"windows-x86_64": {"url": ")" + D + R"(/dl/other.exe", "signature": "s"}},
      "cache": {"ttl_seconds": 43200, "emergency_ttl_seconds": 300}
    })"));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->schema_version, "app_update_manifest_v2");
    EXPECT_EQ(m->version, "1.4.0");
    EXPECT_EQ(m->version_code, 1004000u);
    // The fixture has blanks around the text, so this also shows that values are trimmed.
    EXPECT_EQ(m->notes, "notes");
    EXPECT_EQ(m->release_url, D + "/releases/1.4.0");
    // A missing value stays empty instead of becoming an empty string or borrowing from the other
    // link.
    EXPECT_EQ(m->action_url, std::nullopt);
    EXPECT_EQ(m->package_url, D + "/dl/setup.exe");
    EXPECT_EQ(m->download_url, D + "/dl/setup.exe");  // the package address precedes the table
    EXPECT_EQ(m->download_sha256, std::string(64, 'a'));
    EXPECT_EQ(m->distribution_type, "installer");
    EXPECT_EQ(m->upgrade_mode, "required");
    EXPECT_EQ(m->min_supported_version_code, 1003000u);
    EXPECT_EQ(m->legal_required_revision, "2026-07-01");
    EXPECT_EQ(m->criticality, std::nullopt);
    EXPECT_EQ(m->force_below_version_code, std::nullopt);
    EXPECT_EQ(m->cache_ttl_seconds, 43200u);
}

TEST(UpdateManifest, PlainFormatNeedsOnlyAVersion) {
    // The digest here matches nothing, yet the document passes, because without a schema_version
    // integrity is not checked. The version is trimmed, its code is derived as 1 * 1000000 + 4 *
    // 1000 + 0 = 1004000, and the remaining fields take the product's own values.
    auto m = validate(doc(R"({"version": " 1.4.0 ", "integrity": {"manifest_hash": "sha256:00"}})"));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->schema_version, kPlainSchema);
    EXPECT_EQ(m->version, "1.4.0");
    EXPECT_EQ(m->version_code, 1004000u);
    EXPECT_EQ(m->app_id, "100001");
    EXPECT_EQ(m->product_domain, D);
    EXPECT_EQ(m->platform, "windows");
    EXPECT_EQ(m->cache_ttl_seconds, 43200u);
    EXPECT_EQ(m->emergency_ttl_seconds, 300u);
}

// One field, one document: which value each rule and place yields.
TEST(UpdateManifest, FieldProbes) {
    struct Case {
        const char* doc;
        std::function<std::string(const UpdateManifest&)> field;
        std::string want;
    };
    // Whole numbers are accepted as JSON numbers or as text, with outer blanks or a plus sign. A
    // negative, fractional or exponent form is not used, nor is 18446744073709551616, which is one
    // more than 64 unsigned bits can hold; the code then falls back to 1004000 from the version
    // text.
    auto code = [](const UpdateManifest& m) { return std::to_string(m.version_code); };
    // Zero is a real lifetime and is kept. A plain manifest ignores a top-level cache_ttl_seconds,
    // so 43200 stands, while v2 accepts the 5 from there.
    auto ttl = [](const UpdateManifest& m) { return std::to_string(m.cache_ttl_seconds); };
    // A top-level emergency_ttl_seconds is passed over even in v2, so the default of 300 remains.
    auto emergency = [](const UpdateManifest& m) { return std::to_string(m.emergency_ttl_seconds); };
    // Builds a reader from a pointer to an optional string member; "(none)" keeps an absent value
    // apart from an empty one.
    auto opt = [](auto member) {
        return [member](const UpdateManifest& m) { return (m.*member).value_or("(none)"); };
    };
    auto version = [](const UpdateManifest& m) { return m.version; };
    // A blank value counts as absent and lets the next place answer, as with release_url and the
    // blank url in a platform entry. A null table entry does not end the search: the msi address
    // in downloads is taken, ahead of the nsis one in platforms. Address and digest may come from
    // different tables. Member names match exactly, so "Notes" and "notes " are ignored. When
    // latest is not an object, latest_version is read before the top-level version_name.
    const Case cases[] = {
        {R"({"version": "1.4.0", "version_code": " 1004001 "})", code, "1004001"},
        {R"({"version": "1.4.0", "version_code": "+1004001"})", code, "1004001"},
        {R"({"version": "1.4.0", "version_code": -1})", code, "1004000"},
        {R"({"version": "1.4.0", "version_code": 1004001.0})", code, "1004000"},
        {R"({"version": "1.4.0", "version_code": "1e6"})", code, "1004000"},
        {R"({"version": "1.4.0", "version_code": "18446744073709551616"})", code, "1004000"},
        {R"({"version": "1.4.0", "latest_version_code": 7})", code, "7"},
        {R"({"version": "1.4.0", "cache": {"ttl_seconds": 0}})", ttl, "0"},
        {R"({"version": "1.4.0", "cache_ttl_seconds": 5})", ttl, "43200"},
        {R"({"schema_version": "app_update_manifest_v2", "version": "1.4.0", "cache_ttl_seconds": 5})", ttl, "5"},
        {R"({"schema_version": "app_update_manifest_v2", "version": "1.4.0", "emergency_ttl_seconds": 5})", emergency, "300"},
        {R"({"version": "1.4.0", "release_url": " ", "links": {"release_notes_url": ")" "https://vistelo.invalid/r" R"("}})",
         opt(&UpdateManifest::release_url), "https://vistelo.invalid/r"},
        {R"({"version": "1.4.0", "platforms": {"windows-x86_64": null, "windows-x86_64-nsis": "https://vistelo.invalid/n"},
            "downloads": {"windows-x86_64-msi": {"url": "https://vistelo.invalid/m"}}})",
         opt(&UpdateManifest::download_url), "https://vistelo.invalid/m"},
        {R"({"version": "1.4.0", "platforms": {"windows-x86_64": "https://vistelo.invalid/a"},
            "downloads": {"windows-x86_64": {"sha256": ")" "0000000000000000000000000000000000000000000000000000000000000000" R"("}}})",
         opt(&UpdateManifest::download_sha256), std::string(64, '0')},
        {R"({"version": "1.4.0", "platforms": {"windows-x86_64": {"url": " ", "download_url": "https://vistelo.invalid/b"}}})",
         opt(&UpdateManifest::download_url), "https://vistelo.invalid/b"},
        {R"({"version": "1.4.0", "Notes": "x", "notes ": "y"})", opt(&UpdateManifest::notes), "(none)"},
        {R"({"schema_version": "app_update_manifest_v2", "latest": "x", "version_name": "9.9.9",
            "latest_version": {"versionNumber": "1.5.0"}})", version, "1.5.0"},
        {R"({"schema_version": "app_update_manifest_v2", "version_name": "1.6.0"})", version, "1.6.0"},
        {R"({"schema_version": "app_update_manifest_v2", "latest": {}, "download_url": "https://vistelo.invalid/t",
            "download_sha256": ")" "1111111111111111111111111111111111111111111111111111111111111111" R"(", "version": "1"})",
         opt(&UpdateManifest::download_url), "(none)"},
        {R"({"schema_version": "app_update_manifest_v2", "version": "1", "distribution": {"action_url": "https://vistelo.invalid/go"},
            "download": {"url": "https://vistelo.invalid/d"}})", opt(&UpdateManifest::download_url), "https://vistelo.invalid/go"},
        {R"({"schema_version": "app_update_manifest_v2", "version": "1", "legal": {"legal_content_hash": " ", "content_hash": "c"},
            "legal_content_hash": "top"})", opt(&UpdateManifest::legal_content_hash), "c"},
    };
    for (const auto& c : cases) {
        json::Value d = doc(c.doc);
        // A document that names a schema needs a matching digest, or validation would fail before
        // the probed field could be compared.
        if (read_manifest_text(d, "schema_version")) d = seal(d);
        auto m = validate(d);
        ASSERT_TRUE(m.has_value()) << c.doc << ": " << m.error();
        EXPECT_EQ(c.field(*m), c.want) << c.doc;
    }
}

TEST(UpdateManifest, CanonicalTextOfTheWorkedExample) {
    // Keys and white space are deliberately out of canonical form, and the digest value is an
    // arbitrary one. The canonical text sorts the keys and writes null for the digest, because a
    // digest cannot cover its own value.
    auto d = doc(R"({ "schema_version" : "app_update_manifest_v2", "integrity": {"manifest_hash": "sha256:ab"},
                      "latest": {"version_name": "1.3.5"}, "cache": {"ttl_seconds": 43200} })");
    std::string canonical = canonical_manifest_bytes(d);
    EXPECT_EQ(canonical,
              R"({"cache":{"ttl_seconds":43200},"integrity":{"manifest_hash":null},"latest":{"version_name":"1.3.5"},"schema_version":"app_update_manifest_v2"})");
    EXPECT_EQ(canonical.size(), 142u);
}

TEST(UpdateManifest, CanonicalTextInvariants) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"b":1,"a":{"d":[1,{"z":0,"y":0}],"c":2}})", R"({"a":{"c":2,"d":[1,{"y":0,"z":0}]},"b":1})"},
        {"{ \"a\" :\n [ 1 ,\t2 ] }", R"({"a":[1,2]})"},
        {R"({"a":"\/\u00e9\"\\\b\f\n\r\t\u0001\u007f"})", "{\"a\":\"/\xc3\xa9\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f\"}"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":1e3,"b":1000.0,"c":-0,"d":43200,"e":1e16,"f":0.0000015})",
         R"({"a":1000.0,"b":1000.0,"c":-0.0,"d":43200,"e":1e+16,"f":1.5e-6})"},
        {R"({"manifest_hash":"top","integrity":{"manifestHash":"x","manifest_hash":"y","other":1}})",
         R"({"integrity":{"manifestHash":null,"manifest_hash":null,"other":1},"manifest_hash":"top"})"},
        {R"({"integrity":"text"})", R"({"integrity":"text"})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(canonical_manifest_bytes(doc(in)), out) << in;
}

TEST(UpdateManifest, IntegrityCheck) {
    const std::string body = R"("latest":{"version_name":"1.3.5"},"cache":{"ttl_seconds":43200},"schema_version":"app_update_manifest_v2")";
    // Writing null by hand gives the same canonical text as any real hash value, so this digest
    // fits every row whose integrity object holds manifest_hash alone.
    const std::string digest = testing::sha256_hex(canonical_manifest_bytes(doc("{" + body + R"(,"integrity":{"manifest_hash":null}})")));
    // With both members present both are nulled, so the digest covers both keys.
    const std::string both = testing::sha256_hex(
        canonical_manifest_bytes(doc("{" + body + R"(,"integrity":{"manifestHash":null,"manifest_hash":null}})")));
    // Shows that the hex digits are compared without regard to case, unlike the prefix.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto with = [&](std::string integrity) { return doc("{" + body + R"(,"integrity":)" + integrity + "}"); };
    struct Case {
        std::string integrity;
        std::string error;  // empty: passes
    };
    // The sha256: prefix is optional but must be lower case, and blanks are trimmed around the
    // whole value, not behind the prefix. A blank or non-text manifest_hash lets manifestHash
    // answer, yet both keys stay in the canonical text, so the digest for one key no longer fits.
    // A bare "sha256:" does count as present and is reported as empty. Adding a note member
    // changes the canonical text and so the digest.
    const Case cases[] = {
        {R"({"manifest_hash":"sha256:)" + digest + R"("})", ""},
        {R"({"manifest_hash":")" + upper + R"("})", ""},
        {R"({"manifest_hash":"  sha256:)" + digest + R"(  "})", ""},
        {R"({"manifest_hash":"SHA256:)" + digest + R"("})", "Manifest integrity hash mismatch."},
        {R"({"manifest_hash":"sha256: )" + digest + R"("})", "Manifest integrity hash mismatch."},
        {R"({"manifest_hash":" ","manifestHash":")" + both + R"("})", ""},
        {R"({"manifest_hash":7,"manifestHash":")" + both + R"("})", ""},
        {R"({"manifest_hash":" ","manifestHash":")" + digest + R"("})", "Manifest integrity hash mismatch."},
        {R"({"manifest_hash":"sha256:","manifestHash":")" + digest + R"("})", "Manifest integrity.manifest_hash is empty."},
        {R"({"manifest_hash":"sha256:)" + digest + R"(","note":"x"})", "Manifest integrity hash mismatch."},
        {R"({})", "Manifest missing integrity.manifest_hash."},
        {R"("sha256:)" + digest + R"(")", "Manifest missing integrity.manifest_hash."},
        {R"([1])", "Manifest missing integrity.manifest_hash."},
    };
    for (const auto& c : cases) {
        auto r = verify_manifest_integrity(with(c.integrity));
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.integrity;
    }
    // The same document in another key order and white space keeps its digest.
    auto reordered = doc(R"({ "schema_version":"app_update_manifest_v2",
        "integrity": {"manifest_hash": "sha256:)" + digest + R"("}, "cache": {"ttl_seconds": 43200},
        "latest": {"version_name": "1.3.5"} })");
    // Parsing and sorting remove layout differences, so a server may reformat its manifest without
    // computing a new digest.
    EXPECT_TRUE(verify_manifest_integrity(reordered).has_value());
}

TEST(UpdateManifest, UrlPolicyWalk) {
    const std::string bad = "URL must use Vistelo product domain: ";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"x": [[{"y": "http://vistelo.invalid/a"}]]})", bad + "http://vistelo.invalid/a"},
        {R"({"b": "https://b.example/", "a": "https://a.example/"})", bad + "https://a.example/"},
        {R"({"https://evil.example/": 1, "note": "see https://evil.example/", "c": "HTTPS://evil.example/",
             "d": " https://evil.example/"})", ""},
        {R"({"a": "https://"})", "Invalid URL https://: empty host"},
        {R"(["https://vistelo.invalid/ok", "https://vistelo.invalid/also"])", ""},
    };
    for (const auto& [in, error] : cases) {
        auto r = check_manifest_urls(doc(in));
        EXPECT_EQ(r ? std::string() : r.error(), error) << in;
    }
}

TEST(UpdateManifest, ValidationOrderAndSentences) {
    // Schema names match exactly: the upper-case spelling in the table is handled as a plain
    // manifest and passes without a digest.
    const std::string v2 = R"("schema_version": "app_update_manifest_v2")";
    struct Case {
        std::string doc;
        // Left false for a v2 document when the missing digest is itself the expected error.
        bool seal;
        std::string error;
    };
    // Many rows hold two faults, and the message shows which check runs first. A foreign address
    // is reported before a missing version or digest. A wrong app_id comes before the missing
    // version in v2, while the plain format reports the version. A number is accepted as app_id
    // when its text equals 100001. A target.platform of 3 is not text, so the top-level linux is
    // used. With a latest object, a top-level version_name does not help, but version does. The
    // path /legal fails because the closing slash is part of the required prefix.
    const Case cases[] = {
        {"[]", false, "Manifest missing version."},
        {"null", false, "Manifest missing version."},
        {R"(["http://x.example/"])", false, "URL must use Vistelo product domain: http://x.example/"},
        {R"({"version": 1.4})", false, "Manifest missing version."},
        {R"({"schema_version": "APP_UPDATE_MANIFEST_V2", "version": "1"})", false, "(valid)"},
        {"{" + v2 + R"(, "version": "1", "http": "http://vistelo.invalid/"})", true,
         "URL must use Vistelo product domain: http://vistelo.invalid/"},
        {"{" + v2 + R"(, "version": "1"})", false, "Manifest missing integrity.manifest_hash."},
        {"{" + v2 + R"(, "app_id": "7"})", true, "Manifest app_id mismatch: 7"},
        {R"({"app_id": "7"})", false, "Manifest missing version."},
        {"{" + v2 + R"(, "app_id": 100001, "version": "1"})", true, "(valid)"},
        {"{" + v2 + R"(, "app_id": " 100001 ", "version": "1"})", true, "(valid)"},
        {"{" + v2 + R"(, "app_id": 100001.5, "version": "1"})", true, "Manifest app_id mismatch: 100001.5"},
        {"{" + v2 + R"(, "app": {"app_id": " "}, "version": "1"})", true, "(valid)"},
        {R"({"version": "1", "product_domain": "https://vistelo.invalid/"})", false,
         "Manifest product_domain mismatch: https://vistelo.invalid/"},
        {R"({"version": "1", "channel": "beta"})", false, "Manifest channel mismatch: expected windows/official, got windows/beta"},
        {"{" + v2 + R"(, "target": {"platform": 3}, "platform": "linux", "version": "1"})", true,
         "Manifest channel mismatch: expected windows/official, got linux/official"},
        {"{" + v2 + R"(, "latest": {}, "version_name": "1"})", true, "Manifest missing latest.version_name."},
        {"{" + v2 + R"(, "latest": {}, "version": "1"})", true, "(valid)"},
        {R"({"version": "1", "user_agreement_url": "https://vistelo.invalid/legal", "privacy_policy_url": "https://vistelo.invalid/privacy"})",
         false, "Legal URL must live under /legal/: https://vistelo.invalid/legal"},
        {R"({"version": "1", "user_agreement_url": "https://vistelo.invalid/legal/", "download_sha256": "abc"})", false,
         "Manifest download_sha256 must be a 64-character hex digest."},
        {R"({"version": "1", "download_sha256": "sha256:)" + std::string(64, 'F') + R"("})", false, "(valid)"},
        {R"({"version": "1", "download_sha256": ")" + std::string(63, 'a') + R"(g"})", false,
         "Manifest download_sha256 must be a 64-character hex digest."},
        {R"({"version": "1", "download_sha256": ")" + std::string(65, 'a') + R"("})", false,
         "Manifest download_sha256 must be a 64-character hex digest."},
    };
    for (const auto& c : cases) {
        json::Value d = doc(c.doc);
        // Sealing adds an integrity member to the document, so it is applied just to the rows that
        // ask for it.
        EXPECT_EQ(error_of(c.seal ? seal(d) : d), c.error) << c.doc;
    }
}

// The walk sees only exact lower-case prefixes; what the page opens is checked on its own.
TEST(UpdateManifest, AddressesThePageOpensMustBeProductUrls) {
    const std::string bad = "URL must use Vistelo product domain: ";
    // A leading blank or tab hides an address from the walk, but the field is trimmed and then
    // checked, so the message shows the trimmed form. Schemes in other letter cases are caught the
    // same way and quoted as written. The last row shows that this check ignores case in scheme
    // and host, so a product address in capitals is accepted.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version": "1", "release_url": " https://elsewhere.example/"})", bad + "https://elsewhere.example/"},
        {R"({"version": "1", "download_url": "HTTPS://elsewhere.example/"})", bad + "HTTPS://elsewhere.example/"},
        {R"({"schema_version": "app_update_manifest_v2", "version": "1", "links": {"action_url": "\thttps://elsewhere.example/"}})",
         bad + "https://elsewhere.example/"},
        {R"({"schema_version": "app_update_manifest_v2", "version": "1", "download": {"package_url": "Https://elsewhere.example/"}})",
         bad + "Https://elsewhere.example/"},
        {R"({"version": "1", "release_url": "HTTPS://VISTELO.invalid/r"})", "(valid)"},
    };
    for (const auto& [in, error] : cases) {
        json::Value d = doc(in);
        // Without a matching digest the v2 rows would stop at the integrity check and not reach
        // the address check under test.
        if (read_manifest_text(d, "schema_version")) d = seal(d);
        EXPECT_EQ(error_of(d), error) << in;
    }
}

}  // namespace
}  // namespace vistelo::update
