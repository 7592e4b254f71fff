/*
 * Maps request text to embedded asset keys and content types, using string work alone.
 * route_asset_request cuts off the query, decodes the path and asks the caller's predicate about a
 * fixed series of candidates. query_value and percent_decode are separate steps, so a caller that
 * wants a plain value must cut it out first and decode it after.
 */
#include "src/shell/assets/router.hpp"

#include <array>

#include "common/text/text.hpp"

namespace vistelo::shell::assets {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// The first match wins: "?a=1&a=2" gives "1" for a. Only the first "=" divides a pair, so "k=a=b"
// gives "a=b". A bare "k" gives an empty value, just as an absent key does. The key is compared
// without decoding.
std::string query_value(std::string_view target, std::string_view key) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Makes one pass, so decoded text is not decoded again: "%252F" becomes "%2F". A "+" stays a plus,
// and "%zz" or a cut-off "%2" is copied through.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Two digits make one byte: "%2F" is 2 * 16 + 15 = 47, a slash. The loop's own
                // step then passes the last digit.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> route_asset_request(std::string_view request,
                                               const std::function<bool(std::string_view)>& has) {
    std::string_view path = request.substr(0, request.find_first_of("?#"));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string key = decoded.empty() ? "index.html" : decoded;
    if (key.starts_with('/')) key.erase(0, 1);
    // "/help/" loses its slashes and tries "/help", "/help.html", "/help/index.html" and then
    // "/index.html". The last candidate gives an unknown path the main page, so the order matters:
    // exact files must come first.
    const std::array<std::string, 4> candidates = {
        "/" + key, "/" + key + ".html", "/" + key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        if (has(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr std::array<Type, 20> kTypes = {{
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"bmp", "image/bmp"},
        {"webp", "image/webp"},       {"ico", "image/x-icon"},
        {"tif", "image/tiff"},        {"tiff", "image/tiff"},
        {"heic", "image/heic"},       {"heif", "image/heif"},
        {"woff2", "font/woff2"},      {"wasm", "application/wasm"},
    }};
    std::size_t slash = path.rfind('/');
    // Only the last path component counts, so the dot in "/v1.2/readme" is not taken for an
    // extension.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // The table is in lower case, so "A.PNG" must be folded to find image/png.
    const std::string ext = text::ascii_lower(name.substr(dot + 1));
    for (const auto& t : kTypes) {
        if (t.ext == ext) return t.type;
    }
    return "application/octet-stream";
}

}  // namespace vistelo::shell::assets
