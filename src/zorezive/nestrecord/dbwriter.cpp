// CStoredRowWriter: the analysis database's save of one file's rows, through
// SQLite itself on a connection of its own, in one call: the write
// transaction, the file ids by URL (given on first need), the file's stored
// time and change counter, the delete of its rows stored under another time,
// the upsert of every row, the file's new time, scans done and counter, the
// commit; rolled back on any failure. The statements are the database's,
// given at construction in the order the constructor documents; every value
// reaches SQLite bound, never in the text of a statement, and the rows'
// text and bytes are bound where they lie, without copies.
//
// The rows are checked before anything is written. A row of the usual shape
// (the record cache's ten-item tuple of the file's own location, its items
// of exactly the types stored) is checked here; the first one of any other
// shape makes the call answer None at once, having done nothing, for the
// database's own checks to say what is wrong with it.
#include <Python.h>

#include <sqlite3.h>

#include <array>
#include <iterator>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestrecord/dbconn.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

using dbconn::RaiseSqlite;

// The statements, in the order the constructor takes them.
enum Statement {
  kFileId, kInsertFile, kFileState, kDeleteRows, kUpsert, kSaveFile, kUndoScansInto, kBegin, kCommit, kStatements
};
constexpr int kGivenStatements = kBegin;
constexpr Py_ssize_t kRowLength = 10;  // the record cache's row tuple
constexpr char kDamaged[] = "the files table and its index disagree";

struct SaveState;
class Transaction;

struct Writer {
  PyObject_HEAD
  sqlite3* db;
  std::array<sqlite3_stmt*, kStatements>* stmts;
  SaveState* save;  // the save running, or nullptr
  bool waiting;     // a step of the save runs without the interpreter's lock
};

// One row to store: the caller's tuple, its scanned file's stored URL and,
// once the transaction has them, that file's id and the row's scopes-seen
// blob (none: the empty blob).
struct RowToStore {
  PyRef row;
  PyRef scanned_url;
  sqlite3_int64 scanned_id = 0;
  PyRef seen;
};

// What a save keeps while it runs.
struct SaveState {
  PyObject* url_of;   // location -> stored URL, the database's own (raises for any it does not store)
  PyObject* damaged;  // the exception class of a damaged file
  std::unordered_map<std::string, sqlite3_int64> ids;  // file ids given in this transaction, by URL key
  Transaction* tx = nullptr;  // the save's transaction, once begun
};

PyObject* Item(PyObject* row, Py_ssize_t i) { return PyTuple_GET_ITEM(row, i); }

// ---- the transaction ----

// One write transaction on the connection: the statements it uses are reset
// and their bindings (which may point into the rows) cleared when it ends,
// and it is rolled back unless it was committed.
class Transaction {
 public:
  Transaction(Writer* self, SaveState* save) : self_(self) {
    self_->save = save;
    save->tx = this;
  }
  ~Transaction() {
    for (int i = 0; i < kStatements; ++i) {
      if (used_ & (1u << i)) {
        sqlite3_reset((*self_->stmts)[i]);
        sqlite3_clear_bindings((*self_->stmts)[i]);
      }
    }
    if (!sqlite3_get_autocommit(self_->db)) sqlite3_exec(self_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    self_->save = nullptr;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The statement, reset for new bindings.
  sqlite3_stmt* Use(Statement which) {
    sqlite3_stmt* const stmt = (*self_->stmts)[which];
    sqlite3_reset(stmt);
    used_ |= 1u << which;
    return stmt;
  }
  // The next row: SQLITE_ROW, SQLITE_DONE, or another code with the error
  // raised. A step that may wait for another process (the write lock, a
  // commit's flush) runs without the interpreter's lock.
  int Step(sqlite3_stmt* stmt, bool may_wait = false) {
    int code;
    if (may_wait) {
      self_->waiting = true;
      Py_BEGIN_ALLOW_THREADS code = sqlite3_step(stmt);
      Py_END_ALLOW_THREADS
      self_->waiting = false;
    } else {
      code = sqlite3_step(stmt);
    }
    if (code != SQLITE_ROW && code != SQLITE_DONE) RaiseSqlite(self_->db, sqlite3_extended_errcode(self_->db));
    return code;
  }
  // Runs a statement that gives no rows, its parameters bound. 0 or -1.
  int Done(sqlite3_stmt* stmt, bool may_wait = false) { return Step(stmt, may_wait) == SQLITE_DONE ? 0 : -1; }
  // Raises the error of a failed bind (unless the value's own conversion
  // raised already). -1.
  int BindFailed() {
    if (!PyErr_Occurred()) RaiseSqlite(self_->db, sqlite3_extended_errcode(self_->db));
    return -1;
  }

 private:
  Writer* self_;
  unsigned used_ = 0;
};

// ---- file ids ----

// The key a stored URL is known by in a save: text and the bytes of a name
// that is not UTF-8 never match each other. false with the error.
bool UrlKey(PyObject* url, std::string& key) {
  if (PyBytes_Check(url)) {
    key.assign(1, '\1');
    key.append(PyBytes_AS_STRING(url), static_cast<size_t>(PyBytes_GET_SIZE(url)));
    return true;
  }
  if (!PyUnicode_Check(url)) return vorn::RaiseExpected("str or bytes", url), false;
  Py_ssize_t size = 0;
  const char* const text = PyUnicode_AsUTF8AndSize(url, &size);
  if (!text) return false;
  key.assign(1, '\0');
  key.append(text, static_cast<size_t>(size));
  return true;
}

// The file id of one URL: 1 (found), 0 (no row) or -1.
int SelectFileId(Transaction& tx, PyObject* url, sqlite3_int64& file_id) {
  sqlite3_stmt* const stmt = tx.Use(kFileId);
  if (dbconn::BindUrl(stmt, 1, url, SQLITE_STATIC) < 0) return tx.BindFailed();
  const int code = tx.Step(stmt);
  if (code == SQLITE_DONE) return 0;
  if (code != SQLITE_ROW) return -1;
  file_id = sqlite3_column_int64(stmt, 0);
  return 1;
}

// The id of the file the URL names, given on first need: looked up first
// (most files have one already); a new row takes the id its insert gave it
// (the write lock is held: no other connection inserts the URL meanwhile).
// 0, or -1 with the error (the damaged file's class when the URL's row is
// in neither the table nor its index after all).
int FileId(Transaction& tx, Writer* self, PyObject* url, sqlite3_int64& file_id) {
  SaveState& save = *self->save;
  std::string key;
  if (!UrlKey(url, key)) return -1;
  const auto known = save.ids.find(key);
  if (known != save.ids.end()) {
    file_id = known->second;
    return 0;
  }
  int found = SelectFileId(tx, url, file_id);
  if (found < 0) return -1;
  if (!found) {
    sqlite3_stmt* const stmt = tx.Use(kInsertFile);
    if (dbconn::BindUrl(stmt, 1, url, SQLITE_STATIC) < 0) return tx.BindFailed();
    if (tx.Done(stmt) < 0) return -1;
    if (sqlite3_changes(self->db) == 1) {
      file_id = sqlite3_last_insert_rowid(self->db);
    } else {
      found = SelectFileId(tx, url, file_id);
      if (found <= 0) {
        if (!found) PyErr_SetString(save.damaged, kDamaged);
        return -1;
      }
    }
  }
  save.ids.emplace(std::move(key), file_id);
  return 0;
}

// ---- stored URLs ----

// What a location's data is stored under, as the database's url_of gives
// it: an exact-text ASCII "file:" URL as it is, any other through url_of
// (which raises for a location the database does not store).
PyRef StoredUrlOf(PyObject* loc, PyObject* url_of) {
  PyRef url = PyRef::Steal(PyObject_GetAttr(loc, gState->name_url.get()));
  if (url) {
    if (PyUnicode_CheckExact(url.get()) && PyUnicode_IS_ASCII(url.get()) && PyUnicode_GET_LENGTH(url.get()) >= 5 &&
        std::memcmp(PyUnicode_DATA(url.get()), "file:", 5) == 0) {
      return url;
    }
  } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
  } else {
    return PyRef();
  }
  return PyRef::Steal(PyObject_CallOneArg(url_of, loc));
}

// The rows, checked: 1 when each is of the usual shape (its scanned file's
// URL found), 0 at the first that is not, -1 with the error (its scanned
// file is one the database does not store).
int TakeRows(PyObject* loc, PyObject* rows, PyObject* url_of, std::vector<RowToStore>& taken) {
  const bool list = PyList_Check(rows);
  PyObject* last_loc = nullptr;
  PyRef last_url;
  for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(rows) : PyTuple_GET_SIZE(rows)); ++i) {
    PyRef row = PyRef::Borrow(list ? PyList_GET_ITEM(rows, i) : PyTuple_GET_ITEM(rows, i));
    PyObject* const r = row.get();
    if (!PyTuple_CheckExact(r) || PyTuple_GET_SIZE(r) != kRowLength || Item(r, 0) != loc ||
        !PyUnicode_CheckExact(Item(r, 1)) || !PyUnicode_CheckExact(Item(r, 2)) || !PyUnicode_CheckExact(Item(r, 4)) ||
        (Item(r, 5) != Py_None && !PyDict_CheckExact(Item(r, 5))) || !PyBytes_CheckExact(Item(r, 6)) ||
        !PyBytes_CheckExact(Item(r, 7)) || (Item(r, 8) != Py_None && !PyBytes_CheckExact(Item(r, 8)))) {
      return 0;
    }
    PyObject* const scanned = Item(r, 3);
    if (scanned != last_loc || !last_url) {
      last_url = StoredUrlOf(scanned, url_of);
      if (!last_url) return -1;
      last_loc = scanned;
    }
    taken.push_back(RowToStore{std::move(row), last_url});
  }
  return 1;
}

// ---- the save ----

// What a save is given besides its rows.
struct SaveArgs {
  PyObject* url;
  PyObject* scans_done;
  double mtime;
  PyObject* serialize;  // (map or None, file id function) -> bytes
  bool none_is_empty;   // a row without a map takes the empty blob without asking serialize
};

// Whether a stored time is `mtime`, as the interpreter compares what the
// column holds with the float.
bool SameTime(sqlite3_stmt* stmt, int i, double mtime) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i) == mtime;
    case SQLITE_INTEGER: {
      // Exactly: an integer equals a float only when the float is that integer.
      const sqlite3_int64 stored = sqlite3_column_int64(stmt, i);
      return mtime >= -9223372036854775808.0 && mtime < 9223372036854775808.0 &&
             static_cast<double>(static_cast<sqlite3_int64>(mtime)) == mtime &&
             static_cast<sqlite3_int64>(mtime) == stored;
    }
    default:
      return false;  // nothing stored (NULL), or not a time
  }
}

constexpr vorn::Params kFileIdParams{"file_id_of", {"loc"}};

// The file id of a location within the save running (the scopes-seen
// serializer's callback).
PyObject* FileIdOf(Writer* self, PyObject* loc);

PyMethodDef kFileIdRow = vorn::MethodO<&FileIdOf>(kFileIdParams, "The file id of a location, within a save.");

// Each row's scopes-seen blob and scanned file's id, in the order the rows
// need them: a row's scopes seen first, then its scanned file. 0 or -1.
int GiveIds(Transaction& tx, Writer* self, const SaveArgs& s, std::vector<RowToStore>& rows) {
  PyRef id_of;
  const RowToStore* last = nullptr;  // the row before, whose scanned URL most rows share
  for (RowToStore& row : rows) {
    PyObject* const seen = Item(row.row.get(), 5);
    if (seen != Py_None || !s.none_is_empty) {
      if (!id_of && !(id_of = PyRef::Steal(PyCFunction_NewEx(&kFileIdRow, reinterpret_cast<PyObject*>(self),
                                                              nullptr)))) {
        return -1;
      }
      PyRef blob = PyRef::Steal(PyObject_CallFunctionObjArgs(s.serialize, seen, id_of.get(), nullptr));
      if (!blob) return -1;
      if (!PyBytes_Check(blob.get())) {
        PyErr_Format(PyExc_TypeError, "Expected bytes for the serialized scopes seen, got %s",
                     _PyType_Name(Py_TYPE(blob.get())));
        return -1;
      }
      row.seen = std::move(blob);
    }
    if (last && last->scanned_url.get() == row.scanned_url.get()) {
      row.scanned_id = last->scanned_id;  // given in this transaction: it stays
    } else if (FileId(tx, self, row.scanned_url.get(), row.scanned_id) < 0) {
      return -1;
    }
    last = &row;
  }
  return 0;
}

// Binds text where it lies (the object outlives the statement's use). 0 or -1.
int BindText(Transaction& tx, sqlite3_stmt* stmt, int index, PyObject* text) {
  Py_ssize_t size = 0;
  const char* const bytes = PyUnicode_AsUTF8AndSize(text, &size);
  if (!bytes) return -1;
  return sqlite3_bind_text(stmt, index, bytes, static_cast<int>(size), SQLITE_STATIC) == SQLITE_OK ? 0
                                                                                                   : tx.BindFailed();
}

// Binds bytes where they lie; nullptr binds the empty blob. 0 or -1.
int BindBytes(Transaction& tx, sqlite3_stmt* stmt, int index, PyObject* bytes) {
  const char* const data = bytes ? PyBytes_AS_STRING(bytes) : "";
  const int size = bytes ? static_cast<int>(PyBytes_GET_SIZE(bytes)) : 0;
  return sqlite3_bind_blob(stmt, index, data, size, SQLITE_STATIC) == SQLITE_OK ? 0 : tx.BindFailed();
}

// The upsert of every row. 0 or -1.
int Upsert(Transaction& tx, sqlite3_int64 file_id, const std::vector<RowToStore>& rows) {
  for (const RowToStore& row : rows) {
    PyObject* const r = row.row.get();
    sqlite3_stmt* const stmt = tx.Use(kUpsert);
    if (sqlite3_bind_int64(stmt, 1, file_id) != SQLITE_OK) return tx.BindFailed();
    if (BindText(tx, stmt, 2, Item(r, 1)) < 0 || BindText(tx, stmt, 3, Item(r, 2)) < 0) return -1;
    if (sqlite3_bind_int64(stmt, 4, row.scanned_id) != SQLITE_OK) return tx.BindFailed();
    if (BindText(tx, stmt, 5, Item(r, 4)) < 0 || BindBytes(tx, stmt, 6, row.seen.get()) < 0 ||
        BindBytes(tx, stmt, 7, Item(r, 6)) < 0 || BindBytes(tx, stmt, 8, Item(r, 7)) < 0) {
      return -1;
    }
    PyObject* const blob = Item(r, 8);
    if (blob == Py_None ? sqlite3_bind_null(stmt, 9) != SQLITE_OK : BindBytes(tx, stmt, 9, blob) < 0) {
      return PyErr_Occurred() ? -1 : tx.BindFailed();
    }
    if (tx.Done(stmt) < 0) return -1;
  }
  return 0;
}

// The file's stored time and change counter, its rows stored under another
// time deleted, its rows upserted, its time, scans done and counter written.
// *before: the counter before the save (0 for one that is not a number). 0 or -1.
int SaveFile(Transaction& tx, Writer* self, const SaveArgs& s, sqlite3_int64 file_id, std::vector<RowToStore>& rows,
             sqlite3_int64& before) {
  sqlite3_stmt* const state = tx.Use(kFileState);
  if (sqlite3_bind_int64(state, 1, file_id) != SQLITE_OK) return tx.BindFailed();
  const int code = tx.Step(state);
  if (code == SQLITE_DONE) PyErr_SetString(self->save->damaged, kDamaged);
  if (code != SQLITE_ROW) return -1;
  const bool same_time = SameTime(state, 0, s.mtime);
  before = sqlite3_column_type(state, 1) == SQLITE_INTEGER ? sqlite3_column_int64(state, 1) : 0;
  sqlite3_reset(state);
  if (!same_time) {
    // The scans of other files that derived rows into this one are undone
    // for those files first, in the same transaction as the rows' delete.
    sqlite3_stmt* const undone = tx.Use(kUndoScansInto);
    if (sqlite3_bind_int64(undone, 1, file_id) != SQLITE_OK) return tx.BindFailed();
    if (tx.Done(undone) < 0) return -1;
    sqlite3_stmt* const doomed = tx.Use(kDeleteRows);
    if (sqlite3_bind_int64(doomed, 1, file_id) != SQLITE_OK) return tx.BindFailed();
    if (tx.Done(doomed) < 0) return -1;
  }
  if (GiveIds(tx, self, s, rows) < 0 || Upsert(tx, file_id, rows) < 0) return -1;
  if (before == INT64_MAX) {  // its successor is no SQLite integer
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to SQLite INTEGER");
    return -1;
  }
  sqlite3_stmt* const saved = tx.Use(kSaveFile);
  if (sqlite3_bind_double(saved, 1, s.mtime) != SQLITE_OK) return tx.BindFailed();
  if (BindText(tx, saved, 2, s.scans_done) < 0) return -1;
  if (sqlite3_bind_int64(saved, 3, before + 1) != SQLITE_OK || sqlite3_bind_int64(saved, 4, file_id) != SQLITE_OK) {
    return tx.BindFailed();
  }
  return tx.Done(saved);
}

bool Ready(Writer* self) {
  if (!self->db || !self->stmts) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowWriter is closed (or its __init__ was not called)");
    return false;
  }
  if (self->save) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowWriter is already saving");
    return false;
  }
  return true;
}

PyObject* FileIdOf(Writer* self, PyObject* loc) {
  SaveState* const save = self->save;
  if (!save || !save->tx || self->waiting) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowWriter gives file ids only within its save's transaction");
    return nullptr;
  }
  const PyRef url = StoredUrlOf(loc, save->url_of);
  sqlite3_int64 file_id = 0;
  if (!url || FileId(*save->tx, self, url.get(), file_id) < 0) return nullptr;
  return PyLong_FromLongLong(file_id);
}

constexpr vorn::Params kSaveParams{"Save", {"loc", "url", "rows", "scans_done", "mtime", "url_of", "serialize",
                                            "none_is_empty", "damaged"}};

// Saves the file's rows (a list or tuple of the record cache's row tuples)
// and scans done under mtime in one transaction, the file stored under url:
// (the file's id, its change counter before the save) once committed; None,
// having done nothing, when a row is not of the usual shape. Statements, in
// order: a file's id (url -> id); a new file (url), inserting nothing for a
// URL already there; the file's time and counter (id -> mtime, changes);
// the delete of its rows (id); the upsert of a row (id, for scope, scan
// name, scanned file id, scanned scope, scopes seen, class equivalents,
// import equivalents, record blob); the file's new state (mtime, scans done,
// counter, id); the undoing of the scans of other files that derived rows
// into it (id), run before the delete.
PyObject* Save(Writer* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[9];
  if (!kSaveParams.Unpack(args, nargs, kwnames, a) || !Ready(self)) return nullptr;
  SaveArgs s{.url = a[1], .scans_done = a[3], .mtime = PyFloat_AsDouble(a[4]), .serialize = a[6],
             .none_is_empty = false};
  if (s.mtime == -1.0 && PyErr_Occurred()) return nullptr;
  if (!PyUnicode_Check(s.scans_done)) return vorn::RaiseExpected("str", s.scans_done), nullptr;
  const int none_is_empty = PyObject_IsTrue(a[7]);
  if (none_is_empty < 0) return nullptr;
  s.none_is_empty = none_is_empty;
  if (!PyExceptionClass_Check(a[8])) return vorn::RaiseExpected("an exception class", a[8]), nullptr;
  if (!PyList_Check(a[2]) && !PyTuple_Check(a[2])) Py_RETURN_NONE;
  std::vector<RowToStore> rows;
  const int usual = TakeRows(a[0], a[2], a[5], rows);
  if (usual <= 0) return usual < 0 ? nullptr : vorn::NewNone();
  SaveState save{.url_of = a[5], .damaged = a[8], .ids = {}};
  sqlite3_int64 file_id = 0, before = 0;
  {
    Transaction tx(self, &save);
    if (tx.Done(tx.Use(kBegin), true) < 0 || FileId(tx, self, s.url, file_id) < 0 ||
        SaveFile(tx, self, s, file_id, rows, before) < 0 || tx.Done(tx.Use(kCommit), true) < 0) {
      return nullptr;
    }
  }
  return Py_BuildValue("(LL)", static_cast<long long>(file_id), static_cast<long long>(before));
}

void CloseWriter(Writer* self) {
  dbconn::CloseAll(self->db, self->stmts ? self->stmts->data() : nullptr, self->stmts ? kStatements : 0);
  delete self->stmts;
  self->stmts = nullptr;
  self->db = nullptr;
}

// ---- construction ----

constexpr vorn::Params kInitParams{"__init__", {"uri", "busy_timeout", "settings", "statements"}};

// Runs each of the settings (statements) to its end. 0 or -1.
int Apply(sqlite3* db, PyObject* settings) {
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(settings); ++i) {
    sqlite3_stmt* stmt = nullptr;
    if (dbconn::Prepare(db, PyTuple_GET_ITEM(settings, i), &stmt) < 0) return -1;
    int code;
    while ((code = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (code != SQLITE_DONE) {
      RaiseSqlite(db, sqlite3_extended_errcode(db));
      return -1;
    }
  }
  return 0;
}

// Whether the file is in WAL mode, where this connection's writes and the
// other connections' reads (the database's own among them) do not wait for
// each other. 0, or -1 with the error.
int CheckWal(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (dbconn::Prepare(db, "PRAGMA journal_mode", &stmt) < 0) return -1;
  const int code = sqlite3_step(stmt);
  const auto* const mode = code == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : nullptr;
  const bool wal = mode && sqlite3_stricmp(mode, "wal") == 0;
  sqlite3_finalize(stmt);
  if (code != SQLITE_ROW) {
    RaiseSqlite(db, sqlite3_extended_errcode(db));
    return -1;
  }
  if (!wal) {
    const PyRef module = vorn::Import("sqlite3");
    const PyRef type = module ? PyRef::Steal(PyObject_GetAttrString(module.get(), "OperationalError")) : PyRef();
    if (type) PyErr_SetString(type.get(), "the native writer needs a database in WAL mode");
    return -1;
  }
  return 0;
}

int WriterInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* a[4];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  Writer* const self = vorn::As<Writer>(obj);
  if (!PyUnicode_Check(a[0])) return vorn::RaiseExpected("str", a[0]), -1;
  const double timeout = PyFloat_AsDouble(a[1]);
  if (timeout == -1.0 && PyErr_Occurred()) return -1;
  if (!PyTuple_Check(a[2])) return vorn::RaiseExpected("tuple", a[2]), -1;
  if (!PyTuple_Check(a[3]) || PyTuple_GET_SIZE(a[3]) != kGivenStatements) {
    PyErr_Format(PyExc_TypeError, "Expected a tuple of %d statements", kGivenStatements);
    return -1;
  }
  const char* const uri = PyUnicode_AsUTF8(a[0]);
  if (!uri) return -1;
  if (self->save) {  // called again from a callback of its own save
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowWriter is already saving");
    return -1;
  }
  CloseWriter(self);
  sqlite3* const db = dbconn::Open(uri, SQLITE_OPEN_READWRITE, timeout);
  if (!db) return -1;
  self->db = db;
  self->stmts = new std::array<sqlite3_stmt*, kStatements>{};
  if (Apply(db, a[2]) < 0 || CheckWal(db) < 0) {
    CloseWriter(self);
    return -1;
  }
  // The writer's own statements follow the given ones, in the enum's order.
  static constexpr const char* kOwn[] = {"BEGIN IMMEDIATE", "COMMIT"};
  static_assert(kGivenStatements + std::size(kOwn) == kStatements);
  if (dbconn::PrepareAll(db, self->stmts->data(), kStatements, a[3], kOwn) < 0) {
    CloseWriter(self);
    return -1;
  }
  return 0;
}

void WriterDealloc(PyObject* obj) {
  CloseWriter(vorn::As<Writer>(obj));
  vorn::DeallocPlainHeapObject(obj);
}

PyObject* Close(Writer* self, PyObject*) {
  if (self->save) {
    PyErr_SetString(PyExc_RuntimeError, "CStoredRowWriter is already saving");
    return nullptr;
  }
  CloseWriter(self);
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    vorn::Method<&Save>(kSaveParams, "Saves the file's rows and scans done in one transaction."),
    vorn::MethodNoArgs<&Close>("Close", "Closes the connection; saves then raise RuntimeError."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    vorn::DocSlot("CStoredRowWriter", kInitParams,
                  "Saves of a file's rows to the analysis database on a connection of its own."),
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, vorn::SlotFn<&WriterInit>},
    {Py_tp_dealloc, vorn::SlotFn<&WriterDealloc>},
    {Py_tp_methods, kMethods},
    {0, nullptr}};
PyType_Spec kSpec{.name = "zorezive.nestrecord.CStoredRowWriter", .basicsize = sizeof(Writer),
                  .flags = vorn::kFinalTypeFlags, .slots = kSlots};

}  // namespace

int AddStoredRowWriterClass(PyObject* module) { return vorn::AddHeapType(module, &kSpec) ? 0 : -1; }

}  // namespace zorezive::nestrecord
