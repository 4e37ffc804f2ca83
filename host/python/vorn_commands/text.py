"""Tokens at work: every file of a project tokenized line by line with the
text modules."""
import time

from vorn_commands import ProjectFiles, command


@command
def tokenize_files(args):
    """Tokenizes every line with _quickpath and checks its token cursor.
    Tokenizes each .py file line by line with _quickpath's Tokenize, walks
    the same lines with CBytesTokenizer (the two must agree), and prints
    files, lines, characters, the tokens Tokenize splits the lines into and
    the time taken."""
    from zorezive import _quickpath, textkit

    files = lines = tokens = chars = 0
    disagreements = []
    cursor = _quickpath.CBytesTokenizer(None)
    start = time.perf_counter()
    project = ProjectFiles(args.project)
    for path, data in project:
        files += 1
        chars += textkit.CharLen(data)
        for lineno, line in enumerate(data.splitlines(keepends=True), 1):
            found = _quickpath.Tokenize(line)
            cursor.InitWith(line)
            walked = 0
            while not cursor.fDone:
                walked += 1
                cursor.Next()
            if walked != len(found):
                disagreements.append((path, lineno))
            lines += 1
            tokens += len(found)
    elapsed = time.perf_counter() - start
    print("files %d, skipped %d, lines %d, characters %d, tokens %d, as Tokenize splits lines, time %.2f s"
          % (files, project.skipped, lines, chars, tokens, elapsed))
    for path, lineno in disagreements[:10]:
        print("Tokenize and CBytesTokenizer disagree: %s:%d" % (path, lineno))
    return 1 if disagreements else 0


tokenize_files.reads_any_bytes = True
