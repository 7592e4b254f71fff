#pragma once
// Saving a quarter-turn rotation and mirroring back into the user's own file, in the file's
// own format, replacing it as a whole.
#include <cstdint>
#include <expected>
#include <string>

#include "src/image_core/codecs/image.hpp"
#include "src/dispatch/command_table.hpp"

namespace vistelo::image {

// Clockwise rotation (0, 90, 180 or 270; anything else leaves the grid as it is), then the
// left-right mirror, then the top-bottom mirror. Any pixel type; channels copied unchanged.
image_core::Image apply_image_transform(const image_core::Image& image, std::uint32_t rotation,
                                        bool flipped_horizontal, bool flipped_vertical);

// `rotation_deg` reduced into 0..359 (-90 gives 270).
std::uint32_t reduce_rotation(std::int32_t rotation_deg);

struct TransformRequest {
    std::string path;
    std::int32_t rotation_deg = 0;
    bool flipped_horizontal = false;
    bool flipped_vertical = false;
    bool confirm_symlink_target = false;
};

// The command body. A JPEG's EXIF orientation is applied before the user's turn, since that
// is how the viewer showed it; the new file is upright and its tag says so. A JPEG written as
// JPEG turns losslessly where its size is whole blocks; every save keeps the colour profile,
// EXIF and XMP where the written format carries them.
std::expected<void, std::string> save_image_transform(const TransformRequest& request);

// "save_image_transform", on the blocking pool.
void register_transform_commands(dispatch::CommandTable& table);

}  // namespace vistelo::image
