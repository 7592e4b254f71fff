#pragma once
// Embedded colour profiles: decoded samples converted from them to sRGB, as the window shows
// profiled pictures (Little CMS, relative colorimetric, no black-point compensation).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {

// Converts `image` in place from `profile` to sRGB, in its own pixel type; alpha is kept. A
// grey profile maps each colour channel through its grey curve (grey pictures decoded to RGB).
// Nothing changes without a profile, with a broken one, one that does not fit the samples, or
// one that is sRGB already. True when the pixels changed.
bool convert_to_srgb(Image& image, const IccProfile& profile);
// The same with the image's own profile, which is dropped: the samples are sRGB afterwards.
bool convert_to_srgb(Image& image);

// The profile a JPEG spreads over APP2 segments: each payload is "ICC_PROFILE", a zero byte,
// the part's number from 1, the number of parts, then the part. Joined in order; empty when a
// part is missing, repeated or numbered outside the count. Other payloads are skipped.
std::string join_jpeg_icc_parts(std::span<const std::string_view> app2_payloads);

// `profile` when its colour space suits the stored samples (grey or colour), else null:
// decoders drop a grey profile on a colour picture and a colour one on a grey picture.
IccProfile profile_for_samples(IccProfile profile, bool grey_samples);

// A cached transform from one profile to sRGB, for decoders that convert rows as they come.
class ColourTransform;
// Null when there is nothing to do (no, a broken, an unfitting or an sRGB profile).
std::shared_ptr<const ColourTransform> srgb_transform(const IccProfile& profile, PixelType type);
// `n` pixels of `type`, in place.
void convert_pixels(const ColourTransform& t, PixelType type, std::uint8_t* pixels, std::size_t n);
// Null when the profile is missing, broken or not CMYK. `inverted`: Adobe's inverted samples.
std::shared_ptr<const ColourTransform> cmyk_to_srgb(const IccProfile& profile, bool inverted);
// `n` pixels of 4 bytes to `n` pixels of 3 bytes.
void convert_cmyk_row(const ColourTransform& t, const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t n);

// An RGB profile from CIE xy chromaticities (red, green, blue, white) and an ITU-T H.273
// transfer characteristic, for containers that describe colour by code points; null for a
// transfer without a plain curve (PQ, HLG and the like).
IccProfile rgb_profile_from_code_points(const std::array<double, 8>& xy, int transfer);

}  // namespace vistelo::image_core
