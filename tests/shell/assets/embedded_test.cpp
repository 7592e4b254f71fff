/*
 * Tests the path from a table of Brotli-compressed files to an application response.
 * EmbeddedAssets finds and unpacks an entry, and respond_app_request adds the status, content type
 * and, for HTML, the security policy. Most tests use a small hand-made table, while one walks the
 * table built into the program. The last covers with_page_data, which places JSON inside a page.
 */
#include "src/shell/assets/embedded.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace vistelo::shell::assets {
namespace {

std::vector<unsigned char> brotli(std::string_view raw) {
    // The encoder uses size both ways: it reads the buffer's capacity and writes back the length
    // produced, which is why the vector is cut to it afterwards.
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// A small table in the generated form: sorted, Brotli streams with their raw sizes.
struct Fixture {
    std::string page = "<!doctype html><div id=app></div>";
    std::string script = "console.log('x')";
    // Members are initialised in declaration order, so the texts must stay above the streams made
    // from them, and the streams above the table.
    std::vector<unsigned char> page_z = brotli(page), script_z = brotli(script);
    // The entries hold raw pointers into script_z and page_z, so a Fixture must outlive the tables
    // taken from it. The paths are in sorted order, as in the generated table.
    std::vector<EmbeddedFile> files{
        {"/assets/index-A1.js", script_z.data(), script_z.size(), script.size()},
        {"/index.html", page_z.data(), page_z.size(), page.size()},
    };
};

TEST(EmbeddedAssets, ServesPagesScriptsAndThePolicyOnlyOnHtml) {
    Fixture f;
    EmbeddedAssets assets(f.files);
    const std::string csp = "script-src 'self';";
    // The last request matches no file and still gets the page with status 200, so a route known
    // only to the page's own script can be loaded directly.
    for (std::string_view request : {"/", "/index.html", "/?view=pin&id=1", "/no/such/route"}) {
        auto r = respond_app_request(assets, request, csp);
        EXPECT_EQ(r.status, 200) << request;
        EXPECT_EQ(r.content_type, "text/html") << request;
        EXPECT_EQ(r.body, f.page) << request;
        EXPECT_EQ(r.csp, csp) << request;
    }
    auto js = respond_app_request(assets, "/assets/index-A1.js", csp);
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.content_type, "text/javascript");
    EXPECT_EQ(js.body, f.script);
    EXPECT_EQ(js.csp, std::nullopt);
}

TEST(EmbeddedAssets, MissingPageDamagedStreamAndEmptyTable) {
    Fixture f;
    // With only the script left, the fallback page is missing too, and the answer is 404.
    std::vector<EmbeddedFile> no_page{f.files[0]};
    EXPECT_EQ(respond_app_request(EmbeddedAssets(no_page), "/", "").status, 404);

    // A stream that decodes to fewer bytes than recorded is refused, not served short.
    std::vector<EmbeddedFile> damaged{f.files[0], f.files[1]};
    // The stream itself stays valid; only the recorded size is now one byte more than it decodes
    // to.
    damaged[1].raw_size += 1;
    auto r = EmbeddedAssets(damaged).get("/index.html");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("damaged"), std::string::npos);
    std::vector<unsigned char> garbage(f.page_z.size(), 0xAB);
    damaged[1] = {"/index.html", garbage.data(), garbage.size(), f.page.size()};
    // A damaged entry gives 500, which keeps it apart from the 404 of an absent one.
    EXPECT_EQ(respond_app_request(EmbeddedAssets(damaged), "/", "").status, 500);

    // A table with no entries is a case of its own: it answers 200 with a notice instead of 404.
    auto empty = respond_app_request(EmbeddedAssets({}), "/", "x");
    EXPECT_EQ(empty.status, 200);
    EXPECT_NE(empty.body.find("UI not built"), std::string::npos);
}

TEST(EmbeddedAssets, BuiltinTableIsSortedAndDecodes) {
    EmbeddedAssets assets(builtin_assets());
    // The empty string sorts before any path, so the first comparison holds for a non-empty one.
    // Strict less-than rejects duplicates as well as wrong order.
    std::string_view previous;
    for (const auto& file : assets.files()) {
        EXPECT_LT(previous, file.path);
        previous = file.path;
        auto bytes = assets.get(file.path);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes->size(), file.raw_size);
    }
    // The table may be empty, and the test then passes; any non-empty table must contain the page.
    if (!assets.empty()) {
        EXPECT_TRUE(assets.has("/index.html"));
    }
}

TEST(EmbeddedAssets, PageDataGoesBeforeTheHeadEndAndCannotCloseItsElement) {
    const std::string json = R"({"text":"</script><script>x()</script>","n":1})";
    // Only the opening angle bracket is replaced, by its JSON escape. A JSON parser still reads
    // the same text, but the HTML parser finds no closing script tag inside the data.
    const std::string escaped = R"({"text":"\u003c/script>\u003cscript>x()\u003c/script>","n":1})";
    const std::string block = R"(<script type="application/json" id="vistelo-start">)" + escaped + "</script>";
    struct Case {
        std::string html, want;
    };
    // Without a head end tag to insert before, the block goes at the end of the document.
    const Case cases[] = {
        {"<html><head><title>t</title></head><body></body></html>",
         "<html><head><title>t</title>" + block + "</head><body></body></html>"},
        {"<!doctype html><div id=app></div>", "<!doctype html><div id=app></div>" + block},
    };
    for (const auto& c : cases) EXPECT_EQ(with_page_data(c.html, json), c.want) << c.html;
}

}  // namespace
}  // namespace vistelo::shell::assets
