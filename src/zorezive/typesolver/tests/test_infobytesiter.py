"""The info-bytes record iterator: where records end, what their prefixes
decide, what the kind filter and conditions skip, damaged records walked or
skipped without raising, and its argument checks."""
import pytest

from vornbase import location
from zorezive import namefacts as nf
from zorezive import typesolver as ts

LOC, SCOPE = "default-loc", "Default"


def walk(ibytes, prefix_filter=None, engine=None, ctx=None):
    return list(ts._CInfoBytesIter(ibytes, LOC, SCOPE, engine, ctx, prefix_filter))


def records(ibytes, prefix_filter=None):
    return [record for _, _, record in walk(ibytes, prefix_filter)]


@pytest.mark.parametrize("ibytes, expected", [
    (None, []),
    (b"", []),
    (b"a;b", [b"a", b"b"]),
    (b"a;b;", [b"a", b"b"]),                         # no empty last record
    (b";a", [b"", b"a"]),                            # an empty first one
    (b"a;;b", [b"a", b"", b"b"]),
    (b"f(a;b);[c;d];{e;f};g", [b"f(a;b)", b"[c;d]", b"{e;f}", b"g"]),
    (b"'a;b';\"c;d\";e", [b"'a;b'", b"\"c;d\"", b"e"]),
    (b"'''a;'b''';c", [b"'''a;'b'''", b"c"]),
    (b"\"no end;b;c", [b"\"no end;b;c"]),            # a string without end runs to the end
    (b"a);b;c", [b"a);b;c"]),                        # a negative depth: nothing ends the record
    (b"(a;b", [b"(a;b"]),
    (b":sX :uY", []),                                # prefixes only, last: skipped
    (b":sX ;b", [b"", b"b"]),                        # prefixes only, not last: an empty record
    (b":sX", []),                                    # a scope prefix without its blank
    (b":Iabc", []),
    (b":I x;y", [b"x", b"y"]),                       # an empty condition is not evaluated
    (b":", [b":"]),
])
def test_records_and_where_they_end(ibytes, expected):
    assert records(ibytes) == expected


@pytest.mark.parametrize("ibytes, expected", [
    (b"x", (LOC, SCOPE)),
    (b":sA.B x", (LOC, "A.B")),
    (b":s x", (LOC, "")),                            # an empty scope prefix: the empty scope
    (b":u x", (LOC, SCOPE)),                         # an empty location prefix is ignored
    (b":sA :sB x", (LOC, "B")),                      # a later prefix replaces an earlier one
    (b":sA;b x", (LOC, "A;b")),                      # the blank is searched past the ";"
])
def test_scope_and_location_prefixes(ibytes, expected):
    (loc, scope, _), = walk(ibytes)
    assert (loc, scope) == expected


def test_a_location_prefix_gives_the_location_of_its_url():
    loc = location.CreateFromUrl("file:///p/a b.py")
    prefixed = nf.PrefixWithLocationAndScope(b":d f", loc, None)
    (got, scope, record), = walk(prefixed)
    assert got is loc and scope == SCOPE and record == b":d f"


@pytest.mark.parametrize("url", ["ssh://host/p/a b.py", "http://example.com/x.py"])
def test_a_location_prefix_of_another_scheme_keeps_its_record(url):
    """A remote file's records are kept under the location its URL names."""
    loc = location.CreateFromUrl(url)
    prefixed = nf.PrefixWithLocationAndScope(b":d f", loc, "A")
    (got, scope, record), (_, _, last) = walk(prefixed + b";g")
    assert got is loc and (scope, record, last) == ("A", b":d f", b"g")


def test_non_utf8_file_names_survive():
    loc = location.CreateFromUrl("file:///p/\udcff.py")
    (got, _, _), = walk(b":u///p/%FF.py x")
    assert got is loc


@pytest.mark.parametrize("ibytes, expected", [
    (b":d f;:c C;x", [b":d f"]),
    (b":sA :d f;:sB :c C", [b":d f"]),               # the kind after the prefixes decides
    (b":;x", []),                                    # a lone ":" is filtered under the byte after it
])
def test_the_filter_reads_the_kind_after_the_prefixes(ibytes, expected):
    assert records(ibytes, ts.CSingleInfoFilter(nf.kFunctionPrefix)) == expected


def test_a_plain_equivalent_passes_only_a_filter_that_names_it():
    assert records(b"x;:d f", ts.CSingleInfoFilter(nf.kPlainEquivSpec)) == [b"x"]
    assert records(b";x", ts.CSingleInfoFilter(nf.kClassPrefix)) == []


@pytest.fixture
def engine(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(type("PyEngine", (), {"fLog": None})(), analysis_mgr)
    yield engine
    engine.destroy()


@pytest.mark.parametrize("ibytes, which, scope", [
    (b":Bx", "builtins", ""),
    (b":Tx", "typing", ""),
    (b":B:Tx", "typing", ""),                        # of two markers the later decides
    (b":T:Bx", "builtins", ""),
    (b":sA :Tx", "typing", ""),                      # a marker after a scope prefix wins
    (b":T:sA x", "typing", "A"),                     # a scope prefix after the marker overrides it
])
def test_markers(engine, analysis_mgr, ibytes, which, scope):
    cache = analysis_mgr.fLocCache
    expected = cache.GetBuiltinLoc() if which == "builtins" else cache.GetTypingLoc()
    (loc, got_scope, record), = walk(ibytes, engine=engine)
    assert loc is expected and got_scope == scope and record == b"x"


def test_a_location_prefix_after_a_marker_overrides_it(engine):
    loc = location.CreateFromUrl("file:///p/a.py")
    ibytes = b":T" + nf.PrefixWithLocationAndScope(b"x", loc, None)
    (got, scope, _), = walk(ibytes, engine=engine)
    assert got is loc and scope == ""


def test_a_condition_that_cannot_be_evaluated_skips_its_record(engine):
    assert [record for _, _, record in walk(b":I(a and b) x;y", engine=engine)] == [b"y"]


def test_markers_and_conditions_need_an_engine():
    for ibytes in (b":Bx", b":I(a) x"):
        with pytest.raises(AttributeError):
            walk(ibytes)


def test_current_record_before_and_after_the_walk():
    it = ts._CInfoBytesIter(b"a", LOC, SCOPE, None, None)
    assert it._fNextPosition == 0 and it._fCurrentTriple is not None
    assert it.__next__() == (LOC, SCOPE, b"a")  # the published __next__, which next() is too
    assert it._fCurrentTriple == (LOC, SCOPE, b"a")
    with pytest.raises(StopIteration):
        it.next()
    with pytest.raises(StopIteration):
        next(it)
    assert iter(it) is it


@pytest.mark.parametrize("args, name", [
    ((5, LOC, SCOPE, None, None), "compound_ibytes"),
    ((b"", LOC, b"scope", None, None), "default_scope"),
    ((b"", LOC, SCOPE, object(), None), "engine"),
    ((b"", LOC, SCOPE, None, object()), "ctx"),
    ((b"", LOC, SCOPE, None, None, (b":d",)), "prefix_filter"),
])
def test_argument_types_are_checked(args, name):
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
        ts._CInfoBytesIter(*args)


def test_argument_counts_are_checked():
    with pytest.raises(TypeError):
        ts._CInfoBytesIter(b"", LOC, SCOPE, None)
    with pytest.raises(TypeError):
        ts._CInfoBytesIter(b"", LOC, SCOPE, None, None, None, None)


def test_an_iterator_used_before_init_walks_nothing():
    it = ts._CInfoBytesIter.__new__(ts._CInfoBytesIter)
    assert list(it) == []
