#!/usr/bin/python3
"""measure.py LAUNCHER CLI FAKE_ACK WORK: warm snapshot round trips through the real program
against the stand-in's floor, interleaved, medians compared."""
import json
import os
import statistics
import subprocess
import sys
import time

launcher, cli, fake, work = sys.argv[1:5]
runs = int(os.environ.get("VISTELO_BENCH_RUNS", "15"))

data_dir = os.path.join(os.environ["XDG_DATA_HOME"], "vistelo")
os.makedirs(data_dir, exist_ok=True)
with open(os.path.join(data_dir, "state.json"), "w", encoding="utf-8") as f:
    json.dump({"accepted_legal_revision": "2026-07-01", "accepted_locale": "en-US"}, f)

real_env = dict(os.environ, VISTELO_APP_BIN=launcher)
fake_env = dict(os.environ, VISTELO_APP_BIN=fake)
log = open(os.path.join(work, "program.log"), "w")
app = subprocess.Popen([launcher], env=real_env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)


def snapshot(env):
    start = time.monotonic()
    proc = subprocess.run([cli, "--json", "snapshot"], env=env, capture_output=True, text=True, timeout=60)
    elapsed = (time.monotonic() - start) * 1000
    if proc.returncode != 0:
        raise SystemExit(f"bench automation: snapshot failed ({proc.returncode}): {proc.stdout} {proc.stderr}")
    return elapsed


try:
    # Warm up: the first answer needs the page loaded.
    deadline = time.monotonic() + 120
    while True:
        try:
            snapshot(real_env)
            break
        except SystemExit:
            if time.monotonic() > deadline:
                raise
    ours, floor = [], []
    for _ in range(runs):
        ours.append(snapshot(real_env))
        floor.append(snapshot(fake_env))
finally:
    app.terminate()
    try:
        app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()

a, b = statistics.median(ours), statistics.median(floor)
print(f"bench automation.snapshot-warm: ours {a:.0f} ms, fake_ack {b:.0f} ms, ratio {a / b:.2f}")
