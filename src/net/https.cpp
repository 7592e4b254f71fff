/*
 * Makes a blocking GET through a libcurl opened at run time, and turns status numbers into text.
 * https_get asks curl_api for the function table; the first call loads the library, and the
 * outcome, table or error, is kept for the life of the process. Each request then builds its own
 * handle, gathers the body into its response and releases handle and lists through deleters that
 * use the same table. Every libcurl call has to go through that table.
 */
#include "src/net/https.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/dynlib/dynlib.hpp"

namespace vistelo::net {

namespace {

// libcurl and the libraries it brings (LDAP, SSH, RTMP, SASL, ...) are opened by the first
// request instead of being linked: most starts make none before the first picture shows.
struct CurlApi {
    // decltype takes only the type from curl.h, so naming the functions here creates no link-time
    // reference to libcurl.
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

std::expected<CurlApi, std::string> load_curl() {
    CurlApi api{};
    // Pairs each symbol name with its field, so a further libcurl function needs both a field
    // above and a pair here.
    auto loaded = dynlib::load("libcurl.so.4", {{"curl_global_init", api.global_init},
                                                {"curl_easy_init", api.easy_init},
                                                {"curl_easy_cleanup", api.easy_cleanup},
                                                {"curl_easy_setopt", api.easy_setopt},
                                                {"curl_easy_perform", api.easy_perform},
                                                {"curl_easy_strerror", api.easy_strerror},
                                                {"curl_easy_getinfo", api.easy_getinfo},
                                                {"curl_slist_append", api.slist_append},
                                                {"curl_slist_free_all", api.slist_free_all}});
    if (!loaded) return std::unexpected(loaded.error());
    // libcurl wants its global set-up done before any handle is made, so it belongs to the one
    // load.
    api.global_init(CURL_GLOBAL_DEFAULT);
    return api;
}

// Loaded and initialised once, by whichever thread asks first.
const std::expected<CurlApi, std::string>& curl_api() {
    // A failed load is kept too: later requests get the same error at once, with no second
    // attempt. Threads that arrive during the load wait for it.
    static const std::expected<CurlApi, std::string> api = load_curl();
    return api;
}

struct CurlDeleter {
    // Dereferenced without a check because a handle exists only after a successful load, and
    // unique_ptr skips its deleter for null.
    void operator()(CURL* c) const { curl_api()->easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_api()->slist_free_all(l); }
};

// libcurl may deliver the body in many pieces, so this appends. It must return the full byte
// count, as any other value makes libcurl end the transfer with a write error. `user` is the
// CURLOPT_WRITEDATA pointer and must be a std::string.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::unique_ptr<curl_slist, ListDeleter> make_list(const CurlApi& api, const std::vector<std::string>& items) {
    curl_slist* list = nullptr;
    // Appending copies the text, so `items` need not outlive the list. No items gives a null list,
    // which https_get tests before setting the option.
    for (const auto& item : items) list = api.slist_append(list, item.c_str());
    return std::unique_ptr<curl_slist, ListDeleter>(list);
}

}  // namespace

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request) {
    const auto& loaded = curl_api();
    if (!loaded) return std::unexpected("the HTTPS client is unavailable: " + loaded.error());
    const CurlApi& api = *loaded;
    std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init());
    if (!curl) return std::unexpected("failed to build the HTTPS client");
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    HttpsResponse response;
    // libcurl stores only the pointers to these lists, so they must stay alive until the transfer
    // has ended.
    auto headers = make_list(api, request.headers);
    auto resolve = make_list(api, request.tls.resolve);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // setopt takes variable arguments, so numbers must be passed as long, hence 1L. NOSIGNAL keeps
    // libcurl from using signals for time-outs, which suits a program with several threads.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    if (!request.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // These entries answer the name lookup in advance: the connection goes to the given address
    // while the certificate is still checked against the URL's host.
    if (resolve) api.easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    if (!request.tls.ca_file.empty()) api.easy_setopt(c, CURLOPT_CAINFO, request.tls.ca_file.c_str());
    // The limit covers the whole transfer, connecting included; libcurl reads 0 as no limit.
    if (request.total_timeout) api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
    if (request.https_only) {
        api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    CURLcode rc = api.easy_perform(c);
    // Only a failed transfer ends here. A 404 still gives CURLE_OK and goes on to become a
    // response with status 404.
    if (rc != CURLE_OK) {
        std::string text = api.easy_strerror(rc);
        if (error[0] != '\0') text += std::string(": ") + error;
        return std::unexpected(text);
    }
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl reports -1 when the length is unknown, as with a chunked reply; content_length then
    // stays empty, while a declared 0 is kept as 0.
    curl_off_t length = -1;
    if (api.easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        response.content_length = static_cast<std::uint64_t>(length);
    return response;
}

std::string status_text(long status) {
    std::string_view phrase;
    switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: phrase = "<unknown status code>"; break;
    }
    char code[8];
    // Pads to three digits, so 7 gives "007 <unknown status code>". snprintf never writes past the
    // eight bytes.
    std::snprintf(code, sizeof code, "%03ld", status);
    return std::string(code) + " " + std::string(phrase);
}

}  // namespace vistelo::net
