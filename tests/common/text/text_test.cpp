#include "common/text/text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace text = vistelo::text;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(Utf8, ValidityFollowsTheWellFormedByteTable) {
    struct Case { std::string bytes; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC2\x80", true},                  // U+0080, smallest two-byte
        {"\xDF\xBF", true},                  // U+07FF
        {"\xE0\xA0\x80", true},              // U+0800, smallest three-byte
        {"\xED\x9F\xBF", true},              // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},              // U+E000, just above them
        {"\xEF\xBB\xBF", true},              // U+FEFF
        {"\xF0\x90\x80\x80", true},          // U+10000
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
        {"\xC0\x80", false},                 // overlong NUL
        {"\xC1\xBF", false},                 // overlong U+007F
        {"\xE0\x9F\xBF", false},             // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},         // overlong U+FFFF
        {"\xED\xA0\x80", false},             // U+D800
        {"\xED\xBF\xBF", false},             // U+DFFF
        {"\xF4\x90\x80\x80", false},         // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},                     // lone continuation
        {"a\xC3", false},                    // truncated at the end
        {"\xE2\x82", false},
        {"\xE2\x82\xAC\xE2\x82", false},     // good then truncated
        {"\xC3\x28", false},                 // continuation replaced by ASCII
        {std::string("a\0b", 3), true},      // NUL is a character
        // Faults just after, inside and at the end of eight-byte ASCII runs.
        {"12345678\x80", false},
        {"1234567\xFF", false},
        {"1234567812345\xC3", false},
        {"12345678\xE2\x82\xAC" "12345678", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << text::to_hex_lower(c.bytes);
}

TEST(Utf8, LossyConversionReplacesEachMaximalInvalidSubpart) {
    struct Case { std::string bytes; std::string expected; };
    const Case cases[] = {
        {"", ""},
        {"h\xC3\xA9llo \xE2\x82\xAC", "h\xC3\xA9llo \xE2\x82\xAC"},
        {"\x80", kFffd},
        {"\x80\x80\x80", repeat(kFffd, 3)},           // each stray continuation alone
        {"a\xE2\x82z", "a" + kFffd + "z"},            // truncated prefix is one subpart
        {"\xE2\x82", kFffd},                          // ... also at the end
        {"\xF0\x9F\x98", kFffd},
        {"\xF0\x9F\x98\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
        {"\xC0\xAF", repeat(kFffd, 2)},               // C0 never starts a sequence
        {"\xE0\x80\xAF", repeat(kFffd, 3)},           // overlong: second byte out of range
        {"\xED\xA0\x80", repeat(kFffd, 3)},           // surrogate: same
        {"\xF4\x90\x80\x80", repeat(kFffd, 4)},       // above U+10FFFF
        {"\xF5\xBF", repeat(kFffd, 2)},
        {"\xC3\x28", kFffd + "("},
        // The example of the Unicode standard's chapter 3 (U+FFFD substitution).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
    };
    for (const auto& c : cases) {
        const std::string out = text::utf8_lossy(c.bytes);
        EXPECT_EQ(out, c.expected) << text::to_hex_lower(c.bytes);
        EXPECT_TRUE(text::is_valid_utf8(out));
    }
}

TEST(WhiteSpace, PropertyListIsExact) {
    const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                         0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F,
                                         0x205F, 0x3000};
    const std::vector<char32_t> not_white = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F,
                                             0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060,
                                             0xFEFF, 0x3001};
    for (char32_t c : white)
        EXPECT_TRUE(text::is_unicode_white_space(c)) << std::hex << std::uint32_t{c};
    for (char32_t c : not_white)
        EXPECT_FALSE(text::is_unicode_white_space(c)) << std::hex << std::uint32_t{c};
}

TEST(WhiteSpace, TrimRemovesOnlyWhiteSpaceAtBothEnds) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\xC2\xA0" "x" "\xE3\x80\x80", "x"},            // NBSP, ideographic space
        {"\xE2\x80\xA8" "x" "\xC2\x85", "x"},            // LINE SEPARATOR, NEXT LINE
        {"\xEF\xBB\xBF" "x ", "\xEF\xBB\xBF" "x"},       // BOM stays
        {" x\xE2\x80\x8B", "x\xE2\x80\x8B"},              // ZERO WIDTH SPACE is not white space
        {" \x85x", "\x85x"},                              // stray byte 0x85 is not U+0085
        {"x\x85 ", "x\x85"},
        {" \xC2", "\xC2"},                                // truncated lead stops the trim
        {"\xA0 x", "\xA0 x"},
        {"\xC2\xA0", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(text::trim_unicode_white_space(c.in)), c.out)
            << text::to_hex_lower(c.in);
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
    struct Case { std::string bytes; std::string encoded; };
    const Case cases[] = {
        // RFC 4648 section 10 test vectors.
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::base64_encode(c.bytes), c.encoded);
        EXPECT_EQ(text::base64_decode_strict(c.encoded), c.bytes) << c.encoded;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(text::base64_decode_strict(text::base64_encode(all)), all);
}

TEST(Base64, StrictDecoderRefusesAnythingNonCanonical) {
    const char* refused[] = {
        "Zg",          // padding missing
        "Zg=",         // padding short
        "Zm9",
        "Zh==",        // trailing bits set (canonical is Zg==)
        "Zm9=",        // ... (canonical is Zm8=)
        "Zg==Zg==",    // padding inside
        "Z===",
        "====",
        "=Zm9",
        "Zm 9v",       // white space
        "Zm9v\n",
        " Zm9v",
        "Zm9v-_==",    // URL-safe alphabet
        "Zm9*",
        "Zg=a",
        "\xC3\xA9\xC3\xA9",
    };
    for (const char* t : refused) EXPECT_EQ(text::base64_decode_strict(t), std::nullopt) << t;
}

TEST(HashKeyParts, Fnv1aOverZeroTerminatedParts) {
    EXPECT_EQ(text::hash_key_parts({"thumb-v3", "windows-wic-fant-q80", "abc", "144"}),
              "76789d574ddc089f");
    // No parts: the offset basis itself.
    EXPECT_EQ(text::hash_key_parts(std::span<const std::string_view>{}), "cbf29ce484222325");
    // One empty part hashes one zero byte: FNV-1a 64 of "\0".
    EXPECT_EQ(text::hash_key_parts({""}), "af63bd4c8601b7df");
    // The separator keeps part boundaries apart.
    EXPECT_NE(text::hash_key_parts({"ab", "c"}), text::hash_key_parts({"a", "bc"}));
    const std::vector<std::string_view> parts = {"thumb-v3", "windows-wic-fant-q80", "abc", "144"};
    EXPECT_EQ(text::hash_key_parts(std::span(parts)), "76789d574ddc089f");
}

TEST(SipHash13, ZeroKeyVectorsAndPieceBoundaries) {
    auto hex = [](std::uint64_t h) {
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
        return std::string(out);
    };
    auto one = [&](std::string_view bytes) {
        const std::string_view pieces[] = {bytes};
        return hex(text::siphash13(0, 0, pieces));
    };
    std::string iota15;
    for (char c = 0; c < 15; ++c) iota15.push_back(c);
    // Lengths below, at and across one 8-byte block.
    EXPECT_EQ(one("abc"), "c03bc3a0042630f2");
    EXPECT_EQ(one(std::string_view(iota15).substr(0, 8)), "ead411e67ebe2eea");
    EXPECT_EQ(one(iota15), "f30eb725bb91c9ea");
    // A 1 x 1 image of zero bytes: width, height and length little-endian, then the pixel.
    const std::string header("\x01\0\0\0\x01\0\0\0\x04\0\0\0\0\0\0\0", 16);
    const std::string pixel(4, '\0');
    const std::string_view split[] = {header, pixel};
    EXPECT_EQ(hex(text::siphash13(0, 0, split)), "4354f6ae48599456");
    EXPECT_EQ(one(header + pixel), "4354f6ae48599456");
    // Pieces that do not end on a block boundary hash as their concatenation.
    const std::string_view uneven[] = {std::string_view(iota15).substr(0, 3), "",
                                       std::string_view(iota15).substr(3)};
    EXPECT_EQ(hex(text::siphash13(0, 0, uneven)), "f30eb725bb91c9ea");
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(text::to_hex_lower(""), "");
    EXPECT_EQ(text::to_hex_lower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
}

TEST(U128Decimal, EveryDigitPastSixtyFourBits) {
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    struct Case { unsigned __int128 value; const char* text; };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {18446744073709551615u, "18446744073709551615"},
        {static_cast<unsigned __int128>(18446744073709551615u) + 1, "18446744073709551616"},
        {max, "340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::u128_decimal(c.value), c.text);
}

TEST(SecretEqual, MatchesOnlyTheSameNonEmptyBytes) {
    struct Case { std::string_view given, expected; bool equal; };
    const Case cases[] = {
        {"k3y", "k3y", true}, {"k3z", "k3y", false}, {"k3", "k3y", false},
        {"k3yy", "k3y", false}, {"", "", false}, {"x", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::secret_equal(c.given, c.expected), c.equal) << c.given;
}
