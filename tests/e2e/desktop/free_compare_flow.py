#!/usr/bin/python3
"""Free Compare in the real program under Xvfb + openbox.

Run with HOME, XDG folders and VISTELO_CACHE_DIR already temporary (the tier sets them):
    free_compare_flow.py LAUNCHER WORK ARTIFACTS
An image owned on the clipboard by another process reaches the board by Ctrl+V; "Fullscreen
compare all images" opens a viewer covering the monitor; after the main window is closed
through the window manager, Escape in the viewer ends the program with status 0. Every wait
is bounded; no fixed sleeps.
"""
import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, seed_state, stored, windows  # noqa: E402
from flow import screenshot as save_screen  # noqa: E402

launcher, work, artifacts = sys.argv[1:4]
log_path = os.path.join(work, "free-compare.log")
# Where "Fullscreen compare all images" sits in the main window's page (its tool bar row).
FULLSCREEN_ALL_BUTTON = (230, 63)
SCREEN = (1600, 1000)
flow = Flow("free-compare-flow", log_path)


fail, wait_for = flow.fail, flow.wait_for


def window_titled(title):
    return next((w for w in windows() if w[5] == title), None)


def magenta_pixels():
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    count = 0
    for y in range(0, pixbuf.get_height(), 4):
        row = y * stride
        for x in range(0, pixbuf.get_width(), 4):
            i = row + x * channels
            if data[i] > 230 and data[i + 1] < 30 and data[i + 2] > 230:
                count += 1
    return count


def screenshot(name):
    if not save_screen(os.path.join(artifacts, name)):
        fail(f"screenshot {name}")


seed_state()
with open(log_path, "w", encoding="utf-8") as log:
    app = subprocess.Popen([launcher], stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
flow.children.append(app)
main = wait_for(60, lambda: window_titled("Vistelo"), "the main window")


def page_started():
    # Once started with the consent given, the page saves its whole record (so last_tab appears)
    # and takes the keyboard; a key pressed before that is not a paste.
    return "last_tab" in stored()


wait_for(60, page_started, "the page's first save")

# Another program owns a magenta picture on the clipboard while the page pastes it.
OWNER = """
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, Gtk
pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 400, 300)
pixbuf.fill(0xff00ffff)
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_image(pixbuf)
print("ready", flush=True)
Gtk.main()
"""
owner = subprocess.Popen(["/usr/bin/python3", "-c", OWNER], stdout=subprocess.PIPE, text=True)
flow.children.append(owner)
if owner.stdout.readline().strip() != "ready":
    fail("the clipboard owner did not start")
if magenta_pixels() != 0:
    fail("magenta on the screen before the paste")

subprocess.run(["xdotool", "windowactivate", "--sync", main[0]], check=False)
# A press on the empty header gives the page the keyboard without acting on anything.
subprocess.run(["xdotool", "mousemove", "--window", main[0], "300", "20", "click", "1"], check=False)
subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], check=False)
wait_for(30, lambda: magenta_pixels() > 2000, "the pasted picture on the board")
screenshot("free-compare-paste.png")
print("ok   Ctrl+V put the clipboard picture on the board")

x, y = FULLSCREEN_ALL_BUTTON
subprocess.run(["xdotool", "mousemove", "--window", main[0], str(x), str(y), "click", "1"], check=False)
viewer = wait_for(30, lambda: window_titled("Vistelo Free Compare Fullscreen"), "the full-screen viewer")
wait_for(20, lambda: (window_titled("Vistelo Free Compare Fullscreen") or viewer)[1:5] == (0, 0, *SCREEN),
         f"the viewer covering the {SCREEN[0]}x{SCREEN[1]} monitor")
wait_for(20, lambda: magenta_pixels() > (SCREEN[0] // 4) * (SCREEN[1] // 4) // 4, "the picture filling the viewer")
screenshot("free-compare-viewer.png")
print("ok   the viewer covers the monitor")

subprocess.run(["wmctrl", "-i", "-c", main[0]], check=False)
wait_for(20, lambda: window_titled("Vistelo") is None, "the main window hidden")
if app.poll() is not None:
    fail(f"the program ended ({app.returncode}) when its main window closed under the viewer")
# A click in the viewer gives it the keyboard (synthetic key events sent to a window are ignored).
subprocess.run(["xdotool", "mousemove", "--window", viewer[0], "20", "20", "click", "1"], check=False)
subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=False)
wait_for(20, lambda: window_titled("Vistelo Free Compare Fullscreen") is None, "the viewer closed by Escape")
try:
    app.wait(timeout=20)
except subprocess.TimeoutExpired:
    fail("the program still runs after Escape closed the last window")
owner.kill()
owner.wait()
if app.returncode != 0:
    fail(f"exit status {app.returncode} after Escape")
print("free-compare-flow: passed, program exit status 0")
