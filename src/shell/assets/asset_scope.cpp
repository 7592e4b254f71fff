/*
 * Decides whether the file behind an asset URL may be served. The URL path is decoded, resolved
 * through links and checked to be a regular file; only then is the resolved path compared with the
 * cache folders and, failing those, handed to the probe. The returned path is the resolved one, so
 * it is the path that was checked.
 */
#include "src/shell/assets/asset_scope.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "src/shell/assets/router.hpp"

namespace vistelo::shell::assets {

namespace {

std::optional<std::filesystem::path> real_path(const std::string& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::filesystem::path out(real);
    std::free(real);
    return out;
}

// Compares whole path components: for folder /c/thumbs, /c/thumbs/a.png gives "a.png" and passes,
// /c/thumbs2/a.png gives "../thumbs2/a.png" and fails. Both paths must already be free of links.
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    auto rel = file.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_asset_path(
    std::string_view url_path, const std::filesystem::path& cache_root,
    const std::function<bool(const std::filesystem::path&)>& probe) {
    // Cut before decoding, so an escaped "%3F" stays part of the file name.
    url_path = url_path.substr(0, url_path.find_first_of("?#"));
    const std::string decoded = percent_decode(url_path);
    // c_str() would end at an embedded NUL and name a different file.
    if (decoded.find('\0') != std::string::npos) return std::unexpected("bad asset URL");
    // Strip leading slashes down to one: "/%2Fhome" decodes to "//home".
    std::size_t first = decoded.find_first_not_of('/');
    if (first == std::string::npos || first == 0) return std::unexpected("bad asset URL");
    const std::string path = decoded.substr(first - 1);
    auto real = real_path(path);
    if (!real) return std::unexpected("not found");
    struct stat st{};
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected("not a regular file");
    }
    // No cache root (one that is not the user's own is not used): no cache folder is served.
    for (std::string_view sub : kServedCacheFolders) {
        // With an empty root the join would give a relative "thumbs", resolved against the working
        // directory.
        if (cache_root.empty()) break;
        if (auto folder = real_path((cache_root / sub).string()); folder && inside(*real, *folder)) {
            return *real;
        }
    }
    if (probe && probe(*real)) return *real;
    return std::unexpected("outside the asset scope");
}

}  // namespace vistelo::shell::assets
