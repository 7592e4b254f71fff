/*
 * Answers with one image's metadata record, probing the file once and refusing it when no pixel
 * size was found.
 */
#include "src/commands/multi_image/multi_image.hpp"

#include "src/commands/image/file_identity.hpp"
#include "src/commands/metadata/metadata.hpp"

namespace vistelo::multi_image {

std::expected<json::Value, std::string> load_local_multi_image(const std::string& path) {
    const auto probe = image::probe_image_file(path);
    if (!probe) return std::unexpected(std::string("Unsupported image file"));
    const auto info = metadata::image_file_info(path);
    if (!info) return std::unexpected(std::string("Failed to read image metadata"));
    // image_file_info reports a failed decode as 0 x 0 and not as an error, so the refusal has to
    // be made here.
    if (info->width == 0 || info->height == 0) return std::unexpected(std::string("Unsupported image file"));
    return metadata::build_image_metadata(*info, probe);
}

void register_multi_image_commands(dispatch::CommandTable& table) {
    table.wire("load_local_multi_image", [](dispatch::CallContext& call) -> dispatch::Answer {
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        // Capturing by reference works because the handler waits for the result.
        return call.runtime().run_blocking([&] { return load_local_multi_image(*path); });
    });
}

}  // namespace vistelo::multi_image
