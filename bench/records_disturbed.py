"""Records after a disturbed run: `index --db` runs over a copy of standard-
library packages (imports followed), killed, interrupted, touched, short of
room or short of processor, each then followed by one full run, against what
five calm clean runs agree on.

  records_disturbed.py [--root TREE] [--packages P,Q,...] [--cores C,D,...]
                       [--kill-at S,S,S] [--int-at S] [--term-at S]
                       [--full-at BYTES] [--distutils DIR] [--only NAME,...]
                       [--examples N] [--keep DIR] [--calm N] [--rows-only]
                       [--project stdlib303] [--generator SCRIPT]
                       [--switch-from DIR]

TREE's build runs the index (this tree by default); the databases are read
by this tree's digest (bench/index_digest.py) and asked by records_kept's
questions, extended with the parameters of the methods of top-level classes.

Each scenario is a job with a folder of its own (its copy of the packages,
its databases), run on one processor of --cores, one job a processor at a
time (the processor a job's thread is bound to is the one every process it
starts runs on). The copies lie at paths of one length and the copy's path
is replaced by "<corpus>" in every row and answer, so that jobs compare.

  calm 1-5        clean runs, each alone on its processor: the noise is how
                  many of the rows (and answers) the other four agree on
                  each one differs on;
  killed at S     a run killed with SIGKILL S s in (three points), then one
                  full run;
  Ctrl-C at S     SIGINT S s in, then one full run (every run takes SIGINT
                  as at a terminal, even when the bench was started in a
                  shell's background, which passes it on ignored);
  SIGTERM at S    SIGTERM S s in, then one full run;
  every file touched
                  a full run over the copy with every file's time set 5 s
                  back, then every time moved on 5 s (to the calm runs'
                  times, the contents unchanged), then one full run;
  full disk       a run whose files may grow to BYTES (the file-size limit,
                  SIGXFSZ ignored: writes find no room), then one full run
                  with room;
  shared core     a clean run sharing its processor with two CPU-bound
                  processes, then (those ended) one full run;
  branch switch   a full run, then 100 files of another version's library
                  (--switch-from, pyenv's 3.10 by default) copied over the
                  copy, as a switch of branch changes them (asyncio, email
                  and concurrent, then the top-level modules that differ, in
                  name order), then two full runs; compared with what
                  "switched calm" runs (clean runs of the switched copy)
                  agree on, and the second of the two runs is to scan
                  nothing;
  distutils touch the standard library's distutils (less its tests) indexed,
                  two queries asked, ccompiler.py touched, the queries asked
                  on two more runs, the first of them asking again once it
                  has ended (each answer says whether it came during the
                  scan or after: `str`, or during the first run after the
                  touch "incomplete: scan-owed" until the chain through
                  ccompiler.py is made again).
Each disturbed scenario's database after its last run is compared with the
agreement of the five calm runs: "beyond noise" counts the rows (by key and
content, index_digest's normal form, file rows included) and answers on
which all five calm runs agree and the scenario does not (missing, extra or
changed). A scenario is within the noise when those counts are within the
calm runs' own range. A run not ended after kRunTimeout is killed (and
said so). --keep keeps the jobs' folders: their databases and logs, a copy
of the database each disturbed run left (disturbed.db), and every row and
answer each run differs by (differ-NAME.txt). --project stdlib303 indexes
the 303 files --generator (../shared/projects/stdlib303.py) builds in place
of the packages; --calm sets the number of calm runs (of each tree, the
switched one too); --rows-only asks no questions. Each run's database is
also looked at for merged records past their bound: the scopes holding
derived rows of more than 20 callers.
"""
import argparse
import ast
import os
import queue
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent import futures

import _paths  # noqa: F401  (puts the build on sys.path)
import index_digest
import records_kept

kPackages = ("json,email,urllib,http,logging,concurrent,wsgiref,html,xml,asyncio,distutils,unittest,importlib,"
             "multiprocessing,sqlite3,ctypes,collections,dbm,xmlrpc,tomllib,zoneinfo,re")
kCorpusToken = "<corpus>"
kDistutilsQueries = ("distutils/unixccompiler.py:UnixCCompiler|0|.library_option|0|:lib",
                     "distutils/ccompiler.py:gen_lib_options|0|:lib")
kRunTimeout = 300     # s: a run that has not ended by then is killed (a calm one takes 30-60 s)
kMaxCallers = 20      # callers' rows a merged record takes at most
kSwitchFiles = 100    # files a branch switch changes
kGenerator = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "shared", "projects", "stdlib303.py")
kSignalledTimeout = 120  # s a signalled run has to end in
kShift = 5 * 10 ** 9  # ns the touched copy's times are set back, then moved on

# A run of `index` with its queries (argv[3:]) asked during the scan as
# `--query` asks them, then asked again once the run has ended.
kAskAtEnd = """
import sys
from vorn_commands import index
queries = [index.CQuery(text) for text in sys.argv[3:]]
def after(run):
    for query in queries:
        print(run.Answer(index.CQuery(query.text)))
sys.exit(index.RunIndex(sys.argv[2], db_path=sys.argv[1], follow_imports=True, queries=queries, after=after))
"""

# Stands for a row or answer a run does not have (no row or answer has this
# value; compared by identity where it is told apart).
kAbsent = ("(absent)",)


# ---- questions and normal forms ----

def questions(corpus):
    """records_kept's questions, and those of the parameters (after the
    first) of every method of each top-level class: FILE:C|N|.M|K|:NAME."""
    asked = records_kept.questions(corpus)
    for rel, tree in records_kept.parsed_modules(corpus):
        classes = {}
        for node in tree.body:
            if not isinstance(node, ast.ClassDef):
                continue
            n = classes[node.name] = classes.get(node.name, -1) + 1
            methods = {}
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    m = methods[item.name] = methods.get(item.name, -1) + 1
                    for arg in item.args.args[1:]:
                        asked.append("%s:%s|%d|.%s|%d|:%s" % (rel, node.name, n, item.name, m, arg.arg))
    return asked


def normal(value, text, btext):
    """value with the copy's path (text, and as bytes btext) replaced by
    kCorpusToken, through tuples, lists and dicts."""
    if isinstance(value, str):
        return value.replace(text, kCorpusToken) if text in value else value
    if isinstance(value, bytes):
        return value.replace(btext, kCorpusToken.encode()) if btext in value else value
    if isinstance(value, (tuple, list)):
        return type(value)(normal(part, text, btext) for part in value)
    if isinstance(value, dict):
        return {normal(k, text, btext): normal(v, text, btext) for k, v in value.items()}
    return value


# ---- one job ----

class Job:
    """One scenario's folder, copy and runs; what it found."""

    def __init__(self, name, folder, packages, asked, steps):
        self.name = name
        self.folder = folder
        self.corpus = os.path.join(folder, "corpus")
        self.packages = packages  # a list of package names, or a function that makes the copy at a path
        self.asked = asked
        self.steps = steps  # a function of the job that makes its runs
        self.runs = []      # (what, exit status or note, seconds, the run's last line)
        self.rows = None
        self.answers = None
        self.core = None
        self.extra = ""

    def db(self, name="index"):
        return os.path.join(self.folder, name + ".db")

    def launch(self, db, limit=None, log_name="run"):
        """Starts `index --db db` over the copy; its output to a log."""
        command = records_kept.index_command(db, self.corpus, True)
        log = open(os.path.join(self.folder, "%s-%d.log" % (log_name, len(self.runs))), "w")
        try:
            return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=records_kept.child_env(),
                                    preexec_fn=lambda: _child_setup(limit)), log.name
        finally:
            log.close()

    def full_run(self, what, db=None, limit=None):
        began = time.perf_counter()
        child, log = self.launch(db or self.db(), limit)
        status = _wait(child, kRunTimeout)
        self.runs.append((what, status, time.perf_counter() - began, _last_line(log)))
        return status

    def signalled_run(self, what, sig, at):
        """A run sent sig at s into it (unless it ended before)."""
        began = time.perf_counter()
        child, log = self.launch(self.db())
        try:
            child.wait(timeout=at)
            note = "%d (ended before the signal)" % child.returncode
        except subprocess.TimeoutExpired:
            child.send_signal(sig)
            note = _wait(child, kSignalledTimeout)
        self.runs.append((what, note, time.perf_counter() - began, _last_line(log)))

    def keep_copy(self, name):
        """A copy of the database as a disturbed run left it (with its log),
        for a look at the run that follows it."""
        for suffix in ("", "-wal"):
            if os.path.exists(self.db() + suffix):
                shutil.copyfile(self.db() + suffix, self.db(name) + suffix)

    def read(self):
        """The rows and answers of the job's database, the copy's path made
        kCorpusToken; the scopes holding more callers' rows than a merged
        record takes."""
        text = self.corpus
        btext = text.encode("utf-8", "surrogateescape")
        self.rows = normal(records_kept.rows(self.db()), text, btext)
        bound = past_bound(self.rows)
        self.extra = "\n".join(filter(None, [self.extra, "    " + bound if bound else ""]))
        found = (records_kept.answers(self.db(), self.corpus, True, self.asked, self.folder, timeout=kRunTimeout)
                 if self.asked else {})
        self.answers = {q: normal(a, text, btext) for q, a in found.items()}

    def make_copy(self):
        if callable(self.packages):
            self.packages(self.corpus)
        else:
            records_kept.copy_packages(self.packages, self.corpus)


def _child_setup(limit):
    """In the child: SIGINT as at a terminal (a bench started in the
    background of a shell would pass it on ignored, and Ctrl-C would do
    nothing); with a limit, files may grow to limit bytes and a write past
    it fails (no room) rather than killing the process."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    if limit is None:
        return
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


def _wait(child, timeout):
    """The child's exit status; killed (and said so) past the timeout."""
    try:
        return child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return "killed after %d s" % timeout


def _last_line(log):
    """The run's last line, after what it said of a damaged database."""
    try:
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return ""
    damaged = [line for line in lines if "is damaged" in line]
    return " ".join(damaged + lines[-1:])


def _shift_times(corpus, ns):
    for folder, _dirs, names in os.walk(corpus):
        for name in names:
            path = os.path.join(folder, name)
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + ns))


# ---- the scenarios ----

def calm(job):
    job.full_run("clean")


def killed_at(at, sig, what):
    def steps(job):
        job.signalled_run("%s at %g s" % (what, at), sig, at)
        job.keep_copy("disturbed")
        job.full_run("full run")
    return steps


def touched(job):
    _shift_times(job.corpus, -kShift)
    job.full_run("clean, times 5 s back")
    _shift_times(job.corpus, kShift)
    job.keep_copy("disturbed")
    job.full_run("every file touched, full run")


def full_disk(limit):
    def steps(job):
        job.full_run("files limited to %d bytes" % limit, limit=limit)
        job.keep_copy("disturbed")
        job.full_run("full run with room")
    return steps


def shared_core(job):
    hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
    try:
        job.full_run("clean, sharing the processor with 2")
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
    job.keep_copy("disturbed")
    job.full_run("full run")


def switch_files(corpus, other):
    """The files a branch switch changes: those of asyncio, email and
    concurrent that other (a library of another version) has too, then the
    top-level modules whose text differs there, in name order, to
    kSwitchFiles in all."""
    import filecmp
    picked = []
    for package in ("asyncio", "email", "concurrent"):
        for folder, dirs, names in os.walk(os.path.join(other, package)):
            dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "test", "tests"))
            for name in sorted(names):
                rel = os.path.relpath(os.path.join(folder, name), other)
                if name.endswith(".py") and os.path.exists(os.path.join(corpus, rel)):
                    picked.append(rel)
    for name in sorted(os.listdir(corpus)):
        theirs = os.path.join(other, name)
        if len(picked) < kSwitchFiles and name.endswith(".py") and os.path.isfile(theirs) and \
                not filecmp.cmp(theirs, os.path.join(corpus, name), shallow=False):
            picked.append(name)
    return picked[:kSwitchFiles]


def switch_branch(corpus, other):
    """Copies the switched files over the copy, each with a new time: its
    old one kShift on, the same in every job, so that jobs compare."""
    for rel in switch_files(corpus, other):
        path = os.path.join(corpus, rel)
        st = os.stat(path)
        shutil.copyfile(os.path.join(other, rel), path)
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + kShift))


def switched_calm(other):
    def steps(job):
        switch_branch(job.corpus, other)
        job.full_run("clean, switched")
    return steps


def branch_switch(other):
    def steps(job):
        job.full_run("clean")
        switch_branch(job.corpus, other)
        job.keep_copy("disturbed")
        job.full_run("full run after the switch")
        job.full_run("the run after it")
    return steps


def past_bound(rows):
    """The scopes whose derived rows come from more than kMaxCallers
    callers, the largest first: "" when none."""
    callers = {}
    for key in rows:
        if key[0] != "file" and key[2] == ":d":
            callers[key[:2]] = callers.get(key[:2], 0) + 1
    over = sorted(((n, key) for key, n in callers.items() if n > kMaxCallers), reverse=True)
    if not over:
        return ""
    return "merged records past %d callers: %d (%s)" % (kMaxCallers, len(over), ", ".join(
        "%s:%s %d" % (index_digest._short_url(url), scope, n) for n, (url, scope) in over[:4]))


def default_switch_from():
    try:
        root = subprocess.run(["pyenv", "root"], stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    except OSError:
        return None
    there = os.path.join(root, "versions", "3.10.13", "lib", "python3.10")
    return there if os.path.isdir(there) else None


def generated(generator):
    def make(dest):
        if os.path.exists(dest):
            shutil.rmtree(dest)
        subprocess.run([sys.executable, generator, dest], check=True, stdout=subprocess.DEVNULL)
    return make


def distutils_touch(source):
    def steps(job):
        project = os.path.join(job.folder, "p")
        shutil.copytree(source, os.path.join(project, "distutils"),
                        ignore=shutil.ignore_patterns("__pycache__", "tests"))
        db = job.db("distutils")
        command = records_kept.index_command(db, project, True)
        asking = records_kept.index_command(db, project, True, kDistutilsQueries)
        # The same run and queries, asked again in its process once it has
        # ended, from what the run made.
        at_end = [sys.executable, "-O", "-c", kAskAtEnd, db, project] + list(kDistutilsQueries)
        said = []
        for what, argv in (("index", command), ("queries", asking), ("touch ccompiler.py", None),
                           ("queries, first run after (during the scan, then at its end)", at_end), ("queries, second run after", asking)):
            if argv is None:
                os.utime(os.path.join(project, "distutils", "ccompiler.py"))
                continue
            began = time.perf_counter()
            try:
                done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      universal_newlines=True, env=records_kept.child_env(), timeout=kRunTimeout)
                status, lines = done.returncode, done.stdout.splitlines()
            except subprocess.TimeoutExpired:
                status, lines = "killed after %d s" % kRunTimeout, []
            # "during" or "after" (the scan), and the answer.
            answers = ["%s scan: %s" % (line.split()[1], line.split(" -> ", 1)[1]) for line in lines
                       if line.startswith("query ") and " -> " in line]
            job.runs.append((what, status, time.perf_counter() - began, lines[-1] if lines else ""))
            if argv is asking or argv is at_end:
                said.append("%s: %s" % (what, " | ".join(answers)))
        job.extra = "\n".join("    " + line for line in said)
        job.asked = None  # nothing to read
    return steps


# ---- comparing ----

def agreement(runs):
    """Key -> value (kAbsent for none) of the keys on which every run agrees,
    over the keys any of them has."""
    agreed = {}
    for key in set().union(*runs):
        first = runs[0].get(key, kAbsent)
        if all(run.get(key, kAbsent) == first for run in runs[1:]):
            agreed[key] = first
    return agreed


def beyond(subject, agreed, reference_keys):
    """[(key, agreed value, subject's value)] where the subject differs from
    an agreed value; its keys that no reference run has count as extra."""
    differ = [(key, value, subject.get(key, kAbsent)) for key, value in agreed.items()
              if subject.get(key, kAbsent) != value]
    differ += [(key, kAbsent, value) for key, value in subject.items() if key not in reference_keys]
    return sorted(differ, key=lambda item: index_digest._sort_key(item[0]) if isinstance(item[0], tuple)
                  else item[0].encode("utf-8", "surrogateescape"))


def row_counts(differ):
    missing = sum(1 for _k, a, b in differ if b is kAbsent)
    extra = sum(1 for _k, a, b in differ if a is kAbsent)
    return "%d (%d missing, %d extra, %d changed)" % (len(differ), missing, extra, len(differ) - missing - extra)


def answer_counts(differ):
    nothing = sum(1 for _k, _a, b in differ if _nothing(b))
    return "%d (%d \"(nothing)\" or none)" % (len(differ), nothing)


def _nothing(answer):
    return answer is kAbsent or answer.startswith("(nothing)")


def row_text(key, agreed, got):
    where = ("file %s" % index_digest._short_url(key[1])) if key[0] == "file" else index_digest._key_text(key)
    state = "missing" if got is kAbsent else "extra" if agreed is kAbsent else "changed"
    return "%s: %s" % (state, where)


def answer_text(key, agreed, got):
    shown = lambda value: "(no answer)" if value is kAbsent else value  # noqa: E731
    return "%s: %s -> %s" % (key, shown(agreed), shown(got))


def statuses(job):
    return "; ".join("%s: exit %s, %.1f s%s" % (what, status, seconds, " (found the database damaged)"
                                                if "is damaged" in end else "")
                     for what, status, seconds, end in job.runs)


# ---- main ----

def make_jobs(args, scratch, asked, packages):
    kills = [float(s) for s in args.kill_at.split(",")]
    plan = [("killed at %g s" % at, killed_at(at, signal.SIGKILL, "SIGKILL")) for at in kills]
    plan += [("Ctrl-C at %g s" % args.int_at, killed_at(args.int_at, signal.SIGINT, "SIGINT")),
             ("SIGTERM at %g s" % args.term_at, killed_at(args.term_at, signal.SIGTERM, "SIGTERM")),
             ("every file touched", touched),
             ("full disk (%d MB)" % (args.full_at // 10 ** 6), full_disk(args.full_at)),
             ("shared core", shared_core)]
    plan += [("calm %d" % i, calm) for i in range(1, args.calm + 1)]
    if args.switch_from:
        plan.append(("branch switch", branch_switch(args.switch_from)))
        plan += [("switched calm %d" % i, switched_calm(args.switch_from)) for i in range(1, args.calm + 1)]
    if args.distutils:
        plan.append(("distutils touch", distutils_touch(args.distutils)))
    if args.only:
        wanted = args.only.split(",")
        plan = [(name, steps) for name, steps in plan if any(name.startswith(w) for w in wanted)]
    return [Job(name, os.path.join(scratch, "j%02d" % i), packages, asked, steps)
            for i, (name, steps) in enumerate(plan)]


def run_job(job, cores):
    """Runs the job on a free processor: this thread is bound to it, and so
    is every process the job starts."""
    core = cores.get()
    try:
        os.sched_setaffinity(0, {core})
        job.core = core
        os.makedirs(job.folder)
        if not job.name.startswith("distutils"):
            job.make_copy()
        job.steps(job)
        if job.asked is not None:
            job.read()
        print("  done: %s on processor %d: %s" % (job.name, core, statuses(job)), flush=True)
        return job
    finally:
        cores.put(core)


def default_distutils():
    import sysconfig
    here = os.path.join(sysconfig.get_paths()["stdlib"], "distutils")
    if os.path.isfile(os.path.join(here, "ccompiler.py")):
        return here
    try:
        root = subprocess.run(["pyenv", "root"], stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
    except OSError:
        return None
    there = os.path.join(root, "versions", "3.10.13", "lib", "python3.10", "distutils")
    return there if os.path.isdir(there) else None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=records_kept.kTree)
    parser.add_argument("--packages", default=kPackages)
    parser.add_argument("--cores", default="4,5,6,7", help="the processors the jobs run on, one job each at a time")
    parser.add_argument("--kill-at", default="5,15,25")
    parser.add_argument("--int-at", type=float, default=20.0)
    parser.add_argument("--term-at", type=float, default=10.0)
    parser.add_argument("--full-at", type=int, default=12 * 10 ** 6, help="bytes the full-disk run's files may grow to")
    parser.add_argument("--distutils", default=default_distutils(), help="the distutils folder copied")
    parser.add_argument("--only", help="only the scenarios whose names start so (comma-separated)")
    parser.add_argument("--examples", type=int, default=5, help="rows and answers shown of each scenario")
    parser.add_argument("--keep", help="a folder to keep the jobs' folders in (their databases and logs)")
    parser.add_argument("--calm", type=int, default=5, help="calm runs (of each tree)")
    parser.add_argument("--rows-only", action="store_true", help="compare rows alone: no questions asked")
    parser.add_argument("--project", choices=("packages", "stdlib303"), default="packages")
    parser.add_argument("--generator", default=kGenerator, help="the script that builds stdlib303")
    parser.add_argument("--switch-from", default=default_switch_from(),
                        help="the library a branch switch copies files from (none: no switch)")
    args = parser.parse_args(argv)
    records_kept.kRoot[0] = os.path.abspath(args.root)
    packages = args.packages.split(",") if args.project == "packages" else generated(args.generator)
    cores = queue.Queue()
    for core in args.cores.split(","):
        cores.put(int(core))
    scratch = args.keep or tempfile.mkdtemp(prefix="records_disturbed.")
    os.makedirs(scratch, exist_ok=True)
    began = time.perf_counter()
    try:
        asked = []
        if not args.rows_only:
            probe = os.path.join(scratch, "questions")
            (packages(probe) if callable(packages) else records_kept.copy_packages(packages, probe))
            asked = questions(probe)
            shutil.rmtree(probe)
        print("%s: %d questions; tree %s; processors %s; load %s"
              % (args.project if callable(packages) else "packages " + ",".join(packages), len(asked), args.root,
                 args.cores, _load()), flush=True)
        jobs = make_jobs(args, scratch, asked, packages)
        with futures.ThreadPoolExecutor(max_workers=cores.qsize()) as pool:
            done = list(pool.map(lambda job: run_job(job, cores), jobs))
        report(done, args.examples, args.keep)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print("bench took %.0f s; load %s" % (time.perf_counter() - began, _load()))
    return 0


def _load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def reference_of(job):
    """The calm runs a job is compared with: those of the switched copy for
    the branch switch, the plain ones for the others."""
    return "switched calm" if job.name == "branch switch" else "calm"


def report(jobs, examples, keep=None):
    groups = {prefix: [job for job in jobs if job.name.startswith(prefix + " ")]
              for prefix in ("calm", "switched calm")}
    others = [job for job in jobs if not any(job in group for group in groups.values()) and job.asked is not None]
    print()
    for prefix, calm_jobs in groups.items():
        if calm_jobs:
            times = [job.runs[0][2] for job in calm_jobs]
            print("%s clean runs: %s s (median %.1f s)" % (prefix, ", ".join("%.1f" % t for t in times),
                                                            statistics.median(times)))
            for job in calm_jobs:
                print("  %s: %s" % (job.name, job.runs[0][3]))
    print()
    print("| run, then one more full run | rows beyond noise | answers beyond noise | runs |")
    print("|---|---|---|---|")
    noise = {}
    for calm_jobs in groups.values():
        if len(calm_jobs) < 2:
            continue
        for job in calm_jobs:
            rest = [other for other in calm_jobs if other is not job]
            rows = beyond(job.rows, agreement([o.rows for o in rest]), set().union(*(o.rows for o in rest)))
            answers = beyond(job.answers, agreement([o.answers for o in rest]),
                             set().union(*(o.answers for o in rest)))
            noise[job.name] = (rows, answers)
            print("| %s against the other %d (noise) | %s | %s | %s |" % (job.name, len(rest), row_counts(rows),
                                                                      answer_counts(answers), statuses(job)))
    agreed = {}
    for prefix, calm_jobs in groups.items():
        if calm_jobs:
            agreed[prefix] = (agreement([job.rows for job in calm_jobs]), set().union(*(job.rows for job in calm_jobs)),
                              agreement([job.answers for job in calm_jobs]),
                              set().union(*(job.answers for job in calm_jobs)))
            print("(the %d %s runs agree on %d rows of %d and %d answers of %d)"
                  % (len(calm_jobs), prefix, len(agreed[prefix][0]), len(agreed[prefix][1]), len(agreed[prefix][2]),
                     len(agreed[prefix][3])))
    found = {}
    for job in others:
        if reference_of(job) not in agreed:
            continue
        agreed_rows, row_keys, agreed_answers, answer_keys = agreed[reference_of(job)]
        rows = beyond(job.rows, agreed_rows, row_keys)
        answers = beyond(job.answers, agreed_answers, answer_keys)
        found[job.name] = (rows, answers)
        print("| %s | %s | %s | %s |" % (job.name, row_counts(rows), answer_counts(answers), statuses(job)))
    for job in jobs:
        if job.extra:
            print("%s (%s):\n%s" % (job.name, statuses(job), job.extra))
    print()
    for name, (rows, answers) in list(noise.items()) + list(found.items()):
        if keep:
            with open(os.path.join(keep, "differ-%s.txt" % name.replace(" ", "-")), "w",
                      encoding="utf-8", errors="surrogateescape") as f:
                f.writelines("row %s\n" % row_text(*item) for item in rows)
                f.writelines("answer %s\n" % answer_text(*item) for item in answers)
        if not rows and not answers:
            continue
        print("%s, examples:" % name)
        # Missing rows and answers now "(nothing)" first: they tell most.
        for item in sorted(rows, key=lambda item: (item[2] is not kAbsent, item[1] is not kAbsent))[:examples]:
            print("    row %s" % row_text(*item))
        for item in sorted(answers, key=lambda item: not _nothing(item[2]))[:examples]:
            print("    answer %s" % answer_text(*item))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
