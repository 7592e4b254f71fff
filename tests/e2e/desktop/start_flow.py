#!/usr/bin/python3
"""A picture named at start, in the real program under Xvfb + openbox.

Run with HOME, XDG folders and VISTELO_CACHE_DIR already temporary (the tier sets them):
    start_flow.py LAUNCHER WORK ARTIFACTS
From its first frame on screen until Browse has selected it and the screen has settled,
the picture stays where it first showed: the picture painted before the workspace is built and
Browse's own drawing of it cover the same pixels. The first frame and the last are saved.
"""
import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, end, png, seed_state  # noqa: E402

launcher, work, artifacts = sys.argv[1:4]
log_path = os.path.join(work, "start.log")
flow = Flow("start-flow", log_path)
fail, wait_for = flow.fail, flow.wait_for
# Frames in a row that must agree once Browse has opened the folder.
SETTLED_FRAMES = 30
MAGENTA = (255, 0, 255)


def picture(x, y):
    # Grey with a magenta block whose edges the fit resamples the same way on either canvas.
    return MAGENTA if 150 <= x < 450 and 100 <= y < 300 else (128, 128, 128)


def positions():
    try:
        with open(os.path.join(os.environ["XDG_DATA_HOME"], "vistelo", "folder_positions.json"), encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def grab():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def magenta_box(shot):
    """The bounding box of the screen's pure magenta pixels, or None."""
    data, stride, step = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    pattern = bytes(MAGENTA)
    top = bottom = left = right = None
    for y in range(shot.get_height()):
        row = data[y * stride:y * stride + shot.get_width() * step]
        first = row.find(pattern)
        while first >= 0 and first % step:
            first = row.find(pattern, first + 1)
        if first < 0:
            continue
        last = row.rfind(pattern)
        while last >= 0 and last % step:
            last = row.rfind(pattern, 0, last + len(pattern) - 1)
        top = y if top is None else top
        bottom = y
        left = first // step if left is None else min(left, first // step)
        right = last // step if right is None else max(right, last // step)
    return None if top is None else (left, top, right, bottom)


folder = os.path.join(work, "photos")
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "start.png")
png(path, 600, 400, picture)
seed_state()
with open(log_path, "w", encoding="utf-8") as log:
    app = subprocess.Popen([launcher, path], stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
flow.children.append(app)



def shown():
    shot = grab()
    box = magenta_box(shot) if shot else None
    return (shot, box) if box else None


first_shot, box = wait_for(60, shown, "the picture on screen", interval=0.005)
first_shot.savev(os.path.join(artifacts, "start-first-frame.png"), "png", [], [])
agreeing = 0
last_shot = first_shot
while agreeing < SETTLED_FRAMES:
    shot = grab()
    now = magenta_box(shot) if shot else None
    if now != box:
        shot.savev(os.path.join(artifacts, "start-moved.png"), "png", [], [])
        fail(f"the picture first showed at {box}, later at {now}")
    last_shot = shot
    # Counted once Browse has selected the picture, which it records as its folder's position.
    if agreeing or folder in positions():
        agreeing += 1
last_shot.savev(os.path.join(artifacts, "start-settled.png"), "png", [], [])
print(f"start-flow: the picture stayed at {box} from its first frame on screen")
end(app)
