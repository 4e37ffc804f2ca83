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

// What the module owns.
struct State {
  vorn::PyRef bytes_tokenizer_class;  // CBytesTokenizer
  vorn::PyRef logger_class;           // CLogger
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

// tokens.cpp: the exported entries and their script forms.
int GetTokenType(PyObject* s, Py_ssize_t start, int skip_error_prefix);
PyObject* Tokenize(PyObject* s, PyObject* start_list);
Py_ssize_t GetTokenEnd(PyObject* s, Py_ssize_t start);
Py_ssize_t GetTokenEndUtf8PtrAndLen(const char* text, Py_ssize_t length, Py_ssize_t start);
PyObject* GetTokenTypeScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* TokenizeScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* GetTokenEndScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// cursor.cpp: makes CBytesTokenizer, publishes its table and adds it to the module.
int AddBytesTokenizerClass(PyObject* module);

// infobytes.cpp
Py_ssize_t FindStringEndNonNested(tNonNestedStruct* s, Py_ssize_t pos);
PyObject* JoinSortedInfoBytes(PyObject* info1, PyObject* info2);

// primitives.cpp: script forms of the small inline primitives.
PyObject* StrInStrScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* IsAlnumScript(PyObject* module, PyObject* c);
PyObject* IsDigitScript(PyObject* module, PyObject* c);
PyObject* PySetInplaceOrScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ULongLongValueForDoubleBitsScript(PyObject* module, PyObject* d);
PyObject* DoubleValueForULongLongBitsScript(PyObject* module, PyObject* n);
PyObject* DoubleValueForPyIntBitsScript(PyObject* module, PyObject* n);
PyObject* LocationsEqualScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// timelog.cpp: makes CLogger and adds it to the module; the clock's script forms.
int AddLoggerClass(PyObject* module);
PyObject* GetNowTimeScript(PyObject* module, PyObject* unused);
PyObject* OutOfTimeScript(PyObject* module, PyObject* end_time);

// stanzalist.cpp
PyObject* IndexForLinenoScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* FindIndexOfLogicalScript(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace zorezive::_quickpath
