// The node walker's visit of case clauses: the names a pattern binds are
// defined, the names it reads (class names, dotted values) are loaded, then
// the guard and a same-line body are visited. A match line needs no visit of
// its own: its subject is read like any other expression.
#include "common/methods.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/nodeops_api.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// _VisitPatternNode through the walker's attribute, so that a script
// subclass's own takes part.
int VisitPattern(CNodeWalker* self, PyObject* pattern) {
  const PyRef done = PyRef::Steal(PyObject_CallMethodOneArg(AsObject(self), gState->visit_pattern_name.get(), pattern));
  return done ? 0 : -1;
}

// A value of a pattern, read: a dotted value as a dotted name, anything
// else through the dispatch.
int ReadValue(CNodeWalker* self, PyObject* value) {
  if (Py_TYPE(value) == NodeClass(Roster::kExpression)) return self->ops->_VisitDottedName(self, value);
  return Visit(self, value);
}

// One part of a pattern: a capture name is defined, the wildcard "_"
// neither binds nor reads anything, a dotted value (a plain CExpression of
// names and dots) is read as a dotted name (a, a.b), any other expression (a
// literal) is visited and so read, and a pattern node is walked in turn.
int VisitPatternPart(CNodeWalker* self, PyObject* part) {
  if (IsA(part, Roster::kNameLiteral)) {
    if (!TextEquals(AsNode(part)->fText, "_") && self->ops->_AddNameDefined(self, AsNode(part)->fText) < 0) return -1;
  } else if (IsA(part, Roster::kExpression)) {
    if (ReadValue(self, part) < 0) return -1;
  }
  return IsA(part, Roster::kPatternNode) ? VisitPattern(self, part) : 0;
}

// The first child whose names count: a class pattern's class is read and
// skipped, a keyword argument's keyword and "=" are skipped.
int FirstPartIndex(CNodeWalker* self, PyObject* pattern) {
  CNode* const node = AsNode(pattern);
  if (IsA(pattern, Roster::kClassPatternNode)) {
    const PyRef cls = PyRef::Steal(node->ops->GetChild(node, 0));
    if (!cls || (cls.get() != Py_None && ReadValue(self, cls.get()) < 0)) return -1;
    return 1;
  }
  if (IsA(pattern, Roster::kClassArgumentPatternNode)) {
    const PyRef equal = PyRef::Steal(node->ops->GetChildText(node, 1));
    if (!equal) return -1;
    return TextEquals(equal.get(), "=") ? 2 : 0;
  }
  return 0;
}

int VisitPatternNode(CNodeWalker* self, PyObject* pattern) {
  const int first = FirstPartIndex(self, pattern);
  if (first < 0) return -1;
  CNode* const node = AsNode(pattern);
  const Py_ssize_t count = node->fChildren == Py_None ? 0 : PyList_GET_SIZE(node->fChildren);
  for (Py_ssize_t i = first; i < count; ++i) {
    const PyRef part = PyRef::Steal(node->ops->GetChild(node, static_cast<int32_t>(i)));
    if (!part || (part.get() != Py_None && VisitPatternPart(self, part.get()) < 0)) return -1;
  }
  return 0;
}

// The script face: _VisitPatternNode(node), a pattern node.
constexpr vorn::Params kVisitPatternNodeParams{"_VisitPatternNode", {"node"}};
PyObject* PyVisitPatternNode(PyObject* self, PyObject* node) {
  if (!CheckNodeArg(node, "node", Roster::kPatternNode)) return nullptr;
  if (node != Py_None && VisitPatternNode(vorn::As<CNodeWalker>(self), node) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kPatternVisit = vorn::MethodO<&PyVisitPatternNode>(
    kVisitPatternNodeParams, "Defines the names a pattern node captures and reads the rest.");

}  // namespace

int VisitCaseStmt(CNodeWalker* self, PyObject* node) {
  if (!CheckNodeArg(node, "node", Roster::kCaseStmt)) return -1;
  if (node == Py_None) return 0;
  const auto* const table = api::TableOf<api::CCaseStmtOps>(AsNode(node));
  const PyRef pattern = PyRef::Steal(table->GetPattern(AsNode(node)));
  // A lone capture binds its name too: the pattern itself is taken as a
  // part of a pattern.
  if (!pattern || (pattern.get() != Py_None && VisitPatternPart(self, pattern.get()) < 0)) return -1;
  for (auto* const get : {table->GetGuard, table->GetBody}) {
    const PyRef part = PyRef::Steal(get(AsNode(node)));
    if (!part || (part.get() != Py_None && Visit(self, part.get()) < 0)) return -1;
  }
  return 0;
}

int AddPatternVisit(PyTypeObject* walker_class) {
  const PyRef method = PyRef::Steal(PyDescr_NewMethod(walker_class, &kPatternVisit));
  if (!method || PyDict_SetItemString(walker_class->tp_dict, kPatternVisit.ml_name, method.get()) < 0) return -1;
  PyType_Modified(walker_class);
  return 0;
}

}  // namespace zorezive::treeprobe
