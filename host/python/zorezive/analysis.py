"""Stand-in for the script layer's source analysis objects: one per file,
emitting the class signal "scope-logicals-modified" (the analysis object and
the set of scope names whose logical lines changed) after an edit. Its
fLogicalCache is the file's logical-line cache, whose fMatchedDiskMTime is
the disk time the lines were last matched with."""
from vornbase.destroyable import CDestroyable


class CZoReziveAnalysis(CDestroyable):
    """The analysis of one file (fLocation) and its logical lines
    (fLogicalCache: a CLogicalLineCache, of the empty text unless given)."""

    kSignals = ["scope-logicals-modified", "modified"]

    def __init__(self, loc, logical_cache=None):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        if logical_cache is None:
            from zorezive.logicalcache import CLogicalLineCache
            logical_cache = CLogicalLineCache("")
        self.fLogicalCache = logical_cache

    def ScopeLogicalsModified(self, scope_names):
        """Tells the listeners that these scopes' logical lines changed."""
        self.emit("scope-logicals-modified", self, set(scope_names))
