"""Records that are never lost: `index --db` runs over a copy of standard-
library packages that are disturbed, each compared with a clean run.

  records_kept.py [--root TREE] [--packages P,Q,...] [--no-follow-imports]
                  [--kill-at S] [--edit-at S] [--edits N] [--keep DIR]

TREE's build runs the index (this tree by default); the databases are read
by this tree's digest.

Runs, each over a fresh copy of the packages at one path (so that file
URLs and times agree between runs):
  clean A, clean B    two clean runs: what they differ by is the noise;
  edit during run     N files appended to (their times moved on) at S s
                      into a run, then one more run; compared with a clean
                      run of the edited files (clean E);
  kill and rerun      a run killed with SIGKILL at S s, then one more run;
  two at once         two runs started together on one database (their
                      exit statuses are shown; whatever the build does).
Each is compared with clean A (the edit run with clean E) as rows and
answers that differ: rows by key (file, scope, scan, scanned file and
scope) and content (index_digest's normal form), answers as the text of
the meanings of every name bound at the top of each module and of every
parameter of its top-level defs, resolved over a copy of the database
after the run. "beyond noise" counts only the rows and answers on which
clean A and clean B agree.
"""
import argparse
import ast
import os
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import time

import _paths  # noqa: F401  (puts the build on sys.path)
import index_digest

kHere = os.path.dirname(os.path.abspath(__file__))
kTree = os.path.dirname(kHere)
kPackages = "json,email,urllib,http,logging,concurrent,wsgiref,html"
kAdded = "\n\nclass Added:\n    def h(self, a):\n        return [self, a]\n"


def copy_packages(packages, dest):
    """A fresh copy of the packages at dest, times kept (so every copy has
    the same ones)."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.makedirs(dest)
    stdlib = sysconfig.get_paths()["stdlib"]
    for name in packages:
        shutil.copytree(os.path.join(stdlib, name), os.path.join(dest, name),
                        ignore=shutil.ignore_patterns("__pycache__", "test", "tests"))


def edited_files(corpus, count):
    """The count largest .py files of the copy, in a fixed order."""
    paths = [os.path.join(folder, name) for folder, _dirs, names in os.walk(corpus)
             for name in names if name.endswith(".py")]
    return sorted(sorted(paths), key=lambda path: -os.path.getsize(path))[:count]


def append(path):
    """Appends a class and moves the file's time on by a fixed 5 s, the same
    in every run."""
    st = os.stat(path)
    with open(path, "a") as f:
        f.write(kAdded)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))


# The tree whose build runs the index.
kRoot = [kTree]


def index_command(db, corpus, follow, queries=()):
    command = [sys.executable, "-O", os.path.join(kRoot[0], "host", "python", "vorn_demo.py"), "index", "--db", db]
    if not follow:
        command.append("--no-follow-imports")
    for query in queries:
        command += ["--query", query]
    return command + [corpus]


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(os.path.join(kRoot[0], *part) for part in (("build", "python"),
                                                                                  ("host", "python")))
    return env


def run(db, corpus, follow):
    done = subprocess.run(index_command(db, corpus, follow), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, env=child_env())
    return done.returncode, (done.stdout.splitlines() or [""])[-1]


def start(db, corpus, follow):
    return subprocess.Popen(index_command(db, corpus, follow), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=child_env())


def parsed_modules(corpus):
    """(path relative to corpus, module tree) of every .py file that
    parses, in a fixed order."""
    for folder, dirs, names in os.walk(corpus):
        dirs.sort()
        for name in sorted(n for n in names if n.endswith(".py")):
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    tree = ast.parse(f.read())
            except (SyntaxError, ValueError):
                continue
            yield os.path.relpath(path, corpus), tree


def questions(corpus):
    """FILE:SCOPE:NAME of every name bound at a module's top level and of
    every parameter of its top-level defs, in a fixed order."""
    asked = []
    for rel, tree in parsed_modules(corpus):
        seen = {}
        for node in tree.body:
            if isinstance(node, ast.Assign):
                for target in node.targets:
                    if isinstance(target, ast.Name):
                        asked.append("%s::%s" % (rel, target.id))
            elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                n = seen[node.name] = seen.get(node.name, -1) + 1
                for arg in node.args.args:
                    asked.append("%s:%s|%d|:%s" % (rel, node.name, n, arg.arg))
    return asked


def answers(db, corpus, follow, asked, scratch, timeout=None):
    """The answer of each question over a copy of the database (asking may
    scan on demand and write), without its time. With a timeout, an asking
    run that ends past it leaves its questions without an answer."""
    copy = os.path.join(scratch, "asked.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(copy + suffix):
            os.remove(copy + suffix)
    shutil.copyfile(db, copy)
    if os.path.exists(db + "-wal"):  # what a killed run left in the log counts
        shutil.copyfile(db + "-wal", copy + "-wal")
    found = {}
    for i in range(0, len(asked), 500):  # command lines of a bounded length
        try:
            done = subprocess.run(index_command(copy, corpus, follow, asked[i:i + 500]), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, universal_newlines=True, env=child_env(),
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            continue
        for line in done.stdout.splitlines():
            if line.startswith("query ") and " -> " in line:
                head, answer = line.split(" -> ", 1)
                found[head.split(": ", 1)[1]] = answer.rsplit(" [", 1)[0]
    return found


def differing(a, b, noise=None):
    """The keys whose values differ between two dicts (missing counts), and
    those of them on which the noise pair agrees."""
    keys = {key for key in set(a) | set(b) if a.get(key) != b.get(key)}
    if noise is None:
        return keys, keys
    n1, n2 = noise
    return keys, {key for key in keys if n1.get(key) == n2.get(key)}


def rows(db):
    digest = index_digest.Digest(db)
    table = {("file", url): value for url, value in digest.files.items()}
    table.update(digest.records)
    return table


def report(name, rows_a, rows_b, answers_a, answers_b, noise_rows, noise_answers, extra=""):
    all_rows, beyond_rows = differing(rows_a, rows_b, noise_rows)
    all_answers, beyond_answers = differing(answers_a, answers_b, noise_answers)
    nothing = sum(1 for key in beyond_answers if answers_a.get(key, "").startswith("(nothing)")
                  or answers_b.get(key, "").startswith("(nothing)"))
    print("%s: rows differ %d (beyond noise %d), answers differ %d (beyond noise %d, of them %d \"(nothing)\")%s"
          % (name, len(all_rows), len(beyond_rows), len(all_answers), len(beyond_answers), nothing, extra))
    return sorted(beyond_rows, key=index_digest._sort_key)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=kTree)
    parser.add_argument("--packages", default=kPackages)
    parser.add_argument("--no-follow-imports", action="store_true")
    parser.add_argument("--kill-at", type=float, default=8.0)
    parser.add_argument("--edit-at", type=float, default=5.0)
    parser.add_argument("--edits", type=int, default=4)
    parser.add_argument("--keep", help="a folder to keep the databases in")
    args = parser.parse_args(argv)
    kRoot[0] = os.path.abspath(args.root)
    packages = args.packages.split(",")
    follow = not args.no_follow_imports
    scratch = tempfile.mkdtemp(prefix="records_kept.")
    keep = args.keep or scratch
    os.makedirs(keep, exist_ok=True)
    corpus = os.path.join(scratch, "corpus")
    db = lambda name: os.path.join(keep, name + ".db")  # noqa: E731
    try:
        copy_packages(packages, corpus)
        asked = questions(corpus)
        edited = [os.path.relpath(path, corpus) for path in edited_files(corpus, args.edits)]
        print("packages %s (%d questions), imports %sfollowed"
              % (",".join(packages), len(asked), "" if follow else "not "))
        found = {}
        for name in ("clean A", "clean B"):
            copy_packages(packages, corpus)
            began = time.perf_counter()
            status, end = run(db(name), corpus, follow)
            print("%s: exit %d, %.1f s; %s" % (name, status, time.perf_counter() - began, end))
            found[name] = (rows(db(name)), answers(db(name), corpus, follow, asked, scratch))
        noise_rows = (found["clean A"][0], found["clean B"][0])
        noise_answers = (found["clean A"][1], found["clean B"][1])
        report("clean B against clean A (the noise)", found["clean A"][0], found["clean B"][0], found["clean A"][1],
               found["clean B"][1], None, None)

        # Edit during a run, then one more run; against a clean run of the edited files.
        copy_packages(packages, corpus)
        for rel in edited:
            append(os.path.join(corpus, rel))
        run(db("clean E"), corpus, follow)
        clean_e = (rows(db("clean E")), answers(db("clean E"), corpus, follow, asked, scratch))
        copy_packages(packages, corpus)
        child = start(db("edit during run"), corpus, follow)
        time.sleep(args.edit_at)
        for rel in edited:
            append(os.path.join(corpus, rel))
        first = child.wait()
        status, _end = run(db("edit during run"), corpus, follow)
        lost = report("edit during run (%d files at %.0f s), then a run, against clean E" % (len(edited), args.edit_at),
                      clean_e[0], rows(db("edit during run")), clean_e[1],
                      answers(db("edit during run"), corpus, follow, asked, scratch), noise_rows, noise_answers,
                      "; exits %d, %d" % (first, status))
        for key in lost[:5]:
            print("    %r" % (key,))

        # Killed, then one full run.
        copy_packages(packages, corpus)
        child = start(db("kill and rerun"), corpus, follow)
        time.sleep(args.kill_at)
        child.send_signal(signal.SIGKILL)
        child.wait()
        status, _end = run(db("kill and rerun"), corpus, follow)
        lost = report("killed at %.0f s, then a run, against clean A" % args.kill_at, found["clean A"][0],
                      rows(db("kill and rerun")), found["clean A"][1],
                      answers(db("kill and rerun"), corpus, follow, asked, scratch), noise_rows, noise_answers,
                      "; exit %d" % status)
        for key in lost[:5]:
            print("    %r" % (key,))

        # Two runs at once on one database.
        copy_packages(packages, corpus)
        both = [start(db("two at once"), corpus, follow) for _ in range(2)]
        statuses = [child.wait() for child in both]
        report("two at once, against clean A", found["clean A"][0], rows(db("two at once")), found["clean A"][1],
               answers(db("two at once"), corpus, follow, asked, scratch), noise_rows, noise_answers,
               "; exits %d, %d" % tuple(statuses))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
