"""Random bytes through every entry that reads text: no crash, only the
documented errors, and results that stay inside the text."""
import random

import pytest

from zorezive import _quickpath as qp
from vorntest import quickpath_user as user

ALPHABET = b"'\"\\\n\r#.;xrbuf0_e+-=/<>:*()[]{} \t\x80\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\xf8\xff\x00"


def random_texts(seed, count, max_len=40):
    rng = random.Random(seed)
    for _ in range(count):
        n = rng.randrange(max_len)
        yield bytes(rng.choice(ALPHABET) if rng.random() < 0.8 else rng.randrange(256) for _ in range(n))


@pytest.mark.parametrize("seed", range(4))
def test_tokenize_and_cursor_agree_on_random_bytes(seed):
    for text in random_texts(seed, 1500):
        starts = []
        tokens = qp.Tokenize(text, starts)
        assert starts == sorted(starts) and all(0 <= s < len(text) for s in starts)
        for token, start in zip(tokens, starts):
            assert text[start:start + len(token)] == token and token
        cursor = qp.CBytesTokenizer(text)
        seen = []
        while not cursor.fDone:
            assert 0 <= cursor.fStartPos < cursor.fEndPos <= len(text)
            seen.append(text[cursor.fStartPos:cursor.fEndPos])
            cursor.Next()
        assert seen == tokens


@pytest.mark.parametrize("seed", range(2))
def test_token_end_and_type_on_random_bytes(seed):
    for text in random_texts(seed + 10, 800):
        for start in range(-2, len(text) + 3):
            end = qp.GetTokenEnd(text, start)
            assert end == user.token_end_ptr(text, start)
            if 0 <= start <= len(text):
                assert start <= end <= len(text)
        assert isinstance(qp.GetTokenType(text), int)
        decoded = text.decode("utf-8", "replace")
        for start in range(len(decoded) + 1):
            assert start <= qp.GetTokenEnd(decoded, start) <= len(decoded)


@pytest.mark.parametrize("seed", range(2))
def test_merge_and_scan_on_random_bytes(seed):
    texts = list(random_texts(seed + 20, 600, max_len=30))
    for a, b in zip(texts, texts[1:]):
        merged = user.join(a, b)
        assert len(merged) <= len(a) + len(b) + 1
        for sep in (b";", b"::", b"("):
            assert all(0 <= i < len(a) for i in user.separators(a, sep))
        for pos in range(-1, len(a) + 2):
            assert user.string_end(a, pos) <= max(len(a), pos)
