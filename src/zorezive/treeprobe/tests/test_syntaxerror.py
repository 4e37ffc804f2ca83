"""CreateSyntaxError: a SyntaxError object located at a token of a logical
line (or at a position pair), returned rather than raised."""
import pytest

from zorezive import treeprobe as tp
from zorezive.stanza import CStanza
from zorezive.textkit import TextPosInfo


def stanza(toks, positions):
    return CStanza(0, 1, 1, tuple(toks), tuple(positions), 0, 0, False, " ".join(toks))


# Token 2 lies at row 10, column 6.
LINE = stanza(["a", "=", "bcd"], [(10, 0), (10, 2), (10, 6)])


def where(error):
    return error.lineno, error.offset


@pytest.mark.parametrize("line, context, pos_info, expected", [
    (stanza([], []), 3, None, (1, 1)),
    (stanza([], []), (4, 7), None, (1, 1)),
    (LINE, (4, 7), None, (5, 8)),
    (LINE, 2, None, (11, 7)),
    (LINE, 2, TextPosInfo(0, 3, 3), (11, 10)),
    (LINE, 2, TextPosInfo(2, 3, 3), (13, 4)),
    (LINE, 3, None, (11, 10)),
    (LINE, 3, TextPosInfo(2, 3, 3), (11, 10)),
    (stanza(["x", "=", "\u00e9"], [(10, 0), (10, 2), (10, 6)]), 3, None, (11, 9)),
])
def test_the_error_lies_at_the_token_one_based(line, context, pos_info, expected):
    error = tp.CreateSyntaxError("bad", line, context, pos_info)
    assert type(error) is SyntaxError and where(error) == expected


def test_the_error_carries_message_file_and_line_text():
    error = tp.CreateSyntaxError("invalid syntax", LINE, 0)
    assert error.msg == "invalid syntax" and error.filename == "<string>"
    assert error.text == "a = " + " " * 2 + "bcd"
    assert error.args == ("invalid syntax", ("<string>", 11, 1, error.text))


def test_a_context_that_is_no_index_fails():
    with pytest.raises(TypeError):
        tp.CreateSyntaxError("bad", LINE, "2")
    with pytest.raises(TypeError):
        tp.CreateSyntaxError("bad", ["a"], 0)
