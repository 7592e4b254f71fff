#pragma once
// The program's window icon, drawn at start-up rather than shipped as image files.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

namespace vistelo::shell::gtk {

// Straight-alpha RGBA rows, top to bottom, of a size x size picture: two overlapping frames
// (a pair being compared) on a rounded blue tile with transparent corners.
std::vector<std::uint8_t> draw_app_icon_rgba(int size);

// The same picture as a pixbuf for gtk_window_set_default_icon; caller owns the reference.
GdkPixbuf* make_app_icon(int size);

}  // namespace vistelo::shell::gtk
