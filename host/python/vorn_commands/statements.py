"""Logical lines and statements at work: every file of a project read as
statements, and its logical lines classified by line type."""
import collections
import io
import time
import tokenize

from vorn_commands import ProjectFiles, command


def _utf8_source(raw):
    """The source as UTF-8 bytes without a byte-order mark; raises
    SyntaxError or UnicodeDecodeError when it cannot be decoded."""
    encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
    return raw.decode(encoding).lstrip("\ufeff").encode("utf-8")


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
    project = ProjectFiles(args.project)
    for path, data in project:
        try:
            source = _utf8_source(data)
        except (SyntaxError, UnicodeDecodeError) as exc:
            project.skip(path, "cannot be decoded: %s" % exc)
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
    print("files %d, skipped %d, statements %d (deepest indentation %d columns), logical lines %d in %.2f s"
          % (files, project.skipped, statement_count, deepest, sum(kinds.values()), elapsed))
    print("line types:", top)
    return 0
