#pragma once
// Paths from outside the workspaces' own lists: dropped, handed over, or on the clipboard.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.hpp"

namespace vistelo::external_input {

struct ClassifiedPaths {
    std::vector<std::string> folders;  // in input order, each paths::absolute_normal
    std::vector<std::string> images;   // in input order, each paths::absolute_normal
    std::uint64_t rejected_count = 0;
};

json::Value to_json(const ClassifiedPaths& classified);

// Each path on its own, repeats kept: a folder (links followed), else a supported image
// file, else rejected.
ClassifiedPaths classify_external_paths(const std::vector<std::string>& paths);

// The images directly inside each folder in turn, natural order, until `limit` paths.
std::vector<std::string> list_images_in_folders(const std::vector<std::string>& folders, std::uint64_t limit);
json::Value list_images_in_folders_json(const std::vector<std::string>& folders, std::uint64_t limit);

}  // namespace vistelo::external_input
