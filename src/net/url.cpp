/*
 * Turns URL text into a normalised Url and writes it back out. parse_url cuts the text into
 * scheme, user info, host, port, path, query and fragment, and sends each part to its helper.
 * parse_host picks between IPv6, IDNA and plain ASCII, and passes hosts that end in a number to
 * parse_ipv4. Path, query, fragment and user info are percent-encoded, each with its own set,
 * while the host is decoded instead. Failures travel up as fixed texts, and no state is shared
 * between calls.
 */
#include "src/net/url.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

namespace vistelo::net {

namespace {

// parse_url returns these texts as they stand and url.hpp lists them, so change both together.
constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kDomainChar = "invalid domain character";
constexpr std::string_view kIdna = "invalid international domain name";
constexpr std::string_view kPort = "invalid port number";
constexpr std::string_view kIpv4 = "invalid IPv4 address";
constexpr std::string_view kIpv6 = "invalid IPv6 address";

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed is_hex. OR with 0x20 lowers a letter: 'A' (0x41) becomes 'a'
// (0x61), giving 10.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Percent-encode sets of the standard, for the parts of a special URL.
enum class Set { fragment, query, path, userinfo };

// '%' is in no set, so escapes already present stay as they are and "%20" does not become "%2520".
bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7e) return true;
    switch (c) {
    case ' ': case '"': case '<': case '>': return true;
    case '`': return set != Set::query;
    case '#': return set != Set::fragment;
    case '\'': return set == Set::query;
    case '?': case '{': case '}': return set == Set::path || set == Set::userinfo;
    case '/': case ':': case ';': case '=': case '@': case '[': case '\\': case ']': case '^':
    case '|': return set == Set::userinfo;
    default: return false;
    }
}

void encode_into(std::string& out, std::string_view text, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Unsigned, so that bytes of 0x80 and above give a valid index into kHex: 0xC3 becomes
        // "%C3".
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept as plain text.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Applied after decoding, so a '%' still present is refused: "%2541" decodes to "%41" and fails.
// Bytes from 0x80 up pass here.
bool forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
    case '\\': case ']': case '^': case '|': return true;
    default: return false;
    }
}

// One IPv4 part: decimal, 0x hex or leading-zero octal; none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" counts as zero. A lone "0" never reaches this point empty, since both prefixes
    // need two characters.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = -1;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        if (d < 0) return std::nullopt;
        value = value * radix + d;
        // The cap keeps long digit strings from wrapping round 64 bits into a small, valid-looking
        // number. It lies above every limit in parse_ipv4, so a capped value is still refused.
        if (value > 0xffffffffull * 256) value = 0xffffffffull * 256;  // already too large
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end to push the last part, so the result has at least one entry and
    // back() is valid even for empty text.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Decides whether a host must be an IPv4 address, looking only at the last part and ignoring one
// trailing dot. "a.09" answers true, and parse_ipv4 then refuses it instead of letting it pass as
// a domain.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Fail(std::string(kIpv4));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return Fail(std::string(kIpv4));
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return Fail(std::string(kIpv4));
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return Fail(std::string(kIpv4));
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 255);
    }
    return out;
}

// `piece` is the next slot to fill and `compress` the slot after the "::", or -1 while none was
// seen. Takes the text without its brackets and returns it with them.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    auto fail = [] { return Fail(std::string(kIpv6)); };
    if (i < in.size() && in[i] == ':') {
        if (in.size() < 2 || in[1] != ':') return fail();
        i += 2;
        // The skipped slot stays zero, so "::" stands for at least one zero piece.
        compress = ++piece;
    }
    while (i < in.size()) {
        if (piece == 8) return fail();
        if (in[i] == ':') {
            if (compress >= 0) return fail();
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && i < in.size() && is_hex(in[i])) {
            value = value * 16 + hex_value(in[i]);
            ++i;
            ++length;
        }
        if (i < in.size() && in[i] == '.') {
            if (length == 0) return fail();
            i -= length;
            if (piece > 6) return fail();
            int seen = 0;
            while (i < in.size()) {
                int v = -1;
                if (seen > 0) {
                    if (in[i] == '.' && seen < 4) ++i;
                    else return fail();
                }
                if (i >= in.size() || !is_digit(in[i])) return fail();
                while (i < in.size() && is_digit(in[i])) {
                    int d = in[i] - '0';
                    // -1 means no digit yet; a 0 followed by another digit is refused, so "01"
                    // fails.
                    if (v == -1) v = d;
                    else if (v == 0) return fail();
                    else v = v * 10 + d;
                    if (v > 255) return fail();
                    ++i;
                }
                a[piece] = static_cast<std::uint16_t>(a[piece] * 256 + v);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail();
            break;
        }
        if (i < in.size() && in[i] == ':') {
            ++i;
            // A single colon may not end the address; for "1::" the second colon is still ahead
            // here.
            if (i >= in.size()) return fail();
        } else if (i < in.size()) {
            return fail();
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress >= 0) {
        // Moves the pieces read after "::" to the end. For "::1", piece is 2 and compress 1, so
        // one swap puts a[1] into a[7] and leaves zeros between.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    // Serialise with the first longest run (two or more) of zero pieces as "::".
    int best = -1, best_len = 1;
    // best_len starts at 1 and must be exceeded, so a lone zero is written out and the earlier of
    // two equal runs wins.
    for (int s = 0; s < 8;) {
        int e = s;
        while (e < 8 && a[e] == 0) ++e;
        if (e - s > best_len) { best = s; best_len = e - s; }
        s = e == s ? s + 1 : e;
    }
    std::string out = "[";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int p = 0; p < 8; ++p) {
        if (p == best) {
            // After an earlier piece its ':' is already written, so one more completes the "::".
            out += p == 0 ? "::" : ":";
            p += best_len - 1;
            continue;
        }
        std::string h;
        unsigned v = a[p];
        do { h.insert(h.begin(), kHex[v & 15]); v >>= 4; } while (v);
        out += h;
        if (p != 7) out += ':';
    }
    out += ']';
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return Fail(std::string(kIpv6));
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Decoding comes before every check, so an escaped "%2F" is seen as '/' and refused.
    std::string domain = percent_decode(input);
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string ascii_domain;
    bool punycode = false;
    // "xn--" labels go through libidn2 even when the host is plain ASCII, so that invalid punycode
    // is refused.
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-')
            punycode = true;
    if (ascii && !punycode) {
        for (char c : domain) ascii_domain += lower(c);
    } else {
        char* out = nullptr;
        // Non-transitional mapping keeps letters such as "ß" as punycode instead of turning them
        // into "ss".
        int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK) {
            // A forbidden character reads as such, not as an IDNA fault.
            for (char c : domain)
                if (forbidden_domain_byte(static_cast<unsigned char>(c))) return Fail(std::string(kDomainChar));
            return Fail(std::string(kIdna));
        }
        ascii_domain = out;
        // The string from libidn2 is the caller's to free, and has been copied by now.
        std::free(out);
        for (char& c : ascii_domain) c = lower(c);
    }
    if (ascii_domain.empty()) return Fail(std::string(kEmptyHost));
    for (char c : ascii_domain)
        if (forbidden_domain_byte(static_cast<unsigned char>(c))) return Fail(std::string(kDomainChar));
    // Tested on the mapped name, because IDNA can turn full-width digits into ASCII ones.
    if (ends_in_number(ascii_domain)) return parse_ipv4(ascii_domain);
    return ascii_domain;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    if (s == "..") return true;
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Resolves dot segments while splitting: "/a/../b" gives "/b". Expects the query and fragment to
// be cut off already.
std::string parse_path(std::string_view input) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The path begins at a "/" or "\" (or is empty); each separator ends a segment.
    if (!input.empty() && (input[0] == '/' || input[0] == '\\')) start = 1;
    for (std::size_t i = start; ; ++i) {
        bool end = i == input.size();
        if (end || input[i] == '/' || input[i] == '\\') {
            std::string_view seg = input.substr(start, i - start);
            if (double_dot(seg)) {
                // ".." at the root has nothing to remove and is dropped.
                if (!segments.empty()) segments.pop_back();
                // A final dot segment leaves an empty one, which keeps the closing slash:
                // "/a/b/.." gives "/a/".
                if (end) segments.emplace_back();
            } else if (single_dot(seg)) {
                if (end) segments.emplace_back();
            } else {
                std::string enc;
                encode_into(enc, seg, Set::path);
                segments.push_back(std::move(enc));
            }
            if (end) break;
            start = i + 1;
        }
    }
    std::string out;
    for (auto& s : segments) {
        out += '/';
        out += s;
    }
    if (out.empty()) out = "/";
    return out;
}

}  // namespace

std::string Url::host_with_port() const {
    // An IPv6 host already carries its brackets, so the port's ':' cannot be confused with the
    // address.
    return port ? host + ":" + std::to_string(*port) : host;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (special) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_with_port();
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
    if (raw.size() > std::numeric_limits<std::uint32_t>::max())
        return Fail("URLs more than 4 GB are not supported");
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    std::size_t colon = 0;
    if (input.empty() || !is_alpha(input[0])) return Fail(std::string(kRelative));
    while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) ||
                                    input[colon] == '+' || input[colon] == '-' || input[colon] == '.'))
        ++colon;
    // "example.com/x" fails here, but "localhost:3000" passes with scheme "localhost" and path
    // "3000".
    if (colon == input.size() || input[colon] != ':') return Fail(std::string(kRelative));

    Url url;
    for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(input[i]);
    std::string_view rest = std::string_view(input).substr(colon + 1);
    if (url.scheme != "http" && url.scheme != "https") {
        // Any query or fragment stays inside the path, unencoded, so href gives it back unchanged.
        url.path = std::string(rest);
        return url;
    }
    // Any number of slashes or backslashes may follow the colon, even none: "http:example.com" has
    // host "example.com".
    url.special = true;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    std::size_t auth_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view after = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

    // The last '@' ends the user info; earlier ones belong to it, so "a@b@host" gives the user
    // name "a%40b".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        auto sep = info.find(':');
        encode_into(url.username, info.substr(0, sep), Set::userinfo);
        if (sep != std::string_view::npos) encode_into(url.password, info.substr(sep + 1), Set::userinfo);
        if (authority.empty()) return Fail(std::string(kEmptyHost));
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // Colons inside brackets belong to the address: "[::1]:8080" splits into "[::1]" and "8080".
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        else if (authority[i] == ']') in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            break;
        }
    }
    if (host_text.empty()) return Fail(std::string(kEmptyHost));
    auto host = parse_host(host_text);
    if (!host) return Fail(host.error());
    url.host = std::move(*host);
    // "host:" with nothing after the colon counts as having no port.
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return Fail(std::string(kPort));
            port = port * 10 + (c - '0');
            // Checked after each digit, so the value cannot overflow however many digits follow.
            if (port > 65535) return Fail(std::string(kPort));
        }
        std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
        if (port != default_port) url.port = static_cast<std::uint16_t>(port);
    }

    // The fragment is cut first because a '?' after '#' belongs to it: "/a#b?c" has no query.
    std::size_t hash = after.find('#');
    if (hash != std::string_view::npos) {
        url.fragment.emplace();
        encode_into(*url.fragment, after.substr(hash + 1), Set::fragment);
        after = after.substr(0, hash);
    }
    std::size_t q = after.find('?');
    if (q != std::string_view::npos) {
        // Set even when nothing follows the '?', so href keeps the '?' of "/a?".
        url.query.emplace();
        encode_into(*url.query, after.substr(q + 1), Set::query);
        after = after.substr(0, q);
    }
    url.path = parse_path(after);
    return url;
}

}  // namespace vistelo::net
