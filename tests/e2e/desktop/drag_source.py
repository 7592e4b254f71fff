#!/usr/bin/python3
"""Offers files to drag as another program would: a small window named "vistelo-drag-source"
at the screen's top left whose whole area is an XDND drag source of text/uri-list (copy or
move) for the paths given as arguments. With `--link URL` it offers a link as a browser does
(_NETSCAPE_URL and text), with `--text TEXT` only text.

Prints "mapped" once the window is on the screen, "began" when a drag starts, "served" each
time the data is read and "ended" when the drag is over. Ends at end of input.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

kind, value = (sys.argv[1], sys.argv[2]) if sys.argv[1:2] in (["--link"], ["--text"]) else ("--files", None)
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]] if kind == "--files" else []
NETSCAPE_URL = Gdk.Atom.intern("_NETSCAPE_URL", False)


def say(text):
    print(text, flush=True)


def serve(_widget, _context, selection, _info, _time):
    if kind == "--files":
        selection.set_uris(uris)
    elif selection.get_target() == NETSCAPE_URL:
        selection.set(NETSCAPE_URL, 8, f"{value}\n{value}".encode())
    else:
        selection.set_text(value, -1)
    say("served")


window = Gtk.Window(title="vistelo-drag-source")
window.set_default_size(160, 120)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.MOVE)
if kind == "--files":
    area.drag_source_add_uri_targets()
else:
    area.drag_source_add_text_targets()
    if kind == "--link":
        area.drag_source_get_target_list().add(NETSCAPE_URL, 0, 0)
area.connect("drag-data-get", serve)
area.connect("drag-begin", lambda *_: say("began"))
area.connect("drag-end", lambda *_: say("ended"))
window.connect("map-event", lambda *_: say("mapped"))
window.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                  lambda _channel, _condition: sys.stdin.readline() != "" or Gtk.main_quit())
window.show_all()
Gtk.main()
