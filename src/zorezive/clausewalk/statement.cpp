// CStatement: the record of one statement that the reader hands back.
#include <cstddef>

#include "common/args.h"
#include "common/pyref.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {

PyTypeObject gStatementType = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

CStatement* AsStatement(PyObject* self) { return reinterpret_cast<CStatement*>(self); }

template <class Fn>
void ForEachObjectField(CStatement* self, Fn fn) {
  fn(self->fUtf8);
  fn(self->fScopeName);
  fn(self->fToks);
  fn(self->fLocalScopeDefined);
}

PyObject* StatementNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "CStatement() takes no arguments");
    return nullptr;
  }
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  ForEachObjectField(AsStatement(obj), [](PyObject*& field) {
    Py_INCREF(Py_None);
    field = Py_None;
  });
  return obj;
}

int StatementTraverse(PyObject* self, visitproc visit, void* arg) {
  int result = 0;
  ForEachObjectField(AsStatement(self), [&](PyObject*& field) {
    if (result == 0 && field) result = visit(field, arg);
  });
  return result;
}

int StatementClear(PyObject* self) {
  ForEachObjectField(AsStatement(self), [](PyObject*& field) { Py_CLEAR(field); });
  return 0;
}

void StatementDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  StatementClear(self);
  Py_TYPE(self)->tp_free(self);
}

// ---- field access: the closure is the field's offset ----

PyObject*& ObjectField(PyObject* self, void* closure) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<std::ptrdiff_t>(closure));
}

Py_ssize_t& SizeField(PyObject* self, void* closure) {
  return *reinterpret_cast<Py_ssize_t*>(reinterpret_cast<char*>(self) + reinterpret_cast<std::ptrdiff_t>(closure));
}

PyObject* GetObject(PyObject* self, void* closure) {
  PyObject* const value = ObjectField(self, closure);
  Py_INCREF(value);
  return value;
}

// Deleting an object field sets it to None.
template <PyTypeObject* Type>
int SetObject(PyObject* self, PyObject* value, void* closure) {
  if (!value) value = Py_None;
  if (!vorn::CheckExactArg(value, Type, true)) return -1;
  Py_INCREF(value);
  vorn::SetRef(ObjectField(self, closure), value);
  return 0;
}

PyObject* GetSize(PyObject* self, void* closure) { return PyLong_FromSsize_t(SizeField(self, closure)); }

int SetSize(PyObject* self, PyObject* value, void* closure) {
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "integer fields of CStatement cannot be deleted");
    return -1;
  }
  const Py_ssize_t n = PyNumber_AsSsize_t(value, PyExc_OverflowError);
  if (n == -1 && PyErr_Occurred()) return -1;
  SizeField(self, closure) = n;
  return 0;
}

void* Offset(std::size_t offset) { return reinterpret_cast<void*>(offset); }

PyGetSetDef kGetSet[] = {
    {"fFirstLine", GetSize, SetSize, "first line of the statement (left to the caller)",
     Offset(offsetof(CStatement, fFirstLine))},
    {"fLineCount", GetSize, SetSize, "number of lines (left to the caller)", Offset(offsetof(CStatement, fLineCount))},
    {"fUtf8", GetObject, SetObject<&PyBytes_Type>, "the statement's source text", Offset(offsetof(CStatement, fUtf8))},
    {"fIndentLevel", GetSize, SetSize, "indentation of the first line", Offset(offsetof(CStatement, fIndentLevel))},
    {"fScopeName", GetObject, SetObject<&PyBytes_Type>, "scope name (left to the caller)",
     Offset(offsetof(CStatement, fScopeName))},
    {"fToks", GetObject, SetObject<&PyList_Type>, "the statement's tokens", Offset(offsetof(CStatement, fToks))},
    {"fLocalScopeDefined", GetObject, SetObject<&PyBytes_Type>, "name a class or def statement defines",
     Offset(offsetof(CStatement, fLocalScopeDefined))},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

int SetUpStatementType(PyObject* module) {
  gStatementType.tp_name = "zorezive.clausewalk.CStatement";
  gStatementType.tp_basicsize = sizeof(CStatement);
  gStatementType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  gStatementType.tp_doc = "CStatement()\n--\n\nOne complete statement: its tokens, text and the name it defines.";
  gStatementType.tp_new = StatementNew;
  gStatementType.tp_dealloc = StatementDealloc;
  gStatementType.tp_traverse = StatementTraverse;
  gStatementType.tp_clear = StatementClear;
  gStatementType.tp_getset = kGetSet;
  if (PyType_Ready(&gStatementType) < 0) return -1;
  Py_INCREF(&gStatementType);
  if (PyModule_AddObject(module, "CStatement", reinterpret_cast<PyObject*>(&gStatementType)) < 0) {
    Py_DECREF(&gStatementType);
    return -1;
  }
  return 0;
}

}  // namespace zorezive::clausewalk
