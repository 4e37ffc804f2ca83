// What the analysis database's native reader and writer share: their own
// connection to the file, the database's statements prepared on it, URLs
// bound as the database stores them, and SQLite's errors raised as the
// sqlite3 module's exceptions.
#pragma once

#include <Python.h>

#include <sqlite3.h>

namespace zorezive::nestrecord::dbconn {

// The sqlite3 module's exception for an SQLite result code, as its own
// statements raise it (with sqlite_errorcode), so that the database tells
// damage, a busy file and a full disk apart as it does for those.
void RaiseSqlite(sqlite3* db, int code);

// A connection to the file at the URI opened with `flags` (SQLITE_OPEN_URI
// and SQLITE_OPEN_NOMUTEX added), waiting busy_timeout seconds for locks;
// nullptr with the error raised. No connection mutex: the interpreter's lock
// and the object's own busy flag keep every use of the connection to one
// call at a time, and SQLite would otherwise take the mutex in every call.
sqlite3* Open(const char* uri, int flags, double busy_timeout);

// Prepares the statement text (str) as a persistent statement. 0, or -1
// with the error raised.
int Prepare(sqlite3* db, PyObject* text, sqlite3_stmt** stmt);
int Prepare(sqlite3* db, const char* sql, sqlite3_stmt** stmt);

// Prepares `count` statements: the first from the items of `given` (a tuple
// of as many texts as it holds), the rest from `fixed` in order. 0, or -1
// with the error raised (the statements prepared so far are the caller's to
// finalize).
int PrepareAll(sqlite3* db, sqlite3_stmt** stmts, int count, PyObject* given, const char* const* fixed);

// Finalizes the `count` statements and closes the connection.
void CloseAll(sqlite3* db, sqlite3_stmt* const* stmts, int count);

// Binds a stored URL: text, or the bytes of a name that is not UTF-8. 0, or
// -1 (with an error set only when the URL is neither).
int BindUrl(sqlite3_stmt* stmt, int index, PyObject* url, void (*lifetime)(void*) = SQLITE_TRANSIENT);

}  // namespace zorezive::nestrecord::dbconn
