"""CNestBlockStore and GetFullNameForScopeDef."""
import pytest

from zorezive import nestblockstore
from zorezive.nestblockstore import CNestBlockStore, GetFullNameForScopeDef

BOX = ("import os\n"            # L0
       "class Box:\n"           # L1
       "    def size(self):\n"  # L2
       "        n = 1\n"        # L3
       "    kind = 2\n"         # L4
       "# note\n"               # L5
       "top = 3\n")             # L6


@pytest.fixture
def box(named):
    lines, _, _ = named(BOX)
    return lines, CNestBlockStore(lines)


@pytest.mark.parametrize("scope, comments, expected", [
    ("", False, [0, 1, 6]),
    ("", True, [0, 1, 5, 6]),
    ("Box|0|", False, [2, 4]),
    ("Box|0|", True, [2, 4, 5]),
    ("Box|0|.size|0|", False, [3]),
    (b"Box|0|.size|0|", True, [3]),
])
def test_bodies(box, scope, comments, expected):
    lines, store = box
    body = store.GetBodyOfScope(scope, comments)
    assert body == [lines[i] for i in expected]
    assert store.GetBodyOfScope(scope, include_comments=comments) is body


def test_a_comment_in_a_nested_body_belongs_to_every_body_with_comments(named):
    lines, _, _ = named("class Box:\n    def size(self):\n        # c\n        n = 1\n")
    store = CNestBlockStore(lines)
    for scope in ("", "Box|0|", "Box|0|.size|0|"):
        assert lines[2] in store.GetBodyOfScope(scope, True)
    assert [lines[3] in store.GetBodyOfScope(s) for s in ("", "Box|0|", "Box|0|.size|0|")] == [False, False, True]


def test_scope_defs(box):
    lines, store = box
    assert store.GetScopeDef("Box|0|.size|0|") is lines[2]
    assert store.GetScopeDef("") is None and store.GetScopeDef("") is None
    assert store._FindScopeDef("Box|0|") is lines[1]


@pytest.mark.parametrize("scope, named_in_error", [
    ("Box|0|.size", "'Box|0|.size'"),
    ("Crate|0|.size|0|", "'Crate|0|'"),
    ("Box", "'Box'"),
])
def test_missing_scopes(box, scope, named_in_error):
    _, store = box
    with pytest.raises(KeyError) as info:
        store.GetBodyOfScope(scope)
    assert info.value.args == ("No logical found for scope name: " + named_in_error,)
    assert scope not in store._fNestBlockStore


def test_str_and_bytes_names_share_one_entry(box):
    _, store = box
    assert store.GetBodyOfScope(b"Box|0|") is store.GetBodyOfScope("Box|0|")
    assert list(store._fNestBlockStore) == ["", "Box|0|"]


def test_one_line_def_has_an_empty_body(named):
    lines, _, _ = named("def f(): pass\nx = 1\n")
    store = CNestBlockStore(lines)
    assert store.GetBodyOfScope("f|0|") == [] and store._fNestBlockStore["f|0|"] == []


def test_clear(box):
    _, store = box
    for scope in ("Box|0|.size|0|", "Box|0|"):
        store.GetBodyOfScope(scope)
        store.GetBodyOfScope(scope, True)
    store.Clear(["Box|0|"])
    caches = (store._fNestBlockStore, store._fScopeBodyWithCommentsCache, store._fScopeDefCache)
    assert all("Box|0|" not in c and "Box|0|.size|0|" in c for c in caches)
    assert "" in store._fNestBlockStore
    store.Clear([b"Box|0|.size|0|", "*", "missing"])
    assert caches == ({}, {}, {})
    store.GetBodyOfScope("")
    store.Clear()
    assert store._fNestBlockStore == {}


def test_body_of_scope_def_errors(box, split):
    lines, store = box
    with pytest.raises(ValueError, match="logical must start a scope"):
        store._FindBodyOfScopeDef(lines[0], False)
    (stray,) = split("class Crate: pass\n")
    with pytest.raises(IndexError, match="scope defining logical is not in logical list"):
        store._FindBodyOfScopeDef(stray, True)
    assert store._FindBodyOfScopeDef(None, 1) == [lines[i] for i in (0, 1, 5, 6)]


def test_bad_arguments():
    with pytest.raises(TypeError):
        CNestBlockStore("text")
    store = CNestBlockStore([])
    with pytest.raises((AssertionError, ValueError)):  # textkit's refusal of a number
        store.GetBodyOfScope(3)
    with pytest.raises(TypeError, match="Expected unicode, got NoneType"):
        store.GetScopeDef(None)


def test_destroy_drops_the_caches(box):
    lines, store = box
    store.destroy()
    assert store._fLogicalList is lines
    assert (store._fNestBlockStore, store._fScopeBodyWithCommentsCache, store._fScopeDefCache) == (None, None, None)
    with pytest.raises(TypeError):
        store.GetBodyOfScope("")


def test_module_constant():
    assert nestblockstore._kNotFound is None


def test_full_names(box):
    lines, _ = box
    assert GetFullNameForScopeDef(lines[2]) == "Box|0|.size|0|"
    assert GetFullNameForScopeDef(lines[1]) == "Box|0|"
    assert GetFullNameForScopeDef(None) == ""


def test_full_name_checks_run_only_while_debugging(box, run_optimized):
    lines, _ = box
    lines[2].SetLocalScopeName(None)
    with pytest.raises(AssertionError):
        GetFullNameForScopeDef(lines[2])
    assert run_optimized(
        "from zorezive.logicalcache import CLogicalLineCache\n"
        "from zorezive.nestblockstore import GetFullNameForScopeDef\n"
        "lines = CLogicalLineCache(%r).fLogicals\n"
        "lines[2].SetLocalScopeName(None)\n"
        "print(GetFullNameForScopeDef(lines[2]), GetFullNameForScopeDef(lines[0]))\n" % BOX) == "Box|0| \n"


def test_store_destroyed_while_finding_a_body_fails_cleanly(box, monkeypatch):
    # _quickpath's FindIndexOfLogical is reached at call time; one that
    # destroys the store leaves the body with no cache to go into.
    from zorezive import _quickpath
    lines, store = box
    find = _quickpath.FindIndexOfLogical

    def destroying(logical_list, logical):
        store.destroy()
        return find(logical_list, logical)

    monkeypatch.setattr(_quickpath, "FindIndexOfLogical", destroying)
    with pytest.raises(TypeError, match="not subscriptable"):
        store.GetBodyOfScope("Box|0|")


@pytest.mark.parametrize("cached", [5, object(), ("x",)])
def test_a_cached_body_replaced_by_a_non_list_is_refused(box, cached):
    lines, store = box
    store._fNestBlockStore[""] = cached
    with pytest.raises(TypeError, match="Expected list"):
        store.GetScopeDef("Box|0|")
    assert "Box|0|" not in store._fScopeDefCache
