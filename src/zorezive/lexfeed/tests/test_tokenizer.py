"""The fragment tokenizers: tokens, strings across fragments, errors and the
operation table seen from a native importer."""
import gc
import os
import shutil
import subprocess
import sys
import weakref

import pytest

import vorntest.lexprobe as probe
import zorezive.lexfeed as lexfeed
from zorezive.lexfeed import CPythonTokenizer, CTokenizer, tOperatorTableEntry as Row

NAME, NUMBER, STRING, NEWLINE = 1, 2, 3, 4
ERR, COMMENT, BACKSLASH = 201, 202, 203


def spans(tok):
    out = []
    while tok.NextToken():
        out.append((tok.fTokType, tok.fTokStart, tok.fTokEnd))
    return out


def private_tokenizer():
    """A tokenizer whose operator table is already its own: the first operator
    search builds the index, the second takes the table over, so from here on
    the fast reader reads operators itself."""
    tok = CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    tok.SetFragment(b"()")
    spans(tok)
    return tok


def tokenize(fragment, table=None):
    return spans(CPythonTokenizer(fragment, lexfeed.kDefaultOperators if table is None else table))


def texts(fragment, table=lexfeed.kDefaultOperators):
    tok = CPythonTokenizer(fragment, table)
    out = []
    while tok.NextToken():
        out.append((tok.fTokType, tok.GetCurrentToken()))
    return out


@pytest.mark.parametrize("fragment, expected", [
    (b"x = 1\n", [(NAME, 0, 1), (22, 2, 3), (NUMBER, 4, 5), (NEWLINE, 5, 6)]),
    (b"a\r\nb", [(NAME, 0, 1), (NEWLINE, 1, 3), (NAME, 3, 4)]),
    (b"\n\r", [(NEWLINE, 0, 1), (NEWLINE, 1, 2)]),
    (b"# note\n", [(COMMENT, 0, 6), (NEWLINE, 6, 7)]),
    (b"x# a\rb", [(NAME, 0, 1), (COMMENT, 1, 4), (NEWLINE, 4, 5), (NAME, 5, 6)]),
    (b" \t\x0cx", [(NAME, 3, 4)]),
    (b"", []),
    (b"   ", []),
    # Runs of blanks before a token: tabs, a run longer than a block, a run
    # that ends at other white space or at the fragment's end.
    (b"\t\tx", [(NAME, 2, 3)]),
    (b"    x .y", [(NAME, 4, 5), (23, 6, 7), (NAME, 7, 8)]),
    (b" " * 40 + b"'s' # c\n", [(STRING, 40, 43), (COMMENT, 44, 47), (NEWLINE, 47, 48)]),
    (b"\t" * 20 + b"\x0b(", [(7, 21, 22)]),
    (b"  \t \xc2\xa0x", [(NAME, 6, 7)]),
    (b"   \t\r\n", [(NEWLINE, 4, 6)]),
    (b" " * 17 + b"\t", []),
    (b"\\\n", [(BACKSLASH, 0, 1), (NEWLINE, 1, 2)]),
    (b"f(a, *b)", [(NAME, 0, 1), (7, 1, 2), (NAME, 2, 3), (12, 3, 4), (16, 5, 6), (NAME, 6, 7), (8, 7, 8)]),
])
def test_token_spans(fragment, expected):
    assert tokenize(fragment) == expected


# A name that starts with a string prefix's letter: a string when the whole
# name before a quote is a prefix, else a name (and a string after it).
@pytest.mark.parametrize("fragment, expected", [
    (b"rb'x'", [(STRING, 0, 5)]),
    (b'Rb""', [(STRING, 0, 4)]),
    (b"f'", [(STRING, 0, 2)]),
    (b'u"', [(STRING, 0, 2)]),
    (b"fr'a", [(STRING, 0, 4)]),
    (b"bx'", [(NAME, 0, 2), (STRING, 2, 3)]),
    (b"ub'", [(NAME, 0, 2), (STRING, 2, 3)]),
    (b"bar'x'", [(NAME, 0, 3), (STRING, 3, 6)]),
    (b"b\xc3\xa9'", [(NAME, 0, 3), (STRING, 3, 4)]),
    (b"b.'", [(NAME, 0, 1), (23, 1, 2), (STRING, 2, 3)]),
    (b"x'a'", [(NAME, 0, 1), (STRING, 1, 4)]),
    (b"br", [(NAME, 0, 2)]),
    (b"b", [(NAME, 0, 1)]),
])
def test_names_and_string_prefixes(fragment, expected):
    assert tokenize(fragment) == expected
    assert tokenize(b"x " + fragment) == [(NAME, 0, 1)] + [(t, s + 2, e + 2) for t, s, e in expected]


# One space before a token is stepped over together with the read of the
# token's first byte: a space as the fragment's last byte, a space before
# other white space, before each kind of token and before bytes that hand
# the token to the full reader.
@pytest.mark.parametrize("fragment, expected", [
    (b"x ", [(NAME, 0, 1)]),
    (b" ", []),
    (b"x \n", [(NAME, 0, 1), (NEWLINE, 2, 3)]),
    (b" \r\n", [(NEWLINE, 1, 3)]),
    (b"a b", [(NAME, 0, 1), (NAME, 2, 3)]),
    (b"( )", [(7, 0, 1), (8, 2, 3)]),
    (b". ", [(23, 0, 1)]),
    (b" .", [(23, 1, 2)]),
    (b"  x", [(NAME, 2, 3)]),
    (b" \tx", [(NAME, 2, 3)]),
    (b" \x0bx", [(NAME, 2, 3)]),
    (b" \xc2\xa0x", [(NAME, 3, 4)]),
    (b" 'a'", [(STRING, 1, 4)]),
    (b" r'a'", [(STRING, 1, 5)]),
    (b" ux'", [(NAME, 1, 3), (STRING, 3, 4)]),
    (b" rb", [(NAME, 1, 3)]),
    (b" r", [(NAME, 1, 2)]),
    (b" .5", [(NUMBER, 1, 3)]),
    (b" .x", [(23, 1, 2), (NAME, 2, 3)]),
    (b" 1", [(NUMBER, 1, 2)]),
    (b" #c", [(COMMENT, 1, 3)]),
    (b" \\\n", [(BACKSLASH, 1, 2), (NEWLINE, 2, 3)]),
    (b" \xc3\xa9", [(NAME, 1, 3)]),
    (b" \xff", [(ERR, 1, 2)]),
    (b"x \x00", [(NAME, 0, 1), (ERR, 2, 3)]),
])
def test_tokens_after_one_space(fragment, expected):
    tok = private_tokenizer()
    tok.SetFragment(fragment)
    assert spans(tok) == expected
    assert tok._fNextPtr == b""  # the cursor ends at the fragment's end
    native = probe.read_fragments(private_tokenizer(), [fragment])
    assert [(t, text) for t, text, _ in native] == [(t, fragment[s:e]) for t, s, e in expected]


@pytest.mark.parametrize("fragment, types", [
    (b"**=", [47]),
    (b"*=", [39]),
    (b"->", [51]),
    (b"..", [23, 23]),
    (b"...", [52]),
    (b"....", [52, 23]),
    (b"<>", [20, 21]),
    (b":=", [11, 22]),
    (b"@=", [50, 22]),
    (b"<<=<=", [45, 30]),
    (b"//=", [49]),
    (b"!=", [29]),
    (b"`x`", [25, NAME, 25]),
    (b".5", [NUMBER]),
    (b"x.5", [NAME, NUMBER]),
    (b"1_000", [NUMBER, NAME]),
    (b"1e-5", [NUMBER]),
    (b"1E+5j", [NUMBER]),
    (b"0x1F", [NUMBER]),
    (b"0o17L", [NUMBER]),
    (b"1-5", [NUMBER, 15, NUMBER]),
    (b"1.e5.real", [NUMBER, NAME]),  # the dot and hex letters stay in a number
    (b"$x", [ERR]),
    (b"a ? b", [NAME, ERR, NAME]),
    (b"!x", [ERR]),
    (b"\x00(", [ERR]),
])
def test_token_types(fragment, types):
    assert [t for t, _, _ in tokenize(fragment)] == types


def test_error_tokens_run_to_white_space():
    assert texts(b"a ?+x\tb") == [(NAME, b"a"), (ERR, b"?+x"), (NAME, b"b")]
    assert texts(b"$x") == [(ERR, b"$x")]
    assert texts(b"$$y a?b\n") == [(ERR, b"$$y"), (NAME, b"a"), (ERR, b"?b"), (NEWLINE, b"\n")]
    # A combining mark or U+00B7 is no letter: it starts an error token.
    assert texts("e\u0301 a\u00b7b".encode()) == [(NAME, b"e"), (ERR, "\u0301".encode()), (NAME, b"a"),
                                                   (ERR, "\u00b7b".encode())]


@pytest.mark.parametrize("fragment, expected", [
    (b"rb'x'", [(STRING, b"rb'x'")]),
    (b'Rb"x"', [(STRING, b'Rb"x"')]),
    (b"ur'x'", [(STRING, b"ur'x'")]),
    (b"fr'{x}'", [(STRING, b"fr'{x}'")]),
    (b"BR'x' F'y' U'z'", [(STRING, b"BR'x'"), (STRING, b"F'y'"), (STRING, b"U'z'")]),
    (b"ru'x'", [(NAME, b"ru"), (STRING, b"'x'")]),
    (b"bf'x'", [(NAME, b"bf"), (STRING, b"'x'")]),
    (b"rbf'x'", [(NAME, b"rbf"), (STRING, b"'x'")]),
    (b"'a#b' # c", [(STRING, b"'a#b'"), (COMMENT, b"# c")]),
    (b"'abc\n", [(STRING, b"'abc\n")]),              # ends at the line break, no NEWLINE follows
    (b"'abc\r\nx", [(STRING, b"'abc\r"), (NEWLINE, b"\n"), (NAME, b"x")]),
    (b"'a\\\nb' c", [(STRING, b"'a\\\nb'"), (NAME, b"c")]),  # escaped line break
    # Before CR LF the backslash escapes the CR only, and the LF ends the
    # string, which tokenize reads on into the next line.
    (b"'a\\\r\nx", [(STRING, b"'a\\\r\n"), (NAME, b"x")]),
    (b"'a\\'b'", [(STRING, b"'a\\'b'")]),
    (b"'a\\\\' b", [(STRING, b"'a\\\\'"), (NAME, b"b")]),   # quote after two backslashes closes
    (b"r'\\'' x", [(STRING, b"r'\\''"), (NAME, b"x")]),      # raw strings escape quotes too
    (b"'''a'b\n\r\"c'''", [(STRING, b"'''a'b\n\r\"c'''")]),
    (b"''''' x", [(STRING, b"''''' x")]),  # triple quote, then two quotes: still open
    (b"'' x", [(STRING, b"''"), (NAME, b"x")]),
    ("'\U0001F600' x".encode(), [(STRING, "'\U0001F600'".encode()), (NAME, b"x")]),
])
def test_strings(fragment, expected):
    assert texts(fragment) == expected


def test_triple_quoted_string_closing_at_fragment_end_is_complete():
    tok = CPythonTokenizer(b'x = """doc"""', lexfeed.kDefaultOperators)
    assert spans(tok)[-1] == (STRING, 4, 13)
    assert tok.fComplete is True
    assert tok._fStringState == {"quote": 0, "is_raw": False, "is_triple": True}


def test_open_string_is_an_incomplete_token_and_ends_the_fragment():
    tok = CPythonTokenizer(b"x = r'abc", lexfeed.kDefaultOperators)
    assert spans(tok) == [(NAME, 0, 1), (22, 2, 3), (STRING, 4, 9)]
    assert tok.fComplete is False
    assert tok.GetCurrentToken() == b"r'abc"
    assert tok._fStringState == {"quote": 0x27, "is_raw": True, "is_triple": False}
    assert tok.NextToken() is False
    assert (tok.fTokType, tok.fTokStart, tok.fTokEnd, tok.fComplete) == (STRING, 4, 9, False)


@pytest.mark.parametrize("fragments, expected", [
    ([b"'abc", b"def' x\n"],
     [[(STRING, b"'abc", False)], [(STRING, b"def'", True), (NAME, b"x", True), (NEWLINE, b"\n", True)]]),
    ([b"s = '''a\n", b"  b\n", b"c''' + 1\n"],
     [[(NAME, b"s", True), (22, b"=", True), (STRING, b"'''a\n", False)],
      [(STRING, b"  b\n", False)],
      [(STRING, b"c'''", True), (14, b"+", True), (NUMBER, b"1", True), (NEWLINE, b"\n", True)]]),
    ([b"'a\\\n", b"b' c"],
     [[(STRING, b"'a\\\n", False)], [(STRING, b"b'", True), (NAME, b"c", True)]]),
    ([b'"""x', b"", b'""" y'],  # an empty fragment in between keeps the string open
     [[(STRING, b'"""x', False)], [], [(STRING, b'"""', True), (NAME, b"y", True)]]),
    ([b"x\n", b"y"], [[(NAME, b"x", True), (NEWLINE, b"\n", True)], [(NAME, b"y", True)]]),
])
def test_string_goes_on_in_the_next_fragment(fragments, expected):
    tok = CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    got = []
    for fragment in fragments:
        tok.SetFragment(fragment)
        line = []
        while tok.NextToken():
            line.append((tok.fTokType, tok.GetCurrentToken(), tok.fComplete))
        got.append(line)
    assert got == expected


def test_set_fragment_resets_cursor_and_keeps_offsets():
    tok = CPythonTokenizer(b"abc def", lexfeed.kDefaultOperators)
    tok.NextToken()
    tok.NextToken()
    tok.SetFragment(fragment=b"  z")
    assert (tok.fTokType, tok.fComplete, tok.fTokStart, tok.fTokEnd) == (ERR, True, 4, 7)
    assert (tok.fFragment, tok._fNextPtr, tok._fFragmentStartPtr, tok._fFragmentEndPtr) == (b"  z", b"  z", b"  z", b"")
    assert tok.GetCurrentToken() == b""  # offsets of the old token lie outside: nothing is read
    assert spans(tok) == [(NAME, 2, 3)]


def test_base_set_fragment_on_a_cursor_moves_the_cursor_too():
    tok = CPythonTokenizer(b"first_fragment_name", lexfeed.kDefaultOperators)
    CTokenizer.SetFragment(tok, b"zz")
    assert (tok._fNextPtr, tok._fFragmentEndPtr) == (b"zz", b"")
    assert spans(tok) == [(NAME, 0, 2)]
    CTokenizer.SetFragment(tok, None)
    with pytest.raises(ValueError, match="Fragment must be non-NULL"):
        tok.NextToken()


def test_no_fragment():
    tok = CPythonTokenizer(None, lexfeed.kDefaultOperators)
    assert (tok.fFragment, tok._fNextPtr, tok._fFragmentEndPtr) == (None, None, None)
    for _ in range(2):
        with pytest.raises(ValueError, match=r"^Fragment must be non-NULL$"):
            tok.NextToken()
    assert (tok.fTokType, tok.fTokStart, tok.fTokEnd, tok.fComplete) == (ERR, 0, 0, True)
    assert tok.GetCurrentToken() is None
    tok.SetFragment(b"x")
    assert spans(tok) == [(NAME, 0, 1)]


def test_operator_tokens_return_the_shared_table_text():
    tok = CPythonTokenizer(b"(x", lexfeed.kDefaultOperators)
    tok.NextToken()
    assert tok.GetCurrentToken() is lexfeed.kDefaultOperators[0].text
    tok.NextToken()
    assert tok.GetCurrentToken() == b"x"


# Short tokens, and comments and lines of strings from one byte to past
# what a kept object holds.
kKeptOrDroppedLines = {
    "short": [b"    self.name = other.name_%d  # %s\n" % (i, b"x" * i) for i in range(40)],
    "long": [b"x = 1  #%s\n" % (b"c" * n) for n in range(0, 600, 7)] + [b"'''%s\n" % (b"s" * n) for n in range(0, 600, 11)],
}


@pytest.mark.parametrize("lines", list(kKeptOrDroppedLines.values()), ids=list(kKeptOrDroppedLines))
def test_token_bytes_kept_or_dropped_hold_their_token(lines):
    # Bytes a caller keeps stay as they were while reading goes on, and each
    # token's bytes (hash included) are its own whether the last ones were
    # kept or dropped, short or long.
    tok = CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    kept = []
    for i, line in enumerate(lines):
        tok.SetFragment(line)
        while tok.NextToken():
            text = tok.GetCurrentToken()
            expected = line[tok.fTokStart:tok.fTokEnd]
            assert (text, hash(text)) == (expected, hash(expected))
            if i % 3 == 0:
                kept.append((text, expected))
            del text
    assert all(text == expected and hash(text) == hash(expected) for text, expected in kept)
    assert max(len(text) for text, _ in kept) > (500 if lines is kKeptOrDroppedLines["long"] else 10)


# A first byte that starts several rows: the one-byte row when the next byte
# goes on no row (here or at the fragment's end), else the walk; a byte that
# goes on some other row's text, rows of one text twice, and no one-byte row.
kDashEquals = [(10, b"-"), (11, b"->"), (12, b"="), (13, b"==")]


@pytest.mark.parametrize("rows, fragment, expected", [
    (kDashEquals, b"-=", [(10, 0, 1), (12, 1, 2)]),
    (kDashEquals, b"->", [(11, 0, 2)]),
    (kDashEquals, b"-x", [(10, 0, 1), (NAME, 1, 2)]),
    (kDashEquals, b"-", [(10, 0, 1)]),
    (kDashEquals, b"-\n", [(10, 0, 1), (NEWLINE, 1, 2)]),
    (kDashEquals, b"- >", [(10, 0, 1), (ERR, 2, 3)]),
    (kDashEquals, b"==", [(13, 0, 2)]),
    (kDashEquals, b"=-", [(12, 0, 1), (10, 1, 2)]),
    ([(10, b"<<"), (11, b"<=")], b"<", [(ERR, 0, 1)]),
    ([(10, b"<<"), (11, b"<=")], b"<x", [(ERR, 0, 2)]),
    ([(10, b"<<"), (11, b"<=")], b"<=<", [(11, 0, 2), (ERR, 2, 3)]),
    ([(10, b"="), (11, b"="), (12, b"==")], b"=x", [(11, 0, 1), (NAME, 1, 2)]),
    ([(10, b"="), (11, b"="), (12, b"==")], b"===", [(12, 0, 2), (11, 2, 3)]),
])
def test_operator_of_one_byte_among_longer_rows(rows, fragment, expected):
    tok = CPythonTokenizer(b"", [Row(t, text) for t, text in rows])
    # The first pass builds the index and the second takes the table over,
    # so the third is read by the fast reader.
    for _ in range(3):
        tok.SetFragment(fragment)
        assert spans(tok) == expected


def test_operator_rows_follow_a_text_changed_after_the_index():
    # "=" goes on no longer row until "->" becomes "-=": the rebuilt index
    # must send "-" before "=" to the walk.
    rows = [Row(t, text) for t, text in [(10, b"-"), (11, b"->"), (12, b"=")]]
    tok = CPythonTokenizer(b"", rows)
    for _ in range(2):
        tok.SetFragment(b"-= -")
        assert spans(tok) == [(10, 0, 1), (12, 1, 2), (10, 3, 4)]
    rows[1].text = b"-="
    tok.SetFragment(b"= -=")
    assert spans(tok) == [(12, 0, 1), (11, 2, 4)]


def test_table_is_a_sorted_private_copy():
    table = list(lexfeed.kDefaultOperators)
    tok = CPythonTokenizer(b"", table)
    table.append(Row(999, b"$"))
    assert tok.fSortedOpTable == sorted(lexfeed.kDefaultOperators)
    assert tok.fSortedOpTable is not table
    texts_by_type = tok._fOperatorBytesList
    assert len(texts_by_type) == 204
    assert texts_by_type[:8] == [None] * 7 + [b"("] and texts_by_type[203] == b"\\"
    assert texts_by_type[53:203] == [None] * 150
    tok.SetFragment(b"$")
    assert spans(tok) == [(ERR, 0, 1)]


def test_table_from_any_iterable_and_longest_match():
    rows = (Row(20, b"<"), Row(21, b">"), Row(100, b"<>"), Row(30, b"<="))
    tok = CPythonTokenizer(b"<><=<", iter(rows))
    assert spans(tok) == [(100, 0, 2), (30, 2, 4), (20, 4, 5)]


# A row may carry any 32-bit type, but the tokenizer keeps a place per type
# up to the highest of its table: a type beyond the token numbering is
# refused when the table is built, before any list of that size is made.
@pytest.mark.parametrize("rows, accepted_len", [
    ([Row(203, b"\\")], 204),
    ([Row(150, b"?")], 151),
    ([Row(204, b"?")], None),
    ([Row(7, b"("), Row(1000, b"<>")], None),
    ([Row(2**31, b"?")], None),
    ([Row(2**32 - 1, b"?")], None),
], ids=["highest member", "between members", "one beyond", "one row of several", "2**31", "2**32-1"])
def test_table_rows_beyond_the_token_types(rows, accepted_len):
    if accepted_len is not None:
        assert len(CPythonTokenizer(b"", rows)._fOperatorBytesList) == accepted_len
        return
    with pytest.raises(ValueError, match=r"^operator type \d+ lies beyond the token types \(at most 203\)$"):
        CPythonTokenizer(b"", rows)


def test_same_text_highest_type_wins_and_later_row_replaces_text():
    tok = CPythonTokenizer(b"((", [Row(8, b"("), Row(7, b"(")])
    assert spans(tok) == [(8, 0, 1), (8, 1, 2)]
    # Two texts for one type: the type's text is that of the row sorted last,
    # and a token of that type is as long as that text.
    tok = CPythonTokenizer(b"++", [Row(200, b"-"), Row(200, b"++")])
    assert tok._fOperatorBytesList[200] == b"-"
    assert spans(tok) == [(200, 0, 1), (ERR, 1, 2)]


def _retext(tok):
    tok.fSortedOpTable[2].text = b"$"  # was ">"; a token of its type is as long as ">"


def _append(tok):
    tok.fSortedOpTable.append(Row(21, b"$"))


def _replace_in_place(tok):
    # The freed row's memory may be reused by the new one at the same place.
    del tok.fSortedOpTable[0]
    tok.fSortedOpTable.insert(0, Row(21, b"$"))


def _move_apart(tok):
    # "<<" after ">": the rows of "<" no longer stand together, and the walk
    # from the first row stops at ">" before it reaches "<<".
    tok.fSortedOpTable.append(Row(34, b"<<"))


@pytest.mark.parametrize("change, after", [
    (None, [(20, 1, 2), (20, 2, 3), (ERR, 3, 4)]),
    (_retext, [(20, 1, 2), (20, 2, 3), (21, 3, 4)]),
    (_append, [(20, 1, 2), (20, 2, 3), (21, 3, 4)]),
    (_replace_in_place, [(ERR, 1, 4)]),
    (_move_apart, [(20, 1, 2), (20, 2, 3), (ERR, 3, 4)]),
])
def test_operator_search_sees_table_changes_at_the_next_token(change, after):
    tok = CPythonTokenizer(b"<<<$", [Row(20, b"<"), Row(30, b"<="), Row(21, b">")])
    assert tok.NextToken() and tok.fTokType == 20
    if change:
        change(tok)
    assert spans(tok) == after


def test_operator_search_sees_a_row_added_for_a_byte_it_knew_no_row_for():
    # The rows are made before the tokenizer reads: no text is assigned
    # meanwhile, so only the table itself tells the change.
    dollar = Row(21, b"$")  # read as long as the text of its type, ">"
    for place in (0, 2):
        tok = CPythonTokenizer(b"<$$", [Row(20, b"<"), Row(21, b">")])
        assert spans(tok) == [(20, 0, 1), (ERR, 1, 3)]
        tok.SetFragment(b"<$$")
        assert tok.NextToken() and tok.fTokType == 20
        tok.fSortedOpTable.insert(place, dollar)
        assert spans(tok) == [(21, 1, 2), (21, 2, 3)]


@pytest.mark.parametrize("place, row, after", [
    (None, None, [(20, 1, 2), (20, 2, 3)]),
    # Before the rows of "<": the walk from the first row now stops at "<<".
    (0, Row(45, b"<<"), [(45, 1, 3)]),
    # The row the walk stops at, now another "<" that extends the match.
    (2, Row(21, b"<"), [(21, 1, 2), (21, 2, 3)]),
    # Past where the walk stops: never reached.
    (4, Row(45, b"<"), [(20, 1, 2), (20, 2, 3)]),
])
def test_operator_search_sees_rows_replaced_in_place(place, row, after):
    # The table keeps its length: only the rows themselves tell the change.
    tok = CPythonTokenizer(b"<<<", [Row(7, b"("), Row(20, b"<"), Row(21, b">"), Row(33, b"^"), Row(45, b"^^")])
    assert tok.NextToken() and (tok.fTokType, tok.fTokEnd) == (20, 1)
    if place is not None:
        tok.fSortedOpTable[place] = row
    assert spans(tok) == after


@pytest.mark.parametrize("held_from", ["the start", "the first token on"])
def test_operator_search_sees_changes_through_a_table_kept_by_a_script(held_from):
    # A script that keeps the list may change it whenever it likes, without
    # reading it from the tokenizer again.
    tok = CPythonTokenizer(b"<<<<", [Row(20, b"<"), Row(21, b">")])
    table = tok.fSortedOpTable if held_from == "the start" else None
    assert tok.NextToken() and tok.fTokType == 20
    table = table or tok.fSortedOpTable
    assert tok.NextToken() and tok.fTokType == 20
    table[0] = Row(21, b"<")  # read as long as the text of its type, ">"
    assert spans(tok) == [(21, 2, 3), (21, 3, 4)]
    del table[0]
    tok.SetFragment(b"<")
    assert spans(tok) == [(ERR, 0, 1)]


def test_token_fields_follow_every_change():
    tok = CPythonTokenizer(b" " * 300 + b"abc", lexfeed.kDefaultOperators)
    assert tok.NextToken() and (tok.fTokType, tok.fTokStart, tok.fTokEnd) == (NAME, 300, 303)
    CTokenizer.SetFragment(tok, b"x")  # the base's own SetFragment
    assert (tok.fTokType, tok.fTokStart, tok.fTokEnd) == (ERR, 300, 303)
    tok.SetFragment(b"x")
    assert tok.NextToken() and (tok.fTokType, tok.fTokStart, tok.fTokEnd) == (NAME, 0, 1)
    assert not tok.NextToken() and (tok.fTokType, tok.fTokStart, tok.fTokEnd) == (NAME, 0, 1)


# The list of operator texts has a place for every type up to the table's
# highest: a token whose type lies beyond it (with no table, every token)
# has no text to give, and GetCurrentToken fails as the list's lookup does.
# A type within it but without a text is the token's bytes.
@pytest.mark.parametrize("table, fragment, expected", [
    ((), b"x +", [(NAME, IndexError), (ERR, IndexError)]),
    ((), b"'s' # c\n", [(STRING, IndexError), (COMMENT, IndexError), (NEWLINE, IndexError)]),
    ([Row(28, b"==")], b"a == $b # c", [(NAME, b"a"), (28, b"=="), (ERR, IndexError), (COMMENT, IndexError)]),
    (lexfeed.kDefaultOperators, b"a == $b # c", [(NAME, b"a"), (28, b"=="), (ERR, b"$b"), (COMMENT, b"# c")]),
], ids=["no table", "no table, every kind", "a table of one row", "the default table"])
def test_current_token_of_a_type_the_table_has_no_place_for(table, fragment, expected):
    tok = CPythonTokenizer(fragment, table)
    got = []
    while tok.NextToken():
        try:
            got.append((tok.fTokType, tok.GetCurrentToken()))
        except IndexError as exc:
            assert str(exc) == "list index out of range"
            got.append((tok.fTokType, IndexError))
    assert got == expected
    if not table:
        assert tok._fOperatorBytesList == [] and tok.fSortedOpTable == []


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, TypeError, r"^__init__\(\) takes at least 1 positional argument \(0 given\)$"),
    ((b"", (), 1), {}, TypeError, r"^__init__\(\) takes at most 2 positional arguments \(3 given\)$"),
    (("x",), {}, TypeError, r"^Expected bytes, got str$"),
    ((bytearray(b"x"),), {}, TypeError, r"^Expected bytes, got bytearray$"),
    ((b"",), {"table": ()}, TypeError, r"unexpected keyword argument 'table'"),
    ((b"", [1, 2]), {}, TypeError, None),
    ((b"", 5), {}, TypeError, None),
])
def test_constructor_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        CPythonTokenizer(*args, **kwargs)


def test_constructor_by_keyword():
    tok = CPythonTokenizer(op_table=lexfeed.kDefaultOperators, fragment=b"a+b")
    assert [t for t, _, _ in spans(tok)] == [NAME, 14, NAME]


def test_set_fragment_refuses_other_types():
    tok = CPythonTokenizer(b"x", lexfeed.kDefaultOperators)
    with pytest.raises(TypeError, match=r"^Argument 'fragment' has incorrect type \(expected bytes, got str\)$"):
        tok.SetFragment("y")
    assert tok.fFragment == b"x"


@pytest.mark.parametrize("field", ["fFragment", "fComplete", "fTokType", "fTokStart", "fTokEnd",
                                   "_fNextPtr", "_fStringState", "fSortedOpTable", "_fOperatorBytesList"])
def test_fields_are_read_only(field):
    tok = CPythonTokenizer(b"x", lexfeed.kDefaultOperators)
    with pytest.raises(AttributeError):
        setattr(tok, field, getattr(tok, field))


def test_cursor_views():
    tok = CPythonTokenizer(b"ab cd", lexfeed.kDefaultOperators)
    tok.NextToken()
    assert (tok._fNextPtr, tok._fFragmentStartPtr, tok._fFragmentEndPtr) == (b" cd", b"ab cd", b"")
    tok = CPythonTokenizer(b"a\0b", lexfeed.kDefaultOperators)
    assert tok._fNextPtr == b"a"  # a view stops at a zero byte


def test_base_tokenizer_is_abstract():
    tok = CTokenizer(b"x")
    assert (tok.fFragment, tok.fComplete, tok.fTokType, tok.fTokStart, tok.fTokEnd) == (b"x", True, ERR, 0, 0)
    with pytest.raises(NotImplementedError):
        tok.NextToken()
    with pytest.raises(NotImplementedError):
        tok.GetCurrentToken()
    tok.SetFragment(None)
    assert tok.fFragment is None
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 1 positional argument \(0 given\)$"):
        CTokenizer()
    with pytest.raises(TypeError, match=r"^Expected bytes, got int$"):
        CTokenizer(1)


def test_tokenizer_in_a_reference_cycle_is_collected():
    class Sub(CPythonTokenizer):
        pass

    tok = Sub(b"x", lexfeed.kDefaultOperators)
    tok.fSortedOpTable.append(tok)  # the cycle runs through the tokenizer's own list
    alive = weakref.ref(tok)
    del tok
    gc.collect()
    assert alive() is None

    plain = CPythonTokenizer(b"x", lexfeed.kDefaultOperators)
    assert gc.is_tracked(plain)
    referents = gc.get_referents(plain)
    assert all(any(r is field for r in referents)
               for field in (plain.fFragment, plain.fSortedOpTable, plain._fOperatorBytesList))


# ---- the operation table, as a native importer uses it ----

def test_native_reader_matches_script_reading():
    fragments = [b"x = '''a\n", b"b''' # c\n", b"f(1)\n"]
    tok = CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    assert probe.read_fragments(tok, fragments) == [
        (NAME, b"x", True), (22, b"=", True), (STRING, b"'''a\n", False), (STRING, b"b'''", True),
        (COMMENT, b"# c", True), (NEWLINE, b"\n", True), (NAME, b"f", True), (7, b"(", True),
        (NUMBER, b"1", True), (8, b")", True), (NEWLINE, b"\n", True)]


def script_reading(tok, fragments):
    """(type, token, complete) of the fragments, read by the script methods."""
    out = []
    for fragment in fragments:
        tok.SetFragment(fragment)
        while tok.NextToken():
            out.append((tok.fTokType, tok.GetCurrentToken(), tok.fComplete))
    return out


# Every kind of token, at small offsets and past the interpreter's cached
# integers (the views' other road): names, operators of one row and of
# several, line ends, runs of blanks, strings open and closed, comments,
# numbers, non-ASCII names and error tokens.
@pytest.mark.parametrize("indent", [b"", b" " * 300], ids=["small offsets", "offsets past 256"])
def test_script_methods_and_native_reader_agree(indent):
    lines = [b"    if a.b(c, d) <<= e: # note\n", b"\tx **= 0x1F + .5 - 'a' r\"b\" '''open\n",
             b"still open''' \xc3\xa9t\xc3\xa9 = $ !\r\n", b"  \x0c y ... z->w", b""]
    fragments = [indent + line for line in lines]
    script = script_reading(CPythonTokenizer(b"", lexfeed.kDefaultOperators), fragments)
    assert script == probe.read_fragments(CPythonTokenizer(b"", lexfeed.kDefaultOperators), fragments)
    assert [text for _, text, _ in script if text in (b"<<=", b"**=", b"->", b"...", b"(", b"if")] == [
        b"if", b"(", b"<<=", b"**=", b"...", b"->"]


def test_native_callers_reach_script_overrides():
    calls = []

    class Upper(CPythonTokenizer):
        def SetFragment(self, fragment):
            calls.append(fragment)
            CPythonTokenizer.SetFragment(self, fragment)

        def GetCurrentToken(self):
            return super().GetCurrentToken().upper()

    tok = Upper(b"start", lexfeed.kDefaultOperators)
    assert calls == [b"start"]  # the constructor goes through the table too
    assert probe.read_fragments(tok, [b"ab(c"]) == [(NAME, b"AB", True), (7, b"(", True), (NAME, b"C", True)]
    assert calls == [b"start", b"ab(c"]


def test_script_tokenizer_on_the_abstract_base():
    class Words(CTokenizer):
        def NextToken(self):
            if not hasattr(self, "words"):
                self.words = self.fFragment.split()
            if not self.words:
                return 0  # taken by its truth
            self.current = self.words.pop(0)
            return 1

        def GetCurrentToken(self):
            return self.current

    assert probe.read_fragments(Words(None), [b"a bb"]) == [(ERR, b"a", True), (ERR, b"bb", True)]

    class Bad(Words):
        def GetCurrentToken(self):
            return "text"

    with pytest.raises(TypeError, match=r"^Expected bytes, got str$"):
        probe.read_fragments(Bad(None), [b"a"])
    with pytest.raises(NotImplementedError):
        probe.read_fragments(CTokenizer(None), [b"a"])
    with pytest.raises(TypeError, match=r"^Expected bytes, got str$"):
        probe.read_fragments(CPythonTokenizer(b""), ["a"])


def test_native_only_operations():
    tok = CPythonTokenizer("aé€\\\\b".encode(), lexfeed.kDefaultOperators)
    assert [probe.native_op(tok, "peek", n) for n in range(5)] == [ord("a"), ord("é"), ord("€"), 0x5C, 0x5C]
    assert [probe.native_op(tok, "advance") for _ in range(4)] == [1, 3, 6, 7]
    assert probe.native_op(tok, "backslashes") == 1
    assert probe.native_op(tok, "advance") == 8
    assert probe.native_op(tok, "backslashes") == 2
    assert [probe.native_op(tok, "peek", -n) for n in range(1, 4)] == [0x5C, 0x5C, ord("€")]
    assert probe.native_op(tok, "peek", -4) == ord("é")
    assert probe.native_op(tok, "operator", 7) is lexfeed.kDefaultOperators[0].text
    assert probe.native_op(tok, "operator", 0) is None
    assert probe.native_op(tok, "operator", 204) is None
    tok.SetFragment(b"1e+5_x")
    probe.native_op(tok, "advance")
    assert probe.native_op(tok, "number") is True
    assert tok._fNextPtr == b"_x"


# ---- a broken operator table ----

@pytest.mark.parametrize("breakage", ["not a row", "text None"])
def test_broken_table_reports_and_asserts(breakage):
    tok = CPythonTokenizer(b"x (", lexfeed.kDefaultOperators)
    if breakage == "not a row":
        tok.fSortedOpTable.insert(0, 42)
    else:
        row = Row(7, b"(")
        tok = CPythonTokenizer(b"x (", [row] + list(lexfeed.kDefaultOperators))
        row.text = None
    assert tok.NextToken() and tok.fTokType == NAME  # names need no table
    reported = []
    hook, sys.unraisablehook = sys.unraisablehook, lambda info: reported.append((info.object, info.exc_type))
    try:
        with pytest.raises(AssertionError, match=r"^No text for token type: 0$"):
            tok.NextToken()
    finally:
        sys.unraisablehook = hook
    assert reported == [("zorezive.lexfeed.GetTypeFromTokStart", TypeError)]


def test_broken_table_gives_error_tokens_when_optimized():
    code = (
        "import sys, zorezive.lexfeed as L\n"
        "sys.unraisablehook = lambda info: print('unraisable', info.object)\n"
        "t = L.CPythonTokenizer(b'x (+ y', L.kDefaultOperators)\n"
        "t.fSortedOpTable.insert(0, 42)\n"
        "while t.NextToken(): print(t.fTokType, t.fTokStart, t.fTokEnd)\n"
    )
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "1 0 1", "unraisable zorezive.lexfeed.GetTypeFromTokStart", "201 2 4", "1 5 6"]


def test_unraisable_hook_may_set_another_fragment():
    tok = CPythonTokenizer(bytes(b"(" * 4096), lexfeed.kDefaultOperators)
    tok.fSortedOpTable.insert(0, 42)
    hook, sys.unraisablehook = sys.unraisablehook, lambda info: tok.SetFragment(b"x")
    try:
        with pytest.raises(RuntimeError, match="fragment replaced"):
            tok.NextToken()
    finally:
        sys.unraisablehook = hook
    assert tok.fFragment == b"x"
    assert tok.NextToken() and (tok.fTokType, tok.GetCurrentToken()) == (NAME, b"x")


# ---- finalizers of the table's rows ----

# A row the tokenizer's index held last dies when the next operator search
# rebuilds the index, and its finalizer runs script code there. The token
# read at that moment is read on from what the finalizer left, inside the
# fragment and the table; a fragment it replaced ends that token with
# RuntimeError, and reading goes on in the new one.
ROW_FINALIZER = """
import zorezive.lexfeed as L

def fresh(text):
    return bytes(bytearray(text))  # held by the tokenizer alone

acting = False

class Doomed(L.tOperatorTableEntry):
    def __del__(self):
        if acting:
            {action}

def read_all(tok):
    seen = []
    while True:
        try:
            if not tok.NextToken():
                return seen
        except RuntimeError as error:  # the fragment was replaced
            seen.append(type(error).__name__)
            continue
        except ValueError as error:  # no fragment left
            return seen + [type(error).__name__]
        start, end, fragment = tok.fTokStart, tok.fTokEnd, tok.fFragment
        assert 0 <= start <= end <= len(fragment), (start, end, fragment)
        token = tok.GetCurrentToken()
        texts = [row.text for row in L.kDefaultOperators if row.type == tok.fTokType]
        assert token in [fragment[start:end]] + texts, token
        seen.append(token.decode())

for trigger in ("table changed", "init again"):
    acting = False
    tok = None  # the last round's tokenizer goes with its rows, quietly
    tok = L.CPythonTokenizer(fresh(b"x + y + z"), [Doomed(row.type, row.text) for row in L.kDefaultOperators])
    first = [tok.NextToken() and tok.GetCurrentToken().decode() for _ in range(2)]
    acting = True
    if trigger == "table changed":
        tok.fSortedOpTable[:] = sorted(L.kDefaultOperators)
    else:
        tok.__init__(fresh(b"a - b - c"), L.kDefaultOperators)
    print(trigger + ":", "|".join(first + read_all(tok)), flush=True)
"""

# What each finalizer does, and the tokens read after the table changed or
# after __init__ ran again over rows that have that finalizer.
FINALIZER_ACTIONS = {
    "clear the table": ("tok.fSortedOpTable.clear()", ["x|+|y|+|z", "x|+|a|-|b|-|c"]),
    "put another row in the table": ("tok.fSortedOpTable[:] = [L.tOperatorTableEntry(15, b'-')]",
                                     ["x|+|y|+|z", "x|+|a|-|b|-|c"]),
    "set another fragment": ("tok.SetFragment(fresh(b'++'))",
                             ["x|+|y|RuntimeError|+|+", "x|+|a|RuntimeError|+|+"]),
    "set no fragment": ("tok.SetFragment(None)", ["x|+|y|RuntimeError|ValueError", "x|+|a|RuntimeError|ValueError"]),
    "init again": ("tok.__init__(fresh(b'++'), L.kDefaultOperators)",
                   ["x|+|y|RuntimeError|+|+", "x|+|a|RuntimeError|+|+"]),
    # The finalizer reads the fragment to its end: the token it interrupted
    # is the last.
    "read on": ("list(iter(tok.NextToken, False))", ["x|+|y|+", "x|+|a|-"]),
}


@pytest.mark.parametrize("action", FINALIZER_ACTIONS)
def test_row_finalizer_run_by_an_index_rebuild_leaves_reads_inside_text_and_table(action):
    code, expected = FINALIZER_ACTIONS[action]
    command = [sys.executable, "-c", ROW_FINALIZER.format(action=code)]
    env = dict(os.environ)
    if shutil.which("valgrind"):
        # Sees a read of freed memory that a plain run may survive; the
        # interpreter's own allocator would hide it.
        command = ["valgrind", "-q", "--error-exitcode=99", "--undef-value-errors=no", "--leak-check=no"] + command
        env["PYTHONMALLOC"] = "malloc"
    child = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    assert child.returncode == 0 and "Invalid" not in child.stderr, child.stderr
    assert child.stdout.splitlines() == ["table changed: " + expected[0], "init again: " + expected[1]]
