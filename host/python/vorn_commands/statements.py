"""Logical lines and statements at work: every file of a project read as
statements, and its logical lines classified by line type."""
import collections
import io
import time
import tokenize

from vorn_commands import command, python_files


def _utf8_source(path):
    """The file as UTF-8 bytes without a byte-order mark, or None when it
    cannot be decoded."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
        return raw.decode(encoding).lstrip("\ufeff").encode("utf-8")
    except (SyntaxError, UnicodeDecodeError):
        return None


@command
def statements(args):
    """Reads every .py file as statements and as classified logical lines;
    prints the counts by line type and the statements' deepest indentation."""
    import parsetools.stanza as parser
    from zorezive import clausewalk, stanza

    type_names = {getattr(stanza, name): name for name in dir(stanza)
                  if name.startswith("k") and isinstance(getattr(stanza, name), str)}
    kinds = collections.Counter()
    files = statement_count = deepest = 0
    start = time.perf_counter()
    for path in python_files(args.project):
        source = _utf8_source(path)
        if source is None:
            continue
        files += 1
        reader = clausewalk.CStatementReader(io.BytesIO(source).readline)
        for statement in reader.ReadStatementList(0):
            statement_count += 1
            clausewalk._CalcStmtIndentLevel(statement)
            deepest = max(deepest, statement.fIndentLevel)
        for line in parser.CreateStanzaParser().Parse(source.decode("utf-8")):
            kinds[type_names.get(line.fType, repr(line.fType))] += 1
    elapsed = time.perf_counter() - start
    top = ", ".join("%s %d" % item for item in kinds.most_common(10))
    print("files %d, statements %d (deepest indentation %d columns), logical lines %d in %.2f s"
          % (files, statement_count, deepest, sum(kinds.values()), elapsed))
    print("line types:", top)
    return 0
