/*
 * Turns a HEIF file held in memory into 8-bit sRGB pixels through libheif, which is opened at run
 * time. The library's functions are loaded once into a table shared by the whole process, and a
 * decode has to check that table before it calls through it. The decode then opens the file, picks
 * the primary image or a stored thumbnail, checks its size, decodes it, copies the rows into an
 * image counted in the budget and converts the colours. One struct owns the libheif handles, so
 * early returns release them too. Built without HEIF, the entry points remain and report that
 * nothing can be decoded.
 */
#include "src/image_core/codecs/heif.hpp"

#include <cstring>

#include "src/image_core/codecs/colour.hpp"

#ifdef VISTELO_HAVE_HEIF
#include <libheif/heif.h>

#include "common/dynlib/dynlib.hpp"
#endif

namespace vistelo::image_core {

bool looks_like_heif(Bytes b) {
    // The file starts with a box: four bytes of size (not checked here), the type at 4 and the
    // major brand at 8, so 12 bytes are the least that can be judged.
    if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
    // Only the major brand counts; a file that lists one of these merely among its compatible
    // brands is not recognised.
    for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
        if (std::memcmp(b.data() + 8, brand, 4) == 0) return true;
    return false;
}

#ifdef VISTELO_HAVE_HEIF
namespace {

// libheif and its codecs (HEVC and AV1 encoders and decoders among them) are opened by the first
// HEIF file instead of being linked: most runs never meet one.
#define VISTELO_HEIF_FUNCTIONS(X) \
    X(heif_context_alloc) \
    X(heif_context_free) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_set_maximum_image_size_limit) \
    X(heif_decode_image) \
    X(heif_have_decoder_for_format) \
    X(heif_image_get_height) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_list_of_thumbnail_IDs) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_image_handle_get_number_of_thumbnails) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_thumbnail) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_nclx_color_profile_free)

// One pointer for each function in the list, typed from libheif's own declaration, so calls
// through it are checked like direct ones. A function has to be in the list before lib() can offer
// it.
struct HeifApi {
#define X(name) decltype(&::name) name;
    VISTELO_HEIF_FUNCTIONS(X)
#undef X
};

std::expected<HeifApi, std::string> load_heif() {
    HeifApi api{};
// The same list gives both the symbol's name and the slot it fills, so the two cannot drift apart.
#define X(name) {#name, api.name},
    auto loaded = dynlib::load("libheif.so.1", {VISTELO_HEIF_FUNCTIONS(X)});
#undef X
    // A failed load gives back the error alone; a partly filled table does not get out.
    if (!loaded) return std::unexpected(loaded.error());
    return api;
}

// Loaded by the first caller; the language makes others wait for it. A failure is kept as well, so
// later calls return the same error without trying again.
const std::expected<HeifApi, std::string>& heif_library() {
    static const std::expected<HeifApi, std::string> api = load_heif();
    return api;
}

// Only called once heif_library() loaded.
const HeifApi& lib() { return *heif_library(); }

// Owns what one decode takes from libheif. The context goes last, after the image and the handles
// that came from it. `chosen` may be the same handle as `primary`, hence the comparison: without
// it that handle would be released twice.
struct HeifHandles {
    heif_context* ctx = nullptr;
    heif_image_handle* primary = nullptr;
    heif_image_handle* chosen = nullptr;
    heif_image* image = nullptr;
    ~HeifHandles() {
        if (image) lib().heif_image_release(image);
        if (chosen && chosen != primary) lib().heif_image_handle_release(chosen);
        if (primary) lib().heif_image_handle_release(primary);
        if (ctx) lib().heif_context_free(ctx);
    }
};

std::unexpected<std::string> heif_fail(const heif_error& e) {
    // The message may be null, and adding a null pointer to a string is undefined.
    return std::unexpected(std::string("HEIF: ") + (e.message ? e.message : "decoding failed"));
}

// The ICC profile, or one built from the nclx code points when they name anything but sRGB.
IccProfile heif_colour_profile(const heif_image_handle* h) {
    const heif_color_profile_type type = lib().heif_image_handle_get_color_profile_type(h);
    // Both kinds hold ICC bytes, restricted or not, and are read the same way.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t n = lib().heif_image_handle_get_raw_color_profile_size(h);
        if (n == 0) return nullptr;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(n);
        if (lib().heif_image_handle_get_raw_color_profile(h, bytes->data()).code != heif_error_Ok) return nullptr;
        return bytes;
    }
    if (type != heif_color_profile_type_nclx) return nullptr;
    heif_color_profile_nclx* nclx = nullptr;
    if (lib().heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx) return nullptr;
    const int primaries = nclx->color_primaries, transfer = nclx->transfer_characteristics;
    // The chromaticities are copied out because the struct is freed before they are used.
    const std::array<double, 8> xy{nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                   nclx->color_primary_green_x, nclx->color_primary_green_y,
                                   nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                   nclx->color_primary_white_x, nclx->color_primary_white_y};
    lib().heif_nclx_color_profile_free(nclx);
    // Code 13 is sRGB's own curve and 2 means unspecified; with BT.709 primaries each of the
    // listed codes is taken as sRGB.
    const bool srgb_curve = transfer == 1 || transfer == 2 || transfer == 6 || transfer == 13 || transfer == 14 ||
                            transfer == 15;
    // Unspecified primaries give no profile whatever the curve. BT.709 with transfer 16 does get
    // one built, and so do other named primaries with transfer 13.
    if (primaries == heif_color_primaries_unspecified ||
        (primaries == heif_color_primaries_ITU_R_BT_709_5 && srgb_curve))
        return nullptr;
    return rgb_profile_from_code_points(xy, transfer == 2 ? 13 : transfer);
}

}  // namespace

// The first call opens the library. False covers both a library that could not be loaded and one
// without an HEVC decoder.
bool heif_supported() {
    const auto& loaded = heif_library();
    return loaded && loaded->heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

std::expected<Image, std::string> decode_heif_rgb8(Bytes data, std::uint32_t min_side, const DecodeLimits& limits) {
    // This has to come first: lib() dereferences the loaded table without a check, and so does the
    // destructor of `h` once a handle is set.
    if (const auto& loaded = heif_library(); !loaded) return std::unexpected("HEIF: " + loaded.error());
    HeifHandles h;
    h.ctx = lib().heif_context_alloc();
    if (!h.ctx) return std::unexpected("HEIF: out of memory");
    lib().heif_context_set_maximum_image_size_limit(h.ctx, 1 << 16);
    // Nothing is copied, so `data` must stay in place while the context lives; `h` frees the
    // context before this call returns.
    heif_error e = lib().heif_context_read_from_memory_without_copy(h.ctx, data.data(), data.size(), nullptr);
    if (e.code != heif_error_Ok) return heif_fail(e);
    e = lib().heif_context_get_primary_image_handle(h.ctx, &h.primary);
    if (e.code != heif_error_Ok) return heif_fail(e);
    h.chosen = h.primary;
    // A stored thumbnail big enough for the request saves decoding the full picture.
    const int n = lib().heif_image_handle_get_number_of_thumbnails(h.primary);
    if (n > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
        lib().heif_image_handle_get_list_of_thumbnail_IDs(h.primary, ids.data(), n);
        for (heif_item_id id : ids) {
            heif_image_handle* t = nullptr;
            if (lib().heif_image_handle_get_thumbnail(h.primary, id, &t).code != heif_error_Ok) continue;
            const int tw = lib().heif_image_handle_get_width(t), th = lib().heif_image_handle_get_height(t);
            // The first thumbnail in list order whose shorter side reaches `min_side` is kept, not
            // the smallest that would do. For 256, a 240x320 one is passed over and a 384x512 one
            // taken. `chosen` still equal to `primary` means none was picked yet; handles not kept
            // are released at once.
            if (std::min(tw, th) >= static_cast<int>(min_side) && h.chosen == h.primary) {
                h.chosen = t;
            } else {
                lib().heif_image_handle_release(t);
            }
        }
    }
    const int w = lib().heif_image_handle_get_width(h.chosen), hh = lib().heif_image_handle_get_height(h.chosen);
    if (w <= 0 || hh <= 0) return std::unexpected("HEIF: invalid image size");
    // Checked on the size the handle states, before any decoding is paid for: 8000x6000 at 3 bytes
    // a pixel needs 144,000,000 bytes.
    if (auto ok = check_dimensions(std::uint32_t(w), std::uint32_t(hh), 3, limits); !ok)
        return std::unexpected("HEIF: " + ok.error());
    e = lib().heif_decode_image(h.chosen, &h.image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    if (e.code != heif_error_Ok) return heif_fail(e);
    int stride = 0;
    const std::uint8_t* plane = lib().heif_image_get_plane_readonly(h.image, heif_channel_interleaved, &stride);
    // The size is asked again from the decoded image, since the copy below depends on what was
    // really produced.
    const int ow = lib().heif_image_get_width(h.image, heif_channel_interleaved);
    const int oh = lib().heif_image_get_height(h.image, heif_channel_interleaved);
    if (!plane || ow <= 0 || oh <= 0) return std::unexpected("HEIF: no decoded pixels");
    auto img = allocate_image(std::uint32_t(ow), std::uint32_t(oh), PixelType::Rgb8, limits);
    if (!img) return std::unexpected("HEIF: " + img.error());
    // libheif may pad its rows, so the source advances by its own stride while only width * 3
    // bytes are copied: 303 for a width of 101. Widening `y` first keeps the offset out of int
    // range trouble on big pictures.
    for (int y = 0; y < oh; ++y) std::memcpy(img->row(std::uint32_t(y)), plane + std::size_t(y) * stride, img->stride());
    // A stored thumbnail without colour data of its own is in the picture's colours.
    IccProfile icc = heif_colour_profile(h.chosen);
    if (!icc && h.chosen != h.primary) icc = heif_colour_profile(h.primary);
    convert_to_srgb(*img, icc);
    // The pixels are a copy by now, so they outlive the libheif image that `h` releases on the way
    // out.
    return std::move(*img);
}

#else

bool heif_supported() { return false; }

// Keeps callers free of build conditions: they get an ordinary decode error.
std::expected<Image, std::string> decode_heif_rgb8(Bytes, std::uint32_t, const DecodeLimits&) {
    return std::unexpected("HEIF: this build has no HEIF decoder");
}

#endif

}  // namespace vistelo::image_core
