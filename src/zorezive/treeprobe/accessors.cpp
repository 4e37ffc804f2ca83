// Helpers shared by the accessor files of the node classes.
#include "zorezive/treeprobe/accessors.h"

#include "common/binding.h"
#include "common/types.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

PyTypeObject* RosterClass(const char* name) {
  // PyDict_GetItemString reports a missing key without an error, so the SystemError below covers
  // both an absent name and an entry that is no class.
  PyObject* const cls = PyDict_GetItemString(gState->module_dict.get(), name);  // borrowed
  if (!cls || !PyType_Check(cls)) {
    PyErr_Format(PyExc_SystemError, "treeprobe: node class %s is not registered", name);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(cls);
}

PyTypeObject* PublishAccessors(const char* name, const void* table, PyMethodDef* methods) {
  PyTypeObject* const type = RosterClass(name);
  if (!type) return nullptr;
  if (table && vorn::binding::PublishOpTable(type, table) < 0) return nullptr;
  // Runs to the entry with a null name, or not at all for null methods. Each descriptor keeps a
  // pointer to its def, so the array must live as long as the class.
  for (PyMethodDef* def = methods; def && def->ml_name; ++def) {
    const PyRef descr = PyRef::Steal(PyDescr_NewMethod(type, def));
    if (!descr || PyDict_SetItemString(type->tp_dict, def->ml_name, descr.get()) < 0) return nullptr;
  }
  // The methods went straight into tp_dict, behind the back of the interpreter's attribute cache;
  // without this call, lookups could go on using stale entries.
  PyType_Modified(type);
  return type;
}

PyObject* IndexChild(CNode* self, Py_ssize_t i) {
  if (self->fChildren == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return nullptr;
  }
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  // A negative index counts from the end: with three children -1 becomes 2, while -4 becomes -1
  // and is refused below.
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  return NewRef(PyList_GET_ITEM(self->fChildren, i));
}

// None passes for every class, and so do instances of subclasses.
bool CheckInstance(PyObject* value, PyTypeObject* cls) {
  if (value == Py_None || PyObject_TypeCheck(value, cls)) return true;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name, cls->tp_name);
  return false;
}

PyObject* IndexChildAs(CNode* self, Py_ssize_t i, PyTypeObject* cls) { return NodeResult(IndexChild(self, i), cls); }

// Find reports failure by its return value and a missing override by leaving method empty, which
// gives the three answers -1, 0 and 1.
int FindOverride(vorn::Overridable& op, CNode* self, PyTypeObject* native, PyRef& method) {
  if (!op.Find(AsObject(self), native, method)) return -1;
  return method ? 1 : 0;
}

// Takes over the caller's reference: a result of the wrong class is released here, a fitting one
// is passed on, and nullptr goes through with its error.
PyObject* NodeResult(PyObject* result, PyTypeObject* cls) {
  if (result && !CheckInstance(result, cls)) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

namespace {

PyObject* ExpectedResult(PyObject* result, bool ok, const char* expected) {
  if (result && !ok) {
    // The error is raised before the release, because it is built from the rejected object.
    vorn::RaiseExpected(expected, result);
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

}  // namespace

PyObject* TextResult(PyObject* result) {
  // The null test keeps the type check from reading through nullptr when the override itself
  // failed.
  return ExpectedResult(result, result && (result == Py_None || PyUnicode_Check(result)), "unicode");
}

PyObject* ListResult(PyObject* result) {
  return ExpectedResult(result, result && (result == Py_None || PyList_Check(result)), "list");
}

// Consumes the result. A failed call and a truth test that raises both end as kTruthFailed.
int TruthResult(PyObject* result) {
  const PyRef owned = PyRef::Steal(result);
  const int truth = owned ? PyObject_IsTrue(owned.get()) : -1;
  return truth < 0 ? kTruthFailed : truth;
}

bool CountResult(PyObject* result, int64_t& out) {
  const PyRef owned = PyRef::Steal(result);
  if (!owned) return false;
  const long long count = PyLong_AsLongLong(owned.get());
  // -1 is also a valid count, so only a pending error marks it as a failure.
  if (count == -1 && PyErr_Occurred()) return false;
  out = count;
  return true;
}

PyObject* CallWithIndex(const PyRef& method, int64_t i) {
  const PyRef index = PyRef::Steal(PyLong_FromLongLong(i));
  return index ? PyObject_CallOneArg(method.get(), index.get()) : nullptr;
}

bool IntArg(PyObject* value, int32_t& out) {
  const long long i = PyLong_AsLongLong(value);
  if (i == -1 && PyErr_Occurred()) return false;
  // The value is read at 64 bits and then narrowed: 2147483647 passes, 2147483648 raises
  // OverflowError.
  if (i < INT32_MIN || i > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  out = static_cast<int32_t>(i);
  return true;
}

// Needs no range test of its own, as PyLong_AsLongLong already raises OverflowError beyond 64
// bits.
bool SizeArg(PyObject* value, int64_t& out) {
  const long long i = PyLong_AsLongLong(value);
  if (i == -1 && PyErr_Occurred()) return false;
  out = i;
  return true;
}

bool OneIndex(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& out) {
  const vorn::Params<1> params{fname, {"i"}};
  PyObject* arg[1];
  // On failure out is left untouched, so callers must not read it then.
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  out = arg[0];
  return true;
}

}  // namespace zorezive::treeprobe
