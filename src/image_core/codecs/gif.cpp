#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "src/image_core/codecs/codecs.hpp"
#include "src/image_core/codecs/header_info.hpp"

namespace vistelo::image_core {
namespace {

struct GifInput {
    Bytes data;
    std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->data.size() - in->pos);
    std::memcpy(out, in->data.data() + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        if (gif) {
            int err = 0;
            DGifCloseFile(gif, &err);
        }
    }
};

std::string gif_error(int code) {
    const char* msg = GifErrorString(code);
    return std::string("GIF: ") + (msg ? msg : "decoding failed");
}

// Reads an open file at `pos` as giflib asks for bytes.
struct GifFdInput {
    int fd = -1;
    std::uint64_t pos = 0;
};

int gif_read_fd(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<GifFdInput*>(gif->UserData);
    std::size_t got = 0;
    if (!read_at(in->fd, in->pos, out, static_cast<std::size_t>(n), got)) return 0;
    in->pos += got;
    return static_cast<int>(got);
}

// The records up to the first frame's descriptor and every check made of it before the canvas
// is taken; `remaining` gives the bytes left after the descriptor. The transparent index of its
// graphics control (-1 for none).
std::expected<int, std::string> to_first_frame(GifFileType* gif, const DecodeLimits& limits,
                                               const std::function<std::uint64_t()>& remaining) {
    // The screen size is checked before anything else is read.
    const std::uint32_t sw = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    const std::uint32_t sh = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    if (auto ok = check_dimensions(sw, sh, 4, limits); !ok) return std::unexpected("GIF: " + ok.error());
    int transparent = -1;
    for (;;) {
        GifRecordType rec;
        if (DGifGetRecordType(gif, &rec) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (rec == TERMINATE_RECORD_TYPE) return std::unexpected("GIF: the file holds no image");
        if (rec == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            while (ext) {
                if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
                code = 0;
            }
            continue;
        }
        if (rec != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        const GifImageDesc& desc = gif->Image;
        if (!desc.ColorMap && !gif->SColorMap) return std::unexpected("GIF: the image has no colour table");
        if (desc.Width <= 0 || desc.Height <= 0) return std::unexpected("GIF: empty frame");
        // An LZW code stands for at most 4096 pixels, in 12 bits at most: a frame whose data
        // is shorter than its pixels over that ratio is truncated, and no canvas is taken.
        const std::uint64_t frame_pixels = std::uint64_t(desc.Width) * std::uint64_t(desc.Height);
        if (remaining() * 2730 < frame_pixels) return std::unexpected(gif_error(D_GIF_ERR_READ_FAILED));
        return transparent;
    }
}

// Whether the data sub-blocks at `pos` end, with their empty block, inside the file: a decode
// reads them all.
bool sub_blocks_end(int fd, std::uint64_t pos, std::uint64_t file_size) {
    std::vector<std::uint8_t> buf(1u << 16);
    while (pos < file_size) {
        std::size_t got = 0;
        if (!read_at(fd, pos, buf.data(), buf.size(), got) || got == 0) return false;
        std::size_t i = 0;
        while (i < got) {
            if (buf[i] == 0) return true;
            i += 1 + std::size_t{buf[i]};
        }
        pos += i;
    }
    return false;
}

}  // namespace

std::optional<HeaderInfo> gif_header_info(int fd, std::uint64_t file_size) {
    GifFdInput input{fd, 0};
    GifHandle h;
    int err = 0;
    h.gif = DGifOpen(&input, gif_read_fd, &err);
    if (!h.gif) return std::nullopt;
    if (!to_first_frame(h.gif, {}, [&] { return file_size - input.pos; }) ||
        !sub_blocks_end(fd, input.pos, file_size))
        return std::nullopt;
    return HeaderInfo{static_cast<std::uint32_t>(h.gif->SWidth), static_cast<std::uint32_t>(h.gif->SHeight),
                      PixelType::Rgba8};
}

// The first frame composited over a transparent logical screen: always RGBA8.
std::expected<Image, std::string> decode_gif(Bytes data, const DecodeLimits& limits) {
    GifInput input{data, 0};
    GifHandle h;
    int err = 0;
    h.gif = DGifOpen(&input, gif_read, &err);
    if (!h.gif) return std::unexpected(gif_error(err));
    GifFileType* gif = h.gif;
    auto first = to_first_frame(gif, limits, [&] { return std::uint64_t{input.data.size() - input.pos}; });
    if (!first) return std::unexpected(first.error());
    const int transparent = *first;
    const std::uint32_t sw = static_cast<std::uint32_t>(gif->SWidth), sh = static_cast<std::uint32_t>(gif->SHeight);
    std::vector<GifByteType> line;
    {
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        auto canvas = allocate_image(sw, sh, PixelType::Rgba8, limits);
        if (!canvas) return std::unexpected("GIF: " + canvas.error());
        // Parts of a frame outside the screen are clipped; one line buffer is at most 64 KiB.
        line.resize(static_cast<std::size_t>(desc.Width));
        auto draw_row = [&](int y) {
            int cy = desc.Top + y;
            if (cy < 0 || cy >= gif->SHeight) return;
            std::uint8_t* row = canvas->row(static_cast<std::uint32_t>(cy));
            for (int x = 0; x < desc.Width; ++x) {
                int cx = desc.Left + x;
                if (cx < 0 || cx >= gif->SWidth) continue;
                int idx = line[static_cast<std::size_t>(x)];
                if (idx == transparent || idx >= map->ColorCount) continue;
                std::uint8_t* px = row + std::size_t(cx) * 4;
                px[0] = map->Colors[idx].Red;
                px[1] = map->Colors[idx].Green;
                px[2] = map->Colors[idx].Blue;
                px[3] = 255;
            }
        };
        if (desc.Interlace) {
            static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
                    if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                        return std::unexpected(gif_error(gif->Error));
                    draw_row(y);
                }
            }
        } else {
            for (int y = 0; y < desc.Height; ++y) {
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                    return std::unexpected(gif_error(gif->Error));
                draw_row(y);
            }
        }
        return std::move(*canvas);
    }
}

}  // namespace vistelo::image_core
