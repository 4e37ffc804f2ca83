// Expression, atom and operator nodes: the sub-expressions of a tuple or
// list display, the bracket and shape of an atom, the terms and operators of
// an operator chain, and the operand of a starred expression.
#include "common/methods.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Reads a node's table as its CExpressionOps part. The atom, operator and star tables built in
// FillTables all begin with that part, so a call through it on such a node reaches that class's
// own version.
const api::CExpressionOps& ExpressionOps(CNode* node) { return *TableOf<api::CExpressionOps>(node); }

// ---- CExpression ----

vorn::Overridable gExprGetSubExpr{"GetSubExpr"};
vorn::Overridable gExprGetSubExprCount{"GetSubExprCount"};

constexpr char kExprCountName[] = "zorezive.treeprobe.CExpression.GetSubExprCount";

// A plain expression has no elements, so the index is ignored and None is a normal answer, not an
// error.
PyObject* NoSubExpr(CNode*, int32_t) { return NewNone(); }
int32_t NoSubExprCount(CNode*) { return 0; }

// Entry for native callers through the table: a script's redefinition of GetSubExpr is honoured,
// otherwise NoSubExpr answers. The script-visible method further down does not come through here.
PyObject* ExprGetSubExpr(CNode* self, int32_t i) {
  return OverrideOrNative<gExprGetSubExpr, Roster::kExpression, NodeResultOf<Roster::kExpression>, NoSubExpr>(self, i);
}

int32_t ExprGetSubExprCount(CNode* self) {
  return CountOverrideOrNative<gExprGetSubExprCount, Roster::kExpression, kExprCountName, NoSubExprCount>(self);
}

// ---- CAtom: native bodies ----

PyObject* NativeInitialBracket(CNode* self) {
  // A childless atom raises ValueError, whereas an atom that merely opens with something other
  // than a bracket gives None. The check must also come first because PyList_GET_ITEM does no
  // bounds check.
  if (NativeCount(self) == 0) {
    PyErr_SetString(PyExc_ValueError, "Atom node with no children");
    return nullptr;
  }
  PyObject* const text = AsNode(PyList_GET_ITEM(self->fChildren, 0))->fText;
  // On a match the token's own text object is returned with a new reference, not a fresh string.
  // An atom that opens with another token, such as a name, falls through to None.
  for (const char* bracket : {"[", "{", "("}) {
    if (TextEquals(text, bracket)) return NewRef(text);
  }
  return NewNone();
}

// Whether a node's children hold a for-clause at `at`.
bool HasCompForAt(PyObject* children, Py_ssize_t at) {
  // The size is tested before the item is read, since PyList_GET_ITEM does not check bounds.
  // `children` must be a list here; the caller rules out None.
  return PyList_GET_SIZE(children) > at && IsA(PyList_GET_ITEM(children, at), Roster::kCompForNode);
}

// Looks at the shape open bracket, content, close bracket and searches the content for a
// for-clause. "()" has two children and is answered False at once.
PyObject* NativeIsComprehension(CNode* self) {
  if (NativeCount(self) != 3) Py_RETURN_FALSE;
  // The children of the content decide: "[x for x in y]" holds x and then the for-clause at 1,
  // while "{k: v for ...}" holds k, the colon, v and the clause at 3.
  PyObject* const inner = AsNode(PyList_GET_ITEM(self->fChildren, 1))->fChildren;
  // Content without a child list has None here, and HasCompForAt would take the size of something
  // that is no list.
  if (inner == Py_None) Py_RETURN_FALSE;
  // [x for ...], (x for ...), {x for ...}; then {k: v for ...}.
  if (HasCompForAt(inner, 1) || HasCompForAt(inner, 3)) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

// Asks through the table, so a script's redefinition of IsComprehension also changes what
// NativeIsLiteral answers. The result has three states: 0, 1 or kTruthFailed.
int IsComprehensionTruth(CNode* self) {
  return TruthResult(TableOf<api::CAtomOps>(self)->IsComprehension(self));
}

// The plain opposite of IsComprehension, so "()" counts as a literal too. kTruthFailed is passed
// on unchanged, because negating it would turn a pending error into an ordinary answer.
int NativeIsLiteral(CNode* self) {
  const int comprehension = IsComprehensionTruth(self);
  return comprehension == kTruthFailed ? kTruthFailed : !comprehension;
}

int NativeIsTwoPlusStringLiterals(CNode* self) {
  // PyList_GET_ITEM below does no bounds check, so the native count has to be at least 1 as well,
  // whatever ChildCount answers.
  if (ChildCount(self) < 1 || NativeCount(self) < 1) return 0;
  return IsA(PyList_GET_ITEM(self->fChildren, 0), Roster::kStringLiteral) ? 1 : 0;
}

// The count of a list display's 2.7 content, through its script-visible method.
bool ListmakerCount(PyObject* listmaker, int64_t& out) {
  return CountResult(PyObject_CallMethod(listmaker, "GetSubExprCount", nullptr), out);
}

// The count of a bracket display, one level deeper; false with an error set.
bool BracketSubExprCount(CNode* self, int64_t& out) {
  // Asked before the child count is looked at, so a childless atom fails with the ValueError of
  // GetInitialBracket and does not count as 0. The early `return true` paths leave `out` alone and
  // rely on the 0 that AtomSubExprCount stored.
  const PyRef bracket = PyRef::Steal(TableOf<api::CAtomOps>(self)->GetInitialBracket(self));
  if (!bracket) return false;
  // "()" and "[]" have two children and keep the count of 0.
  if (NativeCount(self) != 3) return true;
  const bool square = TextEquals(bracket.get(), "[");
  // Braces are not counted: a set or dict display keeps 0.
  if (!square && !TextEquals(bracket.get(), "(")) return true;
  // Comprehensions stop here with 0, since their content is a for-clause construct and not a row
  // of elements.
  const int literal = TableOf<api::CAtomOps>(self)->IsLiteral(self);
  if (literal == kTruthFailed) return false;
  if (!literal) return true;
  PyObject* const middle = PyList_GET_ITEM(self->fChildren, 1);
  if (IsA(middle, Roster::kExpression)) {
    // The content's own count is used when it has one: "(a, b)" gives 2. For a plain x, whose
    // count is 0, "[x]" is a list of 1, but "(x)" is mere grouping and stays 0. If the content is
    // itself a bracket, this call re-enters AtomSubExprCount one level deeper.
    const int32_t n = ExpressionOps(AsNode(middle)).GetSubExprCount(AsNode(middle));
    out = n != 0 ? n : (square ? 1 : 0);
    return true;
  }
  if (IsA(middle, Roster::kListmakerNode)) return ListmakerCount(middle, out);
  return true;
}

// How deep the counts of brackets inside brackets go, and the most they
// may. A count's failure is reported where it happens, so the depth is
// kept here rather than against the interpreter's recursion limit, which
// the report itself needs.
int gCountDepth = 0;
// The limit is tested before the depth is raised, so 500 nested counts may be active and the next
// one fails.
constexpr int kMaxCountDepth = 500;

// The count without the unraisable report; false with an error set.
bool AtomSubExprCount(CNode* self, int64_t& out) {
  // Set before anything else, because BracketSubExprCount writes `out` just on the paths that
  // found elements.
  out = 0;
  if (gCountDepth >= kMaxCountDepth) {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in GetSubExprCount");
    return false;
  }
  ++gCountDepth;
  // The result is held in a variable so that the depth is lowered on failure as well as success.
  // An early return between the two steps would leave gCountDepth too high for every later count.
  const bool counted = BracketSubExprCount(self, out);
  --gCountDepth;
  return counted;
}

// Names the method in the report of a failed count, both for the native body and for the entry
// that honours overrides.
constexpr char kAtomCountName[] = "zorezive.treeprobe.CAtom.GetSubExprCount";

// The int32_t result cannot carry an exception to the caller, so an error from AtomSubExprCount
// ends here: CountFailed handles it and supplies the value to return.
int32_t NativeAtomSubExprCount(CNode* self) {
  int64_t count;
  if (!AtomSubExprCount(self, count)) return static_cast<int32_t>(CountFailed(kAtomCountName));
  return static_cast<int32_t>(count);
}

// Fetches element i from the content between the brackets. The element count is asked first, so an
// atom without elements, such as "(x)" or a comprehension, gives None before its children are
// touched.
PyObject* NativeAtomSubExpr(CNode* self, int32_t i) {
  const RecursionGuard guard(" in GetSubExpr");  // a bracket's element may be a bracket
  if (!guard) return nullptr;
  // Goes through the table, so a redefined GetSubExprCount decides whether there are elements to
  // look for.
  if (ExpressionOps(self).GetSubExprCount(self) == 0) return NewNone();
  // (An overriding count may answer for an atom without a middle child.)
  const PyRef owned = PyRef::Steal(IndexChild(self, 1));
  // A missing middle child surfaces as the error IndexChild has set, not as None.
  if (!owned) return nullptr;
  PyObject* const middle = owned.get();
  if (IsA(middle, Roster::kExpression)) {
    // For "(a, b)" the content node holds the elements, and i is handed to it unchanged. For "[x]"
    // the content is the sole element and has no sub-expressions of its own, so it answers for
    // index 0 itself.
    CNode* const element = AsNode(middle);
    // The single element of a one-element list is the middle child itself.
    if (i == 0 && ExpressionOps(element).GetSubExprCount(element) == 0) return NewRef(middle);
    return ExpressionOps(element).GetSubExpr(element, i);
  }
  if (IsA(middle, Roster::kListmakerNode)) {
    // The listmaker's table entry takes its index as a Python object, unlike the int32_t of the
    // expression entries, so i is boxed first.
    const PyRef index = PyRef::Steal(PyLong_FromLong(i));
    return index ? TableOf<api::CListmakerNodeOps>(AsNode(middle))->GetSubExpr(AsNode(middle), index.get())
                 : nullptr;
  }
  return NewNone();
}

// ---- CAtom: the operations ----

vorn::Overridable gAtomGetSubExpr{"GetSubExpr"};
vorn::Overridable gAtomGetSubExprCount{"GetSubExprCount"};
vorn::Overridable gGetInitialBracket{"GetInitialBracket"};
vorn::Overridable gIsLiteral{"IsLiteral"};
vorn::Overridable gIsComprehension{"IsComprehension"};
vorn::Overridable gIsTwoPlusStringLiterals{"IsTwoPlusStringLiterals"};

PyObject* AtomGetSubExpr(CNode* self, int32_t i) {
  return OverrideOrNative<gAtomGetSubExpr, Roster::kAtom, NodeResultOf<Roster::kExpression>, NativeAtomSubExpr>(self,
                                                                                                                i);
}

int32_t AtomGetSubExprCount(CNode* self) {
  return CountOverrideOrNative<gAtomGetSubExprCount, Roster::kAtom, kAtomCountName, NativeAtomSubExprCount>(self);
}

PyObject* GetInitialBracket(CNode* self) {
  return OverrideOrNative<gGetInitialBracket, Roster::kAtom, TextResult, NativeInitialBracket>(self);
}

int IsLiteral(CNode* self) {
  return OverrideOrNative<gIsLiteral, Roster::kAtom, TruthResult, NativeIsLiteral>(self);
}

// A script override's answer is passed on as the True or False object.
PyObject* TruthObjectResult(PyObject* result) { return TruthObject(TruthResult(result)); }

// Unlike IsLiteral, this table entry hands out a Python object and not an int. Hence the separate
// converter for an override's answer, and IsComprehensionTruth for native callers that need a
// number.
PyObject* IsComprehension(CNode* self) {
  return OverrideOrNative<gIsComprehension, Roster::kAtom, TruthObjectResult, NativeIsComprehension>(self);
}

int IsTwoPlusStringLiterals(CNode* self) {
  return OverrideOrNative<gIsTwoPlusStringLiterals, Roster::kAtom, TruthResult, NativeIsTwoPlusStringLiterals>(self);
}

// ---- COperatorExpression ----

int64_t NativeTermCount(CNode* self) {
  // Terms and operators alternate, so "a + b - c" has 5 children and 5 / 2 + 1 = 3 terms. Fewer
  // than two children form no operator expression and count 0.
  const Py_ssize_t n = NativeCount(self);
  if (n < 2) return 0;
  return n == 2 ? 1 : n / 2 + 1;  // "not x" has one term
}

const api::COperatorExpressionOps& OperatorOps(CNode* node) { return *TableOf<api::COperatorExpressionOps>(node); }

PyObject* NativeTerm(CNode* self, int64_t i) {
  // One term means the form "not x", where child 0 is the operator and child 1 the operand. In a
  // chain the terms sit at the even positions: term 1 of "a + b" is child 2.
  if (OperatorOps(self).GetTermCount(self) == 1) return IndexChild(self, 1);
  return Child(self, static_cast<int32_t>(2 * i));
}

// "not in", "is not": the texts of a two-token comp_op joined by a blank.
PyObject* TwoWordOperator(CNode* op) {
  // Joins just the two-child form; other shapes have no single operator text and give None.
  if (NativeCount(op) != 2) return NewNone();
  const PyRef first = PyRef::Steal(ChildText(op, 0));
  if (!first) return nullptr;
  const PyRef second = PyRef::Steal(ChildText(op, 1));
  if (!second) return nullptr;
  // The %U format needs str objects, so a child without text must be caught before the formatting.
  if (first.get() == Py_None || second.get() == Py_None) return NewNone();
  return PyUnicode_FromFormat("%U %U", first.get(), second.get());
}

// Finds the operator's position, then its text. In "a + b" operator 0 is child 1, and operator 1
// would be child 3 of 3, which gives None.
PyObject* NativeOperatorStr(CNode* self, int64_t i) {
  int64_t position;
  if (OperatorOps(self).GetTermCount(self) == 1) {
    if (i != 0) return NewNone();
    position = 0;  // the token "not"
  } else {
    position = 2 * i + 1;
    // A negative i, such as -1, leads to position -1. It is refused here because the list access
    // below does not wrap or check.
    if (position < 0) return NewNone();
  }
  // Covers both branches, including position 0 on a node without children, ahead of the unchecked
  // list access.
  if (position >= NativeCount(self)) return NewNone();
  CNode* const op = AsNode(PyList_GET_ITEM(self->fChildren, position));
  // A one-token operator carries its own text. An operator node without text, as for "not in", is
  // put together from its children.
  if (op->fText != Py_None) return NewRef(op->fText);
  return TwoWordOperator(op);
}

vorn::Overridable gGetOperatorStr{"GetOperatorStr"};
vorn::Overridable gGetTermCount{"GetTermCount"};
vorn::Overridable gGetTerm{"GetTerm"};

PyObject* GetOperatorStr(CNode* self, int64_t i) {
  return OverrideOrNative<gGetOperatorStr, Roster::kOperatorExpression, TextResult, NativeOperatorStr>(self, i);
}

constexpr char kTermCountName[] = "zorezive.treeprobe.COperatorExpression.GetTermCount";

int64_t GetTermCount(CNode* self) {
  return CountOverrideOrNative<gGetTermCount, Roster::kOperatorExpression, kTermCountName, NativeTermCount>(self);
}

PyObject* GetTerm(CNode* self, int64_t i) {
  return OverrideOrNative<gGetTerm, Roster::kOperatorExpression, NodeResultOf<>, NativeTerm>(self, i);
}

// ---- CStarExpression ----

vorn::Overridable gGetStarredExpression{"GetStarredExpression"};

// Child 0 is the star itself, so the operand is child 1.
PyObject* NativeStarredExpression(CNode* self) { return IndexChildAs(self, 1, Roster::kExpression); }

PyObject* GetStarredExpression(CNode* self) {
  return OverrideOrNative<gGetStarredExpression, Roster::kStarExpression, NodeResultOf<Roster::kExpression>,
                          NativeStarredExpression>(self);
}

// ---- tables (filled at set-up, after every static initializer has run) ----

api::CExpressionOps gExpressionOps{};
api::CAtomOps gAtomOps{};
api::COperatorExpressionOps gOperatorOps{};
api::CStarExpressionOps gStarOps{};

// gExpressionOps has to be filled first, since the operator and star tables copy it by value. The
// atom table spells out its expression part because it replaces both sub-expression entries with
// its own.
void FillTables() {
  gExpressionOps = {kNodeOps, vorn::Guard<&ExprGetSubExpr>, vorn::Guard<&ExprGetSubExprCount>};
  gAtomOps = {{kNodeOps, vorn::Guard<&AtomGetSubExpr>, vorn::Guard<&AtomGetSubExprCount>},
              vorn::Guard<&GetInitialBracket>,
              vorn::Guard<&IsLiteral>,
              vorn::Guard<&IsComprehension>,
              vorn::Guard<&IsTwoPlusStringLiterals>};
  gOperatorOps = {gExpressionOps, vorn::Guard<&GetOperatorStr>, vorn::Guard<&GetTermCount>, vorn::Guard<&GetTerm>};
  gStarOps = {gExpressionOps, vorn::Guard<&GetStarredExpression>};
}

// ---- script-visible methods: each runs the class's own body ----

CNode* Self(PyObject* self) { return AsNode(self); }

PyObject* PyExprGetSubExpr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* index[1];
  int32_t i;
  // The index is unpacked and converted although the answer does not depend on it, so a wrong call
  // raises here just as it does on an atom.
  if (!kGetSubExprParams.Unpack(args, nargs, kwnames, index) || !IntArg(index[0], i)) return nullptr;
  return NewNone();
}

PyObject* PyExprGetSubExprCount(PyObject*, PyObject*) { return CountObject(0); }

PyObject* PyAtomGetSubExpr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* index[1];
  int32_t i;
  if (!kGetSubExprParams.Unpack(args, nargs, kwnames, index) || !IntArg(index[0], i)) return nullptr;
  // Calls the native body and not the table entry. An override that calls the base method through
  // super() would otherwise be dispatched back to itself without end.
  return NativeAtomSubExpr(Self(self), i);
}

PyObject* PyAtomGetSubExprCount(PyObject* self, PyObject*) { return CountObject(NativeAtomSubExprCount(Self(self))); }
PyObject* PyGetInitialBracket(PyObject* self, PyObject*) { return NativeInitialBracket(Self(self)); }
PyObject* PyIsLiteral(PyObject* self, PyObject*) { return TruthObject(NativeIsLiteral(Self(self))); }
PyObject* PyIsComprehension(PyObject* self, PyObject*) { return NativeIsComprehension(Self(self)); }
PyObject* PyIsTwoPlusStringLiterals(PyObject* self, PyObject*) {
  return TruthObject(NativeIsTwoPlusStringLiterals(Self(self)));
}

constexpr vorn::Params kGetOperatorStrParams{"GetOperatorStr", {"i"}};
PyObject* PyGetOperatorStr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* index[1];
  int64_t i;
  // SizeArg fills the int64_t index that the operator methods take, where the sub-expression
  // methods use IntArg and int32_t.
  if (!kGetOperatorStrParams.Unpack(args, nargs, kwnames, index) || !SizeArg(index[0], i)) return nullptr;
  return NativeOperatorStr(Self(self), i);
}

PyObject* PyGetTermCount(PyObject* self, PyObject*) { return CountObject(NativeTermCount(Self(self))); }

constexpr vorn::Params kGetTermParams{"GetTerm", {"i"}};
PyObject* PyGetTerm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* index[1];
  int64_t i;
  if (!kGetTermParams.Unpack(args, nargs, kwnames, index) || !SizeArg(index[0], i)) return nullptr;
  return NativeTerm(Self(self), i);
}

PyObject* PyGetStarredExpression(PyObject* self, PyObject*) { return NativeStarredExpression(Self(self)); }

// The interpreter's method objects keep pointers into arrays like this one, so they need static
// storage, and kMethodsEnd must stay last to end the scan.
PyMethodDef kExpressionMethods[] = {
    vorn::Method<&PyExprGetSubExpr>(kGetSubExprParams, "Sub-expression i: None for a plain expression."),
    vorn::MethodNoArgs<&PyExprGetSubExprCount>("GetSubExprCount", "The number of sub-expressions: 0 here."),
    vorn::kMethodsEnd};

PyMethodDef kAtomMethods[] = {
    vorn::Method<&PyAtomGetSubExpr>(kGetSubExprParams, "Element i of a tuple or list display, or None."),
    vorn::MethodNoArgs<&PyAtomGetSubExprCount>("GetSubExprCount",
                                               "The number of elements of a tuple or list display, else 0."),
    vorn::MethodNoArgs<&PyGetInitialBracket>("GetInitialBracket", "\"(\", \"[\" or \"{\", or None."),
    vorn::MethodNoArgs<&PyIsLiteral>("IsLiteral", "Whether the atom is no comprehension."),
    vorn::MethodNoArgs<&PyIsComprehension>("IsComprehension",
                                           "Whether the atom is a comprehension or generator expression."),
    vorn::MethodNoArgs<&PyIsTwoPlusStringLiterals>("IsTwoPlusStringLiterals",
                                                   "Whether the atom is adjacent string literals."),
    vorn::kMethodsEnd};

PyMethodDef kOperatorMethods[] = {
    vorn::Method<&PyGetOperatorStr>(kGetOperatorStrParams, "The operator after term i (\"not\" for not x), or None."),
    vorn::MethodNoArgs<&PyGetTermCount>("GetTermCount", "The number of terms."),
    vorn::Method<&PyGetTerm>(kGetTermParams, "Term i, or None past the end."), vorn::kMethodsEnd};

PyMethodDef kStarMethods[] = {
    vorn::MethodNoArgs<&PyGetStarredExpression>("GetStarredExpression", "The expression after the star."),
    vorn::kMethodsEnd};

}  // namespace

// Returns a copy for building further tables on. Its entries are null until AddExpressionAccessors
// has run FillTables, so it must not be called earlier.
api::CExpressionOps ExpressionTable() { return gExpressionOps; }

// The tables are filled before their addresses are published. The first failure stops the sequence
// with -1, and classes already published are not rolled back.
int AddExpressionAccessors() {
  FillTables();
  if (PublishAccessors(Roster::kExpression, &gExpressionOps, kExpressionMethods) < 0) return -1;
  if (PublishAccessors(Roster::kAtom, &gAtomOps, kAtomMethods) < 0) return -1;
  if (PublishAccessors(Roster::kOperatorExpression, &gOperatorOps, kOperatorMethods) < 0) return -1;
  return PublishAccessors(Roster::kStarExpression, &gStarOps, kStarMethods);
}

}  // namespace zorezive::treeprobe
