"""The scope body finder and the cache of scope bodies.

finder: the body finder in all-scopes mode over every standard-library
  file's logical lines (split and named before timing), against ast.parse of
  the same files plus a walk that assigns every statement line to its scope.
hits: warm GetBody hits of nestsweep's CNestBlockStore (every scope of a
  sample of files, found before timing) against a dict lookup of the same
  (location, scope name) keys.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/scope_bodies.py [folder]
Goals: the finder at most 0.1 of ast.parse plus the walk; a warm hit at
most 5 times the dict lookup.
"""
import ast
import os
import sys

import _bench
import _paths  # noqa: F401  (puts the build on sys.path)

# Files whose every scope the hit benchmark asks for.
kHitFiles = 200
# Lookups of each key per timed pass.
kHitRepeats = 100


def named_lines(texts):
    """Each text's logical lines as the analysis reads them, named."""
    from zorezive.llinecache import SplitCodeLogicals
    from zorezive.logicalcache import CLogicalLineCache
    caches = [CLogicalLineCache(text, split=SplitCodeLogicals) for text in texts]
    lists = [cache.fLogicals for cache in caches]
    return caches, lists


def run_finder(lists):
    from zorezive.nestsweep import _CScopeBodyFinder
    scopes = 0
    for lines in lists:
        finder = _CScopeBodyFinder(lines, -1, False)
        finder.ProcessUntilEnd()
        scopes += len(finder.fCompletedScopeList)
        finder.destroy()
    return scopes


_kScopeNodes = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)


def _assign(node, scope, owner):
    for child in ast.iter_child_nodes(node):
        if isinstance(child, ast.stmt):
            owner[child.lineno] = scope
        _assign(child, child if isinstance(child, _kScopeNodes) else scope, owner)


def run_ast(texts):
    scopes = 0
    for text in texts:
        tree = ast.parse(text)
        owner = {}
        _assign(tree, tree, owner)
        scopes += len(set(owner.values()))
    return scopes


def main(argv):
    texts = []
    for text in _bench.decoded_sources(_bench.library_root(argv)):
        try:
            compile(text, "<bench>", "exec", ast.PyCF_ONLY_AST)
        except (SyntaxError, ValueError):
            continue
        texts.append(text)
    caches, lists = named_lines(texts)
    best, results = _bench.best_in_turn([("finder", run_finder, lists), ("ast", run_ast, texts)])
    print("%d files, %d logical lines; the finder completed %d scopes" % (
        len(texts), sum(len(lines) for lines in lists), results["finder"]))
    _bench.report("scope_bodies finder", best["finder"], best["ast"], note=" (goal <= 0.1; baseline ast.parse + walk)")
    for cache in caches:
        cache.destroy()
    hits(argv)


def hits(argv):
    from vorn_commands.bodies import OpenAnalysis, _ScopeDefs
    from zorezive import utils
    from zorezive.analysismgr import LocationForPath
    stack = OpenAnalysis(_bench.library_root(argv))
    try:
        store = stack.mgr.fNestBlockStore
        keys = []
        for path in list(_bench.source_paths(_bench.library_root(argv)))[:kHitFiles]:
            loc = LocationForPath(path)
            ana = utils.GetAnalysisForLoc(loc)
            if ana is None:
                continue
            for name in [""] + [name for name, _ in _ScopeDefs(ana.fLogicalCache._fLogicalList)]:
                if store.GetBody(loc, name) is not None:
                    keys.append((loc, name))
        # The cache keeps at most kCacheSize bodies: time the last ones found.
        keys = keys[-int(store.kCacheSize * 0.7):]
        plain = {key: store.GetBody(*key) for key in keys}
        work = keys * kHitRepeats

        def get_bodies():
            get = store.GetBody
            for loc, name in work:
                get(loc, name)

        def dict_lookups():
            for loc, name in work:
                plain[(loc, name)]

        best, _ = _bench.best_in_turn([("hits", get_bodies), ("dict", dict_lookups)], rounds=5)
        print("%d warm keys, %d lookups per pass" % (len(keys), len(work)))
        _bench.report("scope_bodies hits", best["hits"], best["dict"], places=4,
                      note=" (goal <= 5; baseline dict lookup of the same keys)")
    finally:
        stack.close()


if __name__ == "__main__":
    main(sys.argv)
