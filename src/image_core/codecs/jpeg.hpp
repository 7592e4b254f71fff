#pragma once
// JPEG beyond the plain decode: the thumbnail source decode, the encoder and the EXIF
// orientation tag.
#include <string>

#include "src/image_core/codecs/image.hpp"
#include "src/image_core/resample.hpp"

namespace vistelo::image_core {

// Decoded with DCT scaling (the largest reduction that keeps the short side >= min_side) and
// cropped to the rows and columns around the centre square; `window` is that square (of the
// full image, mapped into the returned pixels). Always 8-bit RGB, converted to sRGB through
// an embedded colour profile.
struct ScaledSource {
    Image image;
    Window window;
    int orientation = 1;  // the EXIF tag, not applied to the pixels
    // CMYK samples, or grey ones with a profile: colours a web view shows wrong, so whoever
    // shows the picture there converts it first.
    bool colours_need_profile = false;
};
std::expected<ScaledSource, std::string> decode_jpeg_centre_scaled(Bytes data, std::uint32_t min_side,
                                                                   const DecodeLimits& limits);
// The same, reading an open file from its current offset as the decoder asks for bytes.
std::expected<ScaledSource, std::string> decode_jpeg_centre_scaled_fd(int fd, std::uint32_t min_side,
                                                                      const DecodeLimits& limits);

// The whole frame for a picture shown fitted into box_width x box_height (the box in the shown
// orientation, the EXIF tag applied): decoded with the smallest DCT scaling whose output still
// covers the fitted size, in 8-bit sRGB, stored orientation. When the picture fits the box
// already only the headers are read and `image` stays empty. `full` is the stored size.
struct FittedSource {
    Image image;
    Size full;
    int orientation = 1;  // the EXIF tag, not applied to the pixels
    bool colours_need_profile = false;  // as in ScaledSource
};
std::expected<FittedSource, std::string> decode_jpeg_fitted_fd(int fd, std::uint32_t box_width,
                                                               std::uint32_t box_height, const DecodeLimits& limits);

// The whole image, colour JPEGs as RGBA8 straight from the decoder (grey and CMYK files as
// decode_jpeg gives them): for callers that keep RGBA, without an RGB copy.
std::expected<Image, std::string> decode_jpeg_rgba8(Bytes data, const DecodeLimits& limits);

// The whole image as decode_jpeg gives it, for callers that write it over its own file: data
// that ends early or is damaged fails with the decoder's text ("JPEG: Premature end of JPEG
// file") instead of being filled in with the decoder's guess.
std::expected<Image, std::string> decode_jpeg_intact(Bytes data, const DecodeLimits& limits);

// 8-bit RGB, RGBA (alpha dropped) or grey pixels to baseline JFIF JPEG at the given quality
// (1..100); `full_chroma` keeps colour at full resolution (4:4:4) instead of 4:2:0.
std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality, bool full_chroma = false);

// The EXIF orientation (1..8) of a JPEG's APP1 segment; 1 when absent or malformed.
int jpeg_exif_orientation(Bytes data);

}  // namespace vistelo::image_core
