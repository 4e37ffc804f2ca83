"""The memory one file's scans take: the primary and the derived whole-file
scans of each hostile file of bench/hostile_files.py (and a plain file of
ordinary code), each in a child process over an analysis stack opened on
the file's folder, with the peak resident memory the scans add over the
stack's own and what they leave held afterwards, per byte of the file.

Unlike `index`, whose background run also scans the builtins and typing
stubs within time budgets that shrink on a busy machine, this measures the
file's own scans alone, so its figures hold on a loaded machine too.

Run by hand from the repository root (VORN_BUILD picks the build):
  /usr/bin/python3 bench/scan_memory.py [--full] [--only NAME]
Goal: the peak at most 5x the file's size.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import _paths
import hostile_files

# The child: opens the stack, scans the file, prints "peak kept" in bytes.
CHILD = r"""
import gc, os, resource, sys
sys.path[:0] = [os.path.join(sys.argv[2], "python"), os.path.join(sys.argv[3], "host", "python")]
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
import vorn_demo
vorn_demo.load_commands()
import analysisstack
from vorn_commands.derive import CScanLog, DeriveWholeFile
from vorn_commands.scan import ScanWholeFile
from zorezive.analysismgr import LocationForPath
path = sys.argv[1]
stack = analysisstack.Open(os.path.dirname(path))
loc = LocationForPath(path)
gc.collect()
base = resident()
ScanWholeFile(loc)
DeriveWholeFile(loc, CScanLog())
gc.collect()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(peak - base, resident() - base)
"""


def measure(path, timeout):
    """(peak added, kept) in bytes, or None when the child failed."""
    done = subprocess.run([sys.executable, "-O", "-c", CHILD, path, _paths.BUILD, _paths.ROOT],
                          capture_output=True, text=True, timeout=timeout)
    try:
        peak, kept = done.stdout.split()[-2:]
        return int(peak), int(kept)
    except ValueError:
        print(done.stderr[-2000:], file=sys.stderr)
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", action="store_true", help="the full sizes as well as a tenth of them")
    parser.add_argument("--timeout", type=float, default=1200, help="seconds before one file's run is stopped")
    parser.add_argument("--only", choices=sorted(hostile_files.FULL), action="append", help="one hostile file")
    args = parser.parse_args()
    print("build:", _paths.BUILD)
    with tempfile.TemporaryDirectory() as folder:
        files = []
        for name in args.only or list(hostile_files.FULL):
            for count in [hostile_files.FULL[name] // 10] + ([hostile_files.FULL[name]] if args.full else []):
                path = os.path.join(folder, "%s-%d" % (name, count), "h.py")
                os.mkdir(os.path.dirname(path))
                hostile_files.WRITERS[name](path, count)
                files.append(("%s %d" % (name, count), path))
        plain = os.path.join(folder, "plain", "p.py")
        os.mkdir(os.path.dirname(plain))
        hostile_files.write_plain(plain, 1_000_000)
        files.append(("plain", plain))
        for label, path in files:
            size = os.path.getsize(path)
            result = measure(path, args.timeout)
            if result is None:
                print("%-22s %6.2f MB: failed" % (label, size / 1e6), flush=True)
                continue
            peak, kept = result
            print("%-22s %6.2f MB: peak +%5.0f MB (%4.0fx the file), kept +%5.0f MB (%4.0fx)"
                  % (label, size / 1e6, peak / 1e6, peak / size, kept / 1e6, kept / size), flush=True)


if __name__ == "__main__":
    main()
