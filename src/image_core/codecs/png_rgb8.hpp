#pragma once
// PNG read row by row: for thumbnails straight to 8-bit RGB (alpha dropped), the centre square
// resampled as the rows are inflated, so the decoded image is never held whole; the square
// comes converted to sRGB through an embedded colour profile.
#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {
std::expected<Image, std::string> decode_png_rgb8(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> png_centre_square_rgb8(Bytes data, std::uint32_t size, const DecodeLimits& limits);

// The chunk headers of an open PNG file, walked without reading chunk data: where the picture
// ends (after IEND, else the file's end), how many compressed pixel bytes it has, and whether it
// is animated (acTL before the first IDAT). Fails on a chunk whose type is no four letters: what
// follows there is no PNG.
struct PngLayout {
    std::uint64_t end = 0;
    std::uint64_t idat_bytes = 0;
    bool animated = false;
    bool ended = false;  // IEND was reached
};
std::expected<PngLayout, std::string> png_layout_fd(int fd, std::uint64_t file_size);

// Straight from an open file, reading no further than `file_size`: the picture's rows resampled
// as they are inflated into the fitted size of a box_width x box_height box, 8-bit RGB or, with
// alpha, RGBA, in sRGB. Only the output and a few rows are held (and counted in the budget), so
// a picture far past the decode limit still comes reduced. An interlaced file is refused.
std::expected<Image, std::string> png_fitted_fd(int fd, std::uint64_t file_size, std::uint32_t box_width,
                                                std::uint32_t box_height, const DecodeLimits& limits);

// The size and decoded pixel type from the chunks before the pixels, no pixel read.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    PixelType type = PixelType::Rgb8;
    std::uint64_t stored_row_bytes = 0;  // one row as the file stores it, before the filter byte
};
std::expected<PngHeader, std::string> png_header_fd(int fd, std::uint64_t file_size);

// Whether a whole decode of the open file would get through its rows: every row is inflated
// (their checksums checked) into one row's buffer, none converted and no picture held.
std::expected<void, std::string> png_rows_intact_fd(int fd, std::uint64_t file_size);
}
