"""Stand-in for the script layer's analysis manager and the analysis factory's
module look-ups, answered from a real interpreter's module search path and
the standard library's stubs on disk.

The stubs are the collection Debian's python3-mypy ships
(mypy/typeshed/stdlib/, with its VERSIONS file saying in which interpreter
versions each module exists). A module is found as Python's import finds it:
a module built into the interpreter is never looked for on the path; any
other is the first folder of the path that holds it (its source or a stub
beside it), so a project's module shadows the standard one of its name. Its
locations are that folder's source (the primary location) and stub, then the
collection's stub when the module is the interpreter's own (not a project
folder's); a module that only has a stub has it as its primary location,
and so has a compiled module with a stub: its compiled file, which no scan
can read, is then left out. Locations are "file:" URLs of absolute paths."""
import importlib.machinery
import json
import logging
import os
import subprocess
import sys

from guiutils import vgtk
from singleton import GetSingletons
from vornbase import location
from vornbase.destroyable import CDestroyable
from vornutils import reflect
from zorezive import manager

log = logging.getLogger("vorn.analysismgr")

kStubDir = "/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"

# What an interpreter reports about itself; it must work from 2.7 on.
_kConfigScript = r"""
import json, sys, sysconfig
try:
    import builtins
except ImportError:  # Python 2
    import __builtin__ as builtins
paths = sysconfig.get_paths()
print(json.dumps({"version": list(sys.version_info[:3]), "path": sys.path, "builtins": sorted(vars(builtins)),
                  "builtin_modules": sorted(sys.builtin_module_names),
                  "stdlib": [paths["stdlib"], paths["platstdlib"]],
                  "site": [paths["purelib"], paths["platlib"]]}))
"""

# The facts of each interpreter asked, by its real path: asking starts a
# process, and every analysis stack makes a configuration.
_gInterpreterFacts = {}


def _InterpreterFacts(executable):
    """What the interpreter reports when started as a user starts it: its
    own module path, its standard library and its site-packages folders.
    This process may not show them (the launcher runs without the site
    module, and its own folders are on its path), so the interpreter is
    asked in a process of its own; -E keeps this process's PYTHONPATH out."""
    key = os.path.realpath(executable)
    facts = _gInterpreterFacts.get(key)
    if facts is None:
        done = subprocess.run([executable, "-E", "-c", _kConfigScript], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=60, check=True)
        facts = _gInterpreterFacts[key] = json.loads(done.stdout)
    return facts


def LocationForPath(path):
    return location.CreateFromUrl("file:" + os.path.abspath(path))


def _Within(path, folder):
    return folder is not None and (path == folder or path.startswith(folder.rstrip("/") + "/"))


class CPyConfig:
    """The interpreter an analysis is for: its version and where its modules
    are. None as executable means the interpreter running this code."""

    def __init__(self, executable=None):
        executable = executable or sys.executable
        facts = _InterpreterFacts(executable)
        self.executable = executable
        self.version_triple = tuple(facts["version"])
        # The names the interpreter's builtins module defines.
        self.builtins_set = frozenset(facts["builtins"])
        # The modules built into the interpreter: no file on the path stands
        # for them.
        self.builtin_modules = frozenset(facts.get("builtin_modules", ()))
        # The module path: a project's folders go in front of the
        # interpreter's own (interpreter_path), which come from its sys.path.
        self.sys_path = [os.path.abspath(p) for p in facts["path"] if p and os.path.isdir(p)]
        self.interpreter_path = frozenset(self.sys_path)
        self.stdlib_dirs = sorted({os.path.abspath(p) for p in facts["stdlib"]})
        site = {os.path.abspath(p) for p in facts["site"]}
        site.update(p for p in self.sys_path if os.path.basename(p) in ("site-packages", "dist-packages"))
        self.site_dirs = sorted(site)
        self._fPythonPathLocs = None

    @property
    def python_path_locs(self):
        """The locations of the module path (sys_path), unless a list was
        assigned (tests do, to stand for an interpreter without a path)."""
        if self._fPythonPathLocs is not None:
            return self._fPythonPathLocs
        return [LocationForPath(path) for path in self.sys_path]

    @python_path_locs.setter
    def python_path_locs(self, locs):
        self._fPythonPathLocs = locs


class CModule:
    """A module the factory found: its primary location and import name."""

    def __init__(self, loc, local_name):
        self.fLocation = loc
        self.fLocalName = local_name


def _ReadStubVersions(stub_dir):
    """{module name: (first (major, minor), last or None)} from VERSIONS."""
    versions = {}
    try:
        with open(os.path.join(stub_dir, "VERSIONS"), encoding="utf-8") as f:
            lines = f.readlines()
    except OSError:
        return versions
    for line in lines:
        line = line.split("#", 1)[0].strip()
        name, colon, span = line.partition(":")
        if not colon:
            continue
        first, _, last = span.strip().partition("-")
        try:
            versions[name.strip()] = (_MajorMinor(first), _MajorMinor(last) if last else None)
        except ValueError:
            continue
    return versions


def _MajorMinor(text):
    major, minor = text.strip().split(".")
    return int(major), int(minor)


def _ModuleFileNames(last):
    return [last + ".pyi"], [last + ".py"] + [last + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES]


def _IsCompiled(path):
    return path.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))


def _StubsForCompiled(paths):
    """The module's files with its compiled file left out when a stub
    stands for it: the stub is all a scan can read of the module, and a
    location for the compiled file would wait for a scan that never runs
    (every answer through the module would come out incomplete)."""
    if not any(path.endswith(".pyi") for path in paths):
        return paths
    return [path for path in paths if not _IsCompiled(path)]


class CModFileCache(CDestroyable):
    """The module file cache: it is suspended while the remote agent works
    ("suspend"), and resumed with "unsuspend", whose handlers get the abort
    flag. No remote agent exists here: only tests suspend it."""

    def __init__(self):
        CDestroyable.__init__(self, ["suspend", "unsuspend"])
        self.fSuspendedForRemote = False

    def _SuspendedForRemote(self):
        return self.fSuspendedForRemote

    def Suspend(self):
        self.fSuspendedForRemote = True
        self.emit("suspend")

    def Unsuspend(self, aborted=False):
        self.fSuspendedForRemote = False
        self.emit("unsuspend", aborted)


class CStdlibAnalysisFactory(manager.CAnalysisFactory):
    """The analysis factory's module look-ups for one interpreter. Changing
    the interpreter (SetPyConfig) emits "import-resolution-changed".
    fBuiltinMod is what FindBuiltinMod answers for the interpreter."""

    def __init__(self, py_config=None, stub_dir=kStubDir):
        manager.CAnalysisFactory.__init__(self)
        self.fPyConfig = py_config
        self._fStubDir = os.path.abspath(stub_dir) if stub_dir else None
        self._fStubVersions = _ReadStubVersions(self._fStubDir) if self._fStubDir else {}
        self._fModFileCache = CModFileCache()
        # What GetAllLocsForName found, by its arguments: each look-up asks
        # the file system about every folder of the path, and the engine and
        # the planner ask about the same names again and again. Forgotten
        # when imports resolve anew, or when a file appears or vanishes.
        self._fFoundLocs = {}
        # The files of each folder looked in, by the folder's path.
        self._fFolderFiles = {}
        # The folder entries that could not be looked at, named once each.
        self._fUnreadable = set()
        self.connect("import-resolution-changed", self._CB_ForgetFoundLocs)
        self.fBuiltinMod = self.FindBuiltinMod()

    def SetPyConfig(self, py_config):
        self.fPyConfig = py_config
        self._CB_ForgetFoundLocs()  # before the builtins are looked for again
        self.fBuiltinMod = self.FindBuiltinMod()
        self.ImportResolutionChanged()

    def _CB_ForgetFoundLocs(self, *ignored):
        self._fFoundLocs.clear()
        self._fFolderFiles.clear()

    def _CB_ExternalFilesChanged(self, savable_mgr, changes):
        """The savable manager's notice of files changed on disk, a dict
        location -> (time known, time now), 0 for a missing file: a file that
        appeared or vanished may change where any module is found, while a
        changed text changes no look-up."""
        if any(not known or not now for known, now in changes.values()):
            self._CB_ForgetFoundLocs()

    def WatchFileChanges(self, savable_mgr):
        """Connects the look-ups' cache to the savable manager's notices;
        the connection, to disconnect when the watch ends."""
        return savable_mgr.connect("external-files-changed", self._CB_ExternalFilesChanged)

    def _FindPrimaryLocsForNames(self, names, dirloc, stubs_only=False):
        """The primary locations of the modules imported under names from
        the folder dirloc. Only dotted identifiers (with leading dots for a
        relative name) are module names: anything else resolves to nothing,
        so that no text read from a record becomes a path."""
        found = []
        for name in names:
            if not isinstance(name, str) or not name:
                continue
            rest = name.lstrip(".")
            if rest and not all(part.isidentifier() for part in rest.split(".")):
                continue
            locs = self.GetAllLocsForName(name, dirloc, stubs_only)
            if locs and locs[0] not in found:
                found.append(locs[0])
        return found

    # ---- where modules are ----

    def _SourceRoots(self):
        return self.fPyConfig.sys_path if self.fPyConfig is not None else []

    def _StubExists(self, name):
        """Whether the stubs' VERSIONS admit the module in the configured version."""
        if self.fPyConfig is None:
            return True
        triple = self.fPyConfig.version_triple
        parts = name.split(".")
        for n in range(len(parts), 0, -1):
            span = self._fStubVersions.get(".".join(parts[:n]))
            if span is not None:
                if triple is None:  # no version configured: any Python 3
                    return span[1] is None or span[1][0] >= 3
                version = tuple(triple[:2])
                return span[0] <= version and (span[1] is None or version <= span[1])
        return True

    def _Listing(self, folder):
        """The names of the files and of the folders in folder (both empty
        when it cannot be read), listed once until the look-ups are
        forgotten: one listing of a folder answers every name asked in it."""
        listing = self._fFolderFiles.get(folder)
        if listing is None:
            files, folders = [], []
            try:
                with os.scandir(folder) as entries:
                    for entry in entries:
                        kind = self._Kind(entry)
                        if kind == "file":
                            files.append(entry.name)
                        elif kind == "folder":
                            folders.append(entry.name)
            except OSError:
                files, folders = (), ()
            listing = self._fFolderFiles[folder] = (frozenset(files), frozenset(folders))
        return listing

    def _Kind(self, entry):
        """"file" or "folder" for a folder entry, links followed; None for
        anything else (a pipe, a dangling link); "unreadable" for one that
        cannot be looked at (a link that leads to itself, a folder without
        search permission), which is named once in the log."""
        try:
            if entry.is_file():
                return "file"
            return "folder" if entry.is_dir() else None
        except OSError as exc:
            if entry.path not in self._fUnreadable:
                self._fUnreadable.add(entry.path)
                log.warning("module look-up: skipped %s: %s", entry.path, exc.strerror or exc)
            return "unreadable"

    def _FilesIn(self, folder):
        """The names of the files in folder (empty when it cannot be read)."""
        return self._Listing(folder)[0]

    def _FolderOf(self, root, parts):
        """The folder root/parts..., or None when one of them is not a folder:
        most names asked are not modules under most roots, and this answers
        them from the listings already made, with no path built."""
        folder = root
        for part in parts:
            if part not in self._Listing(folder)[1]:
                return None
            folder = os.path.join(folder, part)
        return folder

    def _FindIn(self, root, parts, stub):
        """The file of the module parts under root (a module file, or a package's
        __init__), or None."""
        return self._FindBothIn(root, parts)[1 if stub else 0]

    def _FindBothIn(self, root, parts):
        """The source and the stub of the module parts under root, each a
        module file or else a package's __init__, or None."""
        folder = self._FolderOf(root, parts[:-1])
        if folder is None:
            return None, None
        files, folders = self._Listing(folder)
        last = parts[-1]
        stubs, sources = _ModuleFileNames(last)
        package_files = self._FilesIn(os.path.join(folder, last)) if last in folders else frozenset()
        found = []
        for names, init in ((sources, "__init__.py"), (stubs, "__init__.pyi")):
            name = next((name for name in names if name in files), None)
            if name is not None:
                found.append(os.path.join(folder, name))
            elif init in package_files:
                found.append(os.path.join(folder, last, init))
            else:
                found.append(None)
        return tuple(found)

    def GetAllLocsForName(self, name, importing_loc=None, stubs_only=False, from_stub=False):
        """The locations of the module imported as name, as Python's import
        finds it: a built-in module has only the collection's stub; any
        other is found in the first folder of the path that holds its source
        or a stub, and its locations are that source, then that stub, then
        the collection's stub unless the folder is a project's (a project's
        module shadows the standard one and is read alone); a module that
        only has a stub has it first, and so has a compiled module (an
        extension file) with a stub, whose extension file is then left
        out. A relative name (leading dots) is
        found beside importing_loc, the importing file or its folder (as the
        engine gives it). stubs_only keeps the stubs; from_stub, whether the
        importer is a stub, changes nothing here. The answer is a new list."""
        key = (name, importing_loc if name.startswith(".") else None, bool(stubs_only))
        found = self._fFoundLocs.get(key)
        if found is None:
            paths = self._RelativePaths(name, importing_loc) if name.startswith(".") else self._Paths(name)
            if stubs_only:
                paths = [path for path in paths if path.endswith(".pyi")]
            found = self._fFoundLocs[key] = tuple(LocationForPath(path) for path in paths)
        return list(found)

    def _RelativePaths(self, name, importing_loc):
        base = location.PathForLocation(importing_loc) if importing_loc is not None else None
        if base is None:
            return []
        rest = name.lstrip(".")
        folder = base if os.path.isdir(base) else os.path.dirname(base)
        for _ in range(len(name) - len(rest) - 1):
            folder = os.path.dirname(folder)
        if not rest:
            found = [os.path.join(folder, "__init__" + suffix) for suffix in (".py", ".pyi")]
        else:
            parts = rest.split(".")
            found = list(self._FindBothIn(folder, parts))
        found = [path for path in found if path and os.path.basename(path) in self._FilesIn(os.path.dirname(path))]
        return _StubsForCompiled(found)

    def _Paths(self, name):
        parts = name.split(".")
        if not all(part.isidentifier() for part in parts):
            return []
        config = self.fPyConfig
        built_in = config is not None and name in config.builtin_modules
        found, folder = [], None
        for root in ([] if built_in else self._SourceRoots()):
            found = [path for path in self._FindBothIn(root, parts) if path]
            if found:
                folder = root
                break
        if self._fStubDir and self._StubExists(name) and (folder is None or self._IsInterpreterFolder(folder)):
            stub = self._FindIn(self._fStubDir, parts, True)
            if stub and stub not in found:
                found.append(stub)
        return _StubsForCompiled(found)

    def _IsInterpreterFolder(self, folder):
        """Whether folder is one of the interpreter's own on the path, not
        one a project put in front of them."""
        config = self.fPyConfig
        return config is None or folder in getattr(config, "interpreter_path", (folder,))

    def FindBuiltinMod(self):
        """The builtins module, or None while it cannot be found."""
        triple = self.fPyConfig.version_triple if self.fPyConfig is not None else None
        major = triple[0] if triple is not None else 3
        name = "__builtin__" if major == 2 else "builtins"
        locs = self.GetAllLocsForName(name)
        return CModule(locs[0], name) if locs else None

    def GetTypingLocations(self):
        return self.GetAllLocsForName("typing")

    def _Roots(self):
        """Every folder modules are imported from, the most specific first."""
        roots = list(self._SourceRoots())
        if self._fStubDir:
            roots.append(self._fStubDir)
        return sorted(set(roots), key=len, reverse=True)

    def GetImportNameForLocation(self, loc):
        path = location.PathForLocation(loc)
        if path is None:
            return None
        for root in self._Roots():
            if not _Within(path, root) or path == root:
                continue
            parts = os.path.relpath(path, root).split(os.sep)
            last = parts[-1]
            if os.path.isfile(path):
                last = last.split(".", 1)[0]
            parts[-1:] = [] if last == "__init__" else [last]
            if parts and all(part.isidentifier() for part in parts):
                return ".".join(parts)
        return None

    def HasTypeshedPyi(self, loc):
        """Whether the collection of stubs holds a stub for the module at
        loc. A stub the module's own folder holds beside its source does
        not count: it may leave out what the source defines (a class's
        __init__), and the source's scopes are then still to get what their
        callers pass."""
        if not self._fStubDir:
            return False
        name = self.GetImportNameForLocation(loc)
        if not name:
            return False
        return any(_Within(location.PathForLocation(stub) or "", self._fStubDir)
                   for stub in self.GetAllLocsForName(name, None, True))

    def _GetFullModuleName(self, loc):
        """The dotted name of the module at loc (a package's by its folder's
        name), or None for a location that is no module."""
        return self.GetImportNameForLocation(loc)

    def LocationsForSameModule(self, loc1, loc2):
        """Whether the two locations are files of one module (a source and
        its stub, say): a file that the module's import does not reach (the
        standard module a project's shadows) is not one of them."""
        if loc1 is loc2:
            return True
        name = self.GetImportNameForLocation(loc1)
        if name is None or name != self.GetImportNameForLocation(loc2):
            return False
        locs = self.GetAllLocsForName(name)
        return loc1 in locs and loc2 in locs

    def GetPrimaryLocation(self, loc):
        """The primary location of the module at loc; loc itself for a file
        that its module's import does not reach (a standard module that a
        project's shadows, say), None for a file that is no module."""
        name = self.GetImportNameForLocation(loc)
        locs = self.GetAllLocsForName(name) if name else []
        if not locs:
            return None
        return locs[0] if loc in locs else loc

    def GetSecondaryLocations(self, primary_loc):
        name = self.GetImportNameForLocation(primary_loc)
        locs = self.GetAllLocsForName(name) if name else []
        return locs[1:] if locs and locs[0] is primary_loc else []

    def IsStdlibModule(self, loc):
        path = location.PathForLocation(loc)
        if path is None:
            return False
        if _Within(path, self._fStubDir):
            return True
        config = self.fPyConfig
        return config is not None and any(_Within(path, d) for d in config.stdlib_dirs) and \
            not any(_Within(path, d) for d in config.site_dirs)

    def IsSitePackagesModule(self, loc):
        path = location.PathForLocation(loc)
        config = self.fPyConfig
        return path is not None and config is not None and not _Within(path, self._fStubDir) and \
            any(_Within(path, d) for d in config.site_dirs)

    def ListAllModuleNamesInDir(self, dir_loc):
        """(module names, package names) of a folder."""
        folder = location.PathForLocation(dir_loc)
        modules, packages = set(), set()
        try:
            entries = list(os.scandir(folder)) if folder else []
        except OSError:
            entries = []
        suffixes = [".py", ".pyi"] + importlib.machinery.EXTENSION_SUFFIXES
        for entry in entries:
            kind = self._Kind(entry)
            if kind == "unreadable":
                continue
            if kind == "folder":
                if entry.name.isidentifier() and any(
                        os.path.isfile(os.path.join(entry.path, "__init__" + s)) for s in (".py", ".pyi")):
                    packages.add(entry.name)
                continue
            for suffix in suffixes:
                stem = entry.name[:-len(suffix)]
                if entry.name.endswith(suffix) and stem.isidentifier():
                    modules.add(stem)
                    break
        return modules, packages


class CLocationDataCache(CDestroyable):
    """Whether the contents of locations can be used now. Local files always
    can; locations made remote (for tests) cannot until their inspection
    completes ("now-ready") or fails ("inspect-failed", and None from then
    on). Both signals are emitted with the cache and a set of locations."""

    def __init__(self):
        super().__init__(["now-ready", "inspect-failed"])
        self._fPending = set()
        self._fFailed = set()
        # The sequences StartInspection was given, in order.
        self.fInspectionsStarted = []

    def IsLocationReady(self, loc):
        """True when usable now, False while its inspection is pending, None
        when it failed."""
        if loc in self._fFailed:
            return None
        return loc not in self._fPending

    def StartInspection(self, locs):
        self.fInspectionsStarted.append(list(locs))

    def MakeRemote(self, locs):
        """The locations wait for an inspection from now on."""
        locs = set(locs)
        self._fPending |= locs
        self._fFailed -= locs

    def CompleteInspection(self, locs):
        locs = set(locs)
        self._fPending -= locs
        self.emit("now-ready", self, locs)

    def FailInspection(self, locs):
        locs = set(locs)
        self._fPending -= locs
        self._fFailed |= locs
        self.emit("inspect-failed", self, locs)


# The scan names of the record cache: the primary scan, then the derived one.
kScanNames = (":p", ":d")

# How often the main loop asks the analysis database whether other processes
# changed it.
kDbCheckIntervalMs = 2000


def _CheckForDbChanges(db):
    """One check of the main loop's: a failure (a database that cannot be
    read just now, say) is reported and the checks go on."""
    try:
        db.CheckForExternalChanges()
    except Exception:
        reflect.ReportCurrentException(suppress_gui=True,
                                       extra_msg="checking %s for other processes' writes" % db.fPath)
    return True  # again after the next interval


class CHelperCallbackObj(CDestroyable):
    """Reports of the helper process's queue: the class signals
    "scan-queue-locs-added" and "scan-queue-locs-removed", each emitted with
    the object and a collection of locations."""

    kSignals = ["scan-queue-locs-added", "scan-queue-locs-removed"]

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)


class CScriptTypeSolver:
    """Stand-in for the script layer's engine object: it owns the native
    engine and hands the calls other components make on the script-level
    engine to it."""

    def __init__(self, ana_mgr):
        from zorezive import _quickpath
        from zorezive import typesolver  # built module
        self.fLog = _quickpath.CLogger("TypeSolver")
        self._fNativeEngine = typesolver.CNativeTypeSolverImpl(self, ana_mgr)
        self._fTypingGenericSupport = self._fNativeEngine._fTypingGenericSupport

    def NewContext(self, *args, **kwargs):
        return self._fNativeEngine.NewContext(*args, **kwargs)

    def Resolve(self, *args, **kwargs):
        return self._fNativeEngine.Resolve(*args, **kwargs)

    def LookupName(self, *args, **kwargs):
        return self._fNativeEngine.LookupName(*args, **kwargs)

    def GetNestRecord(self, *args, **kwargs):
        return self._fNativeEngine.GetNestRecord(*args, **kwargs)

    def destroy(self):
        if self._fNativeEngine is not None:
            self._fNativeEngine.destroy()
        self._fNativeEngine = None
        self._fTypingGenericSupport = None


class CAnalysisMgr:
    """The analysis manager: its factory (and the factory's interpreter,
    fPyConfig), location cache and engine, the scan names of the record
    cache, and, once OpenRecordCache has run, the analysis database
    (fAnalysisDb), the record cache over it (fInfoCache) and nestsweep's
    cache of scope bodies (fNestBlockStore). The engine (fTypeSolver) is
    rebuilt over each record cache opened. The analyzers and the pass
    planner are None until a scanning stack sets them."""

    def __init__(self, factory):
        from zorezive import namefacts  # built module; imports this package's stand-ins itself
        self.fAnalysisFactory = factory
        self.fPyConfig = factory.fPyConfig
        self.fLocCache = namefacts.CLocationCache(self)
        self.fAnalysisDb = None
        self.fInfoCache = None
        self.fNestBlockStore = None
        # (savable manager, connection) while a record cache is open.
        self._fFileWatch = None
        # The engine reads scope records through the record cache: until
        # OpenRecordCache it finds none (and builds a new engine then).
        self.fTypeSolver = CScriptTypeSolver(self)
        self.fPrimaryScanName, self.fDerivedScanName = kScanNames
        # Built by whoever runs scans (analysisstack.Open): the treeprobe
        # analyzers of source and stub files, and the pass planner.
        self.fLogicalAnalyzer = None
        self.fPyiLogicalAnalyzer = None
        self.fPassPlanner = None
        self.fLocationDataCache = CLocationDataCache()
        # The analysis helper process: none here (its proxy, its process
        # object and the object that reports its queue).
        self.fDaemon = None
        self._fAnalysisDaemonProcess = None
        self.fHelperCallbackObj = CHelperCallbackObj()
        # The preferences: the registry's fPrefMgr when it has one, else a
        # new dict of the defaults that the registry shares from then on.
        from zorezive import prefs
        registry = GetSingletons()
        if registry.fPrefMgr is None:
            registry.fPrefMgr = prefs.DefaultPrefs()
        self.fPrefMgr = registry.fPrefMgr

    def OpenRecordCache(self, db_path, scan_names=kScanNames):
        """Opens the analysis database at db_path and builds the record
        cache over it; the registry's savable, cache and file attribute
        managers are made when it has none. Until the database is closed,
        the main loop checks it for other processes' writes every
        kDbCheckIntervalMs."""
        from analysisdb import CAnalysisDb
        from vornutils import cachemgr, fileattrib, savable
        from zorezive import nestrecord  # built module
        registry = GetSingletons()
        if registry.fSavableMgr is None:
            registry.fSavableMgr = savable.CSavableMgr()
        if registry.fCacheMgr is None:
            registry.fCacheMgr = cachemgr.CCacheMgr()
        if registry.fFileAttribMgr is None:
            registry.fFileAttribMgr = fileattrib.CFileAttribMgr()
        self.CloseRecordCache()
        # Files that appear or vanish on disk change where modules are found.
        self._fFileWatch = (registry.fSavableMgr, self.fAnalysisFactory.WatchFileChanges(registry.fSavableMgr))
        self.fAnalysisDb = CAnalysisDb(db_path)
        self.fInfoCache = nestrecord.CInfoCache(self, self.fLocCache)
        self.fInfoCache.SetScanNames(scan_names)
        self.fPrimaryScanName, self.fDerivedScanName = self.fInfoCache.fScanNames[:2]
        from zorezive import nestsweep  # built module
        self.fNestBlockStore = nestsweep.CNestBlockStore()
        self._ReplaceTypeSolver()
        vgtk.timeout_add_while_alive(kDbCheckIntervalMs, _CheckForDbChanges, self.fAnalysisDb, self.fAnalysisDb)
        return self.fInfoCache

    def _ReplaceTypeSolver(self):
        """A new engine over the record cache there is now, in place of the
        one there was (unless the manager holds none: it is being taken
        down)."""
        if self.fTypeSolver is None:
            return
        if isinstance(self.fTypeSolver, CScriptTypeSolver):
            self.fTypeSolver.destroy()
        self.fTypeSolver = None
        self.fTypeSolver = CScriptTypeSolver(self)

    def CloseRecordCache(self):
        """Destroys the cache of scope bodies, then the record cache (which
        writes what waits), and closes the database; the engine, which read
        through the record cache, is replaced by one without it."""
        if self._fFileWatch is not None:
            savable_mgr, connection = self._fFileWatch
            self._fFileWatch = None
            savable_mgr.disconnect(connection)
        if self.fNestBlockStore is not None:
            self.fNestBlockStore.destroy()
            self.fNestBlockStore = None
        if self.fInfoCache is not None:
            self.fInfoCache.destroy()
            self.fInfoCache = None
        if self.fAnalysisDb is not None:
            self.fAnalysisDb.destroy()
            self.fAnalysisDb = None
            self._ReplaceTypeSolver()


def CreateAnalysisMgr(py_config=None, stub_dir=kStubDir):
    """Builds the analysis manager for an interpreter (the one at hand by
    default) and publishes it in the registry."""
    mgr = CAnalysisMgr(CStdlibAnalysisFactory(py_config or CPyConfig(), stub_dir))
    GetSingletons().fAnalysisMgr = mgr
    return mgr
