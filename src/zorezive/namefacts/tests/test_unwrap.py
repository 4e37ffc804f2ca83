"""UnwrapTermAndPopPrefixes: parentheses dropped, a record's leading prefixes
turned into the term's own location and scope name."""
import pytest

from singleton import GetSingletons
from vornbase import location
from zorezive import namefacts as nf

HERE = location.CreateFromUrl("file:/here.py")
BUILTINS = location.CreateFromUrl("file:/stubs/builtins.pyi")
TYPING = location.CreateFromUrl("file:/stubs/typing.pyi")


class CCache:
    """Any object with the two operations serves as the cache."""

    def __init__(self, builtins=BUILTINS, typing=TYPING):
        self.builtins, self.typing = builtins, typing

    def GetBuiltinLoc(self):
        return self.builtins

    def GetTypingLoc(self):
        return self.typing


def unwrap(name, loc=HERE, scope="S|0|", cache=None):
    return nf.UnwrapTermAndPopPrefixes(nf.FullyScopedName(loc, scope, name), cache or CCache())


def fields(term):
    return term.loc, term.scope_name, term.name


@pytest.mark.parametrize("name, expected", [("(x)", "x"), ("((a, b))", "(a, b)"), ("( (y) )", "y")])
def test_enclosing_parentheses_go(name, expected):
    assert fields(unwrap(name)) == (HERE, "S|0|", expected)


@pytest.mark.parametrize("name", ["()", "os.path", ":n", ":a1 f", "x"])
def test_plain_names_short_records_and_arguments_come_back_themselves(name):
    term = nf.FullyScopedName(HERE, "S|0|", name)
    assert nf.UnwrapTermAndPopPrefixes(term, CCache()) is term


@pytest.mark.parametrize("name, expected", [
    (":u/p.py :sC|0| :n3", (location.CreateFromUrl("file:/p.py"), "C|0|", ":n3")),
    (":n3", (HERE, "S|0|", ":n3")),
    (":s :n3", (HERE, "", ":n3")),
    (":u :n3", (location.CreateFromUrl("file:"), "S|0|", ":n3")),
    (":B:cint|0|", (BUILTINS, "", ":cint|0|")),
    (":T:cList|0|", (TYPING, "", ":cList|0|")),
    (":u/a.py :u/b.py :sA|0| :sB|0| :n1", (location.CreateFromUrl("file:/b.py"), "B|0|", ":n1")),
    (":sA|0| :B:n1", (BUILTINS, "", ":n1")),
    (":ufile!/a/b!c.py :n1", (location.CreateFromUrl("file:/a/b:c.py"), "S|0|", ":n1")),
])
def test_prefixes_become_location_and_scope(name, expected):
    term = unwrap(name)
    assert fields(term) == expected
    assert term is not nf.FullyScopedName(HERE, "S|0|", name)


@pytest.mark.parametrize("name, loc, expected", [
    (":y().List[int]", None, (TYPING, "", ":yList[int]")),
    (":Y().Any", None, (TYPING, "", ":YAny")),
    (":y().List[int]", HERE, (HERE, "S|0|", ":y().List[int]")),
    (":tstr|0|: 'a'", None, (BUILTINS, "", ":tstr|0|: 'a'")),
    (":tstr|0|:", HERE, (HERE, "S|0|", ":tstr|0|:")),
])
def test_hints_and_literals_without_a_location_are_placed(name, loc, expected):
    assert fields(unwrap(name, loc=loc)) == expected


def test_a_marker_the_cache_cannot_place_leaves_the_rest_to_the_implied_location():
    term = unwrap(":B:tint|0|:", loc=None, cache=CCache(builtins=None))
    assert fields(term) == (None, "", ":tint|0|:")


@pytest.mark.parametrize("url", ["http!//example.com/a.py", "ftp!/x", "data!text"])
def test_a_location_prefix_of_another_scheme_is_refused(url):
    with pytest.raises(ValueError, match="file:"):
        unwrap(":u%s :n1" % url)


def test_a_condition_fails_with_assertions_and_is_dropped_without(run_optimized):
    with pytest.raises(AssertionError):
        unwrap(":I(x) :n1")
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "class C:\n"
        "    def GetBuiltinLoc(self): return None\n"
        "    def GetTypingLoc(self): return None\n"
        "t = nf.UnwrapTermAndPopPrefixes(nf.FullyScopedName(None, 'S', ':I(x) :n1'), C())\n"
        "print(t.scope_name, t.name)\n")
    assert out.split() == ["S", ":n1"]


def test_without_a_cache_the_registry_is_asked_first(monkeypatch):
    class CMgr:
        fLocCache = CCache()
    monkeypatch.setattr(GetSingletons(), "fAnalysisMgr", CMgr())
    assert fields(nf.UnwrapTermAndPopPrefixes(nf.FullyScopedName(None, "", ":B:n1"))) == (BUILTINS, "", ":n1")
    monkeypatch.setattr(GetSingletons(), "fAnalysisMgr", None)
    with pytest.raises(AttributeError):
        nf.UnwrapTermAndPopPrefixes(nf.FullyScopedName(None, "", "x"))


def test_a_name_that_is_no_text_fails():
    with pytest.raises(AttributeError):
        unwrap(None)
