"""Simple conditions over the stub collection: the definitions each stub
makes under `if sys.version_info ...` or `if hasattr(...)` (and their else
branches), as the primary scanner tracks them, kept or dropped by the
engine's condition evaluator for the configured version."""
import collections
import contextlib
import io
import os
import sys
import tokenize

from vorn_commands import command, read_file
from vorn_commands.grammar import add_python_option

_kMaxMessages = 12


def IsSimpleCondition(toks):
    """Whether the tokens between an if's keyword and its ":" are a condition
    the scanner records: sys.version_info compared with a bracketed literal,
    or hasattr of a name and a string literal."""
    from zorezive import _quickpath
    if toks[:3] == ["sys", ".", "version_info"]:
        op_at = 3
        if len(toks) > 3 and toks[3] == "[":
            if "]" not in toks:
                return False
            op_at = toks.index("]") + 1
        if op_at >= len(toks) or toks[op_at] not in (">", ">=", "<", "<=", "==", "!="):
            return False
        literal = toks[op_at + 1:]
        return len(literal) >= 3 and literal[0] in ("(", "[") and literal[-1] in (")", "]")
    return (len(toks) >= 5 and toks[0] == "hasattr" and toks[1] == "(" and toks[-1] == ")"
            and _quickpath.GetTokenType(toks[2]) == 1 and _quickpath.GetTokenType(toks[4]) == 3)


class ConditionTracker:
    """The condition in force over the body lines of one scope: None, or
    (condition text, indent level of the line that opened the branch). One
    condition at a time; an if, elif or else inside a tracked branch is
    ignored; an else carries "not " and the condition of its if."""

    def __init__(self):
        self.current = None

    def Update(self, line):
        from zorezive import namefacts as nf
        from zorezive import stanza
        kind, level = line.fType, line.fIndentLevel
        if kind == stanza.kComment:
            return
        headers = (stanza.kIfBeginning, stanza.kElifBeginning, stanza.kElseBeginning)
        if kind not in headers:
            if self.current is not None and level <= self.current[1]:
                self.current = None
            return
        if self.current is not None:
            if level > self.current[1]:
                return
            if level < self.current[1] or kind == stanza.kIfBeginning:
                self.current = None
        toks = list(line.fToks)
        if not toks or toks[-1] != ":":
            return
        inner = toks[1:-1]
        if kind == stanza.kElseBeginning:
            if self.current is None:
                return
            text = b"not " + self.current[0]
        elif kind == stanza.kIfBeginning:
            if not IsSimpleCondition(inner):
                self.current = None
                return
            text = nf.JoinTokens(inner)
        else:
            self.current = None
            return
        self.current = (text, level)


def _RecordCount(line, analyzer):
    """How many per-name records the scanner files for the line (each would
    carry the condition): the definition record of a def or class line, and
    the records of what a line binds other than its first-use and first-set
    positions."""
    from zorezive import namefacts as nf
    from zorezive import stanza
    if line.fType in (stanza.kFunctionDef, stanza.kClassDef):
        return 1
    if not line.fParsed:
        analyzer.AnalyzeSingleLogical(line, False, False)
    return sum(1 for _, info in line.fTypeEquivs or ()
               if nf.GetInfoBytesKind(info) not in (nf.kGetKind, nf.kSetKind))


def ReadConditionalDefinitions(path, analyzer):
    """{(scope name, condition bytes as records carry them): records} for
    one stub file, or None when it cannot be read."""
    from zorezive.nestblockstore import CChangeFinder
    from zorezive.utils import GetLogicalsFromText
    try:
        raw = read_file(path)
    except OSError:
        return None
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
        text = raw.decode(encoding, "replace")
    except (SyntaxError, LookupError):
        text = raw.decode("utf-8", "replace")
    lines = GetLogicalsFromText(text)
    CChangeFinder(lines).FindChanges(list(lines), [])
    trackers = collections.defaultdict(ConditionTracker)
    found = collections.Counter()
    for line in lines:
        tracker = trackers[line.fScopeName or ""]
        tracker.Update(line)
        if tracker.current is not None:
            count = _RecordCount(line, analyzer)
            if count:
                found[(line.fScopeName or "", b"(" + tracker.current[0] + b")")] += count
    return found


def StubFiles(stub_dir):
    for folder, dirs, files in os.walk(stub_dir):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".pyi"):
                yield os.path.join(folder, name)


def CountStubConditions(stack, stub_dir):
    """Every conditional definition of the stubs under stub_dir evaluated by
    the stack's engine: a namespace of counts and the messages printed."""
    import types
    analyzer = stack.mgr.fPyiLogicalAnalyzer
    evaluator = stack.engine._fSimpleConditionEvaluator
    out = types.SimpleNamespace(files=0, unreadable=0, kept=0, dropped=0, conditions=set(), kinds=collections.Counter(),
                                messages=collections.Counter())
    for path in StubFiles(stub_dir):
        found = ReadConditionalDefinitions(path, analyzer)
        if found is None:
            out.unreadable += 1
            continue
        out.files += 1
        loc = stack.loc(path)
        for (scope, condition), count in sorted(found.items()):
            captured = io.StringIO()
            ctx = stack.ctx()
            try:
                with contextlib.redirect_stdout(captured):
                    holds = evaluator.EvaluateSimpleCondition(loc, scope, condition, ctx)
            finally:
                ctx.Done()
            if holds:
                out.kept += count
            else:
                out.dropped += count
            if condition not in out.conditions:
                out.conditions.add(condition)
                out.kinds["version" if b"sys.version_info" in condition else "hasattr" if b"hasattr" in condition
                          else "other"] += 1
            for message in captured.getvalue().splitlines():
                out.messages[message] += count
    return out


@command
def stub_conditions(args):
    """Counts the definitions of the stub collection made under simple conditions. Each is kept or dropped
    for the Python version of --python by the engine's condition evaluator; the counts and the conditions
    it could not evaluate are printed."""
    import tempfile

    import analysisstack
    from guiutils import vgtk
    from zorezive import analysismgr

    stub_dir = analysismgr.kStubDir
    if not os.path.isdir(stub_dir):
        print("no stub collection at %s" % stub_dir)
        return 1
    version = getattr(args, "python", None) or tuple(sys.version_info[:3])
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    try:
        with tempfile.TemporaryDirectory() as root:
            stack = analysisstack.Open(root, python_version=version)
            try:
                counts = CountStubConditions(stack, stub_dir)
            finally:
                stack.close()
    finally:
        vgtk.set_loop(previous)
    print("%d stub files read (%d unreadable), Python %s" % (counts.files, counts.unreadable,
                                                            ".".join(map(str, version))))
    print("conditional definitions: %d kept, %d dropped" % (counts.kept, counts.dropped))
    print("distinct conditions: %d (%s)" % (len(counts.conditions), ", ".join(
        "%s %d" % item for item in sorted(counts.kinds.items()))))
    print("definitions under conditions that printed a message: %d" % sum(counts.messages.values()))
    for message, count in counts.messages.most_common(_kMaxMessages):
        print("  %5d  %s" % (count, message))
    return 0


stub_conditions.takes_project = False
stub_conditions.add_options = add_python_option
