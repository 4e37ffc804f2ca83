// Small helpers shared by the areas of zorezive.namefacts: text access,
// the interpreter's wording for common errors, and result objects.
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {

// Text found in an exact bytes or str stays inside s, so s must outlive out; in the other cases
// out->owner holds the object that data points into. True with a null data means s was None, while
// false means an exception is set.
bool GetUtf8Text(PyObject* s, Utf8Text* out) {
  if (PyBytes_CheckExact(s)) {
    out->data = PyBytes_AS_STRING(s);
    out->size = PyBytes_GET_SIZE(s);
    return true;
  }
  if (PyUnicode_CheckExact(s)) {
    out->data = PyUnicode_AsUTF8AndSize(s, &out->size);
    // Anything but an encode error, such as running out of memory, ends here with the exception
    // still set.
    if (out->data || !PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return out->data != nullptr;
    // A file name that is not UTF-8 holds its bad bytes as surrogate
    // escapes: its text is those bytes again.
    PyErr_Clear();
    out->owner = PyRef::Steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogateescape"));
    if (!out->owner) return false;
    out->data = PyBytes_AS_STRING(out->owner.get());
    out->size = PyBytes_GET_SIZE(out->owner.get());
    return true;
  }
  // None, subclasses and other values: AsUtf8 decides (None passes through).
  out->owner = AsBytes(s);
  if (!out->owner) return false;
  if (out->owner.get() == Py_None) {
    out->data = nullptr;
    out->size = 0;
    return true;
  }
  out->data = PyBytes_AS_STRING(out->owner.get());
  out->size = PyBytes_GET_SIZE(out->owner.get());
  return true;
}

PyRef AsText(PyObject* s) { return PyRef::Steal(textkit::AsStr(s, 0, textkit::kToEnd)); }

PyRef AsBytes(PyObject* s) { return PyRef::Steal(textkit::AsUtf8(s, 0, textkit::kToEnd)); }

PyRef NewTokenizer(PyObject* b) {
  return PyRef::Steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(quickpath::BytesTokenizerClass), b));
}

void RaiseNoLen(PyObject* value) {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
}

void RaiseNoneAttribute(const char* name) {
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", name);
}

// The failure code becomes a null result, which relies on the callee having set the exception
// already.
PyObject* TruthObject(int truth) {
  if (truth == kTruthFailed) return nullptr;
  return PyBool_FromLong(truth);
}

PyObject* IndexObject(Py_ssize_t index) {
  if (index == kIndexFailed) return nullptr;
  return PyLong_FromSsize_t(index);
}

// Returns 0 or -1 with the exception set. The text is written as str() gives it, then the newline
// in a second write.
int PrintLine(PyObject* text) {
  PyObject* const out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return 0;             // no standard output: nothing to show
  if (PyFile_WriteObject(text, out, Py_PRINT_RAW) < 0) return -1;
  return PyFile_WriteString("\n", out);
}

bool AsKindCode(PyObject* value, signed char* out) {
  PyRef number;
  if (PyLong_Check(value)) {
    number = PyRef::Borrow(value);
  } else {
    // Types with nb_int alone are truncated, so 97.9 gives 97; a str has neither slot and raises
    // TypeError.
    PyNumberMethods* const nb = Py_TYPE(value)->tp_as_number;
    if (!nb || (!nb->nb_int && !nb->nb_index)) {
      PyErr_SetString(PyExc_TypeError, "an integer is required");
      return false;
    }
    number = PyRef::Steal(nb->nb_index ? PyNumber_Index(value) : PyNumber_Long(value));
    if (!number) return false;
  }
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(number.get(), &overflow);
  // -1 is also a valid code, so the pending exception decides. An overflow returns -1 without one
  // and is caught by the range test below.
  if (v == -1 && PyErr_Occurred()) return false;
  // Codes must fit a signed char: 127 passes and 128 raises OverflowError.
  if (overflow != 0 || v < -128 || v > 127) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
    return false;
  }
  *out = static_cast<signed char>(v);
  return true;
}

}  // namespace zorezive::namefacts
