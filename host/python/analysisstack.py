"""The analysis stack for a project folder: the real location cache, record
cache and analysis database, the treeprobe analyzers, the real pass planner
(harnessplanner.CHarnessPassPlanner) running nestsweep's scanners, and the
native inference engine, put together as the script layer puts them
together.

    stack = analysisstack.Open(root)
    record = stack.engine.GetNestRecord(stack.loc("pkg/base.py"), "", stack.ctx())
    stack.close()

The .py and .pyi files under root are the project. Its module path is
Python's: the project's import folder (root, or the first folder above it
that is not a package when root is one) comes first, then the running
interpreter's own path (its standard library and its site-packages), with
the stubs of analysismgr.kStubDir or stub_dir."""
import os
import shutil
import sys
import tempfile

from singleton import GetSingletons
from zorezive import analysismgr

_kRunningVersion = tuple(sys.version_info[:3])


# The script-level engine the manager holds (kept here under its old name).
CScriptTypeSolver = analysismgr.CScriptTypeSolver


class CAnalysisStack:
    """What Open built; close() takes it down."""

    def __init__(self, root, mgr, folder, previous_mgr):
        self.root = root
        self.mgr = mgr
        self.engine = None  # the native engine, once built
        self._fFolder = folder
        self._fPreviousMgr = previous_mgr

    def loc(self, path):
        """The location of a file, given relative to the root or absolute."""
        return analysismgr.LocationForPath(os.path.join(self.root, path))

    def ctx(self, seconds=10.0):
        """A new context of the engine that ends `seconds` from now."""
        from zorezive import _quickpath
        return self.engine.NewContext(_quickpath.GetNowTime() + seconds)

    def resolve(self, path, scope, expr, seconds=10.0):
        """What the engine resolves expr to, in the scope of the file at path,
        under a context of its own."""
        from zorezive import namefacts
        ctx = self.ctx(seconds)
        try:
            return self.engine.Resolve(namefacts.FullyScopedName(self.loc(path), scope, expr), ctx)
        finally:
            ctx.Done()

    # ---- the planner's idle slices, run through the current main loop ----

    def DrainQueue(self, end_time=None):
        """Runs the planner's slices until its queues are empty or end_time
        has passed; whether work is left."""
        import harnessplanner
        return harnessplanner.DrainQueue(self.mgr.fPassPlanner, end_time)

    def ScanFile(self, path, end_time=None):
        """The whole-file primary scan of a file (a path as loc() takes, or
        a location), served by the planner's slices; whether the file's
        module record is there now."""
        import harnessplanner
        return harnessplanner.ScanFile(self.mgr.fPassPlanner, self._Loc(path), end_time)

    def DeriveFile(self, path, end_time=None):
        """The whole-file derived scan of a file, served by the planner's
        slices; whether it completed."""
        import harnessplanner
        return harnessplanner.DeriveFile(self.mgr.fPassPlanner, self._Loc(path), end_time)

    def DeriveScope(self, path, scope_name, end_time=None):
        """The derived scan of one scope; None when it has no record."""
        import harnessplanner
        return harnessplanner.DeriveScope(self.mgr.fPassPlanner, self._Loc(path), scope_name, end_time)

    def RunQueuedScans(self, end_time=None):
        """Drains the queues; the number of primary scans that completed."""
        import harnessplanner
        return harnessplanner.RunQueuedScans(self.mgr.fPassPlanner, end_time)

    def _Loc(self, path):
        return self.loc(path) if isinstance(path, (str, bytes)) else path

    def close(self):
        """Destroys what Open built, the engine first, and puts back the
        registry's analysis manager. The savable and cache managers that the
        record cache makes when the registry has none stay: other stacks may
        share them."""
        mgr = self.mgr
        if mgr is None:
            return
        self.mgr = self.engine = None
        try:
            if isinstance(mgr.fTypeSolver, CScriptTypeSolver):
                mgr.fTypeSolver.destroy()
            mgr.fTypeSolver = None
            if mgr.fPassPlanner is not None:
                mgr.fPassPlanner.destroy()
                mgr.fPassPlanner = None
            mgr.CloseRecordCache()
            mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = None
            mgr.fLocCache.destroy()
        finally:
            registry = GetSingletons()
            if registry.fAnalysisMgr is mgr:
                registry.fAnalysisMgr = self._fPreviousMgr
            if self._fFolder is not None:
                shutil.rmtree(self._fFolder, ignore_errors=True)


# The analyzers of source and stub files for each version: loading a
# grammar takes a while, and an analyzer keeps nothing of the lines it
# analysed, so stacks share them.
_gAnalyzers = {}


def _Analyzers(version_triple):
    analyzers = _gAnalyzers.get(version_triple)
    if analyzers is None:
        from zorezive import treeprobe
        analyzers = _gAnalyzers[version_triple] = (treeprobe.CPGenAnalyzerImpl(version_triple),
                                                   treeprobe.CPGenAnalyzerImpl(version_triple))
    return analyzers


def ImportRoot(folder):
    """The folder that Python imports the modules of folder from: folder
    itself, or, when it is a package (it holds an __init__ file and its name
    can be imported), the first folder above it that is not one, so that a
    package's own absolute imports (pkg.mod inside pkg) resolve."""
    folder = os.path.abspath(folder)
    while _IsPackage(folder):
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return folder


def _IsPackage(folder):
    return os.path.basename(folder).isidentifier() and any(
        os.path.isfile(os.path.join(folder, "__init__" + suffix)) for suffix in (".py", ".pyi"))


def Open(root, python_version=_kRunningVersion, stub_dir=None, db_path=None):
    """Starts the analysis of the project at root for the given Python
    version (None: no version configured, read as any Python 3), its
    records in the database at db_path (None: a new file in a temporary
    folder, removed by close())."""
    root = os.path.abspath(root)
    config = analysismgr.CPyConfig()
    first = ImportRoot(root)
    config.sys_path = [first] + [path for path in config.sys_path if path != first]
    config.version_triple = tuple(python_version) if python_version is not None else None
    factory = analysismgr.CStdlibAnalysisFactory(config, stub_dir or analysismgr.kStubDir)
    return OpenFor(analysismgr.CAnalysisMgr(factory), root, db_path)


def OpenFor(mgr, root=None, db_path=None):
    """Starts analysing with an analysis manager built elsewhere (the
    interpreter at hand's, say): the manager is registered and gets a record
    cache of its own, the analyzers and the pass planner."""
    registry = GetSingletons()
    previous = registry.fAnalysisMgr
    registry.fAnalysisMgr = mgr
    folder = tempfile.mkdtemp(prefix="vorn-analysis-") if db_path is None else None
    stack = CAnalysisStack(root, mgr, folder, previous)
    try:
        mgr.OpenRecordCache(os.path.join(folder, "analysis.db") if db_path is None else db_path)
        mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = _Analyzers(mgr.fPyConfig.version_triple or _kRunningVersion)
        import harnessplanner
        mgr.fPassPlanner = harnessplanner.CHarnessPassPlanner(harnessplanner.kIdlePriority, mgr)
        # The files asked for are scanned, not the closure of their imports
        # (a whole library); whoever wants that turns it on.
        mgr.fPassPlanner._fAnalyzeFoundImports = False
    except BaseException:
        stack.close()
        raise
    stack.engine = mgr.fTypeSolver._fNativeEngine
    return stack
