"""Location, scope and condition prefixes, and the URL encoding."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


class Loc:
    def __init__(self, url):
        self.fUrl = url


@pytest.mark.parametrize("url, encoded", [
    ("file:/a/b:c.py", b"file!/a/b!c.py"),
    ("file:/tmp/100%.py", b"/tmp/100%25.py"),
    ("file:/a+b!c.py", b"/a%2bb%21c.py"),
    ("file:/my dir/x.py", b"/my+dir/x.py"),
    ("file:/caf\u00e9.py", b"/caf%c3%a9.py"),
    ("http://h:8/a~b_c-d.py", b"http!//h!8/a~b_c-d.py"),
    ("FILE:/x.py", b"FILE!/x.py"),
    ("file:", b""), ("", b""),
])
def test_encode_and_decode_round_trip(url, encoded):
    assert nf.EncodeUrl(url) == encoded
    assert nf.EncodeUrl(url.encode()) == encoded
    assert probe.call("EncodeUrl", url) == encoded
    back = url if ":" in url else "file:" + url
    assert nf.DecodeUrl(encoded) == back.encode()
    assert nf.DecodeUrl(encoded.decode()) == back.encode()


def test_a_file_name_that_is_not_utf8_keeps_its_bytes():
    # Such a name reaches here with its bad byte as a surrogate escape.
    url = "file:/d/\udce9t\udce9.py"
    assert nf.EncodeUrl(url) == probe.call("EncodeUrl", url) == b"/d/%e9t%e9.py"
    assert nf.DecodeUrl(b"/d/%e9t%e9.py") == b"file:/d/\xe9t\xe9.py"
    assert nf.SplitScopeNameFromSuffixes("\udce9|0|") == ("\udce9", 0, None)


def test_encoding_without_change_returns_the_bytes_themselves():
    url = b"/abs/path.py"
    assert nf.EncodeUrl(url) is url
    assert nf.DecodeUrl(url) == b"file:/abs/path.py"


@pytest.mark.parametrize("encoded, url", [
    (b"/a%2B%2b%21", b"file:/a++!"),  # escaped plus and bang survive; either digit case
    (b"/x%f", b"file:/x\x0f"),        # one digit at the very end
    (b"/x%+f", b"file:/x\x0f"),       # the interpreter's int() takes a sign
    (b"/x%-0", b"file:/x\x00"),
    (b"", b"file:"),
])
def test_decode_escapes(encoded, url):
    assert nf.DecodeUrl(encoded) == url


@pytest.mark.parametrize("encoded", [b"/x%", b"/x%zz", b"/x%-1", b"/x%\xc3\xa9"])
def test_decode_rejects_bad_escapes(encoded):
    with pytest.raises(ValueError):
        nf.DecodeUrl(encoded)


@pytest.mark.parametrize("call", [nf.EncodeUrl, nf.DecodeUrl, lambda v: probe.call("EncodeUrl", v)])
def test_url_operations_of_none_and_other_types(call):
    with pytest.raises(AttributeError):
        call(None)
    with pytest.raises(ValueError, match="Not bytes or unicode: 3"):
        call(3)


P = Loc("file:/p.py")


@pytest.mark.parametrize("info, loc, scope, expected", [
    (b":n3", P, "C|0|", b":u/p.py :sC|0| :n3"),
    (b":n3", P, b"C|0|", b":u/p.py :sC|0| :n3"),
    (b":n3", None, "", b":s :n3"),
    (b":n3", Loc("file:/a b:c"), None, b":ufile!/a+b!c :n3"),
    # Only the record's own leading prefixes count.
    (b":sC|0| :n3", P, "D|0|", b":u/p.py :sC|0| :n3"),
    (b":u/q.py :n3", P, "D|0|", b":sD|0| :u/q.py :n3"),
    (b":I(x is not None) :sC|0| :n3", P, "D|0|", b":u/p.py :I(x is not None) :sC|0| :n3"),
    (b":Of(':s', ':u')", P, "C|0|", b":u/p.py :sC|0| :Of(':s', ':u')"),
    (b":n1;:sC|0| :n2", None, "D|0|", b":sD|0| :n1;:sC|0| :n2"),
])
def test_prefix_with_location_and_scope(info, loc, scope, expected):
    assert nf.PrefixWithLocationAndScope(info, loc, scope) == expected
    assert nf.PrefixWithLocationAndScope(info_bytes=info, loc=loc, scope_name=scope) == expected
    assert probe.call("PrefixWithLocationAndScope", info, loc, scope) == expected


@pytest.mark.parametrize("info, loc, scope", [
    (b":n3", None, None),
    (b":sC|0| :u/q.py :n3", P, "D|0|"),
    (b":bint", P, "C"), (b":tint|3", P, "C"), (b":B:cint", P, "C"), (b":T", P, "C"),
])
def test_prefix_adds_nothing_and_returns_the_record_itself(info, loc, scope):
    assert nf.PrefixWithLocationAndScope(info, loc, scope) is info
    assert probe.call("PrefixWithLocationAndScope", info, loc, scope) is info


def test_prefix_errors():
    with pytest.raises(TypeError, match=r"Argument 'info_bytes' has incorrect type \(expected bytes, got str\)"):
        nf.PrefixWithLocationAndScope(":n3", None, "C")
    with pytest.raises(AttributeError):
        nf.PrefixWithLocationAndScope(None, None, None)
    with pytest.raises(AttributeError, match="fUrl"):
        nf.PrefixWithLocationAndScope(b":n3", object(), None)
    with pytest.raises(ValueError, match="Not bytes or unicode"):
        nf.PrefixWithLocationAndScope(b":n3", None, 3)


@pytest.mark.parametrize("ibytes, prefixes, rest", [
    (b":I(x is None) :u/p.py :sC[a, b] :n3", [b":I(x is None)", b":u/p.py", b":sC[a, b]"], b":n3"),
    (b":B:cint", [b":B"], b":cint"),
    (b":T", [b":T"], b""),
    (b":I(x is None :n3", [b":I(x is None :n3"], b""),
    (b":u :n3", [b":u"], b":n3"),
    (b":sC :n1;:sD :n2", [b":sC"], b":n1;:sD :n2"),
    (b":sC :sC :n1", [b":sC", b":sC"], b":n1"),
])
def test_pop_leading_prefixes(ibytes, prefixes, rest):
    assert nf.PopLeadingPrefixes(ibytes) == (prefixes, rest)
    assert probe.call("PopLeadingPrefixes", ibytes) == (prefixes, rest)


@pytest.mark.parametrize("ibytes", [b":n3 :sC", b"", b"os.path"])
def test_pop_without_prefixes_returns_the_bytes_themselves(ibytes):
    popped, rest = nf.PopLeadingPrefixes(ibytes)
    assert popped is None and rest is ibytes


def test_pop_errors():
    with pytest.raises(TypeError, match=r"Argument 'ibytes' has incorrect type \(expected bytes, got str\)"):
        nf.PopLeadingPrefixes(":sC :n3")
    with pytest.raises(AttributeError):
        nf.PopLeadingPrefixes(None)


def test_prefixed_record_pops_back():
    info = nf.BuildConditionalInfo("a < b", nf.PrefixWithLocationAndScope(b":n3", P, "C|0|"))
    assert info == b":I(a < b) :u/p.py :sC|0| :n3"
    prefixes, rest = nf.PopLeadingPrefixes(info)
    assert rest == b":n3"
    assert [p[:2] for p in prefixes] == [b":I", b":u", b":s"]
    assert nf.DecodeUrl(prefixes[1][2:]) == b"file:/p.py"


def test_build_conditional_info():
    assert nf.BuildConditionalInfo(b"x", b":I(y) :n1") == b":I(x) :I(y) :n1"
    assert nf.BuildConditionalInfo(cond="\u00e9", info=b":n1") == b":I(\xc3\xa9) :n1"
    for cond, info in [(None, b":n1"), ("x", ":n1")]:
        with pytest.raises(TypeError):
            nf.BuildConditionalInfo(cond, info)


@pytest.mark.parametrize("url, expected", [("file:/a.pyi", True), ("file:/a.py", False), ("file:/a.PYI", False)])
def test_is_pyi_fileloc(url, expected):
    assert nf.IsPyiFileloc(Loc(url)) is expected


def test_is_pyi_fileloc_without_url():
    with pytest.raises(AttributeError):
        nf.IsPyiFileloc(object())
