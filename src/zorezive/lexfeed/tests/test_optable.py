"""Token-type integers, operator table rows and the default table."""
import pytest

import zorezive.lexfeed as lexfeed
from zorezive.lexfeed import tOperatorTableEntry as Row


@pytest.mark.parametrize("name, value", [
    ("ENDMARKER", 0), ("NAME", 1), ("NEWLINE", 4), ("DEDENT", 6), ("LPAR", 7),
    ("VBAR", 18), ("BACKQUOTE", 25), ("DOUBLESTAREQUAL", 47), ("ELLIPSIS", 52),
    ("AWAIT", 53), ("ASYNC", 54), ("OP", 200), ("ERRORTOKEN", 201),
    ("COMMENT", 202), ("BACKSLASH", 203),
])
def test_token_type_integers(name, value):
    assert getattr(lexfeed, name) == value
    assert type(getattr(lexfeed, name)) is int


def test_default_table_rows_match_their_type_names():
    rows = lexfeed.kDefaultOperators
    assert len(rows) == 47
    assert (rows[0].type, rows[0].text) == (7, b"(")
    assert (rows[-1].type, rows[-1].text) == (203, b"\\")
    expected = {
        "LPAR": b"(", "RPAR": b")", "LSQB": b"[", "RSQB": b"]", "COLON": b":",
        "COMMA": b",", "SEMI": b";", "PLUS": b"+", "MINUS": b"-", "STAR": b"*",
        "SLASH": b"/", "VBAR": b"|", "AMPER": b"&", "LESS": b"<", "GREATER": b">",
        "EQUAL": b"=", "DOT": b".", "PERCENT": b"%", "BACKQUOTE": b"`",
        "LBRACE": b"{", "RBRACE": b"}", "EQEQUAL": b"==", "NOTEQUAL": b"!=",
        "LESSEQUAL": b"<=", "GREATEREQUAL": b">=", "TILDE": b"~",
        "CIRCUMFLEX": b"^", "LEFTSHIFT": b"<<", "RIGHTSHIFT": b">>",
        "DOUBLESTAR": b"**", "PLUSEQUAL": b"+=", "MINEQUAL": b"-=",
        "STAREQUAL": b"*=", "SLASHEQUAL": b"/=", "PERCENTEQUAL": b"%=",
        "AMPEREQUAL": b"&=", "VBAREQUAL": b"|=", "CIRCUMFLEXEQUAL": b"^=",
        "LEFTSHIFTEQUAL": b"<<=", "RIGHTSHIFTEQUAL": b">>=",
        "DOUBLESTAREQUAL": b"**=", "DOUBLESLASH": b"//",
        "DOUBLESLASHEQUAL": b"//=", "AT": b"@", "RARROW": b"->",
        "ELLIPSIS": b"...", "BACKSLASH": b"\\",
    }
    assert [(r.type, r.text) for r in rows] == [
        (getattr(lexfeed, name), text) for name, text in expected.items()]


def test_sorted_default_table_puts_extensions_after_their_prefix():
    texts = [r.text for r in sorted(lexfeed.kDefaultOperators)]
    assert texts == [
        b"!=", b"%", b"%=", b"&", b"&=", b"(", b")", b"*", b"**", b"**=", b"*=",
        b"+", b"+=", b",", b"-", b"-=", b"->", b".", b"...", b"/", b"//", b"//=",
        b"/=", b":", b";", b"<", b"<<", b"<<=", b"<=", b"=", b"==", b">", b">=",
        b">>", b">>=", b"@", b"[", b"\\", b"]", b"^", b"^=", b"`", b"{", b"|",
        b"|=", b"}", b"~"]


@pytest.mark.parametrize("left, right, lt, eq", [
    (Row(7, b"("), Row(7, b"("), False, True),
    (Row(7, b"("), Row(8, b"("), True, False),
    (Row(8, b"("), Row(7, b"("), False, False),
    (Row(16, b"*"), Row(36, b"**"), True, False),
    (Row(36, b"**"), Row(47, b"**="), True, False),
    (Row(47, b"**="), Row(39, b"*="), True, False),
    (Row(1, b"\xff"), Row(1, b"a"), False, False),  # bytes compare unsigned
    (Row(5, b"a"), Row(2**32 - 1, b"a"), True, False),  # types compare unsigned
])
def test_rows_order_by_text_then_type(left, right, lt, eq):
    assert (left < right, left == right, left != right) == (lt, eq, not eq)
    assert (left <= right) == (lt or eq)
    assert (left > right) == (not lt and not eq)
    assert (left >= right) == (not lt)


@pytest.mark.parametrize("other", [None, 5, "(", b"(", (7, b"(")])
def test_a_row_equals_and_precedes_every_non_row(other):
    row = Row(7, b"(")
    assert (row == other, row != other) == (True, False)
    assert (row < other, row <= other) == (True, True)
    assert (row > other, row >= other) == (False, False)


def test_subclass_instances_count_as_rows():
    class MyRow(Row):
        pass
    assert MyRow(7, b"(") == Row(7, b"(")
    assert (Row(7, b"(") == MyRow(8, b"(")) is False


def test_constructor_by_keyword_and_unlisted_types():
    row = Row(text=b"<>", type=1000)
    assert (row.type, row.text) == (1000, b"<>")
    assert Row(True, b"x").type == 1


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((-1, b"x"), {}, OverflowError, "can't convert negative value to enum tTokenType"),
    ((2**32, b"x"), {}, OverflowError, "value too large to convert to enum tTokenType"),
    ((2**70, b"x"), {}, OverflowError, "value too large to convert to enum tTokenType"),
    ((1.5, b"x"), {}, TypeError, None),
    ((7, "x"), {}, TypeError, "Argument 'text' has incorrect type (expected bytes, got str)"),
    ((7, bytearray(b"x")), {}, TypeError,
     "Argument 'text' has incorrect type (expected bytes, got bytearray)"),
    ((7, None), {}, TypeError, "object of type 'NoneType' has no len()"),
    ((7,), {}, TypeError, "__init__() takes exactly 2 positional arguments (1 given)"),
    ((7, b"x", 1), {}, TypeError, "__init__() takes exactly 2 positional arguments (3 given)"),
    ((), {"type": 7, "txt": b"x"}, TypeError, None),
    ((-1, "x"), {}, OverflowError, None),  # the type is converted first
])
def test_constructor_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        Row(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message


def test_bytes_subclass_text_is_refused():
    class B(bytes):
        pass
    with pytest.raises(TypeError, match=r"expected bytes, got B"):
        Row(7, B(b"("))


def test_empty_operator_text_is_refused():
    # An empty text would match everywhere without moving the cursor.
    with pytest.raises(ValueError):
        Row(7, b"")
    row = Row(7, b"(")
    with pytest.raises(ValueError):
        row.text = b""
    assert row.text == b"("


def test_assigning_and_deleting_fields():
    row = Row(7, b"(")
    row.text = b"[["
    row.type = 9
    assert (row.type, row.text) == (9, b"[[")
    del row.text
    assert row.text is None
    with pytest.raises(TypeError, match=r"^Expected bytes, got str$"):
        row.text = "("
    with pytest.raises(OverflowError, match="negative"):
        row.type = -3
    with pytest.raises(NotImplementedError, match="__del__"):
        del row.type
    assert not hasattr(row, "text_len")


def test_rows_with_none_text_answer_equality_but_not_order():
    a, b = Row(7, b"("), Row(7, b"(")
    a.text = None
    assert (a == b, a != b) == (False, True)
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        b >= a
    c = Row(8, b"x")
    c.text = None
    assert a < c  # both texts None: the types decide


def test_default_table_is_one_shared_list():
    import importlib
    again = importlib.import_module("zorezive.lexfeed")
    assert again.kDefaultOperators is lexfeed.kDefaultOperators
