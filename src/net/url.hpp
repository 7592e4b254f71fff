#pragma once
// Absolute URLs parsed the way browsers do (WHATWG URL Standard): http and https fully, with
// hosts through IDNA; other schemes only far enough to be told apart (scheme and the rest).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::net {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username, password;  // percent-encoded
    std::string host;    // serialised: lower-case ASCII domain, dotted IPv4, or "[v6]"
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;    // "/..." for http(s); the opaque rest for other schemes
    std::optional<std::string> query, fragment;  // without "?" / "#"
    bool special = false;  // http or https: host, port and path above are meaningful

    std::string href() const;
    std::string host_with_port() const;  // as Node's URL.host
};

// The reason is one of: "relative URL without a base", "empty host", "invalid domain
// character", "invalid international domain name", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "URLs more than 4 GB are not supported".
std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace vistelo::net
