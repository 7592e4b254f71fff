"""What the desktop flows share: failing with the program's log, bounded waits on a condition,
PNG files, the settings record seeded with accepted terms, the window manager's list and the
screen's pixels."""
import json
import os
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ACCEPTED_TERMS = {"accepted_legal_revision": "2026-07-01", "accepted_locale": "en-US",
                  "accepted_at": "2026-08-01T00:00:00.000Z"}


class Flow:
    """One flow's failure path: its name, the program's log printed after the reason, the child
    processes killed, and `before_fail` (a screenshot, say) run first."""

    def __init__(self, name, log_path, before_fail=None):
        self.name, self.log_path, self.before_fail = name, log_path, before_fail
        self.children = []

    def fail(self, message):
        print(f"{self.name}: FAIL: {message}")
        if self.before_fail:
            self.before_fail()
        for child in self.children:
            if child.poll() is None:
                child.kill()
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                print("--- program log\n" + log.read())
        except OSError:
            pass
        sys.exit(1)

    def wait_for(self, seconds, condition, what, interval=0.05):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(interval)
        self.fail(f"timed out waiting for {what}")


def end(proc, seconds=30):
    """Asks the program to end and waits for it; kills it when it will not."""
    proc.terminate()
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def png(path, width, height, colour):
    """An RGB PNG of one colour, or of colour(x, y) for each pixel."""
    if callable(colour):
        rows = b"".join(b"\x00" + b"".join(bytes(colour(x, y)) for x in range(width)) for y in range(height))
    else:
        rows = (b"\x00" + bytes(colour) * width) * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def state_path():
    return os.path.join(os.environ["XDG_DATA_HOME"], "vistelo", "state.json")


def seed_state(**keys):
    """state.json with the terms accepted and `keys`, before the program starts."""
    os.makedirs(os.path.dirname(state_path()), exist_ok=True)
    with open(state_path(), "w", encoding="utf-8") as f:
        json.dump({**ACCEPTED_TERMS, **keys}, f)


def stored():
    """The settings record as the program last wrote it ({} while it is unreadable)."""
    try:
        with open(state_path(), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def windows():
    """(id, x, y, width, height, title) of every window the window manager lists."""
    out = subprocess.run(["wmctrl", "-lG"], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        parts = line.split(None, 7)
        if len(parts) == 8:
            rows.append((parts[0], *map(int, parts[2:6]), parts[7]))
    return rows


def pixel(x, y):
    """The screen's colour at x, y as the X server has it."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1)
    return tuple(shot.get_pixels()[:3]) if shot else None


def region(x, y, width, height):
    """The screen's colours in a rectangle, as a function of (x, y) within it; None when unreadable."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    if not shot:
        return None
    data, stride, step = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    return lambda px, py: tuple(data[py * stride + px * step:py * stride + px * step + 3])


def screenshot(path):
    """The whole screen saved as PNG; False when it could not be taken or is blank."""
    return subprocess.run(["/usr/bin/python3", os.path.join(HERE, "screenshot.py"), path]).returncode == 0
