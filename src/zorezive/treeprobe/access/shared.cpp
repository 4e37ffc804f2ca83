// Helpers shared by the typed accessors of the node classes.
#include "zorezive/treeprobe/access/access.h"

#include "common/binding.h"
#include "common/types.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

bool CheckNodeArg(PyObject* value, const char* arg_name, Roster cls) {
  return CheckInstanceArg(value, NodeClass(cls), arg_name);
}

// Takes over the reference to result and either hands it back or releases it. Null passes through
// with its error still set, and None is accepted for every class. The message is formatted before
// the release because it reads the object's type.
PyObject* NodeResult(PyObject* result, Roster cls) {
  if (!result || result == Py_None || IsA(result, cls)) return result;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(result)->tp_name, NodeClass(cls)->tp_name);
  Py_DECREF(result);
  return nullptr;
}

namespace {

// The elements of a sequence node read from its children: every child but
// the commas; none for a comprehension's contents.
PyObject* ElementsOfChildren(PyObject* seq) {
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  if (IsA(ChildOf(seq, 1), Roster::kCompForNode)) return result.release();
  // Elements are at even positions and commas at odd ones: "a, b," gives children 0 and 2.
  // PyList_Append takes its own reference, so the borrowed child is enough.
  for (Py_ssize_t i = 0; i < NativeCount(seq); i += 2) {
    if (PyList_Append(result.get(), ChildOf(seq, i)) < 0) return nullptr;
  }
  return result.release();
}

}  // namespace

PyObject* SubExpressions(PyObject* seq) {
  // The methods are looked up by name on the Python object, so overrides in a subclass are
  // honoured. An error other than AttributeError is passed on and does not lead to the fallback.
  const PyRef count_method = PyRef::Steal(PyObject_GetAttrString(seq, "GetSubExprCount"));
  if (!count_method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();  // the sequence accessors are not there: read the children
    return ElementsOfChildren(seq);
  }
  const PyRef count_obj = PyRef::Steal(PyObject_CallNoArgs(count_method.get()));
  if (!count_obj) return nullptr;
  const Py_ssize_t count = PyNumber_AsSsize_t(count_obj.get(), PyExc_OverflowError);
  // -1 is both a possible count and the failure signal, so the pending error decides. A negative
  // count without an error yields an empty list.
  if (count == -1 && PyErr_Occurred()) return nullptr;
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const PyRef item = PyRef::Steal(PyObject_CallMethod(seq, "GetSubExpr", "n", i));
    if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
  }
  return result.release();
}

int AddStatementAndArgumentAccessors(PyObject* module) {
  if (AddSimpleStatementAccessors() < 0 || AddAssignmentAccessors() < 0 || AddYieldLambdaAccessors() < 0) return -1;
  return AddImportAccessors(module) < 0 || AddArgumentAccessors(module) < 0 ? -1 : 0;
}

int PublishAccessors(Roster cls, const void* table, PyMethodDef* methods) {
  PyTypeObject* const type = NodeClass(cls);
  if (table && vorn::binding::PublishOpTable(type, table) < 0) return -1;
  for (PyMethodDef* def = methods; def && def->ml_name; ++def) {
    // The descriptor keeps a pointer to def and does not copy it, so the method rows must live as
    // long as the type; the callers here pass static arrays.
    const PyRef descr = PyRef::Steal(PyDescr_NewMethod(type, def));
    if (!descr || PyDict_SetItemString(type->tp_dict, def->ml_name, descr.get()) < 0) return -1;
  }
  // Writing to tp_dict directly bypasses the type's attribute cache. Without this call, lookups
  // made earlier could go on returning stale results.
  PyType_Modified(type);
  return 0;
}

// Indexes like a Python list: with 3 children, -1 becomes 2, while -4 becomes -1 and raises
// IndexError. A leaf, whose fChildren is None, raises TypeError. The caller owns the returned
// reference.
PyObject* IndexChild(CNode* self, Py_ssize_t i) {
  if (self->fChildren == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return nullptr;
  }
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  return NewRef(PyList_GET_ITEM(self->fChildren, i));
}

PyObject* IndexChildAs(CNode* self, Py_ssize_t i, Roster cls) { return NodeResult(IndexChild(self, i), cls); }

namespace {

// Consumes result when it is refused and otherwise passes ownership on. Callers compute ok with a
// null test first, because the type checks would dereference a null pointer.
PyObject* ExpectedResult(PyObject* result, bool ok, const char* expected) {
  if (result && !ok) {
    vorn::RaiseExpected(expected, result);
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

}  // namespace

PyObject* TextResult(PyObject* result) {
  return ExpectedResult(result, result && (result == Py_None || PyUnicode_Check(result)), "unicode");
}

PyObject* ListResult(PyObject* result) {
  return ExpectedResult(result, result && (result == Py_None || PyList_Check(result)), "list");
}

int TruthResult(PyObject* result) {
  // Takes ownership of the call's result, so callers must not release it. A null result and a
  // failing truth test both end as kTruthFailed.
  const PyRef owned = PyRef::Steal(result);
  const int truth = owned ? PyObject_IsTrue(owned.get()) : -1;
  return truth < 0 ? kTruthFailed : truth;
}

// Releases result in every case and writes out just on success.
bool CountResult(PyObject* result, int64_t& out) {
  const PyRef owned = PyRef::Steal(result);
  if (!owned) return false;
  const long long count = PyLong_AsLongLong(owned.get());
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
  // The first conversion covers 64 bits, so this range test must precede the cast: 2**31 fits in
  // long long but would change its value as int32_t.
  if (i < INT32_MIN || i > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  out = static_cast<int32_t>(i);
  return true;
}

bool SizeArg(PyObject* value, int64_t& out) {
  const long long i = PyLong_AsLongLong(value);
  if (i == -1 && PyErr_Occurred()) return false;
  out = i;
  return true;
}

}  // namespace zorezive::treeprobe
