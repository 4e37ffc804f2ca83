/*
 * Turns failed argument unpacking into TypeErrors and finds the parameter a keyword names. The
 * raising helpers set the exception and return false, so a caller such as Params::Unpack can
 * return their result as its own failure. For each keyword, Unpack asks for its index first, then
 * raises the unexpected or duplicate error from that answer. Apart from this, one function caches
 * whether assertions apply and another reports errors that cannot be returned.
 */
#include "common/args.h"

#include <string_view>

namespace vorn {

namespace detail {

bool RaiseArgCount(const char* fname, Py_ssize_t given, Py_ssize_t required, Py_ssize_t total) {
  const char* bound = "exactly";
  Py_ssize_t expected = total;
  if (required != total) {
    // With required 1 and total 5, none given reads "at least 1 positional argument (0 given)" and
    // six given reads "at most 5 positional arguments (6 given)".
    if (given < required) {
      bound = "at least";
      expected = required;
    } else {
      bound = "at most";
    }
  }
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", fname, bound,
               expected, expected == 1 ? "" : "s", given);
  return false;
}

bool RaiseUnexpectedKeyword(const char* fname, PyObject* key) {
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fname);
  } else {
    PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'", fname, key);
  }
  return false;
}

bool RaiseDuplicateKeyword(const char* fname, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%.200s() got multiple values for keyword argument '%U'", fname, key);
  return false;
}

Py_ssize_t FindParam(PyObject* key, const char* const* names, std::size_t n) {
  // No exception is set here: RaiseUnexpectedKeyword checks the key's type again to choose its
  // message.
  if (!PyUnicode_Check(key)) return -1;
  Py_ssize_t size = 0;
  const char* const text = PyUnicode_AsUTF8AndSize(key, &size);
  if (!text) {
    PyErr_Clear();  // not encodable: no parameter has that name
    return -1;
  }
  const std::string_view wanted(text, static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name(names[i]);
    // "start=0" is compared as "start"; without "=", find gives npos and substr keeps the whole
    // name.
    if (name.substr(0, name.find('=')) == wanted) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

}  // namespace detail

bool CheckPositional(const char* fname, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t min, Py_ssize_t max) {
  if (!NoKeywords(fname, kwnames)) return false;
  if (nargs >= min && nargs <= max) return true;
  return detail::RaiseArgCount(fname, nargs, min, max);
}

bool NoKeywords(const char* fname, PyObject* kwargs) {
  if (!kwargs || (PyDict_Check(kwargs) && PyDict_GET_SIZE(kwargs) == 0) ||
      (PyTuple_Check(kwargs) && PyTuple_GET_SIZE(kwargs) == 0)) {
    return true;
  }
  PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", fname);
  return false;
}

#if PY_VERSION_HEX >= 0x030C0000
bool AssertionsEnabled() {
  // The optimisation level is fixed when the interpreter starts.
  // A caller's pending exception is kept across the first reading.
  static const bool enabled = [] {
    PyObject* const pending = PyErr_GetRaisedException();
    PyObject* const flags = PySys_GetObject("flags");  // borrowed
    PyObject* const level = flags ? PyObject_GetAttrString(flags, "optimize") : nullptr;
    // An unreadable flag counts as level 0, so assertions read as on; a failed conversion gives
    // -1, so they read as off.
    const long value = level ? PyLong_AsLong(level) : 0;
    Py_XDECREF(level);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    return value == 0;
  }();
  return enabled;
}
#endif

void ReportUnraisable(const char* qualname) {
  PyObject* const where = PyUnicode_FromString(qualname);
  // Clears the pending error; where is null if the string could not be made, hence the XDECREF.
  PyErr_WriteUnraisable(where);
  Py_XDECREF(where);
}

}  // namespace vorn
