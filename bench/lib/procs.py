"""Process trees and their memory, read from /proc, for the side-by-side benchmarks."""
import os


def processes():
    """pid -> (parent pid, executable) of every process readable now."""
    found = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                    parent = int(f.read().rsplit(") ", 1)[1].split()[1])
                found[int(name)] = (parent, os.path.realpath(f"/proc/{name}/exe"))
            except (OSError, IndexError, ValueError):
                pass
    return found


def family(top):
    """The process and every descendant, parents before children."""
    table = processes()
    members = [top]
    for pid in members:
        members += [child for child, (parent, _) in table.items() if parent == pid]
    return members


def pss_mib(top):
    """PSS summed over the process tree (a program's helper processes count as its own)."""
    total = 0
    for pid in family(top) if top else []:
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total / 1024
