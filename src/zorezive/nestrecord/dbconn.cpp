// The analysis database's native connections: see dbconn.h.
#include "zorezive/nestrecord/dbconn.h"

#include "common/args.h"
#include "common/pyref.h"

namespace zorezive::nestrecord::dbconn {

using vorn::PyRef;

// Opens SQLite connections, prepares statements, binds URLs and turns result codes into Python
// exceptions. Open and the Prepare overloads report SQLite failures through RaiseSqlite, which has
// to run before the connection is closed or used again, because it takes the message from it.
// PrepareAll fills an array that CloseAll later finalizes; the array must start zeroed, since an
// early failure leaves the later slots untouched. BindUrl leaves raising a failed bind to its
// caller.
void RaiseSqlite(sqlite3* db, int code) {
  // An extended code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
  // SQLITE_BUSY, and so OperationalError.
  const int primary = code & 0xFF;
  const char* cls = "DatabaseError";
  switch (primary) {
    case SQLITE_ERROR: case SQLITE_PERM: case SQLITE_ABORT: case SQLITE_BUSY: case SQLITE_LOCKED:
    case SQLITE_READONLY: case SQLITE_INTERRUPT: case SQLITE_IOERR: case SQLITE_FULL: case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL: case SQLITE_EMPTY: case SQLITE_SCHEMA:
      cls = "OperationalError";
      break;
    case SQLITE_INTERNAL: case SQLITE_NOTFOUND:
      cls = "InternalError";
      break;
    case SQLITE_TOOBIG:
      cls = "DataError";
      break;
    case SQLITE_CONSTRAINT: case SQLITE_MISMATCH:
      cls = "IntegrityError";
      break;
    case SQLITE_MISUSE: case SQLITE_RANGE:
      cls = "InterfaceError";
      break;
    case SQLITE_NOMEM:
      PyErr_NoMemory();
      return;
    default:
      break;
  }
  const char* const message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // Each step runs only if the one before succeeded, so the first Python failure stays the pending
  // error.
  const PyRef module = vorn::Import("sqlite3");
  const PyRef type = module ? PyRef::Steal(PyObject_GetAttrString(module.get(), cls)) : PyRef();
  const PyRef exc = type ? PyRef::Steal(PyObject_CallFunction(type.get(), "s", message)) : PyRef();
  const PyRef number = exc ? PyRef::Steal(PyLong_FromLong(code)) : PyRef();
  const PyRef name = number ? PyRef::Steal(PyUnicode_FromString(sqlite3_errstr(code))) : PyRef();
  if (!name || PyObject_SetAttrString(exc.get(), "sqlite_errorcode", number.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "sqlite_errorname", name.get()) < 0) {
    return;
  }
  PyErr_SetObject(type.get(), exc.get());
}

sqlite3* Open(const char* uri, int flags, double busy_timeout) {
  sqlite3* db = nullptr;
  int code;
  Py_BEGIN_ALLOW_THREADS code = sqlite3_open_v2(uri, &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Py_END_ALLOW_THREADS
  if (code != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and needs closing, in that
    // order.
    RaiseSqlite(db, code);
    sqlite3_close_v2(db);
    return nullptr;
  }
  // SQLite takes whole milliseconds: 2.5 seconds becomes 2500, and zero or less turns waiting off.
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout * 1000.0));
  return db;
}

int Prepare(sqlite3* db, const char* sql, sqlite3_stmt** stmt) {
  const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
  if (code == SQLITE_OK) return 0;
  RaiseSqlite(db, code);
  return -1;
}

int Prepare(sqlite3* db, PyObject* text, sqlite3_stmt** stmt) {
  const char* const sql = PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : nullptr;
  if (!sql) {
    // A str that cannot be encoded, such as one with a lone surrogate, already has its own error
    // set.
    if (!PyErr_Occurred()) vorn::RaiseExpected("str", text);
    return -1;
  }
  return Prepare(db, sql, stmt);
}

int PrepareAll(sqlite3* db, sqlite3_stmt** stmts, int count, PyObject* given, const char* const* fixed) {
  const Py_ssize_t n_given = PyTuple_GET_SIZE(given);
  for (int i = 0; i < count; ++i) {
    // With 5 given texts, i = 5 takes fixed[0].
    const int status = i < n_given ? Prepare(db, PyTuple_GET_ITEM(given, i), &stmts[i])
                                   : Prepare(db, fixed[i - n_given], &stmts[i]);
    if (status < 0) return -1;
  }
  return 0;
}

void CloseAll(sqlite3* db, sqlite3_stmt* const* stmts, int count) {
  // Null entries are harmless here, so a partly prepared array can be passed.
  for (int i = 0; i < count; ++i) sqlite3_finalize(stmts[i]);
  if (db) sqlite3_close_v2(db);
}

int BindUrl(sqlite3_stmt* stmt, int index, PyObject* url, void (*lifetime)(void*)) {
  if (PyBytes_Check(url)) {
    return sqlite3_bind_blob(stmt, index, PyBytes_AS_STRING(url), static_cast<int>(PyBytes_GET_SIZE(url)),
                             lifetime) == SQLITE_OK
               ? 0
               : -1;
  }
  if (!PyUnicode_Check(url)) {
    vorn::RaiseExpected("str or bytes", url);
    return -1;
  }
  Py_ssize_t size = 0;
  // The bytes belong to the str object, so under SQLITE_STATIC it must outlive the binding.
  const char* const text = PyUnicode_AsUTF8AndSize(url, &size);
  if (!text) return -1;
  return sqlite3_bind_text(stmt, index, text, static_cast<int>(size), lifetime) == SQLITE_OK ? 0 : -1;
}

}  // namespace zorezive::nestrecord::dbconn
