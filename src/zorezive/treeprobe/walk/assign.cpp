// The node walker's visits of assignments (plain, chained, annotated and
// augmented), for-loop headers and with items, and the matching of binding
// targets with the value, or the part of the value, each receives.
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/treeprobe/walk/statements.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using namespace statements;
namespace nf = namefacts_api;

namespace {

const CExprStmtOps* ExprStmtTable(PyObject* node) { return TableOf<CExprStmtOps>(AsNode(node)); }

// Target number i of an assignment: the expression before the first "=",
// then the one after each further "=" but the last.
PyObject* AssignmentTarget(PyObject* node, int i) {
  const CExprStmtOps* const ops = ExprStmtTable(node);
  return i == 0 ? ops->GetInitialTestExpr(AsNode(node)) : ops->GetPostEqualsTestExpr(AsNode(node), i - 1);
}

// The list of elements of a sequence value: the value itself, or what
// stands between an atom's brackets.
PyObject* ElementList(PyObject* seq) {
  if (!IsA(seq, Roster::kAtom) || NativeCount(seq) != 3) return seq;
  PyObject* const middle = ChildOf(seq, 1);
  return IsA(middle, Roster::kTestListStarExpr) || IsA(middle, Roster::kListmakerNode) ? middle : seq;
}

// Element i of a sequence value. A leaf that is no expression (the "..."
// of a, b = 1, ...) is the element itself, as the value of x = ... is:
// GetSubExpr refuses it.
PyObject* ValueElement(PyObject* seq, int32_t i) {
  PyObject* const list = ElementList(seq);
  const Py_ssize_t position = 2 * static_cast<Py_ssize_t>(i);
  if (list != seq || IsA(seq, Roster::kTestListStarExpr)) {
    if (position < NativeCount(list)) {
      PyObject* const child = ChildOf(list, position);
      if (AsNode(child)->fChildren == Py_None && !IsA(child, Roster::kExpression)) return NewRef(child);
    }
  }
  return SubExpr(seq, i);
}

// The value side of a target list split into its elements, or not split.
// Targets are matched with elements by position only when the value is a
// sequence without a starred element (which would shift the positions
// after it).
struct SplitValue {
  PyRef seq;          // the value with simple parentheses dropped, or empty when not split
  int32_t count = 0;  // its element count

  bool Read(PyObject* rhs, PyObject* extra_trailer) {
    if (rhs == Py_None || extra_trailer != Py_None) return true;
    seq = PyRef::Steal(DropSimpleParens(rhs));
    if (!seq) return false;
    if (!IsSequenceTarget(seq.get())) {
      seq = PyRef();
      return true;
    }
    count = SubExprCount(seq.get());
    for (int32_t i = 0; i < count; ++i) {
      const PyRef element = PyRef::Steal(ValueElement(seq.get(), i));
      if (!element) return false;
      if (IsA(element.get(), Roster::kStarExpression)) {
        seq = PyRef();
        count = 0;
        return true;
      }
    }
    return true;
  }
  bool IsSplit() const { return static_cast<bool>(seq); }
};

// extra_trailer (or nothing) followed by "[index]".
PyObject* ElementTrailer(PyObject* extra_trailer, int64_t index) {
  const PyRef subscript = PyRef::Steal(PyBytes_FromFormat("[%zd]", static_cast<Py_ssize_t>(index)));
  if (!subscript) return nullptr;
  if (extra_trailer == Py_None) return subscript.NewRef();
  const PyRef trailer = PyRef::Steal(Utf8Bytes(extra_trailer, "extra_trailer"));
  return trailer ? ConcatBytes({trailer.get(), subscript.get()}) : nullptr;
}

// A starred target (*rest) receives a list: its name is defined as an
// instance of the builtin list.
int BindStarredTarget(CNodeWalker* self, PyObject* element) {
  const PyRef starred =
      PyRef::Steal(TableOf<api::CStarExpressionOps>(AsNode(element))->GetStarredExpression(AsNode(element)));
  const PyRef text = starred ? PyRef::Steal(NodeText(self, starred.get())) : PyRef();
  if (!text) return -1;
  if (text.get() == Py_None) return 0;
  PyObject* const list_instance = InstanceName("kListInstanceName");
  if (!list_instance || self->ops->_AddNameDefined(self, text.get()) < 0) return -1;
  return self->ops->_AddTypeEquiv(self, text.get(), list_instance);
}

}  // namespace

int VisitExprStmt(CNodeWalker* self, PyObject* node) {
  const PyRef annotated = PyRef::Steal(ExprStmtTable(node)->GetAnnotatedAssignNode(AsNode(node)));
  if (!annotated) return -1;
  if (annotated.get() != Py_None) return self->ops->_VisitAnnotatedAssign(self, node);
  if (ExprStmtTable(node)->GetEqualCount(AsNode(node)) != 0) return self->ops->_VisitAssignment(self, node);
  // A script subclass may answer GetAugAssignOp itself; our own class is read natively.
  const PyRef augmented = PyRef::Steal(Py_IS_TYPE(node, NodeClass(Roster::kExprStmt))
                                           ? AugAssignOp(node)
                                           : PyObject_CallMethod(node, "GetAugAssignOp", nullptr));
  if (!augmented) return -1;
  if (augmented.get() != Py_None) return self->ops->_VisitAugAssign(self, node);
  return self->ops->_VisitChildren(self, node);  // a bare expression
}

int VisitAssignment(CNodeWalker* self, PyObject* node) {
  const int count = ExprStmtTable(node)->GetEqualCount(AsNode(node));
  if (count <= 0) return self->ops->_VisitChildren(self, node);
  // In a = b = c the targets are a and b, the value c.
  const PyRef value = PyRef::Steal(ExprStmtTable(node)->GetPostEqualsTestExpr(AsNode(node), count - 1));
  if (!value) return -1;
  for (int i = 0; i < count; ++i) {
    const PyRef target = PyRef::Steal(AssignmentTarget(node, i));
    if (!target || self->ops->_ProcessTargets(self, target.get(), value.get(), Py_None) < 0) return -1;
    // Names read inside the target (obj of obj.attr, i of a[i]) are loads.
    if (self->ops->_VisitStoreContextNode(self, target.get(), 0) < 0) return -1;
  }
  return Visit(self, value.get());
}

int ProcessTargets(CNodeWalker* self, PyObject* lhs, PyObject* rhs, PyObject* extra_trailer) {
  const RecursionGuard guard(" in _ProcessTargets");  // a target list holds target lists
  if (!guard) return -1;
  // A parenthesised target, (a) or ((a)), binds like the bare one.
  const PyRef target = PyRef::Steal(DropSimpleParens(lhs));
  if (!target) return -1;
  if (!IsSequenceTarget(target.get())) return self->ops->_AppendEquivNode(self, target.get(), rhs, extra_trailer);
  SplitValue value;
  if (!value.Read(rhs, extra_trailer)) return -1;
  const int32_t n = SubExprCount(target.get());
  bool after_star = false;
  for (int32_t i = 0; i < n; ++i) {
    const PyRef element = PyRef::Steal(SubExpr(target.get(), i));
    if (!element) return -1;
    if (IsA(element.get(), Roster::kStarExpression)) {
      if (BindStarredTarget(self, element.get()) < 0) return -1;
      after_star = true;
      continue;
    }
    // The targets after a starred one take the last items of the value.
    const int64_t index = after_star ? static_cast<int64_t>(i) - n : i;
    const int64_t value_i = index < 0 ? value.count + index : index;
    if (value.IsSplit() && value_i >= 0 && value_i < value.count) {
      const PyRef part = PyRef::Steal(ValueElement(value.seq.get(), static_cast<int32_t>(value_i)));
      if (!part || self->ops->_ProcessTargets(self, element.get(), part.get(), Py_None) < 0) return -1;
    } else {
      const PyRef trailer = PyRef::Steal(ElementTrailer(extra_trailer, index));
      if (!trailer || self->ops->_ProcessTargets(self, element.get(), rhs, trailer.get()) < 0) return -1;
    }
  }
  return 0;
}

int VisitAugAssign(CNodeWalker* self, PyObject* node) {
  // Target, operator and value are read as ordinary expressions: x += 1
  // loads x and defines nothing.
  return self->ops->_VisitChildren(self, node);
}

int VisitAnnotatedAssign(CNodeWalker* self, PyObject* node) {
  const PyRef target = PyRef::Steal(ExprStmtTable(node)->GetInitialTestExpr(AsNode(node)));
  if (!target || self->ops->_VisitStoreContextNode(self, target.get(), 0) < 0) return -1;
  const PyRef annotation = PyRef::Steal(ExprStmtTable(node)->GetAnnotatedAssignNode(AsNode(node)));
  if (!annotation) return -1;
  if (annotation.get() == Py_None) return 0;
  if (Visit(self, annotation.get()) < 0) return -1;  // the annotation and the value
  const PyRef value = PyRef::Steal(
      TableOf<CAnnotatedAssignNodeOps>(AsNode(annotation.get()))->GetPostEqualsTestExpr(AsNode(annotation.get())));
  if (!value) return -1;
  // x: int alone defines nothing.
  return value.get() == Py_None ? 0 : self->ops->_ProcessTargets(self, target.get(), value.get(), Py_None);
}

int VisitForStmt(CNodeWalker* self, PyObject* node) {
  const api::CForStmtOps* const ops = TableOf<api::CForStmtOps>(AsNode(node));
  const PyRef target = PyRef::Steal(ops->GetTarget(AsNode(node)));
  if (!target || self->ops->_VisitStoreContextNode(self, target.get(), 0) < 0) return -1;
  const PyRef iterable = PyRef::Steal(ops->GetInExpression(AsNode(node)));
  if (!iterable || Visit(self, iterable.get()) < 0) return -1;
  // The target receives one item of the iterable.
  if (self->ops->_ProcessTargets(self, target.get(), iterable.get(), *nf::kIterationSubscript) < 0) return -1;
  const PyRef body = PyRef::Steal(ops->GetBody(AsNode(node)));
  if (!body || Visit(self, body.get()) < 0) return -1;
  const PyRef else_body = PyRef::Steal(ops->GetElseBody(AsNode(node)));
  if (!else_body) return -1;
  return else_body.get() == Py_None ? 0 : Visit(self, else_body.get());
}

int VisitWithItem(CNodeWalker* self, PyObject* node) {
  const api::CWithItemOps* const ops = TableOf<api::CWithItemOps>(AsNode(node));
  const PyRef target = PyRef::Steal(ops->GetTarget(AsNode(node)));
  const PyRef expression = target ? PyRef::Steal(ops->GetExpression(AsNode(node))) : PyRef();
  if (!expression || self->ops->_ProcessTargets(self, target.get(), expression.get(), Py_None) < 0) return -1;
  return Visit(self, expression.get());
}

}  // namespace zorezive::treeprobe
