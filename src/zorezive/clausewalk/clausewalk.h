// Internal declarations shared by the files of zorezive.clausewalk.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "common/types.h"
#include "zorezive/clausewalk/clausewalk_api.h"

namespace zorezive::clausewalk {

using clausewalk_api::CStatement;
using clausewalk_api::CStatementReader;
using clausewalk_api::kFailedAnswer;

// What the module owns.
struct State {
  vorn::PyRef statement_class;  // CStatement
  vorn::PyRef reader_class;     // CStatementReader
  vorn::PyRef lexfeed_module;   // where each reader looks up its tokenizer class and operators
  vorn::PyRef line_feed;        // b"\n", the line-end token the reader reports itself
};
extern vorn::ModuleState<State> gState;

// Token types the reader acts on (lexfeed's numbering).
enum TokenType : int32_t {
  kString = 3, kNewline = 4, kLpar = 7, kRpar = 8, kLsqb = 9, kRsqb = 10, kLbrace = 26, kRbrace = 27,
};

inline PyTypeObject* StatementType() { return vorn::AsType(gState->statement_class); }

int AddStatementClass(PyObject* module);
// A new CStatement with every object field None, as CStatement() makes it.
PyObject* NewStatementRecord();
int AddReaderClass(PyObject* module);

// indent.cpp: the module's functions.
extern PyMethodDef kIndentRows[];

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
