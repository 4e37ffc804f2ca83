"""The parser at work: every logical line of a project parsed into a tree of
treeprobe's node classes with the 3.8 grammar."""
import collections
import time

from vorn_commands import ProjectFiles, command, has_code


def _count_classes(tree, counts):
    stack = [tree]
    while stack:
        node = stack.pop()
        counts[type(node).__name__] += 1
        stack.extend(node.fChildren or ())


@command
def parse(args):
    """Parses every logical line into a tree and counts the nodes by class.
    Uses the parser driver with the grammar of the project's Python version;
    prints the node classes of the statements and of all nodes, the lines
    that do not parse (lines of newer syntax apart), and lines per second."""
    from zorezive import sprout
    from zorezive import treeprobe as tp
    from zorezive.utils import GetLogicalsFromText

    parser = tp.CPGenParserImpl((3, 8, 0))
    statements = collections.Counter()
    nodes = collections.Counter()
    failures = []
    files = lines = 0
    parse_seconds = 0.0
    start = time.perf_counter()
    project = ProjectFiles(args.project)
    for path, text in project.texts():
        files += 1
        logicals = [line for line in GetLogicalsFromText(text) if has_code(line)]
        lines += len(logicals)
        for line in logicals:
            began = time.perf_counter()
            try:
                tree = parser.ParseToNode(line, False)
            except sprout.ParseError as error:
                parse_seconds += time.perf_counter() - began
                failures.append((path, line.fFirstLine, line.fToks, error.context))
                continue
            parse_seconds += time.perf_counter() - began
            statements[type(tree).__name__] += 1
            _count_classes(tree, nodes)
            tp.FinishedWithNode(tree)
    elapsed = time.perf_counter() - start
    rate = lines / parse_seconds if parse_seconds else 0.0
    print("files %d, skipped %d, logical lines %d, parsed %d, failed %d in %.2f s (parsing %.2f s, %.0f lines/s)"
          % (files, project.skipped, lines, lines - len(failures), len(failures), elapsed, parse_seconds, rate))
    print("statements by node class:", ", ".join("%s %d" % item for item in statements.most_common(12)))
    print("nodes by class (%d nodes):" % sum(nodes.values()),
          ", ".join("%s %d" % item for item in nodes.most_common(12)))
    for path, lineno, toks, context in failures[:10]:
        bad = toks[context] if isinstance(context, int) and context < len(toks) else "end of line"
        print("  does not parse: %s:%d at %r: %s" % (path, lineno, bad, " ".join(toks)[:80]))
    if len(failures) > 10:
        print("  ... and %d more" % (len(failures) - 10))
    return 0
