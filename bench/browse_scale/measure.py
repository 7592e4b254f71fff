#!/usr/bin/python3
"""Browse at folder sizes against geeqie and qimgv under Xvfb + openbox; see bench/browse_scale.sh.

    measure.py BUILD ROOT WORK DATA
For each size and run, each program in turn starts with a fresh HOME and opens the folder; the
screen probe reports when at least MIN_PICTURES separate thumbnails show, and the PSS of the
program and every process below it is read at that moment. For ours, `vistelo-cli show --image`
on the middle file is then timed while thumbnails are still being made."""
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

build, root, work, data = sys.argv[1:5]
SIZES = [int(s) for s in os.environ.get("VISTELO_BENCH_SIZES", "1000,10000,50000").split(",")]
RUNS = int(os.environ.get("VISTELO_BENCH_RUNS", "3"))
TIMEOUT_S = float(os.environ.get("VISTELO_BENCH_TIMEOUT", "60"))
CLI_TIMEOUT_S = 30
MIN_PICTURES = 4  # a stage or viewer shows one picture; four separate ones are thumbnails
WIDTH, HEIGHT = 1280, 800
tool = os.path.join(build, "bench", "browse_scale_tool")
cli = os.path.join(build, "vistelo-cli")
app_exe = os.path.realpath(os.path.join(build, "vistelo-app"))
sys.path.insert(0, os.path.join(root, "tests", "e2e", "desktop"))
from flow import ACCEPTED_TERMS  # noqa: E402

sys.path.insert(0, os.path.join(root, "bench", "lib"))
from procs import family, processes, pss_mib  # noqa: E402

# The console client starts the program in a session of its own and ends; as the subreaper the
# benchmark gets it as a child then, so the program is found in our own process tree and never
# taken for another vistelo-app running on the machine.
PR_SET_CHILD_SUBREAPER = 36
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit(f"bench browse_scale: cannot become a subreaper: {os.strerror(ctypes.get_errno())}")


def folder(size, name="jpeg"):
    """The folder of `size` JPEGs, made once into the bench data folder."""
    path = os.path.join(data, "browse_scale", f"{name}-{size}")
    if not os.path.isdir(path):
        part = path + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        subprocess.run([tool, "make", part, str(size)], check=True)
        os.rename(part, path)
    return path


def fresh_home(name):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{home}/run", VISTELO_CACHE_DIR=f"{home}/cache")
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def launch_ours(path, env):
    write(os.path.join(env["XDG_DATA_HOME"], "vistelo", "state.json"), json.dumps(ACCEPTED_TERMS))
    # The console client starts the program with the request, as a user's script would.
    return subprocess.Popen([cli, "show", "--folder", path], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def launch_geeqie(path, env):
    # The icon view with thumbnails, in a window of our default size. Without its file-type
    # list geeqie takes .jpg for an unknown class and makes no thumbnails for it.
    write(os.path.join(env["XDG_CONFIG_HOME"], "geeqie", "geeqierc.xml"),
          '<gq>\n<global>\n<filter>\n<file_type key = "jpeg" enabled = "true" extensions = ".jpeg;.jpe;.jpg" '
          'description = "JPEG" file_class = "1" writable = "true" allow_sidecar = "false" />\n</filter>\n'
          f'</global>\n<layout id = "lw1" file_view_type = "1" show_thumbnails = "true" main_window.x = "0" '
          f'main_window.y = "0" main_window.w = "{WIDTH}" main_window.h = "{HEIGHT}" />\n</gq>\n')
    return subprocess.Popen(["geeqie", path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def launch_qimgv(path, env):
    # A folder argument opens the folder grid; the window gets our default size.
    qimgv = os.path.join(env["XDG_CONFIG_HOME"], "qimgv")
    write(os.path.join(qimgv, "qimgv.conf"), "[General]\nfirstRun=false\n")
    write(os.path.join(qimgv, "savedState.conf"), f"[General]\nwindowGeometry=@Rect(0 0 {WIDTH} {HEIGHT})\n")
    return subprocess.Popen(["qimgv", path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def program_pid(launched, name):
    """The measured program's top process: the vistelo-app below us (the client started it),
    else the child."""
    if name != "ours":
        return launched.pid
    table = processes()
    for pid in family(os.getpid())[1:]:
        if pid in table and table[pid][1] == app_exe:
            return pid
    return None


def stop(launched, top):
    members = family(top) if top else []
    for pid in [launched.pid] + members:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and not zombie(pid) for pid in members):
        time.sleep(0.05)
    for pid in members:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    launched.wait(timeout=30)
    reap()


def reap():
    """Waits for the ended processes left to us as the subreaper."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().rsplit(") ", 1)[1].startswith("Z")
    except OSError:
        return True


def show_image_ms(env, path):
    """How long `vistelo-cli show --image` takes to be answered; None when it failed or timed out."""
    start = time.monotonic()
    try:
        done = subprocess.run([cli, "show", "--image", path], env=env, capture_output=True, text=True,
                              timeout=CLI_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return None, f"no answer within {CLI_TIMEOUT_S} s"
    elapsed = (time.monotonic() - start) * 1000
    if done.returncode != 0:
        lines = (done.stdout + done.stderr).strip().splitlines()
        return None, f"failed after {elapsed:.0f} ms: " + (lines[-1] if lines else f"exit {done.returncode}")
    return elapsed, None


LAUNCH = {"ours": launch_ours, "geeqie": launch_geeqie, "qimgv": launch_qimgv}


def watched(name, launch, pictures):
    """Starts `launch` under the screen probe: (env, start, milliseconds until `pictures`
    separate pictures showed or None, the probe's last words, the launched process, its program)."""
    env = fresh_home(f"home-{name}")
    probe = subprocess.Popen([tool, "watch", str(pictures), str(TIMEOUT_S * 1000)], stdout=subprocess.PIPE, text=True)
    if probe.stdout.readline().strip() != "ready":
        sys.exit("bench browse_scale: the screen probe did not start on a clear screen")
    start = time.monotonic()
    launched = launch(env)
    seen = probe.stdout.readline().split()
    probe.wait()
    shown = (float(seen[1]) - start) * 1000 if seen and seen[0] == "found" else None
    return env, start, shown, seen, launched, program_pid(launched, name)


def nothing(seen):
    return f"nothing within {TIMEOUT_S:.0f} s (at most {' '.join(seen[1:])} pictures)"


def measure(name, size, path, run):
    env, _, shown, seen, launched, top = watched(name, lambda env: LAUNCH[name](path, env), MIN_PICTURES)
    pss = pss_mib(top)
    answer = None
    if name == "ours":
        answer = show_image_ms(env, os.path.join(path, f"{size // 2}.jpg"))
    # A request to a program that has ended starts a new one, which must end too.
    stop(launched, program_pid(launched, name))
    what = f"{shown:.0f} ms" if shown is not None else nothing(seen)
    memory = f"PSS {pss:.0f} MiB" if top else "the program had ended"
    line = f"browse_scale: {size} files, run {run + 1}, {name}: first thumbnails {what}, {memory}"
    if answer is not None:
        line += ", show --image " + (f"answered in {answer[0]:.0f} ms" if answer[0] is not None else answer[1])
    print(line, flush=True)
    return shown, pss, answer[0] if answer else None


def measure_compare(size, run):
    """Folder Compare of two folders of `size` files started by the console client: when both
    lists are answered, when the first pair shows (two pictures), and the PSS then."""
    a, b = folder(size), folder(size, "compare-b")

    ended = []

    def launch(env):
        write(os.path.join(env["XDG_DATA_HOME"], "vistelo", "state.json"), json.dumps(ACCEPTED_TERMS))
        client = subprocess.Popen([cli, "dir-compare", "--a-dir", a, "--b-dir", b], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        # The client ends when the program has answered, with the two lists loaded.
        threading.Thread(target=lambda: ended.append((client.wait(), time.monotonic())), daemon=True).start()
        return client

    _, start, shown, seen, launched, top = watched("ours", launch, 2)
    pss = pss_mib(top)
    deadline = time.monotonic() + CLI_TIMEOUT_S
    while not ended and time.monotonic() < deadline:
        time.sleep(0.05)
    answered = (ended[0][1] - start) * 1000 if ended and ended[0][0] == 0 else None
    stop(launched, top)
    what = f"{shown:.0f} ms" if shown is not None else nothing(seen)
    lists = f"{answered:.0f} ms" if answered is not None else "no answer"
    print(f"browse_scale: folder compare of 2 x {size} files, run {run + 1}: lists answered {lists}, first pair {what}, "
          f"PSS {pss:.0f} MiB", flush=True)
    return shown, pss, answered


def median(values):
    """The median, counting a missing figure as longer than any; None when that is the median."""
    ranked = sorted(values, key=lambda v: float("inf") if v is None else v)
    if len(ranked) % 2 or None in ranked[len(ranked) // 2 - 1:len(ranked) // 2 + 1]:
        return ranked[len(ranked) // 2]
    return statistics.median(ranked)


results = {}
for size in SIZES:
    path = folder(size)
    figures = {name: [] for name in LAUNCH}
    for run in range(RUNS):
        for name in LAUNCH:  # interleaved: each run takes every program once
            figures[name].append(measure(name, size, path, run))
    results[size] = {name: tuple(median([f[i] for f in runs]) for i in range(3)) for name, runs in figures.items()}
compare_sizes = sorted({min(SIZES), max(SIZES)})
compared = {}
for size in compare_sizes:
    runs = [measure_compare(size, run) for run in range(RUNS)]
    compared[size] = tuple(median([f[i] for f in runs]) for i in range(3))


def ms(value):
    return f"{value:.0f} ms" if value is not None else f"nothing within {TIMEOUT_S:.0f} s"


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "n/a"


for size in SIZES:
    r = results[size]
    print(f"bench browse_scale.first-thumbnails-{size}: ours {ms(r['ours'][0])}, geeqie {ms(r['geeqie'][0])}, "
          f"qimgv {ms(r['qimgv'][0])}, ratio {ratio(r['ours'][0], r['geeqie'][0])}")
    print(f"bench browse_scale.pss-{size}: ours {r['ours'][1]:.0f} MiB, geeqie {r['geeqie'][1]:.0f} MiB, "
          f"qimgv {r['qimgv'][1]:.0f} MiB, ratio {ratio(r['ours'][1], r['geeqie'][1])}")
if len(SIZES) > 1:
    low, high = min(SIZES), max(SIZES)
    for i, what in ((0, "time"), (1, "pss")):
        parts = [f"{name} {ratio(results[high][name][i], results[low][name][i])}x" for name in LAUNCH]
        print(f"bench browse_scale.growth-{what}-{high}/{low}: " + ", ".join(parts))
for size in SIZES:
    answer = results[size]["ours"][2]
    shown = f"{answer:.0f} ms" if answer is not None else "no answer (failed or timed out)"
    print(f"bench browse_scale.show-image-{size}: ours {shown} (goal <= 1000 ms, while thumbnails are made)")
low, high = compare_sizes[0], compare_sizes[-1]
for i, what in ((0, "first-pair"), (2, "lists-answered")):
    print(f"bench browse_scale.folder-compare-{what}: ours at {high} files {ms(compared[high][i])}, "
          f"at {low} files {ms(compared[low][i])}, ratio {ratio(compared[high][i], compared[low][i])}")
print(f"bench browse_scale.folder-compare-pss: ours at {high} files {compared[high][1]:.0f} MiB, "
      f"at {low} files {compared[low][1]:.0f} MiB, ratio {ratio(compared[high][1], compared[low][1])}")
