/*
 * Connects libtiff to a TiffStream in memory. open_tiff_stream registers the callbacks, and
 * libtiff then reads, writes and seeks through them with pos as the one shared cursor. The writing
 * flag picks which buffer counts as the file. The stream is passed by address, so it must stay in
 * place until the handle is closed.
 */
#include "src/image_core/codecs/tiff_stream.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vistelo::image_core {
namespace {

std::size_t stream_size(const TiffStream& s) { return s.writing ? s.output.size() : s.input.size(); }

tsize_t stream_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<TiffStream*>(h);
    const std::size_t size = stream_size(*s);
    // A seek may leave pos past the end, so this test also keeps size - pos from wrapping.
    if (n <= 0 || s->pos >= size) return 0;
    const std::uint8_t* base = s->writing ? reinterpret_cast<const std::uint8_t*>(s->output.data()) : s->input.data();
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), size - s->pos);
    std::memcpy(buf, base + s->pos, take);
    s->pos += take;
    return static_cast<tsize_t>(take);
}

tsize_t stream_write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<TiffStream*>(h);
    if (!s->writing || n < 0) return 0;
    const std::size_t len = static_cast<std::size_t>(n);
    // A write after a seek past the end fills the gap with zero bytes: size 10, pos 16 and 4 bytes
    // give size 20.
    if (s->output.size() < s->pos + len) s->output.resize(s->pos + len);
    std::memcpy(s->output.data() + s->pos, buf, len);
    s->pos += len;
    return n;
}

toff_t stream_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : stream_size(*s);
    // toff_t is unsigned, so a step back works by wrapping round.
    s->pos = base + off;
    return s->pos;
}

int stream_close(thandle_t) { return 0; }
toff_t stream_total(thandle_t h) { return stream_size(*static_cast<TiffStream*>(h)); }
// 0 means no mapping, which sends libtiff to stream_read.
int stream_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void stream_unmap(thandle_t, tdata_t, toff_t) {}

int stream_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffStream*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (s->error.empty()) s->error = std::string("TIFF: ") + (module ? module : "") + (module ? ": " : "") + buf;
    // A non-zero result stops libtiff from calling its global handler as well.
    return 1;
}

int stream_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool open_tiff_stream(TiffHandle& handle, TiffStream& stream, const char* mode, tmsize_t max_single_alloc) {
    handle.opts = TIFFOpenOptionsAlloc();
    if (!handle.opts) {
        stream.error = "TIFF: out of memory";
        return false;
    }
    if (max_single_alloc > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(handle.opts, max_single_alloc);
    TIFFOpenOptionsSetErrorHandlerExtR(handle.opts, stream_error, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(handle.opts, stream_warning, &stream);
    handle.tif = TIFFClientOpenExt("memory", mode, &stream, stream_read, stream_write, stream_seek, stream_close,
                                   stream_total, stream_map, stream_unmap, handle.opts);
    // On failure opts stays with the handle, whose close frees it.
    return handle.tif != nullptr;
}

}  // namespace vistelo::image_core
