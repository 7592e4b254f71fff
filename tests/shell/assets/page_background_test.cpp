/*
 * Checks the colour a window gets before its page has painted. One test covers how the stored
 * theme and the system setting combine; the other reads the page's stylesheet and requires the
 * same two colours, so the values in C++ and CSS cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "src/shell/assets/page_background.hpp"

namespace vistelo::shell::assets {
namespace {

TEST(PageBackground, StoredThemeWinsElseTheSystemDecides) {
    struct Case {
        std::string_view mode;
        bool system_dark;
        std::string_view colour;
    };
    // Only the exact words "light" and "dark" override the system. Anything else follows it, so
    // "Dark" on a light system gives the light colour.
    for (const Case& c : {Case{"light", true, "#fbfbfd"}, Case{"dark", false, "#1f2024"},
                          Case{"system", true, "#1f2024"}, Case{"system", false, "#fbfbfd"},
                          Case{"", true, "#1f2024"}, Case{"Dark", false, "#fbfbfd"}}) {
        EXPECT_EQ(page_background(c.mode, c.system_dark), c.colour) << c.mode << " " << c.system_dark;
    }
}

// The window's first colour must be the one the page then paints, or the start flashes.
TEST(PageBackground, MatchesThePageThemeTokens) {
    const char* root = std::getenv("VISTELO_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::ifstream in(std::string(root) + "/ui/src/theme/tokens.css");
    std::stringstream text;
    text << in.rdbuf();
    // Kept in a named string because the match results point into it.
    const std::string css = text.str();
    // The token holds both sets as light-dark(light, dark).
    std::smatch pair;
    // The pattern cannot cross a closing brace, so the token must be in the :root block itself. It
    // expects six lowercase hex digits.
    ASSERT_TRUE(std::regex_search(
        css, pair, std::regex(R"(:root \{[^}]*--bg-primary: light-dark\((#[0-9a-f]{6}), (#[0-9a-f]{6})\);)")));
    EXPECT_EQ(page_background("light", false), pair[1].str());
    EXPECT_EQ(page_background("dark", false), pair[2].str());
}

}  // namespace
}  // namespace vistelo::shell::assets
