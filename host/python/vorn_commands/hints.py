"""The type-hint walker at work: the hints of every annotation and type
comment of a project, as the analyzer records them on its logical lines."""
import collections
import contextlib
import io
import time

from vorn_commands import ProjectFiles, command, has_code
from vorn_commands import rate as rate_text
from vorn_commands import relative, shown
from vorn_commands.grammar import GrammarParsers, add_python_option


def _hints(pairs):
    return [(name, info[2:]) for name, info in pairs or () if info.startswith(b":y")]


@command
def type_hints(args):
    """Counts the type hints of annotations and type comments. Walks every
    logical line of the project's .py files with the type-hint walker (after
    parsing with the grammar of the project's Python version) and prints how many
    hints it recorded from annotations, type comments and signature comments,
    the commonest hints, the comment hints that are no valid Python, and the
    lines walked per second."""
    from zorezive import sprout
    from zorezive import stanza
    from zorezive import treeprobe as tp
    from zorezive.utils import GetLogicalsFromText

    parsers = GrammarParsers(args.python, tp.CPGenParserImpl)
    version = parsers.plain._fVersionTriple
    # Hints are Python 3 text whatever the project's version.
    walker = tp.CTypeHintWalker(version, tp.kPy3DefaultGrammar, tp.CNodeWalker(version))
    kinds = collections.Counter()
    texts = collections.Counter()
    errors = []
    files = lines = cut_short = 0
    walk_seconds = 0.0
    said = io.StringIO()
    project = ProjectFiles(args.project)
    for path, text in project.texts():
        files += 1
        after_def = False
        logicals = list(GetLogicalsFromText(text))
        parser = parsers.for_file([line for line in logicals if has_code(line)])
        for line in logicals:
            first_in_def, after_def = after_def, line.fType == stanza.kFunctionDef
            is_comment = line.fType == stanza.kComment
            if not is_comment and not has_code(line):
                continue
            try:
                tree = None if is_comment else parser.ParseToNode(line, False)
            except sprout.ParseError:
                continue  # the parse command lists these
            lines += 1
            began = time.perf_counter()
            # A line nested deeper than the walks go is told by the walker on
            # standard output: counted once here, not printed raw.
            with contextlib.redirect_stdout(said):
                try:
                    walker.Walk(tree, line, first_in_def)
                except SyntaxError as error:
                    errors.append((relative(path, args.project), line.fFirstLine + error.lineno - 1, error.offset,
                                   line.fLineText))
                finally:
                    walk_seconds += time.perf_counter() - began
                    if tree is not None:
                        tp.FinishedWithNode(tree)
            if said.tell():
                cut_short += 1
                said.seek(0)
                said.truncate()
            has_comment = any(tok.startswith("#") and "type:" in tok for tok in line.fToks)
            for name, hint in _hints(line.fArgTypeEquivs):
                kinds["parameter and return hints on def lines"] += 1
                texts[hint] += 1
            for name, hint in _hints(line.fTypeEquivs):
                kinds["signature comment hints below a def" if is_comment else
                      "variable hints on lines with a type comment" if has_comment else "variable annotations"] += 1
                texts[hint] += 1
    rate = lines / walk_seconds if walk_seconds else 0.0
    print("files %d, skipped %d, logical lines walked (with code or a comment) %d, hints %d, syntax errors %d "
          "(walking %.2f s, %s)" % (files, project.skipped, lines, sum(kinds.values()), len(errors), walk_seconds,
                                    rate_text(lines, walk_seconds, "lines")))
    for kind in sorted(kinds):
        print("  %s: %d" % (kind, kinds[kind]))
    if cut_short:
        print("walks cut short at their limits %d (lines nested deeper than the walks go)" % cut_short)
    if texts:
        print("commonest hints:", ", ".join("%s %d" % (hint.decode(), count) for hint, count in texts.most_common(10)))
    for path, lineno, offset, source in errors[:10]:
        print("  invalid hint: %s:%d:%d: %s" % (path, lineno, offset, shown(source)))
    if len(errors) > 10:
        print("  ... and %d more" % (len(errors) - 10))
    return 0


type_hints.add_options = add_python_option
