#!/usr/bin/python3
"""The real desktop program answering the real vistelo-cli under Xvfb + openbox.

Run with HOME, XDG folders and VISTELO_CACHE_DIR already temporary (the tier sets them):
    automation_flow.py LAUNCHER CLI WORK ARTIFACTS
The first request is cold (the program starts with it), every later one is warm (a later
launch hands it over). Each must come back as a real acknowledgement: ok, command, workspace
and key metrics; a workspace or pin core that has not landed yet answers with its
"not ready" / "not available" failure instead. Every wait is bounded; no fixed sleeps.
"""
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, region, seed_state  # noqa: E402
from flow import png as png_file  # noqa: E402
from flow import screenshot as save_screen  # noqa: E402

launcher, cli, work, artifacts = sys.argv[1:5]
log_path = os.path.join(work, "automation.log")
flow = Flow("automation-flow", log_path)
fail, wait_for = flow.fail, flow.wait_for


def png(path, width=32, height=24):
    png_file(path, width, height, lambda x, y: (x * 7 % 256, y * 9 % 256, 128))


# ---- fixtures: accepted terms, images, folders, a recording wrapper for the launcher ----
seed_state()
pics = os.path.join(work, "pics")
other = os.path.join(work, "other")
elsewhere = os.path.join(work, "elsewhere")
for folder in (pics, other, os.path.join(elsewhere, "sub")):
    os.makedirs(folder, exist_ok=True)
for name in ("a.png", "b.png"):
    png(os.path.join(pics, name))
    png(os.path.join(other, name))
png(os.path.join(elsewhere, "sub", "c.png"))

pids_file = os.path.join(work, "pids")
wrapper = os.path.join(work, "vistelo-wrapper")
with open(wrapper, "w", encoding="utf-8") as f:
    # The launcher execs the program in place, so the first pid written is the program's.
    f.write(f'#!/bin/sh\necho $$ >> "{pids_file}"\nexec "{launcher}" "$@" >> "{log_path}" 2>&1\n')
os.chmod(wrapper, 0o755)
env = dict(os.environ, VISTELO_APP_BIN=wrapper)

requests_dir = os.path.join(os.environ["VISTELO_CACHE_DIR"], "automation-requests")
os.makedirs(requests_dir, exist_ok=True)


def read_ack(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


# ---- cold: the program starts with a request and answers it once its page is up ----
cold_request = os.path.join(requests_dir, "cold.json")
cold_ack = os.path.join(requests_dir, "cold.ack.json")
with open(cold_request, "w", encoding="utf-8") as f:
    json.dump({"command": "snapshot", "json": True, "wait": True, "focus": True, "output_dir": None,
               "label": "cold", "ack_path": cold_ack, "workspace": None, "pin_id": None, "format": "png",
               "include_ui": True, "output": None}, f)
app = subprocess.Popen([wrapper, "--vistelo-automation-request", cold_request], env=env,
                       stdin=subprocess.DEVNULL)
ack = wait_for(90, lambda: read_ack(cold_ack), "the cold snapshot's acknowledgement")
if not (ack["ok"] and ack["command"] == "snapshot" and ack["message"] == "Accepted Vistelo snapshot request."
        and ack["warnings"] == ["Snapshot visual export is not implemented yet."]):
    fail(f"cold snapshot ACK: {ack}")
print("ok   cold snapshot")


# ---- warm: every command through the real vistelo-cli ----
def cli_json(*args, cwd=work):
    proc = subprocess.run([cli, "--json", *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=60)
    try:
        result = json.loads(proc.stdout)
    except ValueError:
        fail(f"vistelo-cli {' '.join(args)}: status {proc.returncode}, output {proc.stdout!r} {proc.stderr!r}")
    if (proc.returncode == 0) != bool(result.get("ok")):
        fail(f"vistelo-cli {' '.join(args)}: status {proc.returncode} for {result}")
    return result


def not_ready(name):
    return {"ok": False, "error_code": "frontend_error", "message": f"{name} workspace is not ready"}


def matches(result, want):
    return all(result.get(k) == v for k, v in want.items())


a_png, b_png = os.path.join(pics, "a.png"), os.path.join(pics, "b.png")
cases = [
    # name, arguments, command, workspace, the answer once the workspace works, the answer before
    ("show image", ["show", "--image", a_png], "show", "free-compare",
     {"ok": True, "metrics": {"active_tab": "multi", "image": a_png, "images_count": 1}}, None),
    ("show folder with select", ["show", "--folder", pics, "--select", "b.png"], "show", "browse",
     {"ok": True, "metrics": {"active_tab": "single", "image": None, "folder": pics}}, not_ready("Browse")),
    ("compare", ["compare", "--a", a_png, "--b", b_png, "--mode", "overlay"], "compare", "compare",
     {"ok": True}, not_ready("Folder Compare")),
    ("pin image", ["pin", "--image", a_png], "pin", "pin", {"ok": True}, None),
    # Browse still shows b.png from the show request above.
    ("pin current view", ["pin", "--current"], "pin", "pin", {"ok": True, "metrics": {"source": "browse"}}, None),
    ("board", ["board", "--folder", pics, "--replace"], "board", "free-compare",
     {"ok": True, "metrics": {"active_tab": "multi", "images_count": 2, "folder": pics}}, None),
    # The board's first tile, a.png, as an image pin; the pin id is checked below.
    ("pin free compare", ["pin", "--current", "--source", "free-compare"], "pin", "pin",
     {"ok": True, "message": "Pinned current Vistelo Free Compare image."}, None),
    ("dir-compare", ["dir-compare", "--a-dir", pics, "--b-dir", other], "dir-compare", "compare",
     {"ok": True, "metrics": {"active_tab": "compare", "folder_a": pics, "folder_b": other,
                              "images_a_count": 2, "images_b_count": 2, "mode": "side-by-side"}}, None),
    ("snapshot", ["snapshot", "--workspace", "browse"], "snapshot", "browse",
     {"ok": True, "warnings": ["Snapshot visual export is not implemented yet."]}, None),
    ("clipboard-watch on", ["clipboard-watch", "--on"], "clipboard-watch", None,
     {"ok": True, "metrics": {"enabled": True, "paused": False, "shortcut": "Ctrl+Alt+A", "position": "auto"}}, None),
    ("clipboard-watch off", ["clipboard-watch", "--off"], "clipboard-watch", None,
     {"ok": True, "metrics": {"enabled": False, "paused": False, "shortcut": "Ctrl+Alt+A", "position": "auto"}}, None),
]
# Pins by title: strips come and go as the pages hide them, so a count of all windows says little.
def pins_shown():
    lines = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout.splitlines()
    return [line.split()[0] for line in lines if line.endswith(" Vistelo Pin")]


for name, args, command, workspace, working, before in cases:
    pins_before = len(pins_shown())
    result = cli_json(*args)
    if result.get("command") != command or result.get("workspace") != workspace:
        fail(f"{name}: {result}")
    good = matches(result, working) and (result["ok"] or working.get("ok") is False)
    if not (good or (before is not None and matches(result, before))):
        fail(f"{name}: unexpected acknowledgement {result}")
    if name == "pin free compare":
        metrics = result.get("metrics", {})
        if sorted(metrics) != ["image", "pin_id", "source"] or metrics["image"] != a_png \
                or metrics["source"] != "free-compare" or not str(metrics["pin_id"]):
            fail(f"{name}: metrics {metrics}")
    if name.startswith("pin ") and result["ok"]:
        # A real window above the others.
        wait_for(20, lambda: len(pins_shown()) > pins_before, "the pin window")
        newest = pins_shown()[-1]
        state = subprocess.run(["xprop", "-id", newest, "_NET_WM_STATE"], capture_output=True, text=True).stdout
        if "_NET_WM_STATE_ABOVE" not in state:
            fail(f"the pin window is not kept above: {state}")
    print(f"ok   {name}: ok={result['ok']} {result['message']}")

# ---- a board with no room for every image names the ones left out, in text and in JSON ----
# The board holds the two pictures of pics since the board request above.
text = subprocess.run([cli, "board", "--images", *([a_png] * 8)], env=env, cwd=work, capture_output=True, text=True,
                      timeout=60)
left_out = f"Not added: {a_png} (Free Compare holds at most 9 images)."
if text.returncode != 0 or text.stdout.splitlines() != ["Opened Vistelo Free Compare.", f"Warning: {left_out}"]:
    fail(f"board past its room: status {text.returncode}, output {text.stdout!r} {text.stderr!r}")
full = cli_json("board", "--images", b_png)
if full.get("ok") is not False or full.get("error_code") != "frontend_error" \
        or full.get("warnings") != [f"Not added: {b_png} (Free Compare holds at most 9 images)."]:
    fail(f"board onto a full board: {full}")
print("ok   a board past its room names what it left out; onto a full board it fails")

# ---- a requested pin size is the window's size, whatever the picture's proportions ----
def geometry_of(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(item.split("=", 1) for item in out.split() if "=" in item)
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


four_three = os.path.join(work, "four-three.png")
png(four_three, 400, 300)
for size in ((240, 160), (200, 100)):
    shown_before = set(pins_shown())
    result = cli_json("pin", "--image", four_three, "--size", f"{size[0]}x{size[1]}")
    if not result.get("ok"):
        fail(f"pin --size {size}: {result}")
    new_pin = wait_for(20, lambda: [p for p in pins_shown() if p not in shown_before], "the sized pin")[0]
    # The window manager has mapped it (it is listed); its hints act from then on.
    wait_for(20, lambda: geometry_of(new_pin) == size, f"a {size[0]}x{size[1]} pin ({geometry_of(new_pin)})")
    print(f"ok   pin --size {size[0]}x{size[1]} on a 4:3 picture is {size[0]}x{size[1]}")

# ---- a pinned file overwritten by another program is shown again once its pin gains the focus ----
def centre_colour(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(item.split("=", 1) for item in out.split() if "=" in item)
    x = int(values.get("X", 0)) + int(values.get("WIDTH", 0)) // 2
    y = int(values.get("Y", 0)) + int(values.get("HEIGHT", 0)) // 2
    raw = subprocess.run(["/usr/bin/import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True).stdout
    return tuple(raw[:3])


def coloured(window, want):
    got = centre_colour(window)
    return len(got) == 3 and all(abs(a - b) <= 16 for a, b in zip(got, want))


RED, GREEN = (220, 30, 30), (30, 200, 60)
changing = os.path.join(work, "changing.png")
png_file(changing, 300, 200, lambda x, y: RED)
shown_before = set(pins_shown())
if not cli_json("pin", "--image", changing).get("ok"):
    fail("pin --image changing.png")
changing_pin = wait_for(20, lambda: [p for p in pins_shown() if p not in shown_before], "the pin of changing.png")[0]
# A pin that maps without the focus may be stacked under the earlier pins, which overlap it.
subprocess.run(["xdotool", "windowraise", changing_pin], timeout=20)
wait_for(20, lambda: coloured(changing_pin, RED), f"the pin red ({centre_colour(changing_pin)})")
png_file(changing, 300, 200, lambda x, y: GREEN)
other_pin = next(p for p in pins_shown() if p != changing_pin)
for window in (other_pin, changing_pin):
    subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=20)
wait_for(20, lambda: coloured(changing_pin, GREEN), f"the pin green once focused ({centre_colour(changing_pin)})")
if not save_screen(os.path.join(artifacts, "automation-flow-changed-pin.png")):
    fail("screenshot")
print("ok   a pinned file overwritten elsewhere is shown again when its pin gains the focus")


# ---- a photo turned by its orientation tag pins upright, its window of the picture's shape ----
def with_orientation(jpeg, orientation):
    """The JPEG with an EXIF segment holding only `orientation`, right after its start."""
    exif = (b"Exif\0\0II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) +
            struct.pack("<I", 0))
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + jpeg[2:]


# Stored 600 x 400: the left half red, the right half blue, a green corner at the top left.
# Turned a quarter right it shows 400 x 600: red above, blue below, the green corner top right.
stored_png, turned = os.path.join(work, "stored.png"), os.path.join(work, "turned.jpg")
png_file(stored_png, 600, 400, lambda x, y: (40, 190, 60) if x < 100 and y < 60 else (210, 40, 40) if x < 300 else (40, 60, 210))
subprocess.run(["/usr/bin/convert", stored_png, "-quality", "95", turned], check=True, timeout=60)
with open(turned, "rb") as f:
    jpeg = f.read()
with open(turned, "wb") as f:
    f.write(with_orientation(jpeg, 6))
shown_before = set(pins_shown())
result = cli_json("pin", "--image", turned)
if not result.get("ok"):
    fail(f"pin of a turned photo: {result}")
new_pin = wait_for(20, lambda: [p for p in pins_shown() if p not in shown_before], "the turned photo's pin")[0]
wait_for(20, lambda: geometry_of(new_pin) == (320, 480), f"a 320x480 pin of the turned photo ({geometry_of(new_pin)})")


# Inside every edge of the window, the picture: no band of the page's background anywhere.
upright = {(4, 4): (210, 40, 40), (160, 4): (210, 40, 40), (315, 4): (40, 190, 60), (4, 236): (210, 40, 40),
           (315, 236): (210, 40, 40), (4, 475): (40, 60, 210), (160, 475): (40, 60, 210), (315, 475): (40, 60, 210)}
last_seen = {}


def pin_shows_upright():
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", new_pin], capture_output=True, text=True).stdout
    at = dict(item.split("=", 1) for item in out.split() if "=" in item)
    colours = region(int(at["X"]), int(at["Y"]), 320, 480)
    seen = {point: colours(*point) for point in upright} if colours else {}
    if seen != last_seen:
        print(f"     the turned photo's pin shows {seen}")
        last_seen.clear()
        last_seen.update(seen)
    return bool(seen) and all(all(abs(a - b) <= 24 for a, b in zip(seen[p], c)) for p, c in upright.items())


wait_for(20, pin_shows_upright, "the turned photo upright from edge to edge of its pin", interval=0.5)
save_screen(os.path.join(artifacts, "pin-turned-photo.png"))
print("ok   a photo turned by its orientation tag pins upright, 320x480")

# ---- one MCP session (the official SDK client) against the same running program ----
mcp_client = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mcp", "real_desktop.mjs")
mcp = subprocess.run(["node", mcp_client, cli, work], env=env, capture_output=True, text=True, timeout=120)
if mcp.returncode != 0:
    fail(f"MCP session: {mcp.stdout} {mcp.stderr}")
print("ok   " + mcp.stdout.strip())

# ---- a later launch with a relative image path typed in another folder ----
later = subprocess.run([wrapper, "sub/c.png"], cwd=elsewhere, env=env, timeout=30)
if later.returncode != 0:
    fail(f"later launch with a relative path exited {later.returncode}")
if app.poll() is not None:
    fail(f"the program ended ({app.returncode}) after a later launch")
print("ok   later launch with a relative path")


# ---- a later launch naming a folder opens Browse on it ----
def recent_folders():
    try:
        with open(os.path.join(os.environ["XDG_DATA_HOME"], "vistelo", "history.json"), encoding="utf-8") as f:
            return [entry.get("folder") for entry in json.load(f).get("single_folder_history", [])]
    except (OSError, ValueError, AttributeError):
        return []


later = subprocess.run([wrapper, "sub"], cwd=elsewhere, env=env, timeout=30)
if later.returncode != 0:
    fail(f"later launch with a folder exited {later.returncode}")
folder = os.path.join(elsewhere, "sub")
wait_for(30, lambda: recent_folders()[:1] == [folder], f"Browse opened on {folder} ({recent_folders()})")
if not save_screen(os.path.join(artifacts, "automation-flow-folder.png")):
    fail("screenshot")
print("ok   later launch with a folder opens Browse on it")

# ---- "vistelo ./x.png" typed inside a folder opens that folder under its one name ----
names = os.path.join(work, "names")
os.makedirs(names, exist_ok=True)
png(os.path.join(names, "x.png"))
for args, cwd, top in ((["names/x.png"], work, names), (["sub"], elsewhere, folder), (["./x.png"], names, None)):
    later = subprocess.run([wrapper, *args], cwd=cwd, env=env, timeout=30)
    if later.returncode != 0:
        fail(f"later launch {args} exited {later.returncode}")
    if top:
        wait_for(30, lambda: recent_folders()[:1] == [top], f"Browse opened on {top} ({recent_folders()})")
wait_for(30, lambda: recent_folders()[0].startswith(names), f"Browse opened on names again ({recent_folders()})")
if [f for f in recent_folders() if f.startswith(names)] != [names]:
    fail(f"one folder in the history under more than one name: {recent_folders()}")
print("ok   a later launch of ./x.png inside a folder keeps one history entry for it")


# ---- special files in the program's own inputs are read failures, not stalls ----
def programs():
    """How many of this flow's launches became a program: the launcher execs vistelo-app in
    place, while one that hands its message over ends as itself."""
    with open(pids_file, encoding="utf-8") as f:
        pids = f.read().split()
    running = 0
    for pid in pids:
        try:
            running += os.readlink(f"/proc/{pid}/exe").endswith("/vistelo-app")
        except OSError:
            pass
    return running


fifo = os.path.join(work, "request.fifo")
os.mkfifo(fifo)
handoffs = os.path.join(requests_dir, "handoffs")
os.makedirs(handoffs, exist_ok=True)
os.mkfifo(os.path.join(handoffs, "a-is-fifo.handoff"))
os.symlink(fifo, os.path.join(handoffs, "b-links-fifo.handoff"))
with open(os.path.join(handoffs, "c-names-zero.handoff"), "w", encoding="utf-8") as f:
    f.write("/dev/zero")
for args in (["--vistelo-automation-request", fifo], ["--vistelo-automation-request", "/dev/zero"], []):
    later = subprocess.run([wrapper, *args], env=env, timeout=30)
    if later.returncode != 0:
        fail(f"later launch {args} exited {later.returncode}")
wait_for(20, lambda: not os.listdir(handoffs), f"the special markers consumed ({os.listdir(handoffs)})")
result = cli_json("clipboard-watch", "--off")
if not result.get("ok"):
    fail(f"a request after the special files: {result}")
print("ok   FIFO and /dev/zero requests and markers are dropped; the program still answers")

# ---- silent connections to the instance socket hold up no later launch ----
import socket  # noqa: E402

silent = []
for _ in range(4):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "vistelo.sock"))
    silent.append(conn)
result = cli_json("clipboard-watch", "--off")
if not result.get("ok") or programs() != 1:
    fail(f"a launch behind silent connections: {result}, {programs()} programs running")
with open(log_path, encoding="utf-8", errors="replace") as log:
    if "Single instance unavailable" in log.read():
        fail("a later launch went around the running instance")
for conn in silent:
    conn.close()
print("ok   four silent connections hold up no later launch; one program carries it out")

if not save_screen(os.path.join(artifacts, "automation-flow.png")):
    fail("screenshot")

# Escape closes each pin with its strip, so only the main window is left to close.
def pin_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vistelo Pin$"], capture_output=True, text=True)
    return found.stdout.split()
for pin in pin_windows():
    subprocess.run(["xdotool", "windowactivate", "--sync", pin], timeout=20)
    subprocess.run(["xdotool", "key", "Escape"], timeout=20)
wait_for(20, lambda: not pin_windows(), "the pins closed by Escape")
print("ok   pins closed by Escape")

subprocess.run(["wmctrl", "-c", "Vistelo"])
try:
    app.wait(timeout=20)
except subprocess.TimeoutExpired:
    app.kill()
    app.wait()
    fail("the program did not end after its window closed")
print(f"automation-flow: passed, program exit status {app.returncode}")
