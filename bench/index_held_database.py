"""The `index` command while another program holds the analysis database.

Runs `index --db` (the launcher, as the user runs it) over a copy of one
package, once undisturbed and once for each hold: another process takes the
database's write lock (BEGIN IMMEDIATE) that many seconds into the run and
keeps it for the hold's length. Prints for each run its exit status, its
wall time and the longest slice of the planner's idle callback, as the
run's end line gives them.

Goal: a held database costs a slice at most about 0.1 s: each held run's
longest slice at most 0.1 s above the undisturbed run's. A hold that ends
before the record cache's retries reach their 30 s interval (about 31 s of
retries) ends the run with status 0; a longer one ends it "stayed busy",
status 1.

Run by hand from the repository root:
  /usr/bin/python3 bench/index_held_database.py [--root TREE] [--package FOLDER] [--at S] [--holds S,S]
--root runs another tree's build (an older one, to compare).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

kHere = os.path.dirname(os.path.abspath(__file__))
kEnd = re.compile(r"^end: .* longest slice (\d+) ms, ([\d.]+) s")

kHolder = """
import os, sqlite3, sys, time
time.sleep(float(sys.argv[2]))
# The run's own database, never one made here before the run makes it.
while not os.path.exists(sys.argv[1]):
    time.sleep(0.05)
conn = sqlite3.connect("file:%s?mode=rw" % sys.argv[1], uri=True, isolation_level=None, timeout=60)
conn.execute("BEGIN IMMEDIATE")
time.sleep(float(sys.argv[3]))
conn.execute("ROLLBACK")
"""


def Run(root, package, work, at, hold):
    """(exit status, longest slice ms, the run's seconds) of one index run,
    the database held from `at` s for `hold` s (none when hold is 0)."""
    project = os.path.join(work, "p%d" % hold)
    shutil.copytree(package, project)
    db = os.path.join(work, "held%d.db" % hold)
    holder = None
    if hold:
        holder = subprocess.Popen([sys.executable, "-c", kHolder, db, str(at), str(hold)])
    try:
        done = subprocess.run([os.path.join(root, "build", "build-files", "launcher"), "index", "--db", db, project],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    finally:
        if holder is not None:
            holder.wait(timeout=600)
    ends = [kEnd.match(line) for line in done.stdout.splitlines() if kEnd.match(line)]
    if not ends:
        raise SystemExit("no end line: %s" % done.stderr[-2000:])
    return done.returncode, int(ends[0].group(1)), float(ends[0].group(2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(kHere))
    parser.add_argument("--package", default=os.path.join(os.path.dirname(os.__file__), "json"))
    parser.add_argument("--at", type=float, default=3.0)
    parser.add_argument("--holds", default="20,40")
    args = parser.parse_args()
    holds = [int(text) for text in args.holds.split(",")]
    print("load %.1f; index --db over %s, held from %.0f s" % (os.getloadavg()[0], args.package, args.at))
    with tempfile.TemporaryDirectory(prefix="vorn-held-") as work:
        status, calm, seconds = Run(args.root, args.package, work, args.at, 0)
        print("undisturbed: exit %d, longest slice %d ms, %.1f s" % (status, calm, seconds))
        for hold in holds:
            started = time.perf_counter()
            status, longest, seconds = Run(args.root, args.package, work, args.at, hold)
            met = "met" if longest <= calm + 100 else "NOT met"
            print("held %d s: exit %d, longest slice %d ms (%+d ms, goal %s), %.1f s (%.1f s wall)"
                  % (hold, status, longest, longest - calm, met, seconds, time.perf_counter() - started))
    print("load %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
