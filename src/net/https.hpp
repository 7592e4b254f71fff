#pragma once
// One HTTPS GET over libcurl with its defaults (peer and host checks on). Tests point it at a
// loopback server through `resolve` and a throw-away CA; the program leaves both empty.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::net {

struct TlsOptions {
    std::string ca_file;                // empty: the system's store
    std::vector<std::string> resolve;   // "host:port:address" entries for CURLOPT_RESOLVE
};

struct HttpsRequest {
    std::string url;
    std::string user_agent;
    std::vector<std::string> headers;   // "Name: value"
    std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit
    bool follow_redirects = false;
    bool https_only = true;             // refuse any other protocol, redirects included
    TlsOptions tls;
};

struct HttpsResponse {
    long status = 0;
    std::string body;
    std::optional<std::uint64_t> content_length;
};

// The response whatever its status; the error is libcurl's text for a request that failed.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

// "404 Not Found"; a code without a phrase gives "<unknown status code>" after it.
std::string status_text(long status);

}  // namespace vistelo::net
