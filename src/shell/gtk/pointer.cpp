#include "src/shell/gtk/pointer.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <mutex>

namespace vistelo::shell::gtk {

namespace {

// One Xlib connection per thread: Xlib calls on one connection from several threads would
// need XInitThreads before GTK starts, which we do not own.
struct ThreadDisplay {
    Display* display = nullptr;
    bool tried = false;
    ~ThreadDisplay() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

std::string display_name() {
    // The display GDK opened, read once on first use; the main thread set it before any pin.
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] {
        if (GdkDisplay* d = gdk_display_get_default(); d != nullptr && GDK_IS_X11_DISPLAY(d)) {
            name = DisplayString(GDK_DISPLAY_XDISPLAY(d));
        }
    });
    return name;
}

}  // namespace

std::expected<PointerState, std::string> query_pointer() {
    thread_local ThreadDisplay own;
    if (!own.tried) {
        own.tried = true;
        const std::string name = display_name();
        own.display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    }
    if (own.display == nullptr) return std::unexpected(std::string("the X display cannot be opened"));
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(own.display, DefaultRootWindow(own.display), &root_return, &child, &root_x,
                       &root_y, &win_x, &win_y, &mask)) {
        return std::unexpected(std::string("the pointer is on another screen"));
    }
    return PointerState{static_cast<double>(root_x), static_cast<double>(root_y), (mask & Button1Mask) != 0};
}

}  // namespace vistelo::shell::gtk
