"""CStatement fields and _CalcStmtIndentLevel."""
import pytest

from zorezive.clausewalk import CStatement, _CalcStmtIndentLevel


def test_new_record_is_empty():
    stmt = CStatement()
    assert (stmt.fFirstLine, stmt.fLineCount, stmt.fIndentLevel) == (0, 0, 0)
    assert (stmt.fUtf8, stmt.fScopeName, stmt.fToks, stmt.fLocalScopeDefined) == (None, None, None, None)
    with pytest.raises(TypeError):
        CStatement(1)


@pytest.mark.parametrize("field, good, bad, expected", [
    ("fUtf8", b"x\n", "x", "Expected bytes, got str"),
    ("fScopeName", b"C", 1, "Expected bytes, got int"),
    ("fLocalScopeDefined", b"f", bytearray(b"f"), "Expected bytes, got bytearray"),
    ("fToks", [b"x"], (b"x",), "Expected list, got tuple"),
])
def test_object_fields(field, good, bad, expected):
    stmt = CStatement()
    setattr(stmt, field, good)
    assert getattr(stmt, field) is good
    with pytest.raises(TypeError, match=expected):
        setattr(stmt, field, bad)
    assert getattr(stmt, field) is good
    delattr(stmt, field)
    assert getattr(stmt, field) is None


@pytest.mark.parametrize("field", ["fFirstLine", "fLineCount", "fIndentLevel"])
def test_integer_fields(field):
    stmt = CStatement()
    setattr(stmt, field, True)
    assert getattr(stmt, field) == 1
    setattr(stmt, field, -7)
    assert getattr(stmt, field) == -7
    with pytest.raises(TypeError):
        setattr(stmt, field, 1.5)
    with pytest.raises(NotImplementedError):
        delattr(stmt, field)


def stmt_with(text):
    stmt = CStatement()
    stmt.fUtf8 = text
    return stmt


@pytest.mark.parametrize("text, tab_size, level", [
    (b"    x\n", 8, 4),
    (b"\tx\n", 8, 8),
    (b"  \tx\n", 8, 8),
    (b"\t\tx\n", 8, 16),
    (b"\t  x\n", 8, 10),
    (b"", 8, 0),
    (b"\n    x", 8, 0),
    (b" \t x", 4, 5),
    (b"  x", 0, 2),
])
def test_indent_level(text, tab_size, level):
    stmt = stmt_with(text)
    assert _CalcStmtIndentLevel(stmt, tab_size=tab_size) is None
    assert stmt.fIndentLevel == level


def test_indent_level_default_tab_size_and_any_object():
    class Plain:
        fUtf8 = b"\t x"
    plain = Plain()
    _CalcStmtIndentLevel(plain)
    assert plain.fIndentLevel == 9
    _CalcStmtIndentLevel(plain, 2.0)  # any number: the walk uses its arithmetic
    assert plain.fIndentLevel == 3.0


def test_indent_level_with_a_huge_tab_size_is_exact():
    class Plain:
        fUtf8 = b"\t\t x"
    plain = Plain()
    _CalcStmtIndentLevel(plain, 2**62)
    assert plain.fIndentLevel == 2**63 + 1


@pytest.mark.parametrize("stmt, tab_size, error", [
    (object(), 8, AttributeError),
    (CStatement(), 8, TypeError),
    (stmt_with(b"\tx"), 0, ZeroDivisionError),
])
def test_indent_level_errors(stmt, tab_size, error):
    with pytest.raises(error):
        _CalcStmtIndentLevel(stmt, tab_size)
