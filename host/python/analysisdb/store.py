"""The SQLite file under the analysis database: its creation with private
permissions and this system's mark, the checks that it is this system's
and can be written, the connection settings, the tables, the two kinds of
transaction every operation runs in, and the lock a run that must have the
file to itself holds."""
import contextlib
import errno
import fcntl
import itertools
import operator
import os
import shutil
import sqlite3
import stat
import tempfile
import time
import urllib.parse

# Seconds the opening, and the checks before it, wait for another process's
# write transaction to end. Reads in WAL mode do not wait for writers.
kBusyTimeout = 1.0

# Seconds a write waits for another process's write transaction to end
# before the operation answers false: writes run within the main loop's
# slices, which must stay short.
kWriteBusyTimeout = 0.1

# Every file the database has heard of gets an id that never changes: the
# scopes-seen blobs refer to files by it. `mtime` is the one time the file's
# rows and scans-done text are stored under (NULL when nothing is stored);
# `changes` counts the writes that changed what is stored for the file, so
# that another connection can tell exactly which files it no longer knows.
# A record row is keyed by the five fields of its record key.
_kTables = (
    """CREATE TABLE IF NOT EXISTS files (
        file_id    INTEGER PRIMARY KEY,
        url        TEXT NOT NULL UNIQUE,
        mtime      REAL,
        scans_done TEXT NOT NULL DEFAULT '',
        changes    INTEGER NOT NULL DEFAULT 0
    )""",
    """CREATE TABLE IF NOT EXISTS records (
        file_id         INTEGER NOT NULL,
        for_scope       TEXT NOT NULL,
        scan_name       TEXT NOT NULL,
        scanned_file_id INTEGER NOT NULL,
        scanned_scope   TEXT NOT NULL,
        scopes_seen     BLOB NOT NULL,
        class_equivs    BLOB NOT NULL,
        import_equivs   BLOB NOT NULL,
        record_blob     BLOB,
        PRIMARY KEY (file_id, for_scope, scan_name, scanned_file_id, scanned_scope)
    ) WITHOUT ROWID""",
)

# Added to a files table made before the counter existed.
_kAddChangesColumn = "ALTER TABLE files ADD COLUMN changes INTEGER NOT NULL DEFAULT 0"

# The mark this system puts in the header of every database it makes
# (SQLite's application id, "Vorn" in ASCII): only a marked file, an empty
# one, or one with exactly these tables and no mark (made before the mark
# was) is ever written, tightened or moved aside.
kApplicationId = 0x566F726E
_kMarkSql = "PRAGMA application_id = %d" % kApplicationId

_kCompanionSuffixes = ("-wal", "-shm")

# The first bytes of every SQLite database file.
kSqliteHeader = b"SQLite format 3\x00"

# A log file larger than this at the opening is folded into the database
# and cut to nothing there: a process killed while readers kept SQLite from
# restarting the log leaves it as large as everything it wrote.
kMaxWalAtOpen = 4 * 1024 * 1024

_kSynchronousSql = "PRAGMA synchronous=NORMAL"

# Result codes of a database another connection holds (primary codes; the
# extended ones carry them in their low byte).
_kBusyCodes = (5, 6)  # SQLITE_BUSY, SQLITE_LOCKED
_kBusyMessages = ("database is locked", "database table is locked", "database is busy")


# Result codes of a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB), of a full
# disk or a write past the file-size limit (SQLITE_FULL, SQLITE_IOERR) and of
# a file that cannot be written or opened (SQLITE_READONLY, SQLITE_CANTOPEN,
# SQLITE_PERM, SQLITE_AUTH).
_kDamageCodes = (11, 26)
_kDamageMessages = ("database disk image is malformed", "file is not a database",
                    "file is encrypted or is not a database")
_kNoSpaceCodes = (13, 10)
_kNoSpaceMessages = ("database or disk is full", "disk I/O error")
_kNotWritableCodes = (8, 14, 3, 23)
_kNotWritableMessages = ("attempt to write a readonly database", "unable to open database file")

# How the file was opened: written as usual, read only (a file the process
# cannot write), or not at all (an empty database in memory).
kWritable, kReadOnly, kInMemory = "writable", "read-only", "in memory"


class DamagedError(sqlite3.DatabaseError):
    """The file is this system's SQLite database, damaged: its pages, or
    its tables, are not what it made them."""


class ForeignError(Exception):
    """The file is an SQLite database of another program: it is left exactly
    as it is. The text says why it is taken as another program's."""


class NotWritableError(OSError):
    """The file, or the folder it needs for its log, cannot be written."""


class InUseError(Exception):
    """Another run holds the database for its own use."""


class HeldError(sqlite3.OperationalError):
    """Another connection holds the database while it still has to be made
    this system's (its tables or its mark written): it is left as it is."""


def _HasCode(exc, codes, messages):
    code = getattr(exc, "sqlite_errorcode", None)  # 3.11 and later
    if code is not None:
        return code & 0xFF in codes
    return str(exc) in messages


# What a statement on a damaged file may raise: sqlite3 gives an error
# message that quotes bad bytes of the schema as UnicodeDecodeError.
kErrors = (sqlite3.DatabaseError, UnicodeDecodeError)


def IsDamage(exc):
    """Whether an error of a statement (one of kErrors) means the file
    itself is damaged."""
    if isinstance(exc, (DamagedError, UnicodeDecodeError)):
        return True
    if not isinstance(exc, sqlite3.DatabaseError):
        return False
    return _HasCode(exc, _kDamageCodes, _kDamageMessages) or str(exc).startswith("malformed database schema")


def IsNoSpace(exc):
    """Whether an sqlite3 error means the write found no room: a full disk or
    the process's file-size limit."""
    return isinstance(exc, sqlite3.OperationalError) and _HasCode(exc, _kNoSpaceCodes, _kNoSpaceMessages)


def IsNotWritable(exc):
    return isinstance(exc, sqlite3.OperationalError) and _HasCode(exc, _kNotWritableCodes, _kNotWritableMessages)


def Open(path, busy_timeout):
    """A connection to the database file at path, made private, in WAL mode
    and with its tables. Opening an existing database writes nothing (but
    once, to add the change counter or the mark to a database made without
    them), so it does not wait for another process's write: it makes the
    file private under the write lock when it can take it at once, and
    leaves the modes as they are while another process writes. Another
    program's SQLite database raises ForeignError, untouched; a file of
    this system's whose pages are damaged, or whose tables are missing or
    not as it makes them, raises DamagedError; one that another connection
    holds while its tables or mark are still to be written raises
    HeldError, untouched; one that cannot be written (an immutable file, a
    read-only folder or file system) raises OSError or an
    sqlite3.OperationalError that IsNotWritable knows. An existing file's
    mode is tightened only once it is known to be this system's, and only
    under the write lock."""
    foreign = WhyNotOurs(path, busy_timeout)
    if foreign is not None:
        raise ForeignError(foreign)
    # SQLite opens a file it cannot write read only without a word, and
    # every write would then fail: found here instead.
    not_writable = WhyNotWritable(path)
    if not_writable is not None:
        raise NotWritableError(errno.EACCES, not_writable, path)
    _CreateIfMissing(path)
    conn = sqlite3.connect(path, timeout=busy_timeout, isolation_level=None)
    try:
        _ReadTextLeniently(conn)
        try:
            _UseWal(conn)
            # In WAL mode a commit then waits for no flush to the disk (the
            # log is flushed at checkpoints): after a crash the file is still
            # whole and at worst misses its last writes, records that scans
            # make again.
            conn.execute(_kSynchronousSql)
            # Before any is made: a table missing from a file of ours is
            # damage, not a table still to make.
            _CheckTables(conn)
            _CreateTables(conn)
        except sqlite3.OperationalError as exc:
            if IsBusy(exc):
                raise HeldError("another program holds it (%s)" % exc) from None
            raise
        _TightenUnlessHeld(conn, path)
        _CheckPages(conn)
        _FoldLargeWal(conn, path)
    except BaseException:
        conn.close()
        raise
    return conn


def OpenReadOnly(path, busy_timeout):
    """(connection, how) for a database file this process cannot write: the
    file read only when it is there with this database's tables, else an
    empty database in memory."""
    if os.path.isfile(path):
        # Without the shared-memory file (a read-only folder) SQLite reads
        # a WAL database only as immutable: nothing can write it anyway.
        for options in ("mode=ro", "mode=ro&immutable=1"):
            conn = _ConnectReadOnly(path, options, busy_timeout)
            if conn is None:
                continue
            try:
                _CheckTables(conn, read_only=True)
                return conn, kReadOnly
            except sqlite3.Error:
                conn.close()
    return OpenInMemory(), kInMemory


def _ConnectReadOnly(path, options, busy_timeout):
    """A read-only connection to the file at path with the URI options
    given, or None when SQLite cannot open it so."""
    quoted = urllib.parse.quote(os.fsencode(os.path.abspath(path)))
    try:
        conn = sqlite3.connect("file:%s?%s" % (quoted, options), uri=True, timeout=busy_timeout,
                               isolation_level=None)
    except sqlite3.Error:
        return None
    _ReadTextLeniently(conn)
    return conn


def WhyNotOurs(path, busy_timeout=kBusyTimeout):
    """Why the SQLite file at path is another program's database (text), or
    None when it is this system's to use: nothing there or an empty file,
    a database with nothing in it, one with this system's mark, or one
    without a mark that has exactly this system's tables (made before the
    mark was). A file that cannot be read as a database (damaged, or not
    one) is for the opening to judge. Only read, never written: the mark
    is read from the header itself, and the tables of a file without one
    as immutable, which makes no log or shared-memory file beside it; or,
    when its log holds writes (which an immutable read does not see), from
    a copy of the file and its log."""
    header = _Header(path)
    if header is None:
        return None
    if header.startswith(kSqliteHeader) and len(header) >= _kHeaderSize:
        mark = int.from_bytes(header[_kMarkOffset:_kMarkOffset + 4], "big")
        if mark == kApplicationId:
            return None
        if mark != 0:
            return _ForeignMark(mark)
    elif header:
        return None
    if _LogHasContent(path):
        return _WhyNotOursWithLog(path, busy_timeout)
    if not header:
        return None
    failed = None
    for options in ("mode=ro&immutable=1", "mode=ro"):
        # Read as immutable, a file its program is writing may read as
        # damaged: read again as SQLite reads a file others write.
        conn = _ConnectReadOnly(path, options, busy_timeout)
        if conn is None:
            continue
        try:
            return _WhyTablesNotOurs(conn)
        except kErrors as exc:
            failed = exc
        finally:
            conn.close()
    if failed is None or IsDamage(failed):
        return None
    # Busy past the timeout, say: whose it is cannot be told, so it is not taken.
    return "an SQLite database whose tables cannot be read (%s)" % failed


def _ForeignMark(mark):
    return "an SQLite database of another program (application id %#x)" % mark


def _LogHasContent(path):
    # SQLite names the log after the file a symlink leads to.
    try:
        return os.stat(os.path.realpath(path) + "-wal").st_size > 0
    except OSError:
        return False


def _WhyNotOursWithLog(path, busy_timeout):
    """WhyNotOurs of an unmarked (or empty) file whose log holds writes: its
    mark and tables may be in the log alone. SQLite reads a log only through
    the shared-memory file beside it, which even a read-only connection
    writes, so the file and its log are read from a private copy. A copy
    that cannot be read refuses the file: whose it is cannot be told."""
    with tempfile.TemporaryDirectory(prefix="vorn-whose-") as folder:
        copy = os.path.join(folder, "db")
        try:
            for suffix in ("", "-wal"):
                _CopyRegularFile(os.path.realpath(path) + suffix, copy + suffix)
            conn = sqlite3.connect(copy, timeout=busy_timeout, isolation_level=None)
        except (OSError, sqlite3.Error) as exc:
            return "an SQLite database whose log cannot be read (%s)" % (getattr(exc, "strerror", None) or exc)
        try:
            _ReadTextLeniently(conn)
            mark = _ApplicationId(conn)
            if mark == kApplicationId:
                return None
            if mark != 0:
                return _ForeignMark(mark)
            return _WhyTablesNotOurs(conn)
        except kErrors as exc:
            return "an SQLite database whose tables cannot be read with its log (%s)" % exc
        finally:
            conn.close()


def _CopyRegularFile(source, target):
    """Copies the regular file at source (not opening a pipe) to a new
    private file at target."""
    fd = os.open(source, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with open(fd, "rb") as src:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", source)
        with open(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600), "wb") as dst:
            shutil.copyfileobj(src, dst)


# The size of SQLite's file header, and where in it the mark is.
_kHeaderSize = 100
_kMarkOffset = 68


def _Header(path):
    """The first bytes of the regular file at path (its SQLite header, when
    it has one), or None when there is no such file to read."""
    try:
        return _FirstBytes(path, _kHeaderSize)
    except OSError:
        return None


def _FirstBytes(path, n):
    """Up to n first bytes of the file at path, or None when it is not a
    regular file; OSError when it cannot be opened or read. Not blocking:
    the file may be a pipe."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return os.read(fd, n)
    finally:
        os.close(fd)


def _WhyTablesNotOurs(conn):
    # SQLite's own objects (automatic indexes, statistics) are left out.
    objects = conn.execute("SELECT type, name FROM sqlite_master WHERE substr(name, 1, 7) != 'sqlite_'"
                           " ORDER BY name").fetchall()
    if not objects:
        return None
    if sorted(objects) == [("table", "files"), ("table", "records")] and _HasOurColumns(conn):
        return None
    shown = ["%s %s" % (kind, name.encode("utf-8", "backslashreplace").decode("utf-8"))
             for kind, name in objects[:_kObjectsShown]]
    if len(objects) > _kObjectsShown:
        shown.append("%d more" % (len(objects) - _kObjectsShown))
    return "an SQLite database that is not an analysis database (it holds %s)" % ", ".join(shown)


# How many of another program's tables the line that refuses its file names.
_kObjectsShown = 5


def _HasOurColumns(conn):
    """Whether the two tables have exactly this system's columns (the files
    table with or without its change counter)."""
    have = {table: _Columns(conn, table) for table in _kColumns}
    files = set(_kColumns["files"])
    return have["records"] == set(_kColumns["records"]) and have["files"] in (files, files | {"changes"})


def WhyNotWritable(path):
    """Why this process cannot write the database at path (text), or None
    when it can: the file and its companions, when there, and the folder,
    which takes the log and the shared-memory file (and the file itself,
    when there is none yet). An immutable file, a read-only file system or
    a file its owner made read-only is found here even for root, who may
    write any mode."""
    folder = os.path.dirname(os.path.abspath(path))
    for name in (path,) + tuple(path + suffix for suffix in _kCompanionSuffixes):
        try:
            st = os.stat(name)
        except OSError:
            continue
        if not stat.S_ISREG(st.st_mode):
            continue  # not opened: the opening refuses it
        what = "the file" if name == path else "its %s file" % name[len(path):]
        if not st.st_mode & stat.S_IWUSR:
            return "%s is read-only (mode %04o)" % (what, stat.S_IMODE(st.st_mode))
        try:
            fd = os.open(name, os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as exc:
            return "%s cannot be written (%s)" % (what, exc.strerror or exc)
        os.close(fd)
    if not os.access(folder, os.W_OK | os.X_OK):
        return "its folder %s cannot be written" % folder
    return None


def OpenRowReader(path, how, busy_timeout, statements):
    """The native reader of stored rows (nestrecord.CStoredRowReader) on a
    read-only connection of its own to the database file opened as `how`,
    or None where reads keep to the database's connection: a file opened
    read only or kept in memory, or one the reader cannot open."""
    if how != kWritable:
        return None
    from zorezive import nestrecord
    quoted = urllib.parse.quote(os.fsencode(os.path.abspath(path)))
    try:
        return nestrecord.CStoredRowReader("file:%s?mode=ro" % quoted, busy_timeout, statements)
    except sqlite3.Error:
        return None


def OpenRowWriter(path, how, busy_timeout, statements):
    """The native writer of a file's rows (nestrecord.CStoredRowWriter) on a
    connection of its own to the database file opened as `how` (with the
    settings of the database's connection), or None where writes keep to
    the database's connection: a file opened read only or kept in memory,
    or one the writer cannot open."""
    if how != kWritable:
        return None
    from zorezive import nestrecord
    quoted = urllib.parse.quote(os.fsencode(os.path.abspath(path)))
    try:
        return nestrecord.CStoredRowWriter("file:%s" % quoted, busy_timeout, (_kSynchronousSql,), statements)
    except sqlite3.Error:
        return None


def OpenInMemory():
    conn = sqlite3.connect(":memory:", isolation_level=None)
    _ReadTextLeniently(conn)
    _CreateTables(conn)
    return conn


def _ReadTextLeniently(conn):
    # Text columns holding bytes that are not UTF-8 read as surrogate
    # escapes, so that one bad value fails its own row, not the statement;
    # readers tell such text apart (rows.IsCleanText).
    conn.text_factory = _LenientText


_LenientText = operator.methodcaller("decode", "utf-8", "surrogateescape")


# The columns each table must have (files' change counter may be added).
_kColumns = {
    "files": ("file_id", "url", "mtime", "scans_done"),
    "records": ("file_id", "for_scope", "scan_name", "scanned_file_id", "scanned_scope", "scopes_seen",
                "class_equivs", "import_equivs", "record_blob"),
}


def _CheckTables(conn, read_only=False):
    """DamagedError when the file's tables are not the two this system
    makes, as it makes them: one is missing (dropped, say), or a column,
    the primary key or a unique column is not as made. Trusted so, a file
    whose records table went would keep its files marked scanned, and no
    run would scan them again. A file with neither table is a new one, to
    be made; a files table without its change counter was made before the
    counter was, which is added (not on a file read only). Both tables are
    read in one snapshot: another process may be making them."""
    with ReadTransaction(conn):
        have = {table: _Shape(conn, table) for table in _kColumns}
    if not read_only and not any(columns for columns, _unique in have.values()):
        return
    for table, made in _MadeShapes().items():
        columns, unique = have[table]
        if (columns, unique) == made:
            continue
        if not read_only and table == "files" and (columns, unique) == _WithoutChangeCounter(made):
            continue
        if not columns:
            raise DamagedError("table %s is missing" % table)
        missing = [name for name in _kColumns[table] if name not in {column[0] for column in columns}]
        if missing:
            raise DamagedError("table %s lacks %s" % (table, ", ".join(missing)))
        raise DamagedError("table %s is not as this system makes it (its columns, primary key or unique columns)"
                           % table)


def _Shape(conn, table):
    """What the table is made of: each column (name, type, not null, default
    and place in the primary key), in order, and the columns of each unique
    index, sorted; no columns when there is no such table. Names never go
    back into a statement: a damaged file's may not be text."""
    columns = tuple(conn.execute('SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info(?)'
                                 " ORDER BY cid", (table,)))
    unique = {}
    for index, column in conn.execute('SELECT il.name, ii.name FROM pragma_index_list(?1) AS il,'
                                      ' pragma_index_info(il.name) AS ii WHERE il."unique"'
                                      " ORDER BY il.name, ii.seqno", (table,)):
        unique.setdefault(index, []).append(column)
    return columns, tuple(sorted(tuple(names) for names in unique.values()))


_made_shapes = {}


def _MadeShapes():
    """table -> _Shape of the table as this system makes it today."""
    if not _made_shapes:
        conn = OpenInMemory()
        try:
            _made_shapes.update((table, _Shape(conn, table)) for table in _kColumns)
        finally:
            conn.close()
    return _made_shapes


def _WithoutChangeCounter(shape):
    columns, unique = shape
    return tuple(column for column in columns if column[0] != "changes"), unique


def _Columns(conn, table):
    """The names of the columns the table has (none when it is not there)."""
    return {column[1] for column in conn.execute("PRAGMA table_info(%s)" % table)}


def FileIdentity(path):
    """(device, inode) of the file at path, or None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


def CompanionIdentities(path):
    """(device, inode) of the log and shared-memory files beside the
    database at path, by their names; those not there are left out."""
    found = {}
    for name in (path + suffix for suffix in _kCompanionSuffixes):
        identity = FileIdentity(name)
        if identity is not None:
            found[name] = identity
    return found


def RemoveCompanionsLeftBehind(path, identity, companions):
    """Removes the log and shared-memory files (companions, as
    CompanionIdentities gave them) that a connection to the database file
    of that identity made, when another file, or none, is at path now.
    SQLite leaves them when its file was moved or removed under it (it
    folds no log into a file no longer at its name); beside another file
    they would be read as that file's own, and a new file at path would
    take up their pages. Files of those names that are not the same files
    (another program's) are left as they are."""
    if identity is None or FileIdentity(path) == identity:
        return
    for name, made in companions.items():
        if FileIdentity(name) == made:
            try:
                os.unlink(name)
            except FileNotFoundError:
                pass


def MoveAside(path):
    """Renames a damaged database file (its WAL with it, which must never
    meet a new file of the same name; the shared-memory file is rebuilt)
    to a new name beside it, and returns that name. OSError when it cannot."""
    stamp = time.strftime("%Y%m%d-%H%M%S", time.gmtime())
    for n in itertools.count():
        aside = "%s.damaged-%s%s" % (path, stamp, "-%d" % n if n else "")
        if not any(os.path.lexists(aside + suffix) for suffix in ("",) + _kCompanionSuffixes):
            break
    os.rename(path, aside)
    try:
        os.rename(path + "-wal", aside + "-wal")
    except FileNotFoundError:
        pass
    try:
        os.unlink(path + "-shm")
    except FileNotFoundError:
        pass
    return aside


def WhyNotADatabase(path):
    """Why the file at path must not be taken as an analysis database (text),
    or None when it may: there is nothing there yet, or a regular file that
    is empty (SQLite makes an empty file an empty database) or starts with
    SQLite's header. Only read, never written: a device, a pipe or another
    program's file is left exactly as it is."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        try:
            # Opening it would make a file wherever the link points.
            return "a symbolic link to nothing (%s)" % os.readlink(path)
        except OSError:  # no link either: nothing there
            return None
    except OSError as exc:
        return exc.strerror or str(exc)
    if not stat.S_ISREG(st.st_mode):
        return "not a regular file"
    # Read even when the size says 0: some files (/proc's) show no size.
    # The file may have become a pipe since the stat.
    try:
        head = _FirstBytes(path, len(kSqliteHeader))
    except OSError as exc:
        return exc.strerror or str(exc)
    if head is None:
        return "not a regular file"
    return None if head in (b"", kSqliteHeader) else "not an SQLite database"


def _CreateIfMissing(path):
    """Creates the file with mode 0600 when there is none. Something there
    that is not a regular file (a device, a pipe) raises OSError untouched:
    SQLite would write companions beside it, and its mode is not ours to
    change."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except FileExistsError:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        return
    try:
        os.fchmod(fd, 0o600)  # in case the umask took some of it away
    finally:
        os.close(fd)


def _TightenUnlessHeld(conn, path):
    """Tightens the file and its companions (its own now: they hold
    excerpts of the user's source) under the write lock, so that no mode
    changes while another program holds the file: while another connection
    has a write transaction open, every mode is left as it is, for a later
    opening to tighten. Neither writes nor waits."""
    with WaitingAtMost(conn, 0):
        try:
            conn.execute("BEGIN IMMEDIATE")
        except sqlite3.OperationalError as exc:
            if IsBusy(exc):
                return
            raise
    try:
        # The connection holds the WAL and shared-memory files open now.
        # SQLite gives them the database file's mode; whatever an earlier
        # run or another umask left is tightened with it.
        for name in (path,) + tuple(path + suffix for suffix in _kCompanionSuffixes):
            _Tighten(name)
    finally:
        conn.execute("ROLLBACK")


@contextlib.contextmanager
def WaitingAtMost(conn, seconds):
    """The connection's busy timeout set to seconds for the block, then back
    to what it was."""
    (before,) = conn.execute("PRAGMA busy_timeout").fetchone()
    conn.execute("PRAGMA busy_timeout = %d" % int(seconds * 1000))
    try:
        yield conn
    finally:
        conn.execute("PRAGMA busy_timeout = %d" % before)


def IsHeldNow(conn):
    """Whether another connection holds the write lock of conn's database
    at this moment: asked without waiting, and let go at once."""
    with WaitingAtMost(conn, 0):
        try:
            conn.execute("BEGIN IMMEDIATE")
        except sqlite3.OperationalError as exc:
            if IsBusy(exc):
                return True
            raise
    conn.execute("ROLLBACK")
    return False


def WhyHeld(path, busy_timeout=kBusyTimeout):
    """Why the database at path cannot be written now (text): another
    program holds it with a write transaction open past the busy timeout;
    None when the write lock could be taken (and was let go at once), or
    there is no database there yet. Writes nothing."""
    # An empty file without a log is an empty database no one writes.
    if not os.path.isfile(path) or (os.path.getsize(path) == 0 and not os.path.exists(path + "-wal")):
        return None
    conn = sqlite3.connect(path, timeout=busy_timeout, isolation_level=None)
    try:
        conn.execute("BEGIN IMMEDIATE")
        conn.execute("ROLLBACK")
    except kErrors as exc:
        if IsBusy(exc):
            return "another program holds it (%s)" % exc
        # A damaged file (cut short, say) is the opening's to move aside.
        if IsDamage(exc):
            return None
        raise
    finally:
        conn.close()
    return None


def _Tighten(path):
    """Takes the group's and others' access away; the owner's stays as the
    owner set it."""
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return
    if mode & 0o077:
        os.chmod(path, mode & ~0o077)


def _CheckPages(conn):
    """DamagedError when SQLite finds a page of the file damaged. Damage in
    the middle of the file is found here, before anything is read from it:
    found by a later read, the files already read would count as scanned
    while their records went with the damaged file."""
    (result,) = conn.execute("PRAGMA quick_check(1)").fetchone()
    if result != "ok":
        # SQLite's text runs over lines; the warning that tells it is one.
        raise DamagedError("damaged pages: %s" % "; ".join(result.splitlines()))


def _FoldLargeWal(conn, path):
    """Folds a log left larger than kMaxWalAtOpen into the database and cuts
    it to nothing; while another connection holds it, it stays for SQLite's
    own checkpoints."""
    try:
        size = os.path.getsize(path + "-wal")
    except OSError:
        return
    if size > kMaxWalAtOpen:
        try:
            conn.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()
        except sqlite3.OperationalError as exc:
            if not IsBusy(exc):
                raise


def _UseWal(conn):
    (mode,) = conn.execute("PRAGMA journal_mode").fetchone()
    if mode.lower() != "wal":
        (mode,) = conn.execute("PRAGMA journal_mode=WAL").fetchone()
    if mode.lower() != "wal":
        raise sqlite3.OperationalError("the analysis database needs WAL mode, got %r" % mode)


def _CreateTables(conn):
    if _HasTables(conn) and _HasChangeCounter(conn) and _IsMarked(conn):
        return
    with WriteTransaction(conn):
        # Another process may have done it since the check above.
        for statement in _kTables:
            conn.execute(statement)
        if not _HasChangeCounter(conn):
            conn.execute(_kAddChangesColumn)
        if not _IsMarked(conn):
            conn.execute(_kMarkSql)


def _IsMarked(conn):
    return _ApplicationId(conn) == kApplicationId


def _ApplicationId(conn):
    (mark,) = conn.execute("PRAGMA application_id").fetchone()
    return mark


def _HasTables(conn):
    names = {name for (name,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    return names.issuperset(("files", "records"))


def _HasChangeCounter(conn):
    return "changes" in _Columns(conn, "files")


def DataVersion(conn):
    """A number that differs from the one read before exactly when another
    connection has committed since."""
    (version,) = conn.execute("PRAGMA data_version").fetchone()
    return version


def IsBusy(exc):
    """Whether an sqlite3 error means another connection holds the database."""
    code = getattr(exc, "sqlite_errorcode", None)  # 3.11 and later
    if code is not None:
        return code & 0xFF in _kBusyCodes
    return str(exc) in _kBusyMessages


@contextlib.contextmanager
def WriteTransaction(conn):
    """One write transaction, the write lock taken at its start. Committed
    when the block ends, rolled back when it raises (the commit's own
    failure included)."""
    conn.execute("BEGIN IMMEDIATE")
    try:
        yield conn
        conn.execute("COMMIT")
    except BaseException:
        if conn.in_transaction:
            conn.execute("ROLLBACK")
        raise


@contextlib.contextmanager
def ReadTransaction(conn):
    """One snapshot for the several statements of a read."""
    conn.execute("BEGIN")
    try:
        yield conn
    finally:
        if conn.in_transaction:
            conn.execute("COMMIT")


# Beside the database, the file a run that must have it to itself locks.
kRunLockSuffix = "-lock"


@contextlib.contextmanager
def HeldForOneRun(path):
    """Holds the database at path for one run: InUseError at once when
    another run holds it. The lock is the operating system's (flock) on
    a file beside the database, so a run that dies leaves none behind;
    the file goes when the run ends. It is the file the database is that
    is held, whatever name leads to it: the lock file goes beside the file
    a link leads to, and the database file itself, when there, is locked
    too (a hard link, or a folder mounted twice, is a name no path tells
    apart). Processes that share the database without asking for it (an
    editor's) are not kept out."""
    real = os.path.realpath(path)
    fd = _LockRunFile(real + kRunLockSuffix)
    try:
        with _LockedDatabaseFile(real):
            yield
    finally:
        # Removed while still locked: a run that opened this file in the
        # meantime finds, once it has the lock, that it is no longer there.
        try:
            os.unlink(real + kRunLockSuffix)
        except FileNotFoundError:
            pass
        finally:
            os.close(fd)


@contextlib.contextmanager
def _LockedDatabaseFile(path):
    """Holds the flock of the database file at path, when there is a
    regular file there (the opening refuses anything else); InUseError when
    another run holds it. SQLite's own locks are of another kind (fcntl's),
    which a flock neither meets nor lets go. The descriptor is closed only
    after the run's connections: closing one of the file's descriptors
    would let go of their locks."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        yield
        return
    try:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise InUseError("in use by another run") from None
        yield
    finally:
        os.close(fd)


def _LockRunFile(lock_path):
    """The descriptor of the lock file at lock_path, locked; InUseError
    when another process holds it, OSError when it cannot be made."""
    while True:
        fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o600)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise OSError(errno.EINVAL, "the lock file is not a regular file", lock_path)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise InUseError("in use by another run") from None
            try:
                current = os.stat(lock_path)
            except FileNotFoundError:
                current = None
        except BaseException:
            os.close(fd)
            raise
        # The run that held it may have removed the file since this one
        # opened it: the lock counts only on the file still there.
        if current is not None and os.path.samestat(os.fstat(fd), current):
            return fd
        os.close(fd)
