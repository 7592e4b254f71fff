/*
 * Covers both directions of the size exchange between page and shell: the box a request asks for
 * in its query, and the response headers that report a picture's size. The parameter and header
 * names live in a JSON table in the UI sources. The first test ties rendition_names() to that
 * table and the others build their data from rendition_names(), so a renamed entry needs no change
 * here.
 */
#include "src/shell/assets/asset_rendition.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "common/json/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::shell::assets {
namespace {

TEST(AssetRendition, NamesComeFromThePagesTable) {
    auto table = json::parse(testing::read_file(testing::source_dir() / "ui/src/platform/asset_rendition.json"));
    ASSERT_TRUE(table && table->is_object());
    const RenditionNames& names = rendition_names();
    EXPECT_EQ(names.fit_param, table->find("fitParam")->as_string());
    EXPECT_EQ(names.width_header, table->find("widthHeader")->as_string());
    EXPECT_EQ(names.height_header, table->find("heightHeader")->as_string());
}

TEST(AssetRendition, FitBoxOfARequest) {
    const std::string p = rendition_names().fit_param;
    struct Case {
        std::string url;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> box;
    };
    // Each side must lie in 1 to 16384: "1x16384" passes, "0x100" and "100x16385" do not. The
    // value is decoded before it is split, so "800%78600" reads as 800x600, yet "%201x100" fails
    // because the decoded space is not skipped. Signs, fractions and a capital X are refused, and
    // 99999999999 must be refused rather than wrap into 32 bits. The last case shows that the
    // whole key has to match, not just its end.
    const Case cases[] = {
        {"asset://localhost/%2Fa.jpg?visteloSig=1&" + p + "=1600x1000", {{1600, 1000}}},
        {"/asset?path=%2Fa.jpg&" + p + "=1x16384&visteloSig=2", {{1, 16384}}},
        {"/asset?" + p + "=800%78600", {{800, 600}}},
        {"asset://localhost/%2Fa.jpg?visteloSig=1", std::nullopt},
        {"asset://localhost/%2Fa.jpg", std::nullopt},
        {"/asset?" + p + "=", std::nullopt},
        {"/asset?" + p, std::nullopt},
        {"/asset?" + p + "=0x100", std::nullopt},
        {"/asset?" + p + "=100x16385", std::nullopt},
        {"/asset?" + p + "=99999999999x1", std::nullopt},
        {"/asset?" + p + "=100x", std::nullopt},
        {"/asset?" + p + "=x100", std::nullopt},
        {"/asset?" + p + "=100x100x100", std::nullopt},
        {"/asset?" + p + "=100X100", std::nullopt},
        {"/asset?" + p + "=-1x100", std::nullopt},
        {"/asset?" + p + "=+1x100", std::nullopt},
        {"/asset?" + p + "=%201x100", std::nullopt},
        {"/asset?" + p + "=1.5x100", std::nullopt},
        {"/asset?x" + p + "=100x100", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto box = requested_fit(c.url);
        // Both sides must agree before c.box is dereferenced below.
        ASSERT_EQ(box.has_value(), c.box.has_value());
        if (box) {
            EXPECT_EQ(box->width, c.box->first);
            EXPECT_EQ(box->height, c.box->second);
        }
    }
}

TEST(AssetRendition, HeadersNameTheSizeAndLetThePageReadThem) {
    // A rendition without a source size adds no headers at all.
    EXPECT_TRUE(rendition_headers({}).empty());
    const auto& n = rendition_names();
    // A page script reading a cross-origin response sees custom headers only when
    // Access-Control-Expose-Headers lists them. The vectors are compared whole, so the order
    // counts too.
    const std::vector<std::pair<std::string, std::string>> want = {
        {n.width_header, "6000"},
        {n.height_header, "4000"},
        {"Access-Control-Expose-Headers", n.width_header + ", " + n.height_header},
    };
    EXPECT_EQ(rendition_headers({"", "", std::pair{6000u, 4000u}}), want);
}

}  // namespace
}  // namespace vistelo::shell::assets
