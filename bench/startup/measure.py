#!/usr/bin/python3
"""Drives the start-up figures; see bench/startup.sh."""
import os
import statistics
import subprocess
import sys
import time

vistelo, blank = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("VISTELO_BENCH_RUNS", "7"))
LAUNCHES = int(os.environ.get("VISTELO_BENCH_LAUNCHES", "30"))


def first_paint_ms(argv, env):
    """Milliseconds from spawning argv to its 'first paint at T ms' line (same clock)."""
    start = time.monotonic() * 1000.0
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if line.startswith("vistelo: first paint at "):
                painted = float(line.split()[4])
                return painted - start
        raise SystemExit(f"bench startup: {argv[0]} ended without a first paint")
    finally:
        proc.wait(timeout=60)


def median_of(fn, runs):
    fn()  # warm-up: caches and the web process's first start
    return statistics.median(fn() for _ in range(runs))


def spawn_to_exit_ms(argv):
    start = time.monotonic()
    code = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if code != 0:
        raise SystemExit(f"bench startup: {argv} exited {code}")
    return (time.monotonic() - start) * 1000.0


env = dict(os.environ, VISTELO_REPORT_FIRST_PAINT="1", VISTELO_EXIT_AFTER_FIRST_PAINT="1")
ours = median_of(lambda: first_paint_ms([vistelo], env), RUNS)
base = median_of(lambda: first_paint_ms([blank], env), RUNS)

# The first process stays up while later launches hand over and exit.
primary_env = dict(os.environ, VISTELO_REPORT_FIRST_PAINT="1")
primary = subprocess.Popen([vistelo], env=primary_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
for line in primary.stderr:
    if line.startswith("vistelo: first paint at "):
        break
try:
    second = median_of(lambda: spawn_to_exit_ms([vistelo, "/nonexistent/a.png"]), LAUNCHES)
    true_ms = median_of(lambda: spawn_to_exit_ms(["/bin/true"]), LAUNCHES)
finally:
    primary.terminate()
    primary.wait(timeout=30)

print(f"first paint: ours {ours:.1f} ms, blank WebKit {base:.1f} ms (goal ratio <= 1.5)")
print(f"second launch: ours {second:.1f} ms, /bin/true {true_ms:.1f} ms "
      f"(goal < {2 * true_ms + 10:.1f} ms)")
print(f"bench startup.first-paint: ours {ours:.0f} ms, blank-webkit {base:.0f} ms, ratio {ours / base:.2f}")
print(f"bench startup.second-launch: ours {second:.1f} ms, true {true_ms:.1f} ms, "
      f"ratio {second / true_ms:.2f}")
