"""The class records of one file: every class `ast` finds there, its record
built by the engine's typing support through the analysis harness."""
import ast
import collections
import os
import time

from vorn_commands import command, read_file, say_error, shown, source_file, standard_library
from vorn_commands.index import SampleFileArguments


class _Classes(ast.NodeVisitor):
    """The scope names of a module's classes, in source order ("C|0|" for
    the first class C at the top level, "f|0|.C|1|" for the second class C
    in the first def f, ...)."""

    def __init__(self):
        self.names = []
        self._stack = [("", collections.Counter())]

    def _enter(self, node, is_class):
        scope, counts = self._stack[-1]
        name = "%s|%d|" % (node.name, counts[node.name])
        counts[node.name] += 1
        full = scope + "." + name if scope else name
        if is_class:
            self.names.append(full)
        self._stack.append((full, collections.Counter()))
        for child in node.body:
            self.visit(child)
        self._stack.pop()

    def visit_ClassDef(self, node):
        self._enter(node, True)

    def visit_FunctionDef(self, node):
        self._enter(node, False)

    visit_AsyncFunctionDef = visit_FunctionDef


def _Root(path):
    """The folder above the file's top package: the file's modules import as
    they do when that folder is on the module path."""
    folder = os.path.dirname(os.path.abspath(path))
    while os.path.isfile(os.path.join(folder, "__init__.py")) and os.path.dirname(folder) != folder:
        folder = os.path.dirname(folder)
    return folder


def _Names(records):
    return ", ".join(d.fDefinedScopeName for d in records) or "-"


# A run of a base's own bases shorter than this is shown in full when other
# bases follow it.
_LONG_RUN = 32


def _AllBases(details, above):
    """All bases of a record, in order. When they are its first base and then
    that base's own bases, and that base's record was shown above, they are
    shown through it: a chain of n classes each deriving from the previous
    one would otherwise print n * n / 2 names. So is a long run of that
    base's bases but its last (the builtin object, which comes last here
    too) followed by a few more, as in a ladder of diamonds where each class
    adds its second base after the run."""
    bases = details.fAllBaseDetailsList
    if bases and id(bases[0]) in above:
        first = bases[0]
        name = first.fDefinedScopeName
        rest = first.fAllBaseDetailsList
        # Records compare by identity: the lists compare in one native step.
        if rest and len(bases) == len(rest) + 1 and bases[1:] == rest:
            return "%s, then all bases of %s (above)" % (name, name)
        run = len(rest) - 1
        if run >= _LONG_RUN and len(bases) > run + 1 and bases[1:run + 1] == rest[:-1]:
            return "%s, then all bases of %s but the last (above), then %s" % (name, name, _Names(bases[run + 1:]))
    return _Names(bases)


def _Report(name, details, above):
    """The lines that show one class's record; `above` holds (by id) the
    records shown before it."""
    if details is None:
        return ["%s: no record (no definition found)" % name]
    lines = ["%s: defined %s" % (name, details.fDefinedScopeName),
             "  type variables %s, in stubs %s; generic class %s, generic subclass %s" % (
                 details.fOrderedTypeVars, details.fPyiOrderedTypeVars, details.fIsGenericClass,
                 details.fIsGenericSubClass)]
    for base_name, base in details.fImmediateBaseList:
        lines.append("  base %s -> %s" % (shown(base_name, 60), "unresolved" if base is None
                                          else base.fDefinedScopeName))
    lines.append("  all bases: %s" % _AllBases(details, above))
    lines.append("  all bases resolved: %s" % details.fAllBasesResolved)
    return lines


@command
def class_details(args):
    """Builds the record of every class of a file (the standard library's
    collections/__init__.py by default) through the analysis harness and
    prints, for each, its defined name, its ordered type variables for
    source and stub files, the two generic flags, its immediate bases with
    their records' names, all its bases in order and whether all bases
    resolved; then how many classes have every base resolved, and the time
    per record, cold (scanning) and warm."""
    import analysisstack
    from guiutils import vgtk

    given = getattr(args, "file", None)
    if given is None:  # the tour gives no file
        given = _DefaultFile()
    path, problem = source_file(given)
    if problem is not None:
        say_error(problem)
        return 2
    try:
        tree = ast.parse(read_file(path))
    except (OSError, SyntaxError, ValueError, MemoryError, RecursionError) as exc:
        say_error("%s: cannot be read as Python (%s)" % (given, exc))
        return 1
    classes = _Classes()
    classes.visit(tree)
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(_Root(path))
    try:
        stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7
        support = stack.engine._fTypingGenericSupport
        loc = stack.loc(path)
        times = []
        for _ in range(2):
            records = []
            start = time.perf_counter()
            for name in classes.names:
                ctx = stack.ctx(30.0)
                try:
                    records.append(support.GetClassDetailsByName(loc, name, ctx))
                finally:
                    ctx.Done()
            times.append(time.perf_counter() - start)
        lines, above = [], {}
        for name, details in zip(classes.names, records):
            lines.extend(_Report(name, details, above))
            above[id(details)] = details
    finally:
        stack.close()
        vgtk.set_loop(previous)
    if lines:
        print("\n".join(lines))
    found = [d for d in records if d is not None]
    resolved = sum(1 for d in found if d.fAllBasesResolved)
    count = max(len(classes.names), 1)
    print("%d classes in %s, %d with a record, %d with all bases resolved" % (
        len(classes.names), os.path.basename(path), len(found), resolved))
    print("per record: cold %.1f us, warm %.1f us" % (1e6 * times[0] / count, 1e6 * times[1] / count))
    return 0 if len(found) == len(classes.names) else 1


class_details.takes_project = False


class_details.tour_arguments = SampleFileArguments


def _DefaultFile():
    return os.path.join(standard_library(), "collections", "__init__.py")


def _class_details_options(parser):
    parser.add_argument("file", nargs="?", default=_DefaultFile(), metavar="FILE",
                        help="a Python source file (default: collections/__init__.py of the standard "
                             "library of the interpreter at hand)")


class_details.add_options = _class_details_options
