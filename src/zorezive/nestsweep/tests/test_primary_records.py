"""The records the primary scanners store for small files, over the analysis
manager with its real record cache: per-name info with first positions,
subscripted names, parameters and the first parameter of methods,
definition records with their signatures and decorators, simple
conditions, type comments, the module's standard names, instance records,
and files that cannot be read."""
import os
import time

import pytest

import analysisstack
from zorezive import analysismgr
from zorezive import nestsweep as ns


@pytest.fixture
def stack(tmp_path):
    made = analysisstack.Open(str(tmp_path))
    yield made
    made.close()


def WholeFile(loc, slice_seconds=10.0):
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        while True:
            state = scanner.Scan(time.time() + slice_seconds)
            if state is not ns.kTimedOut:
                return state
    finally:
        scanner.destroy()


@pytest.fixture
def scan(tmp_path, stack):
    """scan(text, name="m.py"): {scope name: record} of the file, in the
    order the record cache got them."""
    def scan(text, name="m.py"):
        path = tmp_path / name
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text)
        loc = analysismgr.LocationForPath(str(path))
        assert WholeFile(loc) is ns.kFinishedScanning
        return Stored(stack, loc)
    return scan


def Stored(stack, loc):
    """{scope name: record} of what the record cache holds for the file, in
    the order the records were stored."""
    cache = stack.mgr.fInfoCache
    entry = cache._DbgGetPerFileDict()[loc]
    scopes = list(entry.primary_info_dict)
    return {scope: cache.GetNestRecord(loc, scope) for scope in scopes}


def Single(stack, path, scope, slice_seconds=10.0):
    """The record a single-scope scan of scope builds (not stored)."""
    scanner = ns.CSingleScopePrimaryScanner(stack.loc(path), scope)
    try:
        while True:
            state = scanner.Scan(time.time() + slice_seconds)
            if state is not ns.kTimedOut:
                break
        assert state is ns.kFinishedScanning
        return scanner.fInfo, scanner
    finally:
        scanner.destroy()


MODULE = '''\
import os
from pkg import *
x = 1
x[0] = 2
a.b[f(c[1])] = 4
w = 7
w = 8
y[a][b] = 5
z: int = 6
print(x)
'''


@pytest.mark.parametrize("name, info", [
    ("x", b":tint|0|: 1;:n2;:g3"),                     # own record, first set, first use
    ("x[]", b":tint|0|: 2"),
    ("x[0]", b":tint|0|: 2"),
    ("a.b[]", b":tint|0|: 4"), ("a.b[f(c[1])]", b":tint|0|: 4"),
    ("w", b":tint|0|: 7;:tint|0|: 8;:n5"),             # both records, in byte order; the first set
    ("y[a][b]", None), ("y[a]", None),                   # not one subscript at the end: nothing
    ("z", b":tint|0|: 6;:yint;:n8;:H8"),
    ("os", b":pos;:n0"),
    # The names Python binds in every module: bound before its first line.
    ("__name__", b":tstr|0|:;:n-1"), ("__builtins__", b":tdict|0|:;:n-1"),
])
def test_module_names(scan, name, info):
    module = scan(MODULE)[""]
    assert module.type_equivs.get(name) == info


def test_module_extras(scan):
    module = scan(MODULE)[""]
    assert module._domains == {"os": b"imported"}   # the star import gives "*" no domain
    assert module.inst_type_equivs["__file__"] == b":n-1"
    assert module.scope_ibytes == b"" and not module.incomplete
    # A module binding a standard name itself gets no literal for it.
    own = scan("__doc__ = 'text'\n")[""]
    assert own.type_equivs["__doc__"] == b":tstr|0|: 'text';:n0"
    assert "__doc__" not in own.inst_type_equivs


CLASS = '''\
class C(Base, metaclass=Meta):
    def __new__(cls, *args): pass

    @staticmethod
    @deco(1)
    @pkg.mod.deco
    def s(a, b=2, *c, **d): pass

    @classmethod
    def k(cls): pass

    async def g(self, x) -> int:
        def inner(q):
            q.attr = 1
        self.v = inner

    @property
    def f(self, x: int = 3) -> Dict[str, int]:
        self.w.z = 1
        self.u = x
        return x

    def f(self): pass
'''


@pytest.mark.parametrize("scope, name, info", [
    ("C|0|", "return", b":i"),
    ("C|0|", "f", b":UC|0|.f|0|(self,x: int=3)->Dict[str,int] @property;:UC|0|.f|1|(self);:n9"),
    ("C|0|", "g", b":UC|0|.g|0|(self,x)->int;:n7"),     # an async def keeps its signature
    ("C|0|.__new__|0|", "cls", b":a0;C|0|;:n-1"),
    ("C|0|.k|0|", "cls", b":a0;C|0|;:n-1"),
    ("C|0|.s|0|", "", b":@0 staticmethod;:@2 pkg.mod.deco"),
    ("C|0|.s|0|", "a", b":a0;:n-1"),               # a staticmethod's first parameter is plain
    ("C|0|.s|0|", "c", b":a2;:ttuple|0|:;:n-1"),   # numbered by parameter, defaults not counted
    ("C|0|.s|0|", "d", b":a3;:tdict|0|:;:n-1"),
    ("C|0|.f|0|", "self", b":a0;:l;:n-1;:g0"),
    ("C|0|.f|0|", "x", b":a1;:sC|0| :yint;:tint|0|: 3;:n-1;:g1"),
    ("C|0|.f|0|", "self.u", b"x"),
    ("C|0|.g|0|.inner|0|", "q.attr", b":tint|0|: 1;:n0"),  # no self here: a plain name
])
def test_class_and_method_names(scan, scope, name, info):
    assert scan(CLASS)[scope].type_equivs.get(name) == info


@pytest.mark.parametrize("scope, ibytes", [
    ("C|0|", b":cC|0|(Base,metaclass=Meta)"),
    ("C|0|.s|0|", b":UC|0|.s|0|(a,b=2,*c,**d) @pkg.mod.deco @staticmethod"),
    ("C|0|.f|0|", b":UC|0|.f|0|(self,x: int=3)->Dict[str,int] @property"),
    ("C|0|.g|0|", b":UC|0|.g|0|(self,x)->int"),
    ("C|0|.g|0|.inner|0|", b":dC|0|.g|0|.inner|0|(q)"),   # nested in a method: no class
    ("C|0|:", b":iC|0|(Base,metaclass=Meta)"),
])
def test_scope_info_bytes(scan, scope, ibytes):
    assert scan(CLASS)[scope].scope_ibytes == ibytes


def test_instance_record(scan):
    records = scan(CLASS)
    inst = records["C|0|:"]
    # Set through self in any method; an attribute's attribute is not the
    # instance's; an inner function's parameter is no self.
    assert inst.inst_type_equivs == {
        "__class__": b":n;:s :cC|0|",
        "u": b":sC|0|.f|0| :n1;:sC|0|.f|0| x",
        "v": b":sC|0|.g|0| :n1;:sC|0|.g|0| inner",
    }
    # Nested scopes are stored before the scopes that hold them.
    order = list(records)
    assert order.index("C|0|.g|0|.inner|0|") < order.index("C|0|.g|0|") < order.index("C|0|") < order.index("")


def test_bad_lines_and_stubs(scan):
    module = scan("x = = 1\ny = 2\n")[""]
    assert "x" not in module.type_equivs and not module.incomplete
    assert module.type_equivs["y"] == b":tint|0|: 2;:n1"
    stub = scan("def f(x: int) -> str: ...\nclass K:\n    y: int\n", "s.pyi")
    assert stub["f|0|"].scope_ibytes == b":df|0|(x: int)->str"
    assert stub["K|0|"].type_equivs["y"] == b":yint;:H0"


def test_a_line_a_walk_cuts_short_leaves_its_scope_incomplete(scan, capsys):
    # One node past the walk's count, in a method: the method's record and
    # the instance record made with it are incomplete, the others whole.
    long_sum = " + ".join(["1"] * 5001)
    records = scan("class C:\n    def f(self):\n        self.x = %s\n    def g(self):\n        pass\n"
                   "y = 1\n" % long_sum)
    assert {scope: record.incomplete for scope, record in records.items()} == {
        "": False, "C|0|": False, "C|0|.f|0|": True, "C|0|.g|0|": False, "C|0|:": True}
    assert not scan("x = %s\n" % " + ".join(["1"] * 4900))[""].incomplete


@pytest.mark.parametrize("edit_lineno, written", [(None, True), (2, False)])
def test_a_record_missing_the_line_under_edit_is_not_written_though_a_walk_cut_another_short(
        tmp_path, stack, edit_lineno, written):
    # A record cut short by a walk alone is written as partial; one that also
    # lacks the line under edit is not: a later scan may give that line.
    from vorntest import nestrecordprobe
    from zorezive import utils
    (tmp_path / "m.py").write_text("x = %s\ny = 1\n" % " + ".join(["1"] * 5001))
    loc = stack.loc("m.py")
    if edit_lineno is not None:
        utils.GetAnalysisForLoc(loc).SetActiveEditLineno(edit_lineno)
    record, _ = Single(stack, "m.py", "")
    assert record.incomplete and ("y" in record.type_equivs) is not bool(edit_lineno)
    entry = stack.mgr.fInfoCache._GetPerFile(loc, True)
    entry.StoreNestRecord(record)
    rows, no_row = nestrecordprobe.entry_call(entry, "GetDatabaseRecords", ([record.key],))
    assert (len(rows), no_row) == ((1, None) if written else (0, {record.key}))


def test_non_utf8_names_and_contents_and_deep_nesting(tmp_path, scan, stack):
    # The record of a file whose name is not UTF-8 (the database's own
    # handling of such names is not the scanners': the record is read off
    # the scanner).
    (tmp_path / os.fsdecode(b"m\xff.py")).write_bytes("x = '\xe9'\ny = 2\n".encode("utf-8"))
    record, _ = Single(stack, os.fsdecode(b"m\xff.py"), "")
    assert record.type_equivs["y"] == b":tint|0|: 2;:n1"
    # Contents that do not decode: no analysis, a record that does not exist.
    (tmp_path / "bad.py").write_bytes(b"x = '\xff'\n")
    record, scanner = Single(stack, "bad.py", "")
    assert record.does_not_exist and scanner.fFileDoesntExist
    latin = scan("# -*- coding: latin-1 -*-\n\xe9t\xe9 = 1\n".encode("latin-1"), "latin.py")
    assert latin[""].type_equivs["\xe9t\xe9"] == b":tint|0|: 1;:n1"
    deep = "".join("    " * i + "def f%d():\n" % i for i in range(60)) + "    " * 60 + "pass\n"
    assert len(scan(deep)) == 61


CONDITIONS = '''\
import sys
if sys.version_info >= (3,):
    text_type = str
    if sys.version_info >= (3, 5):
        inner = 1
    else:
        inner = 2
else:
    text_type = unicode
if sys.version_info >= (3,):  # Python 3
    commented = 1
if hasattr(os,'fork'):
    forks = 1
elif x:
    forks = 2
else:
    forks = 3
if sys.version_info >= (3,):
    one_line = 1
else: one_line = 2
if sys.version_info >= (3,):
    after_comment = 1
else:  # old
    after_comment = 2
if sys.version_info >= (3,):
    deep = 1
# a comment below the recorded level
    deep2 = 1
plain = 1
'''


@pytest.mark.parametrize("name, info", [
    ("text_type", b":I(not sys.version_info>=(3,)) unicode;:I(sys.version_info>=(3,)) str;:n2"),
    ("inner", b":I(sys.version_info>=(3,)) :tint|0|: 1;:I(sys.version_info>=(3,)) :tint|0|: 2;:n4"),
    ("commented", b":tint|0|: 1;:n10"),                     # a header with a comment records nothing
    ("forks", b":I(hasattr(os,'fork')) :tint|0|: 1;:tint|0|: 2;:tint|0|: 3;:n12"),
    # An else at the level never keeps its if's condition.
    ("one_line", b":I(sys.version_info>=(3,)) :tint|0|: 1;:tint|0|: 2;:n18"),
    ("after_comment", b":I(sys.version_info>=(3,)) :tint|0|: 1;:tint|0|: 2;:n21"),
    ("deep2", b":I(sys.version_info>=(3,)) :tint|0|: 1;:n27"),   # the comment line kept the branch
    ("plain", b":tint|0|: 1;:n28"),
])
def test_simple_conditions(scan, name, info):
    assert scan(CONDITIONS)[""].type_equivs.get(name) == info


@pytest.mark.parametrize("toks, simple", [
    (["sys", ".", "version_info", ">=", "(", "3", ",", "0", ")"], True),
    (["sys", ".", "version_info", "<", "[", "3", ",", "8", "]"], True),
    (["sys", ".", "version_info", "[", ":", "2", "]", "==", "(", "3", ",", "5", ")"], True),
    (["sys", ".", "version_info", "[", "0", "]", ">=", "(", "3", ",", ")"], True),
    (["hasattr", "(", "os", ",", "'fork'", ")"], True),
    (["sys", ".", "version_info", ">=", "(", "3", ",", "0", ")", "or", "(", "x", ")"], True),
    (["sys", ".", "version_info", ">=", "3"], False),
    (["sys", ".", "version_info", "[", "0", "]", ">=", "3"], False),
    (["sys", ".", "version_info"], False),
    (["sys", ".", "version_info", "is", "not", "None"], False),
    (["not", "hasattr", "(", "os", ",", "'fork'", ")"], False),
    (["hasattr", "(", "os", ".", "path", ",", "'join'", ")"], False),
    (["flag"], False), ([], False), (None, False),
])
def test_is_simple_condition(stack, tmp_path, toks, simple):
    (tmp_path / "c.py").write_text("x = 1\n")
    scanner = ns.CSingleScopePrimaryScanner(stack.loc("c.py"), "")
    try:
        assert scanner._IsSimpleCondition(toks) is simple
        with pytest.raises(TypeError):
            scanner._IsSimpleCondition(("sys",))
    finally:
        scanner.destroy()


COMMENTS = '''\
class C:
    def m(self, a=1, b=None):
        # type: (int, str) -> None
        pass

    @staticmethod
    def s(a, b):
        #type:(int, str) -> None
        pass

    @builtins.staticmethod
    def t(a, b):
        # type : (int) -> None
        pass

def f(a):
    # type: (int) -> str
    pass

# type: (int) -> str
'''


@pytest.mark.parametrize("scope, name, info", [
    # Renumbered past the receiver: the hints land on the parameters' own records.
    ("C|0|.m|0|", ":a1", b":sC|0| :yint"),
    ("C|0|.m|0|", ":a2", b":sC|0| :ystr"),
    ("C|0|.m|0|", "b", b":a2;:tNone|0|: None;:n-1"),    # b's own record is ":a2" too
    ("C|0|.m|0|", "return", b":sC|0| :yNone"),
    ("C|0|.s|0|", ":a0", b":sC|0| :yint"),            # a staticmethod is not renumbered
    ("C|0|.s|0|", ":a1", b":sC|0| :ystr"),
    ("C|0|.t|0|", ":a1", None),                       # "# type :" is no type comment at all
    ("f|0|", ":a0", b":s :yint"),                     # the module's prefix
])
def test_type_comments(scan, scope, name, info):
    records = scan(COMMENTS)
    assert records[scope].type_equivs.get(name) == info


def test_type_comment_outside_a_def_gets_no_prefix(scan):
    module = scan(COMMENTS)[""]
    assert all(b":s" not in info for name, info in module.type_equivs.items() if name.startswith(":a"))


PROJECT = {
    "mod.py": (
        "import os\n"
        "class A:\n"
        "    def __init__(self):\n"
        "        self.x = 1\n"
        "        self.y.z = 2\n"
        "    @classmethod\n"
        "    def make(cls): return cls()\n"
        "    def m(self): pass\n"
        "def outer():\n"
        "    def inner(a): pass\n"
        "    return inner\n"
        "class Empty: pass\n"
    ),
}


@pytest.fixture
def project(tmp_path, stack):
    for name, text in PROJECT.items():
        (tmp_path / name).write_text(text)
    return stack


@pytest.mark.parametrize("scope", ["", "A|0|", "A|0|.__init__|0|", "A|0|.make|0|", "outer|0|",
                                   "outer|0|.inner|0|", "Empty|0|"])
def test_single_scope_scan_gives_the_whole_file_record(project, scope):
    single, _ = Single(project, "mod.py", scope)
    assert WholeFile(project.loc("mod.py")) is ns.kFinishedScanning
    stored = project.mgr.fInfoCache.GetNestRecord(project.loc("mod.py"), scope)
    assert (single.scope_ibytes, single.type_equivs, single.inst_type_equivs, single._domains) == \
        (stored.scope_ibytes, stored.type_equivs, stored.inst_type_equivs, stored._domains)


def test_time_slices_give_the_record_of_one_scan(project):
    whole, _ = Single(project, "mod.py", "")
    sliced, _ = Single(project, "mod.py", "", slice_seconds=-1.0)   # every slice out of time at once
    assert (sliced.type_equivs, sliced.inst_type_equivs, sliced._domains) == \
        (whole.type_equivs, whole.inst_type_equivs, whole._domains)
    assert WholeFile(project.loc("mod.py"), slice_seconds=-1.0) is ns.kFinishedScanning


def test_single_scope_fields(project):
    record, scanner = Single(project, "mod.py", "A.__init__")      # no index: the first scope of the name
    assert record.key.for_scope == "A|0|.__init__|0|"
    assert scanner.fContainingClassDef is not None and scanner.fScopeDef is not None
    assert record.type_equivs["self"] == b":a0;:l;:n-1;:g0"
    assert record.inst_type_equivs == {"x": b":tint|0|: 1;:n0"}   # a typed literal takes no scope
    _, inner = Single(project, "mod.py", "outer|0|.inner|0|")
    assert inner.fContainingClassDef is None                          # nested in a function
    module, scanner = Single(project, "mod.py", "")
    assert scanner.fScopeDef is None and scanner.fContainingClassDef is None
    assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning    # after the end: nothing more
    assert module._domains == {"os": b"imported"}


def test_scope_not_found_and_missing_file(project, tmp_path):
    record, scanner = Single(project, "mod.py", "Nowhere|0|")
    assert record.does_not_exist and not record.incomplete and record.scope_ibytes == b""
    assert scanner._fNotFound and not scanner.fFileDoesntExist
    record, scanner = Single(project, "absent.py", "")
    assert record.does_not_exist and scanner.fFileDoesntExist and record.disk_mtime is None
    assert WholeFile(project.loc("absent.py")) is not ns.kScanAbandoned


def test_save_before_the_end_stores_nothing(project):
    scanner = ns.CSingleScopePrimaryScanner(project.loc("mod.py"), "")
    try:
        assert scanner.SaveToInfoCache() is False
    finally:
        scanner.destroy()


def test_instance_records(project):
    assert WholeFile(project.loc("mod.py")) is ns.kFinishedScanning
    cache = project.mgr.fInfoCache
    inst = cache.GetNestRecord(project.loc("mod.py"), "A|0|:")
    assert inst.inst_type_equivs["x"] == b":sA|0|.__init__|0| :n0;:tint|0|: 1"
    assert "z" not in inst.inst_type_equivs and "y" not in inst.inst_type_equivs
    # A class without methods gets its instance record all the same.
    empty = cache.GetNestRecord(project.loc("mod.py"), "Empty|0|:")
    assert empty.scope_ibytes == b":iEmpty|0|()" and empty.inst_type_equivs["__class__"] == b":n;:s :cEmpty|0|"


def test_create_class_inst_info(project):
    assert WholeFile(project.loc("mod.py")) is ns.kFinishedScanning
    cache = project.mgr.fInfoCache
    loc = project.loc("mod.py")
    cls = cache.GetNestRecord(loc, "A|0|")
    methods = [cache.GetNestRecord(loc, "A|0|.m|0|"), cache.GetNestRecord(loc, "A|0|.__init__|0|"),
               cache.GetNestRecord(loc, "A|0|.make|0|")]
    inst = ns.CreateClassInstInfo(cls, methods, ":p")
    assert [m.for_scope for m in methods] == ["A|0|.__init__|0|", "A|0|.make|0|", "A|0|.m|0|"]  # plain str order
    assert (inst.key.for_loc, inst.key.for_scope, inst.key.scanned_loc, inst.key.scanned_scope) == \
        (loc, "A|0|:", loc, "A|0|:")
    assert inst.scope_seen_dict == {(loc, r.for_scope): r.disk_mtime for r in [cls] + methods}
    assert inst.incomplete is False and inst._merged_info_list[0] is cls
    alone = ns.CreateClassInstInfo(cls, [], ":p")
    assert list(alone.scope_seen_dict) == [(loc, "A|0|")] and alone.inst_type_equivs["__class__"]
    assert ns._MethodInfoSortKey(cls) == "A|0|"
    with pytest.raises(TypeError):
        ns.CreateClassInstInfo("not a record", [], ":p")
    with pytest.raises(TypeError):
        ns.CreateClassInstInfo(cls, (), ":p")
    with pytest.raises(TypeError):
        ns._MethodInfoSortKey(42)


def test_the_signature_comment_types_b_as_str(tmp_path, stack):
    # The comment's second hint goes to the def's third parameter (":a2"),
    # b's own argument record: defaults do not shift the numbering.
    (tmp_path / "sig.py").write_text("class C:\n    def m(self, a=1, b=None):\n"
                                     "        # type: (int, str) -> None\n        return b\n")
    record, _ = Single(stack, "sig.py", "C|0|.m|0|")
    assert record.type_equivs["b"].startswith(b":a2;")
    assert record.type_equivs[":a2"] == b":sC|0| :ystr"
    found = stack.resolve("sig.py", "C|0|.m|0|", "b")
    assert any(single.info == b":ystr" for single in found) if hasattr(next(iter(found)), "info") \
        else "b':ystr'" in repr(found)
    assert "b':yint'" not in repr(found)


DEFINITIONS = '''\
class C: pass
class D(C): pass
def g():
    def h(a=(1, 2)):
        pass
@staticmethod
@deco(1)
@pkg.mod.deco
def three(): pass
@_private.util
def under(): pass
async def coro(x) -> int:
    pass
def unclosed(a, [b:
    pass
'''


@pytest.mark.parametrize("scope, name, info", [
    ("", "D", b":cD|0|(C);:n1"),
    ("", "C", b":cC|0|();:n0;:g1"),                 # no base list: "()" all the same
    ("g|0|", "h", b":dg|0|.h|0|(a=(1,2));:n0"),
    ("", "three", b":dthree|0|() @pkg.mod.deco @staticmethod;:n6"),   # nearest first, the call dropped
    ("", "under", b":dunder|0|() @_private.util;:n8"),
    ("", "coro", b":dcoro|0|(x)->int;:n9"),         # an async def keeps its signature
])
def test_definition_records(scan, scope, name, info):
    assert scan(DEFINITIONS)[scope].type_equivs.get(name) == info


def test_an_unclosed_list_and_a_line_that_does_not_parse(scan):
    records = scan(DEFINITIONS)
    unclosed = [scope for scope in records if scope.startswith("unclosed")]
    assert unclosed and all(records[scope].scope_ibytes.endswith(b"()") for scope in unclosed)
    assert records["coro|0|"].scope_ibytes == b":dcoro|0|(x)->int"


def test_a_method_ending_the_file_is_in_its_class_instance_record(scan):
    records = scan("class K:\n    x = 1\n    def last(self):\n        self.z = 1\n")
    assert records["K|0|:"].inst_type_equivs["z"] == b":sK|0|.last|0| :n0;:tint|0|: 1"
    # A function nested in a method, or at module level, belongs to no class.
    records = scan("def f():\n    def g(self):\n        self.y = 1\n    return g\n", "n.py")
    assert not [scope for scope in records if scope.endswith(":")]
