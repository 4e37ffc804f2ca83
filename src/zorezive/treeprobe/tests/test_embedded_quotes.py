"""StripPyQuotes: a literal's contents with the prefix and suffix around
them, prefix + stripped + suffix always being the text."""
import random

import pytest

from zorezive.treeprobe import StripPyQuotes

Q, D = "'", '"'


@pytest.mark.parametrize("txt, stripped, prefix, suffix", [
    ("", "", "", ""),
    (Q, Q, "", ""),
    ("foo", "foo", "", ""),
    ("buff", "buff", "", ""),                 # all prefix letters, nothing left
    ("'abc'", "abc", Q, Q),
    ("rb'x'", "x", "rb" + Q, Q),
    ("Fu'x'", "x", "Fu" + Q, Q),              # any run of prefix letters
    ('"abc' + Q, '"abc' + Q, "", ""),          # opened by ", closed by ': unterminated
    (D * 2, "", D, D),
    (D * 3, D * 3, "", ""),                   # an unterminated triple quote
    (D * 5, D * 5, "", ""),
    (D * 6, "", D * 3, D * 3),
    ("'''a'''", "a", Q * 3, Q * 3),
    ("'a\\'", "a\\", Q, Q),                   # only the last character is compared
    ("x'a'", "x'a'", "", ""),
])
def test_the_quotes_around_a_literal(txt, stripped, prefix, suffix):
    assert StripPyQuotes(txt) == (stripped, prefix, suffix)
    assert StripPyQuotes(txt.encode()) == (stripped.encode(), prefix.encode(), suffix.encode())


@pytest.mark.parametrize("txt, stripped, prefix, suffix", [
    ('"abc' + Q, "abc" + Q, D, ""),
    (D * 3, "", D * 3, ""),
    (D * 5, D * 2, D * 3, ""),
    ("f'''{x}\n", "{x}\n", "f" + Q * 3, ""),
    ("r'x", "x", "r" + Q, ""),
    ("'x'", "x", Q, Q),
    ("foo", "foo", "", ""),
])
def test_an_unterminated_literal_keeps_its_contents_to_the_end(txt, stripped, prefix, suffix):
    assert StripPyQuotes(txt, unterminated_ok=True) == (stripped, prefix, suffix)
    assert StripPyQuotes(txt, True) == (stripped, prefix, suffix)


def test_prefix_stripped_and_suffix_always_make_the_text():
    alphabet = ["'", '"', "r", "b", "f", "U", "a", "\\", "\n", "é", "{"]
    rng = random.Random(13)
    for _ in range(20000):
        txt = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 9)))
        for unterminated_ok in (False, True):
            stripped, prefix, suffix = StripPyQuotes(txt, unterminated_ok)
            assert prefix + stripped + suffix == txt
            assert (prefix == "") == (suffix == "") or unterminated_ok
            data = txt.encode()
            assert b"".join(StripPyQuotes(data, unterminated_ok)[i] for i in (1, 0, 2)) == data


def test_only_text_is_taken():
    with pytest.raises(TypeError, match="Expected unicode, got NoneType"):
        StripPyQuotes(None)
    with pytest.raises(TypeError):
        StripPyQuotes()
