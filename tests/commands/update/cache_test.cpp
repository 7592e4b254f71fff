/*
 * Pins how the last fetched update manifest is kept on disk: the layout of the file, which texts
 * load and which path is used. An environment variable names the cache file, and the fixture
 * points it into a temp folder for each test. Records go through save_cached_manifest and come
 * back through load_cached_manifest, which answers nothing for a file it cannot accept. The
 * variable belongs to the whole process, so these tests cannot run on parallel threads.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/commands/update/cache.hpp"
#include "tests/commands/update/manifest_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::update {
namespace {

namespace fs = std::filesystem;
using testing::doc;

// `nested` is not created here, so a save in a test that does not make it must create the folder
// itself.
class UpdateCache : public ::testing::Test {
protected:
    void SetUp() override { setenv("VISTELO_UPDATE_CACHE_FILE", file().c_str(), 1); }
    // Without this, later tests in the same process would go on using a path in a deleted temp
    // folder.
    void TearDown() override { unsetenv("VISTELO_UPDATE_CACHE_FILE"); }
    fs::path file() const { return dir / "nested" / "cache.json"; }
    testing::TempDir dir;
};

// A record with values that are easily damaged: the largest unsigned and smallest signed 64-bit
// integers, a negative zero, a huge exponent, control characters and a surrogate pair. The
// optional time is empty and the failure count is at its 32-bit maximum.
CachedManifest sample() {
    CachedManifest r;
    r.fetched_at_unix = 1700000000;
    r.manifest_url = "https://vistelo.invalid/updates/100001/windows/official/latest.json";
    r.app_id = "100001";
    r.product_domain = "https://vistelo.invalid";
    r.platform = "windows";
    r.channel = "official";
    r.manifest = testing::sealed(R"({"schema_version": "app_update_manifest_v2", "zeta": 1,
        "latest": {"version_name": "1.4.0"}, "n": [0.1, -0.0, 1e300, 18446744073709551615, -9223372036854775808],
        "text": "h\u00e9 \u0001\t\"\\/ \ud83d\ude00"})");
    r.last_failure_at_unix = std::nullopt;
    r.failure_count = 4294967295u;
    return r;
}

TEST_F(UpdateCache, RoundTripKeepsTheManifestSoItStillPassesIntegrity) {
    CachedManifest r = sample();
    save_cached_manifest(r);
    std::string text = testing::read_file(file());
    EXPECT_TRUE(text.starts_with("{\n  \"fetched_at_unix\": 1700000000,\n  \"manifest_url\": "));
    // An absent failure time is written as null rather than left out, and the file has no final
    // line feed.
    EXPECT_TRUE(text.ends_with("\n  \"last_failure_at_unix\": null,\n  \"failure_count\": 4294967295\n}"));
    EXPECT_NE(text.find("\"latest\": {\n      \"version_name\": \"1.4.0\"\n    },"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "nested" / "cache.tmp"));
    auto loaded = load_cached_manifest();
    ASSERT_TRUE(loaded.has_value());
    // The expectation is the sorted manifest, because the file does not keep the order in which
    // keys were given; `zeta` comes early in sample().
    EXPECT_EQ(loaded->manifest, r.manifest.sorted());
    EXPECT_EQ(loaded->failure_count, 4294967295u);
    // The integrity check runs on the loaded copy, so a number or escape altered on the way
    // through the file would show up here as a mismatch.
    EXPECT_TRUE(validate_update_manifest(loaded->manifest, "windows", "official").has_value());
}

TEST_F(UpdateCache, StrictLoad) {
    // Seven of the nine fields. Each case adds the two failure fields itself, to show which of
    // them may be missing.
    const std::string ok_fields =
        R"("fetched_at_unix": 1, "manifest_url": "u", "app_id": "a", "product_domain": "d", "platform": "p",
           "channel": "c", "manifest": null)";
    struct Case {
        std::string text;
        bool loads;
    };
    // In an object `last_failure_at_unix` may be absent, but `failure_count` may not. The array
    // form needs exactly nine elements: eight and ten are both refused. Unknown keys and trailing
    // whitespace are accepted; a repeated key, other trailing text, a byte order mark, a wrong
    // type or a count of 4294967296, one past the 32-bit maximum, is not.
    const Case cases[] = {
        {"{" + ok_fields + R"(, "failure_count": 0})", true},
        {"{" + ok_fields + R"(, "failure_count": 0, "last_failure_at_unix": null, "extra": {"x": [1]}} )" "\n\t", true},
        {"{" + ok_fields + R"(, "failure_count": 2, "last_failure_at_unix": 5})", true},
        {R"([1, "u", "a", "d", "p", "c", [1, 2], null, 0])", true},
        {R"([1, "u", "a", "d", "p", "c", [1, 2], 0])", false},
        {R"([1, "u", "a", "d", "p", "c", [1, 2], null, 0, 0])", false},
        {"{}", false},
        {"{" + ok_fields + "}", false},
        {"{" + ok_fields + R"(, "failure_count": 4294967296})", false},
        {"{" + ok_fields + R"(, "failure_count": 0, "fetched_at_unix": 2})", false},
        {R"({"fetched_at_unix": -1, "manifest_url": "u", "app_id": "a", "product_domain": "d", "platform": "p", "channel": "c", "manifest": 1, "failure_count": 0})", false},
        {R"({"fetched_at_unix": 1.5, "manifest_url": "u", "app_id": "a", "product_domain": "d", "platform": "p", "channel": "c", "manifest": 1, "failure_count": 0})", false},
        {R"({"fetched_at_unix": "1", "manifest_url": "u", "app_id": "a", "product_domain": "d", "platform": "p", "channel": "c", "manifest": 1, "failure_count": 0})", false},
        {R"({"fetched_at_unix": 1, "manifest_url": 5, "app_id": "a", "product_domain": "d", "platform": "p", "channel": "c", "manifest": 1, "failure_count": 0})", false},
        {"{" + ok_fields + R"(, "failure_count": 0} x)", false},
        {"\xEF\xBB\xBF{" + ok_fields + R"(, "failure_count": 0})", false},
        {"", false},
        {"  ", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        testing::write_file(file(), c.text);
        EXPECT_EQ(load_cached_manifest().has_value(), c.loads) << c.text;
    }
}

TEST_F(UpdateCache, ACacheThatIsNoPlainFileIsNone) {
    // mkfifo creates only the last part of the path, so the folder has to exist first.
    fs::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until something opens it for writing. A load that
    // did so would hang the test instead of failing it.
    EXPECT_FALSE(load_cached_manifest().has_value());  // answered at once, no writer needed
    // The next save puts a real cache in its place.
    save_cached_manifest(sample());
    EXPECT_TRUE(load_cached_manifest().has_value());
}

TEST_F(UpdateCache, PathRules) {
    // Empty: nothing is read or written, and the app-data file is not used instead.
    setenv("VISTELO_UPDATE_CACHE_FILE", "", 1);
    save_cached_manifest(sample());
    EXPECT_FALSE(load_cached_manifest().has_value());
    // The default location, worked out here only to check that an empty variable does not lead to
    // it.
    auto app_file = *paths::app_data_path("update-manifest-cache.json");
    EXPECT_FALSE(fs::exists(app_file));
    // Unset: the app-data file, its folder made by the first save.
    unsetenv("VISTELO_UPDATE_CACHE_FILE");
    std::error_code ec;
    // Clears the path so that the file seen after the save must come from that save. A missing
    // file is no error here.
    fs::remove(app_file, ec);
    save_cached_manifest(sample());
    EXPECT_TRUE(fs::exists(app_file));
    EXPECT_TRUE(load_cached_manifest().has_value());
    // This file lies outside the temp folder, so the test removes it itself; a leftover would fail
    // the check for an empty variable on the next run.
    fs::remove(app_file, ec);
}

}  // namespace
}  // namespace vistelo::update
