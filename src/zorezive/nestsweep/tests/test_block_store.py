"""nestsweep's CNestBlockStore: scope bodies found from a file's current
logical lines, cached until the scope changes."""
import pytest

from guiutils import vgtk
from zorezive import llinecache
from zorezive import nestsweep as ns
from zorezive import utils
from zorezive.analysismgr import LocationForPath
from zorezive.stanza import kComment

TEXT = ("import os\n"
        "# about A\n"
        "class A:\n"
        "    x = 1\n"
        "    # inside\n"
        "    def f(self):\n"
        "        return 1\n"
        "y = 2\n")


@pytest.fixture
def store(registry, loop):
    store = ns.CNestBlockStore()
    yield store
    store.destroy()


class Asking:
    """Counts the script layer's analysis lookups."""

    def __init__(self, monkeypatch):
        self.asked = []
        real = utils.GetAnalysisForLoc

        def lookup(loc):
            self.asked.append(loc)
            return real(loc)

        monkeypatch.setattr(utils, "GetAnalysisForLoc", lookup)


def firsts(body):
    return [line.fFirstLine for line in body]


def test_module_and_class_bodies(store, source):
    loc = source("m.py", TEXT)
    assert firsts(store.GetBody(loc, "")) == [1, 2, 3, 8]
    assert firsts(store.GetBody(loc, "A|0|")) == [4, 5, 6]
    assert firsts(store.GetBody(loc, "A|0|.f|0|")) == [7]
    without = store.GetBody(loc, "A|0|", include_comments=False)
    assert firsts(without) == [4, 6] and all(line.fType != kComment for line in without)


def test_the_cached_list_is_handed_out_and_a_stripped_one_is_new(store, source):
    loc = source("m.py", TEXT)
    body = store.GetBody(loc, "A|0|")
    assert store.GetBody(loc, "A|0|") is body and store.GetBody(loc, "A|0|", True, False) is body
    stripped = store.GetBody(loc, "A|0|", False)
    assert stripped is not store.GetBody(loc, "A|0|", False) and len(body) == 3


def test_misses_ask_again_and_create_false_asks_nothing(store, source, monkeypatch):
    loc = source("m.py", TEXT)
    asking = Asking(monkeypatch)
    assert store.GetBody(loc, "B|0|") is None and store.GetBody(loc, "B|0|") is None
    assert asking.asked == [loc, loc]
    assert store.GetBody(loc, "A|0|", create=False) is None and len(asking.asked) == 2
    store.SetScopeBodyInCache(loc, "A|0|", None)  # a stored None counts as absent
    assert firsts(store.GetBody(loc, "A|0|")) == [4, 5, 6] and len(asking.asked) == 3


def test_an_edit_of_the_scope_drops_its_body(store, source, registry):
    loc = source("m.py", TEXT)
    body = store.GetBody(loc, "A|0|.f|0|")
    ana = registry.fCacheMgr.GetAnalysis(loc, False)
    ana.SetText(TEXT.replace("return 1", "z = 2\n        return z"))
    fresh = store.GetBody(loc, "A|0|.f|0|")
    assert fresh is not body and firsts(fresh) == [7, 8]
    assert [line.fToks[0] for line in fresh] == ["z", "return"]


def test_lines_not_ready_give_none_and_cache_nothing(store, source, registry):
    loc = source("remote.py", TEXT)
    llinecache.HoldContents(loc)
    try:
        assert store.GetBody(loc, "") is None
        assert store.GetBody(loc, "", create=False) is None
        arrived = []
        ana = utils.GetAnalysisForLoc(loc)
        ana.fLogicalCache.connect("modified", lambda cache, change: arrived.append((change.added, change.removed)))
    finally:
        llinecache.ReleaseContents(loc)
    assert arrived == [([], [])]
    assert firsts(store.GetBody(loc, "")) == [1, 2, 3, 8]


@pytest.mark.parametrize("name, content", [
    ("missing.py", None),
    ("notes.txt", "x = 1\n"),
    ("latin.py", b"# -*- coding: nowhere -*-\nx = 1\n"),
    ("bad.py", b"x = '\xff'\n"),
])
def test_files_without_analysis_give_none(store, source, tmp_path, name, content):
    loc = source(name, content) if content is not None else LocationForPath(str(tmp_path / name))
    assert utils.GetAnalysisForLoc(loc) is None
    assert store.GetBody(loc, "") is None and store.GetBody(loc, "f|0|") is None


def test_a_def_line_not_in_the_list_gives_none(store, source, registry, monkeypatch):
    loc = source("m.py", TEXT)
    ana = utils.GetAnalysisForLoc(loc)
    stray = ana._GetScopeDefForFullName("A|0|").Copy()
    monkeypatch.setattr(ana, "_GetScopeDefForFullName", lambda name: stray)
    assert store.GetBody(loc, "A|0|") is None


def test_strip_comments_and_script_faces(store, source):
    loc = source("m.py", TEXT)
    body = store._FindScope(loc, "A|0|")
    assert firsts(store._StripComments(body)) == [4, 6] and firsts(store._StripComments(tuple(body))) == [4, 6]
    assert store.GetBody(loc, "A|0|", create=False) is None  # _FindScope stores nothing
    with pytest.raises(TypeError):
        store.GetBody(loc)
    with pytest.raises(TypeError):
        store.GetBody(loc, "", True, True, 5)
    with pytest.raises(TypeError):
        ns.CNestBlockStore(5)


def test_the_idle_trim_keeps_375_of_500(store, loop):
    for i in range(501):
        store.SetScopeBodyInCache("loc", "s%d" % i, [i])
    store.GetBody("loc", "s0")  # a lookup counts as a use
    assert len(store._fScopeDependantCache._fCache) == 501
    loop.pump()
    kept = store._fScopeDependantCache._fCache
    assert len(kept) == 375
    assert store.GetBody("loc", "s0", create=False) == [0]
    assert store.GetBody("loc", "s1", create=False) is None
    assert store.GetBody("loc", "s500", create=False) == [500]


def test_destroy_ends_the_watching(registry, loop):
    store = ns.CNestBlockStore()
    cache = store._fScopeDependantCache
    store.destroy()
    from zorezive import manager
    cache.AddToCache("k", 1, [("loc", "")])
    manager.CAnalysisFactory().ImportResolutionChanged()  # would empty a watching cache
    assert cache.LookupInCache("k")[0] == 1


def test_objects_used_before_init_raise(registry):
    store = ns.CNestBlockStore.__new__(ns.CNestBlockStore)
    with pytest.raises(AttributeError):
        store.GetBody("loc", "")
    with pytest.raises(AttributeError):
        store.SetScopeBodyInCache("loc", "", [])
    info = ns._CPerFileInfo.__new__(ns._CPerFileInfo)
    assert info.GetAnalysis() is None and info.GetActiveEditLineno() == -1
    constant = ns.CNamedConstant.__new__(ns.CNamedConstant)
    with pytest.raises(TypeError):
        repr(constant)
