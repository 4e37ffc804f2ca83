"""Whole-file primary scans of standard-library files in 0.05 s slices: each
ends finished, and leaves a record for every class and function scope that
Python's ast finds, and an instance record for every class."""
import ast
import os
import sysconfig
import time

import pytest

import analysisstack
from singleton import GetSingletons
from vorn_commands import python_files
from zorezive import nestblockstore, nestsweep, stanza, utils
from zorezive.analysismgr import LocationForPath

LIB = sysconfig.get_paths()["stdlib"]


def sample(count=120):
    """An even spread of the library's files that ast parses."""
    paths = [p for p in python_files(LIB) if os.sep + "test" + os.sep not in p]
    step = max(1, len(paths) // count)
    picked = []
    for path in paths[::step]:
        try:
            with open(path, "rb") as f:
                tree = ast.parse(f.read())
        except (SyntaxError, ValueError, OSError):
            continue
        picked.append((path, tree))
    return picked[:count]


def AstScopes(tree):
    """(classes, functions) that ast finds in the file."""
    classes = functions = 0
    for node in ast.walk(tree):
        if isinstance(node, ast.ClassDef):
            classes += 1
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            functions += 1
    return classes, functions


@pytest.fixture(scope="module")
def stack():
    made = analysisstack.Open(LIB)
    yield made
    made.close()


def test_a_hundred_library_files(stack):
    files = sample()
    assert len(files) >= 100
    cache = stack.mgr.fInfoCache
    cache_mgr = GetSingletons().fCacheMgr
    for path, tree in files:
        loc = LocationForPath(path)
        scanner = nestsweep.CWholeFilePrimaryScanner(loc)
        try:
            while True:
                state = scanner.Scan(time.time() + 0.05)
                if state is not nestsweep.kTimedOut:
                    break
        finally:
            scanner.destroy()
        assert state is nestsweep.kFinishedScanning, path
        ana = utils.GetAnalysisForLoc(loc)
        assert ana is not None and ana.UpdateFromCache()
        defs = [line for line in ana.fLogicalCache._fLogicalList if nestsweep.IsScopeDef(line)]
        classes = [line for line in defs if line.fType == stanza.kClassDef]
        assert (len(classes), len(defs) - len(classes)) == AstScopes(tree), path
        for scope in [""] + [nestblockstore.GetFullNameForScopeDef(line) for line in defs]:
            record = cache.GetNestRecord(loc, scope)
            assert record is not None and not record.does_not_exist, (path, scope)
        for line in classes:
            inst = cache.GetNestRecord(loc, nestblockstore.GetFullNameForScopeDef(line) + ":")
            assert inst is not None and inst.inst_type_equivs["__class__"].startswith(b":n;"), (path, line.fFirstLine)
        cache_mgr.DropAnalysis(loc)
