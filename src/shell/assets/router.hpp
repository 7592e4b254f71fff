#pragma once
// Which embedded asset answers a request of the application's own origin. Pure, so every
// rule can be checked without a webview.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::shell::assets {

// Decodes %XX escapes; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

// The raw (still escaped) value of `key` in a URL's query; empty when it is absent.
std::string query_value(std::string_view target, std::string_view key);

// `request` is the URL path with its query or fragment ("/?view=pin&id=1"), without scheme
// and host. Tries the path, path + ".html", path + "/index.html", then "/index.html", and
// answers the first key `has` knows, or none when even the page is missing.
std::optional<std::string> route_asset_request(std::string_view request,
                                               const std::function<bool(std::string_view)>& has);

// Content type by file extension; the types the pages and the asset protocol need.
std::string_view content_type_for(std::string_view path);

}  // namespace vistelo::shell::assets
