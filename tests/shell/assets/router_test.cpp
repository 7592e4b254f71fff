/*
 * Checks how a request is turned into a file of the asset table. route_asset_request cleans the
 * target, asks the has callback about possible paths, and falls back to the index page; it never
 * needs real files. The tests also cover percent_decode and the content type chosen from a path.
 */
#include "src/shell/assets/router.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vistelo::shell::assets {
namespace {

TEST(AssetRouter, RequestTable) {
    // The transparent comparator lets contains take a string_view without building a string.
    const std::set<std::string, std::less<>> table = {
        "/index.html", "/assets/index-A1.js", "/assets/index-B2.css", "/docs.html",
        "/guide/index.html", "/a b.txt"};
    auto has = [&](std::string_view p) { return table.contains(p); };
    // Query and fragment are dropped, escapes decoded and a trailing slash ignored. A name without
    // a direct match may gain ".html" or "/index.html", as "/docs" and "/guide" do.
    // "/../etc/passwd" is merely a name the table lacks, so it gets the page like any unknown
    // route.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/?view=pin&id=abc", "/index.html"},
        {"/index.html#top", "/index.html"},
        {"/assets/index-A1.js", "/assets/index-A1.js"},
        {"/assets/index-A1.js?v=2", "/assets/index-A1.js"},
        {"/assets/index-B2.css/", "/assets/index-B2.css"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/a%20b.txt", "/a b.txt"},
        {"/browse/some/route", "/index.html"},
        {"/%zz", "/index.html"},
        {"/../etc/passwd", "/index.html"},
    };
    for (auto [request, expected] : cases) {
        EXPECT_EQ(route_asset_request(request, has), std::optional<std::string>(expected))
            << request;
    }
}

TEST(AssetRouter, NoPageMeansNotFound) {
    auto has = [](std::string_view p) { return p == "/assets/x.js"; };
    EXPECT_EQ(route_asset_request("/assets/x.js", has), "/assets/x.js");
    // The fallback page is looked up as well, so a table without it gives no path at all.
    EXPECT_EQ(route_asset_request("/", has), std::nullopt);
}

// An escape needs two hex digits of either case; a cut or invalid one is copied as it stands. Each
// valid escape yields one raw byte, so the last case gives three bytes that form one character.
TEST(PercentDecode, MalformedEscapesStay) {
    EXPECT_EQ(percent_decode("%41%4a%7E"), "AJ~");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%g1x"), "%g1x");
    EXPECT_EQ(percent_decode("%E4%BD%A0"), "\xE4\xBD\xA0");
}

TEST(ContentType, ByExtension) {
    // The extension is matched without regard to case and only in the last path segment: the dot
    // in "/dir.js/noext" belongs to a folder. Unknown extensions get the generic binary type.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/index.html", "text/html"},
        {"/assets/i.js", "text/javascript"},
        {"/assets/i.css", "text/css"},
        {"/photos/A.JPG", "image/jpeg"},
        {"/x.webp", "image/webp"},
        {"/x.png", "image/png"},
        {"/dir.js/noext", "application/octet-stream"},
        {"/x.exe", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace vistelo::shell::assets
