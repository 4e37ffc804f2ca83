// Argument checks whose errors read like the interpreter's own.
#pragma once

#include <Python.h>

namespace vorn {

// TypeError "Expected %.16s, got %.200s": `expected` names the wanted type
// as the message shows it ("unicode", "bytes", a class name).
inline void RaiseExpected(const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

// Accepts exactly `type` (and None when allow_none); a subclass instance is
// refused like any other type: TypeError "Expected %.16s, got %.200s".
inline bool CheckExactArg(PyObject* value, PyTypeObject* type, bool allow_none) {
  if (Py_TYPE(value) == type || (allow_none && value == Py_None)) return true;
  RaiseExpected(type->tp_name, value);
  return false;
}

// TypeError "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
// for an argument that must be exactly `type` (or None when allow_none).
inline bool CheckNamedArg(PyObject* value, PyTypeObject* type, const char* name, bool allow_none) {
  if (Py_TYPE(value) == type || (allow_none && value == Py_None)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

// Converts an index-like object to Py_ssize_t; -1 with an error set on failure.
inline Py_ssize_t AsSsize(PyObject* value) {
  return PyNumber_AsSsize_t(value, PyExc_OverflowError);
}

// For native functions whose numeric result has no failure value: reports the
// pending error through the unraisable-error hook under `qualname`.
inline void ReportUnraisable(const char* qualname) {
  PyObject* where = PyUnicode_FromString(qualname);
  PyErr_WriteUnraisable(where);
  Py_XDECREF(where);
}

}  // namespace vorn
