"""The tokens of one logical line as the parser driver feeds them, for tests
and benchmarks of the grammars before the driver exists.

A logical line is often a fragment of a compound statement. The feed
completes it into whole statements that the start rule file_input accepts:
a clause such as "elif x:" or "except E:" gets the statement it continues,
a header ending in ":" gets the body "pass", a decorator line gets the
definition it decorates, a line starting with "try" gets a closing
"finally" clause; then a line break and the end marker. Synthetic tokens
carry the index of the token they precede, or the token count after the
last one. Comments and line-continuation backslashes are left out."""
from zorezive import _quickpath

NAME = _quickpath.kTokenId_NAME
NUMBER = _quickpath.kTokenId_NUMBER
NEWLINE = _quickpath.kTokenId_NEWLINE
COLON = _quickpath.kTokenId_COLON
DOT = _quickpath.kTokenId_DOT
AT = _quickpath.kTokenId_AT
ELLIPSIS = _quickpath.kTokenId_ELLIPSIS
AWAIT = _quickpath.kTokenId_AWAIT
ASYNC = _quickpath.kTokenId_ASYNC
COMMENT = _quickpath.kTokenId_COMMENT
BACKSLASH = _quickpath.kTokenId_BACKSLASH
ENDMARKER = _quickpath.kTokenId_ENDMARKER

_kClausePrefix = {
    "except": ["try", ":", "pass", "\n"],
    "finally": ["try", ":", "pass", "\n"],
    "else": ["if", "0", ":", "pass", "\n"],
}


def TokenNames():
    """Token number -> name in our numbering."""
    return {value: name[len("kTokenId_"):] for name, value in vars(_quickpath).items()
            if name.startswith("kTokenId_") and isinstance(value, int)}


def TokenType(text):
    return _quickpath.GetTokenType(text.encode("utf-8"))


def _Typed(texts, context):
    return [(TokenType(text), text, context) for text in texts]


def _ContinuesLine(positions, i):
    """Whether the backslash at i ends its physical row (the next token
    starts on a later one)."""
    if positions is None:
        return True
    if i >= len(positions):
        return False
    if i == len(positions) - 1:
        return True
    return positions[i + 1][0] > positions[i][0]


def FeedLine(toks, positions=None, py3_grammar=True, async_keywords=True):
    """The (type, text, context) triples fed for the token texts toks."""
    fed = []
    first = None
    last_type = -1
    decorator = False
    n = len(toks)
    for i, text in enumerate(toks):
        kind = TokenType(text)
        if first is None and kind == NAME:
            if text == "elif":
                text = "if"
            elif text in _kClausePrefix:
                fed += _Typed(_kClausePrefix[text], i)
        if first is None and kind == AT:
            decorator = True
        if kind == NAME and async_keywords and text in ("async", "await"):
            kind = ASYNC if text == "async" else AWAIT
        elif kind == ELLIPSIS and not py3_grammar:
            fed += _Typed([".", ".", "."], i)
            first = first or "."
            continue
        elif kind == COMMENT or (kind == BACKSLASH and _ContinuesLine(positions, i)):
            continue
        fed.append((kind, text, i))
        first = first or text
        last_type = kind
    if first == "try":
        fed += _Typed((["pass"] if last_type == COLON else []) + ["\n", "finally", ":", "pass"], n)
    elif decorator:
        fed += _Typed(["\n", "def", "function", "(", ")", ":", "pass"], n)
    elif last_type == COLON:
        fed += _Typed(["pass"], n)
    return fed + [(NEWLINE, "\n", n), (ENDMARKER, None, n)]


def ParseFed(parser, start, fed):
    """Runs one parse of the fed triples and returns the root."""
    parser.setup(start)
    for kind, text, context in fed:
        parser.addtoken(kind, text, context)
    return parser.finish()
