"""Scope records walked by the engine, on a standard-library sample: every
name of every module-level and class scope read from the record cache and
walked into resolved symbols (the records scanned before timing, stubs
beside the sources merged in), against jedi's Script.get_names(all_scopes=
True) on the same files (its second run, caches warm); and the engine's
definedness test (_IsDefinedInBytes) over every name of those records,
against the same decision written in Python.

    /usr/bin/python3 -O bench/typesolver_records.py [files] [library root]

Goals: the walk at most 0.2 of jedi's time, the definedness test at most
0.2 of the Python version's."""

import os
import sys
import tempfile
import urllib.parse

import _paths  # noqa: F401
from _bench import best_in_turn, report, source_paths

import analysisstack
from guiutils import vgtk
from vornbase import location
from zorezive import namefacts as nf
from zorezive import nestblockstore, nestsweep, stanza, utils

FILES = int(sys.argv[1]) if len(sys.argv) > 1 else 40
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.__file__)


def sample_paths():
    """The first FILES sources of the library that decode as UTF-8."""
    paths = []
    for path in source_paths(ROOT):
        try:
            with open(path, encoding="utf-8") as f:
                f.read()
        except (OSError, UnicodeDecodeError):
            continue
        paths.append(path)
        if len(paths) == FILES:
            break
    return paths


def scopes_of(stack, loc):
    """The module scope and every class scope of the file."""
    ana = utils.GetAnalysisForLoc(loc)
    if ana is None or not ana.UpdateFromCache():
        return []
    return [""] + [nestblockstore.GetFullNameForScopeDef(line) for line in ana.fLogicalCache._fLogicalList
                   if nestsweep.IsScopeDef(line) and line.fType == stanza.kClassDef]


# ---- the walk ----

def engine_walk(stack, scopes):
    engine = stack.engine
    ctx = stack.ctx(600.0)
    walked = 0
    try:
        for loc, scope in scopes:
            record = engine.GetNestRecord(loc, scope, ctx)
            for ibytes in record.type_equivs.values():
                it = engine.SingleResolvedIter(ibytes, loc, scope, None, ctx)
                for _single in it:
                    walked += 1
                it.Done()
    finally:
        ctx.Done()
    return walked


def jedi_names(texts):
    import jedi
    return sum(len(jedi.Script(text, path=path).get_names(all_scopes=True)) for path, text in texts)


# ---- definedness ----

def engine_defined(engine, cases):
    return [engine._IsDefinedInBytes(term, ibytes, record, False, False, False, None)
            for term, ibytes, record in cases]


_kSetKinds = {nf.kSetKind, nf.kSetTypeHintKind}
_kImportKinds = {nf.kImportKind, nf.kFromImportKind}


def _split(compound):
    """The records of a compound: ";" outside brackets and strings."""
    if b"(" not in compound and b"[" not in compound and b"{" not in compound and b"'" not in compound \
            and b'"' not in compound:
        return compound.split(b";")
    parts, depth, quote, start, i = [], 0, 0, 0, 0
    while i < len(compound):
        c = compound[i]
        if quote:
            if c == quote:
                quote = 0
        elif c in b"([{":
            depth += 1
        elif c in b")]}":
            depth -= 1
        elif c in b"'\"":
            quote = c
        elif c == 59 and depth <= 0:  # ";"
            parts.append(compound[start:i])
            start = i + 1
        i += 1
    parts.append(compound[start:])
    return parts


class PyDefined:
    """The definedness decision in Python, over the same records."""

    def __init__(self, stack):
        self.builtins = stack.mgr.fAnalysisFactory.FindBuiltinMod().fLocation
        self.prefixed = {}  # location prefix text -> (location, whether a stub)
        self.stubs = {}     # location -> whether a stub

    def _prefixed(self, text):
        found = self.prefixed.get(text)
        if found is None:
            loc = location.CreateFromUrl("file:" + urllib.parse.unquote_plus(text.decode("utf-8", "surrogateescape")))
            found = self.prefixed[text] = (loc, loc.fUrl.lower().endswith(".pyi"))
        return found

    def _is_stub(self, loc):
        stub = self.stubs.get(loc)
        if stub is None:
            stub = self.stubs[loc] = loc.fUrl.lower().endswith(".pyi")
        return stub

    def __call__(self, name, compound, key):
        if not compound:
            return None
        for_loc = key.for_loc
        in_pyi = import_seen = import_as_seen = False
        found = None
        for record in _split(compound):
            loc, stub = for_loc, None
            while record[:2] in (b":u", b":s", b":I"):
                end = record.find(b") ") + 1 if record[:2] == b":I" else record.find(b" ")
                if end <= 0:
                    record = b""
                    break
                if record[:2] == b":u":
                    loc, stub = self._prefixed(record[2:end])
                record = record[end + 1:]
            kind = record[1] if len(record) > 1 and record[0] == 58 else nf.kPlainEquivKind  # 58: ":"
            if kind in _kSetKinds:
                if stub is None:
                    stub = self._is_stub(loc)
                if not stub or loc is for_loc:
                    return for_loc  # set in the file itself
                in_pyi = True
                if found is None:
                    found = loc
            elif kind in _kImportKinds:
                import_seen = True
            elif kind == nf.kImportAsNameKind:
                import_as_seen = True
        if not in_pyi:
            return None
        if import_seen:
            return for_loc if import_as_seen else found
        if key.for_scope == "":
            if name.startswith("_") and not name.startswith("__"):
                return found
            if for_loc is self.builtins and name in ("function", "ellipsis"):
                return found
        return for_loc


def py_defined(decide, cases):
    return [decide(term.name, ibytes, record.key) for term, ibytes, record in cases]


def main():
    vgtk.set_loop(vgtk.MainLoop())
    paths = sample_paths()
    texts = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            texts.append((path, f.read()))
    with tempfile.TemporaryDirectory() as root:
        stack = analysisstack.Open(root)
        try:
            stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
            scopes = [(stack.loc(path), scope) for path in paths for scope in scopes_of(stack, stack.loc(path))]
            engine_walk(stack, scopes)  # scans every file (and its stubs) once
            scanned = len(stack.mgr.fPassPlanner.fScansRun)
            jedi_names(texts)  # jedi's first run fills its caches
            best, results = best_in_turn([("ours", engine_walk, stack, scopes), ("jedi", jedi_names, texts)])
            print("%d files (%d scanned with their stubs), %d scopes: %d resolved symbols walked; jedi %d names"
                  % (len(paths), scanned, len(scopes), results["ours"], results["jedi"]))
            report("typesolver_records walk", best["ours"], best["jedi"])

            ctx = stack.ctx(600.0)
            cases = []
            for loc, scope in scopes:
                record = stack.engine.GetNestRecord(loc, scope, ctx)
                cases.extend((nf.FullyScopedName(loc, scope, name), ibytes, record)
                             for name, ibytes in record.type_equivs.items())
            ctx.Done()
            decide = PyDefined(stack)
            best, results = best_in_turn([("ours", engine_defined, stack.engine, cases),
                                          ("python", py_defined, decide, cases)], rounds=5)
            differ = sum(1 for a, b in zip(results["ours"], results["python"]) if a is not b)
            print("%d names decided, %d answers differ" % (len(cases), differ))
            report("typesolver_records _IsDefinedInBytes", best["ours"], best["python"])
        finally:
            stack.close()


if __name__ == "__main__":
    main()
