/*
 * Turns clipboard pixels into a PNG file and answers its path. The size check and the encoding
 * happen in memory first, so bad dimensions or a failed encode leave no file behind. The folder
 * and the atomic write come after, and the path is returned only once that write has succeeded.
 */
#include "src/commands/external_input/clipboard_png.hpp"

#include <cstring>

#include "common/paths/paths.hpp"
#include "src/commands/scanner/fs.hpp"
#include "src/image_core/codecs/encode.hpp"

namespace vistelo::external_input {
namespace {

// A clock at or before 1970 gives "0", which keeps a minus sign out of the file name.
std::string unix_nanos_text(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return ns <= 0 ? "0" : std::to_string(ns);
}

}  // namespace

std::expected<std::string, std::string> encode_clipboard_png(std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba) {
    // The product is checked for overflow because width and height at their 32-bit maximum would
    // need about 2^66 bytes. A 2 x 2 picture needs 16: 15 bytes are refused, and of 20 the first
    // 16 are used.
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * 4u, static_cast<std::uint64_t>(height), &needed) ||
        needed > rgba.size())
        return std::unexpected(std::string("Clipboard image has invalid dimensions"));
    // One block copy: the pixel buffer's allocator constructs element by element, which for a
    // screen-sized picture took 25 ms of the pin's wait.
    image_core::PixelBytes pixels(needed);
    std::memcpy(pixels.data(), rgba.data(), needed);
    // The file lives until the next start and a pin waits on it: speed over size.
    return image_core::encode_png(
        image_core::Image{width, height, image_core::PixelType::Rgba8, std::move(pixels)}, image_core::PngEffort::fast);
}

std::expected<std::string, std::string> store_clipboard_png(const std::string& png, const SystemClock& clock) {
    // An empty std::function tests false, so the default argument means the system clock.
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    const std::string name = "clipboard-" + unix_nanos_text(now) + ".png";
    const auto folder = paths::private_cache_dir("clipboard");
    if (!folder) return std::unexpected(folder.error());
    const paths::path target = paths::join(*folder, name);
    if (auto written = paths::write_file_atomic(target, png); !written)
        return std::unexpected(std::move(written.error()));
    return scanner::path_text(target.native());
}

std::expected<std::string, std::string> write_clipboard_png(std::uint32_t width, std::uint32_t height,
                                                            std::vector<std::uint8_t> rgba,
                                                            const SystemClock& clock) {
    auto png = encode_clipboard_png(width, height, rgba);
    rgba = {};
    if (!png) return std::unexpected(std::move(png.error()));
    return store_clipboard_png(*png, clock);
}

std::expected<json::Value, std::string> save_clipboard_image_to_temp(shell::Shell& shell, const SystemClock& clock) {
    auto image = shell.read_clipboard_image();
    // An absent image is an ordinary answer here, not an error.
    if (!image) return json::Value();
    auto path = write_clipboard_png(image->width, image->height, std::move(image->rgba), clock);
    if (!path) return std::unexpected(std::move(path.error()));
    return json::Value(std::move(*path));
}

}  // namespace vistelo::external_input
