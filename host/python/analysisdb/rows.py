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


def DbUrl(url):
    """What a URL is stored and matched as: the text itself when it is valid
    UTF-8 text, else (a file name that is not UTF-8, its bytes kept as
    surrogate escapes) the bytes of the name, as a BLOB, which no stored
    text equals. None for text that maps to no bytes of its own."""
    try:
        url.encode("utf-8")
        return url
    except UnicodeEncodeError:
        pass
    try:
        raw = url.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return None
    # Escapes of bytes that together form valid UTF-8 would read back as
    # other text: such a name is no file system's.
    return raw if raw.decode("utf-8", "surrogateescape") == url else None


def StoredUrl(loc):
    """What a location's data is stored under, or None for a location the
    database stores nothing for (another scheme, or text no file name
    has)."""
    url = getattr(loc, "fUrl", None)
    # Most URLs are ASCII "file:" text, stored as they are (every read asks).
    if type(url) is str and url.isascii() and url.startswith("file:"):
        return url
    url = UrlOf(loc)
    return DbUrl(url) if IsStoredScheme(url) else None


def UrlToStore(loc):
    """What the data of a location the caller wants stored goes under;
    ValueError when the database does not store such locations."""
    url = UrlOf(loc)
    if not IsStoredScheme(url):
        raise ValueError("The analysis database stores %s locations only, not %r"
                         % (" and ".join(sorted(kStoredUrlSchemes)), url))
    stored = DbUrl(url)
    if stored is None:
        raise ValueError("The analysis database cannot store %r: its escapes are no file name's bytes" % url)
    return stored


def LocationFromUrl(stored):
    """The interned location of a stored URL (text, or the bytes of a name
    that is not UTF-8), or None when it is neither, holds text that was
    not valid UTF-8 on disk, or is not of a scheme the system writes."""
    if type(stored) is str and stored.isascii() and stored.startswith("file:"):
        url = stored  # the common case: clean text of a stored scheme
    else:
        url = _UrlOfStored(stored)
        if url is None:
            return None
    try:
        return location.CreateFromUrl(url)
    except (TypeError, ValueError):
        return None


def _UrlOfStored(stored):
    """The URL text of a stored URL of a scheme the system writes, else None."""
    if isinstance(stored, bytes):
        url = stored.decode("utf-8", "surrogateescape")
        if DbUrl(url) != stored:
            return None
    elif IsCleanText(stored):
        url = stored
    else:
        return None
    return url if IsStoredScheme(url) else None


def IsCleanText(value):
    """Whether a value read from a text column is text that was valid UTF-8
    in the file: the connection reads bad bytes as surrogate escapes rather
    than failing the whole statement, and such text names nothing."""
    if not isinstance(value, str):
        return False
    if value.isascii():
        return True
    try:
        value.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def CheckText(value, what):
    if not isinstance(value, str):
        raise TypeError("Expected str for %s, got %s" % (what, type(value).__name__))
    return value


_kText = frozenset({str})


def CheckTexts(values, what):
    """The values as a list, each checked as CheckText checks it (the
    common case, exact text only, without a call per value)."""
    values = list(values)
    if not _kText.issuperset(map(type, values)):
        for value in values:
            CheckText(value, what)
    return values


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


def CheckRowsToSave(records, loc):
    """[(row, the URL its scanned location is stored under)] for the rows
    of records, each checked as CheckRowToSave checks it, in order.

    A row of the usual shape (items of exactly the types asked for, the
    file's own location object) is checked inline, and the scanned
    location's URL is worked out once for a run of rows that share it (a
    scan's rows all name one); any other row goes through CheckRowToSave,
    which says what is wrong with it."""
    checked = []
    last_loc = last_url = None
    for row in records:
        if type(row) is tuple and len(row) == kRowLength:
            for_loc, for_scope, scan_name, scanned_loc, scanned_scope, seen, class_equivs, import_equivs, blob, _ = row
            if (for_loc is loc and type(for_scope) is str and type(scan_name) is str
                    and type(scanned_scope) is str and (seen is None or type(seen) is dict)
                    and type(class_equivs) is bytes and type(import_equivs) is bytes
                    and (blob is None or type(blob) is bytes)):
                if scanned_loc is not last_loc or last_url is None:
                    last_url, last_loc = UrlToStore(scanned_loc), scanned_loc
                checked.append((row, last_url))
                continue
        CheckRowToSave(row, loc)
        checked.append((row, UrlToStore(row[3])))
    return checked


def KeyToRemove(key, loc):
    """(for scope, scan name, scanned URL, scanned scope) of a record key of
    loc (an object with the five fields of the cache's record keys)."""
    if key.for_loc != loc:
        raise ValueError("A record key of %r was given to remove for %r" % (key.for_loc, loc))
    return (CheckText(key.for_scope, "the for scope"), CheckText(key.scan_name, "the scan name"),
            UrlToStore(key.scanned_loc), CheckText(key.scanned_scope, "the scanned scope"))


def ShownUrl(stored):
    """A stored URL as a log line shows it: bytes that are not UTF-8 as
    backslash escapes."""
    return stored.decode("utf-8", "backslashreplace") if isinstance(stored, bytes) else stored


def LogSkipped(url, what, stored):
    log.warning("analysis database: skipped a stored record of %s (%s): %r", ShownUrl(url), what, stored)


class CRowReader:
    """Turns the stored rows of one file into the cache's row tuples. Files are
    looked up by id, and scanned files by URL, once per read."""

    def __init__(self, conn, serializer, loc, url):
        self._fConn = conn
        self._fSerializer = serializer
        self._fLoc = loc
        self._fUrl = url
        self._fLocations = {}  # file id -> location or None
        self._fScannedLocations = {}  # stored URL -> location or None
        self._fMissingIds = False

    def Rows(self, stored_rows, scan_names):
        """The row tuples of the stored rows whose scan name is one of
        scan_names. A row with items of the wrong types, or naming a
        location that cannot be made, is logged and left out alone.

        One loop over all of a file's rows, the common checks inline: a read
        of every scope of a file makes no call per row beyond SQLite's."""
        found = []
        scanned_locations = self._fScannedLocations
        for stored in stored_rows:
            for_scope, scan_name, scanned_url, scanned_scope, seen, class_equivs, import_equivs, blob = stored
            if scan_name not in scan_names:
                continue
            if not ((type(for_scope) is str and (for_scope.isascii() or IsCleanText(for_scope)))
                    and (type(scan_name) is str and (scan_name.isascii() or IsCleanText(scan_name)))
                    and (type(scanned_scope) is str and (scanned_scope.isascii() or IsCleanText(scanned_scope)))
                    and type(seen) is bytes and type(class_equivs) is bytes and type(import_equivs) is bytes
                    and (blob is None or type(blob) is bytes)):
                LogSkipped(self._fUrl, "an item of the wrong type", stored)
                continue
            if scanned_url in scanned_locations:
                scanned_loc = scanned_locations[scanned_url]
            else:
                scanned_loc = scanned_locations[scanned_url] = LocationFromUrl(scanned_url)
            if scanned_loc is None:
                LogSkipped(self._fUrl, "no location for its scanned file", stored)
                continue
            if seen:
                ok, seen = self._ScopesSeen(seen)
                if not ok:
                    LogSkipped(self._fUrl, "unreadable scopes seen", stored)
                    continue
            else:
                seen = None  # nothing was stored for the map
            found.append((self._fLoc, for_scope, scan_name, scanned_loc, scanned_scope, seen,
                          class_equivs, import_equivs, blob, kUnusedItem))
        return found

    def ReadNatively(self, native, mtime, scan_names, scope_names):
        """The row tuples of the file's rows stored at mtime, as Rows gives
        them, read by the native reader (nestrecord.CStoredRowReader) in
        one call: the rows of scope_names in their order, or every row
        (None). It calls back only for a scanned file's location (once per
        URL), a row's scopes-seen map and a row left out."""
        return native.ReadRows(self._fLoc, self._fUrl, mtime, list(scan_names), scope_names,
                               LocationFromUrl, self._ScopesSeen, self._Skipped)

    def _Skipped(self, what, stored):
        LogSkipped(self._fUrl, what, stored)

    def _ScopesSeen(self, blob):
        """(True, the map keyed by (location, "*")) or (False, None) when a
        file id has no location or the blob is malformed."""
        self._fMissingIds = False
        try:
            seen = self._fSerializer.DeserializeScopesSeenDict(blob, self._LocationForId)
            if seen is None:
                return True, None
            # The blob keeps no scope names: each location comes back under
            # "*", as text, since the cache's scope names are text.
            seen = {(loc, _AsText(scope)): float(t) for (loc, scope), t in seen.items()}
        except (TypeError, ValueError, OverflowError):
            return False, None
        return not self._fMissingIds, seen

    def _LocationForId(self, file_id):
        if file_id not in self._fLocations:
            found = self._fConn.execute("SELECT url FROM files WHERE file_id = ?", (file_id,)).fetchone()
            self._fLocations[file_id] = LocationFromUrl(found[0]) if found else None
        loc = self._fLocations[file_id]
        if loc is None:
            self._fMissingIds = True
        return loc


def _AsText(scope):
    return scope.decode("utf-8") if isinstance(scope, bytes) else CheckText(scope, "a scope seen")
