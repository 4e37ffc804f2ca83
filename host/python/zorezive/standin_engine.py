"""Stand-in for the inference engine, answering the calls that display names
make of it: NewContext, Resolve of a type name written in a scope, and the
typing support's IsAnything.

Names are looked up at the top level of the term's file (a real source or
stub, read with ast, never run), then in the builtins stub, following
from-imports. What the stand-in finds: classes (and, in the typing module,
its special forms, which the engine models as classes there), defs, the
typing module's Any and type variables (an assignment of a TypeVar call).
Anything else resolves to nothing."""
import ast
import os

from vornbase import location
from zorezive import _quickpath, namefacts

_kMaxImportHops = 8


class CStandInContext:
    """One inference context; the stand-in keeps nothing in it."""


class _Found:
    __slots__ = ("loc", "name", "kind")

    def __init__(self, loc, name, kind):
        self.loc = loc
        self.name = name
        self.kind = kind  # "class", "def", "any" or "typevar"


class CStandInTypingSupport:

    def __init__(self, engine):
        self._fEngine = engine

    def IsAnything(self, term, ctx):
        """Whether term names the typing module's Any or a type variable."""
        if term is not None and not isinstance(term, namefacts.CFullyScopedName):
            raise TypeError("Expected CFullyScopedName, got %s" % type(term).__name__)
        if ctx is not None and not isinstance(ctx, CStandInContext):
            raise TypeError("Expected an inference context, got %s" % type(ctx).__name__)
        if term is None:
            return False
        found = self._fEngine._FindTerm(term)
        return found is not None and found.kind in ("any", "typevar")


class CStandInTypeSolver:

    def __init__(self, ana_mgr):
        self._fAnaMgr = ana_mgr
        self.fLog = _quickpath.CLogger("TypeSolver")  # the inference log; contexts made without a logger use it
        self._fTypingGenericSupport = CStandInTypingSupport(self)
        self._fTopLevels = {}  # path -> (modification time, {name: definition})

    def NewContext(self):
        return CStandInContext()

    def Resolve(self, term, ctx):
        """The meanings of a type name (with subscripts) written in term's scope."""
        expr = _Parse(term.name)
        if expr is None:
            return []
        subscripts = None
        if isinstance(expr, ast.Subscript):
            subscripts = "[%s]" % (ast.get_source_segment(term.name.strip(), expr.slice) or "")
            expr = expr.value
        if not isinstance(expr, ast.Name):
            return []
        found = self._Find(term.loc, expr.id, 0)
        if found is None or found.kind not in ("class", "def"):
            return []
        if found.kind == "def":
            ibytes = ("%s%s|0|()" % (namefacts.kFunctionPrefix.decode(), found.name)).encode()
        else:
            ibytes = ("%s%s|0|%s" % (namefacts.kClassPrefix.decode(), found.name, subscripts or "")).encode()
        return [namefacts.SingleResolvedInfo(ibytes, found.loc, namefacts.kModuleScopeName, None)]

    # ---- look-up ----

    def _FindTerm(self, term):
        expr = _Parse(term.name)
        return self._Find(term.loc, expr.id, 0) if isinstance(expr, ast.Name) else None

    def _Find(self, loc, name, hops):
        if loc is None or hops > _kMaxImportHops:
            return None
        cache = self._fAnaMgr.fLocCache
        if cache.IsTypingLoc(loc) and name == "Any":
            return _Found(loc, name, "any")
        definition = self._TopLevel(loc).get(name)
        if definition is None:
            builtins = cache.GetBuiltinLoc()
            return None if builtins is None or loc is builtins else self._Find(builtins, name, hops + 1)
        kind, detail = definition
        if kind == "from":
            module, original = detail
            locs = self._fAnaMgr.fAnalysisFactory.GetAllLocsForName(module, loc, False)
            return self._Find(locs[0], original, hops + 1) if locs else None
        if kind in ("class", "def", "typevar"):
            return _Found(loc, name, kind)
        # Other assignments name classes only in the typing module (its
        # special forms); elsewhere the stand-in cannot tell.
        return _Found(loc, name, "class") if cache.IsTypingLoc(loc) else None

    def _TopLevel(self, loc):
        path = location.PathForLocation(loc)
        try:
            mtime = os.stat(path).st_mtime_ns if path else None
        except OSError:
            mtime = None
        if mtime is None:
            return {}
        cached = self._fTopLevels.get(path)
        if cached is not None and cached[0] == mtime:
            return cached[1]
        try:
            with open(path, "rb") as f:
                tree = ast.parse(f.read())
        except (OSError, SyntaxError, ValueError):
            tree = ast.Module(body=[], type_ignores=[])
        names = {}
        _Collect(tree.body, names)
        self._fTopLevels[path] = (mtime, names)
        return names


def _Parse(text):
    """The expression a type name holds (a quoted name read once more)."""
    try:
        expr = ast.parse(text.strip(), mode="eval").body
        if isinstance(expr, ast.Constant) and isinstance(expr.value, str):
            expr = ast.parse(expr.value.strip(), mode="eval").body
    except (SyntaxError, ValueError, AttributeError):
        return None
    return expr


def _IsTypeVarCall(value):
    if not isinstance(value, ast.Call):
        return False
    func = value.func
    return (isinstance(func, ast.Name) and func.id == "TypeVar") or \
        (isinstance(func, ast.Attribute) and func.attr == "TypeVar")


def _Collect(body, names):
    """Top-level definitions, the first one of each name kept; the branches of
    top-level conditions (version checks in stubs) count as top level."""
    def define(name, kind, detail=None):
        names.setdefault(name, (kind, detail))

    for stmt in body:
        if isinstance(stmt, ast.ClassDef):
            define(stmt.name, "class")
        elif isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
            define(stmt.name, "def")
        elif isinstance(stmt, ast.Assign) and len(stmt.targets) == 1 and isinstance(stmt.targets[0], ast.Name):
            define(stmt.targets[0].id, "typevar" if _IsTypeVarCall(stmt.value) else "assign")
        elif isinstance(stmt, ast.AnnAssign) and isinstance(stmt.target, ast.Name):
            define(stmt.target.id, "typevar" if _IsTypeVarCall(stmt.value) else "assign")
        elif isinstance(stmt, ast.ImportFrom):
            module = "." * stmt.level + (stmt.module or "")
            for alias in stmt.names:
                if alias.name != "*":
                    define(alias.asname or alias.name, "from", (module, alias.name))
        elif isinstance(stmt, ast.If):
            _Collect(stmt.body, names)
            _Collect(stmt.orelse, names)
