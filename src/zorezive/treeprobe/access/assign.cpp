// Assignment statements: plain and chained assignments ("=" at every odd
// position of the statement), augmented ones (an operator token at
// position 1) and annotated ones (a CAnnotatedAssignNode at position 1).
#include "common/args.h"
#include "common/methods.h"
#include "common/override.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// AugAssignOp compares the whole token with each entry, so no entry can match as the start of
// another and their order does not matter.
constexpr const char* kAugmentedOperators[] = {"+=", "-=", "*=", "/=", "%=", "&=",
                                               "|=", "^=", "<<=", ">>=", "**=", "//="};

// ---- CExprStmt: native bodies ----

// The direct children whose text is "="; -1 with an error set.
int CountEquals(CNode* self) {
  // Goes through PyObject_Size, so a node whose children are None raises TypeError here and gives
  // -1. For "a = b = 1" the children are "a", "=", "b", "=", "1" and the count is 2.
  const Py_ssize_t n = PyObject_Size(self->fChildren);
  if (n < 0) return -1;
  int count = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const child = ChildOf(self, i);
    // Each child must prove to be a node before its text is read. Only an exact "=" counts, so
    // "+=" and an "=" deeper in the tree do not.
    if (!CheckNode(child, false)) return -1;
    count += TextIs(child, "=") ? 1 : 0;
  }
  return count;
}

// In "x: int = 3" child 1 is a single node holding everything from the colon on. For any other
// statement the result is None, not an error.
PyObject* NativeGetAnnotatedAssignNode(CNode* self) {
  PyObject* const child = ChildOf(self, 1);
  return NewRef(IsA(child, Roster::kAnnotatedAssignNode) ? child : Py_None);
}

PyObject* NativeGetInitialTestExpr(CNode* self) { return IndexChild(self, 0); }

PyObject* NativeGetPostEqualsTestExpr(CNode* self, int equal_num) {
  // Expressions stand at the even positions. In "a = b = 1", equal_num 0 gives position 2, "b",
  // and 1 gives position 4, "1"; 2 gives 6, past the five children, and raises ValueError. The
  // 64-bit type is needed because twice the largest int does not fit in an int.
  const int64_t position = 2 * static_cast<int64_t>(equal_num) + 2;
  if (position >= NativeCount(self)) {
    PyErr_SetString(PyExc_ValueError, "Not enough ='s");
    return nullptr;
  }
  return IndexChild(self, static_cast<Py_ssize_t>(position));
}

// ---- CExprStmt: table operations ----

vorn::Overridable gEqualCount{"GetEqualCount"};
vorn::Overridable gAnnotatedAssignNode{"GetAnnotatedAssignNode"};
vorn::Overridable gInitialTestExpr{"GetInitialTestExpr"};
vorn::Overridable gPostEqualsTestExpr{"GetPostEqualsTestExpr"};
vorn::Overridable gTypeHintNode{"GetTypeHintNode"};
// Shares its method name with gPostEqualsTestExpr but belongs to CAnnotatedAssignNode, where the
// method takes no argument.
vorn::Overridable gAnnotationValue{"GetPostEqualsTestExpr"};

// An int result leaves no way to pass an exception to the caller, so an error from the override or
// the count is reported as unraisable and 0 is returned.
int GetEqualCount(CNode* self) {
  PyRef override;
  long count = -1;
  // A false result leaves count at -1 with the error set. A true result with an empty override
  // means that the class has none, and the native count is used.
  if (FindOverride(gEqualCount, self, Roster::kExprStmt, override)) {
    if (override) {
      const PyRef result = PyRef::Steal(PyObject_CallNoArgs(override.get()));
      count = result ? PyLong_AsLong(result.get()) : -1;
    } else {
      count = CountEquals(self);
    }
  }
  // An override may itself return -1, so the value alone does not prove an error.
  if (count == -1 && PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive.treeprobe.CExprStmt.GetEqualCount");
    return 0;
  }
  return static_cast<int>(count);
}

// A node operation without arguments that a script subclass may override:
// the override's result must be an instance of ResultClass or None.
template <vorn::Overridable& Op, Roster Cls, PyObject* (*Native)(CNode*), Roster ResultClass>
PyObject* OverridableNode(CNode* self) {
  return OverrideOrNative<Op, Cls, NodeResultOf<ResultClass>, Native>(self);
}

PyObject* GetPostEqualsTestExpr(CNode* self, int equal_num) {
  return OverrideOrNative<gPostEqualsTestExpr, Roster::kExprStmt, NodeResultOf<>, NativeGetPostEqualsTestExpr>(
      self, equal_num);
}

// ---- CAnnotatedAssignNode ----

PyObject* NativeGetTypeHintNode(CNode* self) { return IndexChild(self, 1); }

PyObject* NativeGetAnnotationValue(CNode* self) {
  // The children are ":", the annotation, "=" and the value. ": int = 3" has four, so the value is
  // child 3; ": int" has two and gives None.
  return NativeCount(self) > 3 ? IndexChild(self, 3) : NewNone();
}

// Native callers come through this table and so reach script overrides. The Python methods further
// down run the native bodies directly, so an override that calls the base method does not end up
// in itself again.
const CExprStmtOps kExprStmtOps{
    kNodeOps, vorn::Guard<&GetEqualCount>,
    vorn::Guard<&OverridableNode<gAnnotatedAssignNode, Roster::kExprStmt, NativeGetAnnotatedAssignNode,
                                 Roster::kAnnotatedAssignNode>>,
    vorn::Guard<&OverridableNode<gInitialTestExpr, Roster::kExprStmt, NativeGetInitialTestExpr, Roster::kNode>>,
    vorn::Guard<&GetPostEqualsTestExpr>};

const CAnnotatedAssignNodeOps kAnnotatedAssignOps{
    kNodeOps,
    vorn::Guard<&OverridableNode<gTypeHintNode, Roster::kAnnotatedAssignNode, NativeGetTypeHintNode, Roster::kNode>>,
    vorn::Guard<
        &OverridableNode<gAnnotationValue, Roster::kAnnotatedAssignNode, NativeGetAnnotationValue, Roster::kNode>>};

// ---- script-visible methods (always the native bodies) ----

PyObject* PyGetEqualCount(PyObject* self, PyObject*) {
  // Uses CountEquals and not GetEqualCount, so a failure reaches the script as an exception
  // instead of becoming 0.
  const int count = CountEquals(AsNode(self));
  return count < 0 ? nullptr : PyLong_FromLong(count);
}

PyObject* PyGetAnnotatedAssignNode(PyObject* self, PyObject*) { return NativeGetAnnotatedAssignNode(AsNode(self)); }
PyObject* PyGetInitialTestExpr(PyObject* self, PyObject*) { return NativeGetInitialTestExpr(AsNode(self)); }

constexpr vorn::Params kPostEqualsParams{"GetPostEqualsTestExpr", {"equal_num"}};

PyObject* PyGetPostEqualsTestExpr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kPostEqualsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const long equal_num = PyLong_AsLong(arg[0]);
  if (equal_num == -1 && PyErr_Occurred()) return nullptr;
  // Where long has 64 bits, the cast to int below would change a larger number into another
  // position; such a number is refused instead.
  if (equal_num < INT32_MIN || equal_num > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return nullptr;
  }
  return NativeGetPostEqualsTestExpr(AsNode(self), static_cast<int>(equal_num));
}

PyObject* PyGetAugAssignOp(PyObject* self, PyObject*) { return AugAssignOp(self); }

PyObject* PyGetTypeHintNode(PyObject* self, PyObject*) { return NativeGetTypeHintNode(AsNode(self)); }
PyObject* PyGetAnnotationValue(PyObject* self, PyObject*) { return NativeGetAnnotationValue(AsNode(self)); }

PyMethodDef kExprStmtMethods[] = {
    vorn::MethodNoArgs<&PyGetEqualCount>("GetEqualCount", "The number of \"=\" among the direct children."),
    vorn::MethodNoArgs<&PyGetAnnotatedAssignNode>("GetAnnotatedAssignNode", "The annotation node, or None."),
    vorn::MethodNoArgs<&PyGetInitialTestExpr>("GetInitialTestExpr", "The expression left of the first \"=\"."),
    vorn::Method<&PyGetPostEqualsTestExpr>(kPostEqualsParams,
                                           "The expression right of \"=\" number "
                                           "equal_num (from 0), or of an augmented operator."),
    vorn::MethodNoArgs<&PyGetAugAssignOp>("GetAugAssignOp", "The augmented operator, or None."),
    vorn::kMethodsEnd};

// The value is published as GetPostEqualsTestExpr, the name used on CExprStmt, but without the
// equal_num argument.
PyMethodDef kAnnotatedAssignMethods[] = {
    vorn::MethodNoArgs<&PyGetTypeHintNode>("GetTypeHintNode", "The annotation."),
    vorn::MethodNoArgs<&PyGetAnnotationValue>("GetPostEqualsTestExpr", "The assigned value, or None without one."),
    vorn::kMethodsEnd};

}  // namespace

// Reads the text of child 1 through kNodeOps and not through the node's own table. "x += 1" gives
// "+=", while "x = 1" gives None. A match returns the child's own text object with a new
// reference.
PyObject* AugAssignOp(PyObject* self) {
  const PyRef text = PyRef::Steal(kNodeOps.GetChildText(AsNode(self), 1));
  if (!text) return nullptr;
  // The text need not be a str, and the ASCII comparison below requires one.
  if (PyUnicode_Check(text.get())) {
    for (const char* op : kAugmentedOperators) {
      if (PyUnicode_CompareWithASCIIString(text.get(), op) == 0) return text.NewRef();
    }
  }
  return NewNone();
}

int AddAssignmentAccessors() {
  if (PublishAccessors(Roster::kExprStmt, &kExprStmtOps, kExprStmtMethods) < 0) return -1;
  return PublishAccessors(Roster::kAnnotatedAssignNode, &kAnnotatedAssignOps, kAnnotatedAssignMethods);
}

}  // namespace zorezive::treeprobe
