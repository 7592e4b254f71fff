/*
 * Checks the JSON reader, the two writers, the number formatting and the typed conversions, mostly
 * through tables of input and exact output. Text goes through parse into a Value, which remembers
 * positions in the document; the writers turn it back into text, and the conversions either
 * extract a C++ value or return a sentence with the place of the fault. Several tests write and
 * parse again to show that nothing is lost on the way.
 */
#include "common/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace json = vistelo::json;

namespace {

// An accepted document yields "<ok>", which equals none of the expected errors, so a wrongly
// accepted input shows up as an ordinary mismatch.
std::string parse_error(std::string_view text) {
    auto v = json::parse(text);
    return v ? std::string("<ok>") : v.error().text();
}

// Gives depth opening brackets followed by as many closing ones, so nested(3) is [[[]]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonReader, RefusedDocumentsNameTheFaultAndWhereItWas) {
    struct Case { std::string text; std::string error; };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\"a\":1}\n}", "trailing characters at line 2 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {"{\n  \"a\": [1,\n  2,,", "expected value at line 3 column 5"},
        {nested(128), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
}

TEST(JsonReader, AcceptsNestingUpToTheLimitAndKeepsMembersInDocumentOrder) {
    // The limit itself is still accepted, while the table above has 128 levels refused at the
    // 128th bracket.
    EXPECT_TRUE(json::parse(nested(json::kMaxNesting)));
    auto v = json::parse(" {\"b\": 1, \"a\": [true, null, \"x\"], \"b\": 2}\r\n\t");
    ASSERT_TRUE(v) << v.error().text();
    // The object keeps both b members as read, so there are three entries; find looks up the last
    // one, and only sorted() drops the earlier duplicate.
    const auto& members = v->as_object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(v->find("b")->as_uint(), 2u);  // the last duplicate wins on lookup
    EXPECT_EQ(json::write_compact(v->sorted()), R"({"a":[true,null,"x"],"b":2})");
}

TEST(JsonReader, DecodesEscapesAndUnicode) {
    auto v = json::parse(R"("q\"b\\s\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00")");
    ASSERT_TRUE(v);
    // The last four bytes come from two escapes read as one surrogate pair: 0x10000 + (0x3D << 10)
    // + 0x200 is 0x1F600, which UTF-8 writes as F0 9F 98 80.
    EXPECT_EQ(v->as_string(), "q\"b\\s/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// A number without fraction or exponent stays an integer while it fits: up to 18446744073709551615
// unsigned, down to -9223372036854775808 signed. One step beyond either end it becomes a float. -0
// is a float as well, since an integer cannot keep the sign, and 1e-400 underflows to 0.0 although
// 1e400 is refused.
TEST(JsonReader, KeepsIntegersApartFromFloats) {
    struct Case { const char* text; json::Type type; const char* written; };
    const Case cases[] = {
        {"0", json::Type::UInt, "0"},
        {"18446744073709551615", json::Type::UInt, "18446744073709551615"},
        {"18446744073709551616", json::Type::Float, "1.8446744073709552e+19"},
        {"-1", json::Type::Int, "-1"},
        {"-9223372036854775808", json::Type::Int, "-9223372036854775808"},
        {"-9223372036854775809", json::Type::Float, "-9.223372036854776e+18"},
        {"-0", json::Type::Float, "-0.0"},
        {"1.0", json::Type::Float, "1.0"},
        {"1e3", json::Type::Float, "1000.0"},
        {"4.8e2", json::Type::Float, "480.0"},
        {"1e-400", json::Type::Float, "0.0"},
        {"2.5E-3", json::Type::Float, "0.0025"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->type(), c.type) << c.text;
        EXPECT_EQ(json::write_compact(*v), c.written) << c.text;
    }
}

TEST(JsonNumbers, DoublesRoundTripInBothNotations) {
    // shortest is the JSON form, which keeps a float recognisable by .0 or an exponent and
    // switches to the exponent at 1e16 and for 0.0000015. plain never uses an exponent and drops
    // both the .0 and the sign of zero. A nullptr leaves the plain form unchecked.
    struct Case { double value; const char* shortest; const char* plain; };
    const Case cases[] = {
        {0.1, "0.1", "0.1"},
        {1e21, "1e+21", "1000000000000000000000"},
        {5e-324, "5e-324", nullptr},
        {-0.0, "-0.0", "0"},
        {0.0, "0.0", "0"},
        {9.0, "9.0", "9"},
        {-2.0, "-2.0", "-2"},
        {100.0, "100.0", "100"},
        {1e15, "1000000000000000.0", "1000000000000000"},
        {1e16, "1e+16", "10000000000000000"},
        {0.00001, "0.00001", "0.00001"},
        {0.00012, "0.00012", "0.00012"},
        {0.0000015, "1.5e-6", "0.0000015"},
        {1.5e-7, "1.5e-7", "0.00000015"},
        {1e-7, "1e-7", "0.0000001"},
        {123.45, "123.45", "123.45"},
        {0.35, "0.35", "0.35"},
        {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
    };
    for (const auto& c : cases) {
        const std::string s = json::format_double(c.value);
        EXPECT_EQ(s, c.shortest);
        auto back = json::parse(s);
        ASSERT_TRUE(back) << s;
        EXPECT_EQ(back->as_double(), c.value) << s;
        // 0.0 and -0.0 compare equal, so the sign bit needs a check of its own.
        EXPECT_EQ(std::signbit(back->as_double()), std::signbit(c.value)) << s;
        if (c.plain) {
            EXPECT_EQ(json::format_double_plain(c.value), c.plain);
        }
    }
    // JSON has no spelling for NaN or the infinities, so null takes their place.
    EXPECT_EQ(json::format_double(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(json::format_double(-std::numeric_limits<double>::infinity()), "null");
    // The largest unsigned integer must not pass through a double, which would round it up to
    // 18446744073709551616.
    EXPECT_EQ(json::write_compact(json::Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriter, EscapesExactlyAndIndentsByTwo) {
    json::Value v = json::Value::object();
    // The length of 13 counts each escape as one byte and the last letter as two. Only quotes,
    // backslashes and bytes below 0x20 are escaped; the slash, 0x7F and the UTF-8 bytes are
    // written as they are.
    v.add("s", std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 13));
    // The empty object and the empty array stay on one line as {} and [] even in the pretty form.
    v.add("list", json::Array{json::Value(1), json::Value::object(), json::Value::array()});
    v.add("n", nullptr);
    EXPECT_EQ(json::write_compact(v),
              "{\"s\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\"list\":[1,{},[]],\"n\":null}");
    EXPECT_EQ(json::write_pretty(v),
              "{\n  \"s\": \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\n"
              "  \"list\": [\n    1,\n    {},\n    []\n  ],\n  \"n\": null\n}");
    auto back = json::parse(json::write_pretty(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
}

TEST(JsonExtraction, TypedConversionsUseTheDecodingSentences) {
    // error holds whatever text convert returns: the converted value for a row that succeeds, such
    // as "480", and otherwise the message. The lambdas below capture nothing, so they fit a plain
    // function pointer.
    struct Case { const char* text; std::string (*convert)(const json::Value&); const char* error; };
    auto u32 = [](const json::Value& v) { auto r = json::to_u32(v); return r ? std::to_string(*r) : r.error().message; };
    auto u64 = [](const json::Value& v) { auto r = json::to_u64(v); return r ? std::to_string(*r) : r.error().message; };
    auto i32 = [](const json::Value& v) { auto r = json::to_i32(v); return r ? std::to_string(*r) : r.error().message; };
    auto str = [](const json::Value& v) { auto r = json::to_string(v); return r ? *r : r.error().message; };
    auto boolean = [](const json::Value& v) { auto r = json::to_bool(v); return r ? std::string(*r ? "true" : "false") : r.error().message; };
    auto f64 = [](const json::Value& v) { auto r = json::to_f64(v); return r ? json::format_double(*r) : r.error().message; };
    // The type is judged before the range. 4.8e2 is refused for u32 as a float although it equals
    // 480, whereas -1 is an integer and fails only as an invalid value. f64 accepts the integer 7,
    // and a quoted string is escaped again inside the message.
    const Case cases[] = {
        {"480", u32, "480"},
        {"480.0", u32, "invalid type: floating point `480.0`, expected u32"},
        {"4.8e2", u32, "invalid type: floating point `480.0`, expected u32"},
        {"-1", u32, "invalid value: integer `-1`, expected u32"},
        {"-0", u32, "invalid type: floating point `-0.0`, expected u32"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
        {"null", u32, "invalid type: null, expected u32"},
        {"true", u32, "invalid type: boolean `true`, expected u32"},
        {"\"5\"", u32, "invalid type: string \"5\", expected u32"},
        {"[]", u32, "invalid type: sequence, expected u32"},
        {"{}", u32, "invalid type: map, expected u32"},
        {"18446744073709551616", u64, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
        {"-2147483648", i32, "-2147483648"},
        {"\"a\\\"b\\n\"", str, "a\"b\n"},
        {"1", str, "invalid type: integer `1`, expected a string"},
        {"\"a\\\"b\\n\"", boolean, "invalid type: string \"a\\\"b\\n\", expected a boolean"},
        {"7", f64, "7.0"},
        {"null", f64, "invalid type: null, expected f64"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(c.convert(*v), c.error) << c.text;
    }
}

TEST(JsonExtraction, ErrorsPointAfterScalarsAndBeforeContainers) {
    auto v = json::parse("{\"a\": \"xy\", \"b\": [1],\n \"c\": {}\n}");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::to_u32(*v->find("a")).error().text(), "invalid type: string \"xy\", expected u32 at line 1 column 10");
    EXPECT_EQ(json::to_u32(*v->find("b")).error().text(), "invalid type: sequence, expected u32 at line 1 column 17");
    EXPECT_EQ(json::missing_field("createdAt", v->end()).text(), "missing field `createdAt` at line 3 column 1");
    // The end of a key is kept as well: on the second line "c" with its quotes covers columns 2 to
    // 4.
    EXPECT_EQ(v->as_object()[2].key_end, (json::Position{2, 4}));
}

TEST(JsonExtraction, VariantListsReadAsSentences) {
    const std::string_view one[] = {"a"};
    const std::string_view two[] = {"a", "b"};
    const std::string_view three[] = {"show", "pin", "board"};
    // One name stands alone, two are joined by or, and from three on the list starts with one of
    // and uses commas.
    EXPECT_EQ(json::unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
    EXPECT_EQ(json::unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(json::unknown_variant("x", three).message, "unknown variant `x`, expected one of `show`, `pin`, `board`");
    EXPECT_EQ(json::duplicate_field("command").message, "duplicate field `command`");
    EXPECT_EQ(json::invalid_length(3, "an array of length 9", json::Position{1, 8}).text(),
              "invalid length 3, expected an array of length 9 at line 1 column 8");
}
