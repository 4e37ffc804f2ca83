"""Reference cycles through each collectable class of zorezive.lexfeed, one
per field a script can reach (see src/common/tests/test_every_module.py).

A row's text and a tokenizer's fragment take only bytes (or None), and the
token views only integers: no cycle passes through them. What every
instance does hold is its class, which a subclass can make part of a cycle."""
from cycletools import through_class
from zorezive.lexfeed import PLUS, CPythonTokenizer, CTokenizer, kDefaultOperators, tOperatorTableEntry


def _list_field(name):
    def make(canary):
        tok = CPythonTokenizer(b"x", kDefaultOperators)
        getattr(tok, name).append([tok, canary])

    make.__name__ = f"python_tokenizer_through_{name}"
    return make


def python_tokenizer_through_operator_index(canary):
    # The operator search keeps the table's rows as they were when it indexed
    # them; the held list stays there after the table lets it go.
    tok = CPythonTokenizer(b"+", kDefaultOperators)
    tok.fSortedOpTable.append([tok, canary])
    assert tok.NextToken() and tok.fTokType == PLUS
    tok.fSortedOpTable.pop()


def python_tokenizer_through_table_after_reading(canary):
    # Operators read while the tokenizer alone held its table: handed out
    # now, the list must be followed by the collector again.
    tok = CPythonTokenizer(b"+ +", kDefaultOperators)
    assert tok.NextToken() and tok.NextToken() and tok.fTokType == PLUS
    tok.fSortedOpTable.append([tok, canary])


CYCLES = {
    "zorezive.lexfeed.tOperatorTableEntry": [through_class(tOperatorTableEntry, PLUS, b"+")],
    "zorezive.lexfeed.CTokenizer": [through_class(CTokenizer, b"x")],
    "zorezive.lexfeed.CPythonTokenizer": [
        _list_field("fSortedOpTable"),
        _list_field("_fOperatorBytesList"),
        python_tokenizer_through_operator_index,
        python_tokenizer_through_table_after_reading,
        through_class(CPythonTokenizer, b"x", kDefaultOperators),
    ],
}
