"""The parser at work: every logical line of a project parsed into a tree of
treeprobe's node classes with the grammar of the project's Python version."""
import collections
import contextlib
import io
import time

from vorn_commands import ProjectFiles, command, has_code, rate, relative, shown
from vorn_commands.grammar import GrammarParsers, SyntaxTally, add_python_option, grammar_name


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

    parsers = GrammarParsers(args.python, tp.CPGenParserImpl)
    tally = SyntaxTally(args.python)
    statements = collections.Counter()
    nodes = collections.Counter()
    failures = []
    internal = []
    too_deep = 0
    said = io.StringIO()
    files = lines = 0
    parse_seconds = 0.0
    start = time.perf_counter()
    project = ProjectFiles(args.project)
    for path, text in project.texts():
        files += 1
        logicals = [line for line in GetLogicalsFromText(text) if has_code(line)]
        lines += len(logicals)
        parser = parsers.for_file(logicals)
        for line in logicals:
            began = time.perf_counter()
            try:
                tree = parser.ParseToNode(line, False)
            except sprout.ParseError as error:
                parse_seconds += time.perf_counter() - began
                toks = line.fToks
                bad = toks[error.context] if isinstance(error.context, int) and error.context < len(toks) else None
                tally.add((relative(path, args.project), line.fFirstLine, line.fLineText), toks,
                          "at %s" % (shown(bad, 20) if bad is not None else "the end of the line"))
                failures.append(path)
                continue
            except Exception as exc:  # the parser's own fault: told, and the other lines go on
                parse_seconds += time.perf_counter() - began
                internal.append((relative(path, args.project), line.fFirstLine, line.fLineText, repr(exc)))
                failures.append(path)
                continue
            parse_seconds += time.perf_counter() - began
            statements[type(tree).__name__] += 1
            _count_classes(tree, nodes)
            # A tree deeper than the node pools keep is said on standard
            # output when handed back: counted here, not printed raw.
            with contextlib.redirect_stdout(said):
                tp.FinishedWithNode(tree)
            if said.tell():
                too_deep += 1
                said.seek(0)
                said.truncate()
    elapsed = time.perf_counter() - start
    print("files %d, skipped %d, logical lines with code %d, parsed %d, not parsed %d with the %s grammar in %.2f s "
          "(parsing %.2f s, %s)" % (files, project.skipped, lines, lines - len(failures), len(failures),
                                    grammar_name(args.python), elapsed, parse_seconds,
                                    rate(lines, parse_seconds, "lines")))
    print("%s, internal failures %d" % (tally.summary(), len(internal)))
    if too_deep:
        print("trees too deep to keep for reuse %d (handed back without their deepest nodes)" % too_deep)
    print("statements by node class:", ", ".join("%s %d" % item for item in statements.most_common(12)))
    print("nodes by class (%d nodes):" % sum(nodes.values()),
          ", ".join("%s %d" % item for item in nodes.most_common(12)))
    for rel, lineno, text, what in tally.errors[:10]:
        print("  does not parse: %s:%d %s: %s" % (rel, lineno, what, shown(text)))
    if len(tally.errors) > 10:
        print("  ... and %d more" % (len(tally.errors) - 10))
    for line in tally.newer_lines(lambda where: "%s:%d: %s" % (where[0], where[1], shown(where[2]))):
        print(line)
    for rel, lineno, text, what in internal[:10]:
        print("  internal failure: %s:%d: %s: %s" % (rel, lineno, shown(what, 60), shown(text)))
    return 1 if internal else 0


parse.add_options = add_python_option
