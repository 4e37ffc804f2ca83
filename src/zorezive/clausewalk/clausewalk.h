// Internal declarations shared by the files of zorezive.clausewalk.
#pragma once

#include <Python.h>

#include "zorezive/clausewalk/clausewalk_api.h"

namespace zorezive::clausewalk {

using clausewalk_api::CStatement;
using clausewalk_api::CStatementReader;

// Token types the reader acts on (lexfeed's numbering).
enum TokenType : int32_t {
  kString = 3, kNewline = 4, kLpar = 7, kRpar = 8, kLsqb = 9, kRsqb = 10, kLbrace = 26, kRbrace = 27,
};

extern PyTypeObject gStatementType;
int SetUpStatementType(PyObject* module);
int SetUpReaderType(PyObject* module);

PyObject* CalcStmtIndentLevel(PyObject* module, PyObject* args, PyObject* kwargs);

// ---- lexfeed, bound at import ----
int BindLexfeed();
// A new CPythonTokenizer over b"" with the default operators, looked up in
// lexfeed now; nullptr with an exception set.
PyObject* NewPythonTokenizer();
int SetFragment(PyObject* tokenizer, PyObject* fragment);  // 0 or -1
int NextToken(PyObject* tokenizer);                         // 1, 0, or -1 on error
PyObject* GetCurrentToken(PyObject* tokenizer);             // new reference (maybe None) or nullptr
bool TokenComplete(PyObject* tokenizer);
int32_t TokenType(PyObject* tokenizer);

}  // namespace zorezive::clausewalk
