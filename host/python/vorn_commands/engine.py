"""The inference engine over a project: every module's scope records read
through the engine (each file scanned on demand by the primary-scan
stand-in), the names of each module-level and class scope walked into
resolved symbols, and where each name is defined."""
import collections
import os
import time

from vorn_commands import ProjectFiles, command

# What a resolved symbol is, by its record's prefix.
_kKinds = {b":c": "classes", b":d": "functions", b":U": "methods", b":p": "imported modules",
           b":f": "from-imports", b":t": "literals", b":a": "arguments", b":n": "bindings", b":g": "uses",
           b":H": "annotations", b":y": "type hints", b":C": "calls", b":i": "instances", b":l": "selves"}
_kMaxClassDepth = 50


class _Walk:
    """What the engine read and walked."""

    def __init__(self, stack):
        self.stack = stack
        self.modules = self.classes = self.incomplete = 0
        self.kinds = collections.Counter()
        self.defined = collections.Counter()
        self.sample = None

    def scope(self, loc, scope, ctx, depth=0):
        """Walks one scope's names; then the classes it defines."""
        engine = self.stack.engine
        record = engine.GetNestRecord(loc, scope, ctx)
        if record is None:
            return
        classes = []
        for name, ibytes in record.type_equivs.items():
            it = engine.SingleResolvedIter(ibytes, loc, scope, None, ctx)
            try:
                for single in it:
                    self.kinds[_kKinds.get(single.ibytes[:2], "other")] += 1
                    if single.ibytes.startswith(b":c") and single.loc is loc and single.scope_name == scope:
                        classes.append(single.ibytes)
                        if self.sample is None:
                            self.sample = (loc, scope, name, single.ibytes)
            finally:
                it.Done()
            where = engine._IsDefinedInBytes(_Term(loc, scope, name), ibytes, record, False, False, False, ctx)
            self.defined["in the file" if where is loc else "not defined" if where is None else "in a stub"] += 1
        if depth >= _kMaxClassDepth:
            return
        from zorezive import namefacts as nf
        for ibytes in classes:
            inner = nf.ScopeNameDefinedByInfo(ibytes)
            if inner and inner != scope:
                self.classes += 1
                self.scope(loc, inner, ctx, depth + 1)


def _Term(loc, scope, name):
    from zorezive import namefacts as nf
    return nf.FullyScopedName(loc, scope, name)


@command
def engine_records(args):
    """Opens the analysis stack on the project and has the engine read the
    scope records of every module (scanned on demand) and walk the names of
    each module-level and class scope into resolved symbols; prints the
    scopes, scans, symbols by kind, where names are defined, and times."""
    import analysisstack
    from guiutils import vgtk

    project = ProjectFiles(args.project)
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(args.project)
    try:
        stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the project stays in memory
        walk = _Walk(stack)
        start = time.perf_counter()
        read = []
        for path in project.paths():
            raw = project.read(path)
            if raw is None or project.decode(path, raw) is None:
                continue
            ctx = stack.ctx(60.0)
            try:
                walk.scope(stack.loc(os.path.abspath(path)), "", ctx)
                walk.modules += 1
                walk.incomplete += 1 if ctx.fIncomplete else 0
            except Exception as exc:  # one file the stack cannot take is reported; the others go on
                project.skip(path, "%s: %s" % (type(exc).__name__, exc))
                continue
            finally:
                ctx.Done()
            read.append(path)
        first = time.perf_counter() - start
        start = time.perf_counter()
        again = _Walk(stack)
        for path in read:
            ctx = stack.ctx(60.0)
            try:
                again.scope(stack.loc(os.path.abspath(path)), "", ctx)
            finally:
                ctx.Done()
        second = time.perf_counter() - start
        scans = len(set(stack.mgr.fPassPlanner.fScansRun))  # a file scanned scope by scope counts once
    finally:
        stack.close()
        vgtk.set_loop(previous)
    print("files %d, skipped %d, %d modules and %d classes read, %d files scanned (stubs included), "
          "%d contexts left incomplete" % (len(read), project.skipped, walk.modules, walk.classes, scans, walk.incomplete))
    print("first pass (scanning) %.2f s, second pass (records in memory) %.3f s" % (first, second))
    print("resolved symbols %d: %s" % (sum(walk.kinds.values()), ", ".join(
        "%s %d" % item for item in walk.kinds.most_common())))
    print("names %d: %s" % (sum(walk.defined.values()), ", ".join(
        "%s %d" % item for item in sorted(walk.defined.items()))))
    if walk.sample:
        loc, scope, name, ibytes = walk.sample
        print("  e.g. %s: %s in scope %r is %s" % (os.path.relpath(loc.fUrl[5:], args.project), name, scope,
                                                    ibytes.decode("utf-8", "replace")))
    return 0 if again.kinds == walk.kinds else 1
