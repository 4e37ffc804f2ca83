"""Values, conditions and reduction, each against a baseline in the same run:

- FindValues of __all__ of every standard-library module that assigns it a
  literal (records scanned before timing), against CPython's ast reading the
  same assignment (ast.parse of the file and ast.literal_eval of the value);
- EvaluateSimpleCondition of every distinct (stub file, scope, version
  condition) as the records carry them, cold (an empty evaluation cache) and
  cached, against ast.parse of the same condition texts alone;
- ReduceResolved of the answers of 1000 resolved names of the library,
  against a pure-Python reduction with the same rules.

    /usr/bin/python3 -O bench/values_conditions.py [rounds]

Goals: FindValues at most 0.1 of ast's time; a cold evaluation at most 0.5
of ast.parse's time, a cached one at most 0.1; reduction at most 0.3 of the
Python version's."""

import ast
import os
import sys
import tempfile
import time

import _paths  # noqa: F401
from _bench import library_root, report, source_paths

import analysisstack
from guiutils import vgtk
from vorn_commands import conditions
from zorezive import analysismgr
from zorezive import namefacts as nf

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


# ---- FindValues of __all__ ----

def literal_all(text):
    """The literal value of a top-level `__all__ = ...`, or None."""
    for node in ast.parse(text).body:
        if (isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)
                and node.targets[0].id == "__all__"):
            try:
                return ast.literal_eval(node.value)
            except ValueError:
                return None
    return None


def modules_with_all():
    """(path, text) of every library module that assigns __all__ a literal."""
    found = []
    for path in source_paths(library_root()):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            continue
        if "__all__" not in text:
            continue
        try:
            if literal_all(text) is not None:
                found.append((path, text))
        except (SyntaxError, ValueError, RecursionError, MemoryError):
            continue
    return found


def find_all(finder, terms, ctx):
    start = time.perf_counter()
    for term in terms:
        finder.FindValues(term, ctx)
    return time.perf_counter() - start


def read_all_by_ast(texts):
    start = time.perf_counter()
    for text in texts:
        literal_all(text)
    return time.perf_counter() - start


def bench_values():
    modules = modules_with_all()
    with tempfile.TemporaryDirectory() as root:
        stack = analysisstack.Open(root)
        try:
            stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the records stay in memory
            terms = [nf.FullyScopedName(stack.mgr.fLocCache.GetPrimaryLocation(stack.loc(path)), "", "__all__")
                     for path, _ in modules]
            finder = stack.engine.fValueFinder
            ctx = stack.ctx(600.0)
            try:
                answers = [finder.FindValues(term, ctx) for term in terms]  # scans the records
                # A module that changes __all__ again (+=, a second
                # assignment) has one value per definition.
                same = sum(1 for (_, text), values in zip(modules, answers)
                           if list(literal_all(text)) in [list(value) for value in values])
                ours = baseline = float("inf")
                for _ in range(ROUNDS):
                    ours = min(ours, find_all(finder, terms, ctx))
                    baseline = min(baseline, read_all_by_ast([text for _, text in modules]))
            finally:
                ctx.Done()
        finally:
            stack.close()
    print("%d modules with a literal __all__, %d with ast's value among theirs; per module: FindValues %.1f us, ast %.1f us"
          % (len(modules), same, 1e6 * ours / len(modules), 1e6 * baseline / len(modules)))
    report("values_conditions FindValues", ours, baseline, places=5, note=" (goal 0.1)")


# ---- conditions ----

def version_conditions(stack):
    """(loc, scope, condition) of every distinct version condition record."""
    keys = []
    for path in conditions.StubFiles(analysismgr.kStubDir):
        found = conditions.ReadConditionalDefinitions(path, stack.mgr.fPyiLogicalAnalyzer) or {}
        loc = stack.loc(path)
        keys.extend((loc, scope, condition) for scope, condition in sorted(found) if b"sys.version_info" in condition)
    return keys


def evaluate_all(evaluator, keys, ctx):
    start = time.perf_counter()
    for loc, scope, condition in keys:
        evaluator.EvaluateSimpleCondition(loc, scope, condition, ctx)
    return time.perf_counter() - start


def parse_all(texts):
    start = time.perf_counter()
    for text in texts:
        ast.parse(text)
    return time.perf_counter() - start


def bench_conditions():
    with tempfile.TemporaryDirectory() as root:
        stack = analysisstack.Open(root)
        try:
            keys = version_conditions(stack)
            texts = [condition.decode("utf-8") for _, _, condition in keys]
            evaluator = stack.engine._fSimpleConditionEvaluator
            cache = evaluator._fEvaluationCache
            ctx = stack.ctx(600.0)
            cold = cached = parsed = float("inf")
            try:
                for _ in range(ROUNDS):
                    cache.Clear()
                    cold = min(cold, evaluate_all(evaluator, keys, ctx))
                    cached = min(cached, evaluate_all(evaluator, keys, ctx))
                    parsed = min(parsed, parse_all(texts))
            finally:
                ctx.Done()
        finally:
            stack.close()
    print("%d condition records (%d distinct texts); per condition: cold %.2f us, cached %.2f us, ast.parse %.2f us"
          % (len(keys), len(set(texts)), 1e6 * cold / len(keys), 1e6 * cached / len(keys),
             1e6 * parsed / len(keys)))
    report("values_conditions cold", cold, parsed, places=5, note=" (goal 0.5)")
    report("values_conditions cached", cached, parsed, places=5, note=" (goal 0.1)")


# ---- reduction ----

class PyReducer:
    """The reduction's rules written in Python over the same neighbours (the
    typing support's answers, the location cache, the engine): the baseline
    of the native reducer."""

    def __init__(self, engine, keep_hints=False, keep_any=False):
        self.engine, self.typing, self.cache = engine, engine._fTypingGenericSupport, engine._fLocCache
        self.keep_hints, self.keep_any = keep_hints, keep_any
        self.reduced, self.generic, self.primitives = set(), {}, set()

    def reduce(self, resolved, ctx):
        self.add_set(resolved, ctx)
        return self.reduced - self.primitives

    def is_special_form(self, single):
        return self.typing.IsSpecialForm(single, None)

    def add_set(self, resolved, ctx):
        for single in list(resolved):
            kind = chr(single.kind)
            if self.is_special_form(single):
                self.add_single(single)  # no special form expands in this sample
            elif kind in "dmUciM":
                self.add_single(single)
            elif kind in "yY":
                reduced = self.reduce_hint(single, ctx)
                if self.keep_hints:
                    self.add_single(single)
                    self.primitives.update(reduced)
                elif reduced:
                    self.add_set(reduced, ctx)
            elif kind == "t":
                builtins = self.cache.GetBuiltinLoc()
                if builtins is None:
                    self.add_single(single)
                else:
                    name = nf.EnsureScopeNameIndicies(single.GetClassNameOfInstance())
                    self.add_single(nf.CreateSingleResolvedForInstance(builtins, name))
            else:
                self.engine.fLog("Unexpected single in ReduceResolved(): %r" % (single,))

    def is_any(self, single, ctx):
        test = getattr(self.typing, "IsSingleResolvedAny", None)
        return bool(test and test(single, False, ctx))

    def reduce_hint(self, hint, ctx):
        found = self.engine.Resolve(nf.FullyScopedName(hint.loc, hint.scope_name,
                                                       hint.GetTypeHintBytes().decode("utf-8")), ctx)
        result = set()
        for single in found:
            if self.is_any(single, ctx):
                if self.keep_any:
                    result.add(single)
            elif single.IsClass():
                name, index, subscripts = nf.UnpackClassInfo(single.ibytes)[:3]
                if self.cache.IsTypingLoc(single.loc) and name == "NamedTuple":
                    scope_name = single.GetDefinedScopeName()
                else:
                    scope_name = nf.AppendScopeSuffixes(name, index, self.reduce_subscripts(
                        subscripts, single.loc, single.scope_name, ctx))
                result.add(nf.CreateSingleResolvedForInstance(single.loc, scope_name))
        return result

    def reduce_subscripts(self, text, loc, scope, ctx):
        if text is None or not (text.startswith("[") and text.endswith("]")):
            return text
        parts = nf.NonNestedSplit(text, ",", 1, -1, True)
        if not parts:
            return text
        sets = []
        for part in parts:
            kept = set()
            for single in self.engine.Resolve(nf.FullyScopedName(loc, scope, part), ctx):
                allows = getattr(self.typing, "DoesSingleAllowAnything", None)
                if allows and allows(single):
                    continue
                if single.IsClass():
                    single = nf.CreateSingleResolvedForInstance(single.loc, nf.JoinTwoScopeNames(
                        single.scope_name, single.GetDefinedScopeName()))
                kept.add(single)
            sets.append(PyReducer(self.engine).reduce(kept, ctx) if kept else set())
        if not any(sets):
            return None
        return b"[" + b",".join(self.engine._TypeHintForResolved(part, loc, scope, ctx) for part in sets) + b"]"

    def class_name(self, single):
        if single.IsClass():
            return nf.JoinTwoScopeNames(single.scope_name, single.GetDefinedScopeName())
        if single.IsInstance():
            return single.GetClassNameOfInstance()
        return None

    def add_single(self, single):
        kind = chr(single.kind)
        cache = self.cache
        if kind in "ciM" and cache.IsBuiltinLoc(single.loc) and single.loc is not cache.GetBuiltinLoc():
            single = nf.SingleResolvedInfo(single.ibytes, cache.GetBuiltinLoc(), single.scope_name,
                                           single.conditional)
        if cache.FetchSingleResolveds():
            py2 = cache.GetPythonMajorVersion() == 2
            other = cache.fUnicodeSingleResolved if py2 else cache.fBytesSingleResolved
            if kind == "i" and cache.IsBuiltinLoc(single.loc):
                name = nf.SplitScopeNameFromSuffixes(self.class_name(single))[0]
                strings = {"str": (cache.fStrSingleResolved,),
                           "bytes": (cache.fStrSingleResolved if py2 else cache.fBytesSingleResolved,),
                           "unicode": (cache.fUnicodeSingleResolved,),
                           "basestring": (cache.fStrSingleResolved, other)}.get(name)
                if strings:
                    self.reduced.update(strings)
                    return
            if single == cache.fAnyStrSingleResolved:
                self.reduced.update((cache.fStrSingleResolved, other))
                return
        if kind in "ci":
            name, index, subscripts = nf.SplitScopeNameFromSuffixes(self.class_name(single))
            key = (single.Prefix(), single.loc, nf.AppendScopeSuffixes(name, index, None))
            recorded = self.generic.get(key)
            if recorded is None:
                self.generic[key] = single
            elif subscripts is None:
                return
            else:
                recorded_subscripts = nf.SplitScopeNameFromSuffixes(self.class_name(recorded))[2]
                if recorded_subscripts is None:
                    self.reduced.discard(recorded)
                    self.generic[key] = single
                elif recorded_subscripts == subscripts:
                    return
        self.reduced.add(single)


def resolved_answers(stack, count):
    """The non-empty answers of the first `count` names loaded in the
    library's modules that resolve to something."""
    from vorn_commands.lookup import _Scopes
    answers = []
    for path in source_paths(library_root()):
        if len(answers) >= count:
            break
        try:
            with open(path, encoding="utf-8") as f:
                tree = ast.parse(f.read())
        except (OSError, UnicodeDecodeError, SyntaxError, ValueError, RecursionError):
            continue
        scopes = _Scopes()
        scopes.visit(tree)
        loc = stack.loc(path)
        for scope, name, _ in scopes.names:
            ctx = stack.ctx(10.0)
            try:
                found = stack.engine.Resolve(nf.FullyScopedName(loc, scope, name), ctx)
            finally:
                ctx.Done()
            if found:
                answers.append(set(found))
                if len(answers) >= count:
                    break
    return answers


def bench_reduction():
    with tempfile.TemporaryDirectory() as root:
        stack = analysisstack.Open(root)
        try:
            stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7
            answers = resolved_answers(stack, 1000)
            engine = stack.engine
            ctx = stack.ctx(600.0)
            try:
                alike = sum(1 for answer in answers
                            if engine.ReduceResolved(answer, False, False, ctx) == PyReducer(engine).reduce(answer, ctx))
            finally:
                ctx.Done()
            # One context per answer, as each query has its own (a context
            # shared by all would collect every resolution step of the run).
            ours = baseline = float("inf")
            for _ in range(ROUNDS):
                contexts = [stack.ctx(600.0) for _ in answers]
                start = time.perf_counter()
                for answer, ctx in zip(answers, contexts):
                    engine.ReduceResolved(answer, False, False, ctx)
                ours = min(ours, time.perf_counter() - start)
                for ctx in contexts:
                    ctx.Done()
                contexts = [stack.ctx(600.0) for _ in answers]
                start = time.perf_counter()
                for answer, ctx in zip(answers, contexts):
                    PyReducer(engine).reduce(answer, ctx)
                baseline = min(baseline, time.perf_counter() - start)
                for ctx in contexts:
                    ctx.Done()
        finally:
            stack.close()
    singles = sum(map(len, answers))
    print("%d resolved answers (%d singles), %d reduced alike; per answer: native %.2f us, Python %.2f us"
          % (len(answers), singles, alike, 1e6 * ours / len(answers), 1e6 * baseline / len(answers)))
    report("values_conditions ReduceResolved", ours, baseline, places=5, note=" (goal 0.3)")


def main():
    vgtk.set_loop(vgtk.MainLoop())
    bench_values()
    bench_conditions()
    bench_reduction()


if __name__ == "__main__":
    main()
