"""Random fragments, built from the bytes that steer the tokenizer, keep the
tokens inside the fragment, in order and consistent with their bytes."""
import random

import pytest

import zorezive.lexfeed as lexfeed

PIECES = [b"'", b'"', b"'''", b"\\", b"\n", b"\r", b" ", b"\t", b"a", b"rb", b"1", b".", b"e", b"-", b"#",
          b"*", b"=", b"(", b"<", b"$", b"\x00", "é".encode(), "\u00a0".encode(), "\U0001F600".encode(),
          b"\xc3", b"\x80", b"\xe2", b"\xf0", b"\xff"]
OPERATOR_TEXT = {row.type: row.text for row in lexfeed.kDefaultOperators}


@pytest.mark.parametrize("seed", range(4))
def test_tokens_stay_inside_and_in_order(seed):
    rnd = random.Random(seed)
    tok = lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    for _ in range(3000):
        fragment = b"".join(rnd.choice(PIECES) for _ in range(rnd.randint(0, 10)))
        tok.SetFragment(fragment)
        continuing = not tok.fComplete
        covered = 0
        while tok.NextToken():
            start, end, text = tok.fTokStart, tok.fTokEnd, tok.GetCurrentToken()
            assert covered <= start < end <= len(fragment), (fragment, start, end)
            if continuing:
                assert start == 0 and tok.fTokType == lexfeed.STRING
                continuing = False
            # Line breaks outside tokens would be lost to the reader.
            assert b"\n" not in fragment[covered:start] and b"\r" not in fragment[covered:start]
            if tok.fTokType in OPERATOR_TEXT:
                assert text is OPERATOR_TEXT[tok.fTokType] and fragment[start:end] == text
            else:
                assert text == fragment[start:end]
            if not tok.fComplete:
                assert end == len(fragment) and tok.fTokType == lexfeed.STRING
            covered = end
        assert covered == len(fragment) or not fragment[covered:].strip(b" \t") or \
            fragment[covered:].decode("utf-8", "replace").isspace()
