// Internals shared by the files of the parsetools.stanza stand-in.
#pragma once

#include <Python.h>

#include <vector>

#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"

namespace parsetools::stanza {

// What the module owns.
struct State {
  vorn::PyRef create_function;  // registered with SetLogicalCreateFunction, or empty
  vorn::PyRef parser_class;     // CStanzaParser
  vorn::SmallIntPairs positions;  // the shared small (row, column) pairs, each made when first asked
};
extern vorn::ModuleState<State> gState;

// The text that marks an error token's text.
inline constexpr char kErrorTokenPrefix[] = "<errortoken> ";

// Type id of the token at the start of the bytes object tok, skipping the
// error-token prefix when asked; 0 for an empty text, -1 with an exception
// set for a tok that is not bytes. The table's token-type entry.
int GetTokenTypeOfBytes(PyObject* tok, int skip_error_prefix);

// The function table published in the "kStanzaFunctionTable" capsule.
void* const* FunctionTable();

// The callable that makes one logical-line record (borrowed; may be null).
PyObject* LogicalCreateFunction();

// Makes the parser class and adds it to the module; 0 or -1.
int AddParserType(PyObject* module);

PyObject* CreateStanzaParser(PyObject* module, PyObject* unused);

}  // namespace parsetools::stanza
