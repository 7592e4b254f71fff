/*
 * Lifts colour profiles, EXIF and XMP out of encoded JPEG, PNG, WebP and TIFF bytes and puts them
 * into newly encoded files, without touching the pixels. A reader chosen by format fills one
 * CarriedMetadata, whose EXIF is a TIFF-structured block whatever the source. The caller may then
 * edit that in place, resetting the orientation or dropping an unsuitable profile, before a writer
 * for the target format consumes it. TiffView is shared by the EXIF and TIFF paths: it reads
 * directories in their own byte order, and copied entries keep that order. Malformed input mostly
 * ends a walk early, leaving the fields concerned empty.
 */
#include "src/image_core/codecs/metadata_carry.hpp"

#include <tiffio.h>
#include <webp/demux.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "src/image_core/codecs/colour.hpp"
#include "src/image_core/codecs/tiff_stream.hpp"

namespace vistelo::image_core {
namespace {

using std::string_view;
using Segments = std::vector<std::pair<std::uint8_t, std::string>>;

// The length is given explicitly here and below because the prefix ends in NUL bytes, which a
// plain C string conversion would cut off.
constexpr string_view kExifHeader{"Exif\0\0", 6};
constexpr string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr string_view kIccHeader{"ICC_PROFILE\0", 12};
// A segment's 16-bit length counts its own two bytes, so 65535 - 2 bytes are left for the payload.
constexpr std::size_t kMaxSegmentPayload = 65533;
// Inflated PNG text or profile chunks beyond this are dropped, not carried.
constexpr std::size_t kMaxInflated = 64u << 20;

string_view view(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool starts_with(string_view s, string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string strip_exif_header(string_view s) {
    return std::string(starts_with(s, kExifHeader) ? s.substr(kExifHeader.size()) : s);
}

// ---- JPEG ----

// Calls fn(marker, payload offset, payload length) for each segment before the image data.
template <typename Fn>
void for_each_jpeg_segment(string_view s, Fn&& fn) {
    // Goes through unsigned char, since a plain char may be signed and 0xFF would then compare as
    // -1.
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return;
    std::size_t pos = 2;
    while (pos + 4 <= s.size() && u(pos) == 0xFF) {
        const std::uint8_t marker = u(pos + 1);
        // Markers may be padded with extra 0xFF bytes; stepping by one makes the last of them the
        // start of the marker.
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // Entropy-coded data follows the start of scan (0xDA) and has no segment lengths to step
        // over, so the walk ends here, as it does at the end of image (0xD9).
        if (marker == 0xDA || marker == 0xD9) return;
        // The length is big-endian and includes its own two bytes: FF E1 00 10 gives len 16, a
        // payload of 14 bytes at pos + 4, and the next marker at pos + 18.
        const std::size_t len = std::size_t{u(pos + 2)} << 8 | u(pos + 3);
        if (len < 2 || pos + 2 + len > s.size()) return;
        fn(marker, pos + 4, len - 2);
        pos += 2 + len;
    }
}

// Keeps the APPn and COM segments verbatim for a JPEG target, and also picks the first EXIF and
// first XMP packet out of them for targets of other formats. The same bytes are therefore held
// twice, and an edit has to reach both copies.
void read_jpeg(Bytes file, CarriedMetadata& out) {
    const string_view s = view(file);
    std::vector<string_view> icc_parts;
    for_each_jpeg_segment(s, [&](std::uint8_t marker, std::size_t at, std::size_t len) {
        const string_view payload = s.substr(at, len);
        const bool app = marker >= 0xE0 && marker <= 0xEF;
        if (!app && marker != 0xFE) return;
        // JFIF and Adobe segments describe how the old samples were encoded, so copying them could
        // contradict what the new encoder writes.
        if (marker == 0xE0 && starts_with(payload, string_view("JFIF\0", 5))) return;
        if (marker == 0xEE && starts_with(payload, "Adobe")) return;
        out.jpeg_segments.emplace_back(marker, std::string(payload));
        if (marker == 0xE1 && starts_with(payload, kExifHeader) && out.exif.empty()) {
            out.exif = std::string(payload.substr(kExifHeader.size()));
        } else if (marker == 0xE1 && starts_with(payload, kXmpHeader) && out.xmp.empty()) {
            out.xmp = std::string(payload.substr(kXmpHeader.size()));
        } else if (marker == 0xE2) {
            // A profile may be split over several APP2 segments, so the payloads are gathered in
            // file order and joined after the walk. They are views into `file`, which outlives the
            // call.
            icc_parts.push_back(payload);
        }
    });
    out.icc = join_jpeg_icc_parts(icc_parts);
}

// ---- PNG ----

bool inflate_all(string_view in, std::string& out) {
    // Inflates a zlib stream, appending to `out`. True only when the stream reached its proper
    // end; on false `out` may hold a partial result, which is why callers inflate into a local
    // string and move it over only on success.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        // Checked after each 16 KiB block, so a small chunk that expands enormously is abandoned
        // at most one block past the limit. Any code other than Z_OK ends the loop, and this one
        // makes the result false.
        if (out.size() > kMaxInflated) rc = Z_MEM_ERROR;
        // With no input left, inflate can make no progress: the stream was cut short, and the
        // result is false.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

std::uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{u[0]} << 24 | std::uint32_t{u[1]} << 16 | std::uint32_t{u[2]} << 8 | u[3];
}

// Walks the chunks as far as IEND, so metadata placed after the image data is found as well. The
// first usable chunk of each kind wins; chunk checksums are not verified.
void read_png(Bytes file, CarriedMetadata& out) {
    const string_view s = view(file);
    if (!starts_with(s, "\x89PNG\r\n\x1a\n")) return;
    std::size_t pos = 8;
    // A chunk is at least 12 bytes: length, type and checksum, 4 each, around its data. This also
    // keeps the subtraction in the length check below from wrapping.
    while (pos + 12 <= s.size()) {
        const std::uint32_t len = be32(s.data() + pos);
        const string_view type = s.substr(pos + 4, 4);
        if (len > s.size() - pos - 12) return;
        const string_view data = s.substr(pos + 8, len);
        // Advanced before the chunk is looked at, so that each `continue` below moves on to the
        // next chunk.
        pos += 12 + std::size_t{len};
        if (type == "IEND") return;
        if (type == "iCCP" && out.icc.empty()) {
            const std::size_t nul = data.find('\0');
            // The data is a profile name, a NUL, a compression method byte and the zlib stream.
            // Method 0, deflate, is the only one accepted; the size test makes sure that byte
            // exists before it is read.
            if (nul == string_view::npos || nul + 2 > data.size() || data[nul + 1] != 0) continue;
            std::string icc;
            if (inflate_all(data.substr(nul + 2), icc)) out.icc = std::move(icc);
        } else if (type == "eXIf" && out.exif.empty()) {
            out.exif = strip_exif_header(data);
        } else if (type == "iTXt" && out.xmp.empty() && starts_with(data, string_view("XML:com.adobe.xmp\0", 18))) {
            // keyword, compression flag and method, language tag, translated keyword, text
            string_view rest = data.substr(18);
            if (rest.size() < 2) continue;
            const bool compressed = rest[0] != 0;
            rest.remove_prefix(2);
            // Drops the two NUL-terminated fields, language tag and translated keyword. When a
            // terminator is missing, `rest` becomes empty and no XMP is taken.
            for (int skip = 0; skip < 2; ++skip) {
                const std::size_t nul = rest.find('\0');
                if (nul == string_view::npos) {
                    rest = {};
                    break;
                }
                rest.remove_prefix(nul + 1);
            }
            if (!compressed) out.xmp = std::string(rest);
            else if (std::string xmp; inflate_all(rest, xmp)) out.xmp = std::move(xmp);
        }
    }
}

// ---- WebP ----

void read_webp(Bytes file, CarriedMetadata& out) {
    // The demuxer refers to the file's bytes rather than copying them, so each chunk is copied
    // into a string before the demuxer is deleted.
    const WebPData data{file.data(), file.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return;
    auto chunk = [&](const char* fourcc) {
        std::string bytes;
        WebPChunkIterator it;
        // Asks for the first chunk of that name; the iterator is released only when the lookup
        // succeeded. A missing chunk gives an empty string.
        if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
            bytes.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
        return bytes;
    };
    out.icc = chunk("ICCP");
    out.exif = strip_exif_header(chunk("EXIF"));
    out.xmp = chunk("XMP ");
    WebPDemuxDelete(demux);
}

// ---- TIFF directories ----

// A classic TIFF structure (a file or an EXIF block) read in its own byte order.
struct TiffView {
    // A view, not a copy: the bytes must outlive the TiffView and stay where they are.
    string_view s;
    bool le = true;

    // Accepts only bytes with a whole 8-byte header, so the first directory's offset can be read
    // at 4 without another check.
    static std::optional<TiffView> of(string_view s) {
        if (s.size() < 8 || (!starts_with(s, "II*\0") && !starts_with(s, string_view("MM\0*", 4)))) return std::nullopt;
        return TiffView{s, s[0] == 'I'};
    }
    // No bounds check here or in u32: callers must know that the bytes at `at` exist. A view over
    // a single 12-byte entry is also used, to read its tag (0), type (2), count (4) and value or
    // offset (8).
    std::uint32_t u16(std::size_t at) const {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
        return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    }
    std::uint32_t u32(std::size_t at) const { return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); }
    // The entries of the IFD at `at` (12 bytes each), none when it does not fit.
    std::vector<string_view> entries(std::uint32_t at) const {
        std::vector<string_view> out;
        // Offsets below 8 would point into the header. The size is at least 8 after `of`, so
        // subtracting 2 cannot wrap.
        if (at < 8 || at > s.size() - 2) return out;
        const std::uint32_t n = u16(at);
        // All or nothing: a directory whose entry count runs past the end yields no entries rather
        // than the first few.
        if (s.size() - at - 2 < std::size_t{n} * 12) return out;
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(s.substr(at + 2 + i * 12, 12));
        return out;
    }
};

constexpr std::uint16_t kExifIfdTag = 34665, kGpsIfdTag = 34853, kInteropIfdTag = 40965;
// The tags of a picture's own directory that describe the shot rather than the pixels.
constexpr std::uint16_t kShotTags[] = {270, 271, 272, 305, 306, 315, 33432};

bool is_sub_ifd(std::uint32_t tag) { return tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag; }
// What an EXIF block keeps of a first directory: the shot tags and the pointers. A TIFF's own
// orientation is not among them: it describes that file's layout, which is written anew.
bool carried_in_ifd0(std::uint32_t tag) {
    // The interoperability pointer is left out because it belongs inside the EXIF directory, where
    // copy_entry follows it.
    return tag == kExifIfdTag || tag == kGpsIfdTag ||
           std::find(std::begin(kShotTags), std::end(kShotTags), tag) != std::end(kShotTags);
}

// Bytes per value of a TIFF field type, from 1 for BYTE and ASCII to 8 for RATIONAL and DOUBLE; 0
// marks an unknown type, whose entry copy_entry drops.
unsigned type_size(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// Overwrites four existing bytes, so `out` must already reach at + 4. Used to patch offsets once
// the target's position is known.
void put_u32(std::string& out, std::size_t at, std::uint32_t v, bool le) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (le ? 8 * i : 24 - 8 * i) & 0xFF);
}

// TIFF wants directories and out-of-line values to start at even offsets.
void align(std::string& out) {
    if (out.size() % 2) out.push_back('\0');
}

// Appends the directory `entries` (sorted by tag) to `out`; its offset, 0 past 4 GiB.
std::uint32_t write_ifd(std::string& out, std::vector<std::string> entries, bool le) {
    align(out);
    // A directory takes 2 bytes for the count, 12 per entry and 4 for the link to the next one.
    // Offset 0 can stand for failure because callers already have an 8-byte header in `out`.
    if (out.size() + 6 + entries.size() * 12 > 0xFFFFFFFFu) return 0;
    auto tag = [&](const std::string& e) { return TiffView{e, le}.u16(0); };
    // TIFF requires ascending tags, and add_tiff_exif appends its new entries after the existing
    // ones.
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return tag(a) < tag(b); });
    const auto at = static_cast<std::uint32_t>(out.size());
    const auto n = static_cast<std::uint16_t>(entries.size());
    out.push_back(static_cast<char>(le ? n & 0xFF : n >> 8));
    out.push_back(static_cast<char>(le ? n >> 8 : n & 0xFF));
    for (const auto& e : entries) out += e;
    // A zero link: no further directory follows.
    out.append(4, '\0');
    return at;
}

// Declared ahead because copy_entry and copy_ifd call each other for nested directories.
std::uint32_t copy_ifd(const TiffView& src, std::uint32_t at, std::string& out, bool ifd0, int depth);

// One entry of `src` moved into `out`: its value appended there when it does not fit the
// entry, a sub-directory copied whole. Nothing for a value outside `src` or of unknown type.
std::optional<std::string> copy_entry(const TiffView& src, string_view entry, std::string& out, int depth) {
    std::string e(entry);
    const TiffView ev{e, src.le};
    const std::uint32_t tag = ev.u16(0), type = ev.u16(2), count = ev.u32(4);
    if (is_sub_ifd(tag)) {
        // Bounds the recursion, so a directory that points back to itself cannot loop for ever.
        // The first directory is depth 0, EXIF and GPS are 1, interoperability is 2; a pointer
        // found at depth 2 is dropped.
        if (depth >= 2) return std::nullopt;
        // The child is written first, since its new offset is needed for the pointer in the
        // parent's entry.
        const std::uint32_t child = copy_ifd(src, ev.u32(8), out, false, depth + 1);
        if (!child) return std::nullopt;
        put_u32(e, 8, child, src.le);
        return e;
    }
    const unsigned size = type_size(type);
    // Dividing instead of multiplying avoids overflow and rejects counts that the source could not
    // hold.
    if (!size || count > src.s.size() / size) return std::nullopt;
    const std::size_t bytes = std::size_t{size} * count;
    // Values of up to 4 bytes sit in the entry itself: two SHORTs stay as they are, while one
    // RATIONAL (8 bytes) has to be moved and its offset rewritten.
    if (bytes <= 4) return e;
    const std::uint32_t from = ev.u32(8);
    if (from > src.s.size() || src.s.size() - from < bytes) return std::nullopt;
    align(out);
    if (out.size() + bytes > 0xFFFFFFFFu) return std::nullopt;
    // Must come after the alignment and before the append, when the size of `out` is exactly where
    // the value will land.
    put_u32(e, 8, static_cast<std::uint32_t>(out.size()), src.le);
    out.append(src.s.substr(from, bytes));
    return e;
}

std::uint32_t copy_ifd(const TiffView& src, std::uint32_t at, std::string& out, bool ifd0, int depth) {
    std::vector<std::string> entries;
    for (string_view entry : src.entries(at)) {
        const std::uint32_t tag = TiffView{entry, src.le}.u16(0);
        // Filtered before copying, so the values of unwanted tags are never appended.
        if (ifd0 && !carried_in_ifd0(tag)) continue;
        if (auto e = copy_entry(src, entry, out, depth)) entries.push_back(std::move(*e));
    }
    // With nothing left, no directory is written, and the 0 makes the parent drop its pointer as
    // well.
    if (entries.empty()) return 0;
    return write_ifd(out, std::move(entries), src.le);
}

// A TIFF file's shot tags and EXIF and GPS directories as an EXIF block.
std::string exif_of_tiff(string_view file) {
    const auto src = TiffView::of(file);
    if (!src) return {};
    // Keeps the source's byte order mark, because entries and values are copied without swapping.
    std::string out(file.substr(0, 4));
    // Room for the first directory's offset, filled in at the end: the directory is written after
    // the values it points to.
    out.append(4, '\0');
    const std::uint32_t ifd0 = copy_ifd(*src, src->u32(4), out, true, 0);
    if (!ifd0) return {};
    put_u32(out, 4, ifd0, src->le);
    return out;
}

// ---- TIFF ----

void read_tiff(Bytes file, CarriedMetadata& out) {
    TiffStream stream;
    stream.input = file;
    TiffHandle h;
    if (!open_tiff_stream(h, stream, "rm")) return;
    std::uint32_t n = 0;
    void* p = nullptr;
    // The buffer belongs to libtiff and goes away with the handle, so the bytes are copied out.
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &n, &p) && p) out.icc.assign(static_cast<const char*>(p), n);
    if (TIFFGetField(h.tif, TIFFTAG_XMLPACKET, &n, &p) && p) out.xmp.assign(static_cast<const char*>(p), n);
    // Gathered from the raw bytes instead of through libtiff, so entries keep their types and
    // values as stored.
    out.exif = exif_of_tiff(view(file));
}

// ---- orientation ----

// XMP repeats the tag as tiff:Orientation="6" or <tiff:Orientation>6</...>.
void reset_xmp_orientation(char* p, std::size_t n) {
    // Edits the packet in place, one digit for another, so its length and the segment lengths
    // around it stay valid.
    constexpr string_view key = "tiff:Orientation";
    const string_view s(p, n);
    for (std::size_t at = s.find(key); at != string_view::npos; at = s.find(key, at + key.size())) {
        std::size_t v = at + key.size();
        while (v < n && (s[v] == '=' || s[v] == '"' || s[v] == '\'' || s[v] == '>' || s[v] == ' ')) ++v;
        // Only a lone digit from 1 to 8 is replaced; in "12" the following digit shows that it is
        // not an orientation, and it is left alone.
        if (v < n && s[v] >= '1' && s[v] <= '8' && (v + 1 == n || s[v + 1] < '0' || s[v + 1] > '9')) p[v] = '1';
    }
}

// `payload` excludes the marker and length bytes. Segments that are neither EXIF nor XMP are left
// untouched.
void reset_segment_orientation(std::uint8_t marker, char* payload, std::size_t n) {
    if (marker != 0xE1) return;
    const string_view s(payload, n);
    if (starts_with(s, kExifHeader))
        reset_exif_orientation(reinterpret_cast<std::uint8_t*>(payload) + kExifHeader.size(), n - kExifHeader.size());
    else if (starts_with(s, kXmpHeader))
        reset_xmp_orientation(payload + kXmpHeader.size(), n - kXmpHeader.size());
}

void put_segment(std::string& out, std::uint8_t marker, string_view payload) {
    // The length field counts itself. The payload must be at most kMaxSegmentPayload bytes, which
    // insert_jpeg_segments checks, or the two bytes could not hold it.
    const std::size_t len = payload.size() + 2;
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(marker));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
    out.append(payload);
}

}  // namespace

// Looks only at the first directory, which describes the main picture, and stops at the first
// match. Too short or unrecognised data is left as it is.
void reset_exif_orientation(std::uint8_t* t, std::size_t n) {
    const auto exif = TiffView::of({reinterpret_cast<const char*>(t), n});
    if (!exif) return;
    for (string_view e : exif->entries(exif->u32(4))) {
        const TiffView entry{e, exif->le};
        if (entry.u16(0) == 0x0112 && entry.u16(2) == 3) {  // SHORT, its value in the entry
            // The entry is a view into the block, so pointer subtraction gives the position of its
            // value field for writing through `t`.
            const std::size_t at = static_cast<std::size_t>(e.data() + 8 - exif->s.data());
            // A SHORT of 1 fills the first two value bytes: 01 00 in little-endian order, 00 01 in
            // big-endian.
            t[at] = exif->le ? 1 : 0;
            t[at + 1] = exif->le ? 0 : 1;
            return;
        }
    }
}

void reset_jpeg_orientation(std::string& jpeg) {
    // The walk holds a view of the string while it is being changed; that works because the edits
    // never alter its size or the marker and length bytes.
    for_each_jpeg_segment(jpeg, [&](std::uint8_t marker, std::size_t at, std::size_t len) {
        reset_segment_orientation(marker, jpeg.data() + at, len);
    });
}

// The EXIF and XMP of a JPEG source are held twice, in their own fields and in its segments, so
// both copies are reset; otherwise the result would depend on the target format.
void CarriedMetadata::mark_upright() {
    reset_exif_orientation(reinterpret_cast<std::uint8_t*>(exif.data()), exif.size());
    reset_xmp_orientation(xmp.data(), xmp.size());
    for (auto& [marker, payload] : jpeg_segments) reset_segment_orientation(marker, payload.data(), payload.size());
}

void CarriedMetadata::keep_profile_only_for(bool grey) {
    // Bytes 16 to 19 of an ICC header name the colour space of the data; a profile too short to
    // have them is dropped.
    if (icc.size() >= 20 && icc.compare(16, 4, grey ? "GRAY" : "RGB ") == 0) return;
    icc.clear();
    // The segments go too, since a JPEG target is written from them and not from `icc`. APP2
    // segments with other contents stay.
    std::erase_if(jpeg_segments, [](const auto& seg) { return seg.first == 0xE2 && starts_with(seg.second, kIccHeader); });
}

CarriedMetadata read_carried_metadata(Bytes file, Format content) {
    CarriedMetadata out;
    switch (content) {
        case Format::Jpeg: read_jpeg(file, out); break;
        case Format::Png: read_png(file, out); break;
        case Format::WebP: read_webp(file, out); break;
        case Format::Tiff: read_tiff(file, out); break;
        default: break;
    }
    return out;
}

Segments jpeg_segments_for(const CarriedMetadata& meta) {
    // A JPEG source's own segments take precedence, so later changes to only the `icc`, `exif` or
    // `xmp` field do not show here.
    if (!meta.jpeg_segments.empty()) return meta.jpeg_segments;
    Segments out;
    if (!meta.exif.empty()) out.emplace_back(0xE1, std::string(kExifHeader) + meta.exif);
    if (!meta.xmp.empty()) out.emplace_back(0xE1, std::string(kXmpHeader) + meta.xmp);
    // Each APP2 payload starts with the 12-byte header, a sequence number and the chunk total,
    // which leaves 65519 bytes of profile.
    constexpr std::size_t kChunk = kMaxSegmentPayload - 14;
    // Rounds up: 100000 bytes give 2 chunks, of 65519 and 34481 bytes, and an empty profile gives
    // 0.
    const std::size_t chunks = (meta.icc.size() + kChunk - 1) / kChunk;
    // Number and total are one byte each and numbering starts at 1, so a profile that needs more
    // than 255 chunks is left out.
    if (chunks <= 255) {
        for (std::size_t i = 0; i < chunks; ++i) {
            std::string payload(kIccHeader);
            payload.push_back(static_cast<char>(i + 1));
            payload.push_back(static_cast<char>(chunks));
            payload.append(meta.icc, i * kChunk, kChunk);
            out.emplace_back(0xE2, std::move(payload));
        }
    }
    return out;
}

std::string insert_jpeg_segments(const std::string& jpeg, const Segments& segments) {
    std::size_t at = 2;
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() >= 4 + 5 && u(2) == 0xFF && u(3) == 0xE0 && jpeg.compare(6, 5, string_view("JFIF\0", 5)) == 0)
        at = 4 + (std::size_t{u(4)} << 8 | u(5));
    if (at > jpeg.size()) at = 2;
    std::string out;
    std::size_t extra = 0;
    // Each segment adds 4 bytes to its payload, two of marker and two of length.
    for (const auto& seg : segments) extra += seg.second.size() + 4;
    out.reserve(jpeg.size() + extra);
    out.append(jpeg, 0, at);
    for (const auto& [marker, payload] : segments)
        if (payload.size() <= kMaxSegmentPayload) put_segment(out, marker, payload);
    out.append(jpeg, at);
    return out;
}

void add_tiff_exif(std::string& tiff, const std::string& exif) {
    const auto file = TiffView::of(tiff);
    const auto block = TiffView::of(exif);
    // Entries are copied byte for byte, so blocks of different byte order cannot share one file.
    if (!file || !block || file->le != block->le) return;
    const std::uint32_t ifd0 = file->u32(4);
    std::vector<std::string> entries;
    for (string_view e : file->entries(ifd0)) entries.emplace_back(e);
    if (entries.empty()) return;
    std::vector<std::uint32_t> have;
    for (const auto& e : entries) have.push_back(TiffView{e, file->le}.u16(0));
    // The old directory's values stay where they are; only the directory is written anew.
    std::string grown = tiff;
    bool added = false;
    for (string_view entry : block->entries(block->u32(4))) {
        const std::uint32_t tag = TiffView{entry, block->le}.u16(0);
        // Tags the file already has win, so the encoder's own values are never replaced or
        // duplicated.
        if (!carried_in_ifd0(tag) || std::find(have.begin(), have.end(), tag) != have.end()) continue;
        // Values and sub-directories are appended to the grown file, so the offsets written count
        // from its start.
        if (auto e = copy_entry(*block, entry, grown, 0)) {
            entries.push_back(std::move(*e));
            added = true;
        }
    }
    if (!added) return;
    const std::uint32_t at = write_ifd(grown, std::move(entries), file->le);
    if (!at) return;
    // Switches the header to the new directory; the old one stays behind as unused bytes. `tiff`
    // is replaced only after this, so each earlier return leaves it unchanged.
    put_u32(grown, 4, at, file->le);
    tiff = std::move(grown);
}

std::expected<std::string, std::string> add_webp_metadata(const std::string& webp, const CarriedMetadata& meta) {
    if (meta.icc.empty() && meta.exif.empty() && meta.xmp.empty()) return webp;
    const WebPData in{reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size()};
    // The 0 here and in WebPMuxSetChunk means the mux borrows the bytes, so `webp` and the strings
    // in `meta` must stay unchanged until it has been assembled.
    WebPMux* mux = WebPMuxCreate(&in, 0);
    if (!mux) return std::unexpected("WebP: cannot add the metadata chunks");
    bool ok = true;
    auto set = [&](const char* fourcc, const std::string& bytes) {
        if (bytes.empty()) return;
        const WebPData d{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
        // Once one step has failed, the rest are skipped and the final check reports the error.
        ok = ok && WebPMuxSetChunk(mux, fourcc, &d, 0) == WEBP_MUX_OK;
    };
    set("ICCP", meta.icc);
    set("EXIF", meta.exif);
    set("XMP ", meta.xmp);
    // Zeroed so that clearing it is valid even when assembling was never reached.
    WebPData assembled{};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    // The assembled file has its own memory, so the mux can go before the result is copied.
    WebPMuxDelete(mux);
    if (!ok) {
        WebPDataClear(&assembled);
        return std::unexpected("WebP: cannot add the metadata chunks");
    }
    std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return out;
}

}  // namespace vistelo::image_core
