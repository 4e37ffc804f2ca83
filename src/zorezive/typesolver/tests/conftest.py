"""Fixtures of the typesolver tests: the registry's analysis manager (whose
engine's logger every context made without one takes), terms, chains of
contexts and loggers whose lines the tests read (locations and the tests'
own main loop come from the package's conftest)."""
import types

import pytest

import singleton
from zorezive import _quickpath, analysismgr, nestrecord
from zorezive import namefacts as nf
from zorezive import typesolver as ts


@pytest.fixture(scope="session")
def analysis_mgr():
    """The analysis manager stand-in for the interpreter at hand."""
    from zorezive import analysismgr
    return analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))


@pytest.fixture(autouse=True)
def registry(analysis_mgr):
    """The registry holds the analysis manager; its managers are put back
    after the test."""
    registry = singleton.GetSingletons()
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = analysis_mgr
    yield registry
    registry.fAnalysisMgr = saved



@pytest.fixture
def stack_registered(registry, stack):
    """The registry holds the manager of the module's analysis stack (in
    place of the package's); modules use it through pytestmark."""
    registry.fAnalysisMgr = stack.mgr


@pytest.fixture
def ctx(stack):
    """A context of the module's analysis stack, done after the test."""
    ctx = stack.ctx()
    yield ctx
    ctx.Done()


class LogLines:
    """An output file for a CLogger that keeps what it writes, line by line."""

    def __init__(self, logger):
        self.lines = []
        logger.SetOutputFile(self)

    def write(self, text):
        self.lines.append(text)


@pytest.fixture
def logged(registry):
    """An engine logger with an output file, made the registry's: contexts
    made without a logger log, and their lines are in `logged.lines`."""
    logger = _quickpath.CLogger("TypeSolver")
    out = LogLines(logger)
    registry.fAnalysisMgr = types.SimpleNamespace(fTypeSolver=types.SimpleNamespace(fLog=logger))
    return types.SimpleNamespace(logger=logger, lines=out.lines)


@pytest.fixture
def terms(locs):
    """term(name): the term of `name` at the top level of file a."""
    return lambda name: nf.FullyScopedName(locs.a, "", name)


def Chain(length, whole_exprs=None, isolated=()):
    """A top-level context and `length - 1` descendants, each the child of
    the one before: [top, ..., bottom]. whole_exprs gives each child's whole
    expression (the top's is set on it); `isolated` lists the positions of
    the children made isolated."""
    whole_exprs = whole_exprs or [None] * length
    chain = [ts.CInferContextImpl(whole_expr=whole_exprs[0])]
    for i in range(1, length):
        chain.append(chain[-1].SubContext(whole_exprs[i], i in isolated))
    return chain


@pytest.fixture
def chain():
    return Chain


def State(ctx):
    """(fIncomplete, fReasonIncomplete) of a context."""
    return ctx.fIncomplete, ctx.fReasonIncomplete


def Reasons(contexts):
    """The reason of each context, None for a complete one."""
    return tuple(ctx.fReasonIncomplete if ctx.fIncomplete else None for ctx in contexts)


# ---- a small project of stored scope records ----

class Planner:
    """A pass planner that scans nothing: a missing record stays missing."""

    def __init__(self):
        self.fAnaMgr = types.SimpleNamespace(fPrimaryScanName=":p")

    def TryToScanDictNow(self, loc, scope, needs_scan, end_time):
        return True

    def BuildInstanceScopeNoScanning(self, loc, scope, end_time):
        return None


def kind_record(kind, scope):
    if kind == "c":
        return b":c" + scope.rsplit(".", 1)[-1].encode()
    prefix = nf.kMethodPrefix if kind == "m" else nf.kFunctionPrefix
    return nf.BuildDefInfoStr(prefix, scope, "()", ())


class Project:
    """Files under a folder, their records stored in the real record cache."""

    def __init__(self, root, mgr):
        self.root, self.mgr = root, mgr
        self.labels = {}

    def file(self, name, text=""):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        loc = analysismgr.LocationForPath(str(path))
        self.labels[loc] = name
        return loc

    def store(self, loc, scope, kind=None, names=None, inst=None, **more):
        """Stores the record of a scope: names (and more, STAR standing for
        "*") its info bytes by name, inst its instance info bytes."""
        key = nestrecord.CNestRecordKey(loc, scope, ":p", loc, scope)
        record = nestrecord.CNestRecord(key, kind_record(kind, scope) if kind else b"", 1000.0, False, False)
        equivs = dict(names or {})
        equivs.update({name.replace("STAR", "*"): value for name, value in more.items()})
        record.type_equivs = equivs
        if inst is not None:
            record.inst_type_equivs = dict(inst)
        self.mgr.fInfoCache.AddNestRecordListForSingleScan(loc, scope, ":p", [record])
        return record

    def label(self, record):
        if record is None:
            return None
        name = self.labels.get(record.loc, "builtins")
        if record.scanned_scope == "<dir>":
            return name + " <dir>"
        return name + (" *" if record.from_import_star else "") + ("" if not record.for_scope else " " + record.for_scope)


@pytest.fixture
def project(tmp_path, registry):
    """m.py (star-importing a and b; a class K with a method, functions f, h
    (defined twice) and more), a.py (star-importing the package pkg), b.py,
    pkg/__init__.py with pkg/sub.py, and the builtins' top level, each with
    a stored record, over the real record cache and a planner that scans
    nothing."""
    mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))
    mgr.OpenRecordCache(str(tmp_path / "records.sqlite"))
    mgr.fPassPlanner = Planner()
    registry.fAnalysisMgr = mgr
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
    p = Project(tmp_path / "src", mgr)
    p.engine = engine
    p.m = p.file("m.py")
    p.a = p.file("a.py")
    p.b = p.file("b.py")
    p.pkg = p.file("pkg/__init__.py")
    p.file("pkg/sub.py")
    p.store(p.m, "", STAR=b":f.a *;:f.b *")
    for scope, kind in [("K|0|", "c"), ("K|0|.m|0|", "m"), ("f|0|", "d"), ("f|0|.g|0|", "d"), ("f|0|.C|0|", "c"),
                        ("f|0|.C|0|.m|0|", "m"), ("A|0|", "c"), ("A|0|.B|0|", "c"), ("h|0|", "d"), ("h|1|", "d"),
                        ("lone|0|.g|0|", "d")]:
        p.store(p.m, scope, kind)
    p.store(p.a, "", STAR=b":f.pkg *")
    p.store(p.b, "")
    p.store(p.pkg, "")
    p.builtins = mgr.fLocCache.GetBuiltinLoc()
    p.labels[p.builtins] = "builtins"
    p.store(p.builtins, "")
    yield p
    engine.destroy()
    mgr.CloseRecordCache()
