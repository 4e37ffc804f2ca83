// Time budgets and the logger CLogger.
#include "common/args.h"
#include "common/pyref.h"
#include "quickpath.h"

#include <structmember.h>

namespace zorezive::_quickpath {
namespace {

using vorn::PyRef;
using Self = LoggerObject;

PyObject* New(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  Self* const self = reinterpret_cast<Self*>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  Py_INCREF(Py_None);
  self->fOutputFile = Py_None;
  Py_INCREF(Py_None);
  self->fName = Py_None;
  self->fUseFormat = 0;
  return reinterpret_cast<PyObject*>(self);
}

int Init(PyObject* obj, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"name", "use_format", nullptr};
  PyObject* name = nullptr;
  PyObject* use_format = Py_False;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:CLogger", const_cast<char**>(kKeywords), &name, &use_format)) {
    return -1;
  }
  Self* const self = reinterpret_cast<Self*>(obj);
  Py_INCREF(Py_None);
  vorn::SetRef(self->fOutputFile, Py_None);
  const PyRef default_name = name ? PyRef() : PyRef::Steal(PyUnicode_FromString(""));
  if (!name) {
    if (!default_name) return -1;
    name = default_name.get();
  }
  if (!PyUnicode_CheckExact(name) && name != Py_None) {
    vorn::RaiseExpected("unicode", name);
    return -1;
  }
  Py_INCREF(name);
  vorn::SetRef(self->fName, name);
  const int truth = PyObject_IsTrue(use_format);
  if (truth < 0) return -1;
  self->fUseFormat = truth;
  return 0;
}

// text formatted with the extra arguments (str.format or %), when there are any.
PyRef FormatText(const Self* self, PyObject* text, PyObject* args) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs == 1) return PyRef::Borrow(text);
  const PyRef extra = PyRef::Steal(PyTuple_GetSlice(args, 1, nargs));
  if (!extra) return {};
  if (self->fUseFormat) {
    const PyRef format = PyRef::Steal(PyObject_GetAttrString(text, "format"));
    if (!format) return {};
    return PyRef::Steal(PyObject_Call(format.get(), extra.get(), nullptr));
  }
  return PyRef::Steal(PyNumber_Remainder(text, extra.get()));
}

PyRef WithLineFeed(PyRef text) {
  const PyRef ends = PyRef::Steal(PyObject_CallMethod(text.get(), "endswith", "s", "\n"));
  if (!ends) return {};
  const int has = PyObject_IsTrue(ends.get());
  if (has < 0) return {};
  if (has) return text;
  const PyRef lf = PyRef::Steal(PyUnicode_FromString("\n"));
  if (!lf) return {};
  return PyRef::Steal(PyNumber_Add(text.get(), lf.get()));
}

PyObject* Call(PyObject* obj, PyObject* args, PyObject* kwargs) {
  Self* const self = reinterpret_cast<Self*>(obj);
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyErr_SetString(PyExc_TypeError, "CLogger() takes no keyword arguments");
    return nullptr;
  }
  if (PyTuple_GET_SIZE(args) < 1) {
    PyErr_SetString(PyExc_TypeError, "CLogger() missing required argument 'text' (pos 1)");
    return nullptr;
  }
  if (self->fOutputFile == Py_None) Py_RETURN_NONE;

  PyRef text = FormatText(self, PyTuple_GET_ITEM(args, 0), args);
  if (text) text = WithLineFeed(std::move(text));
  if (!text) return nullptr;
  const PyRef name = PyRef::Borrow(self->fName);  // the write may replace the logger's fields
  if (name.get() == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
  }
  const Py_ssize_t name_len = PyObject_Length(name.get());
  if (name_len < 0) return nullptr;
  const PyRef message =
      name_len == 0 ? text : PyRef::Steal(PyUnicode_FromFormat("%U: %S", name.get(), text.get()));
  if (!message) return nullptr;
  const PyRef file = PyRef::Borrow(self->fOutputFile);
  if (!PyRef::Steal(PyObject_CallMethod(file.get(), "write", "O", message.get()))) return nullptr;
  Py_RETURN_NONE;
}

PyObject* SetOutputFile(PyObject* obj, PyObject* f) {
  Py_INCREF(f);
  vorn::SetRef(reinterpret_cast<Self*>(obj)->fOutputFile, f);
  Py_RETURN_NONE;
}

int Traverse(PyObject* obj, visitproc visit, void* arg) {
  Self* const self = reinterpret_cast<Self*>(obj);
  Py_VISIT(self->fOutputFile);
  Py_VISIT(self->fName);
  return 0;
}

int Clear(PyObject* obj) {
  Self* const self = reinterpret_cast<Self*>(obj);
  Py_CLEAR(self->fOutputFile);
  Py_CLEAR(self->fName);
  return 0;
}

void Dealloc(PyObject* obj) {
  PyObject_GC_UnTrack(obj);
  Clear(obj);
  Py_TYPE(obj)->tp_free(obj);
}

PyObject* GetUseFormat(PyObject* obj, void* /*closure*/) {
  return PyBool_FromLong(reinterpret_cast<Self*>(obj)->fUseFormat);
}

PyMemberDef kMembers[] = {
    {"fOutputFile", T_OBJECT, offsetof(Self, fOutputFile), READONLY, "Where messages go; None: nothing is logged."},
    {"fName", T_OBJECT, offsetof(Self, fName), READONLY, "The prefix name; empty means no prefix."},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef kGetSets[] = {
    {"fUseFormat", GetUseFormat, nullptr, "Extra arguments go through str.format when true, % when false.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef kMethods[] = {
    {"SetOutputFile", SetOutputFile, METH_O, "SetOutputFile(f)\n\nLogs to f (anything with write(str)); None: off."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

PyTypeObject LoggerType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "zorezive._quickpath.CLogger",  // tp_name
    sizeof(Self),                   // tp_basicsize
};

int ReadyLogger() {
  PyTypeObject& t = LoggerType;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  t.tp_doc =
      "CLogger(name=\"\", use_format=False)\n\n"
      "A named logger, called as logger(text, *args); it writes nothing until SetOutputFile is given a file.";
  t.tp_new = New;
  t.tp_init = Init;
  t.tp_call = Call;
  t.tp_dealloc = Dealloc;
  t.tp_traverse = Traverse;
  t.tp_clear = Clear;
  t.tp_methods = kMethods;
  t.tp_members = kMembers;
  t.tp_getset = kGetSets;
  return PyType_Ready(&t);
}

PyObject* GetNowTimeScript(PyObject* /*module*/, PyObject* /*unused*/) {
  return PyFloat_FromDouble(_quickpath_api::GetNowTime());
}

PyObject* OutOfTimeScript(PyObject* /*module*/, PyObject* end_time) {
  const double end = PyFloat_AsDouble(end_time);
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(_quickpath_api::OutOfTime(end));
}

}  // namespace zorezive::_quickpath
