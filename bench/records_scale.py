"""Index runs at the size of a real project: time, peak memory, longest
slice and the run after, with this tree and a baseline tree side by side.

  records_scale.py [--root TREE] --baseline OTHER_TREE [--projects P,Q,...]
                   [--runs R,...] [--cores C,D,...] [--limit N] [--timeout S]
                   [--keep DIR] [--generator SCRIPT]

Projects (--projects, the first three by default):
  stdlib303      the first 95 top-level modules of the machine's Python
                 3.11 standard library in name order and 21 of its packages
                 without their tests (303 files), as
                 ../shared/projects/stdlib303.py builds it;
  stdlib332      the same kind made of the rest, sharing no file with it:
                 the other 76 top-level modules and every package that
                 stdlib303 leaves out but test and __phello__ (curses,
                 distutils, encodings, ensurepip, lib2to3, pydoc_data,
                 venv), without their tests: 332 files, 133,000 lines
                 against stdlib303's 162,000;
  default        the default job (no command, no project): the standard
                 library's index on a fresh database, its queries and the
                 debugger demo, run as the launcher runs it;
  bigmoduleN     one generated module of N megabytes (bigmodule1,
                 bigmodule20, ...): many small classes, each with a builder
                 function that calls a method on a call's result, as
                 ../shared/projects/bigmodule.py writes it (--generator).
On each project each tree makes `index --db D --no-follow-imports` and
`index --db D` (--runs: no-follow, follow), each on a fresh database and
each followed by the run after it, the same command again on the same
database. --limit N keeps the first N files of each project (a quick try,
not a figure). --keep DIR keeps each run's output (DIR/TREE/PROJECT/RUN.log),
copies and databases.

--cores: the first half for this tree's runs, the second half for the
baseline's (two each, say 4,5,6,7); the two trees' runs of one kind start
together, one run at a time per tree, each run pinned to its tree's
processors. A run not ended after --timeout s (1200) is killed and
reported as such.

Measured per run, from the child's rusage (os.wait4) and the end line of
`index`: the wall time, the processor time (user + system), the peak
resident memory, the scans, the records stored and the longest slice; for
the default job also its full (generation 2) collections and their time,
read from the interpreter (gc.get_stats) as it exits: the count includes
the full collection the planner runs before a slice, ahead of freezing
what survives, as the process's own count does.

Goals, this tree against the baseline (869a1dfc, the tree before the
derived-scan changes); the table marks each met or missed:
  index runs     time at most 1.2 times, peak memory at most 1.3 times,
                 longest slice at most 100 ms (150 ms for a generated
                 module) or 1.5 times the baseline's, whichever is larger;
                 the run after scans nothing;
  default job    processor time at most 1.1 times, full collections at
                 most 1.2 times, longest slice at most 100 ms.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time

import _paths  # noqa: F401  (puts the build on sys.path)
import records_disturbed
import records_kept

kRunTimeout = 1200  # s: a 303-file run takes one to four minutes; a run after it that never settles ends here
kSkipped = shutil.ignore_patterns("__pycache__", "test", "tests", "*.pyc")
kFirstPackages = ("asyncio", "collections", "concurrent", "ctypes", "dbm", "email", "html", "http", "importlib",
                  "json", "logging", "multiprocessing", "re", "sqlite3", "tomllib", "unittest", "urllib",
                  "wsgiref", "xml", "xmlrpc", "zoneinfo")
kOtherPackages = ("curses", "distutils", "encodings", "ensurepip", "lib2to3", "pydoc_data", "venv")
kFirstTopLevel = 95
kProjects = ("stdlib303", "stdlib332", "default")
kBigModule = re.compile(r"bigmodule(\d+)$")  # bigmoduleN: one generated module of N MB
kGenerator = os.path.join(records_kept.kTree, os.pardir, "shared", "projects", "bigmodule.py")
kIndexRuns = ("no-follow", "follow")
kEndLine = re.compile(r"end: \d+ files queued, (\d+) scans run, (\d+) records stored, \d+ slices, "
                      r"longest slice (\d+) ms")

# Runs the bootstrap script as the launcher does (its interpreter options
# -OSEs are on the command line) and writes, at the interpreter's exit, the
# full collections and the seconds spent in them.
kCountingLauncher = r"""
import atexit, gc, os, runpy, sys, time
home, report = sys.argv[1], sys.argv[2]
spent = [0.0, 0.0]
def timed(phase, info):
    if info["generation"] == 2:
        if phase == "start":
            spent[1] = time.perf_counter()
        else:
            spent[0] += time.perf_counter() - spent[1]
def written():
    with open(report, "w") as f:
        f.write("%d %.3f\n" % (gc.get_stats()[2]["collections"], spent[0]))
gc.callbacks.append(timed)
atexit.register(written)
bootstrap = os.path.join(home, "bootstrap", "vorn.py")
sys.argv = [bootstrap, "--use-vornhome", home]
sys.path[0] = os.path.dirname(bootstrap)
runpy.run_path(bootstrap, run_name="__main__")
"""


def stdlib_files(modules, packages):
    """(source, relative path) of the named top-level modules and of the
    packages' .py files without their tests."""
    std = sysconfig.get_paths()["stdlib"]
    for name in modules:
        yield os.path.join(std, name), name
    for package in packages:
        for folder, dirs, names in os.walk(os.path.join(std, package)):
            dirs[:] = sorted(d for d in dirs if not kSkipped(folder, [d]))
            for name in sorted(names):
                if name.endswith(".py"):
                    path = os.path.join(folder, name)
                    yield path, os.path.relpath(path, std)


def project_files(name):
    """The files of a project, in name order."""
    std = sysconfig.get_paths()["stdlib"]
    top = sorted(f for f in os.listdir(std) if f.endswith(".py"))
    if name == "stdlib303":
        chosen = stdlib_files(top[:kFirstTopLevel], kFirstPackages)
    else:
        chosen = stdlib_files(top[kFirstTopLevel:], kOtherPackages)
    return sorted(chosen, key=lambda pair: pair[1])


def build_project(name, dest, limit=None, generator=kGenerator):
    """A copy of the project at dest, times kept; with a limit only its
    first files. The number of files."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    big = kBigModule.match(name)
    if big:
        subprocess.run([sys.executable, generator, dest, big.group(1)], check=True, stdout=subprocess.DEVNULL)
        return len(os.listdir(dest))
    chosen = project_files(name)[:limit]
    for source, relative in chosen:
        target = os.path.join(dest, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
    return len(chosen)


class Run:
    """What one child process did."""

    def __init__(self):
        self.status = None  # 0, or what went wrong
        self.wall = self.processor = self.memory_mb = None
        self.scans = self.records = self.longest_ms = None
        self.full_collections = self.full_seconds = None
        self.end = ""
        self.last = ""  # the output's last line

    def ended(self):
        return self.status == 0


kCommandLock = threading.Lock()  # records_kept's commands read the tree from a global


def index_command(tree, db, corpus, follow):
    with kCommandLock:
        records_kept.kRoot[0] = tree
        return records_kept.index_command(db, corpus, follow), records_kept.child_env()


def default_job_command(tree, report):
    with kCommandLock:
        records_kept.kRoot[0] = tree
        env = records_kept.child_env()
    return [sys.executable, "-OSEs", "-c", kCountingLauncher, os.path.join(tree, "build"), report], env


def waited(child, timeout):
    """(exit status, rusage) of the child; past the timeout its process
    group is killed first, and the status is None."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            child.returncode = os.waitstatus_to_exitcode(status)
            return child.returncode, usage
        if time.monotonic() > deadline:
            os.killpg(child.pid, signal.SIGKILL)
            _pid, _status, usage = os.wait4(child.pid, 0)
            child.returncode = -signal.SIGKILL
            return None, usage
        time.sleep(0.1)


def measured(command, env, log, timeout):
    """Runs the command (its output to log) and measures it."""
    run = Run()
    with open(log, "w") as out:
        began = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        status, usage = waited(child, timeout)
        run.wall = time.perf_counter() - began
    run.status = "timed out at %d s" % timeout if status is None else status and "exit %d" % status
    run.processor = usage.ru_utime + usage.ru_stime
    run.memory_mb = usage.ru_maxrss / 1024.0
    with open(log, errors="replace") as f:
        for line in f:
            run.last = line.strip() or run.last
            found = kEndLine.match(line)
            if found:
                run.end = line.strip()
                run.scans, run.records, run.longest_ms = (int(group) for group in found.groups())
    return run


def collections_read(run, report):
    if os.path.exists(report):
        with open(report) as f:
            count, seconds = f.read().split()
        run.full_collections, run.full_seconds = int(count), float(seconds)


class Tree:
    def __init__(self, name, root, folder, cores):
        self.name, self.root, self.folder, self.cores = name, root, folder, cores
        self.runs = {}  # (project, kind) -> Run
        self.files = {}  # project -> number of files


def steps(projects, kinds):
    """(project, kind) of every run, in order: the run after follows each
    index run."""
    for project in projects:
        if project == "default":
            yield project, "fresh database"
            continue
        for kind in kinds:
            yield project, kind
            yield project, kind + ", the run after"


def run_step(tree, project, kind, limit, timeout, generator):
    folder = os.path.join(tree.folder, project)
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(folder, kind.replace(", ", "-").replace(" ", "-") + ".log")
    if project == "default":
        report = os.path.join(folder, "collections")
        command, env = default_job_command(tree.root, report)
        run = measured(command, env, log, timeout)
        collections_read(run, report)
        return run
    corpus = os.path.join(folder, "corpus")
    if project not in tree.files:
        tree.files[project] = build_project(project, corpus, limit, generator)
    first = kind.split(",")[0]
    db = os.path.join(folder, first + ".db")
    if first == kind:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
    command, env = index_command(tree.root, db, corpus, first == "follow")
    return measured(command, env, log, timeout)


def tree_runs(tree, plan, together, limit, timeout, generator):
    """The tree's runs in order, each started with the other tree's run of
    the same kind, on the tree's processors."""
    os.sched_setaffinity(0, tree.cores)  # this thread's children inherit it
    try:
        for project, kind in plan:
            together.wait()
            run = run_step(tree, project, kind, limit, timeout, generator)
            tree.runs[(project, kind)] = run
            print("  %s %s %s: %s, %.1f s, %.0f MB; %s" % (tree.name, project, kind, run.status, run.wall,
                                                          run.memory_mb, run.end or "no end line: " + run.last),
                  flush=True)
    except BaseException:
        together.abort()
        raise


# A figure: (label, what it reads of a run, how it is shown, goal).
# A goal is (kind of goal, bound): "ratio" bounds ours / baseline's, "slice"
# ours by max(floor, bound * baseline's), the floor 100 ms (150 ms for a
# generated module, whose classes' scopes come in one file), "at most"
# ours alone.
kIndexFigures = (("time", lambda r: r.wall, "%.1f s", ("ratio", 1.2)),
                 ("processor time", lambda r: r.processor, "%.1f s", None),
                 ("peak memory", lambda r: r.memory_mb, "%.0f MB", ("ratio", 1.3)),
                 ("longest slice", lambda r: r.longest_ms, "%d ms", ("slice", 1.5)),
                 ("scans", lambda r: r.scans, "%d", None),
                 ("records stored", lambda r: r.records, "%d", None))
kAfterFigures = (("scans", lambda r: r.scans, "%d", ("at most", 0)),
                 ("time", lambda r: r.wall, "%.1f s", None))
kDefaultFigures = (("processor time", lambda r: r.processor, "%.1f s", ("ratio", 1.1)),
                   ("full collections", lambda r: r.full_collections, "%d", ("ratio", 1.2)),
                   ("longest slice", lambda r: r.longest_ms, "%d ms", ("at most", 100)),
                   ("time", lambda r: r.wall, "%.1f s", None),
                   ("seconds in full collections", lambda r: r.full_seconds, "%.2f s", None),
                   ("peak memory", lambda r: r.memory_mb, "%.0f MB", None))


def figures_of(kind):
    if kind == "fresh database":
        return kDefaultFigures
    return kAfterFigures if kind.endswith("the run after") else kIndexFigures


def slice_floor(project):
    return 150 if kBigModule.match(project) else 100


def shown(run, read, form):
    if run is None:
        return "not run"
    value = read(run)
    text = "-" if value is None else form % value
    return text if run.ended() else "%s (%s)" % (text, run.status)


def verdict(goal, form, ours, base, run, floor=100):
    """(goal's text, "meets" / "misses" / "n/a")."""
    kind, bound = goal
    if kind == "ratio":
        text = "<= %gx" % bound
        limit = base * bound if base is not None else None
    elif kind == "slice":
        text = "<= max(%d ms, %gx)" % (floor, bound)
        limit = max(floor, base * bound) if base is not None else None
    else:
        text = "<= " + form % bound
        limit = bound
    if not run.ended():
        return text, "misses"  # a run killed or failed: it took at least its time, its end is unknown
    if ours is None or limit is None:
        return text, "n/a"
    return text, "meets" if ours <= limit else "misses"


def report(trees, plan):
    ours, base = trees
    print()
    print("| project | run | figure | ours | baseline | ratio | goal | |")
    print("|---|---|---|---|---|---|---|---|")
    for project, kind in plan:
        mine, theirs = ours.runs.get((project, kind)), base.runs.get((project, kind))
        for label, read, form, goal in figures_of(kind):
            a = read(mine) if mine else None
            b = read(theirs) if theirs else None
            ratio = "%.2f" % (a / b) if a is not None and b else "-"
            text, met = verdict(goal, form, a, b, mine, slice_floor(project)) if goal and mine else ("", "")
            print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                project, kind, label, shown(mine, read, form), shown(theirs, read, form), ratio, text, met))
    for tree in trees:
        if tree.files:
            print("%s: files %s" % (tree.name, ", ".join("%s %d" % item for item in sorted(tree.files.items()))))


def cores_of(text):
    cores = [int(core) for core in text.split(",")]
    if len(cores) < 2 or len(cores) % 2:
        raise SystemExit("--cores: an even number of processors, the first half ours, the second the baseline's")
    half = len(cores) // 2
    return set(cores[:half]), set(cores[half:])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=records_kept.kTree)
    parser.add_argument("--baseline", required=True, help="the tree whose build is the baseline")
    parser.add_argument("--projects", default=",".join(kProjects), help="of %s" % ", ".join(kProjects))
    parser.add_argument("--runs", default=",".join(kIndexRuns), help="the index runs, of %s" % ", ".join(kIndexRuns))
    parser.add_argument("--cores", default="4,5,6,7")
    parser.add_argument("--limit", type=int, help="only the first N files of each project (a quick try)")
    parser.add_argument("--timeout", type=float, default=kRunTimeout)
    parser.add_argument("--keep", help="a folder to keep the runs' folders in")
    parser.add_argument("--generator", default=kGenerator, help="the script that writes a bigmoduleN project")
    args = parser.parse_args(argv)
    projects = args.projects.split(",")
    unknown = {project for project in projects if project not in kProjects and not kBigModule.match(project)}
    if unknown:
        parser.error("unknown projects: %s" % ", ".join(sorted(unknown)))
    if any(kBigModule.match(project) for project in projects) and not os.path.isfile(args.generator):
        parser.error("--generator: no such file: %s" % args.generator)
    scratch = args.keep or tempfile.mkdtemp(prefix="records_scale.")
    os.makedirs(scratch, exist_ok=True)
    our_cores, base_cores = cores_of(args.cores)
    trees = [Tree("ours", os.path.abspath(args.root), os.path.join(scratch, "ours"), our_cores),
             Tree("baseline", os.path.abspath(args.baseline), os.path.join(scratch, "baseline"), base_cores)]
    runs = args.runs.split(",")
    if set(runs) - set(kIndexRuns):
        parser.error("--runs: of %s" % ", ".join(kIndexRuns))
    plan = list(steps(projects, runs))
    together = threading.Barrier(len(trees))
    began = time.perf_counter()
    print("projects %s%s; processors %s; load %s" % (args.projects, ", first %d files" % args.limit if args.limit
                                                     else "", args.cores, records_disturbed._load()), flush=True)
    try:
        threads = [threading.Thread(target=tree_runs, args=(tree, plan, together, args.limit, args.timeout,
                                                            os.path.abspath(args.generator)))
                   for tree in trees]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        report(trees, plan)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print("bench took %.0f s; load %s" % (time.perf_counter() - began, records_disturbed._load()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
