"""The code inside tokens at work: the replacement fields of f-strings, the
annotations written as strings and the hints of type comments of a project,
each found as a logical line of its own at its place in the source."""
import ast
import collections
import time

from vorn_commands import ProjectFiles, command, kAstRefusals
from vorn_commands import rate as rate_text
from vorn_commands import relative, shown

_KIND_NAMES = {1: "f-string expression", 5: "annotation string", 6: "type comment hint"}


def _ast_names(token):
    """The names ast finds in an f-string token, or None when this
    interpreter does not read the token as one f-string."""
    try:
        tree = ast.parse(token, mode="eval")
    except kAstRefusals:
        return None
    return {node.id for node in ast.walk(tree) if isinstance(node, ast.Name)}


def _our_names(ops, token):
    names = set()
    for part in ops.GetExpressionPartList(token):
        try:
            tree = ast.parse("(" + part.text + "\n)", mode="eval")
        except kAstRefusals:
            return None
        names |= {node.id for node in ast.walk(tree) if isinstance(node, ast.Name)}
    return names


@command
def embedded_code(args):
    """Finds the code inside f-strings, annotation strings and type comments.
    Uses treeprobe's CEmbeddedCodeOps on every logical line, prints the
    parts by kind with a few examples, and checks the names of every
    f-string's expressions against ast."""
    from zorezive import treeprobe as tp
    from zorezive.utils import GetLogicalsFromText

    ops = tp.CEmbeddedCodeOps()
    kinds = collections.Counter()
    examples = []
    fstrings = agreeing = not_whole = 0
    disagreements = []
    files = lines = 0
    find_seconds = 0.0
    start = time.perf_counter()
    project = ProjectFiles(args.project)
    for path, text in project.texts():
        files += 1
        for line in GetLogicalsFromText(text):
            lines += 1
            began = time.perf_counter()
            parts = ops.GetExpressionsInLogical(line)
            find_seconds += time.perf_counter() - began
            for part in parts:
                kinds[part.kind] += 1
                if len(examples) < 3 * len(_KIND_NAMES) and sum(e[0] == part.kind for e in examples) < 3:
                    examples.append((part.kind, relative(path, args.project), part.pos_info, part.text))
            for token in line.fToks:
                if not ops.IsFString(token):
                    continue
                expected = _ast_names(token)
                if expected is None:
                    not_whole += 1
                    continue
                fstrings += 1
                found = _our_names(ops, token)
                if found == expected:
                    agreeing += 1
                else:
                    disagreements.append((relative(path, args.project), line.fFirstLine, token, found, expected))
    elapsed = time.perf_counter() - start
    rate = lines / find_seconds if find_seconds else 0.0
    print("files %d, skipped %d, logical lines %d (comment-only and blank ones included), code parts %d in %.2f s "
          "(finding %.2f s, %s)" % (files, project.skipped, lines, sum(kinds.values()), elapsed, find_seconds,
                                    rate_text(lines, find_seconds, "lines")))
    print("code parts by kind:", ", ".join("%s %d" % (_KIND_NAMES.get(kind, kind), kinds[kind])
                                           for kind in sorted(kinds)) or "none")
    for kind, path, pos, text in sorted(examples, key=lambda e: e[0]):
        print("  %s at %s:%d:%d: %s" % (_KIND_NAMES[kind], path, pos.lineno, pos.char_col + 1,
                                        shown(" ".join(text.split()), 60)))
    print("f-strings whose expression names agree with ast: %d of %d (%d not read as one f-string here)"
          % (agreeing, fstrings, not_whole))
    for path, lineno, token, found, expected in disagreements[:10]:
        print("  differs: %s:%d %s: %s, ast %s" % (path, lineno, shown(token, 60), found, sorted(expected)))
    return 1 if disagreements else 0
