"""The analyzer at work: every logical line of a project analysed as the
primary scanners analyse it, its type equivalents recorded on the line."""
import collections
import io
import sys
import time

from vorn_commands import ProjectFiles, command, has_code, rate, relative, shown
from vorn_commands.grammar import GrammarParsers, SyntaxTally, add_python_option, grammar_name

# What each kind of record says, by its info prefix ("" for a plain
# equivalent: the source text of what the name equals).
_kKinds = {":n": "defined", ":g": "loaded", ":h": "bound in an expression", ":p": "imported module",
           ":f": "imported from", ":A": "import alias", ":G": "global", ":o": "nonlocal", ":C": "call",
           ":t": "literal", ":O": "expression", ":y": "type hint", "": "plain equivalent"}
# A walk stopped by one of its limits, or a tree deeper than the native
# walks go, is no internal failure: the line is counted once as cut short.
_kLimitMessages = ("Maximum recurse count", "Maximum number of calls", "RecursionError", "depth too great")


def _kind(info):
    return info[:2].decode("ascii", "replace") if info.startswith(b":") else ""


class _Outcome:
    """What the analysis of the project found."""

    def __init__(self, version, root, parsers):
        self.root = root
        self.tally = SyntaxTally(version)
        # Lines that parse but whose code inside tokens (f-string fields,
        # annotation strings, type comments) does not: told apart, so that
        # the lines that do not parse are those the parse command counts.
        self.parsers = parsers
        self.parser = parsers.plain
        self.inside = []
        self.files = self.lines = self.limits = 0
        self.seconds = 0.0
        self.kinds = collections.Counter()
        self.not_built = collections.Counter()
        self.internal, self.samples = [], []

    def line_parses(self, line):
        from zorezive import sprout
        from zorezive import treeprobe as tp

        try:
            tree = self.parser.ParseToNode(line, False)
        except sprout.ParseError:
            return False
        if tree is not None:
            tp.FinishedWithNode(tree)
        return True

    def add_line(self, path, line, error, said):
        where = (relative(path, self.root), line.fFirstLine, line.fLineText)
        if isinstance(error, SyntaxError):
            what = "%s at column %s" % (error.msg, error.offset)
            if self.line_parses(line):
                self.inside.append(where + (what,))
            else:
                self.tally.add(where, line.fToks, what)
        messages = said.splitlines()
        if error is not None and not isinstance(error, SyntaxError):
            messages.insert(0, repr(error))
        records = (line.fTypeEquivs or []) + (line.fArgTypeEquivs or [])
        self.kinds.update(_kind(info) for _, info in records)
        if records and len(self.samples) < 3 and len(records) >= 4:
            self.samples.append((where, records))
        cut_short = False
        for text in messages:
            if any(message in text for message in _kLimitMessages):
                cut_short = True
            elif "NotImplementedError" in text:
                self.not_built[text.rsplit("NotImplementedError", 1)[1].strip("()'")] += 1
            else:
                self.internal.append(where + (text,))
        self.limits += cut_short


def _analyze_file(analyzers, path, text, outcome, printed):
    from zorezive.utils import GetLogicalsFromText

    logicals = [line for line in GetLogicalsFromText(text) if has_code(line)]
    analyzer = analyzers.for_file(logicals)
    outcome.parser = outcome.parsers.for_file(logicals)
    for line in logicals:
        outcome.lines += 1
        began = time.perf_counter()
        error = analyzer.AnalyzeSingleLogical(line, False)
        outcome.seconds += time.perf_counter() - began
        said = printed.getvalue()
        printed.seek(0)
        printed.truncate()
        outcome.add_line(path, line, error, said)


def _print_list(title, entries, limit=10):
    for path, lineno, text, what in entries[:limit]:
        print("  %s: %s:%d: %s: %s" % (title, path, lineno, shown(what, 60), shown(text)))
    if len(entries) > limit:
        print("  ... and %d more" % (len(entries) - limit))


@command
def analyze(args):
    """Analyses every logical line and counts the records written by kind.
    Uses treeprobe's analyzer with the grammar of the project's Python
    version; prints the lines analysed, the syntax errors (lines of newer
    syntax apart), internal failures, the records written per line by kind
    with a key to the kind codes, and time."""
    from zorezive import treeprobe as tp

    analyzers = GrammarParsers(args.python, tp.CPGenAnalyzerImpl)
    outcome = _Outcome(args.python, args.project, GrammarParsers(args.python, tp.CPGenParserImpl))
    project = ProjectFiles(args.project)
    start = time.perf_counter()
    printed = io.StringIO()  # the walks' own output, one line at a time
    for path, text in project.texts():
        outcome.files += 1
        said, sys.stdout = sys.stdout, printed
        try:
            _analyze_file(analyzers, path, text, outcome, printed)
        finally:
            sys.stdout = said
    elapsed = time.perf_counter() - start
    records = sum(outcome.kinds.values())
    print("files %d, skipped %d, logical lines with code %d, analysed with the %s grammar in %.2f s "
          "(analysing %.2f s, %s)" % (outcome.files, project.skipped, outcome.lines, grammar_name(args.python),
                                      elapsed, outcome.seconds, rate(outcome.lines, outcome.seconds, "lines")))
    print("%s, internal failures %d, walks cut short at their limits %d"
          % (outcome.tally.summary(), len(outcome.internal), outcome.limits))
    print("lines that parse but whose code inside tokens (f-string fields, annotation strings, type comments) "
          "does not %d" % len(outcome.inside))
    print("records %d (%.2f a line): %s" % (records, records / outcome.lines if outcome.lines else 0.0,
                                             ", ".join("%s %d" % (_kKinds.get(kind, kind), count)
                                                       for kind, count in outcome.kinds.most_common())))
    if outcome.not_built:
        print("visits not built yet (lines whose walk stopped there): "
              + ", ".join("%s %d" % item for item in outcome.not_built.most_common()))
    _print_list("syntax error", outcome.tally.errors)
    _print_list("in its tokens", outcome.inside)
    for line in outcome.tally.newer_lines(lambda where: "%s:%d: %s" % (where[0], where[1], shown(where[2]))):
        print(line)
    _print_list("internal failure", outcome.internal)
    if outcome.samples:
        print("sample records (name, then its kind code and value; kind codes: %s):"
              % ", ".join("%s %s" % (code, word) for code, word in _kKinds.items() if code))
    for (path, lineno, text), records in outcome.samples:
        print("  %s:%d: %s" % (path, lineno, shown(text)))
        print("    " + shown(", ".join("%s %s" % (name.decode("utf-8", "replace"), info.decode("utf-8", "replace"))
                                       for name, info in records[:12]), 200))
    return 1 if outcome.internal else 0


analyze.add_options = add_python_option
