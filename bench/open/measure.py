#!/usr/bin/python3
"""Drives the open figures under Xvfb + openbox; see bench/open.sh. Every program is timed the same
way: from spawning it to the screen (read from the X server) holding its picture's marker, a
saturated block in the middle of a grey, noisy photo-like picture."""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

root, build, work = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "tests/e2e/desktop"))
from flow import ACCEPTED_TERMS  # noqa: E402

sys.path.insert(0, os.path.join(root, "bench", "lib"))
from procs import family, pss_mib  # noqa: E402

RUNS = int(os.environ.get("VISTELO_BENCH_RUNS", "5"))
STEPS = int(os.environ.get("VISTELO_BENCH_STEPS", "22"))
data = os.path.join(os.environ["VISTELO_BENCH_DATA"], "open")
vistelo = os.path.join(build, "vistelo")
cli = os.path.join(build, "vistelo-cli")
blank = os.path.join(build, "bench", "startup_blank_webkit")
SHOWN_PIXELS = 20000  # more marker than any thumbnail of it holds; less than any fitted view
LOW, MID, HIGH = 16, 112, 240  # channel values in the middle of their 32-wide bins
MARKERS = [(a, b, c) for a in (LOW, MID, HIGH) for b in (LOW, MID, HIGH) for c in (LOW, MID, HIGH)
           if not a == b == c and (HIGH in (a, b, c))]
MAGENTA = (HIGH, LOW, HIGH)


def log(text):
    print(text, flush=True)


# ---- inputs, made once under $VISTELO_BENCH_DATA/open ----

def make_picture(path, width, height, marker):
    """Grey noise (a photo's entropy, never a marker's colour) with a marker block over the middle
    60% of each side whose own noise stays inside the marker's bins."""
    if os.path.exists(path):
        return
    tmp = os.path.join("/dev/shm" if os.path.isdir("/dev/shm") else work, f"gen-{os.getpid()}")
    os.makedirs(tmp, exist_ok=True)
    v = lambda name: os.path.join(tmp, name + ".v")
    x0, y0, w, h = width // 5, height // 5, width * 3 // 5, height * 3 // 5
    steps = [
        ["gaussnoise", v("n"), str(width), str(height), "--sigma", "30", "--mean", "128"],
        ["gaussblur", v("n"), v("b"), "0.8"],
        ["bandjoin", f"{v('b')} {v('b')} {v('b')}", v("rgb")],
        ["linear", "--", v("b"), v("m"), "0.2 0.2 0.2", " ".join(str(c - 26) for c in marker)],
        ["extract_area", v("m"), v("mc"), str(x0), str(y0), str(w), str(h)],
        ["insert", v("rgb"), v("mc"), v("all"), str(x0), str(y0)],
        ["cast", v("all"), v("u"), "uchar"],
    ]
    for step in steps:
        subprocess.run(["vips", *step], check=True)
    part = path + ".part" + os.path.splitext(path)[1]
    if path.endswith(".png"):
        subprocess.run(["vips", "pngsave", v("u"), part], check=True)
    elif path.endswith(".tif"):
        subprocess.run(["vips", "tiffsave", v("u"), part, "--compression", "lzw"], check=True)
    else:
        subprocess.run(["vips", "jpegsave", v("u"), part, "--Q", "90"], check=True)
    os.rename(part, path)
    shutil.rmtree(tmp, ignore_errors=True)


def inputs():
    os.makedirs(data, exist_ok=True)
    files = {"640x427 JPEG": (os.path.join(data, "small.jpg"), 640, 427),
             "24 MP JPEG": (os.path.join(data, "24mp.jpg"), 6000, 4000),
             "12 MP PNG": (os.path.join(data, "12mp.png"), 4000, 3000),
             # Its own folder: Browse reads the next picture ahead, and a TIFF decoded beside
             # the JPEG would be timed with it.
             "24 MP TIFF": (os.path.join(data, "tiff", "24mp.tif"), 6000, 4000)}
    for path, w, h in files.values():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make_picture(path, w, h, MAGENTA)
    steps = os.path.join(data, "steps")
    os.makedirs(steps, exist_ok=True)
    step_files = []
    for i in range(12):  # nine of 24 MP (the board), three of 12 MP
        path = os.path.join(steps, f"photo-{i:02d}.jpg")
        w, h = (6000, 4000) if i % 4 != 3 else (4000, 3000)
        make_picture(path, w, h, MARKERS[i])
        step_files.append(path)
    thumbs = os.path.join(data, "thumbs-2000")
    if not os.path.isdir(thumbs):
        seeds = []
        for i in range(4):
            seed = os.path.join(data, f"thumb-seed-{i}.jpg")
            make_picture(seed, 640 + 8 * i, 480, MAGENTA)
            seeds.append(seed)
        part = thumbs + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        for i in range(2000):
            shutil.copyfile(seeds[i % 4], os.path.join(part, f"img-{i:04d}.jpg"))
        os.rename(part, thumbs)
    return {k: v[0] for k, v in files.items()}, step_files, thumbs


# ---- the screen ----

QUANT = bytes(v & 0xE0 for v in range(256))


def screen():
    root_window = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root_window, 0, 0, root_window.get_width(), root_window.get_height())
    if shot is None:
        return b"", 3
    return shot.get_pixels().translate(QUANT), shot.get_n_channels()


def pattern(colour, channels):
    return bytes(c & 0xE0 for c in colour) + (b"\xff" if channels == 4 else b"")


def marker_pixels(colour, shot=None):
    pixels, channels = shot or screen()
    return pixels.count(pattern(colour, channels))


def small_runs(colour, shot=None, widest=200):
    """Marker pixels in runs narrower than `widest`: thumbnails, not a fitted picture."""
    pixels, channels = shot or screen()
    one = re.escape(pattern(colour, channels))
    return sum(len(m.group()) // channels for m in re.finditer(b"(?:" + one + b")+", pixels)
               if len(m.group()) // channels < widest)


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return time.monotonic()
        time.sleep(0.005)
    raise TimeoutError(what)


# ---- processes ----

def stop(proc):
    members = family(proc.pid)
    for p in reversed(members):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait(timeout=30)
    wait_until(lambda: not any(os.path.exists(f"/proc/{p}") and open(f"/proc/{p}/stat").read().split()[2] != "Z"
                               for p in members if p != proc.pid), 30, "the processes to end")


def fresh_env(n):
    home = os.path.join(work, f"home-{n}")
    shutil.rmtree(home, ignore_errors=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", VISTELO_CACHE_DIR=f"{home}/vistelo-cache")
    os.makedirs(f"{home}/.local/share/vistelo")
    with open(f"{home}/.local/share/vistelo/state.json", "w") as f:
        json.dump(ACCEPTED_TERMS, f)
    return env


runs_made = 0
last_env = {}


def launch(argv, colour=MAGENTA, seconds=60):
    """(milliseconds to the picture on screen, PSS MiB then, the process) for one fresh start."""
    global runs_made, last_env
    runs_made += 1
    env = last_env = fresh_env(runs_made)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shown = wait_until(lambda: marker_pixels(colour) >= SHOWN_PIXELS, seconds, f"{argv[0]}'s picture")
    except TimeoutError:
        stop(proc)
        raise
    return (shown - start) * 1000, pss_mib(proc.pid), proc


def clear_screen():
    wait_until(lambda: marker_pixels(MAGENTA) < 1000, 30, "a clear screen")


# ---- the figures ----

def bench_launch(files):
    programs = {"ours": lambda f: [vistelo, f], "eog": lambda f: ["eog", f],
                "feh": lambda f: ["feh", "--scale-down", f], "blank-webkit": lambda f: [blank, f]}
    results = {}
    for label, path in files.items():
        times = {p: [] for p in programs}
        pss = {p: [] for p in programs}
        # A web view draws no TIFF: the blank one has no figure for it.
        shown_by = [n for n in programs if not (n == "blank-webkit" and label.endswith("TIFF"))]
        for run in range(RUNS + 1):  # the first round warms the page cache and is not counted
            for name in shown_by:
                argv = programs[name]
                ms, mib, proc = launch(argv(path))
                stop(proc)
                clear_screen()
                if run > 0:
                    times[name].append(ms)
                    pss[name].append(mib)
            if run > 0:
                log(f"open: {label} run {run}: " + ", ".join(f"{n} {times[n][-1]:.0f} ms {pss[n][-1]:.0f} MiB"
                                                              for n in shown_by))
        results[label] = ({n: statistics.median(times[n]) for n in shown_by},
                          {n: statistics.median(pss[n]) for n in shown_by})
    return results


def geeqie_env():
    """Its icon view with thumbnails in a window of our size; JPEG named in its file types, without
    which it makes no thumbnails (as bench/browse_scale does)."""
    env = fresh_env("geeqie")
    conf = os.path.join(env["XDG_CONFIG_HOME"], "geeqie")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "geeqierc.xml"), "w") as f:
        f.write('<gq>\n<global>\n<filter>\n<file_type key = "jpeg" enabled = "true" extensions = ".jpeg;.jpe;.jpg" '
                'description = "JPEG" file_class = "1" writable = "true" allow_sidecar = "false" />\n</filter>\n'
                '</global>\n<layout id = "lw1" file_view_type = "1" show_thumbnails = "true" main_window.x = "0" '
                'main_window.y = "0" main_window.w = "1280" main_window.h = "800" />\n</gq>\n')
    return env


def qimgv_env():
    """Its folder grid (a folder argument opens it) in a window of our size, past its first-run page."""
    env = fresh_env("qimgv")
    conf = os.path.join(env["XDG_CONFIG_HOME"], "qimgv")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "qimgv.conf"), "w") as f:
        f.write("[General]\nfirstRun=false\n")
    with open(os.path.join(conf, "savedState.conf"), "w") as f:
        f.write("[General]\nwindowGeometry=@Rect(0 0 1280 800)\n")
    return env


def bench_thumbnails(folder):
    """Launch to the first screen of thumbnails: the moment the thumbnail-sized marker on screen
    first reaches 90% of what it settles at."""
    def first_screen(name, start_proc):
        start = time.monotonic()
        proc, helper = start_proc()
        samples = []
        try:
            while time.monotonic() - start < 120:
                samples.append((time.monotonic(), small_runs(MAGENTA)))
                settled = [s for t, s in samples if t > samples[-1][0] - 1.5]
                if samples[-1][1] > 0 and samples[-1][0] - start > 2 and max(settled) - min(settled) <= 0.02 * max(settled):
                    break
                time.sleep(0.01)
            final = samples[-1][1]
            if final == 0:
                raise TimeoutError(f"{name} showed no thumbnails within 120 s")
            return (next(t for t, s in samples if s >= 0.9 * final) - start) * 1000
        finally:
            if helper is not None:
                helper.wait(timeout=60)
            stop(proc)
            clear_screen()

    def ours():
        global runs_made
        runs_made += 1
        return subprocess.Popen([vistelo, folder], env=fresh_env(runs_made), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL), None

    def geeqie():
        return subprocess.Popen(["geeqie", folder], env=geeqie_env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL), None

    def qimgv():
        return subprocess.Popen(["qimgv", folder], env=qimgv_env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL), None

    programs = {"ours": ours, "geeqie": geeqie, "qimgv": qimgv}
    figures = {n: [] for n in programs}
    for run in range(RUNS + 1):
        shown = {n: first_screen(n, start) for n, start in programs.items()}
        if run > 0:
            for n, ms in shown.items():
                figures[n].append(ms)
            log(f"open: thumbnails run {run}: " + ", ".join(f"{n} {ms:.0f} ms" for n, ms in shown.items()))
    return {n: statistics.median(v) for n, v in figures.items()}


def main_window(pid):
    out = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True).stdout.splitlines()
    ids = [line.split()[0] for line in out if len(line.split()) > 2 and line.split()[2] == str(pid)]
    return ids[0] if ids else None


def key(window, name):
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, capture_output=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def bench_steps_and_board(step_files):
    _, _, proc = launch([vistelo, step_files[0]], MARKERS[0])
    try:
        window = main_window(proc.pid)
        time.sleep(1.0)  # the folder's listing and first thumbnails settle before the first key
        at, times = 0, []
        for n in range(STEPS):
            forward = (n // (len(step_files) - 1)) % 2 == 0
            at += 1 if forward else -1
            start = time.monotonic()
            key(window, "Right" if forward else "Left")
            drawn = wait_until(lambda: marker_pixels(MARKERS[at]) >= SHOWN_PIXELS, 30, f"photo {at}")
            times.append((drawn - start) * 1000)
            log(f"open: step {n + 1} to photo {at}: {times[-1]:.0f} ms")
        time.sleep(2.0)
        before = pss_mib(proc.pid)

        board = [f for i, f in enumerate(step_files) if i % 4 != 3][:9]
        colours = [MARKERS[step_files.index(f)] for f in board]
        start = time.monotonic()
        subprocess.run([cli, "--no-wait", "board", "--images", *board], check=True, stdout=subprocess.DEVNULL,
                       env=last_env)

        def all_drawn():
            shot = screen()
            return all(marker_pixels(c, shot) >= 2000 for c in colours)
        drawn = wait_until(all_drawn, 120, "the nine tiles")
        board_ms = (drawn - start) * 1000
        board_pss = pss_mib(proc.pid)
        log(f"open: board drawn {board_ms:.0f} ms, PSS {board_pss:.0f} MiB (before {before:.0f} MiB)")
        cleared = clear_board(proc.pid, window, colours)
        return times, board_ms, before, board_pss, cleared
    finally:
        stop(proc)


def clear_board(pid, window, colours):
    """Clicks Free Compare's Clear, confirms, goes back to Browse; PSS once settled."""
    x, y = clear_button(window)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)
    time.sleep(0.5)
    key(window, "Return")
    wait_until(lambda: not any(marker_pixels(c) >= 2000 for c in colours), 30, "the board to clear")
    key(window, "ctrl+1")
    time.sleep(5.0)  # what the board freed is given back to the system
    return pss_mib(pid)


def clear_button(window):
    """Free Compare's Clear (the toolbar's bin), from the window's top-left corner at its start size."""
    return (int(os.environ.get("VISTELO_BENCH_CLEAR_X", "355")), int(os.environ.get("VISTELO_BENCH_CLEAR_Y", "64")))


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def main():
    files, step_files, thumbs = inputs()
    only = os.environ.get("VISTELO_BENCH_OPEN_ONLY", "launch,thumbnails,steps")
    if "launch" in only:
        results = bench_launch(files)
        for label, (times, pss) in results.items():
            key_ = label.lower().replace(" ", "-")
            log(f"bench open.{key_}: ours {times['ours']:.0f} ms, eog {times['eog']:.0f} ms, "
                f"ratio {times['ours'] / times['eog']:.2f} (goal <= 1.50)")
            if "blank-webkit" in times:
                log(f"bench open.{key_}-webkit: ours {times['ours']:.0f} ms, blank-webkit {times['blank-webkit']:.0f} ms, "
                    f"ratio {times['ours'] / times['blank-webkit']:.2f} (goal <= 1.30)")
            log(f"open: {label}: feh {times['feh']:.0f} ms; PSS " + ", ".join(f"{n} {v:.0f}" for n, v in pss.items()) + " MiB")
            if label == "24 MP JPEG":
                log(f"bench open.pss-24mp: ours {pss['ours']:.0f} MiB, eog {pss['eog']:.0f} MiB, "
                    f"ratio {pss['ours'] / pss['eog']:.2f} (goal <= 1.25)")
    if "thumbnails" in only:
        t = bench_thumbnails(thumbs)
        log(f"bench open.thumbnails-2000: ours {t['ours']:.0f} ms, geeqie {t['geeqie']:.0f} ms, "
            f"ratio {t['ours'] / t['geeqie']:.2f} (goal <= 1.00)")
        log(f"bench open.thumbnails-2000-qimgv: ours {t['ours']:.0f} ms, qimgv {t['qimgv']:.0f} ms, "
            f"ratio {t['ours'] / t['qimgv']:.2f}")
    if "steps" in only:
        times, board_ms, before, board_pss, cleared = bench_steps_and_board(step_files)
        log(f"bench open.step: median {statistics.median(times):.0f} ms, p95 {pct(times, 0.95):.0f} ms "
            f"(goal median <= 300, p95 <= 500)")
        log(f"bench open.board: drawn {board_ms:.0f} ms (goal <= 4000), PSS {board_pss:.0f} MiB (goal <= 1229), "
            f"after Clear {cleared:.0f} MiB, before {before:.0f} MiB, growth {cleared - before:.0f} MiB (goal <= 150)")


main()
