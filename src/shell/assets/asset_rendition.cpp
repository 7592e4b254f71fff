/*
 * Reads the fit box out of an asset URL and turns an answer's picture size into response headers.
 * Both directions take their names from one table, parsed from the compiled-in JSON on first use
 * and kept for the life of the process.
 */
#include "src/shell/assets/asset_rendition.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/json/json.hpp"
#include "src/shell/assets/asset_rendition_data.hpp"
#include "src/shell/assets/router.hpp"

namespace vistelo::shell::assets {

namespace {

// Five digits are enough for 16384 and cannot overflow 32 bits. from_chars stops at the first
// non-digit, so the end check turns away "12px"; "00016" still gives 16.
std::optional<std::uint32_t> side(std::string_view digits) {
    std::uint32_t n = 0;
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 || n > kMaxFitSide) return std::nullopt;
    return n;
}

}  // namespace

const RenditionNames& rendition_names() {
    static const RenditionNames names = [] {
        auto table = json::parse(kAssetRenditionJson);
        RenditionNames out;
        // Copies the name out, since the parsed table is gone once the initialiser returns. A
        // missing, non-string or empty name ends the process.
        auto text = [&](std::string_view key) -> std::string {
            const json::Value* v = table && table->is_object() ? table->find(key) : nullptr;
            if (v == nullptr || !v->is_string() || v->as_string().empty()) {
                std::fprintf(stderr, "asset rendition table: no %.*s\n", int(key.size()), key.data());
                std::abort();
            }
            return v->as_string();
        };
        out.fit_param = text("fitParam");
        out.width_header = text("widthHeader");
        out.height_header = text("heightHeader");
        return out;
    }();
    return names;
}

std::optional<FitBox> requested_fit(std::string_view url) {
    const std::string value = percent_decode(query_value(url, rendition_names().fit_param));
    // "1600x1000" splits at index 4. "10x20x30" leaves "20x30" as the height, which side()
    // rejects.
    const std::size_t x = value.find('x');
    if (x == std::string::npos) return std::nullopt;
    auto w = side(std::string_view(value).substr(0, x));
    auto h = side(std::string_view(value).substr(x + 1));
    if (!w || !h) return std::nullopt;
    return FitBox{*w, *h};
}

std::vector<std::pair<std::string, std::string>> rendition_headers(const AssetRendition& answer) {
    if (!answer.picture_size) return {};
    const auto& names = rendition_names();
    // Browsers hide custom headers from cross-origin scripts unless they are listed, so the third
    // header must name both of the others.
    return {{names.width_header, std::to_string(answer.picture_size->first)},
            {names.height_header, std::to_string(answer.picture_size->second)},
            {"Access-Control-Expose-Headers", names.width_header + ", " + names.height_header}};
}

}  // namespace vistelo::shell::assets
