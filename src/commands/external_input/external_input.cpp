/*
 * Sorts path strings into folders, image files and a count of the rest, and lists the images of
 * given folders up to a limit. Both jobs return plain structures or vectors, and the JSON
 * functions only wrap those results. No state is kept between calls.
 */
#include "src/commands/external_input/external_input.hpp"

#include <filesystem>
#include <system_error>

#include "common/paths/paths.hpp"

#include "src/commands/image/file_identity.hpp"
#include "src/commands/scanner/folder_listing.hpp"
#include "src/commands/scanner/fs.hpp"

namespace vistelo::external_input {

json::Value to_json(const ClassifiedPaths& c) {
    json::Value folders = json::Value::array();
    for (const auto& f : c.folders) folders.push(f);
    json::Value images = json::Value::array();
    for (const auto& i : c.images) images.push(i);
    json::Value v = json::Value::object();
    v.add("folders", std::move(folders));
    v.add("images", std::move(images));
    v.add("rejected_count", static_cast<unsigned long long>(c.rejected_count));
    return v;
}

ClassifiedPaths classify_external_paths(const std::vector<std::string>& paths) {
    ClassifiedPaths out;
    std::error_code ec;
    // One lookup gives relative paths of the same call the same base. With the error_code form a
    // failure leaves an empty base instead of throwing.
    const std::string here = std::filesystem::current_path(ec).string();
    for (const auto& given : paths) {
        std::string p = paths::absolute_normal(given, here);
        if (scanner::is_directory(p)) out.folders.push_back(std::move(p));
        else if (image::probe_image_file(p)) out.images.push_back(std::move(p));
        else ++out.rejected_count;
    }
    return out;
}

std::vector<std::string> list_images_in_folders(const std::vector<std::string>& folders, std::uint64_t limit) {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
        // Stops before a further folder is read, while the inner check cuts within a folder. With
        // a limit of 3 and folders of 2 and 5 images the result holds 2 + 1 paths; a limit of 0
        // reads no folder.
        if (out.size() >= limit) break;
        for (const auto& p : scanner::list_folder_images(folder)) {
            if (out.size() >= limit) break;
            out.push_back(scanner::path_text(p));
        }
    }
    return out;
}

json::Value list_images_in_folders_json(const std::vector<std::string>& folders, std::uint64_t limit) {
    json::Value out = json::Value::array();
    for (auto& p : list_images_in_folders(folders, limit)) out.push(std::move(p));
    return out;
}

}  // namespace vistelo::external_input
