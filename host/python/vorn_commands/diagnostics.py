"""The engine's diagnostic prints, kept out of the commands' results. The
engine writes them to standard output, where the commands print their
results; while a command runs, standard output is a filter that sends each
of them, with the lines that belong to it, where it belongs: a report for
the engine's developers (reprs of its inner state) to the debug log, the
logger "vorn.engine" at debug level; the analyzer's word that it cut a walk
over a line short, which the README explains, to standard error, where
every other diagnostic of the commands goes. Every other line goes on."""
import contextlib
import logging
import re
import sys

kLog = logging.getLogger("vorn.engine")

# The engine's reports for its developers: the first line of each, and the
# lines that may follow it as part of the same report.
kDeveloperReports = (
    # Definitions found for a class or def, none of them in the primary
    # location of the module asked (re.Pattern: only the stub defines it).
    (re.compile(r"Did not find primary in _FindAllClsOrDefSingles$"),
     re.compile(r"(loc|all_singles|lookup_results)=")),
    # Text the engine could not parse (with the interpreter's assertions on).
    (re.compile(r"Exception raised when trying to parse: "), re.compile(r"  token list: ")),
    (re.compile(r"Failed to parse arguments: "), re.compile(r"  (exc|defining) = ")),
    # A term that is no name, and the chain of contexts that asked for it.
    (re.compile(r"Invalid CFullyScopedName passed to _ResolveImpl: "), re.compile(r"  \d+: start time = ")),
    # An instance scope list cut short, incomplete or empty (with the
    # interpreter's assertions on).
    (re.compile(r"  Returned info_list for .* is incomplete "), re.compile(r"    needs_scan_dict: ")),
    (re.compile(r"  (Ran out of time when building info_list|Empty info list) for "), None),
    # The record cache's word that a file it wrote or read has scans done
    # and no record of its module scope, with the state it found.
    (re.compile(r"__WriteOneFileToDatabase error: global scope not in db when scans_done != ''$"),
     re.compile(r"(loc|scans done|names_in_db|to_write_list) = ")),
    (re.compile(r"(__WriteOneFileToDatabase|GetNestRecord)\(.*\): top level module scope "),
     re.compile(r"  (scans_done|all_db_scope_names) = ")),
    (re.compile(r"(Problem\?: |_ResolveGetAttr\(\): why\? |Instance record with a body passed over: |"
                r"__LookupInSingleScope called with name w/ index|Bad conditional: )"), None),
)
# A walk over a line stopped at one of the analyzers' limits (10000 node
# visits, a nesting depth of 40), or a tree too deep to pool: that line's
# records are partial.
kWalkLimitReports = ((re.compile(r"RuntimeError raised in CNodeWalker\.Walk: |depth too great$"), None),)


class CEngineLines:
    """Standard output while a command runs: the engine's reports for its
    developers go to `log` (a function of one line), its walk-limit reports
    to `err`, every other line to `out`. A line is passed on once it is
    complete (or at a flush)."""

    def __init__(self, out, err, log=None):
        self.out = out
        self.err = err
        self.log = log if log is not None else self._ToDebugLog
        self._partial = ""
        self._following = None   # the pattern of the lines of the report under way
        self._report_to = None   # where the report under way goes
        # Each kind of report with where it goes, in the order they are tried.
        self._sinks = ((kDeveloperReports, self.log), (kWalkLimitReports, self._ToStandardError))

    def write(self, text):
        lines = (self._partial + text).split("\n")
        self._partial = lines.pop()
        for line in lines:
            self._PassOn(line)
        return len(text)

    def _PassOn(self, line):
        if self._following is not None and self._following.match(line):
            self._report_to(line)
            return
        self._following = None
        for reports, report_to in self._sinks:
            for head, following in reports:
                if head.match(line):
                    self._following, self._report_to = following, report_to
                    report_to(line)
                    return
        self.out.write(line + "\n")

    @staticmethod
    def _ToDebugLog(line):
        kLog.debug("%s", line)

    def _ToStandardError(self, line):
        self.out.flush()
        self.err.write(line + "\n")
        self.err.flush()

    def flush(self):
        self.hand_back()
        self.out.flush()
        self.err.flush()

    def hand_back(self):
        """Passes the rest of a line on to `out` without flushing it."""
        text, self._partial = self._partial, ""
        if text:
            self.out.write(text)

    def __getattr__(self, name):
        # encoding, isatty, fileno, ... are the real standard output's.
        return getattr(self.out, name)


@contextlib.contextmanager
def engine_reports_kept_apart():
    """While it lasts, the engine's reports printed to standard output go to
    the debug log, or to standard error (walks cut short)."""
    lines = CEngineLines(sys.stdout, sys.stderr)
    previous, sys.stdout = sys.stdout, lines
    try:
        yield lines
    finally:
        sys.stdout = previous
        # The rest of a line goes on unflushed: standard output is flushed
        # as always at the end, and a failure to write there (a closed pipe)
        # never hides the exception that ends the command.
        lines.hand_back()
