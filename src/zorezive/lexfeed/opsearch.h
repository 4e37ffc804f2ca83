// The operator search's fast road, inline in the tokenizer's reading of a
// token: a table of packed rows, unchanged since its index was built, is
// searched without reading a row or text object (opsearch.cpp has the rest).
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

// The eight bytes from `at` as one word, the first byte lowest, zeros past
// the fragment's end. A fragment is the data of a bytes object, which
// stands well over eight bytes into the object, so a word that ends at the
// fragment's end lies inside the object.
static_assert(offsetof(PyBytesObject, ob_sval) >= 8);

inline std::uint64_t WordAt(const char* at, Py_ssize_t left) {
  const Py_ssize_t back = left < 8 ? 8 - left : 0;
  std::uint64_t word;
  std::memcpy(&word, at - back, sizeof word);
  return word >> (back * 8);
}

// The walk of the operator search over the packed rows of one first byte:
// the first row that matches is the candidate, later rows that match replace
// it, until the row where the candidate's walk stops. The row's index, or
// UINT32_MAX when none matches. `word` holds the `left` bytes at the cursor
// (up to eight; zeros past them).
inline std::uint32_t WalkPackedWord(const OperatorIndex& index, RowRange range, std::uint64_t word, Py_ssize_t left) {
  std::uint32_t candidate = UINT32_MAX;
  for (std::uint32_t i = range.begin; i < range.end; ++i) {
    if (candidate != UINT32_MAX && i == index.rows[candidate].stop) break;
    const PackedRow& row = index.rows[i];
    if (row.len <= static_cast<std::uint64_t>(left) && (word & row.mask) == row.text) candidate = i;
  }
  return candidate;
}

inline std::uint32_t WalkPackedRows(const OperatorIndex& index, RowRange range, const char* at, Py_ssize_t left) {
  return WalkPackedWord(index, range, WordAt(at, left), left);
}

// Whether byte c stands past the first byte of some packed row's text.
inline bool IsLaterByte(const OperatorIndex& index, unsigned char c) {
  return (index.later_bytes[c >> 6] >> (c & 63)) & 1;
}

// Whether the rows the walk at a byte of `range` reads are those the index
// was built on (a change elsewhere changes nothing there); the table may
// become private on the way.
[[gnu::noinline]] inline bool SharedTableHoldsRows(PythonTokenizerObject* self, RowRange range) {
  PyObject* const indexed = self->index_rows;
  PyObject* const table = self->pub.fSortedOpTable;
  const Py_ssize_t count = PyTuple_GET_SIZE(indexed);
  if (PyList_GET_SIZE(table) < static_cast<Py_ssize_t>(range.compared) ||
      (range.compared == count && PyList_GET_SIZE(table) != count) ||
      std::memcmp(reinterpret_cast<PyListObject*>(table)->ob_item, &PyTuple_GET_ITEM(indexed, 0),
                  range.compared * sizeof(PyObject*)) != 0) {
    return false;
  }
  if (Py_REFCNT(table) == 1 && !self->table_kept_shared) KeepTablePrivate(self);
  return true;
}

// The indexed row of the longest operator at `at` among the rows of its
// first byte's range, or nullptr when none matches.
[[gnu::always_inline]] inline tOperatorTableEntry* IndexedRowAt(const PythonTokenizerObject* self, RowRange range,
                                                              const char* at, const char* end) {
  std::uint32_t found = range.begin;
  if (!range.one_row_stop) found = WalkPackedRows(self->index, range, at, end - at);
  return found == UINT32_MAX ? nullptr : vorn::As<tOperatorTableEntry>(PyTuple_GET_ITEM(self->index_rows, found));
}

// The row of the longest operator at `at`, when the packed index still
// describes the tokenizer's table: true with `*row` the row or nullptr (no
// row matches). False when the search must take the general road
// (FindOperatorRow). Runs no script code.
//
// Scripts may change the table's list in place between any two tokens, and
// a list keeps no count of its changes: only its rows prove it unchanged.
// While the tokenizer alone holds the list and has handed it to nobody
// since its rows were last found to be the indexed ones (`table_private`),
// nothing can have changed it, and the rows are not compared.
[[gnu::always_inline]] inline bool QuickOperatorRow(PythonTokenizerObject* self, const char* at, const char* end,
                             tOperatorTableEntry** row) {
  PyObject* const indexed = self->index_rows;
  if (!indexed || !self->index.packed || self->index.version != gOperatorTextVersion) return false;
  const RowRange range = self->index.ranges[static_cast<unsigned char>(*at)];
  if (!self->table_private && !SharedTableHoldsRows(self, range)) return false;
  *row = IndexedRowAt(self, range, at, end);
  return true;
}

// Whether the packed index describes a private table, so that the rows of
// any first byte are searched with no call and no compare with the table
// (IndexedRowAt).
inline bool PrivateIndexHolds(const PythonTokenizerObject* self) {
  return self->table_private && self->index_rows && self->index.packed && self->index.version == gOperatorTextVersion;
}

}  // namespace zorezive::lexfeed
