#pragma once
// One side of Folder Compare: the images of a folder or of its whole tree, with a limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/commands/scanner/folder_listing.hpp"

namespace vistelo::scanner {

inline constexpr std::uint64_t kDefaultCompareLimit = 5000;

struct CompareFolderScan {
    std::vector<ImageEntry> images;
    bool truncated = false;
    std::uint64_t total_seen = 0;
    std::uint64_t limit = kDefaultCompareLimit;
};

json::Value to_json(const CompareFolderScan& scan);

// Depth-first, each real folder entered once (links back to a parent or to "/" end there),
// folders whose name begins with "." skipped. The first `limit` images met are kept, every
// image is counted, and the kept ones are ordered by `sort_mode` on their path relative to
// the folder ("name": bytes of the lower-cased text; natural: natural key of it).
CompareFolderScan scan_compare_folder(const std::string& folder, std::string_view sort_mode, bool recursive,
                                      std::optional<std::uint64_t> limit);

}  // namespace vistelo::scanner
