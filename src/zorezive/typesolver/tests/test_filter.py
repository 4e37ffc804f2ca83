"""CSingleInfoFilter: kinds given as prefixes or as kind characters, records
tested whole (_Matches, through the probe) and by the table of kinds."""
import pytest

from vorntest import typesolverprobe as probe
from zorezive import namefacts as nf
from zorezive import typesolver as ts

F = ts.CSingleInfoFilter


def test_kinds_given_as_integers_make_the_same_filter_as_prefixes():
    by_kind, by_prefix = F(ord("d"), ord("m")), F(b":d", b":m")
    assert by_kind.fValidKinds == by_prefix.fValidKinds == (b":d", b":m")
    assert probe.kind_table(by_kind) == probe.kind_table(by_prefix) == b"dm"
    assert by_kind.fIncludesPlainEquiv is False


@pytest.mark.parametrize("kinds, record, passes", [
    ((b":d",), b":dfunc|0|()", True),
    ((b":d",), b":d", True),  # a valid prefix passes whatever follows, also nothing
    ((b":d",), b":mmeth|0|()", False),
    ((b":d",), b"plain", False),
    ((b":d",), b"", False),
    ((b":!",), b":!x", True),
    ((b":!",), b"plain", True),  # a record without a leading ":" is a plain equivalent
    ((b":!",), b"", True),
    ((b":!",), b":dfunc", False),
    ((), b":d", False),
    ((), b"", False),
    ((b":d", b":c"), b":cC|0|", True),
])
def test_matching_a_record(kinds, record, passes):
    assert probe.matches(F(*kinds), record) is passes


def test_the_table_agrees_with_matching_on_well_formed_records():
    kinds = (nf.kClassPrefix, nf.kPlainEquivSpec, nf.kArgPrefix)
    filter_ = F(*kinds)
    table = probe.kind_table(filter_)
    assert table == bytes(sorted({ord("c"), ord("!"), ord("a")}))
    for kind in range(ord("!"), 127):
        record = b":" + bytes([kind]) + b"name"
        if kind == ord("!"):
            assert probe.matches(filter_, b"plain")
        assert probe.matches(filter_, record) == (kind in table), chr(kind)


def test_an_empty_filter_rejects_everything():
    empty = F()
    assert (empty.fValidKinds, empty.fIncludesPlainEquiv, probe.kind_table(empty)) == ((), False, b"")


@pytest.mark.parametrize("kinds, error, message", [
    (("d",), TypeError, "cannot be interpreted as an integer"),
    ((256,), ValueError, r"range\(0, 256\)"),
    ((-1,), ValueError, r"range\(0, 256\)"),
    ((ord("d"), b":m"), TypeError, ""),  # the first kind decides the form
    ((b":m", ord("d")), TypeError, "has no len"),
    ((b":dd",), AssertionError, ""),
    ((b":",), AssertionError, ""),
])
def test_kinds_that_do_not_make_a_prefix(kinds, error, message):
    with pytest.raises(error, match=message):
        F(*kinds)


def test_a_keyword_is_refused():
    with pytest.raises(TypeError, match=r"__init__\(\) got an unexpected keyword argument 'kind'"):
        F(b":d", kind=b":m")


def test_prefix_lengths_without_assertions(run_optimized):
    out = run_optimized(
        "from zorezive import typesolver as ts\n"
        "from vorntest import typesolverprobe as probe\n"
        "print(probe.kind_table(ts.CSingleInfoFilter(b':dx')))\n"
        "try:\n"
        "    ts.CSingleInfoFilter(b':')\n"
        "except IndexError as error:\n"
        "    print('IndexError')\n")
    assert out == "b'd'\nIndexError\n"


def test_matching_none_raises():
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'startswith'"):
        probe.matches(F(b":d"), None)
    with pytest.raises(AttributeError):
        probe.matches(F(b":!"), None)


def test_a_script_subclass_is_a_filter():
    class Defs(F):
        def __init__(self):
            F.__init__(self, b":d", b":m")

    assert probe.matches(Defs(), b":mx") and probe.kind_table(Defs()) == b"dm"


def test_a_filter_made_without_init_matches_nothing_and_never_crashes():
    bare = F.__new__(F)
    assert bare.fValidKinds is None and probe.kind_table(bare) == b""
    with pytest.raises(TypeError):
        probe.matches(bare, b":d")
