"""Overload matching over a file: for each call (as ast sees it, in its
scope), the defs of the callee grouped into overloads, the ones the call's
arguments select, and the return type each gives once its type variables
are bound."""
import ast
import collections
import os
import time

from vorn_commands import ProjectFiles, command, kAstRefusals, relative, shown
from vorn_commands.answers import hint_text, reduced, shown_forms

_kSampleFiles = 3   # the files of a folder looked at: the first that hold calls
_kShownCalls = 12   # calls printed per file; every call is counted
_kShownDefs = 2     # selected defs printed per call


class _Calls(ast.NodeVisitor):
    """The one-line calls of a module whose callee is a dotted name, each with
    the engine's name of its scope ("" for the top level, "f|0|" for the
    first def f, ...)."""

    def __init__(self, text):
        self.text = text
        self.calls = []      # (line, scope, callee text, trailer text)
        self.other = 0       # calls spanning lines or of another callee
        self._stack = [("", collections.Counter())]

    def _enter(self, node):
        scope, counts = self._stack[-1]
        name = "%s|%d|" % (node.name, counts[node.name])
        counts[node.name] += 1
        self._stack.append((scope + "." + name if scope else name, collections.Counter()))
        for child in node.body:
            self.visit(child)
        self._stack.pop()

    def visit_FunctionDef(self, node):
        for item in node.args.defaults + [d for d in node.args.kw_defaults if d] + node.decorator_list:
            self.visit(item)
        self._enter(node)

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_ClassDef(self, node):
        for item in node.bases + node.keywords + node.decorator_list:
            self.visit(item)
        self._enter(node)

    def visit_Lambda(self, node):
        pass  # a lambda's scope has no name here

    def visit_Call(self, node):
        self.generic_visit(node)
        func = node.func
        while isinstance(func, ast.Attribute):
            func = func.value
        whole = ast.get_source_segment(self.text, node)
        callee = ast.get_source_segment(self.text, node.func)
        if (not isinstance(func, ast.Name) or whole is None or callee is None or "\n" in whole
                or not whole.startswith(callee)):
            self.other += 1
            return
        self.calls.append((node.lineno, self._stack[-1][0], callee, whole[len(callee):].strip()))


def _Describe(support, single):
    """A def as 'name(parameters) -> hint' from its record."""
    unpacked = support.GetUnpackedDefInfo(single)
    if unpacked is None:
        return hint_text(single.GetDefinedScopeName() or repr(single.ibytes))
    return hint_text("%s%s" % (unpacked.scope_name, unpacked.signature))


def _Match(stack, loc, scope, callee, trailer):
    """(overloads in the callee's groups, defs selected, what the call resolves
    to, reason the answer is incomplete or None)."""
    from zorezive import namefacts as nf
    engine, support = stack.engine, stack.engine._fCallableSupport
    ctx = stack.ctx(10.0)
    sub = ctx.SubContext(nf.FullyScopedName(loc, scope, callee + trailer), False)
    try:
        callables = engine.Resolve(nf.FullyScopedName(loc, scope, callee), sub)
        groups = support.FindOverloadGroups(callables, sub)
        selected = support.FindMatchingCallables(callables, trailer, True, sub)
        # The whole call under the top context: the sub-context stands for it.
        result = engine.Resolve(nf.FullyScopedName(loc, scope, callee + trailer), ctx)
        reason = ctx.IncompleteReason()
    finally:
        sub.Done()
        ctx.Done()
    return [o for g in groups for o in g.overload_list], selected, result, reason


def _Meanings(stack, result):
    """What a call resolves to, reduced and named as a user reads it."""
    ctx = stack.ctx(10.0)
    try:
        return sorted({text for text, _ in shown_forms(stack.engine, reduced(stack.engine, result, ctx), ctx,
                                                       stack.mgr.fLocCache)})
    finally:
        ctx.Done()


@command
def overloads(args):
    """Opens the analysis stack over a file's folder (a folder: its first files
    that hold calls) and, for each call whose callee is a name, prints the
    overloads the call's arguments select among the callee's defs and the
    return type each gives after binding its type variables; then the
    counts, the answers marked incomplete and the time per call, cold and
    warm."""
    import analysisstack
    from guiutils import vgtk

    project = ProjectFiles(args.project)
    files = []
    looked = 0   # files read and parsed, with calls or without
    for path, text in project.texts():
        if len(files) >= _kSampleFiles:
            break
        try:
            tree = ast.parse(text)
        except kAstRefusals as exc:  # reported and skipped; the other files go on
            project.skip(path, "%s: %s" % (type(exc).__name__, exc))
            continue
        looked += 1
        calls = _Calls(text)
        calls.visit(tree)
        if calls.calls:
            files.append((os.path.abspath(path), calls))
    root = args.project if os.path.isdir(args.project) else os.path.dirname(os.path.abspath(args.project))
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(root)
    counts = collections.Counter()
    reasons = collections.Counter()
    lines = []
    try:
        support = stack.engine._fCallableSupport
        asked = [(stack.loc(path), calls) for path, calls in files]
        start = time.perf_counter()
        answers = [[_Match(stack, loc, scope, callee, trailer) for _, scope, callee, trailer in calls.calls]
                   for loc, calls in asked]
        cold = time.perf_counter() - start
        start = time.perf_counter()
        for loc, calls in asked:
            for _, scope, callee, trailer in calls.calls:
                _Match(stack, loc, scope, callee, trailer)
        warm = time.perf_counter() - start
        for (path, calls), file_answers in zip(files, answers):
            lines.append("%s: %d calls (%d others not looked at)" % (relative(path, args.project),
                                                                      len(calls.calls), calls.other))
            for n, ((line, _, callee, trailer), (overloads_, selected, result, reason)) in enumerate(
                    zip(calls.calls, file_answers)):
                counts["calls"] += 1
                defs = sorted(_Describe(support, s) for s in selected if s.IsDef())
                classes = sorted(s.GetDefinedScopeName() for s in selected if s.IsClass())
                counts["to a def"] += bool(overloads_)
                counts["among 2+ overloads"] += len(overloads_) > 1
                counts["to a class"] += bool(classes)
                counts["resolving to something"] += bool(result)
                if reason:
                    reasons[reason] += 1
                if n >= _kShownCalls or not (defs or classes):
                    continue
                parts = []
                if overloads_:
                    shown_defs = [shown(d, 60) for d in defs[:_kShownDefs]]
                    more = " (+%d more)" % (len(defs) - _kShownDefs) if len(defs) > _kShownDefs else ""
                    parts.append("%d of %d overloads: %s%s" % (len(defs), len(overloads_), "; ".join(shown_defs),
                                                               more))
                    returns = sorted({hint_text(support.GetUnpackedDefInfo(s).return_hint or "(no hint)")
                                      for s in selected if s.IsDef()})
                    parts.append("returns " + " | ".join(returns))
                parts.extend("class " + c for c in classes)
                if result:
                    parts.append("resolves to " + ", ".join(_Meanings(stack, result)))
                lines.append("  line %d %s: %s" % (line, shown(callee + trailer, 40), "; ".join(parts)))
    finally:
        stack.close()
        vgtk.set_loop(previous)
    total = max(counts["calls"], 1)
    print("files %d, skipped %d: %d calls, %s" % (
        looked, project.skipped, counts["calls"],
        ", ".join("%s %d" % (key, counts[key]) for key in ("to a def", "among 2+ overloads", "to a class",
                                                           "resolving to something"))))
    for line in lines:
        print(line)
    incomplete = sum(reasons.values())
    print("incomplete answers %d (%.1f%%)%s" % (incomplete, 100.0 * incomplete / total,
                                                "".join(", %s %d" % item for item in sorted(reasons.items()))))
    print("per call: cold %.1f us, warm %.1f us" % (1e6 * cold / total, 1e6 * warm / total))
    return 0
