// What the node walker's statement visits (imports, assignments,
// definitions, declarations, return, yield and except) share: names as
// bytes and the reading of sequence targets.
//
// The visits read a node through its class's table: the dispatch and the
// script faces hand each visit a node of the class it takes.
#pragma once

#include <Python.h>

#include <string_view>

#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe::statements {

// The bytes of a bytes object (which the caller has checked).
inline std::string_view BytesView(PyObject* bytes) {
  return {PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes))};
}

// A name or info as UTF-8 bytes (a new reference): text is encoded, bytes
// pass; anything else (None included) is a TypeError naming `what`.
inline PyObject* Utf8Bytes(PyObject* value, const char* what) {
  if (PyBytes_Check(value)) return NewRef(value);
  if (PyUnicode_Check(value)) return PyUnicode_AsUTF8String(value);
  PyErr_Format(PyExc_TypeError, "%.50s must be str or bytes, not %.50s", what, Py_TYPE(value)->tp_name);
  return nullptr;
}

// A module constant of the builtin instance names (kListInstanceName,
// kTupleInstanceName, ...), borrowed; nullptr with an error set.
inline PyObject* InstanceName(const char* constant) {
  PyObject* const name = PyDict_GetItemString(gState->module_dict.get(), constant);
  if (!name) PyErr_SetString(PyExc_AttributeError, constant);
  return name;
}

// A binding target that unpacks its value: an unbracketed list of targets
// or a bracketed one.
inline bool IsSequenceTarget(PyObject* node) {
  return IsA(node, Roster::kTestListStarExpr) || IsA(node, Roster::kAtom);
}

// The element count and elements of a sequence target or value, through the
// node's own table.
inline int32_t SubExprCount(PyObject* seq) {
  return TableOf<api::CExpressionOps>(AsNode(seq))->GetSubExprCount(AsNode(seq));
}
inline PyObject* SubExpr(PyObject* seq, int32_t i) {
  return TableOf<api::CExpressionOps>(AsNode(seq))->GetSubExpr(AsNode(seq), i);
}

}  // namespace zorezive::treeprobe::statements
