#pragma once
// libtiff over memory, for the decoder (reads the caller's bytes) and the encoder (grows its
// own buffer): one set of client callbacks and one error capture for both.
#include <tiffio.h>

#include <string>

#include "src/image_core/codecs/image.hpp"

namespace vistelo::image_core {

struct TiffStream {
    Bytes input;          // what a reading stream serves
    std::string output;   // what a writing stream has written
    bool writing = false;
    toff_t pos = 0;
    std::string error;    // the first error libtiff reported, "TIFF: module: text"
};

struct TiffHandle {
    TIFFOpenOptions* opts = nullptr;
    TIFF* tif = nullptr;
    TiffHandle() = default;
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    ~TiffHandle() { close(); }
    void close() {
        if (tif) TIFFClose(tif);
        tif = nullptr;
        if (opts) TIFFOpenOptionsFree(opts);
        opts = nullptr;
    }
};

// Opens `stream` in `mode` ("rm", "w", "w8"); `max_single_alloc` 0 keeps libtiff's default.
// False with stream.error (or a fallback text) when libtiff refuses.
bool open_tiff_stream(TiffHandle& handle, TiffStream& stream, const char* mode, tmsize_t max_single_alloc = 0);

}  // namespace vistelo::image_core
