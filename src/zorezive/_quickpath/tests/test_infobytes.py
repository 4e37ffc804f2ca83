import math
import os
import struct
import subprocess
import sys

import pytest

from zorezive import _quickpath as qp
from vorntest import quickpath_user as user

join = user.join


@pytest.mark.parametrize("info1, info2, expected", [
    (b"a;c", b"b", b"a;b;c"),
    (b"a;b", b"b;c", b"a;b;c"),
    (b"a;a", b"b", b"a;a;b"),
    (b"x(1;2);y", b"w", b"w;x(1;2);y"),
    (b"k'1;2';z", b"m", b"k'1;2';m;z"),
    (b"b", b"a;c;a", b"a;b;c;a"),
    (b"abc", b"ab", b"ab;abc"),
    (b"\xc3x", b"zz", b"zz;\xc3x"),
    (b";b", b"a", b"a;b"),
    (b"a;;c", b"b", b"a;;b;c"),
    (b"a;", b"b", b"a;b"),
    (b"x('a", b"w", b"w;x('a"),  # an unfinished literal runs to the end
])
def test_join_sorted_info_bytes(info1, info2, expected):
    assert join(info1, info2) == expected


def test_join_large_inputs_match_small_ones():
    small1, small2 = b"a1;c3", b"b2;d4"
    pad = b"q" * 3000
    big = join(small1 + b";" + pad, small2 + b";" + pad)
    assert big == b"a1;b2;c3;d4;" + pad
    assert len(small1 + pad) + len(small2 + pad) + 1 >= 4000


def test_join_empty_returns_other_argument_itself():
    other = b"a;b"
    assert join(b"", other) is other
    assert join(other, b"") is other
    assert join(b"", None) is None


@pytest.mark.parametrize("flags", [[], ["-O"]])
def test_join_sizes_its_output_by_the_bytes_not_by_len(flags):
    # A bytes subclass may report any length; the output buffer must still
    # hold what the merge writes, with or without the bound assertions.
    code = ("from vorntest import quickpath_user as user\n"
            "class Short(bytes):\n"
            "    def __len__(self): return 1\n"
            "print(user.join(Short(b'a;' * 3000 + b'c'), b'b') == b'a;' * 3000 + b'b;c')\n")
    run = subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (run.returncode, run.stdout) == (0, "True\n"), run.stderr


@pytest.mark.parametrize("info1, info2, exc, message", [
    (None, b"a", TypeError, "object of type 'NoneType' has no len()"),
    (b"a", None, TypeError, "object of type 'NoneType' has no len()"),
    ("a", b"b", TypeError, "expected bytes, str found"),
])
def test_join_errors(info1, info2, exc, message):
    with pytest.raises(exc) as info:
        join(info1, info2)
    assert str(info.value) == message


@pytest.mark.parametrize("text, pos, expected", [
    (b"x 'a;b' y", 2, 7),
    (b"x '''a\n'b''' y", 2, 12),
    (b"'ab\ncd'", 0, 7),      # only a line break at the end of the text ends a single-quoted literal
    (b"'ab\n", 0, 3),
    (b"'abc", 0, 4),
    (b"'a'", 10, 3),          # past the end: the end, not a window of negative size
    (b"'a'", -2, -2 + 3),
])
def test_find_string_end(text, pos, expected):
    assert user.string_end(text, pos) == expected


@pytest.mark.parametrize("text, sep, bounds, expected", [
    (b"a;b;c", b";", (), [1, 3]),
    (b"f(a;b);'x;y';[;];c", b";", (), [6, 12, 16]),
    (b"a::b:c", b"::", (), [1]),
    (b"a;b;c;d", b";", (2, 5), [3]),
    (b"a;b", b"", (), []),
    (None, b";", (), []),
    (b")a;b", b";", (), []),   # depth below zero hides every separator
    (b"(;", b"(", (), [0]),     # the separator test comes first
])
def test_non_nested_scan(text, sep, bounds, expected):
    assert user.separators(text, sep, *bounds) == expected


def test_non_nested_scan_refuses_none_separator():
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        user.separators(b"a", None)


@pytest.mark.parametrize("sub, whole, expected", [
    (b"", b"abc", True), (b"bc", b"abc", True), (b"x", b"abc", False), (b"c", b"ab\x00c", False),
])
def test_str_in_str(sub, whole, expected):
    assert qp.StrInStr(sub, whole) is expected
    assert qp.StrInStr(whole=whole, sub=sub) is expected


@pytest.mark.parametrize("sub, whole", [("a", b"a"), (b"a", "a"), (bytearray(b"a"), b"a")])
def test_str_in_str_refuses(sub, whole):
    with pytest.raises(TypeError, match="Both sub and whole must be strings"):
        qp.StrInStr(sub, whole)


@pytest.mark.parametrize("c, alnum, digit", [
    (ord("a"), True, False), (ord("Z"), True, False), (ord("5"), True, True), (ord("_"), False, False),
    (-61, False, False), (127, False, False), (0, False, False),
])
def test_byte_classes(c, alnum, digit):
    assert (qp.IsAlnum(c), qp.IsDigit(c)) == (alnum, digit)


@pytest.mark.parametrize("c, exc", [(128, OverflowError), (-129, OverflowError), (2 ** 70, OverflowError),
                                    ("a", TypeError)])
def test_byte_classes_refuse(c, exc):
    for fn in (qp.IsAlnum, qp.IsDigit):
        with pytest.raises(exc):
            fn(c)


def test_set_inplace_or():
    s = {1}
    assert qp.PySet_InplaceOr(s, {2}) is True and s == {1, 2}
    assert qp.PySet_InplaceOr(set_obj=s, to_add=frozenset({1})) is False


@pytest.mark.parametrize("set_obj, to_add, message", [
    (None, {1}, "object of type 'NoneType' has no len()"),
    (frozenset(), {1}, "Argument 'set_obj' has incorrect type (expected set, got frozenset)"),
    (set(), [1], "unsupported operand type(s) for |=: 'set' and 'list'"),
])
def test_set_inplace_or_refuses(set_obj, to_add, message):
    with pytest.raises(TypeError) as info:
        qp.PySet_InplaceOr(set_obj, to_add)
    assert str(info.value) == message


def test_double_bits():
    assert qp.ULongLongValueForDoubleBits(1.0) == 1023 << 52
    assert qp.ULongLongValueForDoubleBits(-0.0) == 1 << 63
    assert qp.ULongLongValueForDoubleBits(2) == 1 << 62
    assert qp.DoubleValueForULongLongBits(1023 << 52) == 1.0
    assert qp.DoubleValueForULongLongBits(2 ** 64 - 1) != qp.DoubleValueForULongLongBits(2 ** 64 - 1)
    nan = qp.DoubleValueForPyIntBits(-1)
    assert math.isnan(nan) and struct.pack("<d", nan) == b"\xff" * 8
    assert qp.DoubleValueForPyIntBits(-(1 << 63) + (1023 << 52)) == -1.0
    with pytest.raises(OverflowError, match="can't convert negative value to unsigned PY_LONG_LONG"):
        qp.DoubleValueForULongLongBits(-1)
    with pytest.raises(OverflowError):
        qp.DoubleValueForULongLongBits(2 ** 64)
    with pytest.raises(TypeError):
        qp.ULongLongValueForDoubleBits("1.0")


def test_locations_equal_is_identity():
    a, b = [1], [1]
    assert qp.LocationsEqual(a, a) is True
    assert qp.LocationsEqual(loc1=a, loc2=b) is False
