"""Signals, lifetime and utility containers at work on a project's files."""
import random

from vorn_commands import ProjectFiles, command, read_file


def _read_bytes(path):
    return read_file(path)


@command
def file_cache(args):
    """Counts lines through a bounded recency cache of files. Evictions are
    signalled to a watcher bound to the cache's life."""
    from vornbase.destroyable import CDestroyable
    from vornutils.quickaids import ChainSingleArgCallables
    from zorezive.recencymap import CRecencyMap

    class FileCache(CDestroyable):
        kSignals = ("evicted",)

        def __init__(self, bound):
            CDestroyable.__init__(self, self.kSignals)
            self.fBound = bound
            self.fMap = CRecencyMap()
            self.fHits = 0
            self.fEvicted = 0

        def Lines(self, path, count_lines):
            lines = self.fMap.get(path)
            if lines is not None:
                self.fHits += 1
                return lines
            lines = count_lines(path)
            self.fMap[path] = lines
            if len(self.fMap) > self.fBound:
                before = len(self.fMap)
                self.fMap.Trim(self.fBound * 3 // 4)
                self.fEvicted += before - len(self.fMap)
                self.emit("evicted", before - len(self.fMap))
            return lines

        def _destroy_impl(self):
            self.fMap.Clear()

    class Watcher(CDestroyable):
        def __init__(self):
            CDestroyable.__init__(self)
            self.fEvicted = 0

        def _CB_Evicted(self, count):
            self.fEvicted += count

    # Lines as Python reads them (as every command counts them): bytes.splitlines.
    count_lines = ChainSingleArgCallables(_read_bytes, bytes.splitlines, len)
    project = ProjectFiles(args.project)
    files = list(project.paths())
    cache, watcher = FileCache(bound=max(8, len(files) // 10)), Watcher()
    cache.connect_while_alive("evicted", watcher._CB_Evicted, watcher)

    def lines_of(path):
        try:
            return cache.Lines(path, count_lines)
        except OSError as exc:
            project.skip(path, exc.strerror or exc)
            return None

    rng = random.Random(0)
    total = 0
    read = []  # the files counted so far, which are read again at random
    for path in files:
        lines = lines_of(path)
        if lines is None:
            continue
        read.append(path)
        total += lines
        for again in rng.sample(read, min(3, len(read))):
            lines_of(again)
    print("files %d, skipped %d, lines %d, cache hits %d, entries evicted %d (signalled %d)"
          % (len(read), project.skipped, total, cache.fHits, cache.fEvicted, watcher.fEvicted))
    print("watcher handlers before destroy: %d" % watcher.num_catchers("destroy"))
    cache.destroy()
    print("watcher handlers after destroy: %d, cache emits: %r"
          % (watcher.num_catchers("destroy"), cache.emit("evicted", 0)))
    watcher.destroy()
    return 0


file_cache.reads_any_bytes = True
