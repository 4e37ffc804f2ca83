// The stored records of a file's entry as read back from the database, kept
// natively until anything needs them as the plain dict of lists of tuples
// (scope name -> list of stored record tuples). A row read back would make
// a tuple, a joined data bytes (its blob copied), a list and a dict entry;
// here it is its fields and blob, held. The fields are inert (text, an
// interned location, bytes), so there is nothing for the collector to walk.
//
// Only rows read back are kept here (no scopes-seen map, no equivalents, not
// modified, complete), and the form only grows: a second row of one scan of
// a scope, or anything else that reads or changes the stored records
// themselves (not just their scopes' names), makes the entry build its plain
// dict (MakeStoredPlain) in the order the rows came, which is the order the
// plain road would have filled it in, and keep that.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "zorezive/nestrecord/keyslots.h"

namespace zorezive::nestrecord {

class StoredRows {
 public:
  // A row's fields, owned while held.
  struct Row {
    PyObject* scan_name;
    PyObject* scanned_loc;
    PyObject* scanned_scope;
    PyObject* blob;
  };
  // A scope's rows in the order read: most scopes have one.
  struct Scope {
    PyObject* name;
    Py_hash_t hash;
    Row first;
    std::vector<Row>* more;  // the rows after the first, or nullptr
    size_t Count() const { return 1 + (more ? more->size() : 0); }
    const Row& At(size_t i) const { return i == 0 ? first : (*more)[i - 1]; }
  };

  StoredRows() = default;
  StoredRows(const StoredRows&) = delete;
  StoredRows& operator=(const StoredRows&) = delete;
  ~StoredRows() { Clear(); }

  void Clear();
  // The scope's place, -1 when absent, -2 with an error set.
  int64_t Find(PyObject* scope);
  const Scope& At(size_t i) const { return scopes_[i]; }
  size_t ScopeCount() const { return scopes_.size(); }
  Py_ssize_t RowCount() const { return rows_; }
  // Adds a row under scope (borrowed fields, held from now on); *new_scope
  // tells whether the scope had none. 1 added, 0 not held (the scope holds
  // a row of the same scan already: the plain road replaces it), -1.
  int Add(PyObject* scope, const Row& row, bool* new_scope);

 private:
  std::vector<Scope> scopes_;  // in the order first read
  KeySlots<Scope, &Scope::name> slots_;
  Py_ssize_t rows_ = 0;
};

// The rows of one scope, their fields held by the holder (so that they
// outlive the form should it be made plain meanwhile).
class HeldRows {
 public:
  HeldRows() = default;
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;
  ~HeldRows();
  // Holds the rows of scope: 1, 0 when it has none, -1.
  int Hold(StoredRows& rows, PyObject* scope);
  size_t Count() const { return count_; }
  const StoredRows::Row& At(size_t i) const { return i == 0 ? first_ : more_[i - 1]; }

 private:
  StoredRows::Row first_{};
  std::vector<StoredRows::Row> more_;
  size_t count_ = 0;
};

}  // namespace zorezive::nestrecord
