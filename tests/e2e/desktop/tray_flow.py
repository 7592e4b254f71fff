#!/usr/bin/python3
"""The tray icon and its menu in the real desktop program, seen by a panel on a private bus.

Run inside dbus-run-session under Xvfb + openbox, HOME, XDG folders and VISTELO_CACHE_DIR
already temporary (the tier sets them):
    tray_flow.py LAUNCHER CLI WORK ARTIFACTS
sni_host.py stands in for the panel: it takes the item's registration, reads its properties
and its menu, and clicks entries as a panel sends them. Every wait is bounded and waits on a
condition: the registration, the file, the signal, the window, the exit.
"""
import json
import os
import shutil
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, pixel, seed_state, stored, windows  # noqa: E402
from flow import screenshot as save_screen  # noqa: E402
from sni_host import Host, wait_until  # noqa: E402

launcher, cli, work, artifacts = sys.argv[1:5]
log_path = os.path.join(work, "tray.log")


def screenshot(name):
    return save_screen(os.path.join(artifacts, name))


flow = Flow("tray-flow", log_path, before_fail=lambda: screenshot("tray-failed.png"))
fail = flow.fail


# The panel answers the program on the bus, so a wait keeps its loop running.
def wait_for(seconds, condition, what):
    value = wait_until(seconds, condition)
    if not value:
        fail(f"timed out waiting for {what}")
    return value


if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
    fail("no session bus: run inside dbus-run-session")

seed_state(clipboard_auto_pin_enabled=True)


def main_window():
    """The X id of the window titled "Vistelo" while it is mapped, else None."""
    return next((w[0] for w in windows() if w[5] == "Vistelo"), None)


host = Host()  # the panel is there before the program starts, as on a desktop
log = open(log_path, "w")
app = subprocess.Popen([launcher], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
flow.children.append(app)
item = wait_for(90, lambda: host.items and host.items[0], "the tray item's registration")
window = wait_for(60, main_window, "the main window")


def window_area():
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                              text=True).stdout
    g = dict(pair.split("=", 1) for pair in geometry.split() if "=" in pair)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def window_pixels():
    """Colours where the settings panel opens (under the gear, right) and one spot it never covers."""
    left, top, width, _ = window_area()
    spots = [(left + width - 150, top + y) for y in (260, 360, 460, 560)] + [(left + 520, top + 660)]
    return [pixel(x, y) for x, y in spots], (left + 520, top + 660)


def painted():
    """The page is drawn: its window holds more than a few colours."""
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), *window_area())
    data = shot.get_pixels() if shot else b""
    return len({bytes(data[i:i + 3]) for i in range(0, len(data) - 3, max(1, len(data) // 4096))}) > 20


def settings_open():
    colours, _ = window_pixels()
    return painted() and all(c != colours[-1] for c in colours[:-1])


def settings_closed():
    colours, _ = window_pixels()
    return painted() and all(c == colours[-1] for c in colours[:-1])


wait_for(60, settings_closed, "the page drawn with its settings closed")
# The pointer rests off the window, on the panel: moving over the page closes its settings panel.
subprocess.run(["xdotool", "mousemove", "--sync", "5", "5"], check=True)

# ---- the item as a panel reads it: the application's own icon, not a theme's ----
props = host.item_properties(item)
expected = {"Id": "clipboard-auto-pin", "Title": "Vistelo", "Status": "Active", "Category": "ApplicationStatus"}
got = {key: props.get(key) for key in expected}
if got != expected:
    fail(f"item properties {got}")
icon_dir, icon_name = props.get("IconThemePath", ""), props.get("IconName", "")
icon_file = os.path.join(icon_dir, icon_name + ".png")
if not icon_dir.startswith(os.environ["XDG_RUNTIME_DIR"]) or not os.path.isfile(icon_file):
    fail(f"the icon is not the program's own file: IconName {icon_name!r}, IconThemePath {icon_dir!r}")


def window_icon(window_id):
    """The largest picture of the window's _NET_WM_ICON as a pixbuf."""
    text = subprocess.run(["xprop", "-len", "16777216", "-id", window_id, "-notype", "32c", "_NET_WM_ICON"],
                          capture_output=True, text=True).stdout
    values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()] if "=" in text else []
    best, at = None, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        if best is None or width > best[0]:
            best = (width, height, pixels)
        at += 2 + width * height
    if best is None:
        fail(f"the main window has no icon: {text[:200]!r}")
    width, height, pixels = best
    rgba = bytearray()
    for argb in pixels:
        rgba += bytes(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255))
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8, width,
                                           height, width * 4)


def premultiplied(pixbuf, size):
    scaled = pixbuf.scale_simple(size, size, GdkPixbuf.InterpType.BILINEAR)
    data, stride = scaled.get_pixels(), scaled.get_rowstride()
    out = []
    for y in range(size):
        for x in range(size):
            r, g, b, a = data[y * stride + x * 4:y * stride + x * 4 + 4]
            out += [r * a // 255, g * a // 255, b * a // 255, a]
    return out


tray_icon, app_icon = premultiplied(GdkPixbuf.Pixbuf.new_from_file(icon_file), 32), \
    premultiplied(window_icon(window), 32)
difference = sum(abs(a - b) for a, b in zip(tray_icon, app_icon)) / len(tray_icon)
if difference > 8:
    fail(f"the tray icon is not the window's icon (mean difference {difference:.1f})")
# No Activate of its own: a panel then opens the menu on a left click as on a right one.
methods = host.call(item[0], item[1], "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")[0]
if 'name="Activate"' in methods or 'name="ContextMenu"' in methods:
    fail("the item handles clicks on the icon itself")
print(f"ok   the item registers with the application's icon ({icon_name}, mean difference {difference:.1f}) "
      f"and title {props['Title']!r}")

# ---- the menu: eight entries, exact texts, enabled flags ----
bus, menu_path = item[0], props.get("Menu")
if not menu_path or menu_path == "/":
    fail(f"the item has no menu: {props.get('Menu')!r}")
if host.wait_for_menu(bus, menu_path) is None:
    fail(f"the item's menu {menu_path} never answered on the bus")
host.listen_to_menu(bus, menu_path)
SEP = ("separator", None, False)


def menu_as_seen():
    """(type, label, enabled) per entry, with an entry's other decorations refused."""
    seen = []
    for entry in host.menu_entries(bus, menu_path):
        extra = {k for k in entry if k not in ("id", "children", "label", "enabled", "type", "visible")}
        if extra or entry["children"] or entry.get("visible", True) is False:
            fail(f"entry {entry} has a decoration, a submenu or is hidden")
        seen.append((entry.get("type", "standard"), entry.get("label"), entry.get("enabled", True)))
    return seen


def menu_for(state_line, toggle):
    return [("standard", "打开 Vistelo", True), SEP, ("standard", state_line, False),
            ("standard", toggle, True), ("standard", "钉图设置...", True),
            ("standard", "修改自动钉图快捷键...", True), SEP, ("standard", "退出 Vistelo", True)]


listening = menu_for("自动钉图：监听中", "暂停自动钉图")
paused = menu_for("自动钉图：已暂停", "恢复自动钉图")
if menu_as_seen() != listening:
    fail(f"the listening menu is {menu_as_seen()}")
print("ok   the menu while listening: eight entries, exact texts, the status line disabled")


def entry_id(label):
    return next(e["id"] for e in host.menu_entries(bus, menu_path) if e.get("label") == label)


def click_and_see(label, want_paused, want_menu, what):
    """Clicks an entry; the file changes, a menu signal comes, and the menu read then is want_menu."""
    before = len(host.signals)
    host.click(bus, menu_path, entry_id(label))
    wait_for(10, lambda: stored().get("clipboard_auto_pin_paused") is want_paused, f"paused {want_paused} ({what})")
    wait_for(10, lambda: len(host.signals) > before, f"the menu's update signal ({what})")
    wait_for(10, lambda: menu_as_seen() == want_menu, f"the menu {what}")


click_and_see("暂停自动钉图", True, paused, "after the pause entry")
wait_for(20, lambda: screenshot("tray-paused.png"), "a screenshot")
print("ok   the pause entry pauses: state.json says paused and the menu, updated, says so")
click_and_see("恢复自动钉图", False, listening, "after the resume entry")
print("ok   the resume entry resumes and the menu shows listening again")

# ---- the window entries: the main window comes back from the tray, the settings panel with it ----
for label, opens_settings in (("打开 Vistelo", False), ("钉图设置...", True), ("修改自动钉图快捷键...", True)):
    subprocess.run(["wmctrl", "-i", "-c", window], check=True)  # with auto-pin on, closing hides it
    wait_for(20, lambda: main_window() is None, f"the main window hidden before {label}")
    if app.poll() is not None:
        fail(f"closing the main window ended the program (status {app.returncode})")
    host.click(bus, menu_path, entry_id(label))
    if wait_for(20, main_window, f"the main window shown by {label}") != window:
        fail(f"{label} showed another window than the main one")
    wait_for(10, lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
             .stdout.strip() == str(int(window, 16)), f"the main window focused by {label}")
    if not opens_settings:
        wait_for(30, settings_closed, f"the page drawn again without its settings after {label}")
        continue
    wait_for(30, settings_open, f"the settings panel opened by {label}: {window_pixels()[0]}")
    shot = f"tray-{'settings' if label == '钉图设置...' else 'shortcut-settings'}.png"
    wait_for(20, lambda: screenshot(shot), "a screenshot")
    # A pointer moving away from the panel closes it, as the page does for a user.
    _, away = window_pixels()
    subprocess.run(["xdotool", "mousemove", "--sync", str(away[0]), str(away[1])], check=True)
    subprocess.run(["xdotool", "mousemove", "--sync", str(away[0] + 10), str(away[1] + 10)], check=True)
    wait_for(20, settings_closed, f"the settings panel closed by the pointer after {label}")
    subprocess.run(["xdotool", "mousemove", "--sync", "5", "5"], check=True)
print("ok   open, settings and shortcut entries bring the hidden main window back and focus it; "
      "the two settings entries open the settings panel")

# ---- changes from outside the menu rebuild it: off, a new position, on again ----
def from_cli(*args):
    before = len(host.signals)
    done = subprocess.run([cli, "--json", *args], capture_output=True, text=True, timeout=60)
    if json.loads(done.stdout or "{}").get("ok") is not True:
        fail(f"{' '.join(args)} answered {done.stdout}{done.stderr}")
    wait_for(10, lambda: len(host.signals) > before, f"the menu's update signal after {args}")


off = menu_for("自动钉图：未启用", "启用后可在此暂停/恢复")
off[3] = ("standard", "启用后可在此暂停/恢复", False)
from_cli("clipboard-watch", "--off")
wait_for(10, lambda: menu_as_seen() == off, f"the menu while off (it is {menu_as_seen()})")
# Selections run in order on the main thread: once the settings entry clicked after the disabled
# hint has opened the panel, a toggle from the hint would already be in state.json.
host.click(bus, menu_path, entry_id("启用后可在此暂停/恢复"))
host.click(bus, menu_path, entry_id("钉图设置..."))
wait_for(30, settings_open, "the settings panel opened after the hint")
if stored().get("clipboard_auto_pin_paused") is not False:
    fail(f"the disabled hint, clicked, changed paused: {stored()}")
from_cli("clipboard-watch", "--position", "top-left")
if menu_as_seen() != off:
    fail(f"a new position changed the menu's texts: {menu_as_seen()}")
from_cli("clipboard-watch", "--on")
wait_for(10, lambda: menu_as_seen() == listening, f"the menu on again (it is {menu_as_seen()})")
print("ok   off from the command line, the menu shows off and its disabled hint does nothing; a new position "
      "rebuilds it unchanged; on again, it shows listening")

# ---- quit: ends the program with status 0 while auto-pin is on, a pin is open and the main window hidden ----
picture = os.path.join(work, "pin.png")
blue = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 64, 48)
blue.fill(0x3070E0FF)
blue.savev(picture, "png", [], [])
done = subprocess.run([cli, "--json", "pin", "--image", picture], capture_output=True, text=True, timeout=60)
if json.loads(done.stdout or "{}").get("ok") is not True:
    fail(f"pin --image answered {done.stdout}{done.stderr}")
wait_for(20, lambda: any(w[5] == "Vistelo Pin" for w in windows()), "the pin window")
subprocess.run(["wmctrl", "-i", "-c", window], check=True)
wait_for(20, lambda: main_window() is None, "the main window hidden before quitting")
host.click(bus, menu_path, entry_id("退出 Vistelo"), ends_program=True)
wait_for(20, lambda: app.poll() is not None, "the program's end after the quit entry")
if app.returncode != 0:
    fail(f"the quit entry ended the program with status {app.returncode}")
print("ok   the quit entry ends the program with status 0 while auto-pin is on and a pin is open")

# ---- without a place for its drawn icon the item shows no image, not a theme's ----
shutil.rmtree(icon_dir)
open(icon_dir, "w").close()  # a file where the icon's folder would go
app = subprocess.Popen([launcher], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
flow.children.append(app)
second = wait_for(90, lambda: next((i for i in host.items if i[0] != item[0]), None), "the second run's registration")
props = host.item_properties(second)
if props.get("IconName") or props.get("IconThemePath"):
    fail(f"without its icon file the item shows IconName {props.get('IconName')!r} "
         f"from {props.get('IconThemePath')!r}")
bus, menu_path = second[0], props["Menu"]
if host.wait_for_menu(bus, menu_path) is None:
    fail(f"the item's menu {menu_path} never answered on the bus")
host.click(bus, menu_path, entry_id("退出 Vistelo"), ends_program=True)
wait_for(20, lambda: app.poll() is not None, "the second run's end after the quit entry")
if app.returncode != 0:
    fail(f"the second run ended with status {app.returncode}")
print("ok   without a place for its icon file the item has no image and still quits with status 0")

# ---- the indicator library's own bus connection coming after the watcher's name ----
# The library then never registers its item; the preloaded shim holds that connection back, and
# the program must make the icon again.
late_bus = os.environ.get("VISTELO_LATE_INDICATOR_BUS", "")
if not os.path.isfile(late_bus):
    fail(f"no preload library for the late bus at {late_bus!r}")
seen = list(host.items)
app = subprocess.Popen([launcher], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                       env={**os.environ, "LD_PRELOAD": late_bus})
flow.children.append(app)
third = wait_for(90, lambda: next((i for i in host.items if i not in seen), None), "the late-bus run's registration")
bus, menu_path = third[0], host.item_properties(third)["Menu"]
if host.wait_for_menu(bus, menu_path) is None:
    fail(f"the item's menu {menu_path} never answered on the bus")
host.click(bus, menu_path, entry_id("退出 Vistelo"), ends_program=True)
wait_for(20, lambda: app.poll() is not None, "the late-bus run's end after the quit entry")
if app.returncode != 0:
    fail(f"the late-bus run ended with status {app.returncode}")
print("ok   an item whose library got the bus after the watcher's name is made again, registers and quits")
print("tray-flow: passed")
