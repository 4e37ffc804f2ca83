"""Stand-in for the script layer's registry of long-lived objects.

GetSingletons() gives the one registry; the script layer sets its managers
as it builds them, and a manager not built yet reads as None. Setting one
emits "changed" (with the registry and the attribute's name), so that
objects made before a manager can find it once it is there."""
from vornbase.destroyable import CDestroyable


class CSingletons(CDestroyable):
    __slots__ = ("fAnalysisMgr", "fCacheMgr", "fSavableMgr", "fPrefMgr", "fFileAttribMgr", "fGuiMgr")

    def __init__(self):
        super().__init__(["changed"])
        for name in self.__slots__:
            object.__setattr__(self, name, None)

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        if name in CSingletons.__slots__:
            self.emit("changed", self, name)


_gSingletons = CSingletons()


def GetSingletons():
    return _gSingletons
