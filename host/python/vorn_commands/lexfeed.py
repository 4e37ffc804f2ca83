"""The Python tokenizer at work: lexfeed over every file of a project."""
import collections
import io
import tokenize

from vorn_commands import ProjectFiles, command


def _source_lines(raw):
    """The source's lines as UTF-8 bytes (other encodings re-encoded); raises
    SyntaxError or UnicodeDecodeError when it cannot be decoded."""
    encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
    return raw.decode(encoding).encode("utf-8").splitlines(keepends=True)


@command
def lexfeed_tokens(args):
    """Tokenizes every file with lexfeed and counts the tokens by type. Reads
    one line at a time, as the statement reader does, joining strings that
    run over several lines, and checks that only blanks lie between the
    tokens of a line."""
    from zorezive import lexfeed

    names = {value: name for name, value in vars(lexfeed).items() if name.isupper() and isinstance(value, int)}
    tok = lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    counts = collections.Counter()
    files = lines_read = multiline_strings = 0
    problems = []
    project = ProjectFiles(args.project)
    for path, data in project:
        try:
            lines = _source_lines(data)
        except (SyntaxError, UnicodeDecodeError) as exc:
            project.skip(path, "cannot be decoded: %s" % exc)
            continue
        files += 1
        pieces = 0
        for row, line in enumerate(lines, 1):
            lines_read += 1
            tok.SetFragment(line)
            covered = 0
            while tok.NextToken():
                gap = line[covered:tok.fTokStart]
                if gap and not gap.decode("utf-8", "replace").isspace():
                    problems.append("%s:%d: bytes %r between tokens" % (path, row, gap))
                covered = tok.fTokEnd
                if not tok.fComplete:
                    pieces += 1
                    continue
                if pieces:
                    multiline_strings += 1
                    pieces = 0
                counts[names.get(tok.fTokType, "OP")] += 1
        if pieces:  # a string left open at the end of the file
            counts["STRING"] += 1
            pieces = 0
    top = ", ".join("%s %d" % item for item in counts.most_common(8))
    print("files %d, skipped %d, lines %d, tokens as lexfeed reads files %d (%s), strings over several lines %d"
          % (files, project.skipped, lines_read, sum(counts.values()), top, multiline_strings))
    for problem in problems[:10]:
        print("problem:", problem)
    return 1 if problems else 0
