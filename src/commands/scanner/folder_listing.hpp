#pragma once
// The image list of one folder, as Browse shows it, and the pieces the other lists share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "src/commands/image/file_identity.hpp"

namespace vistelo::scanner {

enum class SortMode { Natural, Name, Modified, Size };

// Exact, case-sensitive: "name", "modified", "size"; any other text is natural order.
SortMode parse_sort_mode(std::string_view text);

struct ImageEntry {
    std::string path;
    std::string filename;
    std::uint64_t file_size = 0;
    std::string modified;
    std::string modified_unix_nanos;
    std::string content_signature;
    bool is_symlink = false;
    std::optional<std::string> symlink_target_path;
};

// The record with its keys in the order the page reads them.
json::Value to_json(ImageEntry entry);
// The same record appended as compact JSON text, byte for byte what writing to_json gives.
void write_json(std::string& out, const ImageEntry& entry);

// The last component of a path ("" for a path ending in "/").
std::string_view file_name_of(std::string_view path);

// A supported image file and what its one probe read: the listing, the sort and the record
// all use this read, so a file is probed once per listing.
struct ProbedImage {
    std::string path;
    image::ImageFileProbe probe;
};

// Supported image files directly inside the folder (links to folders count as folders), in
// natural order of their names; empty when the folder cannot be listed.
std::vector<ProbedImage> probe_folder_images(const std::string& folder);
std::vector<std::string> list_folder_images(const std::string& folder);

// Stable in every mode. Modified: newest first, unreadable last; size: largest first,
// unreadable as 0; both read the metadata now, following links. Name: file-name bytes.
// Natural: natural key of the file name.
void sort_image_paths(std::vector<std::string>& paths, SortMode mode);
// The same orders with the time and size the probe read.
void sort_probed_images(std::vector<ProbedImage>& images, SortMode mode);

// Probes the file; none when it is not (or no longer) a supported image file.
std::optional<ImageEntry> build_image_entry(const std::string& path);
// The record from a probe already made; none when the name cannot be answered as text.
std::optional<ImageEntry> build_image_entry(const std::string& path, const image::ImageFileProbe& probe);

// "scan_folder": the entries of the folder's images in the requested order.
std::vector<ImageEntry> scan_folder(const std::string& folder, std::string_view sort_mode);
// `listed`, when given, gets the entries written, in their order.
json::Value scan_folder_json(const std::string& folder, std::string_view sort_mode,
                             std::vector<ImageEntry>* listed = nullptr);

}  // namespace vistelo::scanner
