#pragma once
// Screen-sized pictures: what the stage shows until the user zooms in, decoded, turned upright
// and converted to sRGB here so the web view neither loads nor decodes the whole file.
#include <cstdint>
#include <optional>
#include <string>

#include "src/image_core/codecs/image.hpp"

#include "src/image_core/resample.hpp"

namespace vistelo::image {

struct Rendition {
    // The reduced picture; empty when the original file is the answer (it fits the box, its
    // format is served as it is, or it cannot be decoded).
    std::string bytes;
    std::string content_type;  // of `bytes`
    // The whole picture's size as shown (EXIF orientation applied), when its headers could be read.
    std::optional<image_core::Size> shown;
    // When `bytes` is empty, how many leading bytes of the file are the answer: the picture's
    // length as it was when sniffed. None: the file is refused, as no picture the web view may
    // be given (no picture's signature, unreadable headers, or too large to hand over whole
    // with no reduced copy made of it).
    std::optional<std::uint64_t> file_length{};
};

// Past this many bytes of decoded pixels (RGBA, as the web view holds them) a picture is never
// handed to the page whole: every answer is a copy reduced to at most a quarter of that.
inline constexpr std::uint64_t kPagePixelBytes = image_core::kMaxDecodedBytes;
bool past_page_bound(image_core::Size picture);

// The picture at `path` for a box_width x box_height box of device pixels: a JPEG larger than
// the box comes at the smallest DCT scaling that covers the fitted size, upright, in sRGB,
// encoded as JPEG quality 90. A picture the web view cannot draw as stored (TIFF, first page;
// a CMYK JPEG or a grey one with a profile) is decoded here, in sRGB: reduced like a JPEG when
// larger than the box, else whole as PNG. Other pictures are answered by the file (with their
// size for PNG and WebP).
// What is reduced: JPEG and the pictures above (decoding a PNG or WebP whole here takes as long
// as the web view's own load of the file), or every still picture, for work done before the
// page asks.
enum class Reach : std::uint8_t { jpeg, every_still };
Rendition make_rendition(const std::string& path, std::uint32_t box_width, std::uint32_t box_height,
                         Reach reach = Reach::jpeg);

// The whole picture for the web view: for a picture it cannot draw as stored (as above) the
// decoded picture, upright, in sRGB, as PNG; for one past the page bound the reduced copy
// above; for any other the file is the answer (empty bytes).
Rendition make_whole_picture(const std::string& path);

// The picture's size as shown (EXIF orientation applied), from its headers alone where they
// tell it (image_core::read_header_info; an animated WebP's canvas); none otherwise.
std::optional<image_core::Size> shown_size(const std::string& path);

// The file's bytes for an answer whose file is the answer: its leading `file_length` bytes (a
// file that grew since is not followed); none when the answer refuses the file or it cannot be read.
std::optional<std::string> served_file_bytes(const std::string& path, const Rendition& answer);

}  // namespace vistelo::image
