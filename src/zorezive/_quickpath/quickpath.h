// Internals shared by the files of zorezive._quickpath.
#pragma once

#include <Python.h>

#include "_quickpath_api.h"

namespace zorezive::_quickpath {

using _quickpath_api::BytesTokenizerObject;
using _quickpath_api::LoggerObject;
using _quickpath_api::tInfoBytesSlice;
using _quickpath_api::tNonNestedStruct;

// The token-type function of the logical-line parser's function table.
using StanzaTokenTypeFn = int (*)(PyObject* tok, int skip_error_prefix);
inline StanzaTokenTypeFn gStanzaTokenType = nullptr;

// The clock (None until the import has finished).
inline PyObject* gTimeFunc = nullptr;

// Whether the interpreter runs with assertions on.
bool AssertionsOn();

// Token positions are 32-bit: a longer text is refused with OverflowError
// rather than given wrapped positions. 0 or -1.
inline int CheckWindowSize(Py_ssize_t length) {
  if (length <= parsetools::kMaxWindowSize) return 0;
  PyErr_SetString(PyExc_OverflowError, "text too long for the byte tokenizer");
  return -1;
}

// tokens.cpp
int GetTokenType(PyObject* s, Py_ssize_t start, int skip_error_prefix);
PyObject* Tokenize(PyObject* s, PyObject* start_list);
Py_ssize_t GetTokenEnd(PyObject* s, Py_ssize_t start);
Py_ssize_t GetTokenEndUtf8PtrAndLen(const char* text, Py_ssize_t length, Py_ssize_t start);
PyObject* GetTokenTypeScript(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* TokenizeScript(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* GetTokenEndScript(PyObject* module, PyObject* args, PyObject* kwargs);

// cursor.cpp
extern PyTypeObject BytesTokenizerType;
int ReadyBytesTokenizer();

// infobytes.cpp
Py_ssize_t FindStringEndNonNested(tNonNestedStruct* s, Py_ssize_t pos);
PyObject* JoinSortedInfoBytes(PyObject* info1, PyObject* info2);

// primitives.cpp: script forms of the small inline primitives.
PyObject* StrInStrScript(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* IsAlnumScript(PyObject* module, PyObject* c);
PyObject* IsDigitScript(PyObject* module, PyObject* c);
PyObject* PySetInplaceOrScript(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* ULongLongValueForDoubleBitsScript(PyObject* module, PyObject* d);
PyObject* DoubleValueForULongLongBitsScript(PyObject* module, PyObject* n);
PyObject* DoubleValueForPyIntBitsScript(PyObject* module, PyObject* n);
PyObject* LocationsEqualScript(PyObject* module, PyObject* args, PyObject* kwargs);

// timelog.cpp
extern PyTypeObject LoggerType;
int ReadyLogger();
PyObject* GetNowTimeScript(PyObject* module, PyObject* unused);
PyObject* OutOfTimeScript(PyObject* module, PyObject* end_time);

// stanzalist.cpp
PyObject* IndexForLinenoScript(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* FindIndexOfLogicalScript(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace zorezive::_quickpath
