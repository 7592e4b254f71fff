#pragma once
// Quarter turns and mirrors of a JPEG in the compressed domain: the coefficients move, nothing
// is decoded or quantised again, and every marker of the file is copied.
#include <cstdint>
#include <optional>
#include <string>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {

// The one turn or mirror that is `first` followed by `then`, both named as EXIF orientations
// (1 unchanged, 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 clockwise, 7 transverse, 8
// anticlockwise: the turn that shows the stored picture upright).
int compose_orientations(int first, int then);
// Clockwise `rotation` (0, 90, 180, 270), then the left-right, then the top-bottom mirror.
int orientation_of(std::uint32_t rotation, bool flipped_horizontal, bool flipped_vertical);

// The file with `orientation` applied losslessly, its markers kept as they are. Nothing when
// the picture's size is not whole blocks along an edge the turn moves, or when the library
// cannot read the file, warns about its data (it ends early, a scan is damaged) or the limits
// refuse it: the caller decodes and answers for it.
std::optional<std::string> transform_jpeg_losslessly(Bytes jpeg, int orientation, const DecodeLimits& limits);

}  // namespace vistelo::image_core
