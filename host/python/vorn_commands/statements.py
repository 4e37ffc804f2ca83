"""Logical lines and statements at work: every file of a project read as
statements, and its logical lines classified by line type.

A file is read one statement and one chunk of logical lines at a time: what
is held while it is counted is its source and the records of one chunk, not
every record of the file."""
import codecs
import collections
import io
import time
import tokenize

from vorn_commands import ProjectFiles, command

# Bytes of source parsed into logical lines at a time (whole lines).
CHUNK_BYTES = 1 << 18


def _utf8_source(raw):
    """The source as UTF-8 bytes without a byte-order mark; raises
    SyntaxError or UnicodeDecodeError when it cannot be decoded. UTF-8 source
    is checked a chunk at a time and kept as it is: decoding a whole file into
    one string would hold up to four bytes a character."""
    encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
    if encoding not in ("utf-8", "utf-8-sig"):
        return raw.decode(encoding).lstrip("\ufeff").encode("utf-8")
    decoder = codecs.getincrementaldecoder("utf-8")()
    view = memoryview(raw)
    for start in range(0, len(raw), CHUNK_BYTES):
        decoder.decode(view[start:start + CHUNK_BYTES])
    decoder.decode(b"", final=True)
    marks = 0
    while raw.startswith(codecs.BOM_UTF8, marks):
        marks += len(codecs.BOM_UTF8)
    return raw[marks:] if marks else raw


def _statements(readline):
    """The statements that CStatementReader reads through readline, one at a
    time: what its ReadStatementList returns, without holding the list."""
    from zorezive import clausewalk

    ended = False

    def read():
        nonlocal ended
        line = readline()
        ended = ended or not line
        return line

    reader = clausewalk.CStatementReader(read)
    while True:
        statement = reader.ReadStatement()
        if statement is not None:
            yield statement
        if ended:  # the reader has met the end of the input: no statement follows
            return


def _logical_lines(source, chunk_bytes=CHUNK_BYTES):
    """The logical lines of the UTF-8 source as the parser makes them, parsed
    a chunk of whole lines at a time. A logical line still open at the end of
    a chunk is parsed again at the start of the next one, which is made at
    least twice its length: no text is parsed more than a few times."""
    import parsetools.stanza as parser

    parse = parser.CreateStanzaParser().Parse
    start, lineno, size = 0, 1, chunk_bytes
    while start < len(source):
        newline = source.find(b"\n", start + size - 1)
        end = len(source) if newline < 0 else newline + 1
        lines = parse(source[start:end].decode("utf-8"), lineno)
        if end < len(source) and lines and lines[-1].fIncomplete:
            open_line = lines.pop()
            start = end - len(open_line.fLineText.encode("utf-8"))
            lineno = open_line.fFirstLine
            size = max(chunk_bytes, 2 * (end - start))
        else:
            start = end
            lineno = lines[-1].fFirstLine + lines[-1].fLineCount
            size = chunk_bytes
        yield from lines


@command
def statements(args):
    """Reads every file as statements and as classified logical lines. Prints the counts by line type and the statements' deepest indentation."""
    from zorezive import clausewalk, stanza

    type_names = {getattr(stanza, name): name for name in dir(stanza)
                  if name.startswith("k") and isinstance(getattr(stanza, name), str)}
    kinds = collections.Counter()
    files = statement_count = deepest = 0
    start = time.perf_counter()
    project = ProjectFiles(args.project)
    for path, data in project:
        try:
            source = _utf8_source(data)
        except (SyntaxError, UnicodeDecodeError) as exc:
            project.skip(path, "cannot be decoded: %s" % exc)
            continue
        files += 1
        for statement in _statements(io.BytesIO(source).readline):
            statement_count += 1
            clausewalk._CalcStmtIndentLevel(statement)
            deepest = max(deepest, statement.fIndentLevel)
        for line in _logical_lines(source):
            kinds[type_names.get(line.fType, repr(line.fType))] += 1
    elapsed = time.perf_counter() - start
    top = ", ".join("%s %d" % item for item in kinds.most_common(10))
    print("files %d, skipped %d, statements %d (deepest indentation %d columns), logical lines %d (comment-only and "
          "blank ones included) in %.2f s"
          % (files, project.skipped, statement_count, deepest, sum(kinds.values()), elapsed))
    print("line types:", top)
    return 0
