#!/usr/bin/python3
"""The real program reached by a client with the bare environment an agent's client gives.

Run under Xvfb + openbox with HOME and XDG folders temporary (the tier sets them):
    agent_env_flow.py LAUNCHER CLI WORK ARTIFACTS
A private folder stands for the user's standard runtime folder (/run/user/UID, which a test
cannot own); the program is started with it as XDG_RUNTIME_DIR, the client without any.
1. With the program running, `vistelo-cli show` and the SDK's MCP client reach it.
2. With no program and no display, both fail at once, saying how to give a display.
3. With the user's service manager naming the display (a `systemctl` stand-in on PATH), the
   client starts the program there and it answers.
4. A runtime folder that another user made (or a link) is refused in one line by every launch.
Every wait is bounded; no fixed sleeps.
"""
import fcntl
import json
import os
import pwd
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow import Flow, seed_state  # noqa: E402
from flow import png as png_file  # noqa: E402
from flow import screenshot as save_screen  # noqa: E402

launcher, cli, work, artifacts = sys.argv[1:5]
log_path = os.path.join(work, "agent-env.log")
flow = Flow("agent-env-flow", log_path)
fail, wait_for = flow.fail, flow.wait_for
NO_DISPLAY = ("no display to start Vistelo on: set DISPLAY or WAYLAND_DISPLAY in the environment the client "
              "gives this server")
OVERRIDE = "VISTELO_TEST_USER_RUNTIME_DIR"
MCP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mcp", "agent_env.mjs")

seed_state()
standard = os.path.join(work, "user-run")
os.mkdir(standard, 0o700)
image = os.path.join(work, "a.png")
png_file(image, 32, 24, (200, 40, 40))
log = open(log_path, "a", encoding="utf-8")

# Both sides keep their files under the same HOME-based defaults; only the runtime folder differs.
program_env = {k: v for k, v in os.environ.items() if k not in ("VISTELO_CACHE_DIR",)}
program_env["XDG_RUNTIME_DIR"] = standard
user = pwd.getpwuid(os.getuid()).pw_name


def bare_env(path="/usr/bin:/bin"):
    """What an agent's client gives: the six variables, plus the tests' stand-in folder."""
    return {"HOME": os.environ["HOME"], "PATH": path, "USER": user, "LOGNAME": user, "SHELL": "/bin/sh",
            "TERM": "xterm", OVERRIDE: standard}


def cli_json(env, *args):
    started = time.monotonic()
    proc = subprocess.run([cli, "--json", *args], env=env, cwd=work, capture_output=True, text=True, timeout=60)
    try:
        return proc.returncode, json.loads(proc.stdout), time.monotonic() - started
    except ValueError:
        fail(f"vistelo-cli {args}: status {proc.returncode}, output {proc.stdout!r} {proc.stderr!r}")


def sdk(env, want):
    proc = subprocess.run(["node", MCP, cli, work, image, json.dumps(env), want], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PATH=env.get("PATH", "/usr/bin:/bin")))
    if proc.returncode != 0:
        fail(f"MCP client ({want}): {proc.stdout} {proc.stderr}")
    print("ok   " + proc.stdout.strip())


def main_window():
    out = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout
    return any(line.endswith(" Vistelo") for line in out.splitlines())


def listening():
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(os.path.join(standard, "vistelo.sock"))
            return True
        except OSError:
            return False


def lock_free():
    try:
        with open(os.path.join(standard, "vistelo.lock"), "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
    except OSError:
        return False


def stand_in_systemctl(name, listing):
    """A `systemctl` first on PATH that prints `listing` and notes the runtime folder it was given."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    script = os.path.join(folder, "systemctl")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "$*|$XDG_RUNTIME_DIR" > "{folder}/asked"\nprintf "%s" \'{listing}\'\n')
    os.chmod(script, 0o755)
    return folder


# ---- 1. the program runs; the client has no XDG_RUNTIME_DIR and no DISPLAY ----
app = subprocess.Popen([launcher], env=program_env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
flow.children.append(app)
wait_for(90, lambda: main_window() and listening(), "the main window and the instance socket")
status, result, _ = cli_json(bare_env(), "show", "--image", image)
if status != 0 or not result.get("ok") or result.get("metrics", {}).get("image") != image:
    fail(f"show with a bare environment: status {status}, {result}")
print(f"ok   show with only the six variables reaches the running program: {result['message']}")
sdk({"HOME": os.environ["HOME"], OVERRIDE: standard}, "ack")
if app.poll() is not None:
    fail("the running program ended")
log.flush()
with open(log_path, encoding="utf-8", errors="replace") as f:
    if "Ignored a malformed launch message" in f.read():
        fail("the client's look for a running program was logged as a malformed launch message")
subprocess.run(["wmctrl", "-c", "Vistelo"])
try:
    app.wait(timeout=30)
except subprocess.TimeoutExpired:
    fail("the program did not end after its window closed")
wait_for(20, lock_free, "the single-instance lock freed")

# ---- 2. no program and no display anywhere ----
silent = stand_in_systemctl("no-session", "")
status, result, took = cli_json(bare_env(f"{silent}:/usr/bin:/bin"), "show", "--image", image)
if status != 1 or result.get("error_code") != "app_launch_failed" or result.get("message") != NO_DISPLAY:
    fail(f"no program and no display: status {status}, {result}")
# A bound far above the real time and below the acknowledgement limit: it did not wait that out.
if took >= 10:
    fail(f"the no-display failure took {took:.1f} s")
print(f"ok   no program, no display: status 1, app_launch_failed in {took * 1000:.0f} ms")
sdk({"HOME": os.environ["HOME"], OVERRIDE: standard, "PATH": f"{silent}:/usr/bin:/bin"}, "no-display")

# ---- 3. the user's service manager names the display ----
listing = f"DISPLAY={os.environ['DISPLAY']}\n"
if os.environ.get("XAUTHORITY"):
    listing += f"XAUTHORITY={os.environ['XAUTHORITY']}\n"
session = stand_in_systemctl("session", listing)
status, result, took = cli_json(bare_env(f"{session}:/usr/bin:/bin"), "show", "--image", image)
if result.get("error_code") == "ack_timeout":
    # A cold start slower than the client's limit on a busy machine: the answer still comes.
    wait_for(90, lambda: os.path.exists(result["path"]), f"the slow start's acknowledgement {result['path']}")
    with open(result["path"], encoding="utf-8") as f:
        status, result = 0, json.load(f)
if status != 0 or not result.get("ok") or result.get("metrics", {}).get("image") != image:
    fail(f"a start on the service manager's display: status {status}, {result}")
with open(os.path.join(session, "asked"), encoding="utf-8") as f:
    asked = f.read().strip()
if asked != f"--user show-environment|{standard}":
    fail(f"systemctl was asked {asked!r}")
wait_for(30, main_window, "the main window on the service manager's display")
if not save_screen(os.path.join(artifacts, "agent-env-flow.png")):
    fail("screenshot")
print(f"ok   started on {os.environ['DISPLAY']} from the service manager's environment and answered in {took:.1f} s")
subprocess.run(["wmctrl", "-c", "Vistelo"])
wait_for(30, lock_free, "the started program's end")

# ---- 4. a runtime folder another user made, or a link, is refused in one line ----
plain = {k: v for k, v in program_env.items() if k not in ("XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY")}
plain[OVERRIDE] = os.path.join(work, "no-standard-folder")
uid = os.geteuid()
cases = [("a link", "is a link")]
if uid == 0:
    cases.append(("another user's", "belongs to another user"))
for name, why in cases:
    tmp = os.path.join(work, "tmp-" + name.replace(" ", "-").replace("'", ""))
    os.makedirs(tmp)
    made = os.path.join(tmp, f"vistelo-{uid}")
    if name == "a link":
        os.mkdir(made + "-target", 0o700)
        os.symlink(made + "-target", made)
    else:
        os.mkdir(made)
        os.chmod(made, 0o777)
        os.chown(made, 65534, 65534)
    for launch in ("first", "later"):
        proc = subprocess.run([launcher], env=dict(plain, TMPDIR=tmp), capture_output=True, text=True, timeout=60)
        lines = [line for line in proc.stderr.splitlines() if line.startswith("Single instance unavailable")]
        if len(lines) != 1 or f"{made} {why}" not in lines[0] or "so each launch starts a program of its own" not in lines[0]:
            fail(f"{name} temp folder, {launch} launch: {proc.stderr!r}")
    print(f"ok   {name} temp runtime folder: every launch says so in one line: {lines[0]}")

print("agent-env-flow: passed")
