// A throwaway importer: binds zorezive.textkit through its public header and
// lets tests call the native entries, the inline functions and the
// operation table of _CTextPosInfo the way another module would.
#include "common/module.h"
#include "zorezive/textkit/textkit_api.h"

namespace {

namespace api = zorezive::textkit_api;

// Exposes the public binding of textkit to tests as a small extension module. Importing it runs
// Bind, and the functions then reach the native side through the api namespace or
// TextPosInfoTable. Each one parses a plain argument tuple or takes one object, makes the native
// call and wraps the answer, with little checking in between so that tests see the native
// behaviour itself. Sizes pass through SizeOrError, which treats exactly -1 as a raised error and
// returns other values as numbers.
PyObject* SizeOrError(Py_ssize_t value) { return value == -1 ? nullptr : PyLong_FromSsize_t(value); }

// count_chars(data, n): _CountCharsInUtf8Ptr over the first n bytes of data.
PyObject* CountChars(PyObject*, PyObject* args) {
  PyObject* data;
  Py_ssize_t n;
  if (!PyArg_ParseTuple(args, "Sn", &data, &n)) return nullptr;
  const Py_ssize_t size = PyBytes_GET_SIZE(data);
  // The native loop trusts its length, so n is capped at the real size: b"a\xc3\xa9" with n=100
  // reads 3 bytes and gives 2. A negative n is passed on and counts as 0.
  return PyLong_FromSsize_t(api::CountCharsInUtf8Ptr(PyBytes_AS_STRING(data), n < size ? n : size));
}

PyObject* GetOneByte(PyObject*, PyObject* args) {
  PyObject* b;
  Py_ssize_t i;
  if (!PyArg_ParseTuple(args, "On", &b, &i)) return nullptr;
  // The answer is a number, whereas the module's script-level GetOneByte gives a slice.
  return PyLong_FromLong(api::GetOneByte(b, i));
}

PyObject* IsLeadByte(PyObject*, PyObject* args) {
  int c;
  if (!PyArg_ParseTuple(args, "i", &c)) return nullptr;
  // The cast wraps instead of raising, so 195 and -61 both test the byte 0xC3; the script-visible
  // form refuses 195.
  return PyLong_FromLong(api::IsUtf8LeadByte(static_cast<signed char>(c)));
}

PyObject* OrdAt(PyObject*, PyObject* args) {
  PyObject* s;
  Py_ssize_t i;
  if (!PyArg_ParseTuple(args, "On", &s, &i)) return nullptr;
  return SizeOrError(api::OrdAt(s, i));
}

// utf8_ptr(s): the bytes at GetUtf8Ptr(s) up to the first zero byte; None
// when it gave null without an error pending (reported as unraisable).
PyObject* Utf8Ptr(PyObject*, PyObject* s) {
  const char* const p = api::GetUtf8Ptr(s);
  if (p) return PyBytes_FromString(p);
  // Null alone is ambiguous here: with an exception pending it must propagate, and returning None
  // in that state would make the interpreter raise a SystemError.
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Measure(PyObject* args, Py_ssize_t (*measure)(PyObject*, Py_ssize_t, Py_ssize_t)) {
  PyObject* s;
  // PyArg_ParseTuple leaves variables of omitted optional arguments untouched, so these initial
  // values are the defaults.
  Py_ssize_t start = 0, end = api::kToEnd;
  if (!PyArg_ParseTuple(args, "O|nn", &s, &start, &end)) return nullptr;
  return SizeOrError(measure(s, start, end));
}

PyObject* Utf8Len(PyObject*, PyObject* args) { return Measure(args, api::Utf8Len); }
PyObject* CharLen(PyObject*, PyObject* args) { return Measure(args, api::CharLen); }

PyObject* CharOffset(PyObject*, PyObject* args) {
  PyObject* s;
  Py_ssize_t offset;
  if (!PyArg_ParseTuple(args, "On", &s, &offset)) return nullptr;
  return SizeOrError(api::CharOffsetForUtf8Offset(s, offset));
}

PyObject* Convert(PyObject* args, PyObject* (*convert)(PyObject*, Py_ssize_t, Py_ssize_t)) {
  PyObject* s;
  Py_ssize_t start = 0, end = api::kToEnd;
  if (!PyArg_ParseTuple(args, "O|nn", &s, &start, &end)) return nullptr;
  // The result, null on error included, goes straight to the interpreter, which takes over the
  // reference.
  return convert(s, start, end);
}

PyObject* AsUtf8(PyObject*, PyObject* args) { return Convert(args, api::AsUtf8); }
PyObject* AsStr(PyObject*, PyObject* args) { return Convert(args, api::AsStr); }

PyObject* BytesForInteger(PyObject*, PyObject* args) {
  Py_ssize_t i;
  if (!PyArg_ParseTuple(args, "n", &i)) return nullptr;
  return api::BytesForInteger(i);
}

PyObject* NewPos(PyObject*, PyObject* args) {
  // Omitted fields stay 0, so new_pos() asks for a position with all three at zero.
  Py_ssize_t lineno = 0, char_col = 0, utf8_col = 0;
  if (!PyArg_ParseTuple(args, "|nnn", &lineno, &char_col, &utf8_col)) return nullptr;
  return reinterpret_cast<PyObject*>(api::TextPosInfo(lineno, char_col, utf8_col));
}

// advance(pos or None, text): Advance through the operation table.
PyObject* Advance(PyObject*, PyObject* args) {
  PyObject *pos, *text;
  if (!PyArg_ParseTuple(args, "OO", &pos, &text)) return nullptr;
  // pos is cast without a type check, so None reaches the table's Advance as the None object, not
  // as a null pointer.
  return SizeOrError(api::TextPosInfoTable->Advance(reinterpret_cast<api::TextPosInfoObject*>(pos), text));
}

PyObject* Copy(PyObject*, PyObject* pos) {
  return reinterpret_cast<PyObject*>(api::TextPosInfoTable->Copy(reinterpret_cast<api::TextPosInfoObject*>(pos)));
}

// fields(pos): the three fields read through the layout struct, plus whether
// the instance's table is the one published in its class.
PyObject* Fields(PyObject*, PyObject* obj) {
  // The fields below are read straight from memory, so the type must match exactly before the
  // cast; a subclass instance is refused as well.
  if (Py_TYPE(obj) != api::TextPosInfoClass) {
    PyErr_SetString(PyExc_TypeError, "not a _CTextPosInfo");
    return nullptr;
  }
  const auto* const pos = reinterpret_cast<const api::TextPosInfoObject*>(obj);
  // Compares table addresses, not contents. The "O" format takes its own reference to the True or
  // False it is given.
  return Py_BuildValue("nnnO", pos->lineno, pos->char_col, pos->utf8_col,
                       pos->ops == api::TextPosInfoTable ? Py_True : Py_False);
}

// Flags must agree with how each function reads its second parameter: METH_VARARGS passes a tuple
// for PyArg_ParseTuple, METH_O passes the object itself. The null row ends the table.
PyMethodDef kMethods[] = {{"count_chars", CountChars, METH_VARARGS, nullptr},
                          {"get_one_byte", GetOneByte, METH_VARARGS, nullptr},
                          {"is_lead_byte", IsLeadByte, METH_VARARGS, nullptr},
                          {"ord_at", OrdAt, METH_VARARGS, nullptr},
                          {"utf8_ptr", Utf8Ptr, METH_O, nullptr},
                          {"utf8_len", Utf8Len, METH_VARARGS, nullptr},
                          {"char_len", CharLen, METH_VARARGS, nullptr},
                          {"char_offset", CharOffset, METH_VARARGS, nullptr},
                          {"as_utf8", AsUtf8, METH_VARARGS, nullptr},
                          {"as_str", AsStr, METH_VARARGS, nullptr},
                          {"bytes_for_integer", BytesForInteger, METH_VARARGS, nullptr},
                          {"new_pos", NewPos, METH_VARARGS, nullptr},
                          {"advance", Advance, METH_VARARGS, nullptr},
                          {"copy", Copy, METH_O, nullptr},
                          {"fields", Fields, METH_O, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

// Binding happens while the module is being set up, before a test can call a function that depends
// on it; Bind's status becomes the result of the set-up step.
int ExecTextProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.textprobe", "textprobe", ExecTextProbe};

}  // namespace

// The import system looks for PyInit_ followed by the last part of the module name, so this suffix
// has to stay in step with "textprobe" above.
PyMODINIT_FUNC PyInit_textprobe() { return vorn::DefineModule<gInfo>("textkit binding probe.", kMethods); }
