#!/usr/bin/python3
"""Owns the X CLIPBOARD as another program would: one command a line on stdin.

    image PATH   offer the PNG file as image/png (a fresh ownership each time)
    text WORDS   offer plain text
    silent       offer image/png but never answer a request, as an owner that has just lost
                 the clipboard may not; says "asked" at each request
Prints "owned" after taking ownership and "served image/png" each time the image is read.
Ends at end of input.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

CLIPBOARD = Gdk.Atom.intern("CLIPBOARD", False)
PNG = Gdk.Atom.intern("image/png", False)
clipboard = Gtk.Clipboard.get(CLIPBOARD)
owners = []  # one selection widget per image, so every copy is a new owner


def say(text):
    print(text, flush=True)


def own_png(data):
    widget = Gtk.Invisible()

    def get(_widget, selection, _info, _time):
        selection.set(PNG, 8, data)
        say("served image/png")

    widget.connect("selection-get", get)
    Gtk.selection_add_target(widget, CLIPBOARD, PNG, 0)
    if not Gtk.selection_owner_set(widget, CLIPBOARD, Gdk.CURRENT_TIME):
        sys.exit("clipboard_owner: CLIPBOARD not taken")
    owners.append(widget)


def own_silently():
    widget = Gtk.Invisible()
    widget.connect("selection-request-event", lambda _w, _e: say("asked") or True)
    Gtk.selection_add_target(widget, CLIPBOARD, PNG, 0)
    if not Gtk.selection_owner_set(widget, CLIPBOARD, Gdk.CURRENT_TIME):
        sys.exit("clipboard_owner: CLIPBOARD not taken")
    owners.append(widget)


def on_line(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    kind, _, rest = line.rstrip("\n").partition(" ")
    if kind == "image":
        with open(rest, "rb") as f:
            own_png(f.read())
    elif kind == "silent":
        own_silently()
    elif kind == "text":
        clipboard.set_text(rest, -1)
    say("owned")
    return True


channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(channel, GLib.IO_IN | GLib.IO_HUP, lambda c, cond: on_line(sys.stdin, cond))
Gtk.main()
