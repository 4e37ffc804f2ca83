"""Conditions of the stub collection: EvaluateSimpleCondition of every
distinct (stub file, scope, version condition) as the records carry them,
cold (an empty evaluation cache) and cached, against ast.parse of the same
condition texts alone, in the same run.

    /usr/bin/python3 -O bench/values_conditions.py [rounds]

Goals: a cold evaluation at most 0.5 of ast.parse's time, a cached one at
most 0.1."""

import ast
import sys
import tempfile
import time

import _paths  # noqa: F401
from _bench import report

import analysisstack
from guiutils import vgtk
from vorn_commands import conditions
from zorezive import analysismgr

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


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


def main():
    vgtk.set_loop(vgtk.MainLoop())
    bench_conditions()


if __name__ == "__main__":
    main()
