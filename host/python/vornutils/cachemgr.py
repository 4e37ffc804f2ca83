"""Stand-in for the script layer's cache manager: the editor buffers open on
files, each knowing whether it is modified in memory, and the one source
analysis object of each file."""


class CCacheBuffer:
    """An editor buffer of one file."""

    def __init__(self, loc, modified=False):
        self.fLocation = loc
        self._fModified = modified

    def IsModified(self):
        return self._fModified

    def SetModified(self, modified):
        self._fModified = bool(modified)


class CCacheMgr:
    """The open buffers, by location."""

    def __init__(self):
        self._fBuffers = {}
        self._fAnalyses = {}
        # How often the analysis asked for its scans to be forgotten.
        self.fScanClears = 0

    def GetAnalysis(self, loc, create):
        """The source analysis object of loc: the one made before, else, when
        create is true and the file is Python source, a new one kept from
        then on; None otherwise. A file of any other kind has no source
        analysis: scanning it as Python would store records of nonsense."""
        ana = self._fAnalyses.get(loc)
        if ana is None and create:
            from zorezive import utils
            if not utils.IsPythonSource(loc):
                return None
            from zorezive.analysis import CZoReziveAnalysis
            ana = self._fAnalyses[loc] = CZoReziveAnalysis(loc)
        return ana

    def DropAnalysis(self, loc):
        """Forgets (and destroys) the analysis of loc, if it has one."""
        ana = self._fAnalyses.pop(loc, None)
        if ana is not None:
            ana.destroy()

    def OpenBuffer(self, loc, modified=False):
        """The buffer of loc, made when the file has none."""
        buf = self._fBuffers.get(loc)
        if buf is None:
            buf = self._fBuffers[loc] = CCacheBuffer(loc, modified)
        else:
            buf.SetModified(modified)
        return buf

    def CloseBuffer(self, loc):
        self._fBuffers.pop(loc, None)

    def DoesCacheBufferExist(self, loc, check_all=True):
        """The buffer of loc, or None."""
        return self._fBuffers.get(loc)

    def IsBufferModified(self, loc):
        buf = self._fBuffers.get(loc)
        return buf is not None and buf.IsModified()

    def _ClearEOLBlindCacheAndScans(self):
        """Forgets what was cached for the scans of the files, when the
        analysis flushes its queue. This manager caches no text apart from
        the buffers, which stay: only the request is counted."""
        self.fScanClears += 1
