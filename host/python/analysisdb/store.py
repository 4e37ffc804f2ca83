"""The SQLite file under the analysis database: its creation with private
permissions, the connection settings, the tables, and the two kinds of
transaction every operation runs in."""
import contextlib
import errno
import itertools
import operator
import os
import sqlite3
import stat
import time
import urllib.parse

# Seconds a write waits for another process's write transaction to end before
# the operation answers false. Reads in WAL mode do not wait for writers.
kBusyTimeout = 1.0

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
    """The file is an SQLite database whose tables are not this database's."""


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
    once, to add the change counter to a database made without it), so it
    does not wait for another process's write. A file whose tables are not
    this database's raises DamagedError; one that cannot be written
    (a read-only folder or file system) raises OSError or an
    sqlite3.OperationalError that IsNotWritable knows."""
    _MakePrivate(path)
    conn = sqlite3.connect(path, timeout=busy_timeout, isolation_level=None)
    try:
        _ReadTextLeniently(conn)
        _UseWal(conn)
        # In WAL mode a commit then waits for no flush to the disk (the log
        # is flushed at checkpoints): after a crash the file is still whole
        # and at worst misses its last writes, records that scans make again.
        conn.execute(_kSynchronousSql)
        _CreateTables(conn)
        _CheckTables(conn)
        _CheckPages(conn)
        _FoldLargeWal(conn, path)
        # The connection holds the WAL and shared-memory files open now.
        # SQLite gives them the database file's mode; tighten whatever an
        # earlier run or another umask left.
        for suffix in _kCompanionSuffixes:
            _Tighten(path + suffix)
    except BaseException:
        conn.close()
        raise
    return conn


def OpenReadOnly(path, busy_timeout):
    """(connection, how) for a database file this process cannot write: the
    file read only when it is there with this database's tables, else an
    empty database in memory."""
    if os.path.isfile(path):
        quoted = urllib.parse.quote(os.fsencode(os.path.abspath(path)))
        # Without the shared-memory file (a read-only folder) SQLite reads
        # a WAL database only as immutable: nothing can write it anyway.
        for options in ("mode=ro", "mode=ro&immutable=1"):
            try:
                conn = sqlite3.connect("file:%s?%s" % (quoted, options), uri=True, timeout=busy_timeout,
                                       isolation_level=None)
            except sqlite3.Error:
                continue
            try:
                _ReadTextLeniently(conn)
                _CheckTables(conn, read_only=True)
                return conn, kReadOnly
            except sqlite3.Error:
                conn.close()
    return OpenInMemory(), kInMemory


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
    """DamagedError when a table lacks a column this database uses (its
    schema was damaged, or the file is some other program's)."""
    for table, columns in _kColumns.items():
        have = {column[1] for column in conn.execute("PRAGMA table_info(%s)" % table)}
        if read_only and table == "files":
            columns = columns + ("changes",)  # cannot be added now
        missing = [name for name in columns if name not in have]
        if missing:
            raise DamagedError("table %s lacks %s" % (table, ", ".join(missing)))


def FileIdentity(path):
    """(device, inode) of the file at path, or None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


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
        return None
    except OSError as exc:
        return exc.strerror or str(exc)
    if not stat.S_ISREG(st.st_mode):
        return "not a regular file"
    # Read even when the size says 0: some files (/proc's) show no size.
    try:
        # Not blocking: the file may have become a pipe since the stat.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as exc:
        return exc.strerror or str(exc)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return "not a regular file"
        head = os.read(fd, len(kSqliteHeader))
    except OSError as exc:
        return exc.strerror or str(exc)
    finally:
        os.close(fd)
    return None if head in (b"", kSqliteHeader) else "not an SQLite database"


def _MakePrivate(path):
    """Creates the file with mode 0600, or takes group and other access
    away from an existing one (it holds excerpts of the user's source).
    Something there that is not a regular file (a device, a pipe) raises
    OSError untouched: SQLite would write companions beside it, and its
    mode is not ours to change."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except FileExistsError:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        _Tighten(path)
        return
    os.close(fd)
    _Tighten(path)  # in case the umask asked for less than 0600


def _Tighten(path):
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return
    if mode != 0o600:
        os.chmod(path, 0o600)


def _CheckPages(conn):
    """DamagedError when SQLite finds a page of the file damaged. Damage in
    the middle of the file is found here, before anything is read from it:
    found by a later read, the files already read would count as scanned
    while their records went with the damaged file."""
    (result,) = conn.execute("PRAGMA quick_check(1)").fetchone()
    if result != "ok":
        raise DamagedError("damaged pages: %s" % result)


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
    if _HasTables(conn) and _HasChangeCounter(conn):
        return
    with WriteTransaction(conn):
        # Another process may have done it since the check above.
        for statement in _kTables:
            conn.execute(statement)
        if not _HasChangeCounter(conn):
            conn.execute(_kAddChangesColumn)


def _HasTables(conn):
    names = {name for (name,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    return names.issuperset(("files", "records"))


def _HasChangeCounter(conn):
    return any(column[1] == "changes" for column in conn.execute("PRAGMA table_info(files)"))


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
