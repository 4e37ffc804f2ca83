// Internal declarations shared by the files of zorezive.lexfeed.
#pragma once

#include <Python.h>

#include "lexfeed_api.h"

namespace zorezive::lexfeed {

using lexfeed_api::CPythonTokenizer;
using lexfeed_api::CTokenizer;
using lexfeed_api::tOperatorTableEntry;
using lexfeed_api::tStringState;
using lexfeed_api::tTokenType;

// optable.cpp
extern PyTypeObject OperatorEntryType;
int ReadyOperatorEntryType();
inline bool IsOperatorEntry(PyObject* obj) { return PyObject_TypeCheck(obj, &OperatorEntryType); }
// Converts a script integer to a token type: 0, or -1 with OverflowError
// or TypeError set.
int ConvertTokenType(PyObject* value, tTokenType* out);
// The default operator table, a new list of rows.
PyObject* MakeDefaultOperators();

// tokenizer.cpp
extern PyTypeObject TokenizerType;
extern PyTypeObject PythonTokenizerType;
int ReadyTokenizerTypes();
extern const lexfeed_api::CTokenizerOps kTokenizerOps;
extern const lexfeed_api::CPythonTokenizerOps kPythonTokenizerOps;

// The names of the token types, in value order, for the module's integers.
struct TokenTypeName {
  const char* name;
  tTokenType value;
};
extern const TokenTypeName kTokenTypeNames[59];

}  // namespace zorezive::lexfeed
