// What a saved turn keeps of the file: pixels untouched by lossless JPEG turns, and the colour
// profile, EXIF and XMP of camera files read back unchanged.
#include <libexif/exif-data.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "src/commands/image/transform.hpp"
#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/encode.hpp"
#include "src/image_core/codecs/jpeg.hpp"
#include "src/image_core/codecs/metadata_carry.hpp"
#include "src/image_core/resample.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vistelo;
using namespace vistelo::testing;
using image_core::Format;

namespace {

// Most significant byte first, as ICC profiles store numbers: 0x10000 is appended as 00 01 00 00.
void be32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// With their closing NUL these take 6, 13 and 20 bytes. camera_exif has those lengths written into
// its counts and offsets, so a longer or shorter text needs them changed too.
const std::string kMake = "Canon", kModel = "Canon EOS R6", kTaken = "2026:07:14 18:03:22";

// A camera's EXIF block: make, model and orientation in IFD0, the date taken in the EXIF IFD.
std::string camera_exif(int orientation, bool big_endian = false) {
    // The header text contains a NUL, so its length is given; without it the string would end
    // early and each offset after it would be wrong.
    std::string t(big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4));
    auto u16 = [&](std::uint32_t v) {
        t.push_back(static_cast<char>(big_endian ? v >> 8 & 0xFF : v & 0xFF));
        t.push_back(static_cast<char>(big_endian ? v & 0xFF : v >> 8 & 0xFF));
    };
    // Both halves go through u16, and the order of the halves follows the byte order as well, so
    // one pair of helpers serves both kinds of block.
    auto u32 = [&](std::uint32_t v) {
        u16(big_endian ? v >> 16 : v & 0xFFFF);
        u16(big_endian ? v & 0xFFFF : v >> 16);
    };
    u32(8);
    // Offsets count from the start of the TIFF header. IFD0 begins at 8 and takes 2 + 4 * 12 + 4 =
    // 54 bytes, so the make lies at 62, the model at 68, the EXIF IFD at 81 and the date at 99.
    // The writes below must keep exactly this order, because nothing checks the offsets against
    // the real positions.
    const std::uint32_t ifd0 = 8, ifd0_size = 2 + 4 * 12 + 4;
    const std::uint32_t make_at = ifd0 + ifd0_size, model_at = make_at + 6, exif_at = model_at + 13;
    const std::uint32_t date_at = exif_at + 2 + 12 + 4;
    u16(4);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3) {  // a SHORT sits in the entry's first two bytes
            u16(value);
            u16(0);
        } else {
            // A value longer than four bytes does not fit in the entry, so for the texts this
            // field holds the offset computed above.
            u32(value);
        }
    };
    // TIFF wants the entries of a directory in ascending tag order.
    entry(0x010F, 2, 6, make_at);
    entry(0x0110, 2, 13, model_at);
    entry(0x0112, 3, 1, static_cast<std::uint32_t>(orientation));
    entry(0x8769, 4, 1, exif_at);
    // A next-directory offset of 0 ends the chain.
    u32(0);
    t += kMake + '\0' + kModel + '\0';
    u16(1);
    entry(0x9003, 2, 20, date_at);
    u32(0);
    t += kTaken + '\0';
    return t;
}

// A small matrix/curve RGB profile with Adobe RGB's primaries, whole enough for libpng's checks.
std::string adobe_like_profile() {
    std::string tags;
    std::string data;
    // The tag data starts after the 128-byte header, the 4-byte tag count and seven 12-byte table
    // entries, at offset 216. Adding a tag means changing the 7, or all offsets in the table are
    // wrong.
    const std::uint32_t table = 128 + 4 + 7 * 12;
    std::uint32_t count = 0;
    auto xyz = [&](const char* sig, double x, double y, double z) {
        std::string d = "XYZ ";
        be32(d, 0);
        // ICC stores these as 16.16 fixed point, rounded here by adding a half: 0.9642 becomes
        // 63190, or 0xF6D6, the same number as the illuminant in the header below.
        for (double v : {x, y, z}) be32(d, static_cast<std::uint32_t>(v * 65536 + 0.5));
        tags += sig;
        be32(tags, table + static_cast<std::uint32_t>(data.size()));
        be32(tags, static_cast<std::uint32_t>(d.size()));
        data += d;
        ++count;
    };
    xyz("wtpt", 0.9642, 1.0, 0.8249);
    xyz("rXYZ", 0.6097, 0.3111, 0.0195);
    xyz("gXYZ", 0.2053, 0.6257, 0.0609);
    xyz("bXYZ", 0.1492, 0.0632, 0.7446);
    // The four XYZ tags take 20 bytes each, so the curve begins at 216 + 80 = 296.
    const std::uint32_t curve_at = table + static_cast<std::uint32_t>(data.size());
    data += std::string("curv\0\0\0\0\0\0\0\1\x02\x33\0\0", 16);  // gamma 563/256
    // All three channels point to the same curve. Its length is given as 14 bytes; the last two of
    // the 16 stored are padding to a multiple of four.
    for (const char* sig : {"rTRC", "gTRC", "bTRC"}) {
        tags += sig;
        be32(tags, curve_at);
        be32(tags, 14);
        ++count;
    }
    std::string p;
    // The size field must match the finished profile: 128 + 4 + 84 bytes of table + 96 of data =
    // 312.
    be32(p, 128 + 4 + static_cast<std::uint32_t>(tags.size() + data.size()));
    p += std::string("\0\0\0\0\x02\x10\0\0mntrRGB XYZ ", 20);
    p.append(12, '\0');
    p += "acsp";
    p.append(24, '\0');
    be32(p, 0);  // perceptual
    be32(p, 0xF6D6);
    be32(p, 0x10000);
    be32(p, 0xD32D);
    // Fills the header up to its fixed 128 bytes; the tag count has to follow at exactly that
    // offset.
    p.resize(128, '\0');
    be32(p, count);
    return p + tags + data;
}

const std::string kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq><rdf:li>Ada Lovelace"
    "</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>";
const std::string kComment = "shot on the pier";

std::string segment(std::uint8_t marker, const std::string& payload) {
    // The braces make a string of these two characters; with parentheses the first would be taken
    // as a repeat count.
    std::string s{'\xFF', static_cast<char>(marker)};
    // A JPEG segment length counts its own two bytes but not the marker, so the 16-byte comment is
    // written with length 18. The payload can be at most 65533 bytes, and nothing here checks
    // that.
    s.push_back(static_cast<char>((payload.size() + 2) >> 8));
    s.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
    return s + payload;
}

// A camera JPEG: EXIF, the profile, XMP and a comment after the JFIF header.
std::string camera_jpeg(const Image& img, int orientation) {
    std::string jpeg = jpeg_bytes(img, 95);
    // Bytes 4 and 5 hold the length of the first segment, counted from byte 4 itself, so the sum
    // is the offset just past it. With the usual 16-byte JFIF segment that is 20.
    const std::size_t after_jfif = 4 + (std::size_t{static_cast<unsigned char>(jpeg[4])} << 8 |
                                        static_cast<unsigned char>(jpeg[5]));
    const std::string segments = segment(0xE1, std::string("Exif\0\0", 6) + camera_exif(orientation)) +
                                 segment(0xE2, std::string("ICC_PROFILE\0\1\1", 14) + adobe_like_profile()) +
                                 segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + kXmp) +
                                 segment(0xFE, kComment);
    return jpeg.insert(after_jfif, segments);
}

struct ExifTags {
    std::string make, model, taken;
    // Stays 0 when the block has no orientation tag, which expect_camera_metadata accepts as
    // upright.
    int orientation = 0;
};

// Read by libexif, not by the code under test.
ExifTags exif_tags(const std::string& tiff) {
    // The argument is the bare TIFF block, while libexif looks for the Exif identifier in front of
    // it.
    const std::string block = std::string("Exif\0\0", 6) + tiff;
    ExifData* ed = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(block.data()),
                                           static_cast<unsigned>(block.size()));
    ExifTags out;
    if (!ed) return out;
    auto text = [&](ExifIfd ifd, ExifTag tag) {
        ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
        if (!e || e->format != EXIF_FORMAT_ASCII) return std::string();
        // The data need not end in a NUL, so the search for one is bounded by the entry's size. A
        // missing entry or another type gives an empty text, which then fails the comparison.
        return std::string(reinterpret_cast<const char*>(e->data), strnlen(reinterpret_cast<const char*>(e->data), e->size));
    };
    out.make = text(EXIF_IFD_0, EXIF_TAG_MAKE);
    out.model = text(EXIF_IFD_0, EXIF_TAG_MODEL);
    out.taken = text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION))
        out.orientation = exif_get_short(e->data, exif_data_get_byte_order(ed));
    // Released only now because the entries belong to ed; the texts were copied into out before
    // this.
    exif_data_unref(ed);
    return out;
}

Image decode_file(const fs::path& p) {
    const std::string bytes = read_file(p);
    auto img = image_core::decode_image(as_bytes(bytes), image_core::detect_format(as_bytes(bytes), p.string()));
    EXPECT_TRUE(img) << (img ? "" : img.error());
    return img ? *img : Image{};
}

int worst_difference(const Image& a, const Image& b) {
    // Larger than any difference between two bytes, so images of different size fail whatever the
    // tolerance is. It also keeps the loop below from reading past a smaller image.
    if (a.width != b.width || a.height != b.height) return 1000;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

image::TransformRequest turn(const fs::path& p, std::int32_t deg, bool h = false, bool v = false) {
    return image::TransformRequest{p.string(), deg, h, v, false};
}

// Every tag the camera wrote is as it was; the orientation says upright or is left out.
void expect_camera_metadata(const fs::path& p, Format format, const std::string& what) {
    // Reads the saved file from disk again. The EXIF tags then go through libexif, while the
    // profile and XMP are compared byte for byte with what was put in.
    const std::string saved = read_file(p);
    const auto meta = image_core::read_carried_metadata(as_bytes(saved), format);
    const ExifTags tags = exif_tags(meta.exif);
    EXPECT_EQ(tags.make, kMake) << what;
    EXPECT_EQ(tags.model, kModel) << what;
    EXPECT_EQ(tags.taken, kTaken) << what;
    EXPECT_LE(tags.orientation, 1) << what << ": upright, or no tag (0)";
    EXPECT_EQ(meta.icc, adobe_like_profile()) << what;
    EXPECT_EQ(meta.xmp, kXmp) << what;
}

TEST(SaveImageTransformJpeg, FourQuarterTurnsOrTwoMirrorsGiveBackEveryPixel) {
    struct Step {
        std::int32_t deg;
        bool h, v;
    };
    // Each sequence adds up to no change: the second turns by -90 + 270 + 180 = 360 degrees, and
    // in the last a quarter turn with a mirror is a reflection, which undoes itself when repeated.
    const std::vector<std::vector<Step>> sequences = {
        {{90, false, false}, {90, false, false}, {90, false, false}, {90, false, false}},
        {{-90, false, false}, {270, false, false}, {180, false, false}},
        {{0, true, false}, {0, true, false}},
        {{0, false, true}, {0, false, true}},
        {{90, true, false}, {90, true, false}},
    };
    TempDir dir;
    // Both sides are multiples of 16, so there are no partial blocks at the edges and the turns
    // can move whole blocks.
    const std::string original = camera_jpeg(gradient_rgb(64, 48), 1);
    write_file(dir / "source.jpg", original);
    const Image before = decode_file(dir / "source.jpg");
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        // Each sequence starts from the original bytes, so a loss in one cannot carry over into
        // the next.
        write_file(dir / "a.jpg", original);
        for (const Step& s : sequences[i]) ASSERT_TRUE(image::save_image_transform(turn(dir / "a.jpg", s.deg, s.h, s.v)));
        const Image after = decode_file(dir / "a.jpg");
        EXPECT_EQ(after.width, before.width) << "sequence " << i;
        // Exact equality is the point here: decoding and encoding again at any step would be
        // likely to change some pixels.
        EXPECT_TRUE(after.pixels == before.pixels) << "sequence " << i;
        expect_camera_metadata(dir / "a.jpg", Format::Jpeg, "sequence " + std::to_string(i));
        EXPECT_NE(read_file(dir / "a.jpg").find(kComment), std::string::npos) << "sequence " << i;
    }
}

// The tag's turn and the user's make one: what the viewer showed, turned as asked, upright.
// 64 x 48 moves whole blocks; 37 x 23 has partial blocks and is encoded again.
TEST(SaveImageTransformJpeg, OrientationTagFoldsIntoTheTurnAtBothSizes) {
    struct Size {
        std::uint32_t w, h;
        int tolerance;
    };
    struct Turn {
        std::int32_t deg;
        bool h, v;
    };
    // The first size allows a difference of 3, although its blocks are only moved, since decoding
    // turned blocks can round differently. The second allows 14 for the loss of another encoding.
    const Size sizes[] = {{64, 48, 3}, {37, 23, 14}};
    const Turn turns[] = {{90, false, false}, {0, true, false}, {270, false, true}, {180, true, false}};
    TempDir dir;
    for (const Size& size : sizes) {
        const Image src = gradient_rgb(size.w, size.h);
        for (int tag = 1; tag <= 8; ++tag) {
            write_file(dir / "source.jpg", camera_jpeg(src, tag));
            const Image stored = decode_file(dir / "source.jpg");
            for (const Turn& t : turns) {
                const std::string what = std::to_string(size.w) + " tag " + std::to_string(tag) + " deg " +
                                         std::to_string(t.deg) + (t.h ? " h" : "") + (t.v ? " v" : "");
                // Written anew for each turn, because the save before it replaced the file and
                // made its orientation upright.
                write_file(dir / "a.jpg", camera_jpeg(src, tag));
                ASSERT_TRUE(image::save_image_transform(turn(dir / "a.jpg", t.deg, t.h, t.v))) << what;
                // The tag is applied first and the requested turn after it. The order matters,
                // since a quarter turn followed by a mirror differs from the mirror followed by
                // the turn.
                const Image expected =
                    image::apply_image_transform(image_core::apply_orientation(stored, tag), image::reduce_rotation(t.deg), t.h, t.v);
                EXPECT_LE(worst_difference(decode_file(dir / "a.jpg"), expected), size.tolerance) << what;
                expect_camera_metadata(dir / "a.jpg", Format::Jpeg, what);
            }
        }
    }
}

TEST(SaveImageTransform, PngWebpAndTiffKeepTheProfileExifAndXmp) {
    struct Case {
        const char* name;
        Format format;
        bool big_endian_exif;
    };
    // TIFF appears twice so that an EXIF block in each byte order is carried into it.
    const Case cases[] = {{"a.png", Format::Png, false},  {"a.webp", Format::WebP, false},
                          {"a.tif", Format::Tiff, false}, {"b.tif", Format::Tiff, true}};
    const Image src = gradient_rgb(6, 4);
    TempDir dir;
    for (const auto& [name, format, big_endian] : cases) {
        image_core::CarriedMetadata meta;
        meta.icc = adobe_like_profile();
        meta.exif = camera_exif(1, big_endian);
        meta.xmp = kXmp;
        // The source file comes from our own encoder with the metadata attached, so this relies on
        // encode_image and read_carried_metadata agreeing about where each format keeps it.
        auto file = image_core::encode_image(src, format, meta);
        ASSERT_TRUE(file) << name << ": " << (file ? "" : file.error());
        write_file(dir / name, *file);
        ASSERT_TRUE(image::save_image_transform(turn(dir / name, 90))) << name;
        const Image back = decode_file(dir / name);
        EXPECT_EQ(back.width, 4u) << name;
        // These files are saved without loss, so the pixels must match the turned source exactly;
        // 6 x 4 becomes 4 wide.
        EXPECT_TRUE(back.pixels == image::apply_image_transform(src, 90, false, false).pixels) << name;
        expect_camera_metadata(dir / name, format, name);
    }
}

// A JPEG named .png is written as PNG: its EXIF and XMP go along, a profile libpng refuses
// stays behind without failing the save.
TEST(SaveImageTransform, ProfileThePngEncoderRefusesIsLeftOut) {
    TempDir dir;
    std::string jpeg = camera_jpeg(gradient_rgb(16, 16), 1);
    // The signature sits at byte 36 of an ICC header and the rendering intent at byte 64, hence
    // the 28. Overwriting the field's first byte turns the intent from 0 into 0x09000000, while
    // only 0 to 3 are defined.
    const std::size_t intent = jpeg.find("acsp") + 28;
    jpeg[intent] = 9;  // no such rendering intent
    write_file(dir / "disguised.png", jpeg);
    ASSERT_TRUE(image::save_image_transform(turn(dir / "disguised.png", 90)));
    const std::string saved = read_file(dir / "disguised.png");
    // Checked from the contents, since the name ended in .png before the save as well.
    ASSERT_EQ(image_core::sniff_format(as_bytes(saved)), Format::Png);
    const auto kept = image_core::read_carried_metadata(as_bytes(saved), Format::Png);
    // Only the refused profile is missing; the XMP and EXIF checks below show that dropping it
    // does not take the other metadata along.
    EXPECT_EQ(kept.icc, "");
    EXPECT_EQ(kept.xmp, kXmp);
    EXPECT_EQ(exif_tags(kept.exif).model, kModel);
}

}  // namespace
