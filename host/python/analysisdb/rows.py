"""Checks of what the record cache hands the database, and the way back from
stored rows to the cache's row tuples."""
import logging
import math

from vornbase import location

log = logging.getLogger("vorn.analysisdb")

# The URL schemes of the locations the system stores. A stored URL of another
# scheme is never turned into a location.
kStoredUrlSchemes = frozenset({"file"})

kRowLength = 10  # the cache's database record; item 9 is always -1
kUnusedItem = -1


def IsStoredScheme(url):
    scheme, colon, _rest = url.partition(":")
    return bool(colon) and scheme in kStoredUrlSchemes


def UrlOf(loc):
    """The URL of a location; TypeError for anything else."""
    url = getattr(loc, "fUrl", None)
    if not isinstance(url, str):
        raise TypeError("Expected a location, got %s" % type(loc).__name__)
    return url


def StoredUrl(loc):
    """The URL under which a location's data is stored, or None for a
    location of a scheme the database does not store (it has nothing)."""
    url = UrlOf(loc)
    return url if IsStoredScheme(url) else None


def UrlToStore(loc):
    """The URL of a location the caller wants stored; ValueError when the
    database does not store locations of its scheme."""
    url = UrlOf(loc)
    if not IsStoredScheme(url):
        raise ValueError("The analysis database stores %s locations only, not %r"
                         % (" and ".join(sorted(kStoredUrlSchemes)), url))
    return url


def LocationFromUrl(url):
    """The interned location of a stored URL, or None when the URL is not
    text or not of a scheme the system writes."""
    if not isinstance(url, str) or not IsStoredScheme(url):
        return None
    try:
        return location.CreateFromUrl(url)
    except (TypeError, ValueError):
        return None


def CheckText(value, what):
    if not isinstance(value, str):
        raise TypeError("Expected str for %s, got %s" % (what, type(value).__name__))
    return value


def CheckBytes(value, what):
    if not isinstance(value, bytes):
        raise TypeError("Expected bytes for %s, got %s" % (what, type(value).__name__))
    return value


def AsTime(mtime):
    """A modification time as the float it is stored and matched as."""
    t = float(mtime)
    if math.isnan(t):
        raise ValueError("A modification time cannot be NaN")
    return t


def CheckRowToSave(row, loc):
    """Refuses, before anything is written, a row that is not the cache's
    ten-item record of loc with items of the right types."""
    if not isinstance(row, tuple) or len(row) != kRowLength:
        raise TypeError("Expected a tuple of %d items for a record, got %r" % (kRowLength, row))
    for_loc, for_scope, scan_name, scanned_loc, scanned_scope, seen, class_equivs, import_equivs, blob, _ = row
    if for_loc != loc:
        raise ValueError("A record of %r was given to save for %r" % (for_loc, loc))
    CheckText(for_scope, "the for scope")
    CheckText(scan_name, "the scan name")
    UrlToStore(scanned_loc)
    CheckText(scanned_scope, "the scanned scope")
    if seen is not None and not isinstance(seen, dict):
        raise TypeError("Expected a dict or None for the scopes seen, got %s" % type(seen).__name__)
    CheckBytes(class_equivs, "the class equivalents")
    CheckBytes(import_equivs, "the import equivalents")
    if blob is not None:
        CheckBytes(blob, "the record blob")
    return row


def KeyToRemove(key, loc):
    """(for scope, scan name, scanned URL, scanned scope) of a record key of
    loc (an object with the five fields of the cache's record keys)."""
    if key.for_loc != loc:
        raise ValueError("A record key of %r was given to remove for %r" % (key.for_loc, loc))
    return (CheckText(key.for_scope, "the for scope"), CheckText(key.scan_name, "the scan name"),
            UrlToStore(key.scanned_loc), CheckText(key.scanned_scope, "the scanned scope"))


def LogSkipped(url, what, stored):
    log.warning("analysis database: skipped a stored record of %s (%s): %r", url, what, stored)


class CRowReader:
    """Turns the stored rows of one file into the cache's row tuples. Files are
    looked up by id once per read."""

    def __init__(self, conn, serializer, loc, url):
        self._fConn = conn
        self._fSerializer = serializer
        self._fLoc = loc
        self._fUrl = url
        self._fLocations = {}

    def Row(self, stored):
        """The row tuple of one stored row, or None (logged) when the row has
        items of the wrong types or names a location that cannot be made."""
        for_scope, scan_name, scanned_url, scanned_scope, seen, class_equivs, import_equivs, blob = stored
        if not (isinstance(for_scope, str) and isinstance(scan_name, str) and isinstance(scanned_scope, str)
                and isinstance(seen, bytes) and isinstance(class_equivs, bytes)
                and isinstance(import_equivs, bytes) and (blob is None or isinstance(blob, bytes))):
            LogSkipped(self._fUrl, "an item of the wrong type", stored)
            return None
        scanned_loc = LocationFromUrl(scanned_url)
        if scanned_loc is None:
            LogSkipped(self._fUrl, "no location for its scanned file", stored)
            return None
        ok, seen_map = self._ScopesSeen(seen)
        if not ok:
            LogSkipped(self._fUrl, "unreadable scopes seen", stored)
            return None
        return (self._fLoc, for_scope, scan_name, scanned_loc, scanned_scope, seen_map,
                class_equivs, import_equivs, blob, kUnusedItem)

    def _ScopesSeen(self, blob):
        """(True, the map keyed by (location, "*")) or (False, None) when a
        file id has no location or the blob is malformed."""
        missing = []

        def location_for_id(file_id):
            loc = self._LocationForId(file_id)
            if loc is None:
                missing.append(file_id)
            return loc

        try:
            seen = self._fSerializer.DeserializeScopesSeenDict(blob, location_for_id)
            if seen is None:
                return True, None
            # The blob keeps no scope names: each location comes back under
            # "*", as text, since the cache's scope names are text.
            seen = {(loc, _AsText(scope)): float(t) for (loc, scope), t in seen.items()}
        except (TypeError, ValueError, OverflowError):
            return False, None
        return not missing, seen

    def _LocationForId(self, file_id):
        if file_id not in self._fLocations:
            found = self._fConn.execute("SELECT url FROM files WHERE file_id = ?", (file_id,)).fetchone()
            self._fLocations[file_id] = LocationFromUrl(found[0]) if found else None
        return self._fLocations[file_id]


def _AsText(scope):
    return scope.decode("utf-8") if isinstance(scope, bytes) else CheckText(scope, "a scope seen")
