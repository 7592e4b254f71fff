#!/usr/bin/python3
"""Owns the X CLIPBOARD as another program would: one command a line on stdin.

    image PATH   offer the PNG file as image/png (a fresh ownership each time)
    text WORDS   offer plain text
Prints "owned" after taking ownership and "served image/png" each time the image is read.
Ends at end of input.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
png = b""


def say(text):
    print(text, flush=True)


def get(_clipboard, selection, _info, _data):
    selection.set(Gdk.Atom.intern("image/png", False), 8, png)
    say("served image/png")


def clear(_clipboard, _data):
    pass


def on_line(source, _condition):
    global png
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    kind, _, rest = line.rstrip("\n").partition(" ")
    if kind == "image":
        with open(rest, "rb") as f:
            png = f.read()
        targets = [Gtk.TargetEntry.new("image/png", 0, 0)]
        clipboard.set_with_data(targets, get, clear, None)
    elif kind == "text":
        clipboard.set_text(rest, -1)
    clipboard.store()
    say("owned")
    return True


channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(channel, GLib.IO_IN | GLib.IO_HUP, lambda c, cond: on_line(sys.stdin, cond))
Gtk.main()
