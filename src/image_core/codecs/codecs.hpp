#pragma once
// Content sniffing and whole-image decoding. One file per format behind this interface; the
// encoders sit beside it (encode.hpp).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {

enum class Format : std::uint8_t {
    Unknown, Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld,
};

// Upper-case name: "PNG", "JPEG", ..., "Unknown" for Format::Unknown.
std::string_view format_name(Format f);

// The format of the leading bytes (16 are enough), or Unknown.
Format sniff_format(Bytes head);
// The format an extension names (any case, without the dot), or Unknown.
Format format_from_extension(std::string_view ext);
// Content first, then the extension of `path`.
Format detect_format(Bytes head, std::string_view path);

// Whole-image decode of the first frame or page. Formats without a decoder get an error.
std::expected<Image, std::string> decode_image(Bytes data, Format format,
                                               const DecodeLimits& limits = {});

std::expected<Image, std::string> decode_png(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> decode_jpeg(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> decode_gif(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> decode_webp(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> decode_tiff(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> decode_bmp(Bytes data, const DecodeLimits& limits);
std::expected<Image, std::string> decode_ico(Bytes data, const DecodeLimits& limits);

// BMP pixel data without its file header, as ICO entries store it (height doubled, AND mask).
std::expected<Image, std::string> decode_dib(Bytes data, bool ico_entry, const DecodeLimits& limits);

// A whole file's bytes, read (not mapped: a file truncated by another program must not be
// able to fault us) into a buffer that is never zero-filled first.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
    Bytes bytes() const { return {data_.get(), size_}; }
    operator Bytes() const { return bytes(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_.get(); }
    // Releases the buffer, for callers that drop the bytes before a long step.
    void clear() {
        data_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Files larger than this are not read whole: no image within the decode limit needs more.
inline constexpr std::uint64_t kMaxEncodedBytes = 2 * kMaxDecodedBytes;

// Reads a whole regular file of at most `max_bytes`; the error is the system's text.
std::expected<FileBytes, std::string> read_file_bytes(const std::string& path,
                                                      std::uint64_t max_bytes = kMaxEncodedBytes);
// Up to `n` leading bytes of a file (fewer for a shorter one).
std::expected<std::vector<std::uint8_t>, std::string> read_file_head(const std::string& path, std::size_t n);

}  // namespace vistelo::image_core
