/*
 * Checks the order of natural sort keys with a table of name pairs, each key being built from a
 * name and compared with the other. The rows cover number runs, their limits, and how text and
 * digits rank against each other.
 */
#include "src/commands/scanner/natural_sort.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vistelo::scanner {
namespace {

struct OrderCase {
    const char* label;
    std::string a;
    std::string b;
    int expected;  // sign of the comparison of a with b
};

// A comparison may return any magnitude, so it is reduced to -1, 0 or 1: for 7 this is 1 - 0.
int sign(int c) { return (c > 0) - (c < 0); }

TEST(NaturalSortKey, OrdersNamesAsTheTableSays) {
    // Twenty-three nines exceed the 64-bit maximum, which has 20 digits, so that run reads as 0. A
    // long run alone is no overflow: 25 zeros and a 5 still have the value 5.
    const std::string big(23, '9');
    const std::string zeros(25, '0');
    const OrderCase cases[] = {
        {"numbers compare by value", "img2.png", "img10.png", -1},
        {"leading zeros are equal", "a1.png", "a01.png", 0},
        {"run longer than 20 digits of zeros", zeros + "5.png", "5.png", 0},
        {"case is kept: upper case first", "B2.png", "a1.png", -1},
        {"value beyond 64 bits reads as 0", big + ".png", "1.png", -1},
        {"64-bit maximum still a number", "18446744073709551615.png", "18446744073709551614.png", 1},
        {"one past the maximum is 0", "18446744073709551616.png", "0.png", 0},
        {"digits before letters", "1.png", "a.png", -1},
        {"digits before upper case", "1.png", "B.png", -1},
        {"space before digits", " x.png", "1.png", -1},
        {"exclamation mark before digits", "!x.png", "1.png", -1},
        {"full-width digits are text", "\xef\xbc\x91.png", "2.png", 1},
        {"full-width digit runs do not merge with ASCII", "a\xef\xbc\x92.png", "a10.png", 1},
        {"fewer runs first", "img", "img1", -1},
        {"a text run that is a prefix sorts first", "img1.png", "img.png", -1},
        {"later run decides", "a1b2.png", "a1b10.png", -1},
        {"text bytes compare unsigned", "a\xc3\xa9.png", "az.png", 1},
        {"empty name first", "", "a", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(natural_sort_key(c.a).compare(natural_sort_key(c.b))), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace vistelo::scanner
