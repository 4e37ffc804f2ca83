"""CNestRecord: construction and scope kind, the name queries, the encoded
form through the registry, and the inline copies other modules compile."""
import pytest

from recordfixtures import Key, Record
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr


@pytest.mark.parametrize("scope, scope_ibytes, kind", [
    ("", b":cC(object)", "M"),      # the module, whatever its info bytes
    ("C:", b"", "i"),               # an instance scope
    ("C", b":cC(object)", "c"),     # a class
    ("C.f", b":mC.f(self)", "m"),   # defs
    ("f", b":df(x)", "d"),
    ("C.g", b":UC.g(x)", "U"),
    ("f", b"x.y", None),            # a plain scope: a plain equivalent
    ("f", b":n3", None),            # ... or a record of another kind
    ("f", b"", None),
    ("C.D:", b":cC(object)", "i"),  # an instance scope, whatever its info bytes
    ("C:x", b":cC(object)", "c"),   # a colon inside the name is not the suffix
    ("x", b":df(x)", "d"),          # one character
    ("\u00c4:", b"", "i"),           # names beyond ASCII read the same
    ("\u00c4", b":df(x)", "d"),
    ("\u00c4.\u4e2d", b":cC", "c"),
])
def test_scope_kind(locs, scope, scope_ibytes, kind):
    record = nr.CNestRecord(Key(locs.a, scope), scope_ibytes, 0.0, False)
    assert record.scope_kind == (ord(kind) if kind else 0)
    # A decoded record reads its scope kind the same way.
    serializer = nr.CNestRecordSerializer()
    decoded = probe.read_nest_record(serializer, record.key, 0.0, False, serializer.WriteNestRecord(record))
    assert decoded.scope_kind == record.scope_kind


@pytest.mark.parametrize("name, plain", [("f\udcff", "f"), ("f\udcff:", "f:")])
def test_scope_kind_of_a_name_with_a_surrogate_escape(locs, name, plain):
    # A byte that is not UTF-8 (from a file name) stands as a surrogate
    # escape: the name is read as its bytes, like any other name.
    def kind(scope):
        return nr.CNestRecord(nr.CNestRecordKey(locs.a, scope, None, None, None), b":df(x)", 0.0, False).scope_kind
    assert kind(name) == kind(plain)


def test_scope_kind_of_prefixed_instance_names(run_optimized):
    # Without assertions a key takes a scope name starting with ":", and a
    # name of the ":i" form is an instance scope.
    out = run_optimized(
        "from vornbase import location\n"
        "from zorezive import nestrecord as nr\n"
        "loc = location.CreateFromUrl('file:///x.py')\n"
        "for scope in (':iC', ':i', ':', ':x', ':xi', 'i:i'):\n"
        "    key = nr.CNestRecordKey(loc, scope, None, None, None)\n"
        "    print(nr.CNestRecord(key, b':cC', 0.0, False).scope_kind)\n")
    assert out.split() == [str(ord(k)) for k in "iiiccc"]


def test_new_record_fields(locs):
    key = Key(locs.a, "C", scanned_loc=locs.b, scanned_scope="D")
    record = nr.CNestRecord(key, b":cC", 12.5, 1, does_not_exist=[0])
    assert (record.key, record.loc, record.for_scope, record.scanned_loc, record.scanned_scope) == (
        key, locs.a, "C", locs.b, "D")
    assert (record.disk_mtime, record.incomplete, record.does_not_exist, record.from_import_star) == (
        12.5, True, True, False)
    assert record.type_equivs == {} and record.merged_keys is probe.empty_frozenset()
    assert all(getattr(record, f) is None for f in (
        "_domains", "inst_type_equivs", "_inst_domains", "specialized_cls_name", "scope_seen_dict",
        "_serialized_data", "_merged_info_list", "import_all_set"))
    assert repr(record) == "CNestRecord(CResourceLocation('file:///p/a.py'), 'C', 'D', 12.5, True)"
    with pytest.raises(AttributeError):
        record.incomplete = False
    record.type_equivs = {"x": b"1"}
    assert record.type_equivs == {"x": b"1"}


@pytest.mark.parametrize("key, scope_ibytes, error", [
    ("KEY", "text", AssertionError),
    ("KEY", None, AssertionError),
    (None, b"", AttributeError),
    ("not a key", b"", TypeError),
])
def test_constructor_refuses(locs, key, scope_ibytes, error):
    key = Key(locs.a, "f") if key == "KEY" else key
    with pytest.raises(error):
        nr.CNestRecord(key, scope_ibytes, 0.0, False)


def test_without_assertions_scope_ibytes_must_still_be_bytes(run_optimized):
    out = run_optimized(
        "from vornbase import location\n"
        "from zorezive import nestrecord as nr\n"
        "loc = location.CreateFromUrl('file:///x.py')\n"
        "for scope, ibytes in (('f', 'text'), ('f', None), ('', None)):\n"
        "    try:\n"
        "        key = nr.CNestRecordKey(loc, scope, None, None, None)\n"
        "        print(nr.CNestRecord(key, ibytes, 0.0, False).scope_kind)\n"
        "    except TypeError as e:\n"
        "        print('TypeError')\n")
    assert out.split() == ["TypeError", "TypeError", str(ord("M"))]


def test_finished_building_checks_the_maps(locs, run_optimized):
    record = Record(locs.a, "f", {"x": b"1"})
    record.inst_type_equivs = {"y": b"2"}
    assert record.FinishedBuilding() is None
    for bad in ({b"x": b"1"}, {"x": "1"}):
        record.inst_type_equivs = bad
        with pytest.raises(AssertionError):
            record.FinishedBuilding()


@pytest.mark.parametrize("stored, words", [
    (None, ()), (b"a;b", ["a", "b"]), (b"", [""]), ("é;x".encode(), ["é", "x"]),
])
def test_domain_words(locs, stored, words):
    record = Record(locs.a, "f")
    record._domains = {} if stored is None else {"n": stored}
    record._inst_domains = {"n": stored} if stored is not None else None
    assert record.GetDomainSeq("n") == words and record.GetDomainSeq(b"n") == words
    assert record.GetInstDomainSeq("n") == words
    assert record.GetDomainSeq("missing") == ()


def test_info_bytes_lookups_and_their_inline_copy(locs):
    record = Record(locs.a, "f", {"x": b":n1"})
    for get in (record.GetInfoBytes, lambda n, d=None, inst=False: probe.inline_get_info_bytes(record, n, d, inst)):
        assert get("x") == b":n1" and get(b"x") == b":n1"
        assert get("y") is None and get("y", b"dflt") == b"dflt"
        assert get("x", b"dflt", True) == b"dflt"  # no instance map
    record.inst_type_equivs = {"x": b":n2"}
    assert record.GetInfoBytes("x", inst=True) == b":n2"
    with pytest.raises(TypeError):
        record.GetInfoBytes("x", "not bytes")
    record.type_equivs["bad"] = "text"
    with pytest.raises(TypeError):
        record.GetInfoBytes("bad")
    assert record._BytecodeGetInfoBytes("bad") == "text"


def test_setters_store_by_text_name(locs):
    record = Record(locs.a, "f")
    record._SetInfoBytes(b"x", b":n1")
    assert record.type_equivs == {"x": b":n1"}
    for setter, args in ((record._SetDomainSeq, ("x", [b"a", b"b"])), (record._SetInfoBytes, ("y", b"1", True))):
        with pytest.raises(TypeError, match="not subscriptable"):
            setter(*args)
    record._domains = {}
    record._SetDomainSeq("x", [b"a", b"b"])
    assert record._domains == {"x": b"a;b"}


def test_serialized_data_is_made_once_through_the_registry(locs, registry_serializer):
    record = Record(locs.a, "f", {"x": b"m.f"}, scope_ibytes=b"m.f")
    data = record.GetSerializedData()
    assert data == nr.CNestRecordSerializer().WriteNestRecord(record)
    record.type_equivs = {"y": b"changed"}
    assert record.GetSerializedData() is data and record._serialized_data is data


def test_serialized_data_errors_leave_nothing(locs, registry_serializer):
    record = Record(locs.a, "f", {"x": "not bytes"})
    with pytest.raises(TypeError):
        record.GetSerializedData()
    assert record._serialized_data is None


def test_merge_scopes_seen(locs):
    record = Record(locs.a, "f")
    record.MergeScopesSeen({(locs.a, "f"): 1.0})
    record.MergeScopesSeen({(locs.a, "f"): 2.0, (locs.b, ""): 3.0})
    assert record.scope_seen_dict == {(locs.a, "f"): 2.0, (locs.b, ""): 3.0}


@pytest.mark.parametrize("star, all_set, name, filtered", [
    (False, None, "_x", False),
    (True, None, "_x", True),
    (True, None, "x", False),
    (True, {"_x"}, "_x", False),
    (True, {"_x"}, "y", True),
])
def test_star_import_filter(locs, star, all_set, name, filtered):
    view = Record(locs.a, "").Copy(from_import_star=star, import_all_set=all_set)
    assert probe.is_name_filtered_out(view, name) is filtered
    assert probe.is_name_filtered_out(view, name.encode()) is filtered
