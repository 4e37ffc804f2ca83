"""Stand-in for the script layer's logical-line cache of one file
(CStanzaCache): the file's logical lines as the analyzer reads them, each
named with its scope by nestblockstore's change finder, kept up to date
after each edit of the text and reported with the signal "modified".

The lines take the form zorezive.utils.GetLogicalsFromText gives (token rows
counted within the line, UTF-8 columns), which stays right when kept lines
are renumbered after an edit; lines without tokens are left out (a blank
line belongs to no body; comment lines stay).

A remote file is simulated by holding a location's contents back
(HoldContents): until ReleaseContents, Update() answers false and the
lines are not read; on release every cache of that location emits
"modified" with nothing added or removed, and the next Update() reads."""
import io
import os
import tokenize
import weakref

from parsetools import stanza as _line_parser
from singleton import GetSingletons
from vornbase import location
from vornbase.destroyable import CDestroyable
from vornutils import savable
from zorezive import _quickpath, utils
from zorezive.logicalcache import CLogicalLineCache
from zorezive.stanza import CStanza  # noqa: F401  (importing it makes the parser build CStanza records)

# Locations whose contents are held back, and the live caches by location.
_gHeldLocs = set()
_gCachesByLoc = {}


def HoldContents(loc):
    """Makes loc behave as a remote file whose contents have not arrived."""
    _gHeldLocs.add(loc)


def ReleaseContents(loc):
    """The held contents of loc arrive: each cache of loc emits "modified"
    with nothing added or removed."""
    _gHeldLocs.discard(loc)
    for cache in list(_gCachesByLoc.get(loc, ())):
        cache._ContentsArrived()


def IsHeld(loc):
    return loc in _gHeldLocs


def _ReadBytes(path):
    """The whole file, read with the fewest system calls: a buffered file
    object would add a terminal check, seeks and a second size query. A file
    read whole by the first read is answered as that read's bytes: joining
    them with the empty read at its end would copy the whole file again.
    Only a regular file is read (OSError for anything else)."""
    fd = utils.OpenRegularFile(path)
    try:
        size = os.fstat(fd).st_size
        chunks = [os.read(fd, size + 1)]
        while chunks[-1]:
            chunks.append(os.read(fd, max(size, 65536)))
        return chunks[0] if len(chunks) <= 2 else b"".join(chunks)
    finally:
        os.close(fd)


def _Encoding(raw):
    """The encoding the file declares. Without "coding" in its first two
    lines it declares none (the declaration must hold it), and UTF-8 is read
    whether or not a byte-order mark comes first: the caller's decode then
    fails where the declaration's lookup would."""
    first_end = raw.find(b"\n")
    head_end = len(raw) if first_end < 0 else raw.find(b"\n", first_end + 1)
    if raw.find(b"coding", 0, len(raw) if head_end < 0 else head_end) < 0:
        return "utf-8"
    return tokenize.detect_encoding(io.BytesIO(raw).readline)[0]


def ReadText(loc):
    """The text of the file at loc in the encoding it declares (without a
    byte-order mark), or None when it cannot be read or decoded."""
    path = location.PathForLocation(loc)
    if path is None:
        return None
    try:
        raw = _ReadBytes(path)
        return raw.decode(_Encoding(raw)).lstrip("\ufeff")
    except (OSError, SyntaxError, UnicodeDecodeError, LookupError):
        return None


def SplitCodeLogicals(text):
    """The logical lines of text as the analyzer reads them
    (zorezive.utils.GetLogicalsFromText's form), those without tokens left
    out: the parser never makes them."""
    return _line_parser.CreateStanzaParser().Parse(text, line_positions=True, code_only=True)


def DiskModTime(loc):
    """The file's modification time as the savable manager reports it (0
    for a missing file)."""
    mgr = GetSingletons().fSavableMgr
    if mgr is not None:
        return mgr.GetLastModTimes([loc])[0]
    return savable.GetLastModTime(loc)


class CLogicalChanges:
    """What one change of the lines added and removed."""

    __slots__ = ("added", "removed")

    def __init__(self, added=(), removed=()):
        self.added = list(added)
        self.removed = list(removed)


class CStanzaCache(CDestroyable):
    """The logical lines of the file at loc (_fLogicalList, one list object
    for the cache's life)."""

    kSignals = ["modified"]

    def __init__(self, cache_mgr, loc, max_lines):
        CDestroyable.__init__(self, self.kSignals)
        self.fCacheMgr = cache_mgr
        self.fLocation = loc
        self.fMaxLines = max_lines
        self.fMatchedDiskMTime = None
        self.fWordsSavedCount = 0
        # Set once an editor gave the text (SetText): the disk no longer speaks.
        self._fEdited = False
        self._fLines = CLogicalLineCache("", split=SplitCodeLogicals)
        self._fLogicalList = self._fLines.fLogicals
        self._fRead = False
        caches = _gCachesByLoc.get(loc)
        if caches is None:
            caches = _gCachesByLoc[loc] = weakref.WeakSet()
        caches.add(self)
        self._Refresh()

    def _IndexForLineno(self, lineno):
        """Index in _fLogicalList of the logical line holding physical line
        lineno (numbered as fFirstLine is)."""
        return _quickpath.IndexForLineno(self._fLogicalList, lineno)

    def Update(self):
        """Brings the lines up to date with the file: false while its
        contents have not arrived. A file changed on disk since it was read
        is read again and "modified" reports the lines added and removed."""
        ready, changes = self._Refresh()
        if changes is not None:
            self.EmitModified(changes[0], changes[1])
        return ready

    def _Refresh(self):
        """(whether the lines are up to date, the edit's (added, removed,
        scope changes) when the file was read again, else None)."""
        if IsHeld(self.fLocation):
            return False, None
        if self._fEdited:
            return True, None
        mtime = DiskModTime(self.fLocation)
        if self._fRead and mtime == self.fMatchedDiskMTime:
            return True, None
        first = not self._fRead
        text = ReadText(self.fLocation) if mtime else None
        self._fRead = True
        changes = self._Replace(text or "")
        self.fMatchedDiskMTime = mtime
        return True, None if first else changes

    def SetText(self, text):
        """The editor's text replaces the lines: (added, removed, changes),
        changes being the change finder's (content, class, function) sets.
        Emits nothing; the analysis announces the change."""
        self._fEdited = True
        self._fRead = True
        return self._Replace(text)

    def _Replace(self, text):
        return self._fLines.ReplaceText(text)

    def EmitModified(self, added=(), removed=()):
        self.emit("modified", self, CLogicalChanges(added, removed))

    def _ContentsArrived(self):
        # Read in before "modified" says they are there: a scanner waiting for
        # them reads the lines and their disk time without asking again.
        self._Refresh()
        self.EmitModified()

    def SaveWordsToDb(self):
        """Saves the file's words (recorded only: they go nowhere yet)."""
        self.fWordsSavedCount += 1

    def _destroy_impl(self):
        caches = _gCachesByLoc.get(self.fLocation)
        if caches is not None:
            caches.discard(self)
        self._fLines.destroy()
