// The operator search: the longest row of the sorted table that matches at
// the cursor.
//
// The table is a list scripts can change, and so are the rows' texts. Each
// tokenizer keeps an index from first byte to the range of rows with that
// first byte; it is checked against the list (same rows, no text assigned
// since) before every search and rebuilt when either changed, so a search
// never reads a stale index. While every row is usable and the rows of each
// first byte stand together, walking that range gives what walking the
// whole table gives; otherwise the whole table is walked.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/pyref.h"
#include "zorezive/lexfeed/lexfeed.h"
#include "zorezive/lexfeed/opsearch.h"

namespace zorezive::lexfeed {

namespace {

using vorn::PyRef;

// Operator texts are a few bytes long: compared inline rather than through
// a library call.
bool SameBytes(const char* a, const char* b, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The walk of the operator search over rows[begin, end): the first row that
// matches is the candidate; later rows that match replace it, until a row
// does not begin with the candidate's text over its text_len bytes. With
// `checked`, the rows are known to be entries with bytes texts (the index
// checked them and nothing changed since).
tOperatorTableEntry* WalkRows(PyObject* const* rows, Py_ssize_t begin, Py_ssize_t end, const char* at,
                              const char* fragment_end, bool checked, bool* failed) {
  PyTypeObject* const entry_type = checked ? nullptr : OperatorEntryType();
  tOperatorTableEntry* candidate = nullptr;
  for (Py_ssize_t i = begin; i < end; ++i) {
    PyObject* const item = rows[i];
    if (!checked && !IsOperatorEntry(item, entry_type)) {
      PyErr_Format(PyExc_TypeError, "Expected tOperatorTableEntry, got %.200s", Py_TYPE(item)->tp_name);
      *failed = true;
      return nullptr;
    }
    tOperatorTableEntry* const row = vorn::As<tOperatorTableEntry>(item);
    if (!checked && (!row->text || !PyBytes_Check(row->text))) {
      PyErr_SetString(PyExc_TypeError, "operator text is None");
      *failed = true;
      return nullptr;
    }
    const Py_ssize_t len = PyBytes_GET_SIZE(row->text);
    const char* const text = PyBytes_AS_STRING(row->text);
    if (candidate) {
      // The text may have been replaced since the row was made: compare no
      // further than it reaches.
      const Py_ssize_t prefix = std::min(candidate->text_len, PyBytes_GET_SIZE(candidate->text));
      if (len < prefix || !SameBytes(text, PyBytes_AS_STRING(candidate->text), prefix)) break;
    }
    if (len > 0 && fragment_end - at >= len && SameBytes(at, text, len)) candidate = row;
  }
  return candidate;
}

// The walk over the rows of one first byte, as WalkRows walks checked rows,
// and where the walk over the whole table would stop: the rows before the
// range cannot match (another first byte, every row usable), and after a
// candidate whose text reaches a byte the first row with another first
// byte ends the walk. Without a candidate, or with one whose compared
// prefix is empty, the walk runs to the table's end (`count`).
struct IndexedWalk {
  tOperatorTableEntry* row;
  Py_ssize_t stop;
};

IndexedWalk WalkIndexedRange(PyObject* const* rows, Py_ssize_t count, RowRange range, const char* at,
                             const char* fragment_end) {
  tOperatorTableEntry* candidate = nullptr;
  Py_ssize_t prefix = 0;  // the candidate's bytes a later row must begin with
  for (Py_ssize_t i = range.begin; i < range.end; ++i) {
    tOperatorTableEntry* const row = vorn::As<tOperatorTableEntry>(rows[i]);
    const Py_ssize_t len = PyBytes_GET_SIZE(row->text);
    const char* const text = PyBytes_AS_STRING(row->text);
    if (candidate && (len < prefix || !SameBytes(text, PyBytes_AS_STRING(candidate->text), prefix))) return {candidate, i};
    if (len > 0 && fragment_end - at >= len && SameBytes(at, text, len)) {
      candidate = row;
      prefix = std::min(candidate->text_len, len);
    }
  }
  const bool ends_at_range = candidate && prefix > 0 && static_cast<Py_ssize_t>(range.end) < count;
  return {candidate, ends_at_range ? static_cast<Py_ssize_t>(range.end) : count};
}

// Whether the index still describes the table: the same rows in the same
// places (the index holds them, so none can have been freed and its memory
// reused), and no text assigned since it was built.
bool IndexIsCurrent(const PythonTokenizerObject* self, PyObject* table) {
  PyObject* const rows = self->index_rows;
  if (!rows || self->index.version != gOperatorTextVersion) return false;
  const Py_ssize_t count = PyList_GET_SIZE(table);
  return count == PyTuple_GET_SIZE(rows) &&
         std::memcmp(PySequence_Fast_ITEMS(table), PySequence_Fast_ITEMS(rows), count * sizeof(PyObject*)) == 0;
}

// The ranges of the rows by first byte; false when some row is unusable
// (the search then reports it) or the rows of one first byte stand apart.
bool FillRanges(PyObject* rows, RowRange (&ranges)[256]) {
  std::memset(ranges, 0, sizeof ranges);
  const Py_ssize_t count = PyTuple_GET_SIZE(rows);
  if (count > static_cast<Py_ssize_t>(UINT32_MAX)) return false;
  PyTypeObject* const entry_type = OperatorEntryType();
  int previous = -1;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const item = PyTuple_GET_ITEM(rows, i);
    if (!IsOperatorEntry(item, entry_type)) return false;
    PyObject* const text = vorn::As<tOperatorTableEntry>(item)->text;
    if (!text || !PyBytes_Check(text) || PyBytes_GET_SIZE(text) == 0) return false;
    const int first = static_cast<unsigned char>(PyBytes_AS_STRING(text)[0]);
    RowRange& range = ranges[first];
    if (first != previous) {
      if (range.end != 0) return false;
      range.begin = static_cast<std::uint32_t>(i);
      previous = first;
    }
    range.end = static_cast<std::uint32_t>(i + 1);
  }
  // A range of one row whose text is its first byte: the walk over it takes
  // the row whatever follows, with the compared prefix its text_len allows.
  for (RowRange& range : ranges) {
    if (range.end - range.begin != 1) continue;
    const auto* const row = vorn::As<tOperatorTableEntry>(PyTuple_GET_ITEM(rows, range.begin));
    if (PyBytes_GET_SIZE(row->text) != 1) continue;
    const bool ends_at_range = row->text_len > 0 && static_cast<Py_ssize_t>(range.end) < count;
    range.one_row_stop = ends_at_range ? range.end : static_cast<std::uint32_t>(count);
  }
  return true;
}

// The packed rows of a table whose ranges FillRanges gave (every text a
// non-empty bytes object); false when the table has too many rows or a
// text longer than a word. A row's `stop` is where the walk ends once the
// row is the candidate: the first later row of its range that does not
// begin with the candidate's compared prefix, else the row after the range
// (none has that first byte), else the table's end; with an empty prefix
// nothing stops the walk before the table's end.
bool PackRows(PyObject* rows, OperatorIndex& index) {
  RowRange (&ranges)[256] = index.ranges;
  PackedRow (&packed)[kPackedRowCount] = index.rows;
  if constexpr (std::endian::native != std::endian::little) return false;
  const Py_ssize_t count = PyTuple_GET_SIZE(rows);
  if (count > static_cast<Py_ssize_t>(kPackedRowCount)) return false;
  auto row_at = [rows](std::uint32_t i) { return vorn::As<tOperatorTableEntry>(PyTuple_GET_ITEM(rows, i)); };
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const text = row_at(static_cast<std::uint32_t>(i))->text;
    const Py_ssize_t len = PyBytes_GET_SIZE(text);
    if (len > 8) return false;
    std::uint64_t word = 0;
    std::memcpy(&word, PyBytes_AS_STRING(text), static_cast<std::size_t>(len));
    packed[i] = {word, len == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * len)) - 1,
                 static_cast<std::uint32_t>(len), 0};
  }
  for (const RowRange& range : ranges) {
    for (std::uint32_t j = range.begin; j < range.end; ++j) {
      const tOperatorTableEntry* const candidate = row_at(j);
      const Py_ssize_t prefix = std::min(candidate->text_len, PyBytes_GET_SIZE(candidate->text));
      std::uint32_t stop = prefix > 0 && static_cast<Py_ssize_t>(range.end) < count ? range.end
                                                                                      : static_cast<std::uint32_t>(count);
      for (std::uint32_t i = j + 1; i < range.end; ++i) {
        PyObject* const text = row_at(i)->text;
        if (PyBytes_GET_SIZE(text) < prefix ||
            !SameBytes(PyBytes_AS_STRING(text), PyBytes_AS_STRING(candidate->text), prefix)) {
          stop = i;
          break;
        }
      }
      packed[j].stop = stop;
    }
  }
  // The rows the walk at each first byte reads: up to the row where it
  // stops after its candidate, whichever row that is; the whole table when
  // it may find none (its first row is not that byte alone).
  for (RowRange& range : ranges) {
    if (range.begin == range.end) {
      range.compared = static_cast<std::uint32_t>(count);  // finds nothing: reads every row
      continue;
    }
    const bool always_found = packed[range.begin].len == 1;
    std::uint32_t compared = always_found ? 0 : static_cast<std::uint32_t>(count);
    for (std::uint32_t j = range.begin; j < range.end; ++j) {
      const std::uint32_t reads = packed[j].stop < count ? packed[j].stop + 1 : static_cast<std::uint32_t>(count);
      compared = std::max(compared, reads);
    }
    range.compared = compared;
  }
  // The bytes past the first of every text, and at each first byte the row
  // the walk gives when the byte after it is none of them: then no row
  // longer than one byte matches, which is what the walk sees with one
  // byte left.
  std::uint64_t (&later_bytes)[4] = index.later_bytes;
  std::fill(std::begin(later_bytes), std::end(later_bytes), 0);
  for (Py_ssize_t i = 0; i < count; ++i) {
    const char* const text = PyBytes_AS_STRING(row_at(static_cast<std::uint32_t>(i))->text);
    for (std::uint32_t k = 1; k < packed[i].len; ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      later_bytes[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
  for (int c = 0; c < 256; ++c) {
    RowRange& range = ranges[c];
    const bool one_row = range.one_row_stop != 0;
    range.later_byte_walks = one_row ? 0 : 1;
    range.short_row = range.begin == range.end ? 0
                      : one_row ? range.begin + 1
                                : WalkPackedWord(index, range, static_cast<std::uint64_t>(c), 1) + 1;  // none: 0
  }
  return true;
}

// Whether every row is exactly a row (no script subclass, so no row holds
// anything but its text, bytes or None).
bool AllPlainRows(PyObject* rows) {
  PyTypeObject* const entry_type = OperatorEntryType();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(rows); ++i) {
    if (!Py_IS_TYPE(PyTuple_GET_ITEM(rows, i), entry_type)) return false;
  }
  return true;
}

// Rebuilds the index over the table as it is now; false with an error set.
// The rows of the old index go to `dropped` rather than being released
// here: the last reference to a row may go with them, and its finalizer may
// change the table, the fragment or the whole tokenizer.
bool RebuildIndex(PythonTokenizerObject* self, PyObject* table, PyRef& dropped) {
  PyRef rows = PyRef::Steal(PyList_AsTuple(table));
  if (!rows) return false;
  self->index.by_first_byte = FillRanges(rows.get(), self->index.ranges);
  self->index.plain_rows = AllPlainRows(rows.get());
  self->table_kept_shared = false;
  self->index.packed = self->index.by_first_byte && PackRows(rows.get(), self->index);
  self->index.version = gOperatorTextVersion;
  dropped = PyRef::Steal(std::exchange(self->index_rows, rows.release()));
  return true;
}

}  // namespace

namespace {

// The search when the index may be stale, or does not go by first byte:
// rebuilds the index if needed, then walks the rows. Runs no script code.
[[gnu::noinline]] tOperatorTableEntry* FindOperatorRowAfresh(PythonTokenizerObject* self, bool* failed,
                                                            PyRef& dropped) {
  PyObject* const table = self->pub.fSortedOpTable;
  const char* const at = self->pub._fNextPtr;
  const char* const end = self->pub._fFragmentEndPtr;
  if (!IndexIsCurrent(self, table) && !RebuildIndex(self, table, dropped)) {
    *failed = true;
    return nullptr;
  }
  PyObject* const* const rows = PySequence_Fast_ITEMS(table);
  if (!self->index.by_first_byte) return WalkRows(rows, 0, PyList_GET_SIZE(table), at, end, false, failed);
  const RowRange range = self->index.ranges[static_cast<unsigned char>(*at)];
  return WalkRows(rows, range.begin, range.end, at, end, true, failed);
}

}  // namespace

// A private list is left out of the collector: it holds only plain rows,
// which refer to nothing but bytes, so it is in no cycle, and untracked it
// is not among the objects the collector hands to scripts. The tokenizer's
// traverse leaves it out too (tokenizer.cpp); handing it out (ShareTable)
// tracks it again.
void KeepTablePrivate(PythonTokenizerObject* self) noexcept {
  PyObject* const table = self->pub.fSortedOpTable;
  PyObject* const rows = self->index_rows;
  self->table_kept_shared = true;
  if (!rows || !self->index.plain_rows || !table || !PyList_CheckExact(table) || Py_REFCNT(table) != 1) return;
  const Py_ssize_t count = PyTuple_GET_SIZE(rows);
  if (PyList_GET_SIZE(table) != count ||
      std::memcmp(PySequence_Fast_ITEMS(table), PySequence_Fast_ITEMS(rows), count * sizeof(PyObject*)) != 0) {
    return;
  }
  if (PyObject_GC_IsTracked(table)) PyObject_GC_UnTrack(table);
  self->table_private = true;
}

void ShareTable(PythonTokenizerObject* self) noexcept {
  PyObject* const table = self->pub.fSortedOpTable;
  if (self->table_private && table && !PyObject_GC_IsTracked(table)) PyObject_GC_Track(table);
  self->table_private = false;
  self->table_kept_shared = false;
}

tOperatorTableEntry* FindOperatorRow(PythonTokenizerObject* self, bool* failed, PyRef& dropped) {
  // Nothing below runs script code, so the list stays as it is.
  PyObject* const indexed = self->index_rows;
  if (indexed && self->index.by_first_byte && self->index.version == gOperatorTextVersion) {
    // The walk over the rows the index was built on; it gives the table's
    // answer when the table still holds those rows up to where it stopped.
    PyObject* const table = self->pub.fSortedOpTable;
    const char* const at = self->pub._fNextPtr;
    const Py_ssize_t count = PyTuple_GET_SIZE(indexed);
    PyObject* const* const rows = &PyTuple_GET_ITEM(indexed, 0);
    const RowRange range = self->index.ranges[static_cast<unsigned char>(*at)];
    if (self->index.packed) {
      tOperatorTableEntry* row;
      if (QuickOperatorRow(self, at, self->pub._fFragmentEndPtr, &row)) return row;
      return FindOperatorRowAfresh(self, failed, dropped);
    }
    const IndexedWalk walk =
        range.one_row_stop
            ? IndexedWalk{vorn::As<tOperatorTableEntry>(rows[range.begin]), static_cast<Py_ssize_t>(range.one_row_stop)}
            : WalkIndexedRange(rows, count, range, at, self->pub._fFragmentEndPtr);
    const Py_ssize_t size = PyList_GET_SIZE(table);
    const Py_ssize_t compared = walk.stop < count ? walk.stop + 1 : count;
    const bool same_rows = walk.stop < count ? size >= compared : size == count;
    if (same_rows &&
        (compared == 0 || std::memcmp(PySequence_Fast_ITEMS(table), rows, compared * sizeof(PyObject*)) == 0)) {
      return walk.row;
    }
  }
  return FindOperatorRowAfresh(self, failed, dropped);
}

}  // namespace zorezive::lexfeed
