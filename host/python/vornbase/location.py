"""Stand-in for the script layer's location module: one location object per
URL, so that identity and equality agree.

Files of a remote host ("ssh:" URLs) are inspected asynchronously: until the
host has reported on one, its location's fInspectTime is 0."""
import functools
import os
import posixpath
import threading
import weakref

_lock = threading.Lock()
_by_url = weakref.WeakValueDictionary()

# Schemes of the resources that are inspected asynchronously.
kAsyncInspectSchemes = frozenset({"ssh"})


@functools.total_ordering
class CResourceLocation:
    """A resource named by its URL (text). Made only through CreateFromUrl."""

    __slots__ = ("fUrl", "fInspectTime", "__weakref__")

    def __init__(self, url):
        self.fUrl = url
        # When the resource was last inspected; 0 until an asynchronous
        # inspection has reported (set by whoever inspects it).
        self.fInspectTime = 0

    def __repr__(self):
        return "CResourceLocation(%r)" % self.fUrl

    # Interned: the default identity equality and hash are URL equality, so
    # the other orderings follow from this one.
    def __lt__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl < other.fUrl

    def GetParentDir(self, as_location=True):
        """The folder holding a local file (a "file:" URL): its location, or
        its path when as_location is false; None for any other URL."""
        scheme, colon, path = self.fUrl.partition(":")
        if not colon or scheme != "file" or not path:
            return None
        parent = posixpath.dirname(path.rstrip("/") or "/")
        return CreateFromUrl("file:" + parent) if as_location else parent

    def DoesResourceExist(self):
        """Whether the resource is there: a local file (or folder) that
        exists. This stand-in reaches no remote host, so a remote resource
        counts as absent."""
        scheme, colon, path = self.fUrl.partition(":")
        if colon and scheme == "file" and path:
            return os.path.exists(path)
        return False

    def GetLastModificationTime(self):
        """When the resource last changed on disk (seconds since the epoch,
        os.stat's); 0 for a resource that is not there or not local."""
        scheme, colon, path = self.fUrl.partition(":")
        if not (colon and scheme == "file" and path):
            return 0
        try:
            return os.stat(path).st_mtime
        except (OSError, ValueError):
            return 0

    def __reduce__(self):
        return CreateFromUrl, (self.fUrl,)


class CLocalFileLocation(CResourceLocation):
    """A resource of the local file system (a "file:" URL)."""

    __slots__ = ()


def CreateFromUrl(url):
    """The location for url (text), the same object for the same URL; a
    "file:" URL gives a CLocalFileLocation. Nothing is fetched or opened: a
    location only names its resource."""
    if not isinstance(url, str):
        raise TypeError("url must be str, not %s" % type(url).__name__)
    with _lock:
        loc = _by_url.get(url)
        if loc is None:
            scheme, colon, _path = url.partition(":")
            cls = CLocalFileLocation if colon and scheme == "file" else CResourceLocation
            loc = cls(url)
            _by_url[url] = loc
        return loc


def PathForLocation(loc):
    """The file-system path of a "file:" location, else None."""
    scheme, colon, path = getattr(loc, "fUrl", "").partition(":")
    return path if colon and scheme == "file" and path else None


def GetLocalName(loc):
    """The file name of the location's resource (the last part of its URL's
    path), so that a package's "__init__.py" starts with "__init__."; the
    empty text for a URL without a path."""
    _scheme, colon, path = getattr(loc, "fUrl", "").partition(":")
    if not colon:
        return ""
    return posixpath.basename(path.rstrip("/"))


def IsAsyncInspectLocation(loc):
    """Whether the location's resource is inspected asynchronously (it lies
    on a remote host)."""
    scheme, colon, _path = loc.fUrl.partition(":")
    return bool(colon) and scheme in kAsyncInspectSchemes


def AllParentDirs(loc):
    """The folders holding the location's resource, as locations, nearest
    first, up to the root of its host; none for a URL without a path."""
    scheme, colon, path = getattr(loc, "fUrl", "").partition(":")
    if not colon or not path:
        return []
    prefix = scheme + ":"
    if path.startswith("//"):
        host, slash, rest = path[2:].partition("/")
        prefix += "//" + host
        path = "/" + rest
    if not path.startswith("/"):
        return []
    parents = []
    current = path.rstrip("/") or "/"
    while current != "/":
        current = posixpath.dirname(current) or "/"
        parents.append(CreateFromUrl(prefix + current))
    return parents


def _WaitForInspectMultiple(locs, callback, force=False):
    """Calls callback(aborted) once the locations are inspected. Local
    files need no inspection: the callback runs at once, before the call
    returns, with False. No remote agent exists here; tests of remote
    behaviour replace this function."""
    callback(False)
