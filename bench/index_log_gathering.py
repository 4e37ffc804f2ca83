"""A whole `index --db` run with the analysis database's log writes gathered
against one through SQLite's own file layer.

The gathered side preloads bench/log_gathering_vfs.c (built here into a
temporary folder), a VFS made the default that gathers every write-ahead
log's consecutive writes into one write per commit; the plain side runs the
same build as it is. Each run writes a new database in a temporary folder;
the runs are taken in turn (the side that goes first swapped at every
pair), each pinned to the processors this process may use. Prints each
run's wall and processor seconds and end line, then the line of _bench:

    index log gathering: ours X s, baseline Y s, ratio Z (wall ...)

where ours is the plain runs' least processor time (the process's user and
system seconds: what the layer's fewer system calls could save; the wall
time also holds the waits between two scans of a file, which vary from run
to run), the baseline the gathered runs' and the ratio ours / baseline:
above 1.0 the gathering is faster. The least system and wall times follow,
with their ratios. A run that fails ends the bench with its last lines.
The layer belongs in the product only if it makes a whole run at least 10%
faster (ratio 1.10 or more): it writes bytes later than SQLite asked, which
a failed write must never let reach the log over frames committed since.

Run by hand from the repository root:
  /usr/bin/python3 bench/index_log_gathering.py [--pairs 2] [--no-follow-imports] [FOLDER]
FOLDER defaults to the standard library.
"""
import argparse
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

kHere = os.path.dirname(os.path.abspath(__file__))
kRoot = os.path.dirname(kHere)


def build_vfs(folder):
    """Builds the gathering VFS into folder; its path."""
    target = os.path.join(folder, "log_gathering_vfs.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", target, os.path.join(kHere, "log_gathering_vfs.c"),
                    "-lsqlite3"], check=True)
    return target


def run_index(folder, db_path, follow_imports, preload=None):
    """One `index --db` run of this tree's build over folder (its output to
    a log beside the database): wall and processor seconds, and its end line."""
    launcher = os.path.join(kRoot, "build", "build-files", "launcher")
    command = [launcher, "index", "--db", db_path] + ([] if follow_imports else ["--no-follow-imports"]) + [folder]
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    env = dict(os.environ)
    if preload:
        env["LD_PRELOAD"] = preload
    before = os.times()
    start = time.perf_counter()
    with open(db_path + ".log", "w") as log:
        status = subprocess.run(["taskset", "-c", cpus] + command, stdout=log, stderr=subprocess.STDOUT,
                                env=env).returncode
    wall = time.perf_counter() - start
    after = os.times()
    user = after.children_user - before.children_user
    system = after.children_system - before.children_system
    with open(db_path + ".log", errors="replace") as log:
        lines = [line.rstrip("\n") for line in log]
    if status != 0:
        sys.exit("the run ended with status %d:\n%s" % (status, "\n".join(lines[-20:])))
    end = [line for line in lines if line.startswith("end:")]
    return wall, user, system, end[-1] if end else "(no end line)"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--pairs", type=int, default=2)
    parser.add_argument("--no-follow-imports", action="store_true")
    args = parser.parse_args(argv[1:])
    sys.path.insert(0, kHere)
    from _bench import report
    folder = tempfile.mkdtemp(prefix="vorn-bench-gather-")
    try:
        vfs = build_vfs(folder)
        times = {"plain": [], "gathered": []}
        for pair in range(args.pairs):
            sides = (("plain", None), ("gathered", vfs))
            for side, preload in sides if pair % 2 == 0 else reversed(sides):
                db = os.path.join(folder, "%s-%d.db" % (side, pair))
                wall, user, system, end = run_index(args.folder, db, not args.no_follow_imports, preload)
                print("pair %d, %s: wall %.2f s, user %.2f s, system %.2f s; %s"
                      % (pair + 1, side, wall, user, system, end))
                sys.stdout.flush()
                times[side].append((user + system, system, wall))
        plain, gathered = ([min(column) for column in zip(*times[side])] for side in ("plain", "gathered"))
        report("index log gathering", plain[0], gathered[0],
               note=" (system: %.3f s and %.3f s, ratio %.3f; wall: %.3f s and %.3f s, ratio %.3f)"
               % (plain[1], gathered[1], plain[1] / gathered[1], plain[2], gathered[2], plain[2] / gathered[2]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
