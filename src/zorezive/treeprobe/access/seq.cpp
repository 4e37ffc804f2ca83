// Sequence and comprehension nodes: the elements of an expression list or
// of a 2.7 list display's content, and the parts of a comprehension's
// for-clause (synchronous, or async in either of its two layouts).
#include "common/methods.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// PyList_GET_ITEM does no bounds check, so the count test has to come first; a node with too few
// children answers false and sets no error. i must not be negative.
bool ChildIsCompFor(CNode* self, Py_ssize_t i) {
  return NativeCount(self) > i && IsA(PyList_GET_ITEM(self->fChildren, i), Roster::kCompForNode);
}

// ---- CTestListStarExpr ----

const api::CTestListStarExprOps& TestListOps(CNode* node) { return *TableOf<api::CTestListStarExprOps>(node); }

// In comprehension content child 0 is the element and child 1 the for-clause. A node with fewer
// than two children answers 0, where ListComprehension below raises IndexError.
int NativeIsGenExpr(CNode* self) { return ChildIsCompFor(self, 1) ? 1 : 0; }

int NativeIsTuple(CNode* self) {
  // Asked through the node's table, so an override of IsGenExpr also steers IsTuple, the count and
  // the element lookup. A generator is no tuple, whatever commas it holds.
  const int gen = TestListOps(self).IsGenExpr(self);
  if (gen != 0) return gen == 1 ? 0 : kTruthFailed;
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  return comma ? self->ops->_DoesChildTextMatch(self, comma.get()) : kTruthFailed;
}

constexpr char kTestListCountName[] = "zorezive.treeprobe.CTestListStarExpr.GetSubExprCount";

int32_t NativeTestListCount(CNode* self) {
  const int gen = TestListOps(self).IsGenExpr(self);
  if (gen == kTruthFailed) return static_cast<int32_t>(CountFailed(kTestListCountName));
  if (gen) return 0;
  // Elements and commas alternate, so rounding up counts the elements with or without a trailing
  // comma: "a, b" has 3 children and gives 4 / 2 = 2, "a, b," has 4 and gives 5 / 2 = 2.
  return static_cast<int32_t>((ChildCount(self) + 1) / 2);
}

PyObject* NativeTestListSubExpr(CNode* self, int32_t i) {
  const int gen = TestListOps(self).IsGenExpr(self);
  if (gen == kTruthFailed) return nullptr;
  if (gen) return NewNone();
  // Element i sits at child 2 * i, the odd positions being commas. The doubling is done in 64 bits
  // because overflow of a signed 32-bit product is undefined.
  const int32_t position = static_cast<int32_t>(2 * static_cast<int64_t>(i));
  // Tested before IndexChild so that an index past the end gives this ValueError, not IndexError:
  // with 3 children, i = 2 asks for position 4. A negative position passes this test and is
  // counted from the end by IndexChild.
  if (position >= NativeCount(self)) {
    PyErr_SetString(PyExc_ValueError, "Not enough expressions in list");
    return nullptr;
  }
  PyRef child = PyRef::Steal(IndexChild(self, position));
  if (!child) return nullptr;
  if (!IsA(child.get(), Roster::kExpression)) {
    // The message is built with str.format, which renders the node and its child list as script
    // code would. If building it fails, that error stands instead, and the caller still gets
    // nullptr with an error set.
    const PyRef text =
        PyRef::Steal(PyUnicode_FromString("Elenment {} of {} needs to be a CExpression; fChildren = {}"));
    const PyRef message = text ? PyRef::Steal(PyObject_CallMethod(text.get(), "format", "iOO", position,
                                                                  AsObject(self), self->fChildren))
                               : PyRef();
    if (message) PyErr_SetObject(PyExc_ValueError, message.get());
    return nullptr;
  }
  return child.release();
}

vorn::Overridable gTestListGetSubExpr{"GetSubExpr"};
vorn::Overridable gTestListGetSubExprCount{"GetSubExprCount"};
vorn::Overridable gIsTuple{"IsTuple"};
vorn::Overridable gIsGenExpr{"IsGenExpr"};

// Entry for the table, which C++ callers reach. An override's answer has to pass
// NodeResultOf<Roster::kExpression>; the native body makes its own check of the child's class.
PyObject* TestListGetSubExpr(CNode* self, int32_t i) {
  return OverrideOrNative<gTestListGetSubExpr, Roster::kTestListStarExpr, NodeResultOf<Roster::kExpression>,
                          NativeTestListSubExpr>(self, i);
}

int32_t TestListGetSubExprCount(CNode* self) {
  return CountOverrideOrNative<gTestListGetSubExprCount, Roster::kTestListStarExpr, kTestListCountName,
                               NativeTestListCount>(self);
}
int IsTuple(CNode* self) {
  return OverrideOrNative<gIsTuple, Roster::kTestListStarExpr, TruthResult, NativeIsTuple>(self);
}
int IsGenExpr(CNode* self) {
  return OverrideOrNative<gIsGenExpr, Roster::kTestListStarExpr, TruthResult, NativeIsGenExpr>(self);
}

// ---- CListmakerNode ----

constexpr char kListmakerCountName[] = "zorezive.treeprobe.CListmakerNode.GetSubExprCount";

// Child 1 is a for-clause: 1, 0, or -1 with IndexError for fewer children.
int ListComprehension(CNode* self) {
  const PyRef second = PyRef::Steal(IndexChild(self, 1));
  if (!second) return -1;
  return IsA(second.get(), Roster::kCompForNode) ? 1 : 0;
}

int32_t NativeListmakerCount(CNode* self) {
  const int comprehension = ListComprehension(self);
  if (comprehension < 0) return static_cast<int32_t>(CountFailed(kListmakerCountName));
  if (comprehension) return 0;
  // At least two children are known to exist here, since ListComprehension failed otherwise. "a,
  // b" has 3 children and gives 2 / 2 + 1 = 2; with a trailing comma it has 4 and gives 3 / 2 + 1
  // = 2.
  return static_cast<int32_t>((ChildCount(self) - 1) / 2 + 1);
}

PyObject* NativeListmakerSubExpr(CNode* self, PyObject* i) {
  const int comprehension = ListComprehension(self);
  // Comprehension content answers None before i is looked at, so even an unusable index raises
  // nothing in that case.
  if (comprehension) return comprehension < 0 ? nullptr : NewNone();
  const PyRef two = PyRef::Steal(PyLong_FromLong(2));
  // The index is still a Python object and is doubled with Python arithmetic, which cannot
  // overflow. IntArg then refuses a product outside 32 bits: i = 2**30 doubles to 2**31 and raises
  // OverflowError.
  const PyRef doubled = two ? PyRef::Steal(PyNumber_Multiply(i, two.get())) : PyRef();
  int32_t position;
  if (!doubled || !IntArg(doubled.get(), position)) return nullptr;
  // NodeResult takes over the reference from Child; it lets None through and turns a node that is
  // no expression into TypeError.
  return NodeResult(Child(self, position), Roster::kExpression);
}

vorn::Overridable gListmakerGetSubExprCount{"GetSubExprCount"};
vorn::Overridable gListmakerGetSubExpr{"GetSubExpr"};

int32_t ListmakerGetSubExprCount(CNode* self) {
  return CountOverrideOrNative<gListmakerGetSubExprCount, Roster::kListmakerNode, kListmakerCountName,
                               NativeListmakerCount>(self);
}

PyObject* ListmakerGetSubExpr(CNode* self, PyObject* i) {
  return OverrideOrNative<gListmakerGetSubExpr, Roster::kListmakerNode, NodeResultOf<Roster::kExpression>,
                          NativeListmakerSubExpr>(self, i);
}

// ---- CCompForNode ----

const api::CCompForNodeOps& CompForOps(CNode* node) { return *TableOf<api::CCompForNodeOps>(node); }

int NativeIsAsync(CNode* self) {
  // Child 0 is "async" in both async layouts and "for" in a synchronous clause, so this one test
  // serves all three.
  const PyRef text = PyRef::Steal(ChildText(self, 0));
  if (!text) return kTruthFailed;
  return TextEquals(text.get(), "async") ? 1 : 0;
}

// The inner clause of "async" + clause (two children), or nullptr.
CNode* InnerClause(CNode* self) {
  // Two children tell the nested layout from the flat one: a flat "async for x in y" has at least
  // five. The result is borrowed from the child list, so it must not be released.
  if (NativeCount(self) != 2 || !ChildIsCompFor(self, 1)) return nullptr;
  return AsNode(PyList_GET_ITEM(self->fChildren, 1));
}

// The child at `sync_at` (or, after a flat "async", one further), or the
// inner clause's answer through `inner`.
using ClauseOp = PyObject* (*)(CNode*);

// The three layouts are "for x in y [next]", the same with "async" put in front as one more child,
// and "async" followed by a whole clause node. sync_at is the child index in the first. For the
// iterated expression it is 3, which becomes 4 in the flat async layout; in the nested layout the
// question passes to the inner clause.
PyObject* ClausePart(CNode* self, Py_ssize_t sync_at, ClauseOp api::CCompForNodeOps::*inner, bool optional) {
  const int async = CompForOps(self).IsAsync(self);
  if (async == kTruthFailed) return nullptr;
  if (async) {
    // The inner clause is asked through its own table, so its overrides count too. It starts with
    // "for", so its native IsAsync answers 0 and the plain positions apply there. An async clause
    // that is not nested falls through to the shifted index.
    if (CNode* const clause = InnerClause(self)) return (CompForOps(clause).*inner)(clause);
  }
  const Py_ssize_t at = async ? sync_at + 1 : sync_at;
  // An optional part is present just when it is the last child. "for x in y" has 4 children, so at
  // = 4 would need 5 and the answer is None; with a trailing "if" clause there are 5 and child 4
  // is returned. Required parts skip this test and leave a missing child to IndexChild's
  // IndexError.
  if (optional && ChildCount(self) != at + 1) return NewNone();
  return IndexChild(self, at);
}

PyObject* NativeTargetNode(CNode* self) { return ClausePart(self, 1, &api::CCompForNodeOps::GetTargetNode, false); }
PyObject* NativeInNode(CNode* self) { return ClausePart(self, 3, &api::CCompForNodeOps::GetInNode, false); }
PyObject* NativeCompIterNode(CNode* self) {
  return ClausePart(self, 4, &api::CCompForNodeOps::GetCompIterNode, true);
}

vorn::Overridable gIsAsync{"IsAsync"};
vorn::Overridable gGetTargetNode{"GetTargetNode"};
vorn::Overridable gGetInNode{"GetInNode"};
vorn::Overridable gGetCompIterNode{"GetCompIterNode"};

int IsAsync(CNode* self) { return OverrideOrNative<gIsAsync, Roster::kCompForNode, TruthResult, NativeIsAsync>(self); }
PyObject* GetTargetNode(CNode* self) {
  return OverrideOrNative<gGetTargetNode, Roster::kCompForNode, NodeResultOf<>, NativeTargetNode>(self);
}
PyObject* GetInNode(CNode* self) {
  return OverrideOrNative<gGetInNode, Roster::kCompForNode, NodeResultOf<>, NativeInNode>(self);
}
PyObject* GetCompIterNode(CNode* self) {
  return OverrideOrNative<gGetCompIterNode, Roster::kCompForNode, NodeResultOf<>, NativeCompIterNode>(self);
}

// ---- tables (filled at set-up) ----

api::CTestListStarExprOps gTestListOps{};
api::CListmakerNodeOps gListmakerOps{};
api::CCompForNodeOps gCompForOps{};

// Has to run before the tables are published. The initialisers are positional, so their order must
// follow the members of each table struct; exchanging two entries of the same signature, such as
// IsTuple and IsGenExpr, would still compile.
void FillTables() {
  api::CExpressionOps expression = ExpressionTable();
  // The local copy of the expression table gets this class's versions of two inherited operations,
  // so a caller that knows the node just as an expression reaches them as well. The copy keeps the
  // change out of other expression classes.
  expression.GetSubExpr = vorn::Guard<&TestListGetSubExpr>;
  expression.GetSubExprCount = vorn::Guard<&TestListGetSubExprCount>;
  gTestListOps = {expression, vorn::Guard<&IsTuple>, vorn::Guard<&IsGenExpr>};
  // These two classes extend the plain node table, not the expression table, so they must not be
  // read through CExpressionOps.
  gListmakerOps = {kNodeOps, vorn::Guard<&ListmakerGetSubExprCount>, vorn::Guard<&ListmakerGetSubExpr>};
  gCompForOps = {kNodeOps, vorn::Guard<&IsAsync>, vorn::Guard<&GetTargetNode>, vorn::Guard<&GetInNode>,
                 vorn::Guard<&GetCompIterNode>};
}

// ---- script-visible methods: each runs the class's own body ----

PyObject* PyTestListGetSubExpr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* index[1];
  int32_t i;
  if (!kGetSubExprParams.Unpack(args, nargs, kwnames, index) || !IntArg(index[0], i)) return nullptr;
  // Calls the native body, not the table entry: a subclass override that calls its base method
  // would otherwise be found again and recurse.
  return NativeTestListSubExpr(AsNode(self), i);
}
PyObject* PyTestListGetSubExprCount(PyObject* self, PyObject*) {
  return CountObject(NativeTestListCount(AsNode(self)));
}
PyObject* PyIsTuple(PyObject* self, PyObject*) { return TruthObject(NativeIsTuple(AsNode(self))); }
PyObject* PyIsGenExpr(PyObject* self, PyObject*) { return TruthObject(NativeIsGenExpr(AsNode(self))); }

PyObject* PyListmakerGetSubExprCount(PyObject* self, PyObject*) {
  return CountObject(NativeListmakerCount(AsNode(self)));
}
PyObject* PyListmakerGetSubExpr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* index[1];
  if (!kGetSubExprParams.Unpack(args, nargs, kwnames, index)) return nullptr;
  // The index is passed on unconverted, unlike in PyTestListGetSubExpr; range and type are checked
  // after the doubling.
  return NativeListmakerSubExpr(AsNode(self), index[0]);
}

PyObject* PyIsAsync(PyObject* self, PyObject*) { return TruthObject(NativeIsAsync(AsNode(self))); }
PyObject* PyGetTargetNode(PyObject* self, PyObject*) { return NativeTargetNode(AsNode(self)); }
PyObject* PyGetInNode(PyObject* self, PyObject*) { return NativeInNode(AsNode(self)); }
PyObject* PyGetCompIterNode(PyObject* self, PyObject*) { return NativeCompIterNode(AsNode(self)); }

PyMethodDef kTestListMethods[] = {
    vorn::Method<&PyTestListGetSubExpr>(kGetSubExprParams, "Element i of the list."),
    vorn::MethodNoArgs<&PyTestListGetSubExprCount>("GetSubExprCount",
                                                   "The number of elements (0 for comprehension content)."),
    vorn::MethodNoArgs<&PyIsTuple>("IsTuple", "Whether the list holds a comma."),
    vorn::MethodNoArgs<&PyIsGenExpr>("IsGenExpr", "Whether this is the content of a comprehension."),
    vorn::kMethodsEnd};

PyMethodDef kListmakerMethods[] = {
    vorn::MethodNoArgs<&PyListmakerGetSubExprCount>("GetSubExprCount", "The number of list elements."),
    vorn::Method<&PyListmakerGetSubExpr>(kGetSubExprParams, "List element i, or None."), vorn::kMethodsEnd};

PyMethodDef kCompForMethods[] = {
    vorn::MethodNoArgs<&PyIsAsync>("IsAsync", "Whether the clause is \"async for\"."),
    vorn::MethodNoArgs<&PyGetTargetNode>("GetTargetNode", "The loop target."),
    vorn::MethodNoArgs<&PyGetInNode>("GetInNode", "The iterated expression."),
    vorn::MethodNoArgs<&PyGetCompIterNode>("GetCompIterNode", "The next for- or if-clause, or None."),
    vorn::kMethodsEnd};

}  // namespace

// The first failure ends the set-up with -1 and is not rolled back: classes published before it
// keep their accessors.
int AddSequenceAccessors() {
  FillTables();
  if (PublishAccessors(Roster::kTestListStarExpr, &gTestListOps, kTestListMethods) < 0) return -1;
  if (PublishAccessors(Roster::kListmakerNode, &gListmakerOps, kListmakerMethods) < 0) return -1;
  return PublishAccessors(Roster::kCompForNode, &gCompForOps, kCompForMethods);
}

}  // namespace zorezive::treeprobe
