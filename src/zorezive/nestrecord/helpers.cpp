// Small helpers shared by the areas of zorezive.nestrecord.
#include "zorezive/nestrecord/nestrecord.h"

#include "zorezive/namefacts/namefacts_api.h"

namespace zorezive::nestrecord {

PyRef AsText(PyObject* s) { return PyRef::Steal(textkit::AsStr(s, 0, textkit::kToEnd)); }

PyRef AsBytes(PyObject* s) { return PyRef::Steal(textkit::AsUtf8(s, 0, textkit::kToEnd)); }

// Writes the str form of text, not its repr, because of Py_PRINT_RAW. Returns 0 on success and -1
// with the Python error set.
int PrintLine(PyObject* text) {
  PyObject* const out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return 0;             // no standard output: nothing to show
  if (PyFile_WriteObject(text, out, Py_PRINT_RAW) < 0) return -1;
  return PyFile_WriteString("\n", out);
}

// args must be a tuple, since it becomes the positional arguments of str.format: "{}: {}" with
// ("a", 3) prints "a: 3".
int PrintFormatted(const char* fmt, PyObject* args) {
  const PyRef format = PyRef::Steal(PyUnicode_FromString(fmt));
  if (!format) return -1;
  const PyRef method = PyRef::Steal(PyObject_GetAttrString(format.get(), "format"));
  if (!method) return -1;
  const PyRef line = PyRef::Steal(PyObject_Call(method.get(), args, nullptr));
  return line ? PrintLine(line.get()) : -1;
}

// 1 when needle occurs in the repr of key, 0 when not, -1 on error. needle must be a str, or the
// containment test raises TypeError.
int ReprContains(PyObject* key, PyObject* needle) {
  const PyRef text = PyRef::Steal(PyObject_Repr(key));
  return text ? PySequence_Contains(text.get(), needle) : -1;
}

// Works with or without an exception pending. A pending one is taken over and logged, so the
// caller returns with it cleared.
void LogWarning(const char* message, PyObject* item) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value may not be an exception instance yet; setting its traceback and passing it
  // as exc_info both need one.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  const PyRef raised = PyRef::Steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  const PyRef logging = vorn::Import("logging");
  // Each step runs only if the one before gave an object, so the single test of kwargs below
  // catches a failure anywhere in the chain.
  const PyRef logger =
      logging ? PyRef::Steal(PyObject_CallMethod(logging.get(), "getLogger", "s", "vorn.nestrecord")) : PyRef();
  const PyRef warning = logger ? PyRef::Steal(PyObject_GetAttrString(logger.get(), "warning")) : PyRef();
  const PyRef args = warning ? PyRef::Steal(Py_BuildValue("(sO)", message, item)) : PyRef();
  const PyRef kwargs =
      args ? PyRef::Steal(Py_BuildValue("{sO}", "exc_info", raised ? raised.get() : Py_None)) : PyRef();
  if (!kwargs || !PyRef::Steal(PyObject_Call(warning.get(), args.get(), kwargs.get()))) {
    // A failure to log is reported as unraisable, so it never reaches the caller.
    PyErr_WriteUnraisable(item);
  }
}

bool FailAssertion() {
  PyErr_SetNone(PyExc_AssertionError);
  return false;
}

void RaiseNoLen(PyObject* value) {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
}

int IsStubFile(PyObject* loc) {
  const PyRef url = PyRef::Steal(PyObject_GetAttr(loc, gState->name_url.get()));
  if (!url) {
    // Anything else filed as a location names no stub.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  if (!PyUnicode_Check(url.get())) return 0;
  // The last argument, 1, asks for a match at the end of the string; 0 would test the start.
  const Py_ssize_t tail = PyUnicode_Tailmatch(url.get(), gState->stub_suffix.get(), 0, PY_SSIZE_T_MAX, 1);
  return tail < 0 ? -1 : static_cast<int>(tail);
}

int AddInstanceScopesBuiltFrom(PyObject* names, PyObject* into) {
  // The list accepts any iterable and keeps the names alive during the calls below. On failure,
  // into keeps what was already added.
  const PyRef list = PyRef::Steal(PySequence_List(names));
  if (!list) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    const PyRef built = PyRef::Steal(namefacts_api::InstanceScopesBuiltFrom(PyList_GET_ITEM(list.get(), i)));
    if (!built) return -1;
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(built.get()); ++j) {
      if (PySet_Add(into, PyTuple_GET_ITEM(built.get(), j)) < 0) return -1;
    }
  }
  return 0;
}

}  // namespace zorezive::nestrecord
