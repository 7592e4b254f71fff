#!/usr/bin/python3
"""The stored theme from the first frame on screen, in the real program under Xvfb + openbox.

Run with HOME, XDG folders and VISTELO_CACHE_DIR already temporary (the tier sets them):
    start_theme_flow.py LAUNCHER WORK ARTIFACTS
For a stored dark and a stored light theme, started with and without a picture named at start,
the screen is grabbed about every 10 ms from the launch until 2 s after the window first shows
and 1 s after its tool bars are drawn (the page mounted): no frame holds an area in the other
theme's surface colours. The first frame in the theme, the last one and any frame at fault are
saved.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, end, png, seed_state  # noqa: E402

launcher, work, artifacts = sys.argv[1:4]
log_path = os.path.join(work, "start-theme.log")
flow = Flow("start-theme-flow", log_path)
fail = flow.fail

# The surfaces of each set of ui/src/theme/tokens.css (primary, secondary, tertiary, canvas,
# toolbar): the window, its bars and its stage are painted in these.
SURFACES = {
    "light": [(0xfb, 0xfb, 0xfd), (0xf4, 0xf4, 0xf6), (0xec, 0xec, 0xf0), (0xf2, 0xf3, 0xf5), (0xf6, 0xf6, 0xf8)],
    "dark": [(0x1f, 0x20, 0x24), (0x2a, 0x2b, 0x30), (0x35, 0x37, 0x40), (0x20, 0x21, 0x25)],
}
# The tool bars' colour (--toolbar-bg), which only the mounted page paints.
TOOLBAR = {"light": (0xf6, 0xf6, 0xf8), "dark": (0x2a, 0x2b, 0x30)}
# An area this large in the other theme's colours is a frame of it; text and icons are far smaller.
WRONG_SHARE = 0.02
SHOWN_SHARE = 0.05
GRAB_S, WATCH_S, MOUNTED_S, INTERVAL_S = 60, 2.0, 1.0, 0.01


def grab():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def share(shot, colours):
    """The share of the screen's pixels in `colours`."""
    data, step = shot.get_pixels(), shot.get_n_channels()
    found = 0
    for colour in colours:
        pattern = bytes(colour) + (b"\xff" if step == 4 else b"")
        found += data.count(pattern)
    return found / (shot.get_width() * shot.get_height())


def watch(theme, picture):
    other = "light" if theme == "dark" else "dark"
    name = f"{theme}-{'picture' if picture else 'empty'}"
    # The last start's frame stays on screen until the window manager takes it away; a frame of
    # it is not one of this start.
    flow.wait_for(20, lambda: (shot := grab()) is not None
                  and share(shot, SURFACES["light"] + SURFACES["dark"]) <= WRONG_SHARE,
                  "the screen to clear of the last start's window")
    seed_state(theme_mode=theme)
    args = [launcher] + ([picture] if picture else [])
    with open(log_path, "w", encoding="utf-8") as log:
        app = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    flow.children.append(app)
    deadline, shown_at, mounted_at, frames, last = time.monotonic() + GRAB_S, None, None, 0, None

    def watching():
        now = time.monotonic()
        return now < deadline and (mounted_at is None or now < max(shown_at + WATCH_S, mounted_at + MOUNTED_S))

    try:
        while watching():
            tick = time.monotonic()
            shot = grab()
            if shot is None:
                time.sleep(INTERVAL_S)
                continue
            wrong = share(shot, SURFACES[other])
            if wrong > WRONG_SHARE:
                path = os.path.join(artifacts, f"start-theme-{name}-wrong.png")
                shot.savev(path, "png", [], [])
                fail(f"{name}: a frame {wrong:.0%} in the {other} theme's colours "
                     f"{'before the window showed' if shown_at is None else f'{time.monotonic() - shown_at:.3f} s after it showed'} ({path})")
            if shown_at is None and share(shot, SURFACES[theme]) > SHOWN_SHARE:
                shown_at = time.monotonic()
                shot.savev(os.path.join(artifacts, f"start-theme-{name}-first.png"), "png", [], [])
            if shown_at is not None and mounted_at is None and share(shot, [TOOLBAR[theme]]) > WRONG_SHARE:
                mounted_at = time.monotonic()
            frames += 1
            last = shot
            time.sleep(max(0.0, INTERVAL_S - (time.monotonic() - tick)))
        if mounted_at is None:
            fail(f"{name}: the window's tool bars never showed in the {theme} theme's colours")
        last.savev(os.path.join(artifacts, f"start-theme-{name}-last.png"), "png", [], [])
        print(f"start-theme-flow: {name}: {frames} frames, none in the {other} theme's colours")
    finally:
        end(app)


folder = os.path.join(work, "photos")
os.makedirs(folder, exist_ok=True)
picture = os.path.join(folder, "start.png")
png(picture, 600, 400, (128, 128, 128))
for theme in ("dark", "light"):
    for named in (None, picture):
        watch(theme, named)
