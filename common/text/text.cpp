#include "common/text/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vistelo::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Allowed range of the second byte after a lead byte (Unicode table 3-7); the narrowed ranges
// are what rule out overlongs, surrogates and values above U+10FFFF.
struct LeadInfo {
    int length = 0;  // 0: not a lead byte
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
};

constexpr LeadInfo lead_info(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

struct Decoded {
    char32_t cp = 0;
    std::size_t consumed = 0;  // bytes used; for an invalid sequence the maximal subpart
    bool valid = false;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const LeadInfo info = lead_info(b0);
    if (info.length == 0) return {0, 1, false};
    if (info.length == 1) return {b0, 1, true};
    char32_t cp = b0 & (0x7F >> info.length);
    std::size_t n = 1;
    for (; n < static_cast<std::size_t>(info.length); ++n) {
        if (i + n >= s.size()) return {0, n, false};
        const auto b = static_cast<unsigned char>(s[i + n]);
        const unsigned char lo = n == 1 ? info.lo : 0x80;
        const unsigned char hi = n == 1 ? info.hi : 0xBF;
        if (b < lo || b > hi) return {0, n, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_base64_table() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto kBase64Table = make_base64_table();

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII runs dominate real input; skip them eight bytes at a time, without the decoder.
        while (bytes.size() - i >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes.data() + i, 8);
            if (chunk & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_at(bytes, i);
        if (!d.valid) return false;
        i += d.consumed;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_at(bytes, i);
        if (d.valid)
            out.append(bytes.substr(i, d.consumed));
        else
            append_utf8(out, kReplacement);
        i += d.consumed;
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Decoded d = decode_at(s, begin);
        if (!d.valid || !is_unicode_white_space(d.cp)) break;
        begin += d.consumed;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the lead byte of the last character; at most three continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(s[start])))
            --start;
        const Decoded d = decode_at(s, start);
        if (!d.valid || start + d.consumed != end || !is_unicode_white_space(d.cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64Alphabet[(v >> 18) & 0x3F];
        out += kBase64Alphabet[(v >> 12) & 0x3F];
        out += kBase64Alphabet[(v >> 6) & 0x3F];
        out += kBase64Alphabet[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kBase64Alphabet[(v >> 18) & 0x3F];
        out += kBase64Alphabet[(v >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(v >> 18) & 0x3F];
        out += kBase64Alphabet[(v >> 12) & 0x3F];
        out += kBase64Alphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> base64_decode_checked(std::string_view text) {
    auto symbol = [](char c, std::size_t at, std::string_view kind) {
        return std::unexpected("Invalid " + std::string(kind) + " " +
                               std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(at) + ".");
    };
    // Symbols first, in order: '=' may only close the final group, at its third or fourth
    // place, and only '=' may follow it.
    std::size_t data_end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            const std::size_t group = i - i % 4;
            if (i % 4 < 2 || group + 4 < text.size()) return symbol(c, i, "symbol");
            for (std::size_t j = i; j < text.size(); ++j) {
                if (text[j] != '=') return symbol(text[j], j, "symbol");
            }
            data_end = i;
            break;
        }
        if (kBase64Table[static_cast<unsigned char>(c)] < 0) return symbol(c, i, "symbol");
    }
    if (text.size() % 4 == 1 && data_end == text.size()) return std::unexpected(std::string("Invalid input length."));
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding."));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::size_t symbols = std::min<std::size_t>(4, data_end > i ? data_end - i : 0);
        if (symbols < 2) return std::unexpected(std::string("Invalid input length."));
        int v[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < symbols; ++k) v[k] = kBase64Table[static_cast<unsigned char>(text[i + k])];
        const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) |
                                   (static_cast<std::uint32_t>(v[1]) << 12) |
                                   (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // The bits of a short group's last symbol that carry no data must be zero.
        if ((symbols == 2 && (bits & 0xFFFF) != 0) || (symbols == 3 && (bits & 0xFF) != 0)) {
            return symbol(text[i + symbols - 1], i + symbols - 1, "last symbol");
        }
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (symbols > 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (symbols > 3) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    auto decoded = base64_decode_checked(text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::string hash_key_parts(std::span<const std::string_view> parts) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    for (const std::string_view part : parts) {
        for (const char c : part) {
            h ^= static_cast<unsigned char>(c);
            h *= prime;
        }
        // The separator keeps ("ab", "c") and ("a", "bc") apart.
        h ^= 0;
        h *= prime;
    }
    std::string out(16, '0');
    constexpr std::string_view digits = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[h & 0xF];
        h >>= 4;
    }
    return out;
}

std::string hash_key_parts(std::initializer_list<std::string_view> parts) {
    return hash_key_parts(std::span<const std::string_view>(parts.begin(), parts.size()));
}

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::string_view> pieces) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    std::uint64_t total = 0;
    std::uint64_t word = 0;  // bytes not yet compressed, little-endian
    int filled = 0;
    auto take_byte = [&](char c) {
        word |= std::uint64_t(static_cast<unsigned char>(c)) << (8 * filled);
        if (++filled == 8) {
            s.compress(word);
            word = 0;
            filled = 0;
        }
    };
    for (const std::string_view piece : pieces) {
        std::size_t at = 0;
        while (at < piece.size() && filled != 0) take_byte(piece[at++]);
        // Whole words at a time: a byte at a time, the digest of a copied screen took 17 ms.
        for (; piece.size() - at >= 8; at += 8) {
            std::uint64_t m = 0;
            for (int i = 0; i < 8; ++i) m |= std::uint64_t(static_cast<unsigned char>(piece[at + i])) << (8 * i);
            s.compress(m);
        }
        while (at < piece.size()) take_byte(piece[at++]);
        total += piece.size();
    }
    s.compress(word | (total << 56));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

bool secret_equal(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string u128_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::array<char, 40> buf{};
    std::size_t i = buf.size();
    while (v != 0) {
        buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(buf.data() + i, buf.size() - i);
}

std::string to_hex_lower(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

}  // namespace vistelo::text
