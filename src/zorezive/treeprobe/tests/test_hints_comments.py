"""Type comments: the hint text cut out of a comment with its columns kept,
the signature comment rewritten as the tokens of a dummy def, and the
comment that belongs to a statement (the one on its last row)."""
import pytest

from hinting import hint_walker, hints  # noqa: F401 (fixtures)
from zorezive import treeprobe as tp


@pytest.mark.parametrize("comment, hint", [
    ("#type:int", " " * 6 + "int"),
    ("# type: int", " " * 8 + "int"),
    ("# type: int  # a note", " " * 8 + "int"),
    ("## type: int", " " * 9 + "int"),
    ("# type: List[int]  # type: str", " " * 8 + "List[int]"),
    ("# type:", ""),
    ("# type: ignore", None),
    ("#  type:   ignore  # why", None),
    ("# type: ignore[attr-defined, misc]", None),
    ("# type: ignored[x]", " " * 8 + "ignored[x]"),
    ("# Type: int", None),
    ("# this type: int", None),
    ("#: type: int", None),
    ("# a note", None),
])
def test_the_hint_of_a_comment_keeps_its_columns(hint_walker, comment, hint):
    assert hint_walker._GetHintFromComment(comment) == hint


@pytest.mark.parametrize("hint, toks, offsets", [
    ("(int, str) -> bool", "def function ( a : int , a : str ) -> bool :",
     [-13, -9, 0, 1, 1, 1, 4, 6, 6, 6, 9, 11, 14, 18]),
    ("(...) -> None", "def function ( ) -> None :", [-13, -9, 0, 4, 6, 9, 13]),
    ("(Dict[str, int], List[str]) -> None",
     "def function ( a : Dict [ str , int ] , a : List [ str ] ) -> None :", None),
    ("(*str, **int) -> None", "def function ( * a : str , ** a : int ) -> None :", None),
    ("int", "def function int :", [-13, -9, 0, 3]),
])
def test_a_signature_comment_is_rewritten_as_a_dummy_def(hint_walker, hint, toks, offsets):
    rewritten_toks, rewritten_offsets = hint_walker._RewriteFuncdefCommentHint(hint)
    assert rewritten_toks == toks.split()
    assert len(rewritten_offsets) == len(rewritten_toks)
    if offsets is not None:
        assert rewritten_offsets == offsets


def test_a_parsed_signature_is_the_dummy_def(hint_walker):
    tree = hint_walker._ParseFuncdefCommentHint("(int, List[str]) -> bool", 0)
    try:
        assert isinstance(tree, tp.CFuncdefStmt)
        records = tp.GetDefiningArgInfoList(tree.GetParameters())
        assert [(r.name.fText, type(r.type_expr).__name__) for r in records] == [("a", "CNameLiteral"),
                                                                                   ("a", "CAtomExpr")]
        assert tree.GetReturnType().fText == "bool"
    finally:
        tp.FinishedWithNode(tree)


def test_the_type_comment_of_a_statement_is_on_its_last_row(hints):
    source = 'x = """one\ntwo\nthree"""  # type: str'
    assert hints(source).equivs == [(b"x", b":ystr")]
    # Another comment on the last row of a line without type comments is not read.
    assert hints('x = """one\ntwo"""  # not a hint').equivs == []


@pytest.mark.parametrize("method, args", [
    ("_GetHintFromComment", (b"# type: int",)),
    ("_ParseHint", ("int", "0", True)),
    ("_ProcessNameAndHintNodes", (tp.CNode(), None, False)),
    ("_ProcessFuncdefComment", ("(int) -> str", 0, "line", True)),
    ("_ProcessArgSpecificComment", (None,)),
])
def test_the_script_face_checks_its_arguments(hint_walker, method, args):
    with pytest.raises(TypeError):
        getattr(hint_walker, method)(*args)
