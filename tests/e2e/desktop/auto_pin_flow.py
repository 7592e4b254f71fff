#!/usr/bin/python3
"""Clipboard auto-pin in the real desktop program under Xvfb + openbox.

Run with HOME, XDG folders and VISTELO_CACHE_DIR already temporary (the tier sets them):
    auto_pin_flow.py LAUNCHER CLI WORK ARTIFACTS
Another program (clipboard_owner.py) owns CLIPBOARD: a copied picture opens a pin kept above
the others, up and left of the pointer, showing it; text and the same picture again open
none; an owner that never answers holds up no later copy; a photo-sized copy pins shrunk with
its corner at the pointer; the global shortcut held down pauses once; a key another program
grabbed is refused. Every wait is bounded and waits on a condition.
"""
import json
import os
import queue
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, pixel, png, region, screenshot, seed_state, stored, windows  # noqa: E402

launcher, cli, work, artifacts = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
log_path = os.path.join(work, "auto-pin.log")
flow = Flow("auto-pin-flow", log_path)
fail, wait_for, children = flow.fail, flow.wait_for, flow.children


def pins():
    """(id, x, y, width, height) of every window titled "Vistelo Pin", as the X server has it."""
    out = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout.splitlines()
    found = []
    for line in out:
        fields = line.split(None, 3)
        if len(fields) == 4 and fields[3] == "Vistelo Pin":
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", fields[0]], capture_output=True,
                                      text=True).stdout
            values = dict(item.split("=", 1) for item in geometry.split() if "=" in item)
            if all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")):
                found.append((fields[0], *(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))))
    return found


seed_state(clipboard_auto_pin_enabled=True, clipboard_auto_pin_position="auto")


red, blue = os.path.join(work, "red.png"), os.path.join(work, "blue.png")
png(red, 160, 120, (220, 30, 30))
png(blue, 120, 90, (30, 30, 220))
green = os.path.join(work, "green.png")
png(green, 100, 80, (30, 200, 30))

log = open(log_path, "w")
app = subprocess.Popen([launcher], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
children.append(app)
wait_for(90, lambda: any(w[5] == "Vistelo" for w in windows()), "the main window")

owner = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "clipboard_owner.py")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
children.append(owner)
said = queue.Queue()
threading.Thread(target=lambda: [said.put(line.strip()) for line in owner.stdout], daemon=True).start()


def owner_says(what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if said.get(timeout=0.2) == what:
                return
        except queue.Empty:
            pass
    fail(f"the clipboard owner never said {what!r}")


def copy(command):
    while not said.empty():  # what the owner said of an earlier copy
        said.get_nowait()
    owner.stdin.write(command + "\n")
    owner.stdin.flush()
    owner_says("owned")


def up_left_of(pin, x, y):
    _, left, top, width, height = pin
    return left < x and top < y and abs(left + width - x) <= 2 and abs(top + height - y) <= 2


def pin_at_pointer(size, x, y, what, seconds=30):
    """The pin of that size whose bottom-right corner is at the pointer; all pins on failure."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = [p for p in pins() if p[3:] == size and up_left_of(p, x, y)]
        if found:
            return found[0]
        time.sleep(0.05)
    fail(f"no {size[0]}x{size[1]} pin up and left of the pointer at {x},{y} ({what}): {pins()}")


# A copied picture: one pin, kept above, its corner at the pointer.
subprocess.run(["xdotool", "mousemove", "--sync", "900", "700"], check=True)
copy(f"image {red}")
first = pin_at_pointer((160, 120), 900, 700, "the first copy")
if len(pins()) != 1:
    fail(f"one copy opened {len(pins())} pins: {pins()}")
net_state = subprocess.run(["xprop", "-id", first[0], "_NET_WM_STATE"], capture_output=True, text=True).stdout
if "_NET_WM_STATE_ABOVE" not in net_state:
    fail(f"the pin is not kept above: {net_state}")
centre = (first[1] + first[3] // 2, first[2] + first[4] // 2)
wait_for(30, lambda: pixel(*centre) == (220, 30, 30), f"the picture drawn in the pin (at {centre}: {pixel(*centre)})")
wait_for(20, lambda: screenshot(os.path.join(artifacts, "auto-pin.png")), "a screenshot")
print("ok   a copied picture opens a pin above the others, up and left of the pointer, and shows it")

# Text, then the same picture again, read and dropped; then a new picture, the marker: the
# worker handles changes in order, so once its pin shows, any pin of the two before would too.
# The pointer moves first: a cycle reads it before its settle, in which a later copy may
# already be the one it reads.
subprocess.run(["xdotool", "mousemove", "--sync", "1300", "850"], check=True)
copy("text just words")
copy(f"image {red}")
owner_says("served image/png")
copy(f"image {blue}")
pin_at_pointer((120, 90), 1300, 850, "a new picture after text and the same one")
if sorted(p[3:] for p in pins()) != [(120, 90), (160, 120)]:
    fail(f"text, the same picture and a new one did not open exactly one pin: {pins()}")
print("ok   text and the same picture open none; a new picture opens one at the pointer")

# A PNG cut in half and one that is only a header claiming 8192 x 8192, then a new picture:
# the two broken ones end their cycles with no PNG file, no pin and no session record.
def entries(name):
    try:
        return len(os.listdir(os.path.join(os.environ["VISTELO_CACHE_DIR"], name)))
    except OSError:
        return 0


whole = os.path.join(work, "whole.png")
png(whole, 64, 64, lambda x, y: (x * 4, y * 4, 90))
with open(whole, "rb") as f:
    data = f.read()
half, header = os.path.join(work, "half.png"), os.path.join(work, "header.png")
with open(half, "wb") as f:
    f.write(data[:len(data) // 2])
ihdr = b"IHDR" + struct.pack(">IIBBBBB", 8192, 8192, 8, 6, 0, 0, 0)
with open(header, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr + struct.pack(">I", zlib.crc32(ihdr)))
yellow = os.path.join(work, "yellow.png")
png(yellow, 90, 70, (220, 200, 30))
files_before, sessions_before = entries("clipboard"), entries("pin-sessions")
for broken in (half, header):
    copy(f"image {broken}")
    owner_says("served image/png")
copy(f"image {yellow}")
pin_at_pointer((90, 70), 1300, 850, "a new picture after two broken ones")
if sorted(p[3:] for p in pins()) != [(90, 70), (120, 90), (160, 120)]:
    fail(f"the broken pictures opened pins: {pins()}")
if (entries("clipboard"), entries("pin-sessions")) != (files_before + 1, sessions_before + 1):
    fail(f"the broken pictures left files: {entries('clipboard')} clipboard PNGs (before {files_before}), "
         f"{entries('pin-sessions')} sessions (before {sessions_before})")
print("ok   a PNG cut short and a header alone open no pin and leave no file")

# An owner that never answers, then a new picture: the next copy ends the unanswered request,
# so its pin does not wait for GTK to give up on the silent one (30 s).
copy("silent")
owner_says("asked")
copy(f"image {green}")
pin_at_pointer((100, 80), 1300, 850, "a new picture after an owner that did not answer", seconds=15)
print("ok   an owner that never answers holds up no later copy")

# A photo-sized copy pins at the size rule's 480 x 320, and that window's corner is at the
# pointer: placing it by the picture's own size put it in the screen's corner.
large = os.path.join(work, "large.png")
png(large, 3000, 2000, (200, 40, 160))
subprocess.run(["xdotool", "mousemove", "--sync", "1100", "600"], check=True)
copy(f"image {large}")
big = pin_at_pointer((480, 320), 1100, 600, "a 3000x2000 copy")
centre = (big[1] + 240, big[2] + 160)
wait_for(30, lambda: pixel(*centre) == (200, 40, 160), f"the large picture drawn in its pin (at {centre}: {pixel(*centre)})")
wait_for(20, lambda: screenshot(os.path.join(artifacts, "auto-pin-large.png")), "a screenshot")
print("ok   a 3000x2000 copy pins at 480x320 with its corner at the pointer")

# The shortcut held for a second flips paused once: auto-repeat presses do not fire again.
if stored().get("clipboard_auto_pin_paused"):
    fail("paused before the shortcut")
subprocess.run(["xdotool", "keydown", "ctrl+alt+a"], check=True)
seen = []
until = time.monotonic() + 1.0
while time.monotonic() < until:  # holding the key is the test; the values are watched meanwhile
    seen.append(bool(stored().get("clipboard_auto_pin_paused")))
    time.sleep(0.02)
subprocess.run(["xdotool", "keyup", "ctrl+alt+a"], check=True)
wait_for(10, lambda: stored().get("clipboard_auto_pin_paused") is True, "paused after the shortcut")
# The page saves its whole settings record, debounced: one save it sent before the status
# event reached it may write the old value back once. Auto-repeat presses would flip it again
# and again (one every 40 ms or so).
after = seen[seen.index(True):] if True in seen else []
flips = sum(1 for a, b in zip(after, after[1:]) if a != b)
if flips > 2:
    fail(f"the held shortcut toggled more than once: {seen}")
subprocess.run(["xdotool", "key", "ctrl+alt+a"], check=True)
wait_for(10, lambda: stored().get("clipboard_auto_pin_paused") is False, "resumed by a second press")
print("ok   the held shortcut pauses once; a press resumes")

# A key another program holds is refused, and the refusal is answered.
grab = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "grab_key.py"), "k", "Control", "Shift"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
children.append(grab)
if grab.stdout.readline().strip() != "grabbed":
    fail("the key grabber did not start")
refused = subprocess.run([cli, "--json", "clipboard-watch", "--shortcut", "Ctrl+Shift+K"], capture_output=True,
                         text=True, timeout=60)
answer = json.loads(refused.stdout or "{}")
if answer.get("ok") is not False or "taken by another program" not in answer.get("message", ""):
    fail(f"a taken key was not refused: {answer}")
if stored().get("clipboard_auto_pin_shortcut") != "Ctrl+Alt+A":
    fail("the refused shortcut was stored")
print(f"ok   a taken key is refused: {answer['message']}")

grab.stdin.close()
app.terminate()
app.wait(timeout=20)

# On a display of scale 2 a copied picture pins at its own pixel size, its corner at the
# pointer, each of its pixels one of the screen's.
scaled = subprocess.Popen([launcher], env={**os.environ, "GDK_SCALE": "2"}, stdin=subprocess.DEVNULL, stdout=log,
                          stderr=subprocess.STDOUT)
children.append(scaled)
wait_for(90, lambda: any(w[5] == "Vistelo" for w in windows()), "the main window at scale 2")
checker = os.path.join(work, "checker.png")
png(checker, 200, 120, lambda x, y: (255, 255, 255) if (x + y) % 2 else (0, 0, 0))
subprocess.run(["xdotool", "mousemove", "--sync", "900", "700"], check=True)
copy(f"image {checker}")
pin = pin_at_pointer((200, 120), 900, 700, "a copy on a display of scale 2")


def checker_fault():
    at = region(pin[1], pin[2], 200, 120)
    if at is None:
        return "the pin's pixels could not be read"
    for y in range(120):
        for x in range(200):
            want = (255, 255, 255) if (x + y) % 2 else (0, 0, 0)
            if at(x, y) != want:
                return f"pin pixel ({x},{y}) is {at(x, y)}, not {want}"
    return None


deadline = time.monotonic() + 30
while (fault := checker_fault()) is not None:
    if time.monotonic() > deadline:
        fail(f"the picture is not exact in the pin: {fault}")
    time.sleep(0.05)
wait_for(20, lambda: screenshot(os.path.join(artifacts, "auto-pin-scale2.png")), "a screenshot")
print("ok   at display scale 2 a copied picture pins at its own pixel size at the pointer, pixel for pixel")
owner.stdin.close()
scaled.terminate()
scaled.wait(timeout=20)
print("auto-pin-flow: passed")
