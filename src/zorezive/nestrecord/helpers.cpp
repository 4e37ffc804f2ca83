// Small helpers shared by the areas of zorezive.nestrecord.
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {

PyRef AsText(PyObject* s) { return PyRef::Steal(textkit::AsStr(s, 0, textkit::kToEnd)); }

PyRef AsBytes(PyObject* s) { return PyRef::Steal(textkit::AsUtf8(s, 0, textkit::kToEnd)); }

int PrintLine(PyObject* text) {
  PyObject* const out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return 0;             // no standard output: nothing to show
  if (PyFile_WriteObject(text, out, Py_PRINT_RAW) < 0) return -1;
  return PyFile_WriteString("\n", out);
}

int PrintFormatted(const char* fmt, PyObject* args) {
  const PyRef format = PyRef::Steal(PyUnicode_FromString(fmt));
  if (!format) return -1;
  const PyRef method = PyRef::Steal(PyObject_GetAttrString(format.get(), "format"));
  if (!method) return -1;
  const PyRef line = PyRef::Steal(PyObject_Call(method.get(), args, nullptr));
  return line ? PrintLine(line.get()) : -1;
}

int ReprContains(PyObject* key, PyObject* needle) {
  const PyRef text = PyRef::Steal(PyObject_Repr(key));
  return text ? PySequence_Contains(text.get(), needle) : -1;
}

bool FailAssertion() {
  PyErr_SetNone(PyExc_AssertionError);
  return false;
}

void RaiseNoLen(PyObject* value) {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
}

}  // namespace zorezive::nestrecord
