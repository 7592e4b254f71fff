/*
 * Turns the bytes of an encoded picture into RGBA pixels: the format is sniffed from the bytes,
 * the picture decoded and brought to RGBA8, and a JPEG then turned by its EXIF orientation. An
 * unknown format or a failed decode ends it early with no picture.
 */
#include "src/shell/gtk/clipboard_image.hpp"

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/jpeg.hpp"

namespace vistelo::shell::gtk {

std::optional<ClipboardImage> decode_clipboard_image(std::span<const std::uint8_t> bytes) {
    const auto format = image_core::sniff_format(bytes);
    if (format == image_core::Format::Unknown) return std::nullopt;
    auto decoded = image_core::decode_image(bytes, format);
    if (!decoded) return std::nullopt;
    // Pixels already in RGBA8 are moved out, so `decoded` must not be read after this.
    image_core::Image rgba = decoded->type == image_core::PixelType::Rgba8 ? std::move(*decoded)
                                                                            : image_core::to_rgba8(*decoded);
    // A photo copied with its orientation tag pins as it is shown, upright.
    if (format == image_core::Format::Jpeg) {
        if (const int orientation = image_core::jpeg_exif_orientation(bytes); orientation != 1)
            rgba = image_core::apply_orientation(rgba, orientation);
    }
    ClipboardImage image;
    // Taken after the turn, since a quarter turn swaps the sides: a 4000x3000 photo with
    // orientation 6 ends as 3000x4000.
    image.width = rgba.width;
    image.height = rgba.height;
    image.rgba.assign(rgba.pixels.begin(), rgba.pixels.end());
    return image;
}

}  // namespace vistelo::shell::gtk
