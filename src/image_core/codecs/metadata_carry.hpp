#pragma once
// What a re-saved image keeps of the file it replaces: the colour profile, EXIF and XMP, read
// from the old file's bytes and written into the new one in its own format's place for them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/image_core/codecs/codecs.hpp"

namespace vistelo::image_core {

struct CarriedMetadata {
    std::string icc;   // the ICC profile, whole
    std::string exif;  // TIFF-structured ("II*\0" or "MM\0*" first), without the "Exif\0\0" prefix
    std::string xmp;   // the XMP packet
    // A JPEG source's APPn and COM segments in file order (marker, payload), for a JPEG written
    // from it; JFIF (APP0) and Adobe (APP14) are the encoder's to write.
    std::vector<std::pair<std::uint8_t, std::string>> jpeg_segments;

    bool empty() const { return icc.empty() && exif.empty() && xmp.empty() && jpeg_segments.empty(); }
    // The EXIF (and XMP) orientation set to 1, for pixels that are now stored upright.
    void mark_upright();
    // The profile dropped unless it describes the samples written: grey ones or RGB ones (a
    // CMYK file's profile does not survive its conversion to RGB).
    void keep_profile_only_for(bool grey);
};

// The metadata of a JPEG, PNG, WebP or TIFF file (a TIFF's EXIF gathered from its first
// directory's shot tags and its EXIF and GPS directories); other formats and unreadable parts give
// nothing (a damaged profile is dropped, never an error).
CarriedMetadata read_carried_metadata(Bytes file, Format content);

// Orientation tag of a TIFF-structured EXIF block set to 1 where present; size unchanged.
void reset_exif_orientation(std::uint8_t* tiff, std::size_t n);
// The same in every EXIF and XMP segment of a whole JPEG file.
void reset_jpeg_orientation(std::string& jpeg);

// The segments to write into a JPEG: a JPEG source's own, else built from the profile (split
// over APP2 chunks), the EXIF and the XMP.
std::vector<std::pair<std::uint8_t, std::string>> jpeg_segments_for(const CarriedMetadata& meta);
// `jpeg` with the segments inserted after its JFIF header (after SOI when it has none).
std::string insert_jpeg_segments(const std::string& jpeg,
                                 const std::vector<std::pair<std::uint8_t, std::string>>& segments);

// A classic TIFF file (one directory, as our encoder writes it) given the EXIF block's shot
// tags (make, model, date, ...) it lacks and its EXIF and GPS directories; unchanged when the
// byte orders differ or the block is unreadable.
void add_tiff_exif(std::string& tiff, const std::string& exif);

// A WebP bitstream file with ICCP, EXIF and XMP chunks added (an extended header as needed).
std::expected<std::string, std::string> add_webp_metadata(const std::string& webp, const CarriedMetadata& meta);

}  // namespace vistelo::image_core
