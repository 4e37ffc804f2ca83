// Internal declarations shared by the files of zorezive.lexfeed.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/module.h"
#include "common/types.h"
#include "zorezive/lexfeed/lexfeed_api.h"

namespace zorezive::lexfeed {

using lexfeed_api::CPythonTokenizer;
using lexfeed_api::CTokenizer;
using lexfeed_api::tOperatorTableEntry;
using lexfeed_api::tStringState;
using lexfeed_api::tTokenType;

using SmallInts = std::array<vorn::PyRef, 257>;

// Whether obj is bytes. Operator texts and fragments are plain bytes: the
// compare with the bytes type comes first and spares the load of the
// object's type flags (a dependent load on the path to a token's end).
inline bool IsBytes(PyObject* obj) { return PyBytes_CheckExact(obj) || PyBytes_Check(obj); }

// What the module owns.
struct State {
  vorn::PyRef operator_entry_class;    // tOperatorTableEntry
  vorn::PyRef tokenizer_class;         // CTokenizer
  vorn::PyRef python_tokenizer_class;  // CPythonTokenizer
  SmallInts small_ints;  // 0 to 256: the interpreter's cached integers, for the token views
};
extern vorn::ModuleState<State> gState;

// Counts every assignment of a row's text (construction included), so that
// an index built over rows can tell that it may have gone stale.
inline std::uint64_t gOperatorTextVersion = 0;

// Where the rows whose text starts with one byte lie in a sorted table.
struct RowRange {
  std::uint32_t begin;
  std::uint32_t end;
  // Nonzero when the range is one row of one byte: the walk over it always
  // takes that row and stops here (opsearch.cpp).
  std::uint32_t one_row_stop;
  // How many rows, from the table's first, the search at this byte reads
  // (packed tables only): a change to a later row cannot change its answer.
  std::uint32_t compared;
  // Packed tables only: one more than the row an operator of this first
  // byte is when no row longer than one byte can match (the walk's answer
  // then), 0 when there is none; and 1 when a byte after the first that
  // stands in a longer row may make it another row (several rows), 0 when
  // nothing after the first byte matters (one row of one byte).
  std::uint32_t short_row;
  std::uint32_t later_byte_walks;
};

// A row's text as the indexed walk compares it: its bytes as a word, the
// first byte lowest, and where the walk ends once the row is its candidate
// (opsearch.cpp).
struct PackedRow {
  std::uint64_t text;
  std::uint64_t mask;  // ones over the text's bytes
  std::uint32_t len;
  std::uint32_t stop;
};

// Tables up to this many rows, of texts up to eight bytes, are walked on
// their packed rows.
inline constexpr std::size_t kPackedRowCount = 64;

// The first-byte index of a tokenizer's operator table. It holds while the
// table holds exactly the rows of `rows` and no text was assigned since
// `version`; otherwise it is rebuilt before the next operator search.
struct OperatorIndex {
  std::uint64_t version;
  bool by_first_byte;  // false when a row is unusable or one byte's rows are apart: search linearly
  bool packed;         // `rows` holds every row's text (by_first_byte only)
  bool plain_rows;     // every row is exactly a tOperatorTableEntry (no script subclass)
  RowRange ranges[256];
  PackedRow rows[kPackedRowCount];
  // Packed tables only: bit b set when byte b stands past the first byte of
  // some row's text. An operator whose second byte is not among them is
  // one byte long.
  std::uint64_t later_bytes[4];
};

// The token views of a CPythonTokenizer, as bits.
enum TokenView : unsigned { kTypeView = 1, kStartView = 2, kEndView = 4 };

// CPythonTokenizer with what only this module reads: the script views of
// the token fields (kept equal to them, so that reading one makes nothing)
// and the operator index.
struct PythonTokenizerObject {
  CPythonTokenizer pub;
  PyObject* tok_type_view;
  PyObject* tok_start_view;
  PyObject* tok_end_view;
  unsigned owned_views;  // the views that hold a reference (tokenizer.cpp)
  PyObject* index_rows;  // tuple of the table's rows when the index was built, or nullptr
  // The table list is held by the tokenizer alone and nobody has been handed
  // it since it was last found equal to `index_rows` (opsearch.cpp): only
  // then is it left out of the collector.
  bool table_private;
  bool table_kept_shared;  // the last try to make it private failed: none again until the index or holder changes
  OperatorIndex index;
  PyObject* spare_bytes[2];  // bytes objects handed out last, or nullptrs (tokenbytes.cpp)
};

// opsearch.cpp
// The row of the longest operator at the cursor. Returns the row, or nullptr
// (no error) when none matches, or nullptr with `*failed` and an error set.
// Runs no script code: the rows an index rebuilt on the way lets go of are
// handed to `dropped`, whose release may (a row's finalizer); the caller
// releases them once it has read the row, and reads the tokenizer afresh.
tOperatorTableEntry* FindOperatorRow(PythonTokenizerObject* self, bool* failed, vorn::PyRef& dropped);
// Keeps the table private when nobody else holds it and it holds exactly the
// indexed rows (called once its rows were found to be the indexed ones).
void KeepTablePrivate(PythonTokenizerObject* self) noexcept;
// The table goes back to the collector and to the per-search check: it is
// handed out, replaced or cleared.
void ShareTable(PythonTokenizerObject* self) noexcept;

// tokenbytes.cpp
// The n bytes at start (inside the tokenizer's fragment) as a bytes object:
// a new reference, or nullptr with an error set.
PyObject* TokenBytes(PythonTokenizerObject* self, const char* start, Py_ssize_t n);
// Drops the kept bytes objects (at dealloc: bytes form no cycles).
void ReleaseTokenBytes(PythonTokenizerObject* self) noexcept;

// optable.cpp
int AddOperatorEntryClass(PyObject* module);
inline PyTypeObject* OperatorEntryType() { return vorn::AsType(gState->operator_entry_class); }
inline bool IsOperatorEntry(PyObject* obj, PyTypeObject* entry_type) { return PyObject_TypeCheck(obj, entry_type); }
// Every token type as a plain module integer; 0 or -1.
int AddTokenTypes(PyObject* module);
// The default operator table, a new list of rows.
PyObject* MakeDefaultOperators();

// tokenizer.cpp
int AddTokenizerClasses(PyObject* module);

// charclass.cpp: the module's functions.
extern PyMethodDef kCharClassRows[];

}  // namespace zorezive::lexfeed
