// Argument parsing for the module's functions and constructors: arguments by
// position or by keyword, with the interpreter-style count errors
// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)".
#pragma once

#include <Python.h>

#include <span>

namespace zorezive::lexfeed {

// Fills out[i] (borrowed) for each name; optional arguments that were not
// given are left untouched. Returns false with TypeError set.
inline bool ParseArgs(const char* func, PyObject* args, PyObject* kwargs, std::span<const char* const> names,
                      Py_ssize_t required, PyObject** out) {
  const Py_ssize_t total = static_cast<Py_ssize_t>(names.size());
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  auto count_error = [&](const char* bound, Py_ssize_t expected) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, bound,
                 expected, expected == 1 ? "" : "s", given);
    return false;
  };
  if (given > total) return count_error(required == total ? "exactly" : "at most", total);
  for (Py_ssize_t i = 0; i < given; ++i) out[i] = PyTuple_GET_ITEM(args, i);

  Py_ssize_t from_keywords = 0;
  if (kwargs) {
    for (Py_ssize_t i = given; i < total; ++i) {
      PyObject* const value = PyDict_GetItemString(kwargs, names[i]);
      if (value) {
        out[i] = value;
        ++from_keywords;
      }
    }
    if (from_keywords != PyDict_GET_SIZE(kwargs)) {
      // Some keyword names no parameter or repeats a positional one.
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        Py_ssize_t index = -1;
        for (Py_ssize_t i = 0; i < total && index < 0; ++i) {
          if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0) index = i;
        }
        if (index < 0) {
          PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%S'", func, key);
          return false;
        }
        if (index < given) {
          PyErr_Format(PyExc_TypeError, "%.200s() got multiple values for keyword argument '%S'", func, key);
          return false;
        }
      }
    }
  }
  for (Py_ssize_t i = given; i < required; ++i) {
    if (kwargs && PyDict_GetItemString(kwargs, names[i])) continue;
    return count_error(required == total ? "exactly" : "at least", required);
  }
  return true;
}

}  // namespace zorezive::lexfeed
