// Internal declarations shared by the files of zorezive.stanza.
#pragma once

#include <Python.h>

#include "zorezive/stanza/stanza_api.h"

namespace zorezive::stanza {

using stanza_api::CStanza;

// Indexes of the line-type constants, in the order of kLineTypeNames.
enum LineType : int {
  kUnknown, kClassDef, kFunctionDef, kStringExpression, kAssignment, kIfBeginning, kElseBeginning,
  kWhileBeginning, kForBeginning, kPass, kRaise, kTry, kExcept, kFinally, kAssert, kReturn, kImport,
  kFromImport, kPrint, kDelete, kElifBeginning, kComment, kBlankLine, kBreak, kContinue, kWith,
};

// The exported variables: interned str objects, set once at import.
extern PyObject* gLineTypes[stanza_api::kLineTypeCount];
inline PyObject* LineTypeText(LineType t) { return gLineTypes[t]; }

// Creates the constants and kErrorTokenPrefix, exports and publishes them.
int SetUpLineTypes(PyObject* module);

// Classifies a sequence of token texts: a new (line type, local scope name)
// pair, or nullptr with an exception set.
PyObject* FindStanzaType(PyObject* toks);

// Module functions over any object with an fType attribute.
PyObject* IsWhitespaceLogical(PyObject* module, PyObject* logical);
PyObject* IsScopeStartLogical(PyObject* module, PyObject* logical);

// Makes CStanza ready, publishes its table and adds it to the module; the
// new class is returned as a new reference.
PyTypeObject* SetUpStanzaType(PyObject* module);

// The module's namespace, read at each call for kErrorTokenPrefix.
extern PyObject* gModuleDict;

// Entries bound from the text modules at import.
int BindTextModules();
PyObject* AsStr(PyObject* value);
// The token type number of a whole token text; -1 with an exception set.
int TokenTypeOf(PyObject* text);

}  // namespace zorezive::stanza
