#pragma once
// Text helpers shared by both programs: UTF-8, Unicode white space, Base64, cache-key hashing.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistelo::text {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart (the usual lossy rule).
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). U+FEFF is not white space.
bool is_unicode_white_space(char32_t c);

// Removes leading and trailing White_Space characters. Bytes that are not valid UTF-8 are
// never white space, so trimming stops at them.
std::string_view trim_unicode_white_space(std::string_view s);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; anything else (white space, missing padding,
// non-zero trailing bits) is refused.
std::optional<std::string> base64_decode_strict(std::string_view text);
// The same decoding with the reason for a refusal: "Invalid symbol 10, offset 4.",
// "Invalid last symbol 82, offset 1.", "Invalid input length.", "Invalid padding.".
std::expected<std::string, std::string> base64_decode_checked(std::string_view text);

// 64-bit FNV-1a over the parts, each followed by one zero byte, as 16 lower-case hex digits.
std::string hash_key_parts(std::span<const std::string_view> parts);
std::string hash_key_parts(std::initializer_list<std::string_view> parts);

std::string to_hex_lower(std::string_view bytes);

// The number in decimal digits (the standard formatters stop at 64 bits).
std::string u128_decimal(unsigned __int128 v);

// SipHash-1-3 (one compression round, three finalisation rounds) with the two 64-bit keys,
// over the bytes handed in pieces: the pieces are hashed as one concatenated message.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::string_view> pieces);

// Equality of secrets, compared in full whatever the first difference, so timing tells nothing
// but the length. An empty expected value never matches.
bool secret_equal(std::string_view given, std::string_view expected);

// A-Z to a-z; every other byte unchanged (extensions, words, hex: no locale involved).
std::string ascii_lower(std::string_view s);

}  // namespace vistelo::text
