// CStoredRowReader: the analysis database's reads of a file's stored rows,
// its scope names and scans done, through SQLite itself on a read-only
// connection of its own. A file's rows come back as the record cache's row
// tuples in one call: no interpreter call per row, save for the rare row that
// has a scopes-seen map or that cannot be read (the database's own callbacks
// decode and report those). The statements are the database's, given at
// construction, with the columns in the order each method documents; every
// value reaches SQLite bound, never in the text of a statement.
//
// A file read in parts (the rows of some of its scopes, then of others) is
// read whole at its second part and kept: the later parts come from that
// copy for as long as the database is as it was then (SQLite's data version
// of the connection, which any other connection's commit changes), rather
// than from one seek per scope.
//
// A file's first read (ReadFile) gives its scope names and scans done from
// one transaction (while reads follow reads, the file's rows are read whole
// in it too), and a CStoredFileRows through which the record cache reads
// the rows later (ReadFileRows), without a row tuple each: from the copy
// the first read kept until another connection commits, from SQLite as
// ReadRows reads them after that.
//
// A read that fails may be taken up by another read of the same file: a
// SkippedOnce lent to both (by the thread that makes them, for that file)
// has the later one not report again the rows the failed one left out.
#include <Python.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestrecord/dbconn.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

using dbconn::BindUrl;
using dbconn::RaiseSqlite;

// The statements, in the order the constructor takes them.
enum Statement {
  kStoredFile, kRowsOfFile, kRowsOfScope, kScopeNames, kScansDone, kBegin, kCommit, kDataVersion, kStatements
};
constexpr int kGivenStatements = kBegin;
// The row columns: for scope, scan name, scanned URL, scanned scope, scopes
// seen, class equivalents, import equivalents, record blob.
constexpr int kRowColumns = 8;
// The items of the record cache's row tuple (rows.kRowLength).
constexpr Py_ssize_t kStoredRowItems = 10;

// ---- rows kept in memory ----

// One column of a kept row: its SQLite type and value (text and blobs in
// the rows' arena).
struct Cell {
  int type = SQLITE_NULL;
  size_t offset = 0, size = 0;
  sqlite3_int64 integer = 0;
  double real = 0.0;
};

// Rows copied out of a statement, their text and blobs in one arena. The
// reader reads one file after another into the same rows, so that their
// memory is reused rather than grown anew for each file.
class KeptRows {
 public:
  // Buffers that grew past this are let go rather than kept for the next file.
  static constexpr size_t kMaxKept = size_t{4} << 20;

  size_t size() const { return cells_.size() / kRowColumns; }
  const Cell& At(size_t row, int i) const { return cells_[row * kRowColumns + i]; }
  std::string_view Bytes(const Cell& cell) const { return {arena_.data() + cell.offset, cell.size}; }
  // Empties it for other rows, keeping its buffers (one that grew past
  // kMaxKept is let go instead).
  void Clear() {
    if (arena_.capacity() > kMaxKept) std::string().swap(arena_);
    if (cells_.capacity() * sizeof(Cell) > kMaxKept) std::vector<Cell>().swap(cells_);
    arena_.clear();
    cells_.clear();
  }
  // Copies the statement's current row (each column read through its value,
  // read once, and not converted: text stays text, blobs blobs). false when
  // SQLite could not give a value's bytes (out of memory).
  bool Add(sqlite3_stmt* stmt) {
    for (int i = 0; i < kRowColumns; ++i) {
      sqlite3_value* const value = sqlite3_column_value(stmt, i);
      Cell cell;
      cell.type = sqlite3_value_type(value);
      const char* bytes = nullptr;
      if (cell.type == SQLITE_TEXT) {
        bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      } else if (cell.type == SQLITE_BLOB) {
        bytes = static_cast<const char*>(sqlite3_value_blob(value));
      } else if (cell.type == SQLITE_INTEGER) {
        cell.integer = sqlite3_value_int64(value);
      } else if (cell.type == SQLITE_FLOAT) {
        cell.real = sqlite3_value_double(value);
      }
      if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
        cell.offset = arena_.size();
        cell.size = static_cast<size_t>(sqlite3_value_bytes(value));
        if (!bytes && cell.size != 0) return false;
        if (bytes) arena_.append(bytes, cell.size);
      }
      cells_.push_back(cell);
    }
    return true;
  }

 private:
  std::string arena_;
  std::vector<Cell> cells_;
};

// A kept row, read as a statement's row is.
struct KeptRow {
  const KeptRows* rows;
  size_t row;
};

// Which file a read is of: the stored URL's bytes (text, or the bytes of a
// name that is not UTF-8) and the time.
struct FileKey {
  std::string url;
  bool blob = false;
  double mtime = 0.0;
  bool operator==(const FileKey& other) const {
    return blob == other.blob && mtime == other.mtime && url == other.url;
  }
};

// A file's rows read whole, as the database held them at `version`.
struct Snapshot {
  using ScopeRow = std::pair<std::string_view, size_t>;
  FileKey file;
  sqlite3_int64 version = 0;
  KeptRows rows;
  // (text for-scope, row) of every row with one, sorted: a scope's rows are
  // together, in their order.
  std::vector<ScopeRow> by_scope;

  // The rows of a scope, as a range of by_scope.
  std::pair<std::vector<ScopeRow>::const_iterator, std::vector<ScopeRow>::const_iterator> RowsOf(
      std::string_view scope) const {
    return std::equal_range(by_scope.begin(), by_scope.end(), ScopeRow{scope, 0},
                            [](const ScopeRow& a, const ScopeRow& b) { return a.first < b.first; });
  }
};

// What the reader keeps between reads.
struct Memory {
  std::unique_ptr<Snapshot> snapshot;
  std::unique_ptr<FileKey> last_part;  // the file of the last read of some scopes, not kept
  bool seen = false;
  sqlite3_int64 seen_version = 0;  // the data version the last read saw

  // Whether the database is as the last read saw it (nothing written
  // since: reads follow reads), noting version as seen.
  bool Settled(sqlite3_int64 version) {
    const bool settled = seen && seen_version == version;
    seen = true;
    seen_version = version;
    if (snapshot && snapshot->version != version) snapshot.reset();  // stale: nothing reads it again
    return settled;
  }
  // Whether the kept snapshot is the file's as the database holds it now.
  bool Holds(const FileKey& file, sqlite3_int64 version) const {
    return snapshot && snapshot->version == version && snapshot->file == file;
  }
};

struct Reader {
  PyObject_HEAD
  sqlite3* db;
  std::array<sqlite3_stmt*, kStatements>* stmts;
  bool busy;  // a read is running: a callback of it may not start another
  Memory* memory;
};

// ---- values ----

// The columns of a row are read alike from a statement and from a kept row.
int ColumnType(sqlite3_stmt* stmt, int i) { return sqlite3_column_type(stmt, i); }
int ColumnType(const KeptRow& row, int i) { return row.rows->At(row.row, i).type; }
sqlite3_int64 ColumnInt(sqlite3_stmt* stmt, int i) { return sqlite3_column_int64(stmt, i); }
sqlite3_int64 ColumnInt(const KeptRow& row, int i) { return row.rows->At(row.row, i).integer; }
double ColumnReal(sqlite3_stmt* stmt, int i) { return sqlite3_column_double(stmt, i); }
double ColumnReal(const KeptRow& row, int i) { return row.rows->At(row.row, i).real; }

// The bytes of a text column. (Asked of a column of another type, SQLite
// would convert the value in place: its type would read as text after.)
std::string_view ColumnText(sqlite3_stmt* stmt, int i) {
  const auto* const text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  // No pointer (SQLite out of memory) reads as nothing, never past "".
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))) : std::string_view();
}
std::string_view ColumnText(const KeptRow& row, int i) { return row.rows->Bytes(row.rows->At(row.row, i)); }

// The bytes of a blob column.
std::string_view ColumnBlob(sqlite3_stmt* stmt, int i) {
  const auto* const blob = static_cast<const char*>(sqlite3_column_blob(stmt, i));
  return blob ? std::string_view(blob, static_cast<size_t>(sqlite3_column_bytes(stmt, i))) : std::string_view();
}
std::string_view ColumnBlob(const KeptRow& row, int i) { return row.rows->Bytes(row.rows->At(row.row, i)); }

// A column as the sqlite3 module reads it on the database's connections:
// text that is not UTF-8 with its bad bytes as surrogate escapes.
template <class Row>
PyRef ColumnValue(const Row& stmt, int i) {
  switch (ColumnType(stmt, i)) {
    case SQLITE_INTEGER:
      return PyRef::Steal(PyLong_FromLongLong(ColumnInt(stmt, i)));
    case SQLITE_FLOAT:
      return PyRef::Steal(PyFloat_FromDouble(ColumnReal(stmt, i)));
    case SQLITE_TEXT: {
      const std::string_view text = ColumnText(stmt, i);
      return PyRef::Steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
    }
    case SQLITE_BLOB: {
      const std::string_view blob = ColumnBlob(stmt, i);
      return PyRef::Steal(PyBytes_FromStringAndSize(blob.data(), static_cast<Py_ssize_t>(blob.size())));
    }
    default:
      return PyRef::Borrow(Py_None);
  }
}

// A text column that holds valid UTF-8, as text; an empty reference (no
// error set) for any other value. nullptr with an error only on failure.
template <class Row>
PyRef CleanText(const Row& stmt, int i, bool& failed) {
  failed = false;
  if (ColumnType(stmt, i) != SQLITE_TEXT) return PyRef();
  const std::string_view text = ColumnText(stmt, i);
  PyRef value = PyRef::Steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
      failed = true;
      return PyRef();
    }
    PyErr_Clear();
  }
  return value;
}

template <class Row>
PyRef ColumnBytes(const Row& stmt, int i) {
  const std::string_view blob = ColumnBlob(stmt, i);
  return PyRef::Steal(PyBytes_FromStringAndSize(blob.data(), static_cast<Py_ssize_t>(blob.size())));
}

// ---- statements ----

// One read on the connection: the statements it runs are reset when it
// ends, and its transaction, when it has one, is ended.
class Read {
 public:
  explicit Read(Reader* self) : self_(self) { self_->busy = true; }
  ~Read() {
    for (sqlite3_stmt* stmt : used_) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
    if (!sqlite3_get_autocommit(self_->db)) sqlite3_exec(self_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    self_->busy = false;
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  // The statement, reset for new bindings.
  sqlite3_stmt* Use(Statement which) {
    sqlite3_stmt* const stmt = (*self_->stmts)[which];
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    used_.push_back(stmt);
    return stmt;
  }
  // The next row: SQLITE_ROW, SQLITE_DONE, or another code with the error
  // raised. The first step of a read may wait for a lock: it runs without
  // the interpreter's lock.
  int Step(sqlite3_stmt* stmt, bool may_wait = false) {
    int code;
    if (may_wait) {
      Py_BEGIN_ALLOW_THREADS code = sqlite3_step(stmt);
      Py_END_ALLOW_THREADS
    } else {
      code = sqlite3_step(stmt);
    }
    if (code != SQLITE_ROW && code != SQLITE_DONE) RaiseSqlite(self_->db, code);
    return code;
  }
  // Runs a statement that gives no rows. 0 or -1.
  int Run(Statement which) { return Step(Use(which), true) == SQLITE_DONE ? 0 : -1; }
  // Raises the error of a failed bind. -1.
  int BindFailed() {
    if (!PyErr_Occurred()) RaiseSqlite(self_->db, sqlite3_errcode(self_->db));
    return -1;
  }

 private:
  Reader* self_;
  std::vector<sqlite3_stmt*> used_;
};

bool Ready(Reader* self) {
  if (!self->db || !self->stmts) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowReader is closed (or its __init__ was not called)");
    return false;
  }
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowReader is already reading");
    return false;
  }
  return true;
}

void CloseReader(Reader* self) {
  dbconn::CloseAll(self->db, self->stmts ? self->stmts->data() : nullptr, self->stmts ? kStatements : 0);
  delete self->stmts;
  self->stmts = nullptr;
  self->db = nullptr;
  delete self->memory;
  self->memory = nullptr;
}

// ---- construction ----

constexpr vorn::Params kInitParams{"__init__", {"uri", "busy_timeout", "statements"}};

int ReaderInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* a[3];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  Reader* const self = vorn::As<Reader>(obj);
  if (!PyUnicode_Check(a[0])) {
    vorn::RaiseExpected("str", a[0]);
    return -1;
  }
  const double timeout = PyFloat_AsDouble(a[1]);
  if (timeout == -1.0 && PyErr_Occurred()) return -1;
  if (!PyTuple_Check(a[2]) || PyTuple_GET_SIZE(a[2]) != kGivenStatements) {
    PyErr_Format(PyExc_TypeError, "Expected a tuple of %d statements", kGivenStatements);
    return -1;
  }
  const char* const uri = PyUnicode_AsUTF8(a[0]);
  if (!uri) return -1;
  if (self->busy) {  // called again from a callback of its own read
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowReader is already reading");
    return -1;
  }
  CloseReader(self);
  sqlite3* const db = dbconn::Open(uri, SQLITE_OPEN_READONLY, timeout);
  if (!db) return -1;
  self->db = db;
  self->memory = new Memory;
  self->stmts = new std::array<sqlite3_stmt*, kStatements>{};
  // The reader's own statements follow the given ones, in the enum's order.
  static constexpr const char* kOwn[] = {"BEGIN", "COMMIT", "PRAGMA data_version"};
  static_assert(kGivenStatements + std::size(kOwn) == kStatements);
  if (dbconn::PrepareAll(db, self->stmts->data(), kStatements, a[2], kOwn) < 0) {
    CloseReader(self);
    return -1;
  }
  return 0;
}

void ReaderDealloc(PyObject* obj) {
  CloseReader(vorn::As<Reader>(obj));
  vorn::DeallocPlainHeapObject(obj);
}

// ---- reading a file's rows ----

// What one read of rows keeps: the caller's objects and the scanned files'
// locations, each asked for once.
struct RowRead {
  PyObject* loc;
  // The caller's scan names with their bytes (bad ones as the escapes were).
  std::vector<std::pair<std::string, PyRef>> scans;
  bool clean_scans = true;  // whether every one of them is valid UTF-8
  PyObject* locate;      // stored URL -> location or None
  PyObject* scopes_seen;  // blob -> (ok, map or None)
  PyObject* skipped;      // (what, stored row) -> anything
  std::vector<std::pair<std::string, PyRef>> text_urls, blob_urls, others;  // by the stored bytes
  PyRef minus_one;
  SkippedOnce* once = nullptr;  // the watch lent to the read, or nullptr
};

// Takes the scan names (a list of text) as the read compares them. 0 or -1.
int TakeScanNames(RowRead& r, PyObject* names) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    PyObject* const name = PyList_GET_ITEM(names, i);
    if (!PyUnicode_Check(name)) continue;  // equals no text read
    const PyRef bytes = PyRef::Steal(PyUnicode_AsEncodedString(name, "utf-8", "surrogateescape"));
    if (!bytes) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
      PyErr_Clear();  // no stored text reads as it
      continue;
    }
    const PyRef clean = PyRef::Steal(PyUnicode_AsUTF8String(name));
    if (!clean) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
      PyErr_Clear();
      r.clean_scans = false;
    }
    r.scans.emplace_back(std::string(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get())),
                         PyRef::Borrow(name));
  }
  return 0;
}

// The caller's scan name that the row's reads as (borrowed), or nullptr
// when none does: a row of another scan, or no text.
template <class Row>
PyObject* MatchingScan(RowRead& r, const Row& stmt) {
  if (ColumnType(stmt, 1) != SQLITE_TEXT) return nullptr;
  const std::string_view stored = ColumnText(stmt, 1);
  for (const auto& [bytes, name] : r.scans) {
    if (stored == bytes) return name.get();
  }
  return nullptr;
}

// The whole stored row, as the sqlite3 module gives it, passed to skipped
// (unless the watch lent to the read holds it back). 0 or -1.
template <class Row>
int Skip(RowRead& r, const Row& stmt, const char* what) {
  const PyRef row = PyRef::Steal(PyTuple_New(kRowColumns));
  if (!row) return -1;
  for (int i = 0; i < kRowColumns; ++i) {
    PyRef value = ColumnValue(stmt, i);
    if (!value) return -1;
    PyTuple_SET_ITEM(row.get(), i, value.release());
  }
  if (r.once) {
    const int given = r.once->GivenBefore(what, row.get());
    if (given != 0) return given < 0 ? -1 : 0;
  }
  return PyRef::Steal(PyObject_CallFunction(r.skipped, "sO", what, row.get())) ? 0 : -1;
}

// The location of the row's scanned file (borrowed: the read keeps it), or
// nullptr with an error. Each stored URL is looked up once a read.
template <class Row>
PyObject* ScannedLocation(RowRead& r, const Row& stmt) {
  const int type = ColumnType(stmt, 2);
  auto* const known = type == SQLITE_TEXT ? &r.text_urls : type == SQLITE_BLOB ? &r.blob_urls : nullptr;
  const std::string_view stored =
      type == SQLITE_TEXT ? ColumnText(stmt, 2) : type == SQLITE_BLOB ? ColumnBlob(stmt, 2) : std::string_view();
  if (known) {
    for (const auto& [url, loc] : *known) {
      if (url == stored) return loc.get();
    }
  }
  const PyRef value = ColumnValue(stmt, 2);
  PyRef loc = value ? PyRef::Steal(PyObject_CallOneArg(r.locate, value.get())) : PyRef();
  if (!loc) return nullptr;
  // No URL (NULL, a number): asked again for each such row, kept to the end.
  auto& keep = known ? *known : r.others;
  keep.emplace_back(std::string(stored), std::move(loc));
  return keep.back().second.get();
}

// The row's items, handed to out as the cache's row tuple lays them out
// (out(items) -> 0 or -1; the equivalents only when Out::kEquivs, else
// nullptr); a row of another scan is passed over and one that cannot be read
// is given to skipped. 0 or -1.
template <class Row, class Out>
int TakeRow(RowRead& r, const Row& stmt, Out& out) {
  PyObject* const scan_name = MatchingScan(r, stmt);
  if (!scan_name) return 0;
  bool failed = false;
  if (!r.clean_scans) {  // the name matched may be text that was not UTF-8
    const PyRef scan_text = CleanText(stmt, 1, failed);
    if (failed) return -1;
    if (!scan_text) return Skip(r, stmt, "an item of the wrong type");
  }
  const PyRef for_scope = CleanText(stmt, 0, failed);
  if (failed) return -1;
  // A primary record's row scanned its own scope: one text for both.
  const bool same_scope = for_scope && ColumnType(stmt, 3) == SQLITE_TEXT && ColumnText(stmt, 3) == ColumnText(stmt, 0);
  const PyRef scanned_scope = !for_scope ? PyRef() : same_scope ? for_scope : CleanText(stmt, 3, failed);
  if (failed) return -1;
  const int blob_type = ColumnType(stmt, 7);
  if (!for_scope || !scanned_scope || ColumnType(stmt, 4) != SQLITE_BLOB || ColumnType(stmt, 5) != SQLITE_BLOB ||
      ColumnType(stmt, 6) != SQLITE_BLOB ||
      (blob_type != SQLITE_BLOB && blob_type != SQLITE_NULL)) {
    return Skip(r, stmt, "an item of the wrong type");
  }
  PyObject* const scanned_loc = ScannedLocation(r, stmt);
  if (!scanned_loc) return -1;
  if (scanned_loc == Py_None) return Skip(r, stmt, "no location for its scanned file");
  PyRef seen = PyRef::Borrow(Py_None);  // nothing was stored for the map
  if (!ColumnBlob(stmt, 4).empty()) {
    const PyRef blob = ColumnBytes(stmt, 4);
    const PyRef answer = blob ? PyRef::Steal(PyObject_CallOneArg(r.scopes_seen, blob.get())) : PyRef();
    if (!answer) return -1;
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 2) {
      vorn::RaiseExpected("(ok, scopes seen)", answer.get());
      return -1;
    }
    const int ok = PyObject_IsTrue(PyTuple_GET_ITEM(answer.get(), 0));
    if (ok < 0) return -1;
    if (!ok) return Skip(r, stmt, "unreadable scopes seen");
    seen = PyRef::Borrow(PyTuple_GET_ITEM(answer.get(), 1));
  }
  PyRef class_equivs, import_equivs;
  if constexpr (Out::kEquivs) {
    class_equivs = ColumnBytes(stmt, 5);
    import_equivs = class_equivs ? ColumnBytes(stmt, 6) : PyRef();
    if (!import_equivs) return -1;
  }
  const PyRef blob = blob_type == SQLITE_NULL ? PyRef::Borrow(Py_None) : ColumnBytes(stmt, 7);
  if (!blob) return -1;
  PyObject* const items[kStoredRowItems] = {r.loc,         for_scope.get(),    scan_name,
                                            scanned_loc,   scanned_scope.get(), seen.get(),
                                            class_equivs.get(), import_equivs.get(), blob.get(),
                                            r.minus_one.get()};
  return out(items);
}

// Appends each row taken to a list as the cache's ten-item tuple.
struct TupleOut {
  static constexpr bool kEquivs = true;
  PyObject* found;
  int operator()(PyObject* const* items) const {
    const PyRef row = PyRef::Steal(PyTuple_New(kStoredRowItems));
    if (!row) return -1;
    for (Py_ssize_t i = 0; i < kStoredRowItems; ++i) PyTuple_SET_ITEM(row.get(), i, vorn::NewRef(items[i]));
    UntrackIfInert(row.get());
    return PyList_Append(found, row.get());
  }
};

// Keeps each row taken as the record cache files it: no tuple, no equivalents.
struct FiledOut {
  static constexpr bool kEquivs = false;
  std::vector<FiledRow>* rows;
  int operator()(PyObject* const* items) const {
    rows->push_back(FiledRow{PyRef::Borrow(items[1]), PyRef::Borrow(items[2]), PyRef::Borrow(items[3]),
                             PyRef::Borrow(items[4]), PyRef::Borrow(items[5]), PyRef::Borrow(items[8])});
    return 0;
  }
};

// Every row a statement gives, taken. 0 or -1.
template <class Out>
int TakeRows(Read& read, RowRead& r, sqlite3_stmt* stmt, Out& out) {
  for (;;) {
    const int code = read.Step(stmt);
    if (code == SQLITE_DONE) return 0;
    if (code != SQLITE_ROW || TakeRow(r, stmt, out) < 0) return -1;
  }
}

// The stored file's id, in the read's transaction: 1 (found), 0 or -1.
int StoredFileId(Read& read, PyObject* url, double mtime, sqlite3_int64& file_id) {
  sqlite3_stmt* const stmt = read.Use(kStoredFile);
  if (BindUrl(stmt, 1, url) < 0 || sqlite3_bind_double(stmt, 2, mtime) != SQLITE_OK) return read.BindFailed();
  const int code = read.Step(stmt, true);
  if (code == SQLITE_DONE) return 0;
  if (code != SQLITE_ROW) return -1;
  file_id = sqlite3_column_int64(stmt, 0);
  return 1;
}

// The connection's data version, which changes with every commit of
// another connection; read in the read's transaction. 0 or -1.
int DataVersion(Read& read, sqlite3_int64& version) {
  sqlite3_stmt* const stmt = read.Use(kDataVersion);
  if (read.Step(stmt, true) != SQLITE_ROW) return -1;
  version = sqlite3_column_int64(stmt, 0);
  return 0;
}

// The file a read names, when its URL is text or bytes (anything else
// fails where it is bound): true with the key.
bool MakeFileKey(PyObject* url, double mtime, FileKey& key) {
  key.mtime = mtime;
  key.blob = PyBytes_Check(url);
  if (key.blob) {
    key.url.assign(PyBytes_AS_STRING(url), static_cast<size_t>(PyBytes_GET_SIZE(url)));
    return true;
  }
  if (!PyUnicode_Check(url)) return false;
  Py_ssize_t size = 0;
  const char* const text = PyUnicode_AsUTF8AndSize(url, &size);
  if (!text) {
    PyErr_Clear();  // raised again where the URL is bound
    return false;
  }
  key.url.assign(text, static_cast<size_t>(size));
  return true;
}

// Reads the whole file's rows (its id bound) into the memory's snapshot, in
// the buffers of the one it held (of another file): 0, or -1 with no
// snapshot kept.
int ReadWhole(Read& read, Memory& memory, const FileKey& file, sqlite3_int64 version, sqlite3_int64 file_id) {
  std::unique_ptr<Snapshot> snapshot = std::move(memory.snapshot);
  if (!snapshot) snapshot = std::make_unique<Snapshot>();
  snapshot->rows.Clear();
  if (snapshot->by_scope.capacity() * sizeof(Snapshot::ScopeRow) > KeptRows::kMaxKept) {
    std::vector<Snapshot::ScopeRow>().swap(snapshot->by_scope);
  }
  snapshot->by_scope.clear();
  snapshot->file = file;
  snapshot->version = version;
  sqlite3_stmt* const stmt = read.Use(kRowsOfFile);
  if (sqlite3_bind_int64(stmt, 1, file_id) != SQLITE_OK) return read.BindFailed();
  for (;;) {
    const int code = read.Step(stmt);
    if (code == SQLITE_DONE) break;
    if (code != SQLITE_ROW) return -1;
    if (!snapshot->rows.Add(stmt)) {
      PyErr_NoMemory();
      return -1;
    }
  }
  for (size_t i = 0; i < snapshot->rows.size(); ++i) {
    const Cell& scope = snapshot->rows.At(i, 0);
    if (scope.type == SQLITE_TEXT) snapshot->by_scope.emplace_back(snapshot->rows.Bytes(scope), i);
  }
  // By scope, then row: the rows come mostly sorted by scope already.
  std::sort(snapshot->by_scope.begin(), snapshot->by_scope.end());
  memory.snapshot = std::move(snapshot);
  return 0;
}

// The UTF-8 bytes of a scope name asked for, as they are bound. false with the error.
bool ScopeNameBytes(PyObject* name, std::string_view& bytes) {
  if (!PyUnicode_Check(name)) return vorn::RaiseExpected("str", name), false;
  Py_ssize_t size = 0;
  const char* const text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return false;
  bytes = std::string_view(text, static_cast<size_t>(size));
  return true;
}

// The rows of the scopes named, in their order, from a snapshot: what a
// SELECT of each scope's rows gives. 0 or -1.
template <class Out>
int TakeKeptScopes(RowRead& r, const Snapshot& snapshot, PyObject* names, Out& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    const PyRef name = PyRef::Borrow(PyList_GET_ITEM(names, i));
    std::string_view bytes;
    if (!ScopeNameBytes(name.get(), bytes)) return -1;
    const auto [first, last] = snapshot.RowsOf(bytes);
    for (auto row = first; row != last; ++row) {
      if (TakeRow(r, KeptRow{&snapshot.rows, row->second}, out) < 0) return -1;
    }
  }
  return 0;
}

// Every row of a snapshot, in order: what a SELECT of the file's rows gives. 0 or -1.
template <class Out>
int TakeKeptRows(RowRead& r, const Snapshot& snapshot, Out& out) {
  for (size_t row = 0; row < snapshot.rows.size(); ++row) {
    if (TakeRow(r, KeptRow{&snapshot.rows, row}, out) < 0) return -1;
  }
  return 0;
}

// The rows of the scopes named, in their order, a SELECT each. 0 or -1.
template <class Out>
int TakeScopes(Read& read, RowRead& r, sqlite3_int64 file_id, PyObject* names, Out& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    const PyRef name = PyRef::Borrow(PyList_GET_ITEM(names, i));
    std::string_view bytes;
    if (!ScopeNameBytes(name.get(), bytes)) return -1;
    sqlite3_stmt* const stmt = read.Use(kRowsOfScope);
    if (sqlite3_bind_int64(stmt, 1, file_id) != SQLITE_OK ||
        sqlite3_bind_text(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      return read.BindFailed();
    }
    if (TakeRows(read, r, stmt, out) < 0) return -1;
  }
  return 0;
}

// The file's rows stored at mtime, of the read's scans, of the scopes named
// (a list: in their order, each scope's rows as SQLite gives them) or of
// every scope (None), handed to out, read in one transaction. Statements:
// the stored file (url, mtime -> file id); rows of a file (file id) and of
// one of its scopes (file id, scope), giving the eight row columns. A file
// asked for in parts is read whole at its second part; the parts after come
// from that copy while the database is unchanged. 0 or -1.
template <class Out>
int ReadRowsInto(Reader* self, RowRead& r, PyObject* url, double mtime, PyObject* scope_names, Out& out) {
  Memory& memory = *self->memory;
  FileKey file;
  const bool keyed = MakeFileKey(url, mtime, file);
  const bool in_parts = scope_names != Py_None && keyed;
  r.once = SkippedOnce::Lend::Take(AsObject(self), r.loc, url, mtime);
  Read read(self);
  if (read.Run(kBegin) < 0) return -1;
  sqlite3_int64 version = 0;
  if (DataVersion(read, version) < 0) return -1;
  memory.Settled(version);
  if (keyed && memory.Holds(file, version)) {
    if (read.Run(kCommit) < 0) return -1;
    return scope_names == Py_None ? TakeKeptRows(r, *memory.snapshot, out)
                                  : TakeKeptScopes(r, *memory.snapshot, scope_names, out);
  }
  sqlite3_int64 file_id = 0;
  const int stored = StoredFileId(read, url, mtime, file_id);
  if (stored <= 0) return stored;
  if (scope_names == Py_None) {
    sqlite3_stmt* const stmt = read.Use(kRowsOfFile);
    if (sqlite3_bind_int64(stmt, 1, file_id) != SQLITE_OK) return read.BindFailed();
    if (TakeRows(read, r, stmt, out) < 0) return -1;
  } else if (in_parts && memory.last_part && *memory.last_part == file) {
    // The second part of the file: the rest is likely to follow.
    if (ReadWhole(read, memory, file, version, file_id) < 0) return -1;
    if (read.Run(kCommit) < 0) {
      memory.snapshot.reset();
      return -1;
    }
    memory.last_part.reset();
    return TakeKeptScopes(r, *memory.snapshot, scope_names, out);
  } else {
    if (in_parts) memory.last_part = std::make_unique<FileKey>(file);
    if (TakeScopes(read, r, file_id, scope_names, out) < 0) return -1;
  }
  return read.Run(kCommit);
}

// Checks the scan names (a list) and the scope names (a list or None) a
// read of rows is given. false with the error.
bool CheckRowNames(PyObject* scan_names, PyObject* scope_names) {
  if (!PyList_Check(scan_names)) return vorn::RaiseExpected("list", scan_names), false;
  if (scope_names != Py_None && !PyList_Check(scope_names)) {
    return vorn::RaiseExpected("list or None", scope_names), false;
  }
  return true;
}

// Takes the scan names (a list) of a read of rows. 0 or -1.
int StartRowRead(RowRead& r, PyObject* scan_names) {
  if (TakeScanNames(r, scan_names) < 0) return -1;
  r.minus_one = PyRef::Steal(PyLong_FromLong(-1));
  return r.minus_one ? 0 : -1;
}

constexpr vorn::Params kReadRowsParams{
    "ReadRows", {"loc", "url", "mtime", "scan_names", "scope_names", "locate", "scopes_seen", "skipped"}};

// The file's rows stored at mtime (ReadRowsInto) as the record cache's row
// tuples.
PyObject* ReadRows(Reader* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[8];
  if (!kReadRowsParams.Unpack(args, nargs, kwnames, a) || !Ready(self)) return nullptr;
  const double mtime = PyFloat_AsDouble(a[2]);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  RowRead r{.loc = a[0], .locate = a[5], .scopes_seen = a[6], .skipped = a[7]};
  if (!CheckRowNames(a[3], a[4]) || StartRowRead(r, a[3]) < 0) return nullptr;
  PyRef found = PyRef::Steal(PyList_New(0));
  TupleOut out{found.get()};
  if (!found || ReadRowsInto(self, r, a[1], mtime, a[4], out) < 0) return nullptr;
  return found.release();
}

// ---- scope names and scans done ----

constexpr vorn::Params kScopeNamesParams{"ReadScopeNames", {"url", "mtime", "skipped"}};
// What a scope name left out is, as ReadFile tells its skipped callback.
constexpr char kWrongTypeScopeName[] = "a scope name of the wrong type";

// Adds a scope name read to names: clean text as it is, any other value
// given to skipped (Skipped(value) -> 0 or -1) and left out. 0 or -1.
template <class Row, class Skipped>
int TakeScopeName(const Row& row, const Skipped& skipped, PyObject* names) {
  bool failed = false;
  const PyRef name = CleanText(row, 0, failed);
  if (failed) return -1;
  if (name) return PyList_Append(names, name.get());
  const PyRef value = ColumnValue(row, 0);
  return value ? skipped(value.get()) : -1;
}

// The scope names of a snapshot's rows, each once, in their order: the rows
// come in the order of their key, whose first column is the scope, as
// SELECT DISTINCT ... ORDER BY gives them. 0 or -1.
template <class Skipped>
int KeptScopeNames(const Snapshot& snapshot, const Skipped& skipped, PyObject* names) {
  const KeptRows& rows = snapshot.rows;
  for (size_t row = 0; row < rows.size(); ++row) {
    const Cell& scope = rows.At(row, 0);
    if (row > 0) {
      const Cell& before = rows.At(row - 1, 0);
      if (before.type == scope.type && before.integer == scope.integer && before.real == scope.real &&
          rows.Bytes(before) == rows.Bytes(scope)) {
        continue;
      }
    }
    if (TakeScopeName(KeptRow{&rows, row}, skipped, names) < 0) return -1;
  }
  return 0;
}

// The scope names of the file's rows stored at mtime, into names, as the
// statement gives them (url, mtime -> one name a row), in the read's
// transaction, which it ends (or leaves to the Read to end when the file is
// not stored); a name that is not clean text is given to
// skipped and left out. While nothing writes to the database (reads follow
// reads: `settled`), the file's rows are read whole instead and kept: its
// rows are most likely asked for next. 0 or -1.
template <class Skipped>
int ScopeNamesIn(Read& read, Memory& memory, PyObject* url, double mtime, sqlite3_int64 version, bool settled,
                 const Skipped& skipped, PyObject* names) {
  FileKey file;
  const bool keyed = MakeFileKey(url, mtime, file);
  if (keyed && (settled || memory.Holds(file, version))) {
    if (!memory.Holds(file, version)) {
      sqlite3_int64 file_id = 0;
      const int stored = StoredFileId(read, url, mtime, file_id);
      if (stored <= 0) return stored;
      if (ReadWhole(read, memory, file, version, file_id) < 0) return -1;
    }
    if (read.Run(kCommit) < 0) return -1;
    return KeptScopeNames(*memory.snapshot, skipped, names);
  }
  sqlite3_stmt* const stmt = read.Use(kScopeNames);
  if (BindUrl(stmt, 1, url) < 0 || sqlite3_bind_double(stmt, 2, mtime) != SQLITE_OK) return read.BindFailed();
  for (;;) {
    const int code = read.Step(stmt);
    if (code == SQLITE_DONE) return read.Run(kCommit);
    if (code != SQLITE_ROW || TakeScopeName(stmt, skipped, names) < 0) return -1;
  }
}

// Starts a read of the database as it is now: its transaction begun, the
// data version read and noted as seen. Whether reads followed reads in `settled`.
int BeginSettled(Read& read, Memory& memory, sqlite3_int64& version, bool& settled) {
  if (read.Run(kBegin) < 0 || DataVersion(read, version) < 0) return -1;
  settled = memory.Settled(version);
  return 0;
}

// The scope names of the file's rows stored at mtime (ScopeNamesIn), a name
// that is not clean text given to skipped(value) and left out.
PyObject* ReadScopeNames(Reader* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kScopeNamesParams.Unpack(args, nargs, kwnames, a) || !Ready(self)) return nullptr;
  const double mtime = PyFloat_AsDouble(a[1]);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return nullptr;
  SkippedOnce* const once = SkippedOnce::Lend::Take(AsObject(self), nullptr, a[0], mtime);
  const auto skipped = [callback = a[2], once](PyObject* value) {
    const int given = once ? once->GivenBefore(kWrongTypeScopeName, value) : 0;
    if (given != 0) return given < 0 ? -1 : 0;
    return PyRef::Steal(PyObject_CallOneArg(callback, value)) ? 0 : -1;
  };
  Read read(self);
  sqlite3_int64 version = 0;
  bool settled = false;
  if (BeginSettled(read, *self->memory, version, settled) < 0 ||
      ScopeNamesIn(read, *self->memory, a[0], mtime, version, settled, skipped, names.get()) < 0) {
    return nullptr;
  }
  return names.release();
}

constexpr vorn::Params kScansDoneParams{"ReadScansDone", {"files"}};

// For each (url, mtime) pair of the list, the scans-done value stored for
// the file at that time as the sqlite3 module reads it, or None when it is
// not stored then; one transaction for all. Statement: url, mtime -> the
// scans done.
PyObject* ReadScansDone(Reader* self, PyObject* files) {
  if (!Ready(self)) return nullptr;
  if (!PyList_Check(files)) return vorn::RaiseExpected("list", files), nullptr;
  PyRef done = PyRef::Steal(PyList_New(0));
  if (!done) return nullptr;
  Read read(self);
  if (read.Run(kBegin) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files); ++i) {
    const PyRef pair = PyRef::Borrow(PyList_GET_ITEM(files, i));
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      return vorn::RaiseExpected("(url, mtime)", pair.get()), nullptr;
    }
    const double mtime = PyFloat_AsDouble(PyTuple_GET_ITEM(pair.get(), 1));
    if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
    sqlite3_stmt* const stmt = read.Use(kScansDone);
    if (BindUrl(stmt, 1, PyTuple_GET_ITEM(pair.get(), 0)) < 0 || sqlite3_bind_double(stmt, 2, mtime) != SQLITE_OK) {
      return read.BindFailed(), nullptr;
    }
    const int code = read.Step(stmt);
    if (code != SQLITE_ROW && code != SQLITE_DONE) return nullptr;
    const PyRef value = code == SQLITE_ROW ? ColumnValue(stmt, 0) : PyRef::Borrow(Py_None);
    if (!value || PyList_Append(done.get(), value.get()) < 0) return nullptr;
  }
  return read.Run(kCommit) < 0 ? nullptr : done.release();
}

// ---- a file at once ----

// A file's rows as ReadFile leaves them for the reads after it: the reader,
// the file and what its reads call back.
struct FileRows {
  PyObject_HEAD
  PyObject* reader;
  PyObject* loc;
  PyObject* url;
  PyObject* locate;
  PyObject* scopes_seen;
  PyObject* skipped;
  double mtime;
};
using FileRowsRefs = vorn::RefFields<FileRows, &FileRows::reader, &FileRows::loc, &FileRows::url, &FileRows::locate,
                                     &FileRows::scopes_seen, &FileRows::skipped>;

constexpr vorn::Params kReadFileParams{"ReadFile", {"loc", "url", "mtime", "locate", "scopes_seen", "skipped"}};

// (scope names, scans done, rows) of the file stored at mtime, read in one
// transaction: the names as ReadScopeNames gives them (a name that is not
// clean text given to skipped("a scope name of the wrong type", value)), the
// scans-done value as ReadScansDone gives it, and a CStoredFileRows whose
// reads give what ReadRows gives for the file, with these callbacks. While
// reads follow reads, the file's rows are read whole in the same
// transaction, and the reads of rows after it take them from there for as
// long as no other connection commits.
PyObject* ReadFile(Reader* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!kReadFileParams.Unpack(args, nargs, kwnames, a) || !Ready(self)) return nullptr;
  const double mtime = PyFloat_AsDouble(a[2]);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  PyRef names = PyRef::Steal(PyList_New(0));
  const PyRef what = names ? PyRef::Steal(PyUnicode_FromString(kWrongTypeScopeName)) : PyRef();
  if (!what) return nullptr;
  SkippedOnce* const once = SkippedOnce::Lend::Take(AsObject(self), a[0], a[1], mtime);
  const auto skipped = [callback = a[5], &what, once](PyObject* value) {
    const int given = once ? once->GivenBefore(kWrongTypeScopeName, value) : 0;
    if (given != 0) return given < 0 ? -1 : 0;
    PyObject* const call[] = {what.get(), value};
    return PyRef::Steal(PyObject_Vectorcall(callback, call, 2, nullptr)) ? 0 : -1;
  };
  PyRef done = PyRef::Borrow(Py_None);
  {
    Read read(self);
    sqlite3_int64 version = 0;
    bool settled = false;
    if (BeginSettled(read, *self->memory, version, settled) < 0) return nullptr;
    sqlite3_stmt* const stmt = read.Use(kScansDone);
    if (BindUrl(stmt, 1, a[1]) < 0 || sqlite3_bind_double(stmt, 2, mtime) != SQLITE_OK) {
      return read.BindFailed(), nullptr;
    }
    const int code = read.Step(stmt, true);
    if (code != SQLITE_ROW && code != SQLITE_DONE) return nullptr;
    if (code == SQLITE_ROW) done = ColumnValue(stmt, 0);
    if (!done || ScopeNamesIn(read, *self->memory, a[1], mtime, version, settled, skipped, names.get()) < 0) {
      return nullptr;
    }
  }
  PyRef rows = PyRef::Steal(PyType_GenericAlloc(vorn::AsType(gState->file_rows_class), 0));
  if (!rows) return nullptr;
  FileRows* const f = vorn::As<FileRows>(rows.get());
  f->reader = vorn::NewRef(AsObject(self));
  f->loc = vorn::NewRef(a[0]);
  f->url = vorn::NewRef(a[1]);
  f->locate = vorn::NewRef(a[3]);
  f->scopes_seen = vorn::NewRef(a[4]);
  f->skipped = vorn::NewRef(a[5]);
  f->mtime = mtime;
  return PyTuple_Pack(3, names.get(), done.get(), rows.get());
}

// The file's rows of the scan names and scope names (ReadRowsInto) handed to out. 0 or -1.
template <class Out>
int ReadFileRowsInto(FileRows* rows, PyObject* scan_names, PyObject* scope_names, Out& out) {
  if (!rows->reader) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredFileRows was cleared");
    return -1;
  }
  Reader* const reader = vorn::As<Reader>(rows->reader);
  if (!Ready(reader) || !CheckRowNames(scan_names, scope_names)) return -1;
  RowRead r{.loc = rows->loc, .locate = rows->locate, .scopes_seen = rows->scopes_seen, .skipped = rows->skipped};
  if (StartRowRead(r, scan_names) < 0) return -1;
  return ReadRowsInto(reader, r, rows->url, rows->mtime, scope_names, out);
}

constexpr vorn::Params kFileRowsParams{"Rows", {"scan_names", "scope_names"}};

PyObject* FileRowsRows(FileRows* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kFileRowsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  PyRef found = PyRef::Steal(PyList_New(0));
  TupleOut out{found.get()};
  if (!found || ReadFileRowsInto(self, a[0], a[1], out) < 0) return nullptr;
  return found.release();
}

PyMethodDef kFileRowsMethods[] = {
    vorn::Method<&FileRowsRows>(kFileRowsParams,
                                "The file's rows of the scans and of the scopes named (None: every scope) as the "
                                "record cache's row tuples, as CStoredRowReader.ReadRows gives them."),
    vorn::kMethodsEnd};

PyType_Slot kFileRowsSlots[] = {
    {Py_tp_doc, const_cast<char*>("A file's stored rows as CStoredRowReader.ReadFile leaves them to read.")},
    {Py_tp_dealloc, vorn::SlotFn<&FileRowsRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&FileRowsRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&FileRowsRefs::Clear>},
    {Py_tp_methods, kFileRowsMethods},
    {0, nullptr}};
PyType_Spec kFileRowsSpec{.name = "zorezive.nestrecord.CStoredFileRows", .basicsize = sizeof(FileRows),
                          .flags = vorn::kFinalGcTypeFlags, .slots = kFileRowsSlots};

PyObject* Close(Reader* self, PyObject*) {
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowReader is already reading");
    return nullptr;
  }
  CloseReader(self);
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    vorn::Method<&ReadRows>(kReadRowsParams, "The file's stored rows as the record cache's row tuples."),
    vorn::Method<&ReadScopeNames>(kScopeNamesParams, "The scope names of the file's stored rows."),
    vorn::MethodO<&ReadScansDone>(kScansDoneParams, "The scans done stored for each (url, mtime)."),
    vorn::Method<&ReadFile>(kReadFileParams, "(scope names, scans done, CStoredFileRows) of a file, read at once."),
    vorn::MethodNoArgs<&Close>("Close", "Closes the connection; reads then raise RuntimeError."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    vorn::DocSlot("CStoredRowReader", kInitParams,
                  "Reads of the analysis database's stored rows on a read-only connection of its own."),
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, vorn::SlotFn<&ReaderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ReaderDealloc>},
    {Py_tp_methods, kMethods},
    {0, nullptr}};
PyType_Spec kSpec{.name = "zorezive.nestrecord.CStoredRowReader", .basicsize = sizeof(Reader),
                  .flags = vorn::kFinalTypeFlags, .slots = kSlots};

}  // namespace

int AddStoredRowReaderClass(PyObject* module) {
  gState->row_reader_class = PyRef::Steal(AsObject(vorn::AddHeapType(module, &kSpec)));
  if (!gState->row_reader_class) return -1;
  gState->file_rows_class = PyRef::Steal(AsObject(vorn::NewInternalHeapType(module, &kFileRowsSpec)));
  return gState->file_rows_class ? 0 : -1;
}

bool IsRowReader(PyObject* obj) { return Py_TYPE(obj) == vorn::AsType(gState->row_reader_class); }

PyObject* FileRowsReader(PyObject* rows, double* mtime) {
  if (!Py_IS_TYPE(rows, vorn::AsType(gState->file_rows_class))) return nullptr;
  *mtime = vorn::As<FileRows>(rows)->mtime;
  return vorn::As<FileRows>(rows)->reader;
}

int ReadFileRows(PyObject* rows, PyObject* scan_names, PyObject* scope_names, std::vector<FiledRow>& found) {
  FiledOut out{&found};
  return ReadFileRowsInto(vorn::As<FileRows>(rows), scan_names, scope_names, out);
}

bool IsLockTimeout() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  long primary = -1;
  if (value) {
    const PyRef code = PyRef::Steal(PyObject_GetAttrString(value, "sqlite_errorcode"));
    if (code && PyLong_Check(code.get())) primary = PyLong_AsLong(code.get()) & 0xFF;
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {
// The lends this thread made, the last one first.
thread_local SkippedOnce::Lend* tLends = nullptr;
}  // namespace

void SkippedOnce::Watch(PyObject* reader) {
  if (!reader_ && IsRowReader(reader)) reader_ = PyRef::Borrow(reader);
}

SkippedOnce::Lend::Lend(SkippedOnce& watch, PyObject* loc, double mtime)
    : watch_(watch.reader_ ? &watch : nullptr), loc_(PyRef::Borrow(loc)), mtime_(mtime), outer_(tLends) {
  tLends = this;
}

SkippedOnce::Lend::~Lend() {
  // Unlinked wherever it is in the thread's chain. Lends end in the order
  // they were made on a plain stack; code that switches stacks on one
  // thread (coroutines with stacks of their own) is not supported here.
  Lend** link = &tLends;
  while (*link && *link != this) link = &(*link)->outer_;
  if (*link) *link = outer_;
}

SkippedOnce* SkippedOnce::Lend::Take(PyObject* reader, PyObject* loc, PyObject* url, double mtime) {
  for (Lend* lend = tLends; lend; lend = lend->outer_) {
    SkippedOnce* const watch = lend->watch_;
    if (!watch || watch->reader_.get() != reader || lend->mtime_ != mtime) continue;
    if (watch->url_ ? !watch->NamesFile(url) : (!loc || loc != lend->loc_.get())) continue;
    lend->watch_ = nullptr;  // one read a lend
    if (!watch->url_) watch->url_ = PyRef::Borrow(url);
    ++watch->reads_;
    return watch;
  }
  return nullptr;
}

bool SkippedOnce::NamesFile(PyObject* url) const {
  PyObject* const mine = url_.get();
  if (url == mine) return true;
  // Stored URLs are exact text or bytes: compared so, no script code runs.
  if (PyUnicode_CheckExact(url) && PyUnicode_CheckExact(mine)) return PyUnicode_Compare(url, mine) == 0;
  if (PyBytes_CheckExact(url) && PyBytes_CheckExact(mine)) {
    return std::string_view(PyBytes_AS_STRING(url), PyBytes_GET_SIZE(url)) ==
           std::string_view(PyBytes_AS_STRING(mine), PyBytes_GET_SIZE(mine));
  }
  return false;
}

int SkippedOnce::GivenBefore(const char* what, PyObject* stored) {
  const PyRef text = PyRef::Steal(PyUnicode_FromString(what));
  const PyRef key = text ? PyRef::Steal(PyTuple_Pack(2, text.get(), stored)) : PyRef();
  if (!key || (!index_ && !(index_ = PyRef::Steal(PyDict_New())))) return -1;
  PyObject* const place = PyDict_GetItemWithError(index_.get(), key.get());
  if (!place && PyErr_Occurred()) return -1;
  if (!place) {
    // The count first, then its place in the index: a failure of either
    // leaves no place naming a count that is not there.
    try {
      given_.push_back(Given{0, 0, reads_});
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return -1;
    }
    const PyRef next = PyRef::Steal(PyLong_FromSize_t(given_.size() - 1));
    if (!next || PyDict_SetItem(index_.get(), key.get(), next.get()) < 0) {
      given_.pop_back();
      return -1;
    }
  }
  Given& given = given_[place ? PyLong_AsSize_t(place) : given_.size() - 1];
  if (given.read != reads_) {  // first given by this read: what the last one gave is an earlier read's
    given.earlier = std::max(given.earlier, given.current);
    given.current = 0;
    given.read = reads_;
  }
  return ++given.current <= given.earlier ? 1 : 0;
}

bool IsStoreReadError() {
  if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return true;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef module = vorn::Import("sqlite3");
  const PyRef error = module ? PyRef::Steal(PyObject_GetAttrString(module.get(), "DatabaseError")) : PyRef();
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return error && PyErr_ExceptionMatches(error.get());
}

}  // namespace zorezive::nestrecord
