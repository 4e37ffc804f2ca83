"""Inference over a project: every name and attribute expression loaded in a
sample of its modules (as ast sees them, each in its scope) resolved by the
engine, and what the expressions were found to mean."""
import ast
import collections
import os
import time

from vorn_commands import ProjectFiles, command, kAstRefusals, relative, shown
from vorn_commands.lookup import _Scopes

_kSampleModules = 10
_kMaxExpressions = 4000
_kMaxExamples = 5
_kTopClasses = 8


class _Expressions(_Scopes):
    """The loaded names and attribute expressions of a module, each with the
    engine's name of its scope, its source text and where it ends (the
    position of its last name, as an editor asks about it)."""

    def __init__(self, text):
        _Scopes.__init__(self)
        self._lines = text.splitlines(True)
        self.found = []  # (scope, expression text, line, column of its last name, "name" or "attribute")
        self.multi_line = 0

    def _column(self, line, byte_offset):
        """The character column of a UTF-8 byte offset in a line (ast counts bytes)."""
        if not 1 <= line <= len(self._lines):
            return byte_offset
        return len(self._lines[line - 1].encode("utf-8")[:byte_offset].decode("utf-8", "replace"))

    def visit_Name(self, node):
        if isinstance(node.ctx, ast.Load):
            scope = self._stack[-1][0]
            self.found.append((scope, node.id, node.lineno, self._column(node.lineno, node.col_offset), "name"))

    def visit_Attribute(self, node):
        if isinstance(node.ctx, ast.Load):
            start = self._column(node.lineno, node.col_offset)
            end = self._column(node.end_lineno, node.end_col_offset)
            if node.lineno != node.end_lineno:
                self.multi_line += 1  # an expression text is one line
            elif 1 <= node.lineno <= len(self._lines):
                text = self._lines[node.lineno - 1][start:end]
                self.found.append((self._stack[-1][0], text, node.end_lineno, max(end - len(node.attr), 0),
                                   "attribute"))
        self.generic_visit(node)


def expressions(text, tree):
    """(scope, expression text, line, column, kind) of every name and
    attribute expression loaded in the module, and the count of attribute
    expressions left out because they span lines."""
    visitor = _Expressions(text)
    visitor.visit(tree)
    return visitor.found, visitor.multi_line


def kind_of(single):
    """The kind under which the command counts one meaning."""
    if single.IsTypeHint():
        return "hint"
    if single.IsInstance() or single.IsLiteral():
        return "instance"
    if single.IsClass():
        return "class"
    if single.IsDef():
        return "def"
    if single.IsModule():
        return "module"
    return "other"


def _Pass(stack, asked):
    """Resolves every (loc, scope, text) once under a context of its own:
    (answers, seconds of each, reasons of the incomplete ones, errors). One
    expression that fails is counted and the others go on."""
    from zorezive import namefacts as nf
    answers, times, reasons, errors = [], [], collections.Counter(), collections.Counter()
    for loc, scope, text in asked:
        ctx = stack.ctx(10.0)
        start = time.perf_counter()
        try:
            answer = stack.engine.Resolve(nf.FullyScopedName(loc, scope, text), ctx)
            reason = ctx.IncompleteReason()
            if reason:
                reasons[reason] += 1
        except Exception as exc:  # reported with the others, never fatal to the command
            errors["%s: %s" % (type(exc).__name__, exc)] += 1
            answer = None
        finally:
            times.append(time.perf_counter() - start)
            ctx.Done()
        answers.append(answer)
    return answers, times, reasons, errors


def _ClassName(single, loc_cache):
    """The class of an instance as a user reads it: "tuple", "A.B" (without
    the scope indexes and the subscripts, which the engine's own forms of
    the name carry)."""
    try:
        scoped, _ = single.disable_GetDisplayName(False, loc_cache)
    except Exception:  # counted under its stored form: one odd meaning fails no run
        return single.ibytes.decode("utf-8", "backslashreplace") + single.scope_name
    return "%s.%s" % (scoped.scope_name, scoped.name) if scoped.scope_name else scoped.name or "?"


def _Percent(part, whole):
    return 100.0 * part / max(whole, 1)


@command
def infer(args):
    """Opens the analysis stack on the project and resolves every name and
    attribute expression loaded in a sample of its modules; prints the
    meanings found by kind, examples of expressions that gave nothing, the
    answers marked incomplete and why, and the time per expression, cold
    (scanning) and warm."""
    import analysisstack
    from guiutils import vgtk

    project = ProjectFiles(args.project)
    found = []  # (path, scope, text, kind)
    paths = set()
    multi_line = 0
    for path in project.paths():
        if len(paths) >= _kSampleModules or len(found) >= _kMaxExpressions:
            break
        raw = project.read(path)
        text = None if raw is None else project.decode(path, raw)
        if text is None:
            continue
        try:
            tree = ast.parse(text)
        except kAstRefusals as exc:  # one file that does not parse is reported; the others go on
            project.skip(path, "%s: %s" % (type(exc).__name__, exc))
            continue
        exprs, more = expressions(text, tree)
        multi_line += more
        if not exprs:
            continue
        paths.add(path)
        room = _kMaxExpressions - len(found)
        found.extend((os.path.abspath(path), scope, expr, kind) for scope, expr, _, _, kind in exprs[:room])
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(args.project)
    try:
        stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
        asked = [(stack.loc(path), scope, expr) for path, scope, expr, _ in found]
        cold, cold_times, reasons, errors = _Pass(stack, asked)
        warm, warm_times, _, warm_errors = _Pass(stack, asked)
        meanings = collections.Counter()
        classes = collections.Counter()
        nothing = collections.Counter()
        examples = []
        for (path, scope, expr, kind), answer in zip(found, cold):
            if answer is None:
                continue
            if not answer:
                nothing[kind] += 1
                # An expression asked at several places is one example.
                if len(examples) < _kMaxExamples and (path, scope, expr) not in examples:
                    examples.append((path, scope, expr))
                continue
            for single in answer:
                what = kind_of(single)
                meanings[what] += 1
                if what == "instance":
                    classes[_ClassName(single, stack.mgr.fLocCache)] += 1
        differing = sum(1 for a, b in zip(cold, warm) if a is not None and b is not None and a != b)
    finally:
        stack.close()
        vgtk.set_loop(previous)
    count = len(found)
    by_kind = collections.Counter(kind for _, _, _, kind in found)
    print("%d expressions (%d names, %d attributes) resolved in %d modules (skipped %d files, %d attribute "
          "expressions spanning lines left out)" % (count, by_kind["name"], by_kind["attribute"], len(paths),
                                                     project.skipped, multi_line))
    print("meanings: %s" % ", ".join("%s %d" % (what, meanings[what]) for what in
                                     ("instance", "class", "def", "module", "hint", "other")))
    if classes:
        print("instances by class: %s" % ", ".join("%s %d" % (shown(name, 40), n)
                                                  for name, n in classes.most_common(_kTopClasses)))
    gave_nothing = sum(nothing.values())
    print("nothing: %d expressions (%.1f%%; %d names, %d attributes)" % (
        gave_nothing, _Percent(gave_nothing, count), nothing["name"], nothing["attribute"]))
    for path, scope, expr in examples:
        print("  nothing for: %s in %s scope %r" % (shown(expr, 60), relative(path, args.project), scope))
    incomplete = sum(reasons.values())
    print("incomplete answers %d (%.1f%%)%s" % (incomplete, _Percent(incomplete, count), "".join(
        ", %s %.1f%%" % (reason, _Percent(n, count)) for reason, n in sorted(reasons.items()))))
    failed = sum(errors.values()) + sum(warm_errors.values())
    if failed:
        message, _ = (errors + warm_errors).most_common(1)[0]
        print("expressions that failed: %d (e.g. %s)" % (failed, shown(message, 100)))
    if differing:
        print("warm answers that differ from cold: %d" % differing)
    print("per expression: cold %.1f us, warm %.1f us" % (1e6 * sum(cold_times) / max(count, 1),
                                                         1e6 * sum(warm_times) / max(count, 1)))
    return 0
