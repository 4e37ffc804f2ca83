// Argument unpacking for METH_FASTCALL | METH_KEYWORDS entry points.
//
// Hot methods take their arguments as a vector; this matches positional and
// keyword arguments against a fixed list of parameter names without building
// a tuple or a dictionary, with errors worded like the interpreter's own.
#pragma once

#include <Python.h>

#include "common/args.h"

namespace vorn {

// Fills out[0..n) with borrowed references for the parameters `names[0..n)`
// (positional-or-keyword, in order), nullptr for those not given. The first
// `required` must be given. Returns false with TypeError set.
inline bool UnpackArgs(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       const char* const* names, Py_ssize_t n, Py_ssize_t required, PyObject** out) {
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes at most %zd positional argument%s (%zd given)", fname, n,
                 n == 1 ? "" : "s", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* const key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t found = -1;
    for (Py_ssize_t i = 0; i < n && found < 0; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) found = i;
    }
    if (found < 0) {
      PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%S'", fname, key);
      return false;
    }
    if (out[found]) {
      PyErr_Format(PyExc_TypeError, "argument for %.200s() given by name ('%s') and position (%zd)", fname,
                   names[found], found + 1);
      return false;
    }
    out[found] = args[nargs + k];
  }
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (!out[i]) {
      PyErr_Format(PyExc_TypeError, "%.200s() missing required argument '%s' (pos %zd)", fname, names[i], i + 1);
      return false;
    }
  }
  return true;
}

// A METH_FASTCALL (or METH_VARARGS | METH_KEYWORDS) function as the
// PyCFunction a PyMethodDef stores.
template <class F>
PyCFunction MethodCast(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace vorn
