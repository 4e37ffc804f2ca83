"""The secondary scanners over the analysis harness: records derived from
calls, attribute assignments, globals and nonlocals, the literal table of
argument texts, the scan loop's slices and retries, the whole-file scanner's
order and its share of needs-scan requests, and bad input."""
import gc
import os
import time

import pytest

import analysisstack
from singleton import GetSingletons
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import nestrecord as nr
from zorezive import nestsweep as ns
from zorezive import prefs
from zorezive import utils


@pytest.fixture
def stack(tmp_path):
    made = analysisstack.Open(str(tmp_path / "proj") if (tmp_path / "proj").is_dir() else str(tmp_path))
    yield made
    made.close()


@pytest.fixture
def project(tmp_path, basics_db):
    """project(files): writes the files, opens the harness over them (on a
    copy of the session's database of the basic modules) and runs their
    primary scans; the stack."""
    stacks = []

    def make(files, analyze_calls=True):
        for name, text in files.items():
            path = tmp_path / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        stack = analysisstack.Open(str(tmp_path), db_path=basics_db())
        stacks.append(stack)
        stack.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = analyze_calls
        for name in files:
            assert stack.ScanFile(name)
        return stack

    yield make
    for stack in stacks:
        stack.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = True
        stack.close()


def Derive(stack, *names):
    for name in names:
        assert stack.DeriveFile(name)


def Resolved(stack, path, scope, expr):
    """The class names of the reduced meanings that are values (literals
    and instances alike), and the info bytes of the others."""
    found = set()
    for single in stack.engine.ReduceResolved(stack.resolve(path, scope, expr)):
        name = single.GetClassNameOfInstance() if single.IsLiteral() or single.IsInstance() else None
        found.add(name if name is not None else single.ibytes)
    return found


def Scanner(stack, path, scope):
    record = stack.mgr.fInfoCache.GetNestRecord(stack.loc(path), scope)
    assert record is not None
    return ns.CSingleScopeSecondaryScanner(record, None, None, stack.mgr)


# ---- end to end ----

SHAPES = """\
def make_circle(r):
    return r

def g(a, b=None):
    return b

class P:
    pass

def setter(p):
    p.a = 1
"""

MAIN = """\
from shapes import make_circle, g, P, setter

def run():
    make_circle(2)
    g(1, 's')
    p = P()
    setter(p)
"""


def test_calls_type_parameters_across_files(project):
    stack = project({"shapes.py": SHAPES, "main.py": MAIN})
    Derive(stack, "main.py", "shapes.py")
    assert "int|0|" in Resolved(stack, "shapes.py", "make_circle|0|", "r")
    assert "str|0|" in Resolved(stack, "shapes.py", "g|0|", "b")
    derived = stack.mgr.fInfoCache.GetNestRecord(stack.loc("shapes.py"), "make_circle|0|")
    assert derived.type_equivs.get(":a0") == b":tint|0|:"


def test_attribute_set_from_outside_its_class(project):
    stack = project({"shapes.py": SHAPES + "\nsetter(P())\n\ndef use():\n    q = P()\n    return q.a\n"})
    # The attribute is unknown until a derived scan of the file has run (the
    # slice that ran the primary scan, or the query's own scans, may have gone
    # on to the queued one: whether it ran is read after the query).
    planner, loc = stack.mgr.fPassPlanner, stack.loc("shapes.py")
    before = Resolved(stack, "shapes.py", "use|0|", "q.a")
    derived = [t for t, n in planner._fScanTripleCompletedCount.items()
               if t[0] == loc and t[2] == stack.mgr.fDerivedScanName and n]
    assert derived or before == set()
    Derive(stack, "shapes.py")
    assert "int|0|" in Resolved(stack, "shapes.py", "use|0|", "q.a")
    inst = stack.mgr.fInfoCache.GetNestRecord(stack.loc("shapes.py"), "P|0|:")
    assert inst.inst_type_equivs["a"] == b":ssetter|0| :n0;:tint|0|: 1"


def test_no_argument_records_with_calls_off(project):
    stack = project({"shapes.py": SHAPES, "main.py": MAIN}, analyze_calls=False)
    Derive(stack, "main.py")
    record = stack.mgr.fInfoCache.GetNestRecord(stack.loc("shapes.py"), "make_circle|0|")
    assert not any(name.startswith(":a") for name in record.type_equivs)
    assert Resolved(stack, "shapes.py", "make_circle|0|", "r") == set()


GLOBALS = """\
G = None

def setg():
    global G
    G = 3

def outer():
    x = 'a'
    def inner():
        nonlocal x
        x = 2
    def lone():
        nonlocal y
    return x
"""


def test_global_and_nonlocal(project):
    stack = project({"g.py": GLOBALS})
    Derive(stack, "g.py")
    cache = stack.mgr.fInfoCache
    module = cache.GetNestRecord(stack.loc("g.py"), "")
    assert b":!G" in module.type_equivs["G"]
    assert "int|0|" in Resolved(stack, "g.py", "", "G")
    assert Resolved(stack, "g.py", "outer|0|", "x") >= {"int|0|", "str|0|"}


# ---- the literal table ----

@pytest.fixture(scope="module")
def literal_stack(tmp_path_factory, scanned_basics):
    """One stack for the literal table: what a row checks is a function of
    its argument text alone, and a row queues no scan."""
    root = tmp_path_factory.mktemp("literals")
    (root / "m.py").write_text("y = [1]\nd = {}\n")
    stack = analysisstack.Open(str(root), db_path=scanned_basics(tmp_path_factory.mktemp("db")))
    try:
        assert stack.ScanFile("m.py")
        stack.DrainQueue()
        yield stack
        # Shared only while the rows leave nothing behind for the next one.
        assert stack.mgr.fPassPlanner.fPrimaryQueue == [] and stack.mgr.fPassPlanner.fSecondaryQueue == []
    finally:
        stack.close()


@pytest.mark.parametrize("text, info", [
    ("None", b":tNone|0|:"), ("True", b":tbool|0|:"), ("False", b":tbool|0|:"),
    ("42", b":tint|0|:"), ("4.2", b":tfloat|0|:"), ("-3", b":tint|0|:"), ("+.5", b":tfloat|0|:"),
    ("-x", None), ("1 + 2", None),
    ("'s'", b":tstr|0|:"), ("f'{a}'", b":tstr|0|:"), ("'a'.upper()", b":tstr|0|:"),
    ("b'x'", b":tbytes|0|:"), ("rb'x'", b":tbytes|0|:"), ("Br'x'", b":tbytes|0|:"),
    ("u'x'", b":tstr|0|:"),                          # no version configured: Python 3
    ("(1, 2)", b":ttuple|0|:"), ("()", b":ttuple|0|:"), ("(x)", None), ("(x)(1)", None),
    ("[]", b":tlist|0|:"), ("[i for i in y]", b":tlist|0|:"), ("[1] * 2", None),
    ("{}", b":tdict|0|:"), ("{1: 2}", b":tdict|0|:"), ("{**d}", b":tdict|0|:"),
    ("{1, 2}", b":tset|0|:"), ("{a[1:2]}", b":tset|0|:"),
    ("(1, 2", b":ttuple|0|:"), ("(1", None),
])
def test_literal_arg_texts(literal_stack, text, info):
    stack = literal_stack
    scanner = Scanner(stack, "m.py", "")
    try:
        assert scanner._GetInfoBytesForResolvedArgText(text, stack.ctx()) == info
    finally:
        scanner.destroy()


def test_u_prefix_under_python2(tmp_path):
    (tmp_path / "m.py").write_text("x = 1\n")
    stack = analysisstack.Open(str(tmp_path), python_version=(2, 7, 18))
    try:
        assert stack.ScanFile("m.py")
        scanner = Scanner(stack, "m.py", "")
        assert scanner._GetInfoBytesForResolvedArgText("u'x'", stack.ctx()) == b":tunicode|0|:"
        scanner.destroy()
    finally:
        stack.close()


def test_resolved_values_and_hints(project):
    stack = project({"m.py": "class K:\n    pass\nk = K()\nn = 1\n\ndef f():\n    pass\n"})
    scanner = Scanner(stack, "m.py", "")
    ctx = stack.ctx()
    try:
        info = scanner._GetInfoBytesForResolvedArgText("n", ctx)
        assert info.startswith(b":tint|0|: 1") or info.endswith(b" :s int|0|:")
        assert scanner._GetInfoBytesForResolvedArgText("k", ctx).endswith(b" :s K|0|:")
        assert scanner._GetInfoBytesForResolvedArgText("nothing_here", ctx) is None
        ints = scanner._ResolveInThisScope("n", True, ctx)
        literals = {single for single in ints if single.IsLiteral()}
        if literals:
            assert scanner._GetHintFromResolved(literals) == "int|0|"
        instances = {single for single in ints if single.IsInstance()}
        if instances:
            assert scanner._GetHintFromResolved(instances).endswith(" :s int|0|)")
        assert literals or instances
        assert scanner._GetHintFromResolved(set()) == "().Any"
        mixed = ints | scanner._ResolveInThisScope("k", True, ctx)
        assert scanner._GetHintFromResolved(mixed) == "().Any"
        # Two meanings: sorted, joined.
        both = scanner._GetInfoBytesForReducedResolved(mixed).split(b";")
        assert both == sorted(both) and len(both) == 2
        callables = scanner._GetCallables(nf.FullyScopedName(stack.loc("m.py"), "", "f"), ctx)
        assert {s.ibytes[:2] for s in callables} == {b":d"}
    finally:
        scanner.destroy()


# ---- the scan loop ----

@pytest.mark.parametrize("items, expanded", [
    ([("n", b"1;2;3")], [("n", b"1"), ("n", b"2"), ("n", b"3")]),
    ([("n", b"f(a;b);'x;y'")], [("n", b"f(a;b)"), ("n", b"'x;y'")]),
    ([("a", b"1"), ("b", b"2")], [("a", b"1"), ("b", b"2")]),
    ([("a", b"1;2"), ("b", b"3;4")], [("a", b"1"), ("a", b"2"), ("b", b"3"), ("b", b"4")]),
    ([("a", b"1"), ("b", b"2;3"), ("c", b"4")], [("a", b"1"), ("b", b"2"), ("b", b"3"), ("c", b"4")]),
    # A module's list has an item per name: splitting many of them stays
    # linear (inserting each record where it goes took minutes here).
    ([("n", b"1;2")] * 200000, [("n", b"1"), ("n", b"2")] * 200000),
])
def test_expand_info_pair_list(project, items, expanded):
    stack = project({"m.py": "x = 1\n"})
    scanner = Scanner(stack, "m.py", "")
    scanner.ExpandInfoPairList(items)
    assert items == expanded
    with pytest.raises((TypeError, ValueError)):
        scanner.ExpandInfoPairList([("a", b"1", 2)])
    with pytest.raises(TypeError):
        scanner.ExpandInfoPairList(["ab"])
    scanner.destroy()


def test_held_back_last_pair_gets_its_final_try(project):
    stack = project({"shapes.py": SHAPES, "main.py": "from shapes import make_circle\nmake_circle(2)\n"})
    record = stack.mgr.fInfoCache.GetNestRecord(stack.loc("main.py"), "")
    scanner = ns.CSingleScopeSecondaryScanner(record, None, None, stack.mgr)
    try:
        called = [pair for pair in scanner._fItemsToScan if pair[1].startswith(b":C")]
        scanner._fItemsToScan[:] = called
        assert scanner.Scan(time.time() - 1) is ns.kTimedOut     # late: held back
        assert scanner._fInterruptedItem == called[-1]
        assert scanner.Scan(time.time() - 1) is ns.kTimedOut     # its final try, late again
        assert scanner._fInterruptedItem is None and not scanner._fItemsToScan
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert scanner.fScanState is ns.kFinishedScanning
    finally:
        scanner.destroy()
    # Given time, the final try writes the argument records.
    scanner = ns.CSingleScopeSecondaryScanner(record, None, None, stack.mgr)
    try:
        scanner._fItemsToScan[:] = called
        assert scanner.Scan(time.time() - 1) is ns.kTimedOut
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert any(":a0" in r.type_equivs for r in scanner.fDerivedInfoDict.values())
    finally:
        scanner.destroy()


def test_pairs_from_the_end_one_per_late_call(project):
    stack = project({"m.py": "a = 1\nb = 2\nc = 3\n"})
    scanner = Scanner(stack, "m.py", "")
    try:
        before = list(scanner._fItemsToScan)
        assert scanner.Scan(time.time() - 1) is ns.kTimedOut
        assert scanner._fItemsToScan == before[:-1]
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
    finally:
        scanner.destroy()


def test_short_slices_take_many_pairs(project):
    # A slice no longer than the scanner's time margin must still take more
    # than a single pair, or a large scope needs one idle call per pair.
    text = "".join("v%d = %d\n" % (i, i) for i in range(300))
    text += "".join("def f%d():\n    w = %d\n" % (i, i) for i in range(30))
    stack = project({"m.py": text})
    scanner = Scanner(stack, "m.py", "")
    try:
        before = len(scanner._fItemsToScan)
        assert before >= 300
        state = scanner.Scan(time.time() + 0.05)
        assert state is ns.kFinishedScanning or len(scanner._fItemsToScan) < before - 1
    finally:
        scanner.destroy()
    whole = ns.CWholeFileSecondaryScanner(stack.loc("m.py"), None)
    try:
        calls = 1
        while whole.Scan(time.time() + 0.05) is ns.kTimedOut:
            calls += 1
        assert whole.fScanState is ns.kFinishedScanning
        assert calls * 10 < before
    finally:
        whole.destroy()


def test_bad_pairs_and_arguments(project):
    stack = project({"m.py": "x = 1\n"})
    record = stack.mgr.fInfoCache.GetNestRecord(stack.loc("m.py"), "")
    with pytest.raises(TypeError):
        ns.CSingleScopeSecondaryScanner(object(), None, None, stack.mgr)
    with pytest.raises(TypeError):
        ns.CSingleScopeSecondaryScanner(record, None, object(), stack.mgr)
    with pytest.raises(TypeError):
        ns.CSingleScopeSecondaryScanner(record)
    scanner = ns.CSingleScopeSecondaryScanner(record, None, None, stack.mgr)
    try:
        for bad in [(b"x", b"1"), ("x", "1")]:
            scanner._fItemsToScan[:] = [bad]
            with pytest.raises(TypeError):
                scanner.Scan(time.time() + 10)
        scanner._fItemsToScan[:] = [("x", b"1", 2)]
        with pytest.raises((TypeError, ValueError)):
            scanner.Scan(time.time() + 10)
        with pytest.raises(TypeError):
            scanner._ResolveInThisScope("x", True, object())
        with pytest.raises(TypeError):
            scanner._AddDerivedInfoForName(object(), False, "x", b"1")
    finally:
        scanner.destroy()


def test_unresolvable_argument_writes_nothing(project):
    stack = project({"shapes.py": SHAPES, "main.py":
                     "from shapes import make_circle\nmake_circle(no_such_name.x, )\nmake_circle(a + 1)\n"})
    Derive(stack, "main.py")
    record = stack.mgr.fInfoCache.GetNestRecord(stack.loc("shapes.py"), "make_circle|0|")
    assert ":a0" not in record.type_equivs


def test_derived_records_prefixes_and_targets(project):
    stack = project({"shapes.py": SHAPES, "main.py": MAIN})
    scanner = Scanner(stack, "main.py", "run|0|")
    ctx = stack.ctx()
    try:
        here = nf.FullyScopedForScopeName(stack.loc("main.py"), "run|0|")
        same_file = nf.FullyScopedForScopeName(stack.loc("main.py"), "")
        other = nf.FullyScopedForScopeName(stack.loc("shapes.py"), "make_circle|0|")
        for target, expected in [(here, b"x"), (same_file, b":srun|0| x")]:
            derived, existing = scanner._CSingleScopeSecondaryScanner__DerivedInfo(target, ctx)
            assert existing is not None
            assert scanner._PrefixInfoBytes(b"x", derived) == expected
        derived, _ = scanner._CSingleScopeSecondaryScanner__DerivedInfo(other, ctx)
        assert scanner._PrefixInfoBytes(b"x", derived).startswith(b":u")
        assert b":srun|0| x" in scanner._PrefixInfoBytes(b"x", derived)
        scanner._AddDerivedInfoForName(derived, False, "n", b"1")
        scanner._AddDerivedInfoForName(derived, False, "n", b"1")
        assert derived.type_equivs["n"].count(b";") == 0
        missing = nf.FullyScopedForScopeName(stack.loc("main.py"), "nowhere|0|")
        assert scanner._CSingleScopeSecondaryScanner__DerivedInfo(missing, ctx) == (None, None)
        # A scope the engine made up (a special-cased class) has no file: it
        # is no target, and no file's change makes a record that saw it stale.
        made_up = nf.FullyScopedName(None, "NamedTuple|0|[P]:", ".__init__")
        assert scanner._CSingleScopeSecondaryScanner__DerivedInfo(made_up, ctx) == (None, None)
        ctx.AddScopeSeen(None, "NamedTuple|0|[P]:")
        derived, _ = scanner._CSingleScopeSecondaryScanner__DerivedInfo(same_file, ctx)
        assert derived is not None
        assert scanner._AddDerivedFor(stack.loc("shapes.py"))
        assert not scanner._AddDerivedFor(stack.mgr.fLocCache.GetBuiltinLoc())
    finally:
        scanner.destroy()


@pytest.mark.parametrize("callers", [19, 20, 23])
def test_a_scope_merging_21_records_takes_no_more(project, callers):
    # Every caller's derived scan adds one record to the sink's merged
    # record, up to 21 records merged with the sink's own; past them a
    # caller is refused, while a caller whose
    # record is merged keeps its place when scanned again (refused, its
    # record would go and free a place for another's, each making the other
    # scan again for ever).
    text = "def sink(x): pass\n" + "".join("def c%d():\n    sink(1)\n" % i for i in range(callers))
    stack = project({"w.py": text})
    Derive(stack, "w.py")
    loc = stack.loc("w.py")
    cache = stack.mgr.fInfoCache
    merged = cache.GetNestRecord(loc, "sink|0|").merged_keys
    held = {key.scanned_scope for key in merged if key.scan_name == ":d"}
    assert len(merged) == len(held) + 1 == min(callers, 20) + 1
    sink = nf.FullyScopedForScopeName(loc, "sink|0|")
    outside = ["c%d|0|" % i for i in range(callers) if "c%d|0|" % i not in held]
    assert len(outside) == max(callers - 20, 0)
    for scope, takes_more in [("c0|0|", True)] + [(s, False) for s in outside[:1]]:
        logged = []
        scanner = ns.CSingleScopeSecondaryScanner(cache.GetNestRecord(loc, scope), lambda *line: logged.append(line),
                                                  None, stack.mgr)
        try:
            derived, existing = scanner._CSingleScopeSecondaryScanner__DerivedInfo(sink, stack.ctx())
            assert existing is not None and (derived is not None) is takes_more
            assert logged == ([] if takes_more else [("Not adding more derived info for %r", sink)])
            # The scan itself writes nothing for the sink then.
            assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
            assert ((loc, "sink|0|") in scanner.fDerivedInfoDict) is takes_more
        finally:
            scanner.destroy()


@pytest.mark.parametrize("order", [("a.py", "b.py"), ("b.py", "a.py")])
def test_the_callers_a_merged_record_keeps_are_the_same_in_any_scan_order(project, order):
    # 24 callers of one function over two files: whichever file's scans
    # come first, the sink keeps the same 20, those whose (file, scope) come
    # first; a caller met earlier gives its place to one that comes before it.
    calls = lambda prefix: "from w import sink\n" + "".join(  # noqa: E731
        "def %s%d():\n    sink(%d)\n" % (prefix, i, i) for i in range(12))
    stack = project({"w.py": "def sink(x): pass\n", "a.py": calls("a"), "b.py": calls("b")})
    Derive(stack, *order)
    stack.DrainQueue()
    cache = stack.mgr.fInfoCache
    w, a, b = stack.loc("w.py"), stack.loc("a.py"), stack.loc("b.py")
    merged = cache.GetNestRecord(w, "sink|0|").merged_keys
    held = {(key.scanned_loc, key.scanned_scope) for key in merged if key.scan_name == ":d"}
    first = sorted([(a, "a%d|0|" % i) for i in range(12)] + [(b, "b%d|0|" % i) for i in range(12)])[:20]
    assert held == set(first)
    assert cache._GetPerFile(w, False).CountScanRecords("sink|0|", ":d", w, "")[0] == 20
    # A caller put out stays out when its scan comes again.
    assert stack.DeriveScope("b.py", "b9|0|")
    stack.DrainQueue()
    merged = cache.GetNestRecord(w, "sink|0|").merged_keys
    assert {(key.scanned_loc, key.scanned_scope) for key in merged if key.scan_name == ":d"} == set(first)


def test_the_bound_of_20_callers_counts_records_set_aside(project):
    # Records whose scan is due again (their file changed; a run killed part
    # way leaves such too) are set aside, out of the merged record, but stay
    # stored and go back to the database with it: a new caller that comes
    # after them (x.py) is refused while 20 callers' records are stored, and
    # a caller set aside keeps its place when its scan comes again.
    calls = lambda prefix, n: "".join("def %s%d():\n    sink(1)\n" % (prefix, i) for i in range(n))  # noqa: E731
    stack = project({"w.py": "def sink(x): pass\n" + calls("c", 15), "e.py": "from w import sink\n" + calls("e", 5),
                     "x.py": "from w import sink\n" + calls("n", 3)})
    cache = stack.mgr.fInfoCache
    w, e = stack.loc("w.py"), stack.loc("e.py")

    def stored():
        merged = cache.GetNestRecord(w, "sink|0|").merged_keys
        count, _ = cache._GetPerFile(w, False).CountScanRecords("sink|0|", ":d", w, "")
        return count, len([key for key in merged if key.scan_name == ":d"])

    Derive(stack, "w.py", "e.py")
    stack.DrainQueue()
    assert stored() == (20, 20)
    path = os.path.join(stack.root, "e.py")
    when = os.stat(path).st_mtime + 5
    os.utime(path, (when, when))
    cache._CInfoCache__CB_ExternalChanges(GetSingletons().fSavableMgr, {e: (0, when)})
    # The sink's file read again, as a later run reads it.
    cache.WriteToDatabase()
    cache.ClearFiles([w], False)
    assert stored() == (20, 15)
    Derive(stack, "x.py")
    assert stored() == (20, 15)
    assert stack.ScanFile("e.py")
    Derive(stack, "e.py")
    stack.DrainQueue()  # what the scans asked for again, in whatever order a busy machine serves them
    assert stored() == (20, 20)
    held = {key.scanned_loc for key in cache.GetNestRecord(w, "sink|0|").merged_keys if key.scan_name == ":d"}
    assert held == {w, e}


def test_a_derived_scan_before_its_files_primary_scan_leaves_the_mark_to_the_next(project):
    # A file's derived scan asked for before its primary scan (another
    # file's change asks for it) reads no whole primary records: its file is
    # not marked derived, nor written so (the mark without the module
    # scope's record); the primary scan asks for the derived scan again,
    # whose mark then goes with the primary one.
    import harnessplanner
    stack = project({"a.py": "def f(x):\n    return x\n"})
    with open(os.path.join(stack.root, "b.py"), "w") as f:
        f.write("import a\n\nr = a.f(1)\n")
    b = stack.loc("b.py")
    cache = stack.mgr.fInfoCache
    stored = lambda: stack.mgr.fAnalysisDb.GetScansDone({b: cache.GetDiskModTimeUsed(b)}).get(b, "")  # noqa: E731
    stack.DeriveFile("b.py")
    cache.WriteToDatabase()
    assert not harnessplanner.DerivedScanMarked(stack.mgr, b)
    assert stored() == ""
    assert stack.ScanFile("b.py")
    stack.DrainQueue()
    assert harnessplanner.DerivedScanMarked(stack.mgr, b)
    assert stored() == ":d,:p"
    assert Resolved(stack, "a.py", "f|0|", "x") == {"int|0|"}


def test_nothing_derived_stores_an_empty_result(project):
    stack = project({"m.py": "x = 1\n"})
    scanner = Scanner(stack, "m.py", "")
    try:
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert scanner.fDerivedInfoDict == {} or all(
            not r.type_equivs and not r.inst_type_equivs for r in scanner.fDerivedInfoDict.values())
    finally:
        scanner.destroy()


# ---- the whole-file scanner ----

# Each scope of the file calls its own sink, so the derived record that a
# scope's scan stores names the scope: the order of "scopes-modified" is the
# order in which the whole-file scan finished its scopes.
ORDER = """\
def s0(x): pass
def s1(x): pass
def s2(x): pass
def s3(x): pass
def s4(x): pass

class A:
    s1(1)
    def m(self):
        s3(1)

def f():
    s2(1)
    def g():
        s4(1)

s0(1)
"""


def ScopesFinished(stack, scanner, loc):
    """Runs the whole-file scanner to its end; the sinks whose derived
    records it stored, in order."""
    sinks = []

    def heard(cache, changed):
        sinks.extend(sorted(changed.get(loc, ())))

    stack.mgr.fInfoCache.connect("scopes-modified", heard)
    try:
        state = scanner.Scan(time.time() + 10)
        while state is ns.kTimedOut:
            state = scanner.Scan(time.time() + 10)
    finally:
        stack.mgr.fInfoCache.disconnect_by_func(heard)
    assert state is ns.kFinishedScanning
    return [sink.split("|")[0] for sink in sinks]


@pytest.mark.parametrize("requested, order", [
    # Breadth first, top down: the module, the scopes it defines in record
    # order, then theirs (depth first would give s0 s1 s3 s2 s4).
    ((), ["s0", "s1", "s2", "s3", "s4"]),
    # A requested scope joins the list where it stands when asked, and is not
    # scanned again when its parent finishes.
    (("f|0|.g|0|",), ["s0", "s4", "s1", "s2", "s3"]),
    # A request for a scope already waiting changes nothing.
    (("",), ["s0", "s1", "s2", "s3", "s4"]),
])
def test_whole_file_order_and_needs_scan(project, requested, order):
    # The planner's own derived scans run without calls, so the records this
    # scan derives from calls are new and each one is heard.
    stack = project({"w.py": ORDER}, analyze_calls=False)
    stack.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = True
    loc = stack.loc("w.py")
    scanner = ns.CWholeFileSecondaryScanner(loc, None)
    derived = stack.mgr.fDerivedScanName
    try:
        other = stack.loc("other.py")
        needs = {(loc, scope, derived) for scope in requested}
        needs |= {(other, "x", derived), (loc, "y", stack.mgr.fPrimaryScanName)}
        assert scanner.FilterNeedsScan(needs) == {(other, "x", derived), (loc, "y", stack.mgr.fPrimaryScanName)}
        assert scanner.FilterNeedsScan({(other, "x", derived)}) == {(other, "x", derived)}
        assert ScopesFinished(stack, scanner, loc) == order
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        with pytest.raises(TypeError):
            scanner.FilterNeedsScan([(loc, "f|0|", derived)])
        with pytest.raises(ValueError):
            scanner.FilterNeedsScan({(loc, "f|0|")})
    finally:
        scanner.destroy()


def test_a_late_call_crosses_one_scope_boundary_at_most(project):
    """A call past its end that finishes the scope it resumed leaves the
    next scope to the next call: starting one takes a pair whatever the
    time, so two in one call would stretch the slice by a second scope's
    start."""
    stack = project({"w.py": "a = 1\nb = 2\ndef f():\n    x = 1\n"})
    whole = ns.CWholeFileSecondaryScanner(stack.loc("w.py"), None)

    def held():
        return next((ref.fPrimaryInfo.for_scope for ref in gc.get_referents(whole)
                     if isinstance(ref, ns.CSingleScopeSecondaryScanner)), None)
    try:
        seen = [held()]
        while whole.Scan(time.time() - 1) is ns.kTimedOut:
            seen.append(held())
        assert whole.fScanState is ns.kFinishedScanning
        assert "" in seen and "f|0|" in seen
        for before, after in zip(seen, seen[1:]):
            assert before is None or after in (None, before), seen
    finally:
        whole.destroy()


def test_too_many_scans(project, capsys):
    stack = project({"w.py": "def f():\n    pass\n"})
    loc = stack.loc("w.py")
    derived = stack.mgr.fDerivedScanName
    scanner = ns.CWholeFileSecondaryScanner(loc, None)
    try:
        for count in range(21):
            scanner.FilterNeedsScan({(loc, "f|0|", derived)})
            while scanner.Scan(time.time() + 10) is ns.kTimedOut:
                pass
        assert "Too many" not in capsys.readouterr().out       # 20 completed scans still take one more
        scanner.FilterNeedsScan({(loc, "f|0|", derived)})
        assert capsys.readouterr().out == "Too many scans in w.py: f|0|\n"
    finally:
        scanner.destroy()


# ---- safety ----

def test_string_literals_are_never_run(tmp_path):
    target = tmp_path / "made"
    fstring = "f'{__import__(\"os\").system(\"touch %s\")}'" % target
    assert utils.ObjectForStringLiteral(fstring) is None
    assert utils.ObjectForStringLiteral("'Point'") == "Point"
    assert utils.ObjectForStringLiteral(b"'Point'") == "Point"
    assert utils.ObjectForStringLiteral("'a' 'b'") is None
    assert utils.ObjectForStringLiteral("b'x'") is None
    assert utils.ObjectForStringLiteral("'unclosed") is None
    assert not target.exists()


def test_named_tuple_class_names(project, tmp_path):
    stack = project({"m.py": "x = 1\n"})
    scanner = Scanner(stack, "m.py", "")
    target = tmp_path / "made"
    fstring = "f'{__import__(\"os\").system(\"touch %s\")}'" % target
    cases = [
        ("Type[NamedTuple('Point', [('x', int)])]", "Point"),
        ("Type[().NamedTuple('Point', [])]", "Point"),
        ("Type[NamedTuple(name, [])]", None),              # a name, not a literal
        ("Type[NamedTuple()]", None),
        ("Type[Other('Point')]", None),
        ("List[int]", None),                               # not a class hint
        ("Type[NamedTuple(%s, [])]" % fstring, None),      # never run
    ]
    try:
        for hint, name in cases:
            single = nf.CSingleResolvedInfo(b":y" + hint.encode(), stack.loc("m.py"), "", None)
            assert scanner._FindNamedTupleClassName(single) == name, hint
        assert not target.exists()
    finally:
        scanner.destroy()


def test_named_tuple_calls_write_class_argument_records(project):
    stack = project({"m.py": "x = 1\n"})
    scanner = Scanner(stack, "m.py", "")
    ctx = stack.ctx()
    try:
        derived, _ = scanner._CSingleScopeSecondaryScanner__DerivedInfo(
            nf.FullyScopedForScopeName(stack.loc("m.py"), ""), ctx)
        hint = nf.CSingleResolvedInfo(b":yType[NamedTuple('P', [])]", stack.loc("m.py"), "", None)
        func = nf.CSingleResolvedInfo(b":dg|0|(a)", stack.loc("m.py"), "", None)
        bound = nf.CSingleResolvedInfo(b":mC|0|.f|0|(self, a)", stack.loc("m.py"), "C|0|", None)
        infos = [b":tint|0|:", None, b":tstr|0|:"]
        scanner._AddInfoForUsedArgs([(derived, hint, None), (derived, func, None), (derived, bound, None)],
                                    infos, ctx)
        names = derived.type_equivs
        assert names[":a0 P"] == b":tint|0|:" and names[":a2 P"] == b":tstr|0|:" and ":a1 P" not in names
        # The function's arguments at 0 and 2; the bound method's one later
        # (its receiver is position 0).
        assert (names[":a0"], names[":a2"]) == (b":tint|0|:", b":tstr|0|:")
        assert (names[":a1"], names[":a3"]) == (b":tint|0|:", b":tstr|0|:")
    finally:
        scanner.destroy()


def test_missing_scans_are_queued_by_scan_name(project):
    import types
    stack = project({"m.py": "x = 1\n"})
    record = stack.mgr.fInfoCache.GetNestRecord(stack.loc("m.py"), "")
    lines = []
    scanner = ns.CSingleScopeSecondaryScanner(record, lambda text, *args: lines.append(text % args), None, stack.mgr)
    planner = stack.mgr.fPassPlanner
    planner._fScanQueue.Clear()  # what the file's own scan queued
    loc = stack.loc("m.py")
    try:
        other = types.SimpleNamespace(fNeedsScan={(loc, "z|0|", "other")})
        scanner._AddNeedsScanToQueues(other)
        assert (planner.fPrimaryQueue, planner.fSecondaryQueue, lines) == ([], [], [])
        mixed = types.SimpleNamespace(fNeedsScan={(loc, "x|0|", stack.mgr.fPrimaryScanName),
                                                  (loc, "y%d|0|", stack.mgr.fDerivedScanName),
                                                  (loc, "z|0|", "other")})
        scanner._AddNeedsScanToQueues(mixed)
        assert planner.fPrimaryQueue == [(loc, "x|0|")] and planner.fSecondaryQueue == [(loc, "y%d|0|")]
        assert lines == ["Adding to primary queue for secondary scan of '' in %r: %r" % (loc, [(loc, "x|0|")])]
        scanner._AddNeedsScanToQueues(types.SimpleNamespace(fNeedsScan=None))
    finally:
        scanner.destroy()


GENERIC = """\
from typing import Generic, TypeVar, List
T = TypeVar('T')
U = TypeVar('U')

class Box(Generic[T]):
    def put(self, item: T):
        pass
    def many(self, items: List[T]):
        pass

class Pair(Generic[T, U]):
    def second(self, b: U):
        pass
    def both(self, a: T, b: T):
        pass

def plain(x: T):
    pass

def run():
    box = Box()
    box.put(3)
    pair = Pair()
    pair.second('s')
    two = Pair()
    two.both(1, 's')
    lst = Box()
    lst.many([1])
    short = Box()
    short.put()
"""


def test_type_variables_bound_by_calls(project):
    stack = project({"g.py": GENERIC})
    loc = stack.loc("g.py")
    ctx = stack.ctx()
    box = stack.engine.Resolve(nf.FullyScopedForScopeName(loc, "Box|0|"), ctx)
    details = stack.engine._fTypingGenericSupport.GetClassDetails(box, ctx)
    assert details.fOrderedTypeVars
    scanner = Scanner(stack, "g.py", "run|0|")
    try:
        while scanner.Scan(time.time() + 10) is ns.kTimedOut:
            pass
        own = scanner.fDerivedInfoDict[(loc, "run|0|")].type_equivs
        assert own["box"] == b":YBox|0|[int|0|]"
        assert own["pair"] == b":YPair|0|[().Any,str|0|]"      # T unbound
        assert own["two"] == b":YPair|0|[str|0|,().Any]"       # the later binding wins
        assert "lst" not in own and "short" not in own          # List[T] binds nothing; count mismatch
        plain = stack.engine.Resolve(nf.FullyScopedName(loc, "", "plain"), ctx)
        assert scanner._GetTypevarMethodList(plain, ctx) == []
    finally:
        scanner.destroy()


# A parameter hinted with a plain class takes instances of that class only;
# one unrelated instance there makes the whole call teach nothing.
HINTED = """\
from typing import Generic, TypeVar
T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')

class Tag:
    pass

class Other:
    pass

class Tagged(Generic[T]):
    def put(self, item: T, tag: Tag):
        pass

class Map(Generic[K, V]):
    def __setitem__(self, key: K, value: V):
        pass

def run():
    right = Tagged()
    right.put(3, Tag())
    wrong = Tagged()
    wrong.put(3, Other())
    cls = Tagged()
    cls.put(3, Other)
    lit = Tagged()
    lit.put(3, 's')
    m = Map()
    m[1] = 's'
    sliced = Map()
    sliced[1:2] = 's'
    deep = Map()
    deep.attr[1] = 's'
"""


def RunScope(stack, path, scope, analyze_calls=True):
    stack.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = analyze_calls
    scanner = Scanner(stack, path, scope)
    try:
        while scanner.Scan(time.time() + 10) is ns.kTimedOut:
            pass
        own = scanner.fDerivedInfoDict.get((stack.loc(path), scope))
        return {} if own is None else dict(own.type_equivs)
    finally:
        scanner.destroy()


def test_a_hinted_parameter_refuses_an_unrelated_instance(project):
    stack = project({"h.py": HINTED})
    own = RunScope(stack, "h.py", "run|0|")
    assert own["right"] == b":YTagged|0|[int|0|]"
    assert "wrong" not in own                      # refused, though item bound T
    assert own["cls"] == b":YTagged|0|[int|0|]"    # a class is no instance: accepted
    assert own["lit"] == b":YTagged|0|[int|0|]"


def test_subscript_targets_bind_the_container_type_variables(project):
    stack = project({"h.py": HINTED})
    own = RunScope(stack, "h.py", "run|0|")
    assert own["m"] == b":YMap|0|[int|0|,str|0|]"
    assert "sliced" not in own and "deep" not in own
    # Subscript targets are scanned with calls only.
    assert "m" not in RunScope(stack, "h.py", "run|0|", analyze_calls=False)


CALLABLES = """\
from other import g, h
class Shape:
    def __init__(self):
        pass
class Timer:
    def __call__(self):
        pass
t = Timer()
def run():
    g(1)
"""


def test_callables_of_classes_instances_and_incomplete_answers(project, tmp_path):
    # other.py exists but is never scanned: what comes from it cannot be had.
    (tmp_path / "other.py").write_text("def g(x):\n    pass\n")
    stack = project({"m.py": CALLABLES})
    loc, other = stack.loc("m.py"), stack.loc("other.py")
    scanner = Scanner(stack, "m.py", "")

    def Callables(name, reason=None):
        ctx = stack.engine.NewContext(_quickpath.GetNowTime() + 10.0, dont_scan=True)
        if reason is not None:
            ctx.MarkAsIncomplete(reason)
        found = scanner._GetCallables(nf.FullyScopedName(loc, "", name), ctx)
        return found, ctx

    try:
        # A class gives its __init__ (and object's __new__), an instance its
        # class's __call__; neither stays in the answer itself.
        found, _ = Callables("Shape")
        assert {s.ibytes for s in found if s.loc == loc} == {b":mShape|0|.__init__|0|(self)"}
        assert all(s.IsDef() for s in found)
        found, _ = Callables("t")
        assert {s.ibytes for s in found} == {b":UTimer|0|.__call__|0|(self)"}
        # What cannot be scanned now is queued (again: the import queued it
        # first), and the pair's first try gives up.
        stack.mgr.fPassPlanner._Dequeue(other, "")
        assert (other, "") not in stack.mgr.fPassPlanner.fPrimaryQueue
        found, ctx = Callables("h")
        assert found is None and ctx.fReasonIncomplete == "cannot-scan"
        assert (other, "") in stack.mgr.fPassPlanner.fPrimaryQueue
        # Any other reason is forgotten and the answer taken as complete.
        found, ctx = Callables("Shape", "recursive-inference")
        assert found and not ctx.fIncomplete
        found, ctx = Callables("Shape", "cannot-scan")
        assert found is None and ctx.fIncomplete
    finally:
        scanner.destroy()


def test_a_call_that_cannot_be_resolved_yet_gets_a_final_try(project, tmp_path):
    (tmp_path / "other.py").write_text("def g(x):\n    pass\n")
    stack = project({"m.py": CALLABLES})
    scanner = Scanner(stack, "m.py", "run|0|")
    try:
        assert scanner.Scan(time.time() + 10) is ns.kTimedOut          # held back at once
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning  # taken as it is
    finally:
        scanner.destroy()


LEFT_OUT = """\
def fmt(fd):
    return fd


class Loop:
    def log(self, stdin):
        fmt(stdin)

    def shell(self):
        self.log(1)
"""


def test_an_argument_read_from_records_left_out_makes_the_scan_partial(project):
    stack = project({"m.py": LEFT_OUT})
    loc, derived = stack.loc("m.py"), stack.mgr.fDerivedScanName
    Derive(stack, "m.py")
    # shell's record in log is marked to be made again: reads leave it out,
    # and what shell's scan stores then, even the same record again, is what
    # log's argument has.
    shell_into_log = nr.CNestRecordKey(loc, "Loop|0|.log|0|", derived, loc, "Loop|0|.shell|0|")
    assert shell_into_log in stack.mgr.fInfoCache._fCrossFileData._fAllInfoKeys
    stack.mgr.fInfoCache._InvalidateScans({loc: {shell_into_log}}, False, None, None, False)
    stack.mgr.fInfoCache._fMergedInfoCache.Clear()
    stack.engine.ClearAllCaches()  # a cold read, as after a trim
    scanner = Scanner(stack, "m.py", "Loop|0|.log|0|")
    try:
        assert scanner.Scan(time.time() + 10) is ns.kTimedOut  # held back for its final try
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        late, lacked = scanner.fPartial
        assert not late and (loc, "Loop|0|.shell|0|", derived) in lacked
    finally:
        scanner.destroy()
