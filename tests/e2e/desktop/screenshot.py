#!/usr/bin/python3
"""Saves the X root window as PNG and fails when the picture is blank (one colour)."""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
if pixbuf is None:
    sys.exit("screenshot: cannot read the root window")
pixbuf.savev(sys.argv[1], "png", [], [])
pixels = pixbuf.get_pixels()
step = max(1, len(pixels) // 4096)
colours = {bytes(pixels[i:i + 3]) for i in range(0, len(pixels) - 3, step)}
print(f"screenshot: {width}x{height}, {len(colours)} sampled colours")
sys.exit(0 if len(colours) > 1 else "screenshot: the screen is blank")
