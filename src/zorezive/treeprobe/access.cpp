// Helpers shared by the typed accessors of the node classes (access.h).
#include "zorezive/treeprobe/access.h"

#include "common/binding.h"
#include "zorezive/treeprobe/accessors.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

// Checks values against node classes looked up by name, lists the elements of expression sequences
// and helps set up the classes' operation tables. Both checks accept None and name the expected
// class in their TypeError. SubExpressions prefers a sequence's own script-visible methods and
// falls back to its raw children. CopyExpressionTable copies whatever CExpression has published at
// that moment, so set-up order decides its result.
bool CheckNodeArg(PyObject* value, const char* arg_name, const char* class_name) {
  if (value == Py_None || IsA(value, class_name)) return true;
  PyTypeObject* const type = NodeClass(class_name);
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg_name,
               type ? type->tp_name : class_name, Py_TYPE(value)->tp_name);
  return false;
}

// Takes over the caller's reference: it comes back unchanged when accepted and is released on a
// mismatch. A null result passes through, leaving its error in place.
PyObject* CheckNodeResult(PyObject* result, const char* class_name) {
  if (!result || result == Py_None || IsA(result, class_name)) return result;
  PyTypeObject* const type = NodeClass(class_name);
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(result)->tp_name,
               type ? type->tp_name : class_name);
  // Released only after the message is built, which still reads the object's type.
  Py_DECREF(result);
  return nullptr;
}

int AddAccessors(const char* class_name, PyMethodDef* methods, const void* table) {
  return PublishAccessors(class_name, table, methods) ? 0 : -1;
}

namespace {

// The elements of a sequence node read from its children: every child but
// the commas; none for a comprehension's contents.
PyObject* ElementsOfChildren(PyObject* seq) {
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  if (IsA(ChildOf(seq, 1), "CCompForNode")) return result.release();
  // Elements sit at even indexes: for "a, b," with four children, 0 and 2 are taken and the commas
  // at 1 and 3 skipped.
  for (Py_ssize_t i = 0; i < ChildCount(seq); i += 2) {
    if (PyList_Append(result.get(), ChildOf(seq, i)) < 0) return nullptr;
  }
  return result.release();
}

}  // namespace

PyObject* SubExpressions(PyObject* seq) {
  const PyRef count_method = PyRef::Steal(PyObject_GetAttrString(seq, "GetSubExprCount"));
  if (!count_method) {
    // Only a missing method selects the fallback; other errors raised by the look-up reach the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();  // the sequence accessors are not there: read the children
    return ElementsOfChildren(seq);
  }
  const PyRef count_obj = PyRef::Steal(PyObject_CallNoArgs(count_method.get()));
  if (!count_obj) return nullptr;
  // Passing OverflowError makes an oversized count raise instead of being clamped.
  const Py_ssize_t count = PyNumber_AsSsize_t(count_obj.get(), PyExc_OverflowError);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const PyRef item = PyRef::Steal(PyObject_CallMethod(seq, "GetSubExpr", "n", i));
    // The append takes its own reference, so item can release its one at the end of each pass.
    if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
  }
  return result.release();
}

namespace {

PyObject* NoSubExpr(CNode*, int32_t) { return NewNone(); }
int32_t NoSubExprCount(CNode*) { return 0; }

}  // namespace

int AddStatementAndArgumentAccessors(PyObject* module) {
  // The first failure stops the chain, so later areas are not set up.
  if (AddSimpleStatementAccessors() < 0 || AddAssignmentAccessors() < 0 || AddYieldLambdaAccessors() < 0) return -1;
  if (AddImportAccessors(module) < 0 || AddArgumentAccessors(module) < 0) return -1;
  return AddLiteralShapeFunctions(module);
}

void CopyExpressionTable(ExpressionTableHead& head) {
  PyTypeObject* const expression = NodeClass("CExpression");
  PyObject* const entry =
      expression ? PyDict_GetItemString(expression->tp_dict, vorn::binding::kOpTableKey) : nullptr;  // borrowed
  if (entry && PyCapsule_IsValid(entry, nullptr)) {
    // Copied by value, so the caller's head does not follow later changes to the published table.
    head = *static_cast<const ExpressionTableHead*>(PyCapsule_GetPointer(entry, nullptr));
    return;
  }
  head = ExpressionTableHead{kNodeOps, NoSubExpr, NoSubExprCount};
}

}  // namespace zorezive::treeprobe
