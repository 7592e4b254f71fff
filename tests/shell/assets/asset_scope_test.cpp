/*
 * Builds a real folder tree with a user area, a cache and symbolic links, then asks
 * resolve_asset_path what each URL may serve. A file is served for one of two reasons: the probe
 * accepts it, or it lies under the cache's thumbs folder. Both are judged on the path after
 * decoding and after links and dot-dot are resolved, so the name in the URL alone decides nothing.
 */
#include "src/shell/assets/asset_scope.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace vistelo::shell::assets {
namespace {

namespace fs = std::filesystem;

// Even the path's own slashes are encoded: "/tmp/a b.png" becomes "/%2Ftmp%2Fa%20b.png".
std::string url_of(const fs::path& p) {
    // The page's form: the whole path percent-encoded after the host's slash.
    std::string out = "/";
    // The bytes must be unsigned: std::isalnum is undefined for negative values, and a negative
    // char would print as more than two hex digits.
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(AssetScope, ServesImagesAndCacheFilesOnly) {
    vistelo::testing::TempDir dir;
    const fs::path cache = dir / "cache";
    const fs::path user = dir / "user";
    fs::create_directories(cache / "thumbs");
    fs::create_directories(user / "photos");
    vistelo::testing::write_file(user / "photos" / "a b.png", "png");
    vistelo::testing::write_file(user / "secret.txt", "secret");
    vistelo::testing::write_file(cache / "thumbs" / "t.jpg", "jpg");
    vistelo::testing::write_file(cache / "state.json", "{}");
    // This link sits in thumbs under an image name but points at a text file outside, so a check
    // of the unresolved path would let it through.
    fs::create_symlink(user / "secret.txt", cache / "thumbs" / "link.jpg");
    fs::create_symlink(user / "photos" / "a b.png", user / "alias.png");
    // The probe stands in for the supported-image test: here, names ending in .png.
    auto probe = [](const fs::path& p) { return p.extension() == ".png"; };

    // An empty served means the URL must be refused with exactly the text in error.
    struct Case {
        std::string name;
        std::string url;
        std::optional<fs::path> served;
        std::string error;
    };
    // The plain form has real slashes and a raw space, so encoded and unencoded paths must both
    // work. state.json lies in the cache but above thumbs, and is refused both directly and
    // through "thumbs/..". The encoded null byte is refused as a bad URL, since C file calls would
    // end the path there.
    const std::vector<Case> cases = {
        {"image the probe accepts", url_of(user / "photos" / "a b.png"), user / "photos" / "a b.png", ""},
        {"plain path form", (user / "photos" / "a b.png").string(), user / "photos" / "a b.png", ""},
        {"query is dropped", url_of(user / "photos" / "a b.png") + "?visteloSig=x",
         user / "photos" / "a b.png", ""},
        {"link to an image resolves", url_of(user / "alias.png"), user / "photos" / "a b.png", ""},
        {"thumbnail in the cache", url_of(cache / "thumbs" / "t.jpg"), cache / "thumbs" / "t.jpg", ""},
        {"other user file", url_of(user / "secret.txt"), std::nullopt, "outside the asset scope"},
        {"cache root file", url_of(cache / "state.json"), std::nullopt, "outside the asset scope"},
        {"dot-dot out of thumbs", url_of(cache / "thumbs" / ".." / "state.json"), std::nullopt,
         "outside the asset scope"},
        {"link out of thumbs", url_of(cache / "thumbs" / "link.jpg"), std::nullopt,
         "outside the asset scope"},
        {"folder", url_of(user / "photos"), std::nullopt, "not a regular file"},
        {"missing", url_of(user / "none.png"), std::nullopt, "not found"},
        {"nul byte", "/%2Ftmp%00.png", std::nullopt, "bad asset URL"},
        {"empty", "/", std::nullopt, "bad asset URL"},
    };
    for (const auto& c : cases) {
        auto r = resolve_asset_path(c.url, cache, probe);
        if (c.served) {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            // The result is a fully resolved path, so the expected one is made canonical too. This
            // matters when the temporary folder is itself reached through a link.
            EXPECT_EQ(*r, fs::canonical(*c.served)) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name << " served " << *r;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace vistelo::shell::assets
