"""Stand-in for the script layer's logical-line inspection: the source text
of a logical line rebuilt from its tokens."""


def TextFromTokens(tokens):
    """The text of a logical line from its tokens: a CStanza, or a sequence
    of (text, (row, utf8_col)) pairs as a CStanza's fTokens holds them (rows
    counted within the line, columns in UTF-8 bytes). Tokens keep their rows
    and columns: the gaps between them become blanks and line breaks."""
    tokens = getattr(tokens, "fTokens", tokens)
    pieces = []
    row, col = None, 0
    for text, (tok_row, tok_col) in tokens:
        if row is None:
            row = tok_row
        elif tok_row > row:
            pieces.append("\n" * (tok_row - row))
            row, col = tok_row, 0
        pieces.append(" " * max(tok_col - col, 0))
        pieces.append(text)
        lines = text.split("\n")
        if len(lines) > 1:
            row += len(lines) - 1
            col = len(lines[-1].encode("utf-8", "surrogatepass"))
        else:
            col = max(tok_col, col) + len(text.encode("utf-8", "surrogatepass"))
    return "".join(pieces)
