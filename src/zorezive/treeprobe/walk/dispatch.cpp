// CDispatchWalker: a depth-first walk of one line's tree that runs, at each
// node, what a table keyed by the node's exact class says, within the same
// visit and depth limits as the node walker.
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

void ResetWalk(CDispatchWalker* self) {
  vorn::SetRef(self->_fLogical, NewNone());
  self->_fVisitCount = 0;
  self->_fRecurseCount = 0;
  if (PyList_GET_SIZE(self->_fNodeStack) > 0) PyList_SetSlice(self->_fNodeStack, 0, PY_SSIZE_T_MAX, nullptr);
}

// The table's entry for the node's exact class: a new reference, None when
// there is none; nullptr with an error set.
PyObject* EntryFor(CDispatchWalker* self, PyObject* node) {
  PyObject* const table = self->_fDispatchDict;
  if (!PyDict_Check(table)) {
    PyErr_Format(PyExc_TypeError, "'%.50s' object is not subscriptable", Py_TYPE(table)->tp_name);
    return nullptr;
  }
  PyObject* const entry = PyDict_GetItemWithError(table, AsObject(Py_TYPE(node)));
  if (!entry && PyErr_Occurred()) return nullptr;
  return NewRef(entry ? entry : Py_None);
}

// 1 when the node's children are to be walked, 0 when not, -1 on error.
int RunEntry(CDispatchWalker* self, PyObject* node) {
  const PyRef entry = PyRef::Steal(EntryFor(self, node));
  if (!entry) return -1;
  if (entry.get() == Py_None) return 1;
  const int callable = PyCallable_Check(entry.get());
  if (!callable) {
    const int truth = PyObject_IsTrue(entry.get());
    if (truth < 0) return -1;
    if (!truth) return 0;  // the skip marker
  }
  const PyRef result = PyRef::Steal(PyObject_CallFunctionObjArgs(entry.get(), AsObject(self), node, nullptr));
  if (!result) return -1;
  return PyObject_IsTrue(result.get());
}

int VisitChildrenOf(CDispatchWalker* self, PyObject* node) {
  PyObject* const children = IsNode(node) ? AsNode(node)->fChildren : nullptr;
  if (!children) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fChildren'", Py_TYPE(node)->tp_name);
    return -1;
  }
  if (children == Py_None) return 0;
  const PyRef held = PyRef::Borrow(children);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    if (DispatchOps(self)->_VisitNode(self, PyList_GET_ITEM(children, i)) < 0) return -1;
  }
  return 0;
}

// Leaves a node: the top of the stack must be the node itself.
int PopNode(CDispatchWalker* self, PyObject* node, int result) {
  PyObject* const stack = self->_fNodeStack;
  const Py_ssize_t n = PyList_GET_SIZE(stack);
  if (vorn::AssertionsEnabled() && (n == 0 || PyList_GET_ITEM(stack, n - 1) != node)) {
    if (result == 0) {
      PyErr_SetNone(PyExc_AssertionError);
      result = -1;
    }
  }
  if (n > 0) {  // the list keeps its room for the next push
    PyObject* const top = PyList_GET_ITEM(stack, n - 1);
    Py_SET_SIZE(stack, n - 1);
    Py_DECREF(top);
  }
  return result;
}

// Counts one visit at `depth` against the walker's limits: 0, or -1 with
// the limit's error set.
int CountVisitAt(CDispatchWalker* self, Py_ssize_t depth) {
  if (++self->_fVisitCount > self->_fMaxVisits) {
    PyErr_SetString(PyExc_RuntimeError, kTooManyVisitsMessage);
    return -1;
  }
  if (depth > self->_fMaxRecurseCount) {
    PyErr_SetString(PyExc_RuntimeError, kTooDeepMessage);
    return -1;
  }
  return 0;
}

// A node's children (borrowed: a list or None), or nullptr with the error a
// script walker would meet reading `fChildren` of something else.
PyObject* ChildrenOf(PyObject* node) {
  PyObject* const children = IsNode(node) ? AsNode(node)->fChildren : nullptr;
  if (!children) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fChildren'", Py_TYPE(node)->tp_name);
  }
  return children;
}

// What the walk below an expression comes to when the table has entries
// only for the type-hint walker's statements and name leaves (none of which
// an expression holds but the leaves): each node counted against the same
// limits, in the same order, with the same errors, and the children of a
// name leaf skipped. 0, -1 with an error set, or kMeetsStatement (nothing
// raised) when a node of a handled statement class turns up after all: the
// caller then walks the subtree for real. `depth` is the node's depth, the
// root's being 1.
constexpr int kMeetsStatement = 1;

int CountExpressionVisits(CDispatchWalker* self, PyObject* node, Py_ssize_t depth) {
  if (CountVisitAt(self, depth) < 0) return -1;
  PyTypeObject* const cls = Py_TYPE(node);
  if (cls == NodeClass(Roster::kNameLiteral)) return 0;  // the skip marker
  if (cls == NodeClass(Roster::kFuncdefStmt) || cls == NodeClass(Roster::kExprStmt) ||
      cls == NodeClass(Roster::kForStmt) || cls == NodeClass(Roster::kWithStmt)) {
    return kMeetsStatement;
  }
  PyObject* const children = ChildrenOf(node);
  if (!children) return -1;
  if (children == Py_None) return 0;
  const PyRef held = PyRef::Borrow(children);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    const int counted = CountExpressionVisits(self, PyList_GET_ITEM(children, i), depth + 1);
    if (counted != 0) return counted;
  }
  return 0;
}

int DispatchVisitNode(CDispatchWalker* self, PyObject* node) {
  if (++self->_fVisitCount > self->_fMaxVisits) {
    PyErr_SetString(PyExc_RuntimeError, kTooManyVisitsMessage);
    return -1;
  }
  if (PyList_Append(self->_fNodeStack, node) < 0) return -1;
  if (PyList_GET_SIZE(self->_fNodeStack) > self->_fMaxRecurseCount) {
    PyErr_SetString(PyExc_RuntimeError, kTooDeepMessage);
    return -1;  // the node stays pushed; Walk empties the stack
  }
  const int walk_children = RunEntry(self, node);
  int result = walk_children < 0 ? -1 : 0;
  if (walk_children > 0) result = VisitChildrenOf(self, node);
  return PopNode(self, node, result);
}

// ---- the walk of the type-hint walker's own table ----
//
// The same visits, limits, errors and order as the table walk above, for a
// table that holds exactly the handlers of the four statement classes and
// the name leaves' skip marker: each node's class is compared with those
// five instead of looked up, a handler is called directly (its answer never
// asks for the children), the path from the root is kept as a depth instead
// of a list of nodes, and below an expression the nodes are only counted
// (CountExpressionVisits) until a handled statement turns up there.

int VisitOwnTableNode(CDispatchWalker* self, PyObject* node, Py_ssize_t depth, const StatementVisit visits[4]) {
  if (CountVisitAt(self, depth) < 0) return -1;
  PyTypeObject* const cls = Py_TYPE(node);
  if (cls == NodeClass(Roster::kFuncdefStmt)) return visits[0](self, node) < 0 ? -1 : 0;
  if (cls == NodeClass(Roster::kExprStmt)) return visits[1](self, node) < 0 ? -1 : 0;
  if (cls == NodeClass(Roster::kForStmt)) return visits[2](self, node) < 0 ? -1 : 0;
  if (cls == NodeClass(Roster::kWithStmt)) return visits[3](self, node) < 0 ? -1 : 0;
  if (cls == NodeClass(Roster::kNameLiteral)) return 0;  // the skip marker
  PyObject* const children = ChildrenOf(node);
  if (!children) return -1;
  if (children == Py_None) return 0;
  const PyRef held = PyRef::Borrow(children);
  if (IsA(node, Roster::kExpression)) {
    const int32_t visits_before = self->_fVisitCount;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
      const int counted = CountExpressionVisits(self, PyList_GET_ITEM(children, i), depth + 1);
      if (counted < 0) return -1;
      if (counted == kMeetsStatement) {
        self->_fVisitCount = visits_before;
        break;
      }
      if (i + 1 == PyList_GET_SIZE(children)) return 0;
    }
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    if (VisitOwnTableNode(self, PyList_GET_ITEM(children, i), depth + 1, visits) < 0) return -1;
  }
  return 0;
}

}  // namespace

int WalkOwnTable(CDispatchWalker* self, PyObject* node, PyObject* logical, const StatementVisit visits[4]) {
  if (self->_fLogical != Py_None) {
    PyErr_SetString(PyExc_ValueError, kNestedWalkMessage);
    return -1;
  }
  vorn::SetRef(self->_fLogical, NewRef(logical));
  if (PyList_GET_SIZE(self->_fNodeStack) > 0) PyList_SetSlice(self->_fNodeStack, 0, PY_SSIZE_T_MAX, nullptr);
  int result = VisitOwnTableNode(self, node, 1, visits);
  if (result < 0) result = ReportWalkRuntimeError(logical);
  ResetWalk(self);
  return result;
}

namespace {

int DispatchWalk(CDispatchWalker* self, PyObject* node, PyObject* logical, int) {
  if (self->_fLogical != Py_None) {
    PyErr_SetString(PyExc_ValueError, kNestedWalkMessage);
    return -1;
  }
  vorn::SetRef(self->_fLogical, NewRef(logical));
  if (PyList_GET_SIZE(self->_fNodeStack) > 0) PyList_SetSlice(self->_fNodeStack, 0, PY_SSIZE_T_MAX, nullptr);
  int result = DispatchOps(self)->_VisitNode(self, node);
  if (result < 0) result = ReportWalkRuntimeError(logical);
  ResetWalk(self);
  return result;
}

// ---- script-visible face ----

constexpr vorn::Params kWalkParams{"Walk", {"node", "logical", "first_in_def"}};

PyObject* PyWalk(CDispatchWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int first_in_def;
  if (!kWalkParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node") || !CheckLogicalArg(arg[1]) ||
      !TruthArg(arg[2], first_in_def)) {
    return nullptr;
  }
  return DispatchOps(self)->Walk(self, arg[0], arg[1], first_in_def) < 0 ? nullptr : NewNone();
}

PyMethodDef kDispatchMethods[] = {
    vorn::Method<&PyWalk>(kWalkParams, "Walks the tree under node, running the table's entry for each node's class."),
    vorn::kMethodsEnd};

// ---- the class ----

PyObject* DispatchNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CDispatchWalker* const self = vorn::As<CDispatchWalker>(obj);
  self->ops = &kDispatchWalkerOps;
  self->_fLogical = NewNone();
  self->_fDispatchDict = NewNone();
  self->_fMaxVisits = kMaxVisits;
  self->_fMaxRecurseCount = kMaxRecurseCount;
  self->_fNodeStack = PyList_New(0);
  if (!self->_fNodeStack) {
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"dispatch_dict"}};

int DispatchInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  if (arg[0] != Py_None && !PyDict_Check(arg[0])) {
    vorn::RaiseExpected("dict", arg[0]);
    return -1;
  }
  vorn::SetRef(vorn::As<CDispatchWalker>(obj)->_fDispatchDict, NewRef(arg[0]));
  return 0;
}

PyType_Slot kDispatchSlots[] = {
    {Py_tp_new, vorn::SlotFn<&DispatchNew>},
    {Py_tp_init, vorn::SlotFn<&DispatchInit>},
    {Py_tp_dealloc, vorn::SlotFn<&DispatchWalkerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&DispatchWalkerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&DispatchWalkerRefs::Clear>},
    {Py_tp_methods, kDispatchMethods},
    vorn::DocSlot("CDispatchWalker", kInitParams, "Walks a parse tree, running a handler chosen by each node's class."),
    {0, nullptr}};

PyType_Spec kDispatchSpec{.name = "zorezive.treeprobe.CDispatchWalker",
                          .basicsize = sizeof(CDispatchWalker),
                          .flags = vorn::kGcTypeFlags,
                          .slots = kDispatchSlots};

}  // namespace

const CDispatchWalkerOps kDispatchWalkerOps{vorn::Guard<&DispatchWalk>, vorn::Guard<&DispatchVisitNode>};

int AddDispatchWalkerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kDispatchSpec);
  if (!type) return -1;
  gState->dispatch_walker_class = PyRef::Steal(AsObject(type));
  return vorn::binding::PublishOpTable(type, &kDispatchWalkerOps);
}

}  // namespace zorezive::treeprobe
