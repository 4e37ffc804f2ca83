"""Reference cycles through each collectable class of zorezive.clausewalk,
one per field a script can reach (see src/common/tests/test_every_module.py).

A statement's text and names are bytes or None: no cycle passes through
them."""
import zorezive.lexfeed as lexfeed
from cycletools import through_class
from zorezive.clausewalk import CStatement, CStatementReader


def statement_through_toks(canary):
    stmt = CStatement()
    stmt.fToks = [stmt, canary]


def reader_through_readline_func(canary):
    held = [canary]
    held.append(CStatementReader(held.copy))  # the bound method holds `held`


def reader_through_text_parts(canary):
    # The reader keeps each line it loads before it checks that it is bytes.
    lines = []
    reader = CStatementReader(lines.pop)
    lines.append([reader, canary])
    try:
        reader._GetMoreUtf8()
    except TypeError:
        pass
    else:
        raise AssertionError("a line that is no bytes was taken")


def reader_through_tokenizer(canary):
    # Each reader makes its tokenizer from lexfeed's class as the module has
    # it at that moment, so a script can hand it one of its own.
    made = []

    class Recording(lexfeed.CPythonTokenizer):
        def __init__(self, *args):
            super().__init__(*args)
            made.append(self)

    saved = lexfeed.CPythonTokenizer
    lexfeed.CPythonTokenizer = Recording
    try:
        reader = CStatementReader(None)
    finally:
        lexfeed.CPythonTokenizer = saved
    made.pop().held = (reader, canary)


CYCLES = {
    "zorezive.clausewalk.CStatement": [statement_through_toks, through_class(CStatement)],
    "zorezive.clausewalk.CStatementReader": [reader_through_readline_func, reader_through_text_parts,
                                             reader_through_tokenizer],
}
