"""Argument-list text read by hand into argument records: positions,
prefixes, names, hints and values, and the separators that are no keyword
or hint separator."""
import pytest

from zorezive import typesolver as ts


def fields(record):
    return (record.name, record.pos_index, record.prefix, record.type_hint, record.value)


@pytest.mark.parametrize("text, defining, expected", [
    ("", False, []),
    ("  ", False, []),
    ("a, b=2, *c, **d", False, [(None, 0, None, None, "a"), ("b", 1, None, None, "2"), (None, 2, "*", None, "c"),
                                (None, 3, "**", None, "d")]),
    ("f(a, b), c", False, [(None, 0, None, None, "f(a, b)"), (None, 1, None, None, "c")]),
    ("a,", False, [(None, 0, None, None, "a"), (None, 1, None, None, "")]),
    ("self, x: int = 0, *args, **kw", True, [("self", 0, None, None, None), ("x", 1, None, "int", "0"),
                                             ("*args", 2, "*", None, None), ("**kw", 3, "**", None, None)]),
    ("a, /, b", True, [("a", 0, None, None, None), ("/", 1, None, None, None), ("b", 2, None, None, None)]),
    # A comparison is no keyword; a ":" after the "=" is no hint separator.
    ("a == b, c != d, e <= f", False, [(None, 0, None, None, "a == b"), (None, 1, None, None, "c != d"),
                                       (None, 2, None, None, "e <= f")]),
    ("f=lambda: 0", True, [("f", 0, None, None, "lambda: 0")]),
    ("x: Dict[str, int] = {}", True, [("x", 0, None, "Dict[str, int]", "{}")]),
    ("k='a=b'", False, [("k", 0, None, None, "'a=b'")]),
])
def test_parse_args(text, defining, expected):
    assert [fields(record) for record in ts._ParseArgs(text, defining)] == expected


def test_parse_one_arg_and_bytes():
    assert fields(ts._ParseOneArg(b"n=1", 4, False)) == ("n", 4, None, None, "1")
    assert [fields(r) for r in ts._ParseArgs(b"a, b")] == [(None, 0, None, None, "a"), (None, 1, None, None, "b")]
    with pytest.raises(TypeError):
        ts._ParseOneArg("a", 0)
