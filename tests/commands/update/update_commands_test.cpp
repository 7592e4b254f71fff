/*
 * Exercises the update commands through the dispatch table and compares answers and exact error
 * texts. The fixture registers the commands and points the cache variable into a temporary
 * directory before each test, so a test that saves a manifest and the command that reads it meet
 * in the same file. Opened URLs and an exit code are read back from the fixture's shell.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/commands/update/cache.hpp"
#include "src/commands/update/channel.hpp"
#include "src/commands/update/check.hpp"
#include "src/commands/update/update_commands.hpp"
#include "tests/commands/update/manifest_fixtures.hpp"
#include "tests/dispatch/dispatch/dispatch_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::update {
namespace {

using dispatch::Answer;

class UpdateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        register_update_commands(d.table);
        // The variable is process-wide, so TearDown has to remove it, or later tests in this
        // process would still see this test's cache path.
        setenv("VISTELO_UPDATE_CACHE_FILE", (dir / "cache.json").c_str(), 1);
    }
    void TearDown() override { unsetenv("VISTELO_UPDATE_CACHE_FILE"); }
    testing::TempDir dir;
    testing::Dispatch d;
};

TEST_F(UpdateCommands, ChannelInfoIsTheBuildRecord) {
    auto r = d.call("get_update_channel_info", R"({"ignored": true})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, build_update_channel_info());
}

TEST_F(UpdateCommands, CheckAnswersFromAFreshCacheAndRefusesANonTextLocale) {
    CachedManifest r;
    // Stamped with the current time so that the entry counts as fresh.
    r.fetched_at_unix = system_now_unix();
    r.manifest_url = *build_update_endpoint();
    r.platform = "windows";
    r.channel = "official";
    r.manifest = testing::doc(R"({"version": "1.5.0"})");
    save_cached_manifest(r);
    // A missing, null or text locale gives the same cached version; the integer further down is
    // refused.
    for (const char* args : {"{}", R"({"locale": null})", R"({"locale": "de"})"}) {
        auto a = d.call("check_for_update", args);
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(a->find("version")->as_string(), "1.5.0");
    }
    EXPECT_EQ(d.call("check_for_update", R"({"locale": 5})"),
              Answer(std::unexpected("invalid args `locale` for command `check_for_update`: invalid type: integer `5`, expected a string")));
}

TEST_F(UpdateCommands, InstallWithoutASigningKeyTakesNoPackage) {
    EXPECT_EQ(d.call("install_update"), Answer(std::unexpected("No update signing key is configured.")));
    // No exit code means the refused install did not ask the application to quit.
    EXPECT_FALSE(d.shell.exit_code().has_value());
}

TEST_F(UpdateCommands, OpenExternalUrlHandsOverTheNormalisedUrlOnly) {
    struct Case {
        std::string url;  // as JSON text
        std::string answer;  // "open URL" operation, or the error
    };
    // The no-break and ideographic spaces are trimmed like ASCII ones, and `..` cannot climb above
    // the root. `localhost:8080` parses with `localhost` as its scheme and so gets the scheme
    // error, while `example.com` has no scheme and is no absolute URL.
    const Case cases[] = {
        {R"(" \t\nhttps://EXAMPLE.com\u00a0 ")", "open https://example.com/"},
        {R"("HTTP://example.com/a b?q=1 2#f")", "open http://example.com/a%20b?q=1%202#f"},
        {R"("https://example.com/../x/./y")", "open https://example.com/x/y"},
        {R"("mailto:someone@example.com")", "Only http and https URLs can be opened"},
        {R"("file:///etc/passwd")", "Only http and https URLs can be opened"},
        {R"x("javascript:alert(1)")x", "Only http and https URLs can be opened"},
        {R"("localhost:8080")", "Only http and https URLs can be opened"},
        {R"("example.com")", "Invalid URL"},
        {R"("")", "Invalid URL"},
        {R"(" \u3000 ")", "Invalid URL"},
        {R"("https://exa mple.com/")", "Invalid URL"},
        {"5", "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        // Operations pile up across the cases, so each case is judged by growth: one more for an
        // opened URL, none for a refusal.
        auto before = d.shell.operations().size();
        auto a = d.call("open_external_url", R"({"url": )" + c.url + "}");
        auto ops = d.shell.operations();
        if (c.answer.starts_with("open ")) {
            EXPECT_EQ(a, Answer(nullptr)) << c.url;
            ASSERT_EQ(ops.size(), before + 1) << c.url;
            EXPECT_EQ(ops.back(), c.answer);
        } else {
            EXPECT_EQ(a, Answer(std::unexpected(c.answer))) << c.url;
            EXPECT_EQ(ops.size(), before) << c.url;
        }
    }
    // The shell's own failure text has to come back unchanged as the command's error.
    d.shell.fail_next("Failed to open URL: No such file or directory");
    EXPECT_EQ(d.call("open_external_url", R"({"url": "https://example.com"})"),
              Answer(std::unexpected("Failed to open URL: No such file or directory")));
}

}  // namespace
}  // namespace vistelo::update
