#pragma once
// The picture another program offers on the clipboard, decoded by our own readers rather than
// GTK's: those hand back whatever rows arrived, so a file cut short became a pin.
#include <cstdint>
#include <optional>
#include <span>

#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

// The whole picture as RGBA, or none for bytes that are no supported picture, a file cut
// short, or a header whose pixel rows are missing (refused before any pixel buffer is taken).
std::optional<ClipboardImage> decode_clipboard_image(std::span<const std::uint8_t> bytes);

}  // namespace vistelo::shell::gtk
