"""Compound info bytes: merging, writing a list of meanings as one compound,
and the kind queries."""
import types

import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.mark.parametrize("a, b, joined", [
    (b":O f('a;b')", b":n1", b":O f('a;b');:n1"),
    (b":n2", b":n1", b":n1;:n2"),
    (b":n1", b":n1;:n2", b":n1;:n2"),
    (b":n12", b":n1", b":n1;:n12"),
    (b":Of[a;b]", b":Of", b":Of;:Of[a;b]"),
])
def test_join_info_bytes_merges_in_byte_order(a, b, joined):
    assert nf.JoinInfoBytes(a, b) == joined
    assert nf.JoinInfoBytes(b, a) == joined
    assert probe.call("JoinInfoBytes", a, b) == joined


def test_join_with_empty_returns_the_other_itself():
    record = b":n1;:n2"
    assert nf.JoinInfoBytes(b"", record) is record
    assert nf.JoinInfoBytes(record, b"") is record
    assert nf.JoinInfoBytes(b"", None) is None


@pytest.mark.parametrize("a, b", [(None, b":n1"), (b":n1", None)])
def test_join_with_none_partner_fails(a, b):
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len"):
        nf.JoinInfoBytes(a, b)
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len"):
        probe.call("JoinInfoBytes", a, b)


def test_join_refuses_text_from_scripts():
    with pytest.raises(TypeError, match=r"Argument 'ibytes2' has incorrect type \(expected bytes, got str\)"):
        nf.JoinInfoBytes(b":n1", ":n2")


@pytest.mark.parametrize("ibytes, kinds, expected", [
    (b":n1;:cC|0|", b":c", True),
    (b":n1;:cC|0|", (b":c",), True),
    (b":n1;:cC|0|", [b":d", b":c"], True),
    (b":n1;:cC|0|", iter([b":d", b":c"]), True),
    (b":n1;:cC|0|", (), False),
    (b":Of(':c')", b":c", True),  # inside a body counts too
    (b":n1", {b":d"}, False),
])
def test_info_contains(ibytes, kinds, expected):
    assert nf.InfoContains(ibytes, kinds) is expected


def test_info_contains_native():
    assert probe.call("InfoContains", b":sC :n1;:dC.f|0|", (b":d",)) == 1
    assert probe.call("InfoContains", b":n1", b":d") == 0


@pytest.mark.parametrize("ibytes, kinds", [(None, b":n"), (b":n1", ":n"), (b":n1", [b":d", ":n"])])
def test_info_contains_errors(ibytes, kinds):
    with pytest.raises(TypeError):
        nf.InfoContains(ibytes, kinds)


@pytest.mark.parametrize("ibytes, defines, equiv", [
    (b"", False, True),
    (b":n1;:cC|0|", True, False),
    (b":Mos", False, True),
    (b":Uf|0|()", True, True),
    (b":mC.f|0|(self);:g2", True, False),
    (b":h", False, False), (b":o", False, False),
])
def test_scope_and_equiv_queries(ibytes, defines, equiv):
    assert nf.InfoDefinesScope(ibytes) is defines
    assert probe.call("InfoDefinesScope", ibytes) == defines
    assert nf.InfoContainsEquiv(ibytes) is equiv


@pytest.mark.parametrize("equivs, prefixes, records", [
    (":n1;:cC;:n2", (":n",), [":n1", ":n2"]),
    (":n1;:cC;:n2", (":d", ":c"), [":cC"]),
    (":n1;:cC", (), []),
    (":n1;:cC", (":d",), []),
    (b":n1;:cC;:n2", (b":n",), [b":n1", b":n2"]),
])
def test_matching_info(equivs, prefixes, records):
    assert list(nf.MatchingInfo(equivs, *prefixes)) == records


L1, L2 = object(), object()


def meaning(ibytes, loc=L1, scope_name="", conditional=None):
    return types.SimpleNamespace(ibytes=ibytes, loc=loc, scope_name=scope_name, conditional=conditional)


class Loc:
    def __init__(self, url):
        self.fUrl = url


P = Loc("file:/p.py")


@pytest.mark.parametrize("infos, expected", [
    ([], b""),
    ([meaning(b":n2"), meaning(b":n1")], b":n2;:n1"),
    ([meaning(b":n1", loc=P)], b":u/p.py :n1"),
    ([meaning(b":n1", scope_name="C|0|")], b":sC|0| :n1"),
    ([meaning(b":n1", conditional="x")], b":I(x) :n1"),
    ([meaning(b":n1", loc=P, scope_name="C|0|", conditional="x")], b":I(x) :u/p.py :sC|0| :n1"),
    ([meaning(b":tint|3", loc=P)], b":tint|3"),
])
def test_build_info_bytes_for_info_list(infos, expected):
    assert nf.BuildInfoBytesForInfoList(infos, L1, "") == expected
    assert nf.BuildInfoBytesForInfoList(info_list=iter(infos), default_loc=L1, default_scope_name="") == expected


def test_build_for_one_value_in_place_gives_its_record_itself():
    record = b":n1"
    assert nf.BuildInfoBytesForInfoList([meaning(record)], L1, "") is record


def test_build_errors():
    with pytest.raises(TypeError, match="Expected bytes, got str"):
        nf.BuildInfoBytesForInfoList([meaning(":n1", scope_name="C")], L1, "")
    with pytest.raises(AttributeError):
        nf.BuildInfoBytesForInfoList([object()], L1, "")
    with pytest.raises(TypeError):
        nf.BuildInfoBytesForInfoList([meaning(b":n1"), meaning(":n2")], L1, "")
