// Script forms of the small primitives that importers compile in.
#include "quickpath.h"

namespace zorezive::_quickpath {
namespace {

namespace api = _quickpath_api;

// An integer in the signed byte range; false with an exception set.
bool AsSignedChar(PyObject* value, char* out) {
  const long c = PyLong_AsLong(value);
  if (c == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  } else if (c >= -128 && c <= 127) {
    *out = static_cast<char>(c);
    return true;
  }
  PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
  return false;
}

PyObject* FromBoolResult(int result) {
  if (result < 0) return nullptr;
  return PyBool_FromLong(result);
}

}  // namespace

PyObject* StrInStrScript(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"sub", "whole", nullptr};
  PyObject *sub = nullptr, *whole = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:StrInStr", const_cast<char**>(kKeywords), &sub, &whole)) {
    return nullptr;
  }
  return FromBoolResult(api::StrInStr(sub, whole));
}

PyObject* IsAlnumScript(PyObject* /*module*/, PyObject* c) {
  char ch;
  if (!AsSignedChar(c, &ch)) return nullptr;
  return PyBool_FromLong(api::IsAlnum(ch));
}

PyObject* IsDigitScript(PyObject* /*module*/, PyObject* c) {
  char ch;
  if (!AsSignedChar(c, &ch)) return nullptr;
  return PyBool_FromLong(api::IsDigit(ch));
}

PyObject* PySetInplaceOrScript(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"set_obj", "to_add", nullptr};
  PyObject *set_obj = nullptr, *to_add = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:PySet_InplaceOr", const_cast<char**>(kKeywords), &set_obj,
                                   &to_add)) {
    return nullptr;
  }
  return FromBoolResult(api::PySet_InplaceOr(set_obj, to_add));
}

PyObject* ULongLongValueForDoubleBitsScript(PyObject* /*module*/, PyObject* d) {
  const double value = PyFloat_AsDouble(d);
  if (value == -1.0 && PyErr_Occurred()) return nullptr;
  return PyLong_FromUnsignedLongLong(api::ULongLongValueForDoubleBits(value));
}

PyObject* DoubleValueForULongLongBitsScript(PyObject* /*module*/, PyObject* n) {
  if (PyLong_Check(n) && _PyLong_Sign(n) < 0) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned PY_LONG_LONG");
    return nullptr;
  }
  const unsigned long long bits = PyLong_AsUnsignedLongLong(n);
  if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(api::DoubleValueForULongLongBits(bits));
}

PyObject* DoubleValueForPyIntBitsScript(PyObject* /*module*/, PyObject* n) {
  const double value = api::DoubleValueForPyIntBits(n);
  if (value == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(value);
}

PyObject* LocationsEqualScript(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"loc1", "loc2", nullptr};
  PyObject *loc1 = nullptr, *loc2 = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:LocationsEqual", const_cast<char**>(kKeywords), &loc1, &loc2)) {
    return nullptr;
  }
  return PyBool_FromLong(api::LocationsEqual(loc1, loc2));
}

}  // namespace zorezive::_quickpath
