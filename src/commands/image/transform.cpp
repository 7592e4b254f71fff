/*
 * Turns and mirrors pixel grids and writes the result back over the user's file. The command
 * handler converts its arguments and runs the save on the blocking pool. The save settles which
 * file to write, folds the stored EXIF orientation and the requested turn into one orientation,
 * and tries a lossless JPEG transform first. Where that does not apply or does not succeed, it
 * decodes, moves the pixels and encodes again. Both ways end in the same write step, reached once
 * the new bytes are complete.
 */
#include "src/commands/image/transform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/paths/paths.hpp"
#include "src/commands/image/file_identity.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/encode.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/jpeg_transform.hpp"
#include "src/image_core/codecs/metadata_carry.hpp"

namespace vistelo::image {
namespace {

using image_core::Image;

// Copies output tiles from input offsets that move by fixed steps; tiles keep a quarter turn
// from walking the whole input column by column.
template <std::size_t B>
void remap(const std::uint8_t* in, std::uint8_t* out, std::uint32_t ow, std::uint32_t oh, std::int64_t base,
           std::int64_t step_x, std::int64_t step_y) {
    // Tile edge in pixels; the last tile of a row or column is cut short, so a width of 100 gives
    // columns 0 to 63 and 64 to 99.
    constexpr std::uint32_t kTile = 64;
    for (std::uint32_t ty = 0; ty < oh; ty += kTile) {
        const std::uint32_t y_end = std::min(oh, ty + kTile);
        for (std::uint32_t tx = 0; tx < ow; tx += kTile) {
            const std::uint32_t x_end = std::min(ow, tx + kTile);
            for (std::uint32_t y = ty; y < y_end; ++y) {
                std::uint8_t* d = out + (std::size_t{y} * ow + tx) * B;
                // Counted in pixels, not bytes, and signed because a step may be negative. It may
                // move past the input after a row's last pixel, which is harmless for an index
                // that is not read again.
                std::int64_t s = base + std::int64_t{y} * step_y + std::int64_t{tx} * step_x;
                for (std::uint32_t x = tx; x < x_end; ++x, d += B, s += step_x)
                    std::memcpy(d, in + static_cast<std::size_t>(s) * B, B);
            }
        }
    }
}

// Looks at the mode bits themselves because access() grants root writing even where no write bit
// is set. A file that cannot be examined gives false, so it is not taken for a read-only one.
bool has_no_write_bit(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// An orientation as the clockwise turn and left-right mirror that give it.
struct PlainTurn {
    std::uint32_t rotation;
    bool flip_h;
};
// The table is indexed by the EXIF value 1 to 8; slot 0 is filler, and a value out of range counts
// as 1, upright. Value 6 gives 90 degrees without a mirror, value 5 the same turn followed by the
// left-right mirror.
PlainTurn plain_turn(int orientation) {
    static constexpr PlainTurn kTurns[] = {{0, false},  {0, false},  {0, true},  {180, false}, {180, true},
                                           {90, true}, {90, false}, {270, true}, {270, false}};
    return kTurns[orientation >= 1 && orientation <= 8 ? orientation : 1];
}

std::expected<void, std::string> write_back(const std::string& write_path, const std::string& bytes) {
    // A file marked read-only stays as it is, even where the folder would allow a rename.
    if (has_no_write_bit(write_path) || (::geteuid() != 0 && ::access(write_path.c_str(), W_OK) != 0))
        return std::unexpected(paths::os_error_text(EACCES));
    paths::AtomicWriteOptions options;
    options.fsync = true;
    options.keep_mode = true;
    return paths::write_file_atomic(write_path, bytes, options);
}

// The extension without its dot: "a.JPG" gives "JPG". An empty one is returned as it is, since
// substr(1) on an empty string throws.
std::string extension_of(const std::string& path) {
    const std::filesystem::path p(path);
    std::string ext = p.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

// The remainder keeps the sign of the dividend, so negative angles need one more turn added: -450
// leaves -90 and becomes 270, while 450 becomes 90.
std::uint32_t reduce_rotation(std::int32_t rotation_deg) {
    std::int32_t r = rotation_deg % 360;
    if (r < 0) r += 360;
    return static_cast<std::uint32_t>(r);
}

// Works from the output side: for an output pixel it finds the input offset, so the output is
// filled without gaps or overlaps. The pixel count stays the same; a quarter turn swaps width and
// height.
Image apply_image_transform(const Image& image, std::uint32_t rotation, bool flip_h, bool flip_v) {
    if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
    const std::int64_t W = image.width, H = image.height;
    const bool swap = rotation == 90 || rotation == 270;
    Image out{swap ? image.height : image.width, swap ? image.width : image.height, image.type, {}};
    out.pixels.resize(image.pixels.size());
    if (image.width == 0 || image.height == 0) return out;
    const std::int64_t OW = out.width, OH = out.height;
    // The input pixel that lands on output (ox, oy): undo the mirrors, then the turn.
    auto source = [&](std::int64_t ox, std::int64_t oy) {
        const std::int64_t rx = flip_h ? OW - 1 - ox : ox;
        const std::int64_t ry = flip_v ? OH - 1 - oy : oy;
        std::int64_t x = rx, y = ry;
        switch (rotation) {
            case 90: x = ry; y = H - 1 - rx; break;
            case 180: x = W - 1 - rx; y = H - 1 - ry; break;
            case 270: x = W - 1 - ry; y = rx; break;
            default: break;
        }
        return y * W + x;
    };
    // The mapping is affine, so three points give the offset and both steps.
    const std::int64_t base = source(0, 0);
    // These points may lie outside a grid one pixel wide or high, but they serve as arithmetic and
    // are not read. A 3 x 2 input turned by 90 degrees gives base 3, step_x -3 and step_y 1, so
    // the first output row takes input pixels 3 and 0.
    const std::int64_t step_x = source(1, 0) - base;
    const std::int64_t step_y = source(0, 1) - base;
    const std::uint8_t* in = image.pixels.data();
    std::uint8_t* o = out.pixels.data();
    const unsigned bpp = image_core::bytes_per_pixel(image.type);
    // A step of 1 means an output row is one unbroken run of input, copied whole. That holds with
    // no turn and no left-right mirror, and also for 180 degrees with the left-right mirror, where
    // the two cancel within a row.
    if (step_x == 1) {
        for (std::uint32_t y = 0; y < out.height; ++y)
            std::memcpy(o + y * out.stride(), in + static_cast<std::size_t>(base + std::int64_t{y} * step_y) * bpp,
                        out.stride());
        return out;
    }
    // The pixel size becomes a template argument, so the copy in the inner loop has a length fixed
    // at compile time.
    switch (bpp) {
        case 1: remap<1>(in, o, out.width, out.height, base, step_x, step_y); break;
        case 2: remap<2>(in, o, out.width, out.height, base, step_x, step_y); break;
        case 3: remap<3>(in, o, out.width, out.height, base, step_x, step_y); break;
        case 4: remap<4>(in, o, out.width, out.height, base, step_x, step_y); break;
        case 6: remap<6>(in, o, out.width, out.height, base, step_x, step_y); break;
        case 8: remap<8>(in, o, out.width, out.height, base, step_x, step_y); break;
        case 12: remap<12>(in, o, out.width, out.height, base, step_x, step_y); break;
        default: remap<16>(in, o, out.width, out.height, base, step_x, step_y); break;
    }
    return out;
}

std::expected<void, std::string> save_image_transform(const TransformRequest& req) {
    if (!read_file_attributes(req.path, true)) return std::unexpected("File not found");
    const auto probe = probe_image_file(req.path);
    if (!probe) return std::unexpected("Path is not a supported image file");
    // For a symlink the write goes to the resolved target, so the link itself stays a link. It
    // needs the caller's confirmation because a file at another path gets changed.
    std::string write_path = req.path;
    if (probe->is_symlink) {
        if (!req.confirm_symlink_target) return std::unexpected("Saving a symlink image requires confirmation");
        if (!probe->canonical_target) return std::unexpected("Cannot resolve symlink target");
        write_path = *probe->canonical_target;
    }
    const std::uint32_t rotation = reduce_rotation(req.rotation_deg);
    // An angle such as 45 is refused here; 360 has already become 0 and passes.
    if (rotation % 90 != 0) return std::unexpected("Rotation must be a multiple of 90 degrees");
    // Nothing was asked for, so the file stays untouched and the call succeeds, even if a JPEG
    // carries an orientation tag that could be applied.
    if (rotation == 0 && !req.flipped_horizontal && !req.flipped_vertical) return {};

    // The name of the file being written picks the output format; if its extension says nothing,
    // the name the user opened, possibly a link, is tried.
    image_core::Format format = image_core::format_from_extension(extension_of(write_path));
    if (format == image_core::Format::Unknown) format = image_core::format_from_extension(extension_of(req.path));
    if (format == image_core::Format::Unknown) return std::unexpected("Unsupported image format");

    auto bytes = image_core::read_file_bytes(write_path);
    if (!bytes) return std::unexpected(bytes.error());
    const image_core::Bytes data(*bytes);
    // The detected content picks the decoder, while the format from the name picks the encoder;
    // the two may differ, and the file is then converted to what its name says.
    const image_core::Format content =
        image_core::detect_format(data.first(std::min<std::size_t>(data.size(), 16)), write_path);
    // The viewer shows a JPEG upright by its EXIF tag; what was seen is what gets saved.
    const int orientation = content == image_core::Format::Jpeg ? image_core::jpeg_exif_orientation(data) : 1;
    // The stored orientation comes first and the user's turn second. Tag 6 (90 degrees) with a
    // request for 90 more gives value 3, which is 180 degrees.
    const int turn = image_core::compose_orientations(
        orientation, image_core::orientation_of(rotation, req.flipped_horizontal, req.flipped_vertical));
    if (content == image_core::Format::Jpeg && format == image_core::Format::Jpeg) {
        // A failure here is not reported: control falls through to decoding and encoding.
        if (auto turned = image_core::transform_jpeg_losslessly(data, turn, image_core::DecodeLimits{})) {
            bytes->clear();
            // The turn now sits in the pixels, so the old tag would make a viewer turn the picture
            // a second time.
            if (orientation != 1) image_core::reset_jpeg_orientation(*turned);
            return write_back(write_path, *turned);
        }
    }
    // Must be read while the file's bytes are still held, since they are cleared after decoding.
    image_core::CarriedMetadata carried = image_core::read_carried_metadata(data, content);
    if (orientation != 1) carried.mark_upright();
    // The file is replaced by what is decoded: a JPEG the decoder would fill in where its data
    // ends early (another program still writing it) or is damaged is refused instead.
    auto decoded = content == image_core::Format::Jpeg
                       ? image_core::decode_jpeg_intact(data, image_core::DecodeLimits{})
                       : image_core::decode_image(data, content, image_core::DecodeLimits{});
    if (!decoded) return std::unexpected(decoded.error());
    // The decode budget's hold stays for the turned copy too, until the encoder is done.
    const image_core::BudgetLease held = decoded->lease;
    Image image = std::move(*decoded);
    bytes->clear();

    // No top-bottom mirror is passed, because an orientation is always a turn plus at most a
    // left-right mirror: a top-bottom mirror alone is value 4, 180 degrees with the left-right
    // mirror.
    const PlainTurn plain = plain_turn(turn);
    image = apply_image_transform(image, plain.rotation, plain.flip_h, false);
    auto encoded = image_core::encode_image(image, format, carried);
    if (!encoded) return std::unexpected(encoded.error());
    // Lets go of the pixels before the write, which needs just the encoded bytes.
    image = Image{};
    return write_back(write_path, *encoded);
}

void register_transform_commands(dispatch::CommandTable& table) {
    table.wire("save_image_transform", [](dispatch::CallContext& call) -> dispatch::Answer {
        TransformRequest req;
        auto path = call.text("path");
        if (!path) return std::unexpected(path.error());
        auto rotation = call.i32("rotationDeg");
        if (!rotation) return std::unexpected(rotation.error());
        auto fh = call.boolean("flippedHorizontal");
        if (!fh) return std::unexpected(fh.error());
        auto fv = call.boolean("flippedVertical");
        if (!fv) return std::unexpected(fv.error());
        // The one argument that may be absent; it then counts as false, and saving through a
        // symlink is refused.
        auto confirm = call.optional_boolean("confirmSymlinkTarget");
        if (!confirm) return std::unexpected(confirm.error());
        req.path = std::move(*path);
        req.rotation_deg = *rotation;
        req.flipped_horizontal = *fh;
        req.flipped_vertical = *fv;
        req.confirm_symlink_target = confirm->value_or(false);
        // The request can be captured by reference because the handler waits here for the result.
        auto done = call.runtime().run_blocking([&] { return save_image_transform(req); });
        if (!done) return std::unexpected(done.error());
        return json::Value(nullptr);
    });
}

}  // namespace vistelo::image
