"""Stand-in for the script layer's text cache module: the text of one file
held in memory. Every text cache emits the class signal "text-modified"
with itself when its text changes."""
from vornbase.destroyable import CDestroyable


class CTextCache(CDestroyable):
    """The text of the file at fLocation."""

    kSignals = ["text-modified"]

    def __init__(self, location):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = location
        self.fText = None

    def SetText(self, text):
        self.fText = text
        self.emit("text-modified", self)
