/*
 * Serves the interface's files from a compressed table in memory. A request is routed to a table
 * key, the entry is decoded afresh, and the key decides the content type and whether the policy is
 * attached. with_page_data works apart from that path, on HTML the caller already holds.
 */
#include "src/shell/assets/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "src/shell/assets/router.hpp"

namespace vistelo::shell::assets {

// The binary search relies on the table being sorted by path. The pointer leads into that table,
// which EmbeddedAssets does not own and which must outlive it.
const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    return it != files_.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> EmbeddedAssets::get(std::string_view path) const {
    const EmbeddedFile* file = find(path);
    if (file == nullptr) return std::unexpected("asset not found: " + std::string(path));
    std::string out(file->raw_size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t decoded = out.size();
    // The recorded size bounds the output, so a damaged stream cannot grow without limit.
    auto result = BrotliDecoderDecompress(file->size, file->data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // A valid stream that is shorter than recorded fails too; otherwise the body would end in zero
    // bytes.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->raw_size) {
        return std::unexpected("embedded asset is damaged: " + std::string(path));
    }
    return out;
}

AppResponse respond_app_request(const EmbeddedAssets& assets, std::string_view request,
                                std::string_view csp) {
    // Must come before routing, which would find no key in an empty table and answer 404.
    if (assets.empty()) {
        return {200, "text/html",
                "<!doctype html><meta charset=\"utf-8\"><title>Vistelo</title>"
                "<p>UI not built: run scripts/setup to build ui/dist.</p>",
                std::string(csp)};
    }
    auto key = route_asset_request(request, [&](std::string_view p) { return assets.has(p); });
    if (!key) return {404, "text/plain", "asset not found", std::nullopt};
    auto bytes = assets.get(*key);
    // Routing has already found the key, so a failure here means damaged data, hence 500 and not
    // 404.
    if (!bytes) return {500, "text/plain", bytes.error(), std::nullopt};
    // Typed by the key, not the request: "/" becomes "/index.html" and so text/html.
    AppResponse response{200, std::string(content_type_for(*key)), std::move(*bytes), std::nullopt};
    if (response.content_type == "text/html") response.csp = std::string(csp);
    return response;
}

std::string with_page_data(std::string html, std::string_view json) {
    std::string block = "<script type=\"application/json\" id=\"" + std::string(kPageDataId) + "\">";
    for (char c : json) {
        if (c == '<') block += "\\u003c";
        else block += c;
    }
    block += "</script>";
    const auto head_end = html.find("</head>");
    // Without a "</head>" in exactly this spelling, the block goes at the end of the document.
    html.insert(head_end == std::string::npos ? html.size() : head_end, block);
    return html;
}

}  // namespace vistelo::shell::assets
