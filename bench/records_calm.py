"""Derived records a calm run makes into the project itself: `index --db`
over a copy of five library packages (48 files), imports not followed and
followed, with this tree and a baseline tree side by side.

  records_calm.py [--root TREE] --baseline OTHER_TREE [--packages P,Q,...]
                  [--cores C,D,...] [--kill-at S] [--keep DIR]

Each tree makes, each run alone on a processor of --cores (one job a
processor at a time):
  no-follow      a calm clean run with --no-follow-imports, then a second
                 run (which is to scan nothing);
  follow         a calm clean run with imports followed;
  killed         a no-follow run killed with SIGKILL S s in, then one full
                 no-follow run.
Reported per tree: the derived rows from project files into project files
of each run, and how many of the follow run's the no-follow and the killed
run have; the parameters of every top-level function and of every method of
a top-level class, asked of the no-follow and the killed database, that
answer "(nothing) [complete]" where the follow database gives a type, and
how many of them the follow run derived into from a project file (the
others' types come from modules outside the project, which a no-follow run
does not scan); the scans of
the second run; the rows the killed run differs from the no-follow run by;
and the times, as ratios of this tree's to the baseline's.
"""
import argparse
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent import futures

import _paths  # noqa: F401  (puts the build on sys.path)
import index_digest
import records_disturbed
import records_kept

kPackages = "json,email,urllib,http,logging"
kRunTimeout = 600  # s: a run not ended by then is killed (a calm one takes 25-60 s)


def index_run(tree, db, corpus, follow, queries=(), kill_at=None):
    """One `index --db` run of the tree's build: (seconds, exit status or
    note, its output)."""
    records_kept.kRoot[0] = tree
    command = records_kept.index_command(db, corpus, follow, queries)
    env = records_kept.child_env()
    began = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                             env=env)
    try:
        out, _ = child.communicate(timeout=kill_at or kRunTimeout)
        status = child.returncode
    except subprocess.TimeoutExpired:
        child.kill()
        out, _ = child.communicate()
        status = "killed at %g s" % kill_at if kill_at else "killed after %d s" % kRunTimeout
    return time.perf_counter() - began, status, out


def project_rows(db, corpus):
    """{key: record} of the derived rows from project files into project
    files, the copy's path left out of the key and of the record (each run
    has a copy of its own)."""
    prefix = "file:" + corpus + "/"
    rows = {}
    for key, value in index_digest.Digest(db).records.items():
        url, scope, scan, scanned_url, scanned_scope = key
        if scan != ":d" or not all(isinstance(u, str) and u.startswith(prefix) for u in (url, scanned_url)):
            continue
        record = repr(value["record"]).replace(corpus + "/", "")
        rows[(url[len(prefix):], scope, scanned_url[len(prefix):], scanned_scope)] = record
    return rows


def answers(tree, db, corpus, follow, asked):
    """{question: "meanings [state]"} asked of a copy of the database."""
    copy = db + ".asked"
    shutil.copyfile(db, copy)
    found = {}
    for i in range(0, len(asked), 500):
        _seconds, _status, out = index_run(tree, copy, corpus, follow, asked[i:i + 500])
        for line in out.splitlines():
            if line.startswith("query ") and " -> " in line:
                head, answer = line.split(" -> ", 1)
                meanings, state = answer.rsplit(" [", 1)
                found[head.split(": ", 1)[1]] = "%s [%s" % (meanings, state.split(", ", 1)[-1])
    os.remove(copy)
    return found


def scans_run(out):
    for line in out.splitlines():
        if line.startswith("end: "):
            return int(line.split(", ")[1].split()[0])
    return None


class Tree:
    def __init__(self, name, root, folder):
        self.name, self.root, self.folder = name, root, folder
        self.times = {}
        self.rows = {}
        self.answers = {}
        self.second_scans = None
        self.notes = []


def job(tree, what, packages, kill_at, cores):
    core = cores.get()
    try:
        os.sched_setaffinity(0, {core})
        folder = os.path.join(tree.folder, what)
        corpus = os.path.join(folder, "corpus")
        records_kept.copy_packages(packages, corpus)
        db = os.path.join(folder, "index.db")
        follow = what == "follow"
        if what == "killed":
            index_run(tree.root, db, corpus, False, kill_at=kill_at)
        seconds, status, out = index_run(tree.root, db, corpus, follow)
        tree.times[what] = seconds
        if status != 0:
            tree.notes.append("%s: exit %s" % (what, status))
        if what == "no-follow":
            _s, _st, again = index_run(tree.root, db, corpus, False)
            tree.second_scans = scans_run(again)
        tree.rows[what] = project_rows(db, corpus)
        asked = records_disturbed.questions(corpus)
        tree.answers[what] = answers(tree.root, db, corpus, follow, asked)
        print("  done: %s %s on processor %d, %.1f s" % (tree.name, what, core, seconds), flush=True)
    finally:
        cores.put(core)


def nothing_where_typed(subject, follow):
    """The questions the subject answers "(nothing) [complete]" where the
    follow run gives a type."""
    return sorted(q for q, a in subject.items()
                  if a == "(nothing) [complete]" and not follow.get(q, "(nothing)").startswith("(nothing)"))


def with_project_caller(questions, follow_rows):
    """The questions whose scope the follow run derived into from a project
    file: the others' types come from files a no-follow run does not scan."""
    targets = {(url, scope) for url, scope, _url, _scope in follow_rows}
    return [q for q in questions if tuple(q.split(":")[:2]) in targets]


def report(trees):
    print()
    print("| tree | no-follow rows (of the follow run's) | killed rows (of the follow run's) | follow rows | "
          "\"(nothing) [complete]\" where follow types (no-follow, killed; of them with a project caller) | "
          "second run scans | killed vs no-follow rows |")
    print("|---|---|---|---|---|---|---|")
    for tree in trees:
        calm, follow, killed = (tree.rows.get(w, {}) for w in ("no-follow", "follow", "killed"))
        shared = len(set(calm) & set(follow))
        killed_shared = len(set(killed) & set(follow))
        differ = len(set(calm) ^ set(killed)) + sum(1 for k in set(calm) & set(killed) if calm[k] != killed[k])
        typed = tree.answers.get("follow", {})
        nothing = [nothing_where_typed(tree.answers.get(w, {}), typed) for w in ("no-follow", "killed")]
        inside = [len(with_project_caller(found, follow)) for found in nothing]
        print("| %s | %d (%d of %d, %.0f%%) | %d (%d, %.0f%%) | %d | %d, %d (%d, %d) | %s | %d |" % (
            tree.name, len(calm), shared, len(follow), 100.0 * shared / max(len(follow), 1), len(killed),
            killed_shared, 100.0 * killed_shared / max(len(follow), 1), len(follow), len(nothing[0]),
            len(nothing[1]), inside[0], inside[1], tree.second_scans, differ))
    ours, base = trees
    for what in ("no-follow", "follow", "killed"):
        if what in ours.times and what in base.times:
            print("%s: ours %.1f s, baseline %.1f s, ratio %.2f" % (what, ours.times[what], base.times[what],
                                                                  ours.times[what] / base.times[what]))
    for tree in trees:
        for note in tree.notes:
            print("%s: %s" % (tree.name, note))
        found = nothing_where_typed(tree.answers.get("no-follow", {}), tree.answers.get("follow", {}))
        for q in with_project_caller(found, tree.rows.get("follow", {}))[:5]:
            print("  %s no-follow: %s -> (nothing) [complete], follow: %s" % (tree.name, q,
                                                                           tree.answers["follow"][q]))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=records_kept.kTree)
    parser.add_argument("--baseline", required=True, help="the tree whose build is the baseline")
    parser.add_argument("--packages", default=kPackages)
    parser.add_argument("--cores", default="2,3,4,5,6,7")
    parser.add_argument("--kill-at", type=float, default=5.0)
    parser.add_argument("--keep", help="a folder to keep the runs' folders in")
    args = parser.parse_args(argv)
    scratch = args.keep or tempfile.mkdtemp(prefix="records_calm.")
    os.makedirs(scratch, exist_ok=True)
    cores = queue.Queue()
    for core in args.cores.split(","):
        cores.put(int(core))
    trees = [Tree("ours", os.path.abspath(args.root), os.path.join(scratch, "ours")),
             Tree("baseline", os.path.abspath(args.baseline), os.path.join(scratch, "baseline"))]
    packages = args.packages.split(",")
    began = time.perf_counter()
    print("packages %s; processors %s; load %s" % (args.packages, args.cores, records_disturbed._load()), flush=True)
    try:
        # Ours and the baseline's run of one kind side by side.
        plan = [(tree, what) for what in ("no-follow", "follow", "killed") for tree in trees]
        with futures.ThreadPoolExecutor(max_workers=cores.qsize()) as pool:
            list(pool.map(lambda item: job(item[0], item[1], packages, args.kill_at, cores), plan))
        report(trees)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print("bench took %.0f s; load %s" % (time.perf_counter() - began, records_disturbed._load()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
