"""CAnalysisDb: the record cache's store of scope records in one SQLite file."""
import functools
import itertools
import os
import logging
import resource
import sqlite3

from vornbase import destroyable
from zorezive import namefacts

from analysisdb import rows, store

log = logging.getLogger("vorn.analysisdb")

kAllScopes = "*"
kClassPrefix = b":c"

_kRowColumns = """r.for_scope, r.scan_name, s.url, r.scanned_scope, r.scopes_seen,
    r.class_equivs, r.import_equivs, r.record_blob
    FROM records r LEFT JOIN files s ON s.file_id = r.scanned_file_id"""
_kRowsOfFileSql = "SELECT %s WHERE r.file_id = ?" % _kRowColumns
_kRowsOfScopeSql = "SELECT %s WHERE r.file_id = ? AND r.for_scope = ?" % _kRowColumns
# One SELECT takes at most this many scope names (SQLite's own limit on
# parameters is higher).
_kScopesPerSelect = 500
_kRowsOfScopesSql = "SELECT %s WHERE r.file_id = ? AND r.for_scope IN (%%s)" % _kRowColumns
# And a statement on files gone takes at most this many file ids.
_kFilesPerStatement = 500
_kStoredFileSql = "SELECT file_id FROM files WHERE url = ? AND mtime = ?"
_kScopeNamesSql = """SELECT DISTINCT r.for_scope FROM records r JOIN files f USING (file_id)
    WHERE f.url = ? AND f.mtime = ? ORDER BY r.for_scope"""
_kScansDoneSql = "SELECT scans_done FROM files WHERE url = ? AND mtime = ?"
_kScanLeftSql = """SELECT url FROM files WHERE mtime IS NOT NULL
    AND instr(',' || scans_done || ',', ',' || ?1 || ',') > 0 AND instr(',' || scans_done || ',', ',' || ?2 || ',') = 0
    ORDER BY url"""
# The scans of other files whose rows the file holds under a time other
# than the one asked (NULL included: under no time at all).
_kScansIntoSql = """SELECT DISTINCT s.url, r.scanned_scope, r.scan_name
    FROM records r JOIN files f USING (file_id) JOIN files s ON s.file_id = r.scanned_file_id
    WHERE f.url = ? AND f.mtime IS NOT ? AND r.scanned_file_id != r.file_id
    ORDER BY 1, 2, 3"""
# The scopes of other files that hold rows a file's scans derived, for
# every file at once: no index leads there, so the statement reads every
# row, and is made once for all the files asked for until a write.
_kScopesDerivedSql = """SELECT DISTINCT r.scanned_file_id, f.url, r.for_scope
    FROM records r JOIN files f USING (file_id)
    WHERE r.scanned_file_id != r.file_id
    ORDER BY 1, 2, 3"""
# The scopes holding rows that the scans of one scope derived, for every
# scanned scope at once (its rows in its own scope, a primary scan's, left
# out), read as the statement above is.
_kScopesDerivedByScopeSql = """SELECT DISTINCT r.scanned_file_id, r.scanned_scope, f.url, r.for_scope
    FROM records r JOIN files f USING (file_id)
    WHERE r.scanned_file_id != r.file_id OR r.scanned_scope != r.for_scope
    ORDER BY 1, 2, 3, 4"""
_kFileIdSql = "SELECT file_id FROM files WHERE url = ?"
_kEquivsOfScanSql = """ FROM records r JOIN files f USING (file_id)
    WHERE f.url = ? AND r.scan_name = ? ORDER BY r.for_scope, r.scanned_file_id, r.scanned_scope"""
_kImportsSql = "SELECT r.for_scope, r.import_equivs" + _kEquivsOfScanSql
_kClassesSql = "SELECT r.for_scope, r.class_equivs" + _kEquivsOfScanSql
_kUpsertSql = """INSERT INTO records (file_id, for_scope, scan_name, scanned_file_id, scanned_scope,
        scopes_seen, class_equivs, import_equivs, record_blob)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT (file_id, for_scope, scan_name, scanned_file_id, scanned_scope) DO UPDATE SET
        scopes_seen = excluded.scopes_seen, class_equivs = excluded.class_equivs,
        import_equivs = excluded.import_equivs, record_blob = excluded.record_blob"""
_kFileIdSql = "SELECT file_id FROM files WHERE url = ?"
_kOtherTimeFileIdSql = "SELECT file_id FROM files WHERE url = ? AND mtime IS NOT NULL AND mtime != ?"
_kInsertFileSql = "INSERT INTO files (url) VALUES (?) ON CONFLICT (url) DO NOTHING"
_kFileStateSql = "SELECT mtime, changes FROM files WHERE file_id = ?"
_kDeleteRowsSql = "DELETE FROM records WHERE file_id = ?"
_kSaveFileSql = "UPDATE files SET mtime = ?, scans_done = ?, changes = ? WHERE file_id = ?"
# Before a file's rows under another time go: the scans of other files that
# derived rows into it are no longer done for those files, so that a run
# killed before their scans ran again leaves them for the next run's check
# (the rows they made went with the old time). The name is cut out of the
# comma-joined text.
_kUndoScansIntoSql = """UPDATE files SET scans_done = TRIM(REPLACE(
        ',' || scans_done || ',',
        ',' || (SELECT r.scan_name FROM records r WHERE r.file_id = ?1 AND r.scanned_file_id = files.file_id LIMIT 1)
        || ',', ','), ',')
    WHERE file_id IN (SELECT scanned_file_id FROM records WHERE file_id = ?1 AND scanned_file_id != ?1)"""
# What the native writer runs, in the order it takes them.
_kWriterStatements = (_kFileIdSql, _kInsertFileSql, _kFileStateSql, _kDeleteRowsSql, _kUpsertSql, _kSaveFileSql,
                      _kUndoScansIntoSql)
# What the native row reader runs, in the order it takes them.
_kReaderStatements = (_kStoredFileSql, _kRowsOfFileSql, _kRowsOfScopeSql, _kScopeNamesSql, _kScansDoneSql)
_kChangeCountsSql = "SELECT file_id, url, changes FROM files"
_kFilesScannedFromSql = """SELECT DISTINCT r.file_id, f.url FROM records r JOIN files f USING (file_id)
    WHERE r.scanned_file_id IN (%s)"""
# Each subquery is made once, not once a file.
_kStoredFilesSql = """SELECT url FROM files WHERE mtime IS NOT NULL OR scans_done != ''
    OR file_id IN (SELECT file_id FROM records) OR file_id IN (SELECT scanned_file_id FROM records)"""
_kRemoveKeySql = """DELETE FROM records WHERE file_id = ? AND for_scope = ? AND scan_name = ?
    AND scanned_file_id = (SELECT file_id FROM files WHERE url = ?) AND scanned_scope = ?"""


def _RenewsWhenDamaged(on_damage):
    """Decorates an operation: when it finds the file damaged, the file is
    renewed (CAnalysisDb._Renew) and on_damage(self, the call again) answers:
    a read finds nothing in the new file, a write is made there."""
    def decorate(method):
        @functools.wraps(method)
        def guarded(self, *args, **kwargs):
            try:
                return method(self, *args, **kwargs)
            except store.kErrors as exc:
                if not store.IsDamage(exc) or self._fConn is None:
                    raise
                self._Renew(exc)
            return on_damage(self, functools.partial(method, self, *args, **kwargs))
        return guarded
    return decorate


def _FindsNothing(empty):
    return _RenewsWhenDamaged(lambda _self, _again: empty())


_WritesAgain = _RenewsWhenDamaged(lambda _self, again: again())


class CAnalysisDb(destroyable.CDestroyable):
    """The scope records of the record cache, kept in one SQLite file that
    every process of the user may share.

    A file's rows and scans-done text are stored under one modification time:
    a save under another time replaces them, and reads under any other time
    find nothing. Each write is one transaction and answers true only once it
    is committed; while another process holds the database past the busy
    timeout it answers false and leaves the file as it was.

    `serializer` encodes scopes-seen maps: an object with
    SerializeScopesSeenDict(map or None, get_file_id_func) -> bytes and
    DeserializeScopesSeenDict(bytes, get_location_func) -> map or None,
    the file ids being this database's; by default a new
    CNestRecordSerializer of nestrecord.

    Each write that changes what is stored for a file counts up the file's
    change counter; CheckForExternalChanges compares the counters with the
    ones this object last saw to tell which files other connections changed,
    and emits "external-db-contents-changed" with (the database, the set of
    their locations)."""

    _fConn = None  # until the file is open
    # The native reader of stored rows, on a read-only connection of its own
    # to the file (None: reads go through _fConn).
    _fReader = None
    # The native writer of a file's rows, on a connection of its own to the
    # file (None: saves go through _fConn). No transaction of _fConn is ever
    # open across one of its saves: each of them is one statement or
    # one transaction that calls out to nothing that saves.
    _fWriter = None
    # The log and shared-memory files of the open file, by name: their
    # (device, inode) as the connection made them.
    _fCompanions = {}

    # Whether the last write found the database held by another process (no
    # write has gone through since): later writes first ask for the write
    # lock without waiting, and answer false at once while it is held, so
    # that a held database costs the main loop one short wait, not one a
    # write.
    _fHeld = False
    # What _DerivedMap read, by statement, and the data version it read at.
    _fScopesDerived = None
    _fScopesDerivedVersion = None

    def __init__(self, path, serializer=None, busy_timeout=store.kBusyTimeout):
        destroyable.CDestroyable.__init__(self, ("external-db-contents-changed",))
        if serializer is None:
            from zorezive import nestrecord
            serializer = nestrecord.CNestRecordSerializer()
        self.fPath = os.fspath(path)
        self._fSerializer = serializer
        self._fBusyTimeout = busy_timeout
        self._fWriteBusyTimeout = min(busy_timeout, store.kWriteBusyTimeout)
        # How the file is open (store.kWritable, kReadOnly or kInMemory).
        self.fOpenedAs = None
        # Whether the last write found no room (said once until one fits),
        # and the room there was once it failed (None: the next write tries).
        self._fOutOfSpace = False
        self._fRoomWhenFull = None
        self._Connect()

    def _destroy_impl(self):
        self._Close()

    def _Close(self):
        # Before the connections go: a file that took this one's place
        # must not meet its log and shared-memory files.
        store.RemoveCompanionsLeftBehind(self.fPath, getattr(self, "_fIdentity", None), self._fCompanions)
        self._fCompanions = {}
        if self._fReader is not None:
            self._fReader.Close()
            self._fReader = None
        if self._fWriter is not None:
            self._fWriter.Close()
            self._fWriter = None
        if self._fConn is not None:
            self._fConn.close()
            self._fConn = None

    # ---- the file ----

    def _Connect(self, renewing=False):
        """Opens the file. It is a cache of what scanning computes again: a
        damaged one is moved aside (kept, the log says where) and a new one
        made; one this process cannot write is read only, or, when there is
        nothing to read, replaced by an empty database in memory, as is
        another program's database, which is left as it is."""
        try:
            try:
                conn, how = store.Open(self.fPath, self._fBusyTimeout), store.kWritable
            except store.ForeignError as exc:
                self._Start(store.OpenInMemory(), store.kInMemory,
                            "%s is %s; left it as it is and keeping records in an empty database in memory"
                            % (self.fPath, exc))
                return
            except OSError:
                conn, how = store.OpenReadOnly(self.fPath, self._fBusyTimeout)
            except sqlite3.OperationalError as exc:
                if not store.IsNotWritable(exc):
                    raise
                conn, how = store.OpenReadOnly(self.fPath, self._fBusyTimeout)
            self._Start(conn, how)
        except store.kErrors as exc:
            if renewing or not store.IsDamage(exc):
                raise
            self._Renew(exc)

    def _Start(self, conn, how, why=None):
        """Takes conn as the database's connection and reads what the change
        checks start from; closes it when that fails. `why` is what the log
        says of a file not opened as it is (else that it cannot be
        written)."""
        try:
            # The version first: a commit landing between the two reads is
            # seen again by the next check rather than missed.
            data_version = store.DataVersion(conn)
            with store.ReadTransaction(conn):
                # file id -> the change counter as this object last saw it
                known = {file_id: count for file_id, _url, count in conn.execute(_kChangeCountsSql)}
            self._fConn, self._fDataVersion, self._fKnownChanges = conn, data_version, known
            self._fReader = store.OpenRowReader(self.fPath, how, self._fBusyTimeout, _kReaderStatements)
            self._fWriter = store.OpenRowWriter(self.fPath, how, self._fWriteBusyTimeout, _kWriterStatements)
        except BaseException:
            if self._fConn is conn:
                self._Close()  # with the reader, when the writer failed
            else:
                conn.close()
            raise
        self._fScopesDerived, self._fScopesDerivedVersion = None, None
        self._fIdentity = store.FileIdentity(self.fPath) if how != store.kInMemory else None
        self._fCompanions = store.CompanionIdentities(self.fPath) if how == store.kWritable else {}
        # URLs of files another connection changed before a write of ours
        # counted them up again: the counter alone no longer shows it.
        self._fMissedChanges = set()
        if why is not None:
            log.warning("analysis database: %s", why)
        elif how != self.fOpenedAs and how != store.kWritable:
            log.warning("analysis database: %s cannot be written; %s", self.fPath,
                        "opened it read-only" if how == store.kReadOnly
                        else "keeping records in an empty database in memory")
        self.fOpenedAs = how

    def _Renew(self, exc):
        """Moves the damaged file aside and opens a new one in its place (in
        memory when the folder cannot take one). The files the damaged one
        named, as far as it still can, are reported by the next
        CheckForExternalChanges: what their readers knew of them is gone."""
        lost = set()
        if self._fConn is not None:
            lost = _UrlsStillReadable(self._fConn)
            self._Close()
        self._Replace(exc)
        self._fMissedChanges |= lost

    def _TakeUpReplacement(self):
        lost = _UrlsStillReadable(self._fConn)
        self._Close()
        log.warning("analysis database: %s was replaced (or removed) by another process; using the file now there",
                    self.fPath)
        self._Connect()
        self._fMissedChanges |= lost

    def _Replace(self, exc):
        """Moves the file aside, unless another process has replaced it
        already, and opens the one in its place."""
        identity = store.FileIdentity(self.fPath)
        if identity is not None and identity == getattr(self, "_fIdentity", identity):
            try:
                aside = store.MoveAside(self.fPath)
            except OSError as move_exc:
                log.warning("analysis database: %s is damaged (%s) and cannot be moved aside (%s); "
                            "keeping records in an empty database in memory", self.fPath, exc, move_exc)
                self._Start(store.OpenInMemory(), store.kInMemory)
                return
            log.warning("analysis database: %s is damaged (%s); moved it to %s and started a new one",
                        self.fPath, exc, aside)
        # Else another process has replaced it already: its new file is taken.
        self._Connect(renewing=True)

    # ---- reads ----

    @_FindsNothing(list)
    def ReadScopeNames(self, loc, scan_name, mtime):
        """The for-scopes of all of the file's rows stored at mtime, those
        with derived rows only included; scan_name does not narrow them."""
        url, t = rows.StoredUrl(loc), rows.AsTime(mtime)
        rows.CheckText(scan_name, "the scan name")
        if url is None:
            return []
        if self._fReader is not None:
            return self._fReader.ReadScopeNames(
                url, t, lambda name: rows.LogSkipped(url, "a scope name of the wrong type", name))
        names = []
        for (name,) in self._fConn.execute(_kScopeNamesSql, (url, t)):
            if rows.IsCleanText(name):
                names.append(name)
            else:
                rows.LogSkipped(url, "a scope name of the wrong type", name)
        return names

    def ReadStoredFile(self, loc, scan_name, mtime):
        """(scope names, scans done, rows) of the file stored at mtime, read
        at once by the native reader, in one transaction: the names as
        ReadScopeNames gives them; the scans-done text as GetScansDone gives
        it for the file (None when it gives none), looked at only when there
        are names; and the rows as a nestrecord.CStoredFileRows, whose
        Rows(scan names, scope names (a list of text, each once) or None
        for every scope) gives what ReadScopeDataRecords gives for them (the rows read with the names,
        while no other connection has committed since; else as stored
        then). None when there is no native reader. An error of the file
        raises as it is, not renewing it: the reads one by one meet it
        again and answer as they do."""
        url, t = rows.StoredUrl(loc), rows.AsTime(mtime)
        rows.CheckText(scan_name, "the scan name")
        if self._fReader is None:
            return None
        if url is None:
            return [], None, None
        reader = rows.CRowReader(self._fConn, self._fSerializer, loc, url)
        names, done, file_rows = self._fReader.ReadFile(loc, url, t, rows.LocationFromUrl, reader._ScopesSeen,
                                                        reader._Skipped)
        if names and done is not None and not rows.IsCleanText(done):
            rows.LogSkipped(url, "scans done of the wrong type", done)
            done = None
        return names, done, file_rows

    @_FindsNothing(dict)
    def GetScansDone(self, loc_mtime_dict):
        """location -> scans-done text, for the locations stored at the time
        given with them; the others are left out."""
        done = {}
        if self._fReader is not None:
            asked = [(loc, rows.StoredUrl(loc), rows.AsTime(mtime)) for loc, mtime in loc_mtime_dict.items()]
            asked = [(loc, url, t) for loc, url, t in asked if url is not None]
            found = self._fReader.ReadScansDone([(url, t) for _loc, url, t in asked])
            for (loc, url, _t), value in zip(asked, found):
                if value is None:
                    continue
                if rows.IsCleanText(value):
                    done[loc] = value
                else:
                    rows.LogSkipped(url, "scans done of the wrong type", value)
            return done
        with store.ReadTransaction(self._fConn) as conn:
            for loc, mtime in loc_mtime_dict.items():
                url, t = rows.StoredUrl(loc), rows.AsTime(mtime)
                found = None if url is None else conn.execute(_kScansDoneSql, (url, t)).fetchone()
                if found is None:
                    continue
                if rows.IsCleanText(found[0]):
                    done[loc] = found[0]
                else:
                    rows.LogSkipped(url, "scans done of the wrong type", found[0])
        return done

    @_FindsNothing(list)
    def ReadScopeDataRecords(self, loc, scan_names, scope_names, mtime):
        """The rows of the file stored at mtime whose scan name is one of
        scan_names and whose for-scope is one of scope_names ("*" among them:
        every scope), as ten-item tuples laid out as SaveDataForFile takes
        them. Rows that cannot be read back are logged and left out."""
        url, t = rows.StoredUrl(loc), rows.AsTime(mtime)
        scans = set(rows.CheckTexts(scan_names, "a scan name"))
        names = list(dict.fromkeys(rows.CheckTexts(scope_names, "a scope name")))
        if url is None:
            return []
        reader = rows.CRowReader(self._fConn, self._fSerializer, loc, url)
        if self._fReader is not None:
            return reader.ReadNatively(self._fReader, t, scans, None if kAllScopes in names else names)
        with store.ReadTransaction(self._fConn) as conn:
            stored_file = conn.execute(_kStoredFileSql, (url, t)).fetchone()
            if stored_file is None:
                return []
            (file_id,) = stored_file
            if kAllScopes in names:
                stored = conn.execute(_kRowsOfFileSql, (file_id,))
            else:
                stored = _RowsOfScopes(conn, file_id, names)
            return reader.Rows(stored, scans)

    @_FindsNothing(list)
    def ScansIntoFile(self, loc, mtime):
        """(scanned location, scanned scope, scan name) of each scan of
        another file that derived rows into the file which the database
        holds under a time other than mtime: the rows a save under mtime
        replaces, which only those scans make again."""
        url, t = rows.StoredUrl(loc), rows.AsTime(mtime)
        if url is None:
            return []
        found = []
        for scanned_url, scanned_scope, scan_name in self._fConn.execute(_kScansIntoSql, (url, t)):
            scanned_loc = rows.LocationFromUrl(scanned_url)
            if scanned_loc is not None and rows.IsCleanText(scanned_scope) and rows.IsCleanText(scan_name):
                found.append((scanned_loc, scanned_scope, scan_name))
        return found

    @_FindsNothing(list)
    def ScopesDerivedFrom(self, loc, mtime):
        """(location, scope name) of each scope of another file that holds
        rows the file's scans derived (a call's arguments in the function
        it calls), when the file is stored under a time other than mtime:
        only its scans of the text at mtime make them again, or find that
        they are made no more."""
        url, t = rows.StoredUrl(loc), rows.AsTime(mtime)
        # A file stored under no time (every file of a new project), or at
        # mtime, reads no row: the statement below reads them all.
        stored_file = None if url is None else self._fConn.execute(_kOtherTimeFileIdSql, (url, t)).fetchone()
        if stored_file is None:
            return []
        return self._Scopes(self._DerivedMap(_kScopesDerivedSql).get(stored_file[0], ()))

    @_FindsNothing(list)
    def ScopesDerivedFromScope(self, loc, scope):
        """(location, scope name) of each scope holding rows that the scans
        of one scope of the file derived (a call's arguments in the function
        it calls), in its own file or another, whatever time the files are
        stored under: what those scans read of the scope's records (what its
        callers pass) went into them, and a change of it makes them again."""
        url = rows.StoredUrl(loc)
        rows.CheckText(scope, "a scope name")
        stored_file = None if url is None else self._fConn.execute(_kFileIdSql, (url,)).fetchone()
        if stored_file is None:
            return []
        return self._Scopes(self._DerivedMap(_kScopesDerivedByScopeSql).get((stored_file[0], scope), ()))

    @staticmethod
    def _Scopes(found):
        """The (location, scope name) pairs of (url, scope name) pairs, those
        that cannot be read left out."""
        scopes = []
        for for_url, for_scope in found:
            for_loc = rows.LocationFromUrl(for_url)
            if for_loc is not None and rows.IsCleanText(for_scope):
                scopes.append((for_loc, for_scope))
        return scopes

    def _DerivedMap(self, sql):
        """What sql reads, as a map from its first columns (one, or the
        tuple of all but the last two) to the [(url, scope name)] of its
        last two: read once, and again after a write of this object's or
        another connection's, so that a run meeting many changes reads the
        table once, not once a change."""
        version = store.DataVersion(self._fConn)
        if self._fScopesDerived is None or version != self._fScopesDerivedVersion:
            self._fScopesDerived, self._fScopesDerivedVersion = {}, version
        found = self._fScopesDerived.get(sql)
        if found is None:
            found = self._fScopesDerived[sql] = {}
            for row in self._fConn.execute(sql):
                key = row[0] if len(row) == 3 else row[:-2]
                found.setdefault(key, []).append(row[-2:])
        return found

    @_FindsNothing(list)
    def FilesWithScanLeft(self, done_name, left_name):
        """The locations of the files stored under a time with the scan
        done_name done and left_name not: a finished run leaves none (the
        one scan follows the other), a run cut short may."""
        names = rows.CheckText(done_name, "a scan name"), rows.CheckText(left_name, "a scan name")
        found = []
        for (url,) in self._fConn.execute(_kScanLeftSql, names):
            loc = rows.LocationFromUrl(url)
            if loc is not None:
                found.append(loc)
        return found

    # The reads one at a time that ReadStoredFile answers for at once: the
    # record cache reads a file at once only while each of them is still
    # the method here, replaced neither on the class nor on the object.
    _kReadsOneByOne = (ReadScopeNames, GetScansDone, ReadScopeDataRecords)

    @_FindsNothing(list)
    def GetAllImports(self, loc_seq, primary_scan_name):
        """(location, for-scope, import info bytes) for each piece of the
        import equivalents of the primary scan's rows of each file."""
        return [(loc, for_scope, piece)
                for loc, for_scope, equivs in self._PrimaryEquivs(loc_seq, primary_scan_name, _kImportsSql)
                for piece in _Pieces(equivs)]

    @_FindsNothing(list)
    def GetAllClasses(self, loc_seq, primary_scan_name):
        """(location, class info bytes) for each class record among the class
        equivalents of the primary scan's rows of each file."""
        return [(loc, piece)
                for loc, _scope, equivs in self._PrimaryEquivs(loc_seq, primary_scan_name, _kClassesSql)
                for piece in _Pieces(equivs) if piece.startswith(kClassPrefix)]

    def _PrimaryEquivs(self, loc_seq, primary_scan_name, sql):
        rows.CheckText(primary_scan_name, "the primary scan name")
        found = []
        with store.ReadTransaction(self._fConn) as conn:
            for loc in loc_seq:
                url = rows.StoredUrl(loc)
                if url is None:
                    continue
                for for_scope, equivs in conn.execute(sql, (url, primary_scan_name)):
                    if rows.IsCleanText(for_scope) and isinstance(equivs, bytes):
                        found.append((loc, for_scope, equivs))
                    else:
                        rows.LogSkipped(url, "equivalents of the wrong type", (for_scope, equivs))
        return found

    @_FindsNothing(list)
    def StoredLocations(self):
        """The locations of the files the database holds anything for (rows
        of their own or rows their scans made in other files' scopes, or a
        time their scans were stored under), in no set order."""
        found = self._fConn.execute(_kStoredFilesSql).fetchall()
        return [loc for loc in (rows.LocationFromUrl(url) for (url,) in found) if loc is not None]

    # ---- other connections' writes ----

    @_FindsNothing(set)
    def CheckForExternalChanges(self):
        """Emits "external-db-contents-changed" with (this database, the set
        of locations whose stored data other connections changed since the
        last check) when there are any, and returns that set (empty, and
        nothing emitted, when nothing changed). This object's own writes are
        never reported. A file another process has put in the place of this
        one's (a damaged file it renewed) is taken up here, every file the
        old one named reported."""
        if self.fOpenedAs == store.kWritable and store.FileIdentity(self.fPath) != self._fIdentity:
            self._TakeUpReplacement()
        urls = set(self._fMissedChanges)
        version = store.DataVersion(self._fConn)
        if version != self._fDataVersion:
            with store.ReadTransaction(self._fConn) as conn:
                for file_id, url, count in conn.execute(_kChangeCountsSql):
                    if count != self._fKnownChanges.get(file_id, 0):
                        self._fKnownChanges[file_id] = count
                        urls.add(url)
            self._fDataVersion = version
        self._fMissedChanges.clear()
        changed = {loc for loc in map(rows.LocationFromUrl, urls) if loc is not None}
        if changed:
            self.emit("external-db-contents-changed", self, changed)
        return changed

    # ---- writes ----

    @_WritesAgain
    def SaveDataForFile(self, loc, records, scans_done, mtime):
        """Stores the file's rows (ten-item tuples) and scans-done text under
        mtime, replacing whatever the file had under another time, rows of
        the same key replaced. True once committed; false while another
        process holds the database. A malformed row raises before anything
        is written."""
        url, t = rows.UrlToStore(loc), rows.AsTime(mtime)
        rows.CheckText(scans_done, "the scans done")
        if self._fWriter is not None:
            saved = self._Write(_OwnTransaction(functools.partial(self._SaveNatively, loc, url, records, scans_done, t)))
            if saved is not None:
                return saved
        to_save = rows.CheckRowsToSave(records, loc)

        def save(conn, counter):
            ids = _FileIds(conn)
            file_id = ids.Of(url)
            # The file's time and change counter in one read, its new time,
            # scans done and counter in one write.
            stored_time, before = _One(conn.execute(_kFileStateSql, (file_id,)))
            if stored_time != t:
                conn.execute(_kUndoScansIntoSql, (file_id,))
                conn.execute(_kDeleteRowsSql, (file_id,))
            conn.executemany(_kUpsertSql, self._StoredRows(ids, file_id, to_save))
            counter.CountUpSaved(file_id, url, before, t, scans_done)

        return self._Write(save)

    def _SaveNatively(self, loc, url, records, scans_done, t):
        """The save of SaveDataForFile by the native writer, in one call and
        one transaction of its connection: the counted changes, as a
        _ChangeCounter keeps them, once committed; None, having done
        nothing, when a row is not of the usual shape (the Python road's
        checks then say what is wrong with it)."""
        from zorezive import nestrecord
        none_is_empty = type(self._fSerializer) is nestrecord.CNestRecordSerializer
        saved = self._fWriter.Save(loc, url, records, scans_done, t, rows.UrlToStore,
                                   self._fSerializer.SerializeScopesSeenDict, none_is_empty, store.DamagedError)
        if saved is None:
            return None
        file_id, before = saved
        return [(file_id, url, before)]

    @_WritesAgain
    def ClearInfoForFiles(self, loc_seq):
        """Deletes the stored rows and scans-done text of the files. True once
        committed; false while another process holds the database."""
        urls = list(dict.fromkeys(url for url in map(rows.StoredUrl, loc_seq) if url is not None))

        def clear(conn, counter):
            for url in urls:
                found = conn.execute(_kFileIdSql, (url,)).fetchone()
                if found is not None:
                    _ClearFile(conn, counter, found[0], url)

        return self._Write(clear)

    @_WritesAgain
    def ForgetFiles(self, loc_seq):
        """Deletes what the database holds for files that are gone: their
        rows and scans-done text, as ClearInfoForFiles does, and the rows
        their scans made in other files' scopes (a call's arguments in the
        function it calls), which no scan of theirs will replace. True once
        committed; false while another process holds the database."""
        urls = list(dict.fromkeys(url for url in map(rows.StoredUrl, loc_seq) if url is not None))

        def forget(conn, counter):
            ids = {}
            for url in urls:
                found = conn.execute(_kFileIdSql, (url,)).fetchone()
                if found is not None:
                    ids[found[0]] = url
            gone = list(ids)
            for start in range(0, len(gone), _kFilesPerStatement):
                chunk = gone[start:start + _kFilesPerStatement]
                marks = ", ".join("?" * len(chunk))  # placeholders only
                touched = conn.execute(_kFilesScannedFromSql % marks, chunk).fetchall()
                conn.execute("DELETE FROM records WHERE scanned_file_id IN (%s)" % marks, chunk)
                for file_id, url in touched:
                    if file_id not in ids:
                        counter.CountUp(file_id, url)
            for file_id, url in ids.items():
                _ClearFile(conn, counter, file_id, url)

        return self._Write(forget)

    @_WritesAgain
    def RemoveDataRecords(self, loc, keys, mtime):
        """Deletes the file's rows of the given record keys (objects with
        for_loc, for_scope, scan_name, scanned_loc and scanned_scope), when the
        file is stored at mtime: rows under another time are not the caller's.
        True once committed, also when no row matched; false while another
        process holds the database."""
        url, t = rows.UrlToStore(loc), rows.AsTime(mtime)
        doomed = [rows.KeyToRemove(key, loc) for key in keys]

        def remove(conn, counter):
            stored_file = conn.execute(_kStoredFileSql, (url, t)).fetchone()
            if stored_file is not None:
                if conn.executemany(_kRemoveKeySql, [stored_file + key for key in doomed]).rowcount > 0:
                    counter.CountUp(stored_file[0], url)

        return self._Write(remove)

    def TakesWrites(self):
        """Whether a write now is tried. After a write found the database
        held by another process, the next ones answer false at once while
        it still holds the write lock (asked without waiting). After a write
        found no room, the next ones answer false at once, without touching
        the file, until more room is seen than there was then (the file
        system's free space, or what the process's file-size limit leaves
        the file, grew by _kRoomToTryAgain) or TryWritesAgain is called:
        each write that fails for want of room fills the log again for
        nothing, and costs the analysis the time to make it."""
        if self._StillHeld():
            return False
        if not self._fOutOfSpace or self._fRoomWhenFull is None:
            return True
        return _RoomFor(self.fPath) >= self._fRoomWhenFull + _kRoomToTryAgain

    def _StillHeld(self):
        """Whether the write lock that another process held at the last
        write is held still (asked without waiting). An error of the file
        is left for the write to meet."""
        if not self._fHeld or self._fConn is None or self.fOpenedAs != store.kWritable:
            return False
        try:
            return store.IsHeldNow(self._fConn)
        except store.kErrors:
            return False

    def TryWritesAgain(self):
        """The next write is tried even if no more room is seen (at the end
        of a run, the last chance of what waits)."""
        self._fRoomWhenFull = None

    def IsFull(self):
        """Whether the last write found no room (none has fitted since)."""
        return self._fOutOfSpace

    def _NoRoom(self, exc):
        """A write found no room: said once until one fits; the log is given
        back, and writes wait until there is room."""
        if not self._fOutOfSpace:
            log.warning("analysis database: no room to write %s (%s); writes wait until there is room",
                        self.fPath, exc)
            self._fOutOfSpace = True
        try:
            # The log's pages of the failed write, and those of earlier
            # writes, go back to the file system (the folded ones once in
            # the database file); kept, they would keep the disk full.
            self._fConn.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()
        except sqlite3.OperationalError as err:
            # No room to fold the log in either, or a reader holds it: it
            # goes back at a later checkpoint.
            if not (store.IsNoSpace(err) or store.IsBusy(err)):
                raise
        self._fRoomWhenFull = _RoomFor(self.fPath)

    def _Write(self, work):
        """Runs work(connection, change counter) in one write transaction,
        or an _OwnTransaction, which makes its own. True once committed;
        false while another process holds the database or the disk has no
        room (TakesWrites); None when an _OwnTransaction did nothing."""
        if not self.TakesWrites():
            return False
        try:
            if isinstance(work, _OwnTransaction):
                counted = work.Run()
            else:
                with store.WaitingAtMost(self._fConn, self._fWriteBusyTimeout):
                    with store.WriteTransaction(self._fConn) as conn:
                        counter = _ChangeCounter(conn)
                        work(conn, counter)
                counted = counter.fCounted
        except sqlite3.OperationalError as exc:
            if store.IsBusy(exc):
                self._fHeld = True
                return False
            if store.IsNoSpace(exc):
                # A full disk or the file-size limit: the file is as it was;
                # the caller tries again later, as after a busy database.
                self._NoRoom(exc)
                return False
            if self.fOpenedAs == store.kReadOnly and store.IsNotWritable(exc):
                return False  # said at the opening
            raise
        if counted is None:
            return None
        self._fHeld = False
        if self._fOutOfSpace:
            log.warning("analysis database: %s takes writes again", self.fPath)
            self._fOutOfSpace = False
            self._fRoomWhenFull = None
        self._NoteOwnChanges(counted)
        return True

    def _NoteOwnChanges(self, counted):
        """Takes the counters a committed write left as seen; a counter that
        was not at the value last seen was moved by another connection."""
        self._fScopesDerived = None
        for file_id, url, before in counted:
            if before != self._fKnownChanges.get(file_id, 0):
                self._fMissedChanges.add(url)
            self._fKnownChanges[file_id] = before + 1

    def _StoredRows(self, ids, file_id, checked):
        """The statement parameters of the checked rows (CheckRowsToSave's
        pairs). File ids are given in the order the rows need them: a row's
        scopes seen first, then its scanned file.

        The BLOB values go as bytearrays (_Blob): sqlite3 binds an exact
        bytearray at once, whereas it looks each bytes value up among its
        adapters and asks for the adaptation protocol's methods first,
        lookups that find nothing. The stored bytes are the same."""
        from zorezive import nestrecord
        serialize = self._fSerializer.SerializeScopesSeenDict
        # The native serializer writes no map as the empty BLOB: most rows
        # have none, and skip the call.
        none_seen = b"" if type(self._fSerializer) is nestrecord.CNestRecordSerializer else None
        seen_id = lambda loc: ids.Of(rows.UrlToStore(loc))  # noqa: E731
        known_ids = ids.fIds
        stored = []
        append = stored.append
        for row, scanned_url in checked:
            _loc, for_scope, scan_name, _scanned_loc, scanned_scope, seen, class_equivs, import_equivs, blob, _ = row
            seen_blob = none_seen if seen is None and none_seen is not None else serialize(seen, seen_id)
            if type(seen_blob) is not bytes:
                rows.CheckBytes(seen_blob, "the serialized scopes seen")
            scanned_id = known_ids.get(scanned_url)
            if scanned_id is None:
                scanned_id = ids.Of(scanned_url)
            # _Blob of each BLOB, written out: four calls a row saved.
            append((file_id, for_scope, scan_name, scanned_id, scanned_scope,
                    bytearray(seen_blob) if type(seen_blob) is bytes else seen_blob,
                    bytearray(class_equivs) if type(class_equivs) is bytes else class_equivs,
                    bytearray(import_equivs) if type(import_equivs) is bytes else import_equivs,
                    bytearray(blob) if type(blob) is bytes else blob))
        return stored


class _OwnTransaction:
    """A write that makes its own transaction (the native writer's save):
    Run() answers the changes it counted, as _ChangeCounter keeps them, once
    committed, or None having done nothing."""

    def __init__(self, run):
        self.Run = run


class _ChangeCounter:
    """Counts up the change counters of the files one write transaction
    changes, keeping (file id, URL, the counter before) of each."""

    def __init__(self, conn):
        self._fConn = conn
        self.fCounted = []

    def CountUp(self, file_id, url):
        (before,) = _One(self._fConn.execute("SELECT changes FROM files WHERE file_id = ?", (file_id,)))
        if type(before) is not int:  # a damaged counter starts again; others still see it move
            before = 0
        self._fConn.execute("UPDATE files SET changes = ? WHERE file_id = ?", (before + 1, file_id))
        self.fCounted.append((file_id, url, before))

    def CountUpSaved(self, file_id, url, before, mtime, scans_done):
        """CountUp for a save that read the counter (before) already, the
        file's new time and scans done written with it."""
        if type(before) is not int:
            before = 0
        self._fConn.execute(_kSaveFileSql, (mtime, scans_done, before + 1, file_id))
        self.fCounted.append((file_id, url, before))


class _FileIds:
    """The ids of files by URL within one write transaction, given on first
    need; an id, once committed, never changes."""

    def __init__(self, conn):
        self._fConn = conn
        self.fIds = {}  # URL -> id, given in this transaction

    def Of(self, url):
        file_id = self.fIds.get(url)
        if file_id is None:
            # Looked up first: most files have their id already. A new row
            # takes the id the insert gave it (the write lock is held, so no
            # other connection can insert the URL in between).
            found = self._fConn.execute(_kFileIdSql, (url,)).fetchone()
            if found is None:
                inserted = self._fConn.execute(_kInsertFileSql, (url,))
                if inserted.rowcount == 1:
                    found = (inserted.lastrowid,)
                else:
                    found = _One(self._fConn.execute(_kFileIdSql, (url,)))
            (file_id,) = found
            self.fIds[url] = file_id
        return file_id


# After a write found no room, writes are tried again once this much more
# room is seen (bytes).
_kRoomToTryAgain = 64 * 1024


def _RoomFor(path):
    """The bytes the database at path may still grow by: the free space of
    its file system, bounded by what the process's file-size limit leaves
    its largest file (the database or its log); 0 when it cannot be told."""
    try:
        fs = os.statvfs(os.path.dirname(os.path.abspath(path)))
    except OSError:
        return 0
    room = fs.f_bavail * fs.f_frsize
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    if limit != resource.RLIM_INFINITY:
        sizes = [0]
        for suffix in ("", "-wal"):
            try:
                sizes.append(os.path.getsize(path + suffix))
            except OSError:
                pass
        room = min(room, max(0, limit - max(sizes)))
    return room


def _ClearFile(conn, counter, file_id, url):
    """Deletes the file's rows and scans-done text, within the caller's
    write transaction; its counter counts up when that changed anything.
    (A file whose rows all went with another deletion still counts: its
    time and scans done go here.)"""
    mtime, scans_done = _One(conn.execute("SELECT mtime, scans_done FROM files WHERE file_id = ?", (file_id,)))
    deleted = conn.execute(_kDeleteRowsSql, (file_id,)).rowcount
    if deleted or mtime is not None or scans_done:
        conn.execute("UPDATE files SET mtime = NULL, scans_done = '' WHERE file_id = ?", (file_id,))
        counter.CountUp(file_id, url)


def _Blob(value):
    """A BLOB parameter as sqlite3 binds it without adaptation: exact bytes
    as a bytearray of the same bytes; anything else as it is."""
    return bytearray(value) if type(value) is bytes else value


def _RowsOfScopes(conn, file_id, names):
    """The stored rows of the file's scopes, in the order of names (each
    scope's rows as SQLite gives them), read with one SELECT for up to
    _kScopesPerSelect names rather than one per name."""
    by_scope = {}
    for start in range(0, len(names), _kScopesPerSelect):
        chunk = names[start:start + _kScopesPerSelect]
        sql = _kRowsOfScopesSql % ", ".join("?" * len(chunk))  # placeholders only
        for row in conn.execute(sql, (file_id, *chunk)):
            by_scope.setdefault(row[0], []).append(row)
    return itertools.chain.from_iterable(by_scope.get(name, ()) for name in names)


def _UrlsStillReadable(conn):
    """The stored URLs a damaged file still gives (none when its files table
    is unreadable too)."""
    urls = set()
    try:
        if conn.in_transaction:
            conn.execute("ROLLBACK")
        for (url,) in conn.execute("SELECT url FROM files"):
            urls.add(url)
    except store.kErrors:
        pass
    return urls


def _One(cursor):
    """The row a statement must find: a file's row that its index has and
    its table lacks (or the other way round) is damage SQLite does not see."""
    row = cursor.fetchone()
    if row is None:
        raise store.DamagedError("the files table and its index disagree")
    return row


def _Pieces(equivs):
    """The info-bytes records joined by ";" in equivalents; a ";" inside
    brackets or a string literal of a record does not split it."""
    return [piece for piece in namefacts.NonNestedSplit(equivs, ";") if piece] if equivs else []
