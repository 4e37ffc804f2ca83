"""Completions of one expression: what the engine offers after "EXPR." in a
scope of a file, each name with its domain words."""
import os
import time

from vorn_commands import command, say_error, shown, source_file


@command
def complete(args):
    """Opens the analysis stack over FILE's folder, resolves EXPR in SCOPE of
    FILE (the scope's name as the engine writes it: "" for the top level,
    "f|0|" for the first def f, "C|0|.m|0|" for a method), and prints the
    names a completion after "EXPR." offers, sorted, each with its domain
    words; then the count and the time taken."""
    import analysisstack
    from guiutils import vgtk
    from zorezive import namefacts as nf
    from zorezive import typesolver as ts

    from vorn_commands.index import CheckQueryText, CheckScopeExists, CQueryFailed

    path, problem = source_file(args.file)
    if problem is not None:
        say_error(problem)
        return 2
    try:
        CheckQueryText(args.scope, args.expr.strip())
    except CQueryFailed as exc:
        say_error(shown(str(exc), 200))
        return 2
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(os.path.dirname(path))
    try:
        loc = stack.loc(path)
        start = time.perf_counter()
        ctx = stack.ctx(10.0)
        try:
            CheckScopeExists(stack, loc, args.file, args.scope, ctx)
            resolved = stack.engine.Resolve(nf.FullyScopedName(loc, args.scope, args.expr), ctx)
            builder = ts._CCompletionsBuilder(stack.engine, nf.FullyScopedName(loc, args.scope, ""))
            builder.Build(resolved, ctx)
            table = dict(builder.GetCompletionsDict())
            reason = ctx.IncompleteReason()
            builder.destroy()
        finally:
            ctx.Done()
        seconds = time.perf_counter() - start
    except CQueryFailed as exc:
        say_error(shown(str(exc), 200))
        return 2
    finally:
        stack.close()
        vgtk.set_loop(previous)
    if not resolved:
        print("%s resolves to nothing in scope %r of %s" % (shown(args.expr), args.scope, args.file))
    for name in sorted(table):
        print("%s  %s" % (name, " ".join(sorted(table[name]))))
    print("%d names for %s (%d meanings)%s in %.1f ms" % (
        len(table), shown(args.expr), len(resolved), ", incomplete: %s" % reason if reason else "", 1e3 * seconds))
    return 0


def _complete_options(parser):
    parser.add_argument("file", metavar="FILE", help="a Python source file")
    parser.add_argument("scope", metavar="SCOPE", help='the scope name ("" for the top level)')
    parser.add_argument("expr", metavar="EXPR", help="the expression before the dot")


complete.takes_project = False
complete.add_options = _complete_options
