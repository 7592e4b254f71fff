#pragma once
// Square JPEG thumbnails: built by a fast shrink-on-load path (JPEG, WebP, HEIF) or by the
// codecs and the resampler, and kept in the "thumbs" folder of the cache root.
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::image {

inline constexpr std::uint32_t kDefaultThumbnailSize = 144;
// The version parts of the cache key; changing them orphans every cached thumbnail.
inline constexpr std::string_view kThumbnailKeyVersion = "thumb-v4";
inline constexpr std::string_view kThumbnailPipeline = "windows-wic-fant-q80";

std::string thumbnail_key(std::string_view signature, std::uint32_t size);

// Fast path; a nullopt error-free result means "not a format this path handles".
struct FastThumbnail {
    enum class Status { Done, NotHandled, Failed } status = Status::NotHandled;
    image_core::Image image;
    std::string error;
};
FastThumbnail build_thumbnail_fast(image_core::Bytes data, std::uint32_t size);

// Whole decode, 8-bit RGB, centre square resampled with the triangle filter.
std::expected<image_core::Image, std::string> build_thumbnail_fallback(std::string_view path,
                                                                       image_core::Bytes data,
                                                                       std::uint32_t size);

// The fast path, then the fallback; a fast-path failure writes one line to `log`.
std::expected<image_core::Image, std::string> build_thumbnail_rgb(const std::string& path, std::uint32_t size,
                                                                  std::ostream& log);
std::expected<image_core::Image, std::string> build_thumbnail_rgb(const std::string& path, std::uint32_t size);

std::expected<std::string, std::string> encode_thumbnail_jpeg(const image_core::Image& image);

// Command bodies. size 0 stands for 144.
std::expected<std::string, std::string> get_thumbnail_path(const std::string& path, std::uint32_t size);
std::expected<std::string, std::string> get_thumbnail_data_url(const std::string& path, std::uint32_t size);

}  // namespace vistelo::image
