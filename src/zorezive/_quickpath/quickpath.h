// Internals shared by the files of zorezive._quickpath.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "parsetools/stanza_table.h"
#include "zorezive/_quickpath/_quickpath_api.h"

namespace zorezive::_quickpath {

using _quickpath_api::BytesTokenizerObject;
using _quickpath_api::LoggerObject;
using _quickpath_api::tInfoBytesSlice;
using _quickpath_api::tNonNestedStruct;

// Released cursors of CBytesTokenizer itself (not of subclasses), kept for
// reuse: raw memory that holds no references, not even to the class. What
// is left is freed with the state.
class CursorFreeList {
 public:
  CursorFreeList() = default;
  CursorFreeList(const CursorFreeList&) = delete;
  CursorFreeList& operator=(const CursorFreeList&) = delete;
  ~CursorFreeList() {
    while (count_ > 0) PyObject_GC_Del(cells_[--count_]);
  }

  // A released cursor's memory, or nullptr when none is kept.
  PyObject* Take() noexcept { return count_ > 0 ? cells_[--count_] : nullptr; }
  // Keeps the memory of an untracked cursor; false when the list is full.
  bool Keep(PyObject* cursor) noexcept {
    if (count_ >= kMax) return false;
    cells_[count_++] = cursor;
    return true;
  }

 private:
  static constexpr int kMax = 10;
  PyObject* cells_[kMax] = {};
  int count_ = 0;
};

// What the module owns.
struct State {
  vorn::PyRef bytes_tokenizer_class;  // CBytesTokenizer
  vorn::PyRef logger_class;           // CLogger
  CursorFreeList free_cursors;
};
extern vorn::ModuleState<State> gState;

// The token-type function of the logical-line parser's function table, taken
// at import and kept for the life of the process.
inline parsetools::stanza_table::TokenTypeFn gStanzaTokenType = nullptr;

// The clock, exported by address as "__TimeFunc": None until the import has
// finished, then time.time. Importers read the variable itself, so it lives
// as long as the process rather than in the module's state.
inline PyObject* TimeFunc = nullptr;

// Token positions are 32-bit: a longer text is refused with OverflowError
// rather than given wrapped positions. 0 or -1.
inline int CheckWindowSize(Py_ssize_t length) {
  if (length <= parsetools::kMaxWindowSize) return 0;
  PyErr_SetString(PyExc_OverflowError, "text too long for the byte tokenizer");
  return -1;
}

// tokens.cpp: the exported token entries, and the rows of their script forms.
int GetTokenType(PyObject* s, Py_ssize_t start, int skip_error_prefix);
PyObject* Tokenize(PyObject* s, PyObject* start_list);
Py_ssize_t GetTokenEnd(PyObject* s, Py_ssize_t start);
Py_ssize_t GetTokenEndUtf8PtrAndLen(const char* text, Py_ssize_t length, Py_ssize_t start);
extern PyMethodDef kTokenRows[];

// cursor.cpp: makes CBytesTokenizer, publishes its table and adds it to the module.
int AddBytesTokenizerClass(PyObject* module);

// infobytes.cpp
Py_ssize_t FindStringEndNonNested(tNonNestedStruct* s, Py_ssize_t pos);
PyObject* JoinSortedInfoBytes(PyObject* info1, PyObject* info2);

// primitives.cpp: the rows of the script forms of the small inline primitives.
extern PyMethodDef kPrimitiveRows[];

// timelog.cpp: makes CLogger and adds it to the module; the rows of the clock's script forms.
int AddLoggerClass(PyObject* module);
extern PyMethodDef kTimeRows[];

// stanzalist.cpp: the rows of the searches of logical-line lists.
extern PyMethodDef kStanzaListRows[];

}  // namespace zorezive::_quickpath
