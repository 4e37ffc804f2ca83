"""Stand-in for the script layer's source analysis objects: one per file.

It emits the class signal "scope-logicals-modified" (the analysis object and
the set of scope names whose logical lines changed) after an edit, then its
logical-line cache emits "modified". fLogicalCache is the file's
logical-line cache (a llinecache.CStanzaCache unless one is given), whose
fMatchedDiskMTime is the disk time the lines were last matched with.

For the scanners it also keeps the line of the user's active edit
(fActiveEditLineno, -1 for none; "active-edit-lineno-changed"), whether it
still stands for the file (fEthereal; "etherealized"), the defining line of
a scope by its full name, the scope holding a line, and the parse errors
the scanners report. It emits "modified" with itself after an editor
changed its text (SetText)."""
from vornbase.destroyable import CDestroyable

# The private cache's size hint (the meaning is the cache's own).
kMaxLines = 300


class CZoReziveAnalysis(CDestroyable):
    """The analysis of one file (fLocation) and its logical lines."""

    kSignals = ["scope-logicals-modified", "modified", "active-edit-lineno-changed", "etherealized"]

    def __init__(self, loc, logical_cache=None):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        if logical_cache is None:
            from singleton import GetSingletons
            from zorezive.llinecache import CStanzaCache
            logical_cache = CStanzaCache(GetSingletons().fCacheMgr, loc, kMaxLines)
        self.fLogicalCache = logical_cache
        self.fActiveEditLineno = -1
        self.fEthereal = False
        self.fParseErrors = []
        self._fScopeDefs = None  # full scope name -> defining line, made on first use

    def ScopeLogicalsModified(self, scope_names):
        """Tells the listeners that these scopes' logical lines changed."""
        self._fScopeDefs = None
        self.emit("scope-logicals-modified", self, set(scope_names))

    def UpdateFromCache(self):
        """Whether the logical lines are up to date (false while a remote
        file's contents have not arrived). Lines read again from a changed
        file are announced as an edit."""
        refresh = getattr(self.fLogicalCache, "_Refresh", None)
        if refresh is None:
            return True
        ready, changes = refresh()
        if changes is not None:
            self._Announce(*changes)
        return ready

    def SetText(self, text):
        """The editor's buffer changed to text: the lines are split again,
        the changed scopes announced with "scope-logicals-modified", then the
        cache's "modified" gives the lines added and removed."""
        self._Announce(*self.fLogicalCache.SetText(text))
        self.emit("modified", self)

    def _Announce(self, added, removed, changes):
        content, classes, functions = changes
        self.ScopeLogicalsModified(set(content) | set(classes) | set(functions))
        self.fLogicalCache.EmitModified(added, removed)

    def SetActiveEditLineno(self, lineno):
        self.fActiveEditLineno = lineno
        self.emit("active-edit-lineno-changed", self, lineno)

    def Etherealize(self):
        """The object no longer stands for the file."""
        self.fEthereal = True
        self.emit("etherealized")

    def _GetScopeDefForFullName(self, scope_name):
        """The logical line that defines the class or def scope of that full
        name, or None."""
        if self._fScopeDefs is None:
            from zorezive import nestblockstore, stanza
            defs = {}
            for line in getattr(self.fLogicalCache, "_fLogicalList", ()):
                if line.fType in (stanza.kClassDef, stanza.kFunctionDef) and line.fScopeName is not None:
                    defs[nestblockstore.GetFullNameForScopeDef(line)] = line
            self._fScopeDefs = defs
        return self._fScopeDefs.get(scope_name)

    def FindScopeContainingLine(self, lineno):
        """The scope name of the innermost scope holding physical line
        lineno: the scope of the logical line there (or of the last one
        before it); the module's top level ("") before the first line. The
        lines are read when they are not yet."""
        cache = self.fLogicalCache
        update = getattr(cache, "Update", None)
        if update is not None:
            update()
        lines = getattr(cache, "_fLogicalList", None) or []
        before = [line for line in lines if line.fFirstLine <= lineno]
        if not before:
            return ""
        line = max(before, key=lambda line: line.fFirstLine)
        return line.fScopeName or ""

    def SaveParseErrors(self, pairs):
        """Keeps the (logical line, exception) pairs a scan reports."""
        self.fParseErrors = list(pairs)

    def _destroy_impl(self):
        # An interrupt can land inside __init__, before the cache is set.
        cache = getattr(self, "fLogicalCache", None)
        destroy = getattr(cache, "destroy", None)
        if destroy is not None and hasattr(cache, "_fLogicalList"):
            destroy()
