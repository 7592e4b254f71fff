#include "src/commands/external_input/clipboard_png.hpp"

#include <png.h>

#include <csetjmp>

#include "common/paths/paths.hpp"
#include "src/commands/scanner/fs.hpp"

namespace vistelo::external_input {
namespace {

struct PngSink {
    std::string bytes;
    std::string error;
};

void on_png_error(png_structp png, png_const_charp message) {
    static_cast<PngSink*>(png_get_error_ptr(png))->error = message ? message : "PNG encoding failed";
    std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

void on_png_flush(png_structp) {}

// Kept out of the caller's frame so nothing with a destructor lives across the longjmp.
bool encode_png(PngSink& sink, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png) {
        sink.error = "PNG encoder could not be created";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        sink.error = "PNG encoder could not be created";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_png_write, on_png_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + stride * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string unix_nanos_text(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return ns <= 0 ? "0" : std::to_string(ns);
}

}  // namespace

std::expected<std::string, std::string> write_clipboard_png(std::uint32_t width, std::uint32_t height,
                                                            std::vector<std::uint8_t> rgba,
                                                            const SystemClock& clock) {
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(width) * 4u, static_cast<std::uint64_t>(height), &needed) ||
        needed > rgba.size())
        return std::unexpected(std::string("Clipboard image has invalid dimensions"));

    const auto now = clock ? clock() : std::chrono::system_clock::now();
    const std::string name = "clipboard-" + unix_nanos_text(now) + ".png";
    const paths::path target = paths::join(paths::join(paths::resolve_cache_root(), "clipboard"), name);

    PngSink sink;
    if (!encode_png(sink, width, height, rgba.data())) return std::unexpected(std::move(sink.error));
    rgba = {};  // the pixels are no longer needed while the file is written
    if (auto written = paths::write_file_atomic(target, sink.bytes); !written)
        return std::unexpected(std::move(written.error()));
    return scanner::path_text(target.native());
}

std::expected<json::Value, std::string> save_clipboard_image_to_temp(shell::Shell& shell, const SystemClock& clock) {
    auto image = shell.read_clipboard_image();
    if (!image) return json::Value();
    auto path = write_clipboard_png(image->width, image->height, std::move(image->rgba), clock);
    if (!path) return std::unexpected(std::move(path.error()));
    return json::Value(std::move(*path));
}

}  // namespace vistelo::external_input
