"""Stand-in for the script layer's GUI manager: the open documents, which of
them are visible and which one is active; "active-document-changed" is
emitted (with the manager) when the active document or the visible set
changes."""
from vornbase.destroyable import CDestroyable


class CGuiMgr(CDestroyable):

    def __init__(self):
        super().__init__(["active-document-changed"])
        self._fDocuments = []  # (document, visible), in the order opened
        self._fActive = None

    def SetDocuments(self, documents, active=None, visible=None):
        """Shows the documents (all visible unless `visible` names those that
        are) with `active` the active one, and announces the change."""
        documents = list(documents)
        shown = set(map(id, documents if visible is None else visible))
        self._fDocuments = [(doc, id(doc) in shown) for doc in documents]
        self._fActive = active
        self.emit("active-document-changed", self)

    def GetActiveDocument(self):
        return self._fActive

    def GetDocuments(self, visible_only=True, include_help=False):
        """The locations of the documents (the visible ones only, by
        default), in the order opened; editors without a location (help
        pages) only with include_help."""
        found = []
        for doc, visible in self._fDocuments:
            if visible_only and not visible:
                continue
            loc = getattr(getattr(doc, "fCache", None), "fLocation", None)
            if loc is None and not include_help:
                continue
            found.append(loc)
        return found
