// Internal declarations shared by the files of zorezive.lexfeed.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "common/types.h"
#include "zorezive/lexfeed/lexfeed_api.h"

namespace zorezive::lexfeed {

using lexfeed_api::CPythonTokenizer;
using lexfeed_api::CTokenizer;
using lexfeed_api::tOperatorTableEntry;
using lexfeed_api::tStringState;
using lexfeed_api::tTokenType;

// What the module owns.
struct State {
  vorn::PyRef operator_entry_class;    // tOperatorTableEntry
  vorn::PyRef tokenizer_class;         // CTokenizer
  vorn::PyRef python_tokenizer_class;  // CPythonTokenizer
};
extern vorn::ModuleState<State> gState;

// optable.cpp
int AddOperatorEntryClass(PyObject* module);
inline PyTypeObject* OperatorEntryType() { return vorn::AsType(gState->operator_entry_class); }
inline bool IsOperatorEntry(PyObject* obj, PyTypeObject* entry_type) { return PyObject_TypeCheck(obj, entry_type); }
// Converts a script integer to a token type: 0, or -1 with OverflowError
// or TypeError set.
int ConvertTokenType(PyObject* value, tTokenType* out);
// The default operator table, a new list of rows.
PyObject* MakeDefaultOperators();

// tokenizer.cpp
int AddTokenizerClasses(PyObject* module);

// The names of the token types, in value order, for the module's integers.
struct TokenTypeName {
  const char* name;
  tTokenType value;
};
extern const TokenTypeName kTokenTypeNames[59];

}  // namespace zorezive::lexfeed
