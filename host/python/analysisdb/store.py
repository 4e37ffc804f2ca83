"""The SQLite file under the analysis database: its creation with private
permissions, the connection settings, the tables, and the two kinds of
transaction every operation runs in."""
import contextlib
import os
import sqlite3
import stat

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

# Result codes of a database another connection holds (primary codes; the
# extended ones carry them in their low byte).
_kBusyCodes = (5, 6)  # SQLITE_BUSY, SQLITE_LOCKED
_kBusyMessages = ("database is locked", "database table is locked", "database is busy")


def Open(path, busy_timeout):
    """A connection to the database file at path, made private, in WAL mode
    and with its tables. Opening an existing database writes nothing (but
    once, to add the change counter to a database made without it), so it
    does not wait for another process's write."""
    _MakePrivate(path)
    conn = sqlite3.connect(path, timeout=busy_timeout, isolation_level=None)
    try:
        _UseWal(conn)
        _CreateTables(conn)
        # The connection holds the WAL and shared-memory files open now.
        # SQLite gives them the database file's mode; tighten whatever an
        # earlier run or another umask left.
        for suffix in _kCompanionSuffixes:
            _Tighten(path + suffix)
    except BaseException:
        conn.close()
        raise
    return conn


def _MakePrivate(path):
    """Creates the file with mode 0600, or takes group and other access
    away from an existing one (it holds excerpts of the user's source)."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except FileExistsError:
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
