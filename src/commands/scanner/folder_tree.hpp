#pragma once
// The folder browser's listing of one folder, and the parent of a folder path.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::scanner {

struct TreeEntry {
    bool is_folder = false;
    std::string path;
    std::string name;
    bool has_images = false;   // folders: a supported image lies directly inside
    std::uint64_t file_size = 0;  // files: the size (a link's target's); folders: 0
};

json::Value to_json(const TreeEntry& entry);

// Sub-folders, then supported image files, each group by lower-cased name. Errors:
// "<kind>: metadata: <os text>", "Not a directory", "<kind>: read_dir: <os text>" with kind
// not_found, permission_denied or scan_failed.
std::expected<std::vector<TreeEntry>, std::string> scan_tree_children(const std::string& folder);
std::expected<json::Value, std::string> scan_tree_children_json(const std::string& folder);

// The folder text without its last component, from the text alone; none for "" and "/".
std::optional<std::string> get_parent_folder(std::string_view folder);

}  // namespace vistelo::scanner
