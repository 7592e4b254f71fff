#include "src/shell/gtk/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "common/text/text.hpp"

namespace vistelo::shell::gtk {

namespace {

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int grab_error = 0;
int on_grab_error(Display*, XErrorEvent* e) {
    grab_error = e->error_code;
    return 0;
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<Hotkeys*>(data);
    const unsigned state = ev->xkey.state & ~(LockMask | Mod2Mask);
    for (auto& e : self->entries) {
        if (e.keycode == ev->xkey.keycode && e.modifiers == state) {
            auto fn = e.fn;  // the callback may change the list
            fn();
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    Accelerator acc;
    std::string key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                                 : plus - start);
        if (part.empty() && plus != std::string_view::npos) {
            // "Ctrl++" names the plus key itself.
            part = "+";
            ++plus;
            if (plus > text.size()) plus = std::string_view::npos;
        }
        const std::string word = text::ascii_lower(part);
        if (word == "ctrl" || word == "control") {
            acc.modifiers |= ControlMask;
        } else if (word == "alt" || word == "option") {
            acc.modifiers |= Mod1Mask;
        } else if (word == "shift") {
            acc.modifiers |= ShiftMask;
        } else if (word == "super" || word == "meta" || word == "cmd" || word == "command") {
            acc.modifiers |= Mod4Mask;
        } else {
            if (!key.empty()) return std::unexpected("more than one key in shortcut: " + std::string(text));
            key = std::string(part);
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (key.empty()) return std::unexpected("no key in shortcut: " + std::string(text));
    KeySym sym = NoSymbol;
    if (key.size() == 1) {
        sym = XStringToKeysym(text::ascii_lower(key).c_str());
        if (sym == NoSymbol && key == "+") sym = XK_plus;
    } else {
        // Keysym names mix cases ("space", "Return", "F5"): try the text, lower, Capitalised.
        std::string cap = text::ascii_lower(key);
        cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
        for (const std::string& name : {key, text::ascii_lower(key), cap}) {
            sym = XStringToKeysym(name.c_str());
            if (sym != NoSymbol) break;
        }
    }
    if (sym == NoSymbol) return std::unexpected("unknown key in shortcut: " + std::string(text));
    acc.keysym = sym;
    return acc;
}

std::expected<std::unique_ptr<Hotkeys>, std::string> Hotkeys::create() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::unexpected("global shortcuts need an X11 display");
    }
    std::unique_ptr<Hotkeys> h(new Hotkeys());
    gdk_window_add_filter(gdk_get_default_root_window(), filter, h.get());
    return h;
}

Hotkeys::~Hotkeys() {
    while (!entries.empty()) remove(entries.back().text);
    gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
}

std::expected<void, std::string> Hotkeys::add(std::string_view accelerator, std::function<void()> fn) {
    auto acc = parse_accelerator(accelerator);
    if (!acc) return std::unexpected(acc.error());
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const unsigned keycode = XKeysymToKeycode(dpy, acc->keysym);
    if (keycode == 0) return std::unexpected("no key for shortcut: " + std::string(accelerator));
    // The same key again replaces its callback: a second entry would outlive the first remove()
    // with a callback whose owner may be gone.
    for (Entry& e : entries) {
        if (e.keycode == keycode && e.modifiers == acc->modifiers) {
            e.text = std::string(accelerator);
            e.fn = std::move(fn);
            return {};
        }
    }
    Window root = DefaultRootWindow(dpy);
    XSync(dpy, False);
    grab_error = 0;
    auto* old = XSetErrorHandler(on_grab_error);
    for (unsigned extra : kLockVariants) {
        XGrabKey(dpy, static_cast<int>(keycode), acc->modifiers | extra, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    XSync(dpy, False);
    XSetErrorHandler(old);
    if (grab_error != 0) {
        for (unsigned extra : kLockVariants) {
            XUngrabKey(dpy, static_cast<int>(keycode), acc->modifiers | extra, root);
        }
        return std::unexpected("shortcut " + std::string(accelerator) + " is taken by another program");
    }
    entries.push_back({std::string(accelerator), acc->modifiers, keycode, std::move(fn)});
    return {};
}

std::expected<void, std::string> Hotkeys::remove(std::string_view accelerator) {
    // Matched by key, not spelling: "ctrl+alt+a" removes what "Ctrl+Alt+A" added.
    auto acc = parse_accelerator(accelerator);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const unsigned keycode = acc ? XKeysymToKeycode(dpy, acc->keysym) : 0;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
        return acc ? e.keycode == keycode && e.modifiers == acc->modifiers : e.text == accelerator;
    });
    if (it == entries.end()) return std::unexpected("shortcut not registered: " + std::string(accelerator));
    Window root = DefaultRootWindow(dpy);
    for (unsigned extra : kLockVariants) {
        XUngrabKey(dpy, static_cast<int>(it->keycode), it->modifiers | extra, root);
    }
    XSync(dpy, False);
    entries.erase(it);
    return {};
}

}  // namespace vistelo::shell::gtk
