#pragma once
// Format, size, colour type and file times of one image, and the identity record of a file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/json/json.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/image.hpp"

namespace vistelo::metadata {

struct ImageFileInfo {
    std::string path;      // as text: bytes that are not UTF-8 replaced
    std::string raw_path;  // as given, for reading the file again
    std::string filename;
    std::uint64_t file_size = 0;
    std::string created;
    std::string modified;
    std::string format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int orientation = 1;  // a JPEG's EXIF tag; width and height are the stored grid's
    std::string color_space;
};

// The colour label of a decoded pixel type ("sRGB + Alpha", "Grayscale 16-bit", ...).
std::string color_space_label(image_core::PixelType type);

// None only when the file's attributes cannot be read; decoding problems leave the image
// fields empty.
std::optional<ImageFileInfo> image_file_info(const std::string& path);

// The record as the page reads it, with the identity keys of a fresh probe.
json::Value build_image_metadata(const ImageFileInfo& info);
// The same with the identity keys of the probe the caller already made (none: the fallbacks).
json::Value build_image_metadata(const ImageFileInfo& info, const std::optional<image::ImageFileProbe>& probe);

// Command bodies.
std::expected<json::Value, std::string> get_metadata(const std::string& path);
std::expected<json::Value, std::string> get_file_identity(const std::string& path);

}  // namespace vistelo::metadata
