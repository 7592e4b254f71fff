#!/usr/bin/python3
"""Auto-pin latency under Xvfb + openbox: from another program taking CLIPBOARD ownership of
a 1920x1080 PNG to the pin window mapped with its picture drawn, against the floor program
in the same run. Prints each phase per run, then the medians and the ratio, and what listening
for copies costs in PSS while nothing is copied (the pin page loaded ahead)."""
import json
import os
import queue
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

build, root, work = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "bench", "lib"))
from procs import pss_mib  # noqa: E402

RUNS = 5
SETTLE_MS = 180
owner_py = os.path.join(root, "tests/e2e/desktop/clipboard_owner.py")
clipboard_dir = os.path.join(os.environ["VISTELO_CACHE_DIR"], "clipboard")


def png(path, colour):
    row = b"\x00" + bytes(colour) * 1920
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1920, 1080, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row * 1080)) + chunk(b"IEND", b""))


def windows(title):
    out = subprocess.run(["wmctrl", "-lG"], capture_output=True, text=True).stdout.splitlines()
    return [(f[0], *map(int, f[2:6])) for f in (line.split(None, 7) for line in out) if len(f) == 8 and f[7] == title]


def pixel(x, y):
    pb = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(pb.get_pixels()[:3]) if pb else None


def wait(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.002)
    sys.exit(f"bench autopin: timed out waiting for {what}")


class Owner:
    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", owner_py], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l.strip()) for l in self.proc.stdout], daemon=True).start()

    def copy(self, path):
        start = time.monotonic()
        self.proc.stdin.write(f"image {path}\n")
        self.proc.stdin.flush()
        return start


def measure(title, owner, run):
    colour = (200 + run * 10, 40 + run, 60)
    path = os.path.join(work, f"{title}-{run}.png")
    png(path, colour)
    before = {w[0] for w in windows(title)}
    files_before = set(os.listdir(clipboard_dir)) if os.path.isdir(clipboard_dir) else set()
    start = owner.copy(path)
    written = None
    while True:  # the program's PNG copy appears (renamed into place whole) before its window
        if written is None and title == "Vistelo Pin" and os.path.isdir(clipboard_dir) and \
                {f for f in os.listdir(clipboard_dir) if f.endswith(".png")} - files_before:
            written = time.monotonic()
        new = [w for w in windows(title) if w[0] not in before]
        if new:
            break
        if time.monotonic() - start > 60:
            sys.exit(f"bench autopin: timed out waiting for the {title} window")
        time.sleep(0.002)
    new = new[0]
    mapped = time.monotonic()
    if written is not None:
        print(f"autopin: {title} run {run + 1}: PNG copy written {(written - start) * 1000:.0f} ms", flush=True)
    _, x, y, w, h = new
    close = lambda p: p is not None and all(abs(a - b) <= 8 for a, b in zip(p, colour))
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not close(pixel(x + w // 2, y + h // 2)):
        time.sleep(0.002)
    drawn = time.monotonic() if close(pixel(x + w // 2, y + h // 2)) else None
    return (mapped - start) * 1000, None if drawn is None else (drawn - start) * 1000


def series(title, owner):
    """Medians of mapped and drawn; drawn is None when a picture never showed."""
    mapped_all, drawn_all = [], []
    for run in range(RUNS):
        mapped, drawn = measure(title, owner, run)
        shown = "not drawn within 5 s" if drawn is None else f"drawn {drawn:.0f} ms"
        print(f"autopin: {title} run {run + 1}: mapped {mapped:.0f} ms, {shown}", flush=True)
        mapped_all.append(mapped)
        drawn_all.append(drawn)
    drawn = None if None in drawn_all else statistics.median(drawn_all)
    return statistics.median(mapped_all), drawn


owner = Owner()
floor = subprocess.Popen(["/usr/bin/python3", os.path.join(root, "bench/autopin/floor.py")], stdout=subprocess.PIPE,
                         text=True)
if floor.stdout.readline().strip() != "ready":
    sys.exit("bench autopin: the floor program did not start")
floor_mapped, floor_drawn = series("autopin-floor", owner)
floor.terminate()

data = os.path.join(os.environ["XDG_DATA_HOME"], "vistelo")


def page_started():
    # The page saves its whole record once it has started; a copy before that races its start.
    try:
        with open(os.path.join(data, "state.json"), encoding="utf-8") as f:
            return "last_tab" in json.load(f)
    except (OSError, ValueError):
        return False


def start():
    """The program with auto-pin off (switched on later), its main page started."""
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "state.json"), "w", encoding="utf-8") as f:
        json.dump({"accepted_legal_revision": "2026-07-01", "accepted_locale": "en-US",
                   "accepted_at": "2026-08-01T00:00:00.000Z", "clipboard_auto_pin_enabled": False,
                   "clipboard_auto_pin_position": "top-left"}, f)
    started = subprocess.Popen([os.path.join(build, "vistelo")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait(lambda: windows("Vistelo"), "the main window", 90)
    wait(page_started, "the main page's start", 90)
    return started


def settled_pss(started):
    """PSS of the program's processes once what it loads or drops is done: the median of samples
    over two seconds."""
    time.sleep(3)
    samples = []
    for _ in range(10):
        samples.append(pss_mib(started.pid))
        time.sleep(0.2)
    return statistics.median(samples)


def switch(on):
    done = subprocess.run([os.path.join(build, "vistelo-cli"), "--json", "clipboard-watch", "--on" if on else "--off"],
                          capture_output=True, text=True, timeout=60)
    try:
        ok = json.loads(done.stdout).get("ok") is True
    except ValueError:
        ok = False
    if not ok:
        sys.exit(f"bench autopin: clipboard-watch failed: {done.stdout} {done.stderr}")


# What listening costs while nothing is copied, in one process: auto-pin switched on and off
# three times; the main page's own collections move the total by more than the cost itself.
app = start()
time.sleep(3)
costs = []
off_pss = settled_pss(app)
for turn in range(3):
    switch(True)
    on_pss = settled_pss(app)
    costs.append(on_pss - off_pss)
    if turn < 2:
        switch(False)
        off_pss = settled_pss(app)
ours_mapped, ours_drawn = series("Vistelo Pin", owner)
app.terminate()
owner.proc.stdin.close()
print(f"autopin: PSS while waiting: listening costs {statistics.median(costs):.1f} MiB "
      f"(on minus off, each turn: {', '.join(f'{c:.1f}' for c in costs)}; goal <= 30)")

for phase, ours, floor_ms in (("mapped", ours_mapped, floor_mapped), ("drawn", ours_drawn, floor_drawn)):
    if ours is None or floor_ms is None:
        print(f"autopin: {phase}: no figure (a picture did not show within 5 s)")
        continue
    without = ours - SETTLE_MS
    print(f"autopin: {phase}: ours {ours:.0f} ms, without the {SETTLE_MS} ms settle {without:.0f} ms, "
          f"floor {floor_ms:.0f} ms, ratio {without / floor_ms:.2f} (goal <= 2.00)")
