"""Stand-in for the script layer's analysis manager module: the analysis
factory, whose instances emit the class signal "import-resolution-changed"
when how imports resolve changes (a new interpreter, a changed path)."""
from vornbase.destroyable import CDestroyable


class CAnalysisFactory(CDestroyable):

    kSignals = ["import-resolution-changed"]

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)

    def ImportResolutionChanged(self):
        self.emit("import-resolution-changed")
