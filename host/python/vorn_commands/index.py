"""Background analysis of a whole project: the pass planner scans every
file in idle slices of the main loop, primary and derived scans, following
what the files import, until its queues are empty; progress every second
and a closing summary. Queries given with --query are answered from a
main-loop timeout while the scan runs, as an editor's requests would be."""
import argparse
import ast
import contextlib
import os
import sys
import time

from vorn_commands import command, python_files

# When the queries run: this long after the scan starts (ms).
kQueryDelayMs = 200
# How often the command looks whether the run and its write are over (ms).
kWatchIntervalMs = 50
# The record cache's write interval doubles after each refused write up to
# this bound; still refused then, the database counts as busy for good.
kMaxWriteBackoffMs = 30000


# What the analyzers print when a walk stops at one of its limits or a tree
# is deeper than the native walks go: counted, not printed raw.
kLimitMessages = ("Maximum recurse count", "Maximum number of calls", "RecursionError", "depth too great")


class CLimitFilter:
    """Standard output while the scans run: lines that tell of a walk cut
    short are counted; every other line goes on to `out`."""

    def __init__(self, out):
        self.out = out
        self.cut_short = 0
        self._partial = ""

    def write(self, text):
        lines = (self._partial + text).split("\n")
        self._partial = lines.pop()
        for line in lines:
            if any(message in line for message in kLimitMessages):
                self.cut_short += 1
            else:
                self.out.write(line + "\n")
        return len(text)

    def flush(self):
        if self._partial:
            self.write("\n")
        self.out.flush()


class CQuery:
    """FILE:SCOPE:EXPR: the text split at its first two colons."""

    def __init__(self, text):
        parts = text.split(":", 2)
        if len(parts) != 3 or not parts[0]:
            raise ValueError("not FILE:SCOPE:EXPR: %r" % text)
        self.text = text
        self.file, self.scope, self.expr = parts


def _Query(text):
    try:
        return CQuery(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc))


def _DbPath(text):
    path = os.path.abspath(text)
    if os.path.isdir(path):
        raise argparse.ArgumentTypeError("%s is a folder, not a database file" % text)
    if not os.path.isdir(os.path.dirname(path)):
        raise argparse.ArgumentTypeError("no such folder for the database: %s" % os.path.dirname(path))
    return path


def _Options(parser):
    parser.add_argument("--db", type=_DbPath, metavar="FILE",
                        help="the analysis database to use and keep (default: a new one in a temporary folder)")
    parser.add_argument("--no-follow-imports", action="store_true",
                        help="scan the project's files only, not the modules they import")
    parser.add_argument("--query", action="append", type=_Query, default=[], metavar="FILE:SCOPE:EXPR",
                        help="resolve EXPR in the scope SCOPE ('' for the module) of FILE (relative to the "
                             "project) while the scan runs; may be given more than once")


def _UsageError(message):
    """Prints the command's usage and the message; exits with status 2."""
    import vorn_demo
    vorn_demo.command_parser("index", index).error(message)


def _Shown(text):
    return text.encode("utf-8", "backslashreplace").decode("utf-8")


def _Plain(scope_name):
    """A scope name as the source spells it: "A|0|.f|0|" -> "A.f"."""
    from zorezive import namefacts as nf
    return ".".join(nf.SplitScopeNameFromSuffixes(part)[0] for part in scope_name.split(".")) if scope_name else ""


class CIndexRun:
    """One run: the stack over the project, the planner's signals printed,
    the main loop run until the planner's "end" and its write."""

    def __init__(self, root, files, stack, queries=(), out=sys.stdout):
        from guiutils import vgtk
        self.root = root
        self.files = files
        self.stack = stack
        self.planner = stack.mgr.fPassPlanner
        self.queries = list(queries)
        self.out = out
        # A loop of its own (on the clock of the one in place, so that a
        # test's manual clock holds here too): nothing left over from
        # earlier work runs in between.
        self.loop = vgtk.MainLoop(clock=vgtk.get_loop().clock)
        self.said = CLimitFilter(out)
        self.ended = False
        self.busy = False
        self.start = 0.0

    def _Print(self, line):
        print(line, file=self.out)
        self.out.flush()

    # ---- the planner's signals ----

    def _CB_Status(self, planner, status):
        queues = ", ".join("%s@%d: %d files" % (single.scan_name, single.priority, single.file_count)
                           for single in status.queue_status_list)
        self._Print("progress: %.0fs; %s; waiting %d" % (time.perf_counter() - self.start, queues or "nothing queued",
                                                         status.waiting_count))

    def _CB_End(self):
        self.ended = True

    def _WritesWaiting(self):
        cache = self.stack.mgr.fInfoCache
        return len(cache._fCrossFileData._fAllToWriteInfoKeys) > 0

    def _CB_Watch(self):
        """Ends the loop once the planner has ended its run with nothing
        queued and its write has run, and nothing waits to be written (or
        the database has refused the writes past the back-off)."""
        planner = self.planner
        if not self.ended or not planner.QueuesEmpty(True) or planner._fIdleProcId is not None:
            return True
        if planner._fIdleToWriteToDatabase is not None:
            return True
        if self._WritesWaiting():
            cache = self.stack.mgr.fInfoCache
            if cache._fWriteTimeoutMs < kMaxWriteBackoffMs or cache._fTimeoutForWriteToDatabase is None:
                if cache._fTimeoutForWriteToDatabase is None:
                    cache.WriteToDatabase()
                return True
            self.busy = True
        self.loop.quit()
        return False

    # ---- queries ----

    def _CB_Queries(self):
        for query in self.queries:
            self._Print(self.Answer(query))
        return False

    def Answer(self, query):
        """The line of one query: its answers, its time and whether they are
        complete."""
        from zorezive import namefacts as nf
        from zorezive import typesolver
        when = "after" if self.planner.QueuesEmpty(True) else "during"
        head = "query %s scan: %s ->" % (when, _Shown(query.text))
        try:
            ast.parse(query.expr.strip(), mode="eval")
        except (SyntaxError, ValueError, MemoryError, RecursionError):
            return head + " (nothing)"
        loc = self.stack.loc(query.file)
        start = time.perf_counter()
        ctx = self.stack.engine.NewContext(time.time() + typesolver.kMaxInferenceTime)
        try:
            answers = self.stack.engine.Resolve(nf.FullyScopedName(loc, query.scope, query.expr.strip()), ctx)
            incomplete = ctx.fReasonIncomplete if ctx.fIncomplete else None
        except Exception as exc:  # one query that fails is told; the others and the scan go on
            return "%s (failed: %s: %s)" % (head, type(exc).__name__, _Shown(str(exc)))
        finally:
            ctx.Done()
        ms = (time.perf_counter() - start) * 1000.0
        shown = [self._Describe(single) for single in answers or ()]
        state = "complete" if incomplete is None else "incomplete: %s" % incomplete
        return "%s %s [%.0f ms, %s]" % (head, ", ".join(dict.fromkeys(shown)) or "(nothing)", ms, state)

    def _Describe(self, single):
        """Kind, name and file of one meaning."""
        if single.IsInstance() or single.IsLiteral():
            kind, name = "instance", _Plain(single.GetClassNameOfInstance() or "")
        elif single.IsClass():
            kind, name = "class", _Plain(single.GetDefinedScopeName() or "")
        elif single.IsDef():
            kind, name = "def", _Plain(single.GetDefinedScopeName() or "")
        elif single.IsModule():
            kind, name = "module", self.stack.mgr.fLocCache.GetImportNameForLoc(single.loc) or ""
        else:
            kind, name = "other", ""
        return "%s %s (%s)" % (kind, name, self._Where(single.loc)) if name else "%s (%s)" % (kind, self._Where(single.loc))

    def _Where(self, loc):
        from vornbase import location
        path = location.PathForLocation(loc) if loc is not None else None
        if path is None:
            return loc.fUrl if loc is not None else "?"
        inside = os.path.relpath(path, self.root)
        return _Shown(inside if not inside.startswith(os.pardir) else os.path.basename(path))

    # ---- the run ----

    def Run(self):
        """Queues the files and runs the loop to the end; the summary."""
        from guiutils import vgtk
        from zorezive import passplanner
        planner = self.planner
        previous = vgtk.set_loop(self.loop)
        records = []
        try:
            planner.connect("scan-status-update", self._CB_Status)
            planner.connect("end", self._CB_End)
            self.start = time.perf_counter()
            planner.AddParseablesToQueue([self.stack.loc(path) for path in self.files],
                                         passplanner.kBackgroundPriority)
            planner._ScheduleIdle()
            if self.queries:
                self.loop.timeout_add(kQueryDelayMs, self._CB_Queries)
            self.loop.timeout_add(kWatchIntervalMs, self._CB_Watch)
            with contextlib.redirect_stdout(self.said):
                self.loop.run()
            self.said.flush()
            seconds = time.perf_counter() - self.start
            slices = self.loop.call_durations.get(planner._CB_DoIdleAnalysis, [])
            conn = self.stack.mgr.fAnalysisDb._fConn
            records = conn.execute("SELECT COUNT(*) FROM records").fetchone()[0]
        finally:
            vgtk.set_loop(previous)
        scans = sum(planner._fScanTripleCompletedCount.values())
        return ("end: %d files queued, %d scans run, %d records stored, %d slices, longest slice %.0f ms, %.1f s"
                % (len(self.files), scans, records, len(slices), max(slices, default=0.0) * 1000.0, seconds))


def _Files(project):
    """The project's Python files: .py and .pyi."""
    if os.path.isfile(project):
        return [os.path.abspath(project)]
    found = [os.path.abspath(path) for path in python_files(project)]
    for folder, dirs, names in os.walk(project):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        found += [os.path.abspath(os.path.join(folder, name)) for name in sorted(names) if name.endswith(".pyi")]
    return found


def RunIndex(project, db_path=None, follow_imports=True, queries=(), after=None):
    """Indexes the project and prints the run's lines; after(run), when
    given, runs on the finished analysis before the stack is closed. The
    exit status: 1 when the database stayed busy, else 0."""
    import analysisstack
    root = os.path.abspath(project if os.path.isdir(project) else os.path.dirname(project))
    files = _Files(project)
    stack = analysisstack.Open(root, db_path=db_path)
    try:
        stack.mgr.fPassPlanner._fAnalyzeFoundImports = follow_imports
        run = CIndexRun(root, files, stack, queries)
        print(run.Run())
        if run.said.cut_short:
            print("walks cut short at their limits: %d" % run.said.cut_short)
        sys.stdout.flush()
        if run.busy:
            print("index: the analysis database %s stayed busy: %d records were not written"
                  % (stack.mgr.fAnalysisDb.fPath, len(stack.mgr.fInfoCache._fCrossFileData._fAllToWriteInfoKeys)),
                  file=sys.stderr)
            return 1
        if after is not None:
            after(run)
    finally:
        stack.close()
    return 0


def _CheckQueries(root, queries):
    for query in queries:
        path = os.path.normpath(os.path.join(root, query.file))
        if not os.path.isfile(path) or os.path.relpath(path, root).startswith(os.pardir):
            _UsageError("--query names a file that is not in the project: %s" % query.file)


@command
def index(args):
    """index [--db FILE] [--no-follow-imports] [--query FILE:SCOPE:EXPR]... [PROJECT]:
    the background analysis of the whole project (the standard library by
    default) by the pass planner, in idle slices of the main loop: progress
    every second, then one line with the files queued, the scans run, the
    records stored, the slices and the longest of them, and the time. A
    second run with the same --db finds the files current. Each --query is
    answered 0.2 s after the scan starts, between two slices."""
    rest = list(getattr(args, "rest", None) or [])
    project = rest.pop(0) if rest else args.project
    if rest:
        _UsageError("unrecognized arguments: %s" % " ".join(rest))
    if not os.path.exists(project):
        _UsageError("no such project folder or file: %s" % project)
    root = os.path.abspath(project if os.path.isdir(project) else os.path.dirname(project))
    queries = list(getattr(args, "query", None) or [])
    _CheckQueries(root, queries)
    db_path = getattr(args, "db", None)
    if db_path is not None and not _IsDatabaseOrNothing(db_path):
        return 2
    return RunIndex(project, db_path, not getattr(args, "no_follow_imports", False), queries)


def _IsDatabaseOrNothing(path):
    """Whether --db names an SQLite database or nothing yet; else one line
    says why not. Only a database may be opened, tightened, or moved aside
    when damaged: a source file, a device or a pipe given by mistake is left
    exactly as it is."""
    from analysisdb import store
    problem = store.WhyNotADatabase(path)
    if problem is not None:
        print("index: --db %s: %s; left as it is" % (_Shown(path), problem), file=sys.stderr)
    return problem is None


index.add_options = _Options

# What the tour asks while it indexes a project that holds the json package
# (the standard library does).
kTourQuery = "json/__init__.py::JSONDecoder"


def _TourArguments(args):
    """The tour's arguments for index: a temporary database, imports
    followed, and the tour's query when the project has its file."""
    root = args.project if os.path.isdir(args.project) else os.path.dirname(args.project)
    query = CQuery(kTourQuery)
    queries = [query] if os.path.isfile(os.path.join(root, query.file)) else []
    return argparse.Namespace(project=args.project, db=None, no_follow_imports=False, query=queries, rest=[])


index.tour_arguments = _TourArguments


# ---- the main job's default: index, then queries of the largest file ----

def _Largest(files):
    """The largest .py file that ast can read, with its syntax tree."""
    for path in sorted((f for f in files if f.endswith(".py")), key=lambda f: -os.path.getsize(f)):
        try:
            with open(path, "rb") as f:
                return path, ast.parse(f.read())
        except (OSError, SyntaxError, ValueError, MemoryError, RecursionError):
            continue
    return None, None


def SampleNames(tree):
    """A class, a def and an imported name of the module's top level (each
    when it has one), in that order."""
    found = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            found.setdefault("class", node.name)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            found.setdefault("def", node.name)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                if alias.name != "*":
                    found.setdefault("import", alias.asname or alias.name.split(".")[0])
                    break
    return [found[kind] for kind in ("class", "def", "import") if kind in found]


def IndexAndAsk(project):
    """The main job without a command: index the project, then resolve a
    class, a def and an imported name of its largest file from the finished
    analysis."""
    root = os.path.abspath(project if os.path.isdir(project) else os.path.dirname(project))

    def ask(run):
        path, tree = _Largest(run.files)
        if path is None:
            return
        relative = os.path.relpath(path, root)
        print("queries of the largest file, %s:" % _Shown(relative))
        for name in SampleNames(tree):
            print(run.Answer(CQuery("%s::%s" % (relative, name))))
        sys.stdout.flush()
    return RunIndex(project, after=ask)
