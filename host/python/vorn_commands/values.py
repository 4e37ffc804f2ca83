"""Literal values: what the engine's value finder reads for the top-level
names of one file (the names of `__all__`, constants, tuples of literals)
without running any of it."""
import contextlib
import io
import os
import reprlib
import time

from vorn_commands import command, given_name, say_error, source_file, standard_library
from vorn_commands.index import SampleFileArguments

_kMaxShown = 40
_gRepr = reprlib.Repr()
_gRepr.maxstring = 60
_gRepr.maxother = 60
_gRepr.maxlist = _gRepr.maxtuple = 8


def TopLevelValues(stack, loc, ctx_seconds=10.0, messages=None):
    """[(name, values)] for every top-level name of the file at loc that has
    values, `__all__` first, the rest in name order. The lines the finder
    prints (with assertions on, "Unexpected node: ..." for each expression
    it does not read) go to the list `messages` when one is given."""
    from zorezive import namefacts as nf
    ctx = stack.ctx(ctx_seconds)
    try:
        record = stack.engine.GetNestRecord(loc, "", ctx)
    finally:
        ctx.Done()
    names = sorted((name for name in ((record.type_equivs or {}) if record is not None else {})
                    if name.isidentifier()), key=lambda name: (name != "__all__", name))
    found = []
    for name in names:
        ctx = stack.ctx(ctx_seconds)
        captured = io.StringIO()
        try:
            with contextlib.redirect_stdout(captured) if messages is not None else contextlib.nullcontext():
                values = stack.engine.fValueFinder.FindValues(nf.FullyScopedName(loc, "", name), ctx)
        finally:
            ctx.Done()
            if messages is not None:
                messages.extend(captured.getvalue().splitlines())
        if values:
            found.append((name, values))
    return found


def _DefaultFile():
    return os.path.join(standard_library(), "os.py")


@command
def values(args):
    """Prints the literal values the value finder gives for each top-level name of a Python file that has any
    (the standard library's os.py by default), __all__ first. Nothing in the file is run: string and number
    literals, list and tuple displays, "not", "+" of two values of one type and names are read; a name has
    at most five values."""
    import analysisstack
    from guiutils import vgtk

    given = getattr(args, "file", None)
    if given is None:  # the tour gives no file
        given = _DefaultFile()
    if os.path.isdir(given):
        say_error("%s: is a folder; values reads one Python file" % given_name(given))
        return 2
    path, problem = source_file(given)
    if problem is not None:
        say_error(problem)
        return 2
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(os.path.dirname(path))
    try:
        start = time.perf_counter()
        messages = []
        found = TopLevelValues(stack, stack.loc(path), messages=messages)
        seconds = time.perf_counter() - start
    except (UnicodeError, OSError, ValueError) as exc:
        # The file cannot be analysed (a name that is no UTF-8 text, ...):
        # said in one line, not a traceback.
        say_error("cannot read the values of %s: %s: %s" % (given, type(exc).__name__, exc))
        return 1
    finally:
        stack.close()
        vgtk.set_loop(previous)
    print("%s: %d top-level names with values (%.2f s)" % (path, len(found), seconds))
    if messages:
        print("  (%d expressions not read, such as calls and attributes of calls)" % len(messages))
    for name, values in found[:_kMaxShown]:
        print("  %-24s %s" % (name, "  |  ".join(_gRepr.repr(value) for value in values)))
    if len(found) > _kMaxShown:
        print("  ... and %d more" % (len(found) - _kMaxShown))
    return 0


def _values_options(parser):
    parser.add_argument("file", nargs="?", default=_DefaultFile(), metavar="FILE",
                        help="a Python file (default: os.py of the standard library of the interpreter "
                             "at hand)")


values.takes_project = False


values.tour_arguments = SampleFileArguments
values.add_options = _values_options
