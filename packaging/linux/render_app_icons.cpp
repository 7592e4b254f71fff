// Build-time tool: saves the window icon as PNG files of the hicolor icon theme, drawn by the
// same code the program draws it with at start-up, so the menu's icon and the window's agree.
// Needs no display: the drawing is Cairo on an image surface and the saving is gdk-pixbuf's.
//
//   vistelo_render_app_icons OUT_DIR NAME SIZE...   writes OUT_DIR/<SIZE>x<SIZE>/apps/NAME.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/shell/gtk/app_icon.hpp"

namespace fs = std::filesystem;

namespace {

bool render(const fs::path& out_dir, std::string_view name, std::string_view size_text) {
    int size = 0;
    const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || end != size_text.data() + size_text.size() || size <= 0 || size > 1024) {
        std::fprintf(stderr, "render_app_icons: not an icon size: %.*s\n", static_cast<int>(size_text.size()),
                     size_text.data());
        return false;
    }
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const fs::path dir = out_dir / dim / "apps";
    std::error_code fs_error;
    fs::create_directories(dir, fs_error);
    if (fs_error) {
        std::fprintf(stderr, "render_app_icons: cannot create %s: %s\n", dir.c_str(), fs_error.message().c_str());
        return false;
    }
    const fs::path file = dir / (std::string(name) + ".png");
    GdkPixbuf* icon = vistelo::shell::gtk::make_app_icon(size);
    if (icon == nullptr) {
        std::fprintf(stderr, "render_app_icons: no %s icon drawn\n", dim.c_str());
        return false;
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
    g_object_unref(icon);
    if (!saved) {
        std::fprintf(stderr, "render_app_icons: cannot save %s: %s\n", file.c_str(),
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        fs::remove(file, fs_error);  // no half-written icon for the install step to copy
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR NAME SIZE...\n", argc > 0 ? argv[0] : "render_app_icons");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        if (!render(argv[1], argv[2], argv[i])) return 1;
    }
    return 0;
}
