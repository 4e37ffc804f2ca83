"""The scope bodies the scanners work from: for a file, every scope (or one)
with the first lines of its body; for a project, the body of every scope of
every file from nestsweep's CNestBlockStore, compared with what Python's
ast says the body is."""
import ast
import bisect
import os
import sys
import time

from vorn_commands import (ProjectFiles, command, kAstRefusals, printable as _Shown, program_name,
                           python_source_problem, say_error)

# Disagreements listed in full before the rest are only counted.
kShownDisagreements = 10
# Body lines shown per scope of a file.
kShownLines = 3


def OpenAnalysis(root):
    """The analysis stack of a project at root, as the scanners run on it
    (the manager with its record cache, fNestBlockStore and analyzers): an
    object with `mgr` and `close()`."""
    import analysisstack
    return analysisstack.Open(root)


def AstBodies(tree, logicals):
    """What ast says the body of each scope is: {first line of the scope's
    defining logical line (0 for the module): [first lines of the logical
    lines in its range that lie in no nested scope's body]}. `logicals` are
    the code lines (CStanza, comments left out) of the file, in order."""
    firsts = [line.fFirstLine for line in logicals]
    ends = {line.fFirstLine: line.fFirstLine + line.fLineCount - 1 for line in logicals}
    owner = [0] * len(firsts)  # the header line of the innermost scope holding each line
    scopes = [0]
    stack = [(tree, 0)]
    ranges = []  # (depth, header line, first index, end index)
    while stack:
        node, depth = stack.pop()
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                header = child.lineno
                scopes.append(header)
                start = bisect.bisect_right(firsts, ends.get(header, header))
                stop = bisect.bisect_right(firsts, child.end_lineno)
                ranges.append((depth + 1, header, start, stop))
                stack.append((child, depth + 1))
            else:
                stack.append((child, depth))
    for _, header, start, stop in sorted(ranges):  # outer scopes first, inner ones overwrite
        owner[start:stop] = [header] * (stop - start)
    bodies = {header: [] for header in scopes}
    for first, header in zip(firsts, owner):
        bodies[header].append(first)
    return bodies


def _ScopeDefs(lines):
    """(full scope name, defining line) of every class and def, in order."""
    from zorezive import nestblockstore, nestsweep
    return [(nestblockstore.GetFullNameForScopeDef(line), line) for line in lines if nestsweep.IsScopeDef(line)]


def _Firsts(body):
    return [line.fFirstLine for line in body]


def CompareFile(store, loc, text):
    """(scopes compared, disagreements as (scope, line, ours, ast's)) of one
    file; None when ast cannot parse it. Raises nothing for a file the
    analysis cannot read: its scopes are those of an empty list."""
    from zorezive import utils
    tree = ast.parse(text)
    ana = utils.GetAnalysisForLoc(loc)
    if ana is None or not ana.UpdateFromCache():
        return None
    lines = list(ana.fLogicalCache._fLogicalList)
    code = store._StripComments(lines)
    theirs = AstBodies(tree, code)
    wrong = []
    scopes = [("", None)] + _ScopeDefs(lines)
    seen = set()
    for name, line in scopes:
        header = 0 if line is None else line.fFirstLine
        seen.add(header)
        body = store.GetBody(loc, name, include_comments=False)
        ours = None if body is None else _Firsts(body)
        expected = theirs.get(header)
        if ours != expected:
            wrong.append((name, header, ours, expected))
    for header in sorted(set(theirs) - seen):
        wrong.append(("(no defining line)", header, None, theirs[header]))
    return len(scopes), wrong


def _LineText(line):
    text = (line.fLineText or "").splitlines()
    return text[0].strip() if text else ""


def _ShowFile(path, scope, stack):
    from zorezive import utils
    from zorezive.analysismgr import LocationForPath
    problem = python_source_problem(path)
    if problem is not None:
        say_error("%s: %s" % (_Shown(path), problem))
        return 2
    loc = LocationForPath(path)
    ana = utils.GetAnalysisForLoc(loc)
    if ana is None or not ana.UpdateFromCache():
        say_error("%s: no analysis (missing, not Python source, or cannot be decoded)" % _Shown(path))
        return 2
    store = stack.mgr.fNestBlockStore
    scopes = [("", None)] + _ScopeDefs(list(ana.fLogicalCache._fLogicalList))
    if scope is not None:
        scopes = [(name, line) for name, line in scopes if name == scope]
        if not scopes:
            say_error("no scope %s in %s" % (_Shown(scope), _Shown(path)))
            return 2
    for name, line in scopes:
        body = store.GetBody(loc, name) or []
        where = "module" if line is None else "line %d" % line.fFirstLine
        print("%s (%s): %d lines" % (name or "<module>", where, len(body)))
        for shown in body[:kShownLines]:
            print("  %5d  %s" % (shown.fFirstLine, _Shown(_LineText(shown))))
        if len(body) > kShownLines:
            print("         ... %d more" % (len(body) - kShownLines))
    return 0


def _CompareProject(root, stack):
    from guiutils import vgtk
    from singleton import GetSingletons
    from zorezive.analysismgr import LocationForPath
    store = stack.mgr.fNestBlockStore
    cache_mgr = GetSingletons().fCacheMgr
    project = ProjectFiles(root)
    files = scopes = 0
    wrong = []
    elapsed = 0.0
    for path, text in project.texts():
        loc = LocationForPath(path)
        start = time.perf_counter()
        try:
            compared = CompareFile(store, loc, text)
        except kAstRefusals as exc:
            project.beyond_ast(path, exc)  # told once, below
            continue
        finally:
            elapsed += time.perf_counter() - start
            cache_mgr.DropAnalysis(loc)
            vgtk.get_loop().pump()  # the body cache's idle trim
        if compared is None:
            project.skip(path, "no analysis")
            continue
        files += 1
        scopes += compared[0]
        wrong.extend((os.path.relpath(path, root),) + item for item in compared[1])
    print("files %d, skipped %d: %d scopes, bodies found and checked against ast in %.2f s" % (
        files, project.skipped, scopes, elapsed))
    print("disagreeing scopes: %d" % len(wrong))
    note = project.ast_note("their bodies, which are checked against its trees, are")
    if note:
        print(note)
    for rel, name, header, ours, theirs in wrong[:kShownDisagreements]:
        print("  %s:%d %s: ours %s, ast %s" % (_Shown(rel), header, name or "<module>", ours, theirs))
    return 1 if wrong else 0


@command
def bodies(args):
    """Shows a file's scope bodies, or checks a project's against ast. Given a
    FILE: its scopes with the first lines of their bodies (or the one
    SCOPE's); given a folder: every scope's body from nestsweep's
    CNestBlockStore checked against ast."""
    scope = getattr(args, "scope", None)
    if scope is not None and os.path.isdir(args.project):
        prog = "%s bodies" % program_name()
        print("usage: %s [FILE [SCOPE] | PROJECT]" % prog, file=sys.stderr)
        print("%s: a SCOPE goes with a FILE, not with a folder: %s" % (prog, _Shown(scope)), file=sys.stderr)
        return 2
    stack = OpenAnalysis(args.project if os.path.isdir(args.project) else os.path.dirname(args.project))
    try:
        sys.stdout.flush()
        if os.path.isdir(args.project):
            return _CompareProject(args.project, stack)
        return _ShowFile(args.project, scope, stack)
    finally:
        stack.close()


def _bodies_options(parser):
    parser.add_argument("scope", nargs="?", metavar="SCOPE",
                        help="with a FILE, only this scope, by its full name (such as Box|0|.grow|0|)")


bodies.add_options = _bodies_options
