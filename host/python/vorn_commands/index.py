"""Background analysis of a whole project: the pass planner scans every
file in idle slices of the main loop, primary and derived scans, following
what the files import, until its queues are empty; progress every second
and a closing summary. Queries given with --query are answered from a
main-loop timeout while the scan runs, as an editor's requests would be,
or after it when the run ends first."""
import argparse
import ast
import contextlib
import os
import re
import stat
import sys
import time

from vorn_commands import (command, kAstRefusals, kSourceSuffixes, printable as _Shown, python_files, say_error,
                           shown)

# When the queries run: this long after the scan starts (ms).
kQueryDelayMs = 200
# How often the command looks whether the run and its write are over (ms).
kWatchIntervalMs = 50
# How often a progress line comes (ms).
kProgressIntervalMs = 1000
# The record cache's write interval doubles after each refused retry up to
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
    if not text:  # input, not usage: index tells it in one line
        return text
    try:
        path = os.path.abspath(text)
    except OSError:  # a relative name, and the current folder was removed
        raise argparse.ArgumentTypeError("no such folder for the database: %s (the current folder was removed)"
                                         % text)
    if os.path.isdir(path):
        raise argparse.ArgumentTypeError("%s is a folder, not a database file" % text)
    if not os.path.isdir(os.path.dirname(path)):
        raise argparse.ArgumentTypeError("no such folder for the database: %s" % os.path.dirname(path))
    return path


def _Options(parser):
    parser.add_argument("--db", type=_DbPath, metavar="FILE",
                        help="the analysis database to use and keep (default: a new one in a temporary folder)")
    parser.add_argument("--no-follow-imports", action="store_true",
                        help="queue the project's files only, not the modules they import; the builtins and "
                             "typing modules, and the modules that resolving the project's names reads, are "
                             "still scanned as they are needed")
    parser.add_argument("--query", action="append", type=_Query, default=[], metavar="FILE:SCOPE:EXPR",
                        help="resolve EXPR in the scope SCOPE of FILE (relative to the project) while the scan "
                             "runs: SCOPE '' for the module, 'C|0|' for the first class or def C in it, "
                             "'C|0|.m|0|' for C's method m; may be given more than once")


def _UsageError(message):
    """Prints the command's usage and the message; exits with status 2."""
    import vorn_demo
    vorn_demo.command_parser("index", index).error(message)


# One part of a scope name as queries write it: a class or def name and its
# index among the scope's definitions of that name ("C|0|").
kScopePart = re.compile(r"(\w+)\|(\d+)\|")


def _IsScopeName(scope_name):
    """Whether the text has the form of a class or def scope: "C|0|",
    "C|0|.m|0|"; the module's scope is ""."""
    return all(kScopePart.fullmatch(part) and part.split("|")[0].isidentifier() for part in scope_name.split("."))


# The characters of a query's text its line shows; a longer one is cut.
kShownQuery = 200


class CQueryFailed(Exception):
    """A query that cannot be answered: its line tells why."""


def CheckQueryText(scope, expr):
    """CQueryFailed when expr is no Python expression or scope has not the
    form of a scope name."""
    try:
        ast.parse(expr, mode="eval")
    except (RecursionError, MemoryError):
        raise CQueryFailed("an expression nested too deeply for Python's parser: %s" % shown(expr, kShownQuery))
    except kAstRefusals:
        raise CQueryFailed("not a Python expression: %s" % shown(expr, kShownQuery))
    if scope and not _IsScopeName(scope):
        raise CQueryFailed("not a scope name: %s (the module is '', a class or def NAME|N|, the N-th "
                           "definition of NAME in its scope from 0, nested ones joined by '.': C|0|.m|0|)"
                           % shown(scope, kShownQuery))


def CheckScopeExists(stack, loc, file_name, scope, ctx):
    """CQueryFailed when the file has no scope of that name; a scope the
    scan could not reach is told by the answer's incompleteness instead."""
    if scope:
        record = stack.engine.GetNestRecord(loc, scope, ctx)
        if (record is None or record.does_not_exist) and not ctx.fIncomplete:
            raise CQueryFailed("%s has no scope %s" % (file_name, scope))


class CIndexRun:
    """One run: the stack over the project, its progress every second,
    the main loop run until the planner's "end" and its write."""

    def __init__(self, root, files, stack, queries=(), out=None, forget_gone=False):
        from guiutils import vgtk
        self.root = root
        self.files = files
        self.stack = stack
        self.planner = stack.mgr.fPassPlanner
        self.queries = list(queries)
        # Whether the files of the project's folder that are gone by the
        # run's end lose what the database holds of them then.
        self.forget_gone = forget_gone
        # The locations of those found gone at the run's end.
        self.gone_at_end = []
        # Standard output as it is when the run starts (a default bound at
        # import would keep a stream replaced since).
        self.out = sys.stdout if out is None else out
        # A loop of its own (on the clock of the one in place, so that a
        # test's manual clock holds here too): nothing left over from
        # earlier work runs in between.
        self.loop = vgtk.MainLoop(clock=vgtk.get_loop().clock)
        self.said = CLimitFilter(self.out)
        self.ended = False
        # How the writes that still waited at the end went: refused past the
        # back-off (a busy database), or for want of room after a last try.
        self.busy = False
        self.full = False
        # Whether the planner's idle call failed: its error was reported, and
        # with no call installed the run would wait for ever.
        self.slice_failed = False
        self.start = 0.0
        # The queries not answered yet, and how many were answered with a failure.
        self.pending = list(self.queries)
        self.asked = self.failed = 0
        # The queries answered while requests were queued but before any scan
        # had run, with their replies and whether they failed: told during
        # the scan once one runs; when none runs (the requests only found
        # the files current), answered again after it.
        self.held = []
        # Seconds (on the loop's clock) the planner had nothing to do but wait
        # out the interval between two scans of a file.
        self.waited = 0.0
        self._last_watch = None
        self._slices_at_watch = 0
        # The seconds the last progress line gave.
        self._second = 0
        self._only_waiting = False

    def _Print(self, line):
        print(line, file=self.out)
        self.out.flush()

    # ---- progress, and the planner's end ----

    def _CB_Progress(self):
        """A progress line every second, from the planner's status, also
        while its own status reports pause (when every request left waits
        out the interval between two scans of its file)."""
        elapsed = time.perf_counter() - self.start
        # The whole seconds since the start, one more at each line, and the
        # next line at the next of them: a late tick delays no later one.
        self._second = max(self._second + 1, int(elapsed + 0.5))
        status = self.planner.GetStatus()
        self._Print("progress: %ds; %s; waiting %d (for the interval between two scans of their file)"
                    % (self._second, self._Done(status), status.waiting_count))
        self.loop.timeout_add(max(1, int((self._second + 1 - elapsed) * 1000.0)), self._CB_Progress)
        return False

    def _Done(self, status):
        """Per kind of scan, the files scanned so far and the files queued."""
        mgr = self.stack.mgr
        kinds = {mgr.fPrimaryScanName: "primary", mgr.fDerivedScanName: "derived"}
        scanned, queued = {}, {}
        for loc, _scope, scan_name in self.planner._fScanTripleCompletedCount:
            scanned.setdefault(scan_name, set()).add(loc)
        for single in status.queue_status_list:
            queued[single.scan_name] = queued.get(single.scan_name, 0) + single.file_count
        names = list(kinds) + sorted((set(scanned) | set(queued)) - set(kinds))
        return "; ".join("%s: %d files scanned, %d queued" % (kinds.get(name, name), len(scanned.get(name, ())),
                                                             queued.get(name, 0)) for name in names)

    def _CB_End(self):
        self.ended = True

    def _WritesWaiting(self):
        cache = self.stack.mgr.fInfoCache
        return len(cache._fCrossFileData._fAllToWriteInfoKeys) > 0

    def _CB_Watch(self):
        """Ends the loop once the planner has ended its run with nothing
        queued and its write has run, and nothing waits to be written or
        what waits will not be written (_WritesOver)."""
        planner = self.planner
        self._TimeWaiting()
        if self.held and self._Scanned():
            self._PrintHeld()
        if planner.fIdleFailures:
            self.slice_failed = True
            self.loop.quit()
            return False
        if not self.ended or not planner.QueuesEmpty(True) or planner._fIdleProcId is not None:
            return True
        if planner._fIdleToWriteToDatabase is not None:
            return True
        if self._WritesWaiting() and not self._WritesOver():
            return True
        self.loop.quit()
        return False

    def _WritesOver(self):
        """Whether the records that wait to be written will not be: refused
        past the back-off, refused for want of room once more after the
        run (no write is tried while the disk has no room), or left by a
        write that refused nothing and armed no retry. False while a retry
        is to come."""
        cache = self.stack.mgr.fInfoCache
        db = self.stack.mgr.fAnalysisDb
        if db.IsFull():
            db.TryWritesAgain()
            cache.WriteToDatabase()
            self.full = db.IsFull()
            return self.full or not self._WritesWaiting()
        if cache._fTimeoutForWriteToDatabase is not None:
            self.busy = cache._fWriteTimeoutMs >= kMaxWriteBackoffMs
            return self.busy
        cache.WriteToDatabase()
        if not self._WritesWaiting() or cache._fTimeoutForWriteToDatabase is not None:
            return False  # written, or refused and tried again
        return True  # nothing refused them, and nothing will try again: no write can store them

    def _TimeWaiting(self):
        """Adds the time since the last look to the time spent waiting when
        the planner, at that look, had only requests that wait out the
        interval between two scans of their file."""
        planner = self.planner
        now = self.loop.clock()
        slices = len(self.loop.call_durations.get(planner._CB_DoIdleAnalysis, ()))
        if self._only_waiting:
            gap = now - self._last_watch
            if slices != self._slices_at_watch:
                # A slice that ran since then ended the wait: at most the
                # watch's own interval (twice, for a late wake-up) counts.
                gap = min(gap, 2 * kWatchIntervalMs / 1000.0)
            # With no slice run since, the planner waited all along, however
            # late a busy machine woke this look.
            self.waited += gap
        self._last_watch = now
        self._slices_at_watch = slices
        self._only_waiting = planner.QueuesEmpty(False) and not planner.QueuesEmpty(True)

    # ---- queries ----

    def _CB_Queries(self):
        self.AnswerPending()
        return False

    def AnswerPending(self):
        """Answers every query not answered yet, each on its own line: at
        once when it is known whether a scan runs around it, else held until
        it is (_PrintHeld, _AnswerHeldAgain)."""
        while self.pending:
            query = self.pending.pop(0)
            # Once one is held, the next ones are too: their lines keep the
            # queries' order.
            if not self.held and (self.planner.QueuesEmpty(True) or self._Scanned()):
                self._Print(self.Answer(query))
            else:
                # Requests queued, but no scan run yet: those of a run over
                # current files only find the files current.
                self.held.append((query,) + self._Attempt(query))

    def _Scanned(self):
        """Whether a scan has run in this run."""
        return len(self.planner._fScanTripleCompletedCount) > 0

    def _PrintHeld(self):
        """The held replies, told during the scan: one ran, or the run
        stopped before the scans it had queued."""
        for query, reply, failed in self.held:
            self._Count(failed)
            self._Print(self._Line("during", query, reply))
        self.held = []

    def _AnswerHeldAgain(self):
        """The run scanned nothing: each held query is answered again now
        that its queues are done, after the scan. Its first reply was made
        while they were not, and may say that scans it read were owed."""
        for query, _reply, _failed in self.held:
            self._Print(self.Answer(query))
        self.held = []

    @staticmethod
    def _Line(when, query, reply):
        return "query %s scan: %s -> %s" % (when, shown(query.text, kShownQuery), reply)

    def Answer(self, query):
        """The line of one query, "after" the scan when nothing is queued
        any more, else "during" it."""
        when = "after" if self.planner.QueuesEmpty(True) else "during"
        return self._Line(when, query, self._Reply(query))

    def _Reply(self, query):
        """What the query's line says after the arrow (_Attempt), counted in
        `asked`, and in `failed` when it failed."""
        reply, failed = self._Attempt(query)
        self._Count(failed)
        return reply

    def _Count(self, failed):
        self.asked += 1
        self.failed += failed

    def _Attempt(self, query):
        """What the query's line says after the arrow: its answers, its time
        and whether they are complete, or why it failed; and whether it
        failed."""
        try:
            return self._Answers(query), False
        except CQueryFailed as exc:
            return "(failed: %s)" % _Shown(str(exc)), True
        except Exception as exc:  # one query that fails is told; the others and the scan go on
            return "(failed: %s: %s)" % (type(exc).__name__, _Shown(str(exc))), True

    def _Answers(self, query):
        """The meanings of the query's expression, its time and whether the
        answer is complete; CQueryFailed when the query names no expression
        or a scope its file does not have."""
        from vorn_commands.answers import answer_texts
        from zorezive import namefacts as nf
        from zorezive import typesolver
        expr = query.expr.strip()
        CheckQueryText(query.scope, expr)
        loc = self.stack.loc(query.file)
        start = time.perf_counter()
        ctx = self.stack.engine.NewContext(time.time() + typesolver.kMaxInferenceTime)
        try:
            CheckScopeExists(self.stack, loc, query.file, query.scope, ctx)
            answers = self.stack.engine.Resolve(nf.FullyScopedName(loc, query.scope, expr), ctx)
            incomplete = ctx.IncompleteReason()
            texts = answer_texts(self.stack.engine, answers, ctx, self.stack.mgr.fLocCache, self.root)
        finally:
            ctx.Done()
        ms = (time.perf_counter() - start) * 1000.0
        state = "complete" if incomplete is None else "incomplete: %s" % incomplete
        return "%s [%.0f ms, %s]" % (", ".join(texts) or "(nothing)", ms, state)

    # ---- the run ----

    def Run(self):
        """Queues the files and runs the loop to the end; the summary."""
        from guiutils import vgtk
        from zorezive import passplanner
        planner = self.planner
        previous = vgtk.set_loop(self.loop)
        records = []
        try:
            self.loop.timeout_add(kProgressIntervalMs, self._CB_Progress)
            planner.connect("end", self._CB_End)
            self.start = time.perf_counter()
            planner.AddParseablesToQueue([self.stack.loc(path) for path in self.files],
                                         passplanner.kBackgroundPriority)
            self._QueueUnfinished()
            planner._ScheduleIdle()
            if self.queries:
                self.loop.timeout_add(kQueryDelayMs, self._CB_Queries)
            self.loop.timeout_add(kWatchIntervalMs, self._CB_Watch)
            with contextlib.redirect_stdout(self.said):
                self.loop.run()
                # Held till now: the run stopped before the scans it had
                # queued, or scanned nothing.
                if self._Scanned() or self.slice_failed:
                    self._PrintHeld()
                else:
                    self._AnswerHeldAgain()
                # A run over current files can end before the queries' time.
                if not self.slice_failed:
                    self.AnswerPending()
            self.said.flush()
            seconds = time.perf_counter() - self.start
            if self.forget_gone and not self.slice_failed:
                # Files deleted or renamed while the run scanned them lose
                # their rows now, not at the next run.
                self.gone_at_end = _ForgetDeletedFiles(self.stack.mgr.fAnalysisDb, self.root)
            slices = self.loop.call_durations.get(planner._CB_DoIdleAnalysis, [])
            conn = self.stack.mgr.fAnalysisDb._fConn
            records = conn.execute("SELECT COUNT(*) FROM records").fetchone()[0]
        finally:
            vgtk.set_loop(previous)
        scans = sum(planner._fScanTripleCompletedCount.values())
        end = ("end: %d files queued, %d scans run, %d records stored, %d slices, longest slice %.0f ms, %.1f s"
               % (len(self.files), scans, records, len(slices), max(slices, default=0.0) * 1000.0, seconds))
        return end + " (%.1f s of it waiting out the interval between two scans of a file)" % self.waited

    def _QueueUnfinished(self):
        """Queues the whole-file check of every file the database holds with
        its primary scan done and its derived one not, which only a run cut
        short leaves (a module or stub reached through the project, whose
        derived request went with the process): the freshness check queues
        its derived scan, or its scans again when it changed."""
        from zorezive import passplanner
        mgr = self.stack.mgr
        db = mgr.fAnalysisDb
        unfinished = db.FilesWithScanLeft(mgr.fPrimaryScanName, mgr.fDerivedScanName)
        if unfinished:
            self.planner.AddPairsToPrimaryQueue([(loc, "*") for loc in unfinished], False,
                                                passplanner.kBackgroundPriority)


def _Files(project, unreadable, left_out=None):
    """The project's Python files: the .py files, then the .pyi stubs.
    unreadable(error) names a folder that cannot be listed; left_out(path,
    reason), when given, an entry named like a source file that is no
    regular file."""
    if os.path.isfile(project):
        return [os.path.abspath(project)]
    found = [os.path.abspath(path) for path in python_files(project, kSourceSuffixes, unreadable, left_out)]
    return [path for path in found if path.endswith(".py")] + [path for path in found if path.endswith(".pyi")]


def _Readable(root, project_path):
    """The project's files that can be read and decoded as the interpreter
    would (their declared encoding, else UTF-8), and how many were not: each
    of those, and each folder that cannot be listed, is named on standard
    error and left out of the run."""
    from vorn_commands import ProjectFiles
    project = ProjectFiles(root)
    kept = []
    for path in _Files(project_path, project.skip_folder, project.skip):
        raw = project.read(path)
        if raw is not None and project.decode(path, raw) is not None:
            kept.append(path)
    return kept, project.skipped


def RunIndex(project, db_path=None, follow_imports=True, queries=(), after=None):
    """Indexes the project and prints the run's lines; after(run), when
    given, runs on the finished analysis before the stack is closed. The
    exit status: 1 when records were not written (the database stayed busy,
    its disk was full, or no write could store them) or the database was
    removed, replaced or moved during the run, 2 when another program held
    the database as it was opened (nothing is scanned), else 0."""
    import analysisstack
    root = os.path.abspath(project if os.path.isdir(project) else os.path.dirname(project))
    files, skipped = _Readable(root, project)
    from analysisdb import store
    try:
        stack = analysisstack.Open(root, db_path=db_path)
    except store.HeldError as exc:
        say_error("--db %s: %s; left as it is, try again once it lets go" % (_Shown(db_path), _Shown(str(exc))),
                  "index")
        return 2
    try:
        db = stack.mgr.fAnalysisDb
        # The file the run writes, to tell at its end whether it is still
        # the one at the path (None: a database kept in memory).
        opened = store.FileIdentity(db.fPath) if db.fOpenedAs == store.kWritable else None
        if os.path.isdir(project):
            _ForgetDeletedFiles(db, root)
        stack.mgr.fPassPlanner._fAnalyzeFoundImports = follow_imports
        run = CIndexRun(root, files, stack, queries, forget_gone=os.path.isdir(project))
        end = run.Run()
        if run.slice_failed:
            sys.stdout.flush()
            say_error("a slice of the background analysis failed (the error is reported above); the run stops "
                      "with %d of the project's files not scanned" % _NotScanned(run), "index")
            return 1
        print(end)
        if skipped:
            print("files skipped: %d (they cannot be read or decoded; each is named on standard error)" % skipped)
        if run.said.cut_short:
            print("walks cut short at their limits: %d" % run.said.cut_short)
        gone, unwritten = _Unwritten(stack.mgr.fInfoCache)
        # Those whose records were all written before they went are gone
        # all the same: the run's end deletes their rows.
        gone = {loc.fUrl for loc in gone} | {loc.fUrl for loc in run.gone_at_end}
        if gone:
            print("files gone during the run: %d (their records are not kept)" % len(gone))
        sys.stdout.flush()
        path = db.fPath
        if opened is not None and store.FileIdentity(path) != opened:
            say_error("the analysis database %s was removed, replaced or moved during the run: what the run "
                      "stored is not there" % _Shown(path), "index")
            return 1
        if run.full and unwritten:
            say_error("the disk of the analysis database %s was full (or the file-size limit reached): "
                      "%d records were not written" % (path, unwritten), "index")
            return 1
        if run.busy and unwritten:
            say_error("the analysis database %s stayed busy: %d records were not written" % (path, unwritten),
                      "index")
            return 1
        if unwritten:
            say_error("%d records were not written to the analysis database %s: no write could store them"
                      % (unwritten, path), "index")
            return 1
        if after is not None:
            after(run)
        # One file whose scan failed costs that file, not the run.
        failed_scans = len(stack.mgr.fPassPlanner.fFailedScans)
        if failed_scans:
            say_error("the scan of %d file%s failed (each error is reported above with its file); the others "
                      "were analysed" % (failed_scans, "" if failed_scans == 1 else "s"), "index")
        if run.failed:
            say_error("%d of %d queries failed" % (run.failed, run.asked), "index")
            return 1
        if failed_scans:
            return 1
    finally:
        stack.close()
    return 0


def _Unwritten(cache):
    """What waits to be written after the run: the files gone since their
    records were made (a set; a file deleted or renamed during the run,
    whose records no write can store, as a run drops a deleted file's rows)
    and the number of the other files' records. A record its scan left
    incomplete that still waits is not counted: the database holds none
    but a file's own primary record a walk cut short (stored as partial),
    and a later run scans the other ones' scopes again."""
    from zorezive import nestrecord
    gone, unwritten = set(), 0
    for key in list(cache._fCrossFileData._fAllToWriteInfoKeys):
        if cache.GetDiskModTimeUsed(key.for_loc, False) == nestrecord.kFileDoesNotExistMtime:
            gone.add(key.for_loc)
        elif not _ScanLeftIncomplete(cache, key):
            unwritten += 1
    return gone, unwritten


def _ScanLeftIncomplete(cache, key):
    """Whether the scan that made the key's record left its record
    incomplete (a record made from it, in another file, is incomplete
    with it)."""
    if key.scanned_loc is None:
        loc, scope = key.for_loc, key.for_scope
    else:
        loc, scope = key.scanned_loc, key.scanned_scope
    record = cache.GetNestRecord(loc, scope, False, {})
    return record is not None and record.incomplete


def _ForgetDeletedFiles(db, root):
    """Deletes what the database holds for files inside the project's
    folder that are no longer there, and what their scans put into other
    files' scopes. A file outside the folder is left: its folder may only
    be out of reach for now (a drive not mounted), and it is not this run's
    project. Refused by a busy database, they go at a later run. The
    locations of the files whose rows went."""
    from vornbase import location
    inside = root.rstrip(os.sep) + os.sep
    gone = []
    for loc in db.StoredLocations():
        path = location.PathForLocation(loc)
        if path is not None and path.startswith(inside) and _IsGone(path):
            gone.append(loc)
    return gone if gone and db.ForgetFiles(gone) else []


def _IsGone(path):
    """Whether the file at path is gone: nothing is there any more, or a
    folder has taken its place (a file that cannot be looked at for another
    reason, or a stored name no file can have, is not taken as gone)."""
    try:
        st = os.stat(path)
    except (FileNotFoundError, NotADirectoryError):
        return True
    except (OSError, ValueError):
        return False
    return stat.S_ISDIR(st.st_mode)


def _NotScanned(run):
    """The project's files whose primary scan has not completed."""
    done = {loc for loc, _scope, scan_name in run.planner._fScanTripleCompletedCount
            if scan_name == run.stack.mgr.fPrimaryScanName}
    return sum(1 for path in run.files if run.stack.loc(path) not in done)


def _CheckQueries(root, queries):
    for query in queries:
        path = os.path.normpath(os.path.join(root, query.file))
        if not os.path.isfile(path) or os.path.relpath(path, root).startswith(os.pardir):
            _UsageError("--query names a file that is not in the project: %s" % query.file)


@command
def index(args):
    """index [--db FILE] [--no-follow-imports] [--query FILE:SCOPE:EXPR]... [PROJECT]:
    the background analysis of the whole project (the standard library by
    default) by the pass planner, in idle slices of the main loop. Every
    second a "progress:" line gives, per kind of scan (primary, derived),
    the files scanned so far and the files still queued, and the requests
    waiting out the interval between two scans of their file (5 s). The
    "end:" line gives the project's files queued, the scans run, the records
    the database holds, the idle slices and the longest of them, the wall
    time and how much of it the planner only waited for that interval.
    "walks cut short at their limits: N" counts the times the analyzers
    stopped a walk over a line at a depth or call limit (that line's records
    are partial).
    A second run with the same --db finds the files current. Each --query
    is answered 0.2 s after the scan starts, between two slices, or after
    the scan when the run ends first: one line per query with each meaning's
    kind, name and file, its time and whether the answer is complete (during
    the scan that depends on where the slices stand), or why it failed. The
    exit status is 1 when a query failed, a slice of the analysis failed (its
    error is reported and the run stops), the database stayed busy, its disk
    was full (no write is tried again until there is room), records could
    not be written or the database was removed, replaced or moved during the
    run, and
    2, before anything is scanned, when --db names another program's
    database, one that cannot be written, one another run is using, or one
    another program holds with a write open as it is opened.
    A run deletes the records of the project's files that are gone (a file
    a folder has replaced among them), at its start and at its end; "files
    gone during the run: N" counts those deleted while it ran."""
    rest = list(getattr(args, "rest", None) or [])
    project = rest.pop(0) if rest else args.project
    if rest:
        _UsageError("unrecognized arguments: %s" % " ".join(rest))
    if not os.path.exists(project):
        say_error("%s: no such project folder or file" % _Shown(project), "index")
        return 2
    root = os.path.abspath(project if os.path.isdir(project) else os.path.dirname(project))
    queries = list(getattr(args, "query", None) or [])
    _CheckQueries(root, queries)
    db_path = getattr(args, "db", None)
    follow_imports = not getattr(args, "no_follow_imports", False)
    if db_path == "":
        say_error("--db '': an empty name names no file", "index")
        return 2
    if db_path is None:
        return RunIndex(project, db_path, follow_imports, queries)
    if not _IsOursToWrite(db_path):
        return 2
    from analysisdb import store
    with contextlib.ExitStack() as held:
        # Two runs at once on one database would each store records over
        # the other's: the second says so and leaves it to the first.
        try:
            held.enter_context(store.HeldForOneRun(db_path))
        except store.InUseError as exc:
            say_error("--db %s: %s; try again when it has ended" % (_Shown(db_path), _Shown(str(exc))), "index")
            return 2
        except OSError as exc:
            say_error("--db %s: cannot be held for the run (%s)"
                      % (_Shown(db_path), _Shown(exc.strerror or str(exc))), "index")
            return 2
        # Asked once the run holds it: SQLite asking through another name
        # (a hard link) would make a log of that name beside the one in use.
        if not _Usable(db_path, store.WhyHeld(db_path)):
            return 2
        return RunIndex(project, db_path, follow_imports, queries)


def _IsOursToWrite(path):
    """Whether --db names this system's database, one that can be written,
    or nothing yet in a folder that takes one; else one line says why not.
    Only a database of this system's may be opened, tightened, trimmed or
    moved aside when damaged: a source file, a device or a pipe given by
    mistake, or another program's database, is left exactly as it is; and
    a database that cannot be written is found here, not by the run's
    writes. Whether another program holds it with a write open (ours too:
    a run that can write nothing would wait on it without end) is asked
    once the run holds it (store.WhyHeld)."""
    from analysisdb import store
    return _Usable(path, store.WhyNotADatabase(path) or store.WhyNotOurs(path) or store.WhyNotWritable(path))


def _Usable(path, problem):
    """Whether the database at path has no problem (None); else one line
    says what the problem is."""
    if problem is not None:
        say_error("--db %s: %s; left as it is" % (_Shown(path), _Shown(problem)), "index")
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
    """The largest .py file that ast can read and that has a class, a def
    and an import at its top level, with its syntax tree; when none has all
    three, the largest of those with the most of them."""
    best, best_count = (None, None), 0
    for path in sorted((f for f in files if f.endswith(".py")), key=lambda f: -os.path.getsize(f)):
        try:
            with open(path, "rb") as f:
                tree = ast.parse(f.read())
        except (OSError, SyntaxError, ValueError, MemoryError, RecursionError):
            continue
        count = len(SampleNames(tree))
        if count == 3:
            return path, tree
        if count > best_count:
            best, best_count = (path, tree), count
    return best


def ProjectSampleFile(project):
    """The file of the project the main job asks its queries of (_Largest);
    when no file has a class, a def or an import, the largest .py file.
    Found once per project in a run: the tour asks for it more than once,
    and each search parses the project's files."""
    key = os.path.abspath(project)
    if key not in _sample_files:
        files = [os.path.abspath(path) for path in python_files(project)]
        path, _ = _Largest(files)
        _sample_files[key] = path if path is not None else max(files, key=os.path.getsize)
    return _sample_files[key]


_sample_files = {}  # project (absolute path) -> ProjectSampleFile's answer


def SampleFileArguments(args):
    """The tour's arguments for a command that reads one file: the
    project's file the main job asks its queries of."""
    return argparse.Namespace(file=ProjectSampleFile(args.project), rest=[])


def SampleNames(tree):
    """A class, a def and an imported name of the module's top level (each
    when it has one), in that order."""
    found = _Samples(tree)
    return [found[kind] for kind in kSampleKinds if kind in found]


# What the main job asks of the largest file: one name of each kind.
kSampleKinds = ("class", "def", "import")
kSampleWords = {"class": "a class", "def": "a def", "import": "an import"}


def _Samples(tree):
    """kind -> the first name of that kind at the module's top level."""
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
    return found


def IndexAndAsk(project):
    """The main job without a command: index the project, then resolve a
    class, a def and an imported name of its largest file that has all
    three from the finished analysis."""
    root = os.path.abspath(project if os.path.isdir(project) else os.path.dirname(project))

    def ask(run):
        path, tree = _Largest(run.files)
        if path is None:
            return
        relative = os.path.relpath(path, root)
        found = _Samples(tree)
        if len(found) == len(kSampleKinds):
            print("queries of the largest file with a class, a def and an import, %s:" % _Shown(relative))
        else:
            # No file has all three: the largest of those with the most.
            print("queries of the largest file with %s (no file has a class, a def and an import), %s:"
                  % (" and ".join(kSampleWords[kind] for kind in kSampleKinds if kind in found), _Shown(relative)))
        for name in SampleNames(tree):
            print(run.Answer(CQuery("%s::%s" % (relative, name))))
        sys.stdout.flush()
    return RunIndex(project, after=ask)
