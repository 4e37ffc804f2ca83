"""Stand-in for the script layer's location module: one location object per
URL, so that identity and equality agree."""
import functools
import posixpath
import threading
import weakref

_lock = threading.Lock()
_by_url = weakref.WeakValueDictionary()


@functools.total_ordering
class CResourceLocation:
    """A resource named by its URL (text). Made only through CreateFromUrl."""

    __slots__ = ("fUrl", "__weakref__")

    def __init__(self, url):
        self.fUrl = url

    def __repr__(self):
        return "CResourceLocation(%r)" % self.fUrl

    # Interned: the default identity equality and hash are URL equality, so
    # the other orderings follow from this one.
    def __lt__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl < other.fUrl

    def GetParentDir(self, as_location=False):
        """The folder holding a local file (a "file:" URL): its location when
        as_location is true, else its path; None for any other URL."""
        scheme, colon, path = self.fUrl.partition(":")
        if not colon or scheme != "file" or not path:
            return None
        parent = posixpath.dirname(path.rstrip("/") or "/")
        return CreateFromUrl("file:" + parent) if as_location else parent

    def __reduce__(self):
        return CreateFromUrl, (self.fUrl,)


def CreateFromUrl(url):
    """The location for url (text), the same object for the same URL. Nothing
    is fetched or opened: a location only names its resource."""
    if not isinstance(url, str):
        raise TypeError("url must be str, not %s" % type(url).__name__)
    with _lock:
        loc = _by_url.get(url)
        if loc is None:
            loc = CResourceLocation(url)
            _by_url[url] = loc
        return loc
