#pragma once
// What a whole decode would report of a picture (its stored size, the pixel type the decoder
// produces, a JPEG's orientation tag), read from the headers at the start of the file alone.
#include <cstdint>
#include <optional>

#include "src/image_core/codecs/codecs.hpp"

namespace vistelo::image_core {

struct HeaderInfo {
    std::uint32_t width = 0, height = 0;  // the stored grid: no orientation applied
    PixelType type = PixelType::Rgb8;     // as the format's decoder gives it
    int orientation = 1;                  // a JPEG's EXIF tag; 1 for other formats
};

// From the open regular file `fd` of `file_size` bytes. None when the headers do not show that a
// decode gives exactly this: a format not read this way (TIFF, ICO, an animated WebP, ...), a
// file cut short or refused by its decoder, and a picture only ever decoded whole (all but JPEG
// and PNG) past the decode limits. Damage past the headers, in the compressed pixels, is not
// looked for.
std::optional<HeaderInfo> read_header_info(int fd, std::uint64_t file_size, Format format);

// Each format's part, beside its decoder.
std::optional<HeaderInfo> jpeg_header_info(int fd, std::uint64_t file_size);
std::optional<HeaderInfo> png_header_info(int fd, std::uint64_t file_size);
std::optional<HeaderInfo> webp_header_info(int fd, std::uint64_t file_size);
std::optional<HeaderInfo> gif_header_info(int fd, std::uint64_t file_size);
// `head`: the file's first bytes (the BMP headers fit in 256).
std::optional<HeaderInfo> bmp_header_info(Bytes head, std::uint64_t file_size);

// Reads up to `n` bytes at `offset` (fewer at the end of the file); false on a read error.
bool read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n, std::size_t& got);

}  // namespace vistelo::image_core
