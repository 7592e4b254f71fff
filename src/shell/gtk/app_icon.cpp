/*
 * Draws the application icon with Cairo at a requested size and hands it out as raw RGBA bytes or
 * as a pixbuf. draw_app_icon_rgba draws a blue tile with two overlapping frames, then converts
 * Cairo's pixels into a tightly packed buffer. make_app_icon wraps that same buffer without
 * copying it, so the pixbuf governs how long the bytes live.
 */
#include "src/shell/gtk/app_icon.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace vistelo::shell::gtk {
namespace {

// Draws only the four corners, clockwise from the top right; cairo_arc joins each arc to the
// previous one with a straight side. The new sub-path prevents a stray line from an earlier point.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon_rgba(int size) {
    std::vector<std::uint8_t> out;
    if (size <= 0) return out;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    cairo_set_source_rgb(cr, 0.18, 0.44, 0.87);
    rounded_rect(cr, 0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s, 0.2 * s);
    cairo_fill(cr);
    // Keeps strokes at least one pixel wide: at size 16, 0.06 * 16 is only 0.96.
    cairo_set_line_width(cr, std::max(1.0, 0.06 * s));
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    rounded_rect(cr, 0.2 * s, 0.22 * s, 0.38 * s, 0.46 * s, 0.05 * s);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    rounded_rect(cr, 0.42 * s, 0.32 * s, 0.38 * s, 0.46 * s, 0.05 * s);
    cairo_stroke(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);

    // Cairo keeps premultiplied native-endian ARGB; pixbufs and icons want straight RGBA.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    out.resize(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint32_t px;
            // Source rows advance by Cairo's stride, which may include padding; the output rows
            // are exactly size * 4 bytes.
            std::memcpy(&px, data + y * stride + x * 4, 4);
            const unsigned a = px >> 24;
            std::uint8_t* o = &out[(static_cast<std::size_t>(y) * size + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = (px >> (16 - 8 * c)) & 0xFF;
                // Undoes the premultiplication with rounding: v = 64 at a = 128 gives (16320 + 64)
                // / 128 = 128. Zero alpha is handled apart to avoid dividing by zero.
                o[c] = static_cast<std::uint8_t>(a ? (v * 255 + a / 2) / a : 0);
            }
            o[3] = static_cast<std::uint8_t>(a);
        }
    }
    // The pixel memory belongs to the surface, so it is released only after the copy.
    cairo_surface_destroy(surface);
    return out;
}

GdkPixbuf* make_app_icon(int size) {
    // On the heap because the pixbuf keeps using these bytes after the return; its destroy
    // callback deletes the vector. A size of zero or less yields null.
    auto* pixels = new std::vector<std::uint8_t>(draw_app_icon_rgba(size));
    if (pixels->empty()) {
        delete pixels;
        return nullptr;
    }
    return gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
}

}  // namespace vistelo::shell::gtk
