/*
 * Runs JSON texts through read_page_request with one fixed key and checks that each is either
 * accepted or refused with one exact error text. The rows cover a missing, wrong or non-string
 * key, a missing or empty command, arguments that are not an object, and text that is not JSON.
 */
#include "src/shell/gtk/web_view.hpp"

#include <gtest/gtest.h>

namespace vistelo::shell::gtk {
namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";

TEST(PageRequest, KeyAndShapeTable) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // Two refused keys differ from kKey only in the case of the last letter or by lacking it, so a
    // case-blind or prefix comparison would fail here.
    const std::vector<Case> cases = {
        {R"({"id":1,"cmd":"load_app_state","args":{},"key":"0123456789abcdefghij"})", ""},
        {R"({"cmd":"scan_folder","key":"0123456789abcdefghij"})", ""},
        {R"({"cmd":"x","args":null,"key":"0123456789abcdefghij"})", ""},
        {R"({"id":1,"cmd":"load_app_state","args":{}})", "command request without a valid key"},
        {R"({"cmd":"x","key":"0123456789abcdefghiJ"})", "command request without a valid key"},
        {R"({"cmd":"x","key":"0123456789abcdefghi"})", "command request without a valid key"},
        {R"({"cmd":"x","key":7})", "command request without a valid key"},
        {R"({"key":"0123456789abcdefghij"})", "malformed command request"},
        {R"({"cmd":"","key":"0123456789abcdefghij"})", "malformed command request"},
        {R"({"cmd":"x","args":[1],"key":"0123456789abcdefghij"})",
         "command arguments must be an object"},
        {"[object Object]", "malformed command request"},
        {"", "malformed command request"},
    };
    for (const auto& c : cases) {
        auto r = read_page_request(c.text, kKey);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            // Also holds for the rows where args is absent or null.
            EXPECT_TRUE(r->args.is_object());
        } else {
            // Stops before error() is read from an accepted request, which would be undefined
            // behaviour.
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
    // An empty key never matches, not even an empty one sent by a page.
    EXPECT_FALSE(read_page_request(R"({"cmd":"x","key":""})", ""));
}

}  // namespace
}  // namespace vistelo::shell::gtk
