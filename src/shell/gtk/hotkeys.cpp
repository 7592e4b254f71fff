/*
 * Turns shortcut text into an X11 modifier mask and keysym, grabs the matching key on the root
 * window and runs a callback when it is pressed. create() installs filter on the root window with
 * the Hotkeys object as its data, and add() and remove() keep the grabs and the entries list in
 * step. A press then goes from the X server through filter, which looks it up in entries and calls
 * the stored function. The destructor gives up the grabs before it takes the filter away.
 */
#include "src/shell/gtk/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

#include "common/text/text.hpp"
#include "src/shell/accelerator.hpp"

namespace vistelo::shell::gtk {

namespace {

// A grab matches the modifier state exactly, so a shortcut is grabbed once for each lock
// combination. Ctrl alone (mask 4) becomes 4, 6, 20 and 22.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// An Xlib error handler gets no user pointer, so on_grab_error leaves the code here for add() to
// read.
int grab_error = 0;
int on_grab_error(Display*, XErrorEvent* e) {
    grab_error = e->error_code;
    return 0;
}

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<Hotkeys*>(data);
    if (ev->type == KeyRelease) {
        // The release ends the hold whatever modifiers are still down.
        for (auto& e : self->entries) {
            if (e.keycode == ev->xkey.keycode && e.held) {
                e.held = false;
                return GDK_FILTER_REMOVE;
            }
        }
        return GDK_FILTER_CONTINUE;
    }
    // Entries store their mask without lock bits, so these are taken off before comparing: Ctrl
    // with Num Lock on arrives as 20 and becomes 4.
    const unsigned state = ev->xkey.state & ~(LockMask | Mod2Mask);
    for (auto& e : self->entries) {
        if (e.keycode == ev->xkey.keycode && e.modifiers == state) {
            // With detectable auto-repeat a held key sends presses without releases: fire
            // once until the key comes up.
            if (e.held) return GDK_FILTER_REMOVE;
            // Set before the call: once the callback has changed the list, e may refer to a moved
            // or erased entry.
            e.held = true;
            auto fn = e.fn;  // the callback may change the list
            fn();
            return GDK_FILTER_REMOVE;
        }
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    auto words = split_accelerator(text);
    if (!words) return std::unexpected(words.error());
    Accelerator acc;
    if (words->modifiers & kShortcutControl) acc.modifiers |= ControlMask;
    if (words->modifiers & kShortcutAlt) acc.modifiers |= Mod1Mask;
    if (words->modifiers & kShortcutShift) acc.modifiers |= ShiftMask;
    if (words->modifiers & kShortcutSuper) acc.modifiers |= Mod4Mask;
    const std::string& key = words->key;
    KeySym sym = NoSymbol;
    // Letters and digits are their own keysym names, and lowering makes "A" and "a" the same key.
    // "+" is no keysym name, so it is mapped by hand.
    if (key.size() == 1) {
        sym = XStringToKeysym(text::ascii_lower(key).c_str());
        if (sym == NoSymbol && key == "+") sym = XK_plus;
    } else {
        // Keysym names mix cases ("space", "Return", "F5"): try the text, lower, Capitalised.
        std::string cap = text::ascii_lower(key);
        cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
        // For "RETURN" the first two tries find nothing and "Return" matches.
        for (const std::string& name : {key, text::ascii_lower(key), cap}) {
            sym = XStringToKeysym(name.c_str());
            if (sym != NoSymbol) break;
        }
    }
    if (sym == NoSymbol) return std::unexpected("unknown key in shortcut: " + std::string(text));
    acc.keysym = sym;
    return acc;
}

std::expected<HotKey, std::string> parse_hotkey(std::string_view text) {
    auto acc = parse_accelerator(text);
    if (!acc) return std::unexpected(acc.error());
    const char* name = XKeysymToString(acc->keysym);
    return HotKey{acc->modifiers, name != nullptr ? name : std::to_string(acc->keysym)};
}

std::expected<std::unique_ptr<Hotkeys>, std::string> Hotkeys::create() {
    GdkDisplay* display = gdk_display_get_default();
    // GDK may run on another backend, where the X11 display macro below must not be used.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::unexpected("global shortcuts need an X11 display");
    }
    std::unique_ptr<Hotkeys> h(new Hotkeys());
    Bool supported = False;
    // By default X sends a release with every repeated press, which would clear held and fire the
    // callback again.
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
    // The filter keeps a raw pointer. It stays valid when the unique_ptr is moved, and the
    // destructor must pass the same function and pointer to remove it.
    gdk_window_add_filter(gdk_get_default_root_window(), filter, h.get());
    return h;
}

Hotkeys::~Hotkeys() {
    remove_all();
    gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
}

std::expected<void, std::string> Hotkeys::add(std::string_view accelerator, std::function<void()> fn) {
    auto acc = parse_accelerator(accelerator);
    if (!acc) return std::unexpected(acc.error());
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Grabs work on physical keys, so the keysym is looked up in the current keyboard mapping; 0
    // means that no key produces it.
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
    // Errors of earlier requests are delivered to the previous handler first, so they do not count
    // as a failed grab.
    XSync(dpy, False);
    grab_error = 0;
    auto* old = XSetErrorHandler(on_grab_error);
    for (unsigned extra : kLockVariants) {
        XGrabKey(dpy, static_cast<int>(keycode), acc->modifiers | extra, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    // XGrabKey only queues its request. This round trip brings any refusal to on_grab_error before
    // the old handler returns.
    XSync(dpy, False);
    XSetErrorHandler(old);
    if (grab_error != 0) {
        // One refused variant undoes all four, so the shortcut never works in some lock states
        // only.
        for (unsigned extra : kLockVariants) {
            XUngrabKey(dpy, static_cast<int>(keycode), acc->modifiers | extra, root);
        }
        return std::unexpected("shortcut " + std::string(accelerator) + " is taken by another program");
    }
    entries.push_back({std::string(accelerator), acc->modifiers, keycode, std::move(fn), false});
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
    // Erased last, because the ungrab above still reads the key and mask through the iterator.
    entries.erase(it);
    return {};
}

void Hotkeys::remove_all() {
    while (!entries.empty()) (void)remove(entries.back().text);
}

}  // namespace vistelo::shell::gtk
