"""The statement reader over the whole standard library, against tokenize.

Statement ends must be the lines where tokenize ends a logical line
(NEWLINE), apart from comment-only statements, which tokenize does not count
as logical lines; and every line holding a token must fall in exactly one
statement.
"""
import codecs
import io
import pathlib
import sysconfig
import tokenize

import pytest

from zorezive.clausewalk import CStatementReader

SKIP_TYPES = {tokenize.ENCODING, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER}


def stdlib_files():
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    return sorted(root.rglob("*.py"))


def tokenize_view(data):
    """(logical line end rows, rows holding a token), or None when tokenize rejects the file."""
    ends, rows = set(), set()
    try:
        for tok in tokenize.tokenize(io.BytesIO(data).readline):
            if tok.type == tokenize.NEWLINE:
                ends.add(tok.start[0])
            elif tok.type not in SKIP_TYPES:
                rows.update(range(tok.start[0], tok.end[0] + 1))
    except (tokenize.TokenError, SyntaxError):
        return None
    return ends, rows


def reader_view(data):
    """[(first row, last row, tokens)] of every statement."""
    # The reader takes UTF-8 lines; a byte-order mark is the file's encoding
    # marker, which tokenize drops too.
    source = io.BytesIO(data[len(codecs.BOM_UTF8):] if data.startswith(codecs.BOM_UTF8) else data)
    loaded = 0

    def readline():
        nonlocal loaded
        line = source.readline()
        loaded += bool(line)
        return line

    reader = CStatementReader(readline)
    statements = []
    while True:
        before = loaded
        stmt = reader.ReadStatement()
        if stmt is not None:
            statements.append((before + 1, loaded, stmt.fToks))
        elif loaded == before:
            return statements


def comparable(data):
    if b"\r" in data:  # readline splits on LF only
        return False
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        data.decode("utf-8")
    except (SyntaxError, UnicodeDecodeError):
        return False
    return encoding in ("utf-8", "utf-8-sig")


def test_statement_boundaries_agree_with_tokenize():
    compared, mismatches = 0, []
    for path in stdlib_files():
        data = path.read_bytes()
        if not comparable(data):
            continue
        view = tokenize_view(data)
        if view is None:
            continue
        newline_rows, token_rows = view
        statements = reader_view(data)
        compared += 1

        ends = {last for first, last, toks in statements if not all(t.startswith(b"#") for t in toks)}
        covered = {}
        for first, last, _ in statements:
            for row in range(first, last + 1):
                covered[row] = covered.get(row, 0) + 1
        lost = sorted(row for row in token_rows if covered.get(row) != 1)
        if ends != newline_rows or lost:
            mismatches.append((str(path), sorted(ends ^ newline_rows)[:5], lost[:5]))
    assert compared > 500
    assert mismatches == [], f"{len(mismatches)} of {compared} files differ"
