#pragma once
// The asset scheme's screen-sized answer: a request may ask for the picture fitted into a box
// of device pixels, and the answer names the whole picture's size in two headers. Parameter
// and header names come from ui/src/platform/asset_rendition.json, which the page reads too.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistelo::shell::assets {

struct RenditionNames {
    std::string fit_param;
    std::string width_header;
    std::string height_header;
};
const RenditionNames& rendition_names();

inline constexpr std::uint32_t kMaxFitSide = 16384;

struct FitBox {
    std::uint32_t width = 0, height = 0;
};

// The box an asset URL asks for ("...&visteloFit=1600x1000"); none when the parameter is
// absent, malformed or a side lies outside 1..kMaxFitSide: such a request gets the file.
std::optional<FitBox> requested_fit(std::string_view url);

struct AssetRendition {
    std::string bytes;  // the picture to hand over; empty: the original file is the answer
    std::string content_type;
    // The whole picture's size as shown, when known.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size;
    // The file is no picture the page may be given: the request fails.
    bool refused = false;
};

// Makes the answer for a resolved file, for the box asked for or, without one, for the whole
// picture (a format the web view cannot draw is decoded here): the bytes to hand over, never
// more of the file than its picture, or a refusal; it reads and decodes, so it runs off the
// main thread.
using RenditionMaker = std::function<AssetRendition(const std::filesystem::path&, std::optional<FitBox>)>;

// The headers an answer adds: the two sizes, and the rule that lets another origin read them.
std::vector<std::pair<std::string, std::string>> rendition_headers(const AssetRendition& answer);

}  // namespace vistelo::shell::assets
