"""Stand-in for the script layer's source analysis objects: one per file,
emitting the class signal "scope-logicals-modified" (the analysis object and
the set of scope names whose logical lines changed) after an edit."""
from vornbase.destroyable import CDestroyable


class CZoReziveAnalysis(CDestroyable):
    """The analysis of one file (fLocation)."""

    kSignals = ["scope-logicals-modified", "modified"]

    def __init__(self, loc):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc

    def ScopeLogicalsModified(self, scope_names):
        """Tells the listeners that these scopes' logical lines changed."""
        self.emit("scope-logicals-modified", self, set(scope_names))
