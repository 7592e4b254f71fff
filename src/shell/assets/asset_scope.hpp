#pragma once
// Which local files the asset protocol may serve, so a script injected into a page cannot
// read the user's other files through it.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vistelo::shell::assets {

// The cache sub-folders whose files the pages show: thumbnails, pin snapshots, clipboard images.
inline constexpr std::string_view kServedCacheFolders[] = {"thumbs", "pin-snapshots", "clipboard"};

// The path decoded from an asset URL ("/%2Fhome%2Fa.png" -> "/home/a.png"), resolved through
// links, refused unless it is a regular file that `probe` accepts or that lies inside one of
// the served cache folders. The error is short and safe to show.
std::expected<std::filesystem::path, std::string> resolve_asset_path(
    std::string_view url_path, const std::filesystem::path& cache_root,
    const std::function<bool(const std::filesystem::path&)>& probe);

}  // namespace vistelo::shell::assets
