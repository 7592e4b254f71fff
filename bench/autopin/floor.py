#!/usr/bin/python3
"""The floor for the auto-pin benchmark: the least a GTK program does to show a copied image.
On every CLIPBOARD owner change it asks for the image and maps a window of at most 480 pixels
on the long edge at the top-left corner, showing it. Prints "ready" once it listens."""
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
windows = []


def show(_clipboard, pixbuf, _data):
    if pixbuf is None:
        return
    scale = min(1.0, 480 / max(pixbuf.get_width(), pixbuf.get_height()))
    w, h = max(1, int(pixbuf.get_width() * scale)), max(1, int(pixbuf.get_height() * scale))
    window = Gtk.Window(title="autopin-floor")
    window.set_decorated(False)
    window.set_keep_above(True)
    window.move(0, 0)
    window.add(Gtk.Image.new_from_pixbuf(pixbuf.scale_simple(w, h, GdkPixbuf.InterpType.BILINEAR)))
    window.show_all()
    windows.append(window)


clipboard.connect("owner-change", lambda c, _e: c.request_image(show, None))
print("ready", flush=True)
Gtk.main()
