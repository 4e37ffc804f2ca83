// Simple statements: what a "del" removes, the names a "global" or
// "nonlocal" declares, and the value a "return" gives back.
#include "common/methods.h"
#include "common/override.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// ---- native bodies ----

PyObject* NativeGetExpressions(CNode* self) {
  // A leaf's None children have no length, so PyObject_Size sets an error and gives -1, which
  // leaves here as nullptr. Any other count but two gives an empty list without an error.
  if (PyObject_Size(self->fChildren) != 2) return PyErr_Occurred() ? nullptr : PyList_New(0);
  PyObject* const target = ChildOf(self, 1);
  // Both paths hand back a list: "del x" wraps x itself as [x], while "del a, b" holds its targets
  // in one node that is split up. The "O" format adds a reference, since target is only borrowed.
  if (!IsA(target, Roster::kTestListStarExpr)) return Py_BuildValue("[O]", target);
  return SubExpressions(target);
}

PyObject* NativeGetUtf8NameList(CNode* self) {
  const Py_ssize_t n = PyObject_Size(self->fChildren);
  if (n < 0) return nullptr;
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return nullptr;
  // Child 0 is the keyword, so the scan starts at 1. For "global a, b" it visits a, the comma and
  // b, and keeps the texts of a and b; a name declared twice is listed twice.
  for (Py_ssize_t i = 1; i < n; ++i) {
    PyObject* const child = ChildOf(self, i);
    if (IsA(child, Roster::kNameLiteral) && PyList_Append(names.get(), AsNode(child)->fText) < 0) return nullptr;
  }
  return names.release();
}

PyObject* NativeReturnValue(CNode* self) {
  const Py_ssize_t n = PyObject_Size(self->fChildren);
  if (n < 0) return nullptr;
  // A bare "return" has no child 1 to read, hence the test comes first. The child is borrowed and
  // needs its own reference for the caller.
  return n <= 1 ? NewNone() : NewRef(ChildOf(self, 1));
}

// ---- table operations ----

vorn::Overridable gGlobalNames{"GetUtf8NameList"};
vorn::Overridable gNonlocalNames{"GetUtf8NameList"};
vorn::Overridable gReturnValue{"GetValue"};

// One body serves both statement classes; Op and Native tell the override lookup which class it is
// working for.
template <vorn::Overridable& Op, Roster Native>
PyObject* GetUtf8NameList(CNode* self) {
  return OverrideOrNative<Op, Native, ListResult, NativeGetUtf8NameList>(self);
}

PyObject* ReturnGetValue(CNode* self) {
  return OverrideOrNative<gReturnValue, Roster::kReturnStmt, AnyResult, NativeReturnValue>(self);
}

// This entry is bound straight to the native body, with no override lookup like the one the other
// three tables make.
const CDelStmtOps kDelStmtOps{kNodeOps, vorn::Guard<&NativeGetExpressions>};
const CNameListStmtOps kGlobalStmtOps{kNodeOps, vorn::Guard<&GetUtf8NameList<gGlobalNames, Roster::kGlobalStmt>>};
const CNameListStmtOps kNonlocalStmtOps{kNodeOps, vorn::Guard<&GetUtf8NameList<gNonlocalNames, Roster::kNonlocalStmt>>};
const CReturnStmtOps kReturnStmtOps{kNodeOps, vorn::Guard<&ReturnGetValue>};

// ---- script-visible methods (always the native bodies) ----

PyObject* PyGetExpressions(PyObject* self, PyObject*) { return NativeGetExpressions(AsNode(self)); }
// Going through the table instead would find a subclass's override again, so an override that
// calls its base method would never end.
PyObject* PyGetUtf8NameList(PyObject* self, PyObject*) { return NativeGetUtf8NameList(AsNode(self)); }
PyObject* PyReturnGetValue(PyObject* self, PyObject*) { return NativeReturnValue(AsNode(self)); }

PyMethodDef kDelMethods[] = {
    vorn::MethodNoArgs<&PyGetExpressions>("GetExpressions", "The expressions the statement deletes."),
    vorn::kMethodsEnd};
PyMethodDef kNameListMethods[] = {vorn::MethodNoArgs<&PyGetUtf8NameList>("GetUtf8NameList", "The declared names."),
                                  vorn::kMethodsEnd};
PyMethodDef kReturnMethods[] = {
    vorn::MethodNoArgs<&PyReturnGetValue>("GetValue", "The returned expression, or None without one."),
    vorn::kMethodsEnd};

}  // namespace

// Stops at the first failure; classes published before it keep what they were given.
int AddSimpleStatementAccessors() {
  if (PublishAccessors(Roster::kDelStmt, &kDelStmtOps, kDelMethods) < 0) return -1;
  if (PublishAccessors(Roster::kGlobalStmt, &kGlobalStmtOps, kNameListMethods) < 0) return -1;
  if (PublishAccessors(Roster::kNonlocalStmt, &kNonlocalStmtOps, kNameListMethods) < 0) return -1;
  return PublishAccessors(Roster::kReturnStmt, &kReturnStmtOps, kReturnMethods);
}

}  // namespace zorezive::treeprobe
