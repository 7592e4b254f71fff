#pragma once
// The web interface's files, stored Brotli-compressed in the program and decoded per request.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistelo::shell::assets {

struct EmbeddedFile {
    std::string_view path;       // "/index.html", "/assets/index-XXXX.js"
    const unsigned char* data;   // Brotli stream
    std::size_t size;
    std::size_t raw_size;
};

// The table generated from ui/dist at build time, sorted by path; empty when the UI was not
// built.
std::span<const EmbeddedFile> builtin_assets();

class EmbeddedAssets {
public:
    explicit EmbeddedAssets(std::span<const EmbeddedFile> files) : files_(files) {}

    bool empty() const { return files_.empty(); }
    bool has(std::string_view path) const { return find(path) != nullptr; }
    // Decoded bytes; an error when the path is unknown or the stored stream is damaged.
    std::expected<std::string, std::string> get(std::string_view path) const;
    std::span<const EmbeddedFile> files() const { return files_; }

private:
    const EmbeddedFile* find(std::string_view path) const;
    std::span<const EmbeddedFile> files_;
};

struct AppResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> csp;  // only on HTML
};

// Answers a request of the application's own origin: routing, decoding, content type and
// the policy header. A table without the page answers "asset not found" (404); an empty
// table, which means the UI was not built, answers a plain page saying so.
AppResponse respond_app_request(const EmbeddedAssets& assets, std::string_view request,
                                std::string_view csp);

// The element id under which a page finds the data its first load carries.
inline constexpr std::string_view kPageDataId = "vistelo-start";

// `html` with `json` (one JSON value) as a data block the page reads: a script element of type
// application/json, which no policy runs, put before the end of the head. Every "<" in the JSON
// is escaped, so no text in it can close the element.
std::string with_page_data(std::string html, std::string_view json);

}  // namespace vistelo::shell::assets
