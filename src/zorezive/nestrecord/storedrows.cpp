// StoredRows: a file's stored records as read back, kept natively (see storedrows.h).
#include "zorezive/nestrecord/storedrows.h"

#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {

namespace {

void ReleaseRow(const StoredRows::Row& row) {
  Py_DECREF(row.scan_name);
  Py_DECREF(row.scanned_loc);
  Py_DECREF(row.scanned_scope);
  Py_DECREF(row.blob);
}

StoredRows::Row HoldRow(const StoredRows::Row& row) {
  return {vorn::NewRef(row.scan_name), vorn::NewRef(row.scanned_loc), vorn::NewRef(row.scanned_scope),
          vorn::NewRef(row.blob)};
}

// Releases the references of the scopes taken out of a form.
void ReleaseScopes(std::vector<StoredRows::Scope>& scopes) {
  for (StoredRows::Scope& scope : scopes) {
    ReleaseRow(scope.first);
    if (scope.more) {
      for (const StoredRows::Row& row : *scope.more) ReleaseRow(row);
      delete scope.more;
    }
    Py_DECREF(scope.name);
  }
  scopes.clear();
}

}  // namespace

HeldRows::~HeldRows() {
  for (size_t i = 0; i < count_; ++i) ReleaseRow(At(i));
}

int HeldRows::Hold(StoredRows& rows, PyObject* scope) {
  const int64_t found = rows.Find(scope);
  if (found < 0) return found == -2 ? -1 : 0;
  const StoredRows::Scope& from = rows.At(found);
  first_ = HoldRow(from.first);
  count_ = 1;
  if (from.more) {
    more_.reserve(from.more->size());
    for (const StoredRows::Row& row : *from.more) more_.push_back(HoldRow(row));
    count_ += from.more->size();
  }
  return 1;
}

void StoredRows::Clear() {
  // Emptied before the references go: their release may run code.
  std::vector<Scope> scopes;
  scopes.swap(scopes_);
  slots_.Clear();
  rows_ = 0;
  ReleaseScopes(scopes);
}

int64_t StoredRows::Find(PyObject* scope) {
  if (slots_.Empty()) return -1;
  const Py_hash_t hash = PyObject_Hash(scope);
  return hash == -1 ? -2 : slots_.Find(scopes_, scope, hash);
}

int StoredRows::Add(PyObject* scope, const Row& row, bool* new_scope) {
  const Py_hash_t hash = PyObject_Hash(scope);
  if (hash == -1) return -1;
  const int64_t found = slots_.Find(scopes_, scope, hash);
  if (found == -2) return -1;
  *new_scope = found == -1;
  if (found >= 0) {
    // The plain road compares with each row held: a row of the same scan
    // replaces it there. The fields are inert: no code runs.
    const Scope& known = scopes_[found];
    for (size_t i = 0; i < known.Count(); ++i) {
      const Row& held = known.At(i);
      int same = PyObject_RichCompareBool(held.scan_name, row.scan_name, Py_EQ);
      if (same > 0) same = PyObject_RichCompareBool(held.scanned_loc, row.scanned_loc, Py_EQ);
      if (same > 0) same = PyObject_RichCompareBool(held.scanned_scope, row.scanned_scope, Py_EQ);
      if (same != 0) return same < 0 ? -1 : 0;
    }
  } else if (scopes_.size() >= UINT32_MAX - 1) {
    return 0;
  }
  const Row held = HoldRow(row);
  ++rows_;
  if (found >= 0) {
    Scope& scope_rows = scopes_[found];
    if (!scope_rows.more) scope_rows.more = new std::vector<Row>();
    scope_rows.more->push_back(held);
    return 1;
  }
  scopes_.push_back(Scope{vorn::NewRef(scope), hash, held, nullptr});
  slots_.Added(scopes_);
  return 1;
}

}  // namespace zorezive::nestrecord
