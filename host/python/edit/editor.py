"""Stand-in for the script layer's editors: a source editor knows the
location of the file it shows through its cache."""


class CSourceEditorCache:
    __slots__ = ("fLocation",)

    def __init__(self, loc):
        self.fLocation = loc


class CSourceEditor:
    """A source document: fCache.fLocation is the file it shows."""

    def __init__(self, loc):
        self.fCache = CSourceEditorCache(loc)

    def __repr__(self):
        return "CSourceEditor(%r)" % (self.fCache.fLocation,)
