// Internal declarations shared by the files of zorezive.stanza.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/stanza/stanza_api.h"

namespace zorezive::stanza {

using stanza_api::CStanza;

// What the module owns.
struct State {
  vorn::PyRef stanza_class;  // CStanza
  vorn::PyRef module_dict;   // read at each call for kErrorTokenPrefix
  std::vector<vorn::PyRef> pairs;  // (token, position) pairs served again (record.cpp)
  vorn::PyRef pair_buffer_class;   // PairBuffer (equivs.cpp)
  vorn::PyRef packed_positions_class;  // PackedPositions (positions.cpp)
  vorn::SmallIntPairs small_positions;  // the shared small (row, column) pairs (positions.cpp)
};
extern vorn::ModuleState<State> gState;

// Creates the line-type constants and kErrorTokenPrefix, exports and
// publishes them.
int SetUpLineTypes(PyObject* module);

// The class of a logical line: its line type (a constant, borrowed) and
// local scope name (None when it names no scope). type is nullptr, with an
// exception set, when the classification failed.
struct LineClass {
  PyObject* type;
  vorn::PyRef local_scope_name;
};

// Classifies a sequence of token texts.
LineClass ClassifyLine(PyObject* toks);

// The same as a new (line type, local scope name) pair, or nullptr with an
// exception set.
PyObject* FindStanzaType(PyObject* toks);

// The module's functions over any object with an fType attribute.
extern PyMethodDef kLineTypeRows[];

// ---- lists of equivalents (equivs.cpp) ----

// Makes the internal PairBuffer class; 0 or -1.
int AddPairBufferClass(PyObject* module);
PyTypeObject* PairBufferClass();

// Appends the pair (name, ibytes) to a list of equivalents, making the list
// on the first append (None before). New reference to None, or nullptr.
PyObject* AppendTo(PyObject*& list, PyObject* name, PyObject* ibytes);

// Keeps (name, info), both plain pair texts, in the field's PairBuffer,
// made on the first append (None before); a field that already holds its
// list takes the pair's UTF-8 form through AppendTo. 0 or -1.
int AppendPlainPairTo(PyObject*& field, PyObject* name, PyObject* info);

// Makes the list of a field that holds a PairBuffer and keeps it there in
// the buffer's place; any other field is left as it is. 0 or -1.
int MakeEquivList(PyObject*& field);

// ---- packed token positions (positions.cpp) ----

// Makes the internal PackedPositions class; 0 or -1.
int AddPackedPositionsClass(PyObject* module);
PyTypeObject* PackedPositionsClass();

// New PackedPositions holding count (row, column) pairs copied from pairs;
// nullptr with an exception set.
PyObject* NewPackedPositions(const int32_t* pairs, Py_ssize_t count);

// Makes CStanza, publishes its table and adds it to the module; 0 or -1.
int AddStanzaClass(PyObject* module);

// Entries bound from the text modules at import.
int BindTextModules();
PyObject* AsStr(PyObject* value);
// The token type number of a whole token text; -1 with an exception set.
int TokenTypeOf(PyObject* text);

}  // namespace zorezive::stanza
