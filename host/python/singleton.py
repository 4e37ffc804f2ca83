"""Stand-in for the script layer's registry of long-lived objects.

GetSingletons() gives the one registry; the script layer sets its managers
as it builds them, and a manager not built yet reads as None."""


class CSingletons:
    __slots__ = ("fAnalysisMgr", "fCacheMgr", "fSavableMgr", "fPrefMgr", "fFileAttribMgr", "fGuiMgr")

    def __init__(self):
        for name in self.__slots__:
            setattr(self, name, None)


_gSingletons = CSingletons()


def GetSingletons():
    return _gSingletons
