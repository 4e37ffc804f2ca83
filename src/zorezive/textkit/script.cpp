// Script-visible forms of the native entries: argument parsing only.
#include <climits>

#include "common/args.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

namespace {

// Parses (s, start=0, end=<to the end>) given by position or keyword.
// Plain positional calls, the common case, skip the keyword machinery.
bool ParseTextRange(PyObject* args, PyObject* kwargs, const char* format, PyObject** s, Py_ssize_t* start,
                    Py_ssize_t* end) {
  *start = 0;
  *end = textkit_api::kToEnd;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (!kwargs && nargs >= 1 && nargs <= 3) {
    *s = PyTuple_GET_ITEM(args, 0);
    if (nargs >= 2 && (*start = vorn::AsSsize(PyTuple_GET_ITEM(args, 1))) == -1 && PyErr_Occurred()) return false;
    if (nargs == 3 && (*end = vorn::AsSsize(PyTuple_GET_ITEM(args, 2))) == -1 && PyErr_Occurred()) return false;
    return true;
  }
  static const char* keywords[] = {"s", "start", "end", nullptr};
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), s, start, end);
}

// Parses (s, <integer named name>) given by position or keyword.
bool ParseTextIndex(PyObject* args, PyObject* kwargs, const char* format, const char* name, PyObject** s,
                    Py_ssize_t* index) {
  const char* keywords[] = {"s", name, nullptr};
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), s, index);
}

PyObject* SizeResult(Py_ssize_t value) { return value < 0 ? nullptr : PyLong_FromSsize_t(value); }

}  // namespace

PyObject* PyAsUtf8(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t start, end;
  if (!ParseTextRange(args, kwargs, "O|nn:AsUtf8", &s, &start, &end)) return nullptr;
  return AsUtf8(s, start, end);
}

PyObject* PyAsUnicode(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t start, end;
  if (!ParseTextRange(args, kwargs, "O|nn:AsUnicode", &s, &start, &end)) return nullptr;
  return AsUnicode(s, start, end);
}

PyObject* PyAsStr(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t start, end;
  if (!ParseTextRange(args, kwargs, "O|nn:AsStr", &s, &start, &end)) return nullptr;
  return AsStr(s, start, end);
}

PyObject* PyUtf8Len(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t start, end;
  if (!ParseTextRange(args, kwargs, "O|nn:Utf8Len", &s, &start, &end)) return nullptr;
  return SizeResult(Utf8Len(s, start, end));
}

PyObject* PyCharLen(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t start, end;
  if (!ParseTextRange(args, kwargs, "O|nn:CharLen", &s, &start, &end)) return nullptr;
  return SizeResult(CharLen(s, start, end));
}

PyObject* PyIsUtf8LeadByte(PyObject*, PyObject* arg) {
  const vorn::PyRef index = vorn::PyRef::Steal(PyNumber_Index(arg));
  if (!index) return nullptr;
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  if (overflow != 0 || value < SCHAR_MIN || value > SCHAR_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
    return nullptr;
  }
  return PyBool_FromLong(IsUtf8LeadByte(static_cast<signed char>(value)));
}

PyObject* PyCharOffsetForUtf8Offset(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t offset;
  if (!ParseTextIndex(args, kwargs, "On:CharOffsetForUtf8Offset", "offset", &s, &offset)) return nullptr;
  return SizeResult(CharOffsetForUtf8Offset(s, offset));
}

PyObject* PyBytesForInteger(PyObject*, PyObject* arg) {
  const Py_ssize_t i = vorn::AsSsize(arg);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  return BytesForInteger(i);
}

// Slices through the object's own slicing, so bytes give bytes, not an int.
PyObject* PyGetOneByteForPythonCode(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t i;
  if (!ParseTextIndex(args, kwargs, "On:_GetOneByteForPythonCode", "i", &s, &i)) return nullptr;
  if (i < 0) {
    const Py_ssize_t n = PyObject_Size(s);
    if (n < 0) return nullptr;
    i += n;
  }
  return PySequence_GetSlice(s, i, i == PY_SSIZE_T_MAX ? i : i + 1);
}

PyObject* PyOrdAt(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* s;
  Py_ssize_t i;
  if (!ParseTextIndex(args, kwargs, "On:OrdAt", "i", &s, &i)) return nullptr;
  const Py_ssize_t ord = textkit_api::OrdAt(s, i);
  return ord == -1 ? nullptr : PyLong_FromSsize_t(ord);
}

// The bytes up to the first zero byte; a value that is not text is refused
// here rather than reported as unraisable.
PyObject* PyGetUtf8Ptr(PyObject*, PyObject* s) {
  if (!PyBytes_Check(s) && !PyUnicode_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return nullptr;
  }
  const char* const p = textkit_api::GetUtf8Ptr(s);
  return p ? PyBytes_FromString(p) : nullptr;
}

}  // namespace zorezive::textkit
