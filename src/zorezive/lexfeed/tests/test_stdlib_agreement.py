"""Token boundaries over the standard library's own sources agree with the
standard tokenizer wherever both read the source the same way.

Deliberate differences, taken out before comparing:
- The standard tokenizer keeps ":=" and "@=" as one operator; our operator
  table has no such rows, so they are two tokens here.
- A number with underscores ("1_000") is a number and a name here.
- A backslash that continues a line is a BACKSLASH token followed by the line
  break here; the standard tokenizer reports neither.
- INDENT, DEDENT and ENDMARKER are not made here, and NL and NEWLINE are both
  our NEWLINE.
- Files the standard tokenizer refuses or reads with error tokens are not
  compared: error recovery differs by design. Neither are the library's own
  test suites, which hold deliberately odd source, nor files with a line
  break other than LF and CR LF (a lone CR breaks a line here only).
- A backslash before CR LF inside a single-quoted string escapes the CR only
  here, and the LF ends the string; the standard tokenizer reads the string on
  into the next line.
- The standard tokenizer reads a string over several lines as one token; here
  it comes in one piece per line (an incomplete token, then its
  continuations), which the comparison joins back into one.
"""
import io
import os
import re
import sysconfig
import token
import tokenize

import pytest

import zorezive.lexfeed as lexfeed

OPERATOR_TYPES = range(7, 53)
SKIPPED_FOLDERS = {"site-packages", "dist-packages", "__pycache__", "test", "tests", "idle_test"}


def stdlib_sources():
    root = sysconfig.get_paths()["stdlib"]
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(folder, name)


def kind(lexfeed_type):
    if lexfeed_type in OPERATOR_TYPES or lexfeed_type == lexfeed.BACKSLASH:
        return "OP"
    return {lexfeed.NAME: "NAME", lexfeed.NUMBER: "NUMBER", lexfeed.STRING: "STRING",
            lexfeed.NEWLINE: "NEWLINE", lexfeed.COMMENT: "COMMENT"}.get(lexfeed_type, "ERROR")


def our_tokens(lines):
    """(kind, start, end) with (row, byte column) positions; a string that
    runs over several lines is joined from its pieces."""
    tok = lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    out = []
    open_start = None
    for row, line in enumerate(lines, 1):
        tok.SetFragment(line)
        while tok.NextToken():
            start = open_start or (row, tok.fTokStart)
            if not tok.fComplete:
                open_start = start
                continue
            open_start = None
            out.append((kind(tok.fTokType), start, (row, tok.fTokEnd)))
    # A line-continuation backslash and its line break have no standard token.
    kept = []
    for item in out:
        if item[0] == "NEWLINE" and kept and kept[-1][0] == "OP" and kept[-1][2] == item[1] \
                and lines[item[1][0] - 1][kept[-1][1][1]:kept[-1][2][1]] == b"\\":
            kept.pop()
            continue
        kept.append(item)
    return kept


STANDARD_KINDS = {token.NAME: "NAME", token.NUMBER: "NUMBER", token.STRING: "STRING",
                  token.OP: "OP", token.NEWLINE: "NEWLINE", token.NL: "NEWLINE",
                  token.COMMENT: "COMMENT"}


def standard_tokens(text_lines):
    """The standard tokens as (kind, start, end) in byte columns, and the
    spans where the two tokenizers differ by design."""
    def byte_pos(pos):
        row, col = pos
        line = text_lines[row - 1] if row <= len(text_lines) else ""
        return row, len(line[:col].encode("utf-8"))

    out, differ = [], []
    readline = iter(text_lines).__next__
    for t in tokenize.generate_tokens(lambda: next(iter([readline()]), "")):
        if t.type == token.ERRORTOKEN:
            return None, None
        if t.type not in STANDARD_KINDS or not t.string:
            continue
        span = (STANDARD_KINDS[t.type], byte_pos(t.start), byte_pos(t.end))
        if (t.type == token.OP and t.string in (":=", "@=")) or (t.type == token.NUMBER and "_" in t.string):
            differ.append(span)
        out.append(span)
    return out, differ


def outside(spans, differ):
    return [s for s in spans if not any(d[1] <= s[1] < d[2] for d in differ)]


def read_lines(path):
    with open(path, "rb") as f:
        raw = f.read()
    encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
    text = raw.decode(encoding)
    if "\r" in text.replace("\r\n", ""):
        return None, None
    text_lines = re.findall(r"[^\n]*\n|[^\n]+$", text)
    return text_lines, [line.encode("utf-8") for line in text_lines]


def compare(path):
    text_lines, lines = read_lines(path)
    if text_lines is None:
        return "skipped"
    try:
        theirs, differ = standard_tokens(text_lines)
    except (tokenize.TokenError, SyntaxError):
        return "skipped"
    if theirs is None:
        return "skipped"
    ours = outside(our_tokens(lines), differ)
    theirs = outside(theirs, differ)
    if ours == theirs:
        return "same"
    first = next(i for i, (a, b) in enumerate(zip(ours + [None], theirs + [None])) if a != b)
    return f"{path}: first difference at token {first}: ours {ours[first:first + 3]}, standard {theirs[first:first + 3]}"


def test_token_boundaries_agree_with_the_standard_tokenizer():
    results = {path: compare(path) for path in stdlib_sources()}
    compared = [p for p, r in results.items() if r == "same"]
    differences = [r for r in results.values() if r not in ("same", "skipped")]
    assert not differences, "\n".join(differences[:20])
    # Nearly all of the library must have been compared, not skipped.
    assert len(compared) > 0.9 * len(results)
