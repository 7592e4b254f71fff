#pragma once
// The clipboard image as a PNG file in the cache root's "clipboard" folder, which the next
// start of the program empties.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "src/shell/shell.hpp"

namespace vistelo::external_input {

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// The two halves of write_clipboard_png, for a caller with other work to do between them: the
// size check and the encoding (in memory), then the file.
std::expected<std::string, std::string> encode_clipboard_png(std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba);
std::expected<std::string, std::string> store_clipboard_png(const std::string& png, const SystemClock& clock = {});

// Writes width x height RGBA pixels (the first width*height*4 bytes; more are accepted) to
// "clipboard-<nanoseconds since 1970>.png" through the atomic writer and answers the path as
// text. Errors: "Clipboard image has invalid dimensions" when the bytes are short or the size
// overflows, else the encoder's or the writer's text.
std::expected<std::string, std::string> write_clipboard_png(std::uint32_t width, std::uint32_t height,
                                                            std::vector<std::uint8_t> rgba,
                                                            const SystemClock& clock = {});

// "save_clipboard_image_to_temp": the written path, null when the clipboard holds no image.
std::expected<json::Value, std::string> save_clipboard_image_to_temp(shell::Shell& shell,
                                                                     const SystemClock& clock = {});

}  // namespace vistelo::external_input
