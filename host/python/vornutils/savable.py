"""Stand-in for the script layer's savables and their manager.

A savable (CSavable) is the in-memory copy of one file that an editor
changes and saves. Every savable emits the class signal "save-point" with
itself and whether its contents now equal the file (false once it is
modified, true again when it is saved or reverted).

The savable manager (CSavableMgr) watches files on disk: it answers their
last modification times from os.stat (0 for a missing file) and, when
CheckForExternalChanges finds that watched files changed, emits
"external-files-changed" with itself and a dict location -> (the time it
knew, the new time)."""
import os

from vornbase.destroyable import CDestroyable


def _LocalPath(loc):
    scheme, colon, path = loc.fUrl.partition(":")
    return path if colon and scheme == "file" and path else None


def GetLastModTime(loc):
    """The file's modification time, 0 when it does not exist or is not a
    local file (a stored name no file can have, one with a NUL, included)."""
    path = _LocalPath(loc)
    if path is None:
        return 0
    try:
        return os.stat(path).st_mtime
    except (OSError, ValueError):
        return 0


class CSavable(CDestroyable):
    """The editable contents of the file at fLocation."""

    kSignals = ["save-point"]

    def __init__(self, loc):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        self._fInitialReadCompleted = False
        self._fLastKnownModTime = 0
        self._fModified = False

    def _GetInitialReadCompleted(self):
        return self._fInitialReadCompleted

    def _GetLastKnownModTime(self):
        return self._fLastKnownModTime

    def IsModified(self):
        return self._fModified

    def ReadFromDisk(self):
        """Reads the file (its time only, in this stand-in): the contents
        equal the file again."""
        self._fLastKnownModTime = GetLastModTime(self.fLocation)
        self._fInitialReadCompleted = True
        self._SetModified(False)

    def Modify(self):
        """An edit: the contents differ from the file."""
        self._SetModified(True)

    def Save(self):
        """Writes the contents (touches the file, in this stand-in) and takes
        its new time."""
        path = _LocalPath(self.fLocation)
        if path is not None:
            with open(path, "a"):
                pass
            os.utime(path)
        self._fLastKnownModTime = GetLastModTime(self.fLocation)
        self._SetModified(False)

    def _SetModified(self, modified):
        was, self._fModified = self._fModified, modified
        if was != modified:
            self.emit("save-point", self, not modified)


class CSavableMgr(CDestroyable):
    """Watches files for changes made outside the environment."""

    kSignals = ["external-files-changed"]

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)
        self._fWatched = {}  # location -> the time last seen

    def AddFileLocToWatch(self, loc):
        if loc not in self._fWatched:
            self._fWatched[loc] = GetLastModTime(loc)

    def RemoveLocToWatch(self, loc):
        self._fWatched.pop(loc, None)

    def IsWatched(self, loc):
        return loc in self._fWatched

    def GetLastModTimes(self, locs, stat_now=True):
        """The modification time of each location, 0 for a missing file. The
        stand-in always asks the file system, whatever stat_now says."""
        return [GetLastModTime(loc) for loc in locs]

    def CheckForExternalChanges(self):
        """Emits "external-files-changed" for the watched files whose time
        changed since last seen; returns the dict it emitted (empty when
        nothing changed, and then nothing is emitted)."""
        changed = {}
        for loc, known in list(self._fWatched.items()):
            now = GetLastModTime(loc)
            if now != known:
                changed[loc] = (known, now)
                self._fWatched[loc] = now
        if changed:
            self.emit("external-files-changed", self, changed)
        return changed
