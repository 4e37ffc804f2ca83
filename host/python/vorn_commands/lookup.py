"""Name lookup over a project: every name loaded in a sample of its modules
(as ast sees them, each in its scope) looked up by the engine, and where it
was found."""
import ast
import collections
import os
import time

from vorn_commands import ProjectFiles, command, kAstRefusals

_kSampleModules = 20
_kMaxExamples = 5


class _Scopes(ast.NodeVisitor):
    """The loaded names of a module, each with the engine's name of its scope
    ("" for the top level, "f|0|" for the first def f in it, ...)."""

    def __init__(self):
        self.names = []  # (scope name, name, kind of scope: "module", "def" or "class")
        self._stack = [("", "module", collections.Counter())]
        # Loads of a comprehension's own variables: the engine records them
        # as bound inside their expression, never as definitions a lookup
        # finds, so they are counted, not looked up.
        self.comprehension_variables = 0
        self._bound = []  # the names each comprehension around the visit binds

    def _enter(self, node, kind):
        scope, _, counts = self._stack[-1]
        index = counts[node.name]
        counts[node.name] += 1
        name = "%s|%d|" % (node.name, index)
        self._stack.append((scope + "." + name if scope else name, kind, collections.Counter()))
        for child in node.body:
            self.visit(child)
        self._stack.pop()

    def visit_FunctionDef(self, node):
        for default in node.args.defaults + node.args.kw_defaults:
            if default is not None:
                self.visit(default)
        for decorator in node.decorator_list:
            self.visit(decorator)
        self._enter(node, "def")

    visit_AsyncFunctionDef = visit_FunctionDef

    def visit_ClassDef(self, node):
        for item in node.bases + node.decorator_list:
            self.visit(item)
        self._enter(node, "class")

    def visit_Lambda(self, node):
        pass  # a lambda's scope has no name of its own here

    def _Comprehension(self, node, parts):
        """A comprehension or generator expression: its first iterable is
        read in the enclosing scope, the rest where its variables are bound."""
        generators = node.generators
        self.visit(generators[0].iter)
        self._bound.append({name.id for gen in generators for name in ast.walk(gen.target)
                            if isinstance(name, ast.Name)})
        for n, gen in enumerate(generators):
            self.visit(gen.target)
            if n:
                self.visit(gen.iter)
            for condition in gen.ifs:
                self.visit(condition)
        for part in parts:
            self.visit(part)
        self._bound.pop()

    def visit_ListComp(self, node):
        self._Comprehension(node, [node.elt])

    visit_SetComp = visit_GeneratorExp = visit_ListComp

    def visit_DictComp(self, node):
        self._Comprehension(node, [node.key, node.value])

    def visit_Name(self, node):
        if isinstance(node.ctx, ast.Load):
            if any(node.id in bound for bound in self._bound):
                self.comprehension_variables += 1
                return
            scope, kind, _ = self._stack[-1]
            self.names.append((scope, node.id, kind))


def _Where(stack, loc, scope, found):
    """Where a lookup's answer lies, seen from the scope it was asked in."""
    if found is None:
        return "not found"
    if stack.mgr.fLocCache.IsBuiltinLoc(found.loc):
        return "the builtins"
    if found.loc is not loc:
        return "a star-import source or package"
    if found.scope_name == scope:
        return "the same scope"
    if found.scope_name == "":
        return "the module"
    return "an enclosing scope"


def _Pass(stack, names):
    """Looks every (loc, scope, name) up once; (answers, seconds, reasons)."""
    from zorezive import namefacts as nf
    answers, reasons = [], collections.Counter()
    start = time.perf_counter()
    for loc, scope, name in names:
        ctx = stack.ctx(10.0)
        try:
            (found, _, _), = stack.engine.LookupName(nf.FullyScopedName(loc, scope, name), ctx)
            reason = ctx.IncompleteReason()
            if reason:
                reasons[reason] += 1
        finally:
            ctx.Done()
        answers.append(found)
    return answers, time.perf_counter() - start, reasons


@command
def lookup(args):
    """Opens the analysis stack on the project and looks up every name loaded
    in a sample of its modules; prints where the names were found, examples
    of names not found, the answers marked incomplete, and the time per
    lookup, cold (scanning) and warm. The variables of a comprehension or
    generator expression, read inside it, are counted apart and not looked
    up: the engine binds them only within their expression, not in a scope
    a lookup walks."""
    import analysisstack
    from guiutils import vgtk

    project = ProjectFiles(args.project)
    names = []
    comprehension_variables = 0
    for path in project.paths():
        if len({loc for loc, _, _ in names}) >= _kSampleModules:
            break
        raw = project.read(path)
        text = None if raw is None else project.decode(path, raw)
        if text is None:
            continue
        try:
            tree = ast.parse(text)
        except kAstRefusals as exc:  # one file that does not parse is reported; the others go on
            project.skip(path, "%s: %s" % (type(exc).__name__, exc))
            continue
        scopes = _Scopes()
        scopes.visit(tree)
        names.extend((os.path.abspath(path), scope, name) for scope, name, _ in scopes.names)
        comprehension_variables += scopes.comprehension_variables
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    stack = analysisstack.Open(args.project)
    try:
        stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
        asked = [(stack.loc(path), scope, name) for path, scope, name in names]
        cold, cold_time, reasons = _Pass(stack, asked)
        warm, warm_time, _ = _Pass(stack, asked)
        where = collections.Counter(_Where(stack, loc, scope, found) for (loc, scope, _), found in zip(asked, cold))
        missing = [(path, scope, name) for (path, scope, name), found in zip(names, cold) if found is None]
    finally:
        stack.close()
        vgtk.set_loop(previous)
    count = len(names)
    modules = len({path for path, _, _ in names})
    print("%d names looked up in %d modules (skipped %d files); comprehension variables, not looked up: %d"
          % (count, modules, project.skipped, comprehension_variables))
    print("found in: %s" % ", ".join("%s %d" % item for item in sorted(where.items())))
    for path, scope, name in missing[:_kMaxExamples]:
        print("  not found: %s in %s scope %r" % (name, os.path.relpath(path, args.project), scope))
    incomplete = sum(reasons.values())
    print("incomplete answers %d (%.1f%%)%s" % (incomplete, 100.0 * incomplete / max(count, 1), "".join(
        ", %s %d" % item for item in sorted(reasons.items()))))
    print("per lookup: cold %.1f us, warm %.1f us" % (1e6 * cold_time / max(count, 1),
                                                       1e6 * warm_time / max(count, 1)))
    return 0 if [f is None for f in warm] == [f is None for f in cold] else 1
