"""The primary-scan stand-in's records of small files: per-name info with
first positions, subscripted names, parameters and the first parameter of
methods, definition records with their signatures and decorators, the
module's standard names, instance records, and files that cannot be read."""
import os
import types

import pytest

import analysisstack
from vornbase import location
from zorezive import analysismgr
from zorezive import primaryscan_standin as ps


@pytest.fixture(scope="module")
def mgr():
    source, stub = analysisstack._Analyzers((3, 11, 0))
    return types.SimpleNamespace(fPrimaryScanName=":p", fLogicalAnalyzer=source, fPyiLogicalAnalyzer=stub)


@pytest.fixture
def scan(tmp_path, mgr):
    """scan(text, name="m.py"): {scope name: record} of the file."""
    def scan(text, name="m.py"):
        path = tmp_path / name
        path.write_text(text)
        loc = analysismgr.LocationForPath(str(path))
        return {record.for_scope: record for record in ps.CWholeFileScan(mgr, loc).ScanRecords()}
    return scan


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
    ("__name__", b":tstr|0|:"), ("__builtins__", b":tdict|0|:"),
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
    ("C|0|", "f", b":UC|0|.f|0|(self,x: int=3)->Dict[str,int] @property;:UC|0|.f|1|(self);:n13"),
    ("C|0|", "g", b":UC|0|.g|0|();:n10"),          # async: no signature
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
    ("C|0|.g|0|", b":UC|0|.g|0|()"),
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
    assert inst.scope_seen_dict == {(r.loc, r.for_scope): r.disk_mtime for scope, r in records.items()
                                    if scope == "C|0|" or scope.count(".") == 1}
    # Nested scopes are stored before the scopes that hold them.
    assert list(records).index("C|0|.g|0|.inner|0|") < list(records).index("C|0|.g|0|") < \
        list(records).index("C|0|") < list(records).index("")


def test_bad_lines_and_stubs(scan):
    module = scan("x = = 1\ny = 2\n")[""]
    assert "x" not in module.type_equivs and not module.incomplete
    assert module.type_equivs["y"] == b":tint|0|: 2;:n1"
    stub = scan("def f(x: int) -> str: ...\nclass K:\n    y: int\n", "s.pyi")
    assert stub["f|0|"].scope_ibytes == b":df|0|(x: int)->str"
    assert stub["K|0|"].type_equivs["y"] == b":yint;:H0"


def test_a_file_that_cannot_be_read(mgr, tmp_path):
    loc = analysismgr.LocationForPath(str(tmp_path / "absent.py"))
    scan = ps.CWholeFileScan(mgr, loc)
    assert scan.ScanRecords() is None and scan.fFileDoesntExist
    remote = ps.CWholeFileScan(mgr, location.CreateFromUrl("http://example.invalid/m.py"))
    assert remote.ScanRecords() is None


def test_non_utf8_names_and_contents_and_deep_nesting(mgr, tmp_path, scan):
    path = os.path.join(str(tmp_path), os.fsdecode(b"m\xff.py"))
    with open(path, "wb") as f:
        f.write(b"x = '\xff'\ny = 2\n")
    records = ps.CWholeFileScan(mgr, analysismgr.LocationForPath(path)).ScanRecords()
    assert records[-1].type_equivs["y"] == b":tint|0|: 2;:n1"
    # A file in the encoding it declares.
    with open(os.path.join(str(tmp_path), "latin.py"), "wb") as f:
        f.write("# -*- coding: latin-1 -*-\n\xe9t\xe9 = 1\n".encode("latin-1"))
    latin = ps.CWholeFileScan(mgr, analysismgr.LocationForPath(str(tmp_path / "latin.py"))).ScanRecords()
    assert latin[-1].type_equivs["\xe9t\xe9"] == b":tint|0|: 1;:n1"
    deep = "".join("    " * i + "def f%d():\n" % i for i in range(60)) + "    " * 60 + "pass\n"
    assert len(scan(deep)) == 61
