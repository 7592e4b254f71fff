#include "src/image_core/codecs/jpeg_transform.hpp"

#include <turbojpeg.h>

#include <array>
#include <cstdint>

namespace vistelo::image_core {
namespace {

// Each orientation as the matrix that moves a pixel's offset from the centre, x right, y down.
using Matrix = std::array<int, 4>;  // {a, b, c, d}: x' = a x + b y, y' = c x + d y
constexpr std::array<Matrix, 9> kMatrix{{
    {1, 0, 0, 1},    // (unused)
    {1, 0, 0, 1},    // 1
    {-1, 0, 0, 1},   // 2 mirror
    {-1, 0, 0, -1},  // 3 half turn
    {1, 0, 0, -1},   // 4 flip
    {0, 1, 1, 0},    // 5 transpose
    {0, -1, 1, 0},   // 6 clockwise
    {0, -1, -1, 0},  // 7 transverse
    {0, 1, -1, 0},   // 8 anticlockwise
}};

Matrix times(const Matrix& m, const Matrix& n) {  // m after n
    return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3], m[2] * n[0] + m[3] * n[2],
            m[2] * n[1] + m[3] * n[3]};
}

int orientation_of_matrix(const Matrix& m) {
    for (int o = 1; o <= 8; ++o)
        if (kMatrix[o] == m) return o;
    return 1;
}

int valid(int o) { return o >= 1 && o <= 8 ? o : 1; }

constexpr std::array<int, 9> kOp{TJXOP_NONE,       TJXOP_NONE,  TJXOP_HFLIP, TJXOP_ROT180, TJXOP_VFLIP,
                                 TJXOP_TRANSPOSE, TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};

// What the library's perfect-transform check asks: no partial block on an edge that moves.
bool is_perfect(int o, int width, int height, int mcu_w, int mcu_h) {
    const bool whole_w = width % mcu_w == 0, whole_h = height % mcu_h == 0;
    switch (o) {
        case 2: case 8: return whole_w;
        case 4: case 6: return whole_h;
        case 3: case 7: return whole_w && whole_h;
        default: return true;
    }
}

struct Handle {
    tjhandle h = tjInitTransform();
    ~Handle() {
        if (h) tjDestroy(h);
    }
};

}  // namespace

int compose_orientations(int first, int then) {
    return orientation_of_matrix(times(kMatrix[valid(then)], kMatrix[valid(first)]));
}

int orientation_of(std::uint32_t rotation, bool flipped_horizontal, bool flipped_vertical) {
    int o = rotation == 90 ? 6 : rotation == 180 ? 3 : rotation == 270 ? 8 : 1;
    if (flipped_horizontal) o = compose_orientations(o, 2);
    if (flipped_vertical) o = compose_orientations(o, 4);
    return o;
}

std::optional<std::string> transform_jpeg_losslessly(Bytes jpeg, int orientation, const DecodeLimits& limits) {
    Handle t;
    if (!t.h) return std::nullopt;
    auto* src = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsamp = -1, colorspace = 0;
    // A header the library cannot classify (unusual sampling) goes the way of a full decode.
    if (tjDecompressHeader3(t.h, src, size, &width, &height, &subsamp, &colorspace) != 0 || subsamp < 0 ||
        subsamp >= TJ_NUMSAMP)
        return std::nullopt;
    const int o = valid(orientation);
    if (!is_perfect(o, width, height, tjMCUWidth[subsamp], tjMCUHeight[subsamp])) return std::nullopt;
    if (!check_dimensions(width, height, 3, limits)) return std::nullopt;
    // The library holds every coefficient (two bytes a sample) while it moves them.
    const std::uint64_t w = width, h = height;
    const std::uint64_t samples =
        subsamp == TJSAMP_GRAY ? w * h : w * h + 2 * w * h * 64 / (tjMCUWidth[subsamp] * tjMCUHeight[subsamp]);
    auto lease = reserve_decode_memory(limits, 2 * samples);
    if (!lease) return std::nullopt;

    tjtransform xform{};
    xform.op = kOp[o];
    xform.options = TJXOPT_PERFECT;  // markers are copied: no TJXOPT_COPYNONE
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // A warning means coefficients were missing or damaged and the library made them up: no
    // output then, so the caller's decode names the fault.
    if (tjTransform(t.h, src, size, 1, &out, &out_size, &xform, TJFLAG_STOPONWARNING) != 0) {
        tjFree(out);
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(out), out_size);
    tjFree(out);
    return bytes;
}

}  // namespace vistelo::image_core
