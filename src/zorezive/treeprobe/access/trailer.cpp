// Trailer, power and unary nodes: the atom, trailers and exponent of an
// attribute, call and subscript chain under either grammar's layout, the
// parts of a trailer, a unary operator, and an assignment expression.
#include "common/methods.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// A new list of the children from `start` on (empty past the end).
PyObject* ChildrenFrom(CNode* self, Py_ssize_t start) {
  // PyList_GET_SIZE makes no type check, so the caller must have ruled out None children. Capping
  // start matters when an overridden prefix claims a place the list lacks: with one child and
  // start 2, the slice is [1:1], an empty list.
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  return PyList_GetSlice(self->fChildren, start < n ? start : n, n);
}

// ---- CTrailer (script-visible only) ----

PyObject* PyGetDotName(PyObject* obj, PyObject*) {
  CNode* const self = AsNode(obj);
  // (An override may answer a count the list does not have.)
  if (ChildCount(self) != 2 || NativeCount(self) < 2) return NewNone();
  // The unchecked list reads here and below rely on the NativeCount test above. Both items are
  // borrowed.
  CNode* const first = AsNode(PyList_GET_ITEM(self->fChildren, 0));
  // An empty call "()" also has two children, and is turned away here because its first text is
  // "(".
  if (!TextEquals(first->fText, ".")) return NewNone();
  PyObject* const name = PyList_GET_ITEM(self->fChildren, 1);
  if (!IsA(name, Roster::kNameLiteral)) return NewNone();
  return NewRef(AsNode(name)->fText);
}

PyObject* PyGetNestedNode(PyObject* obj, PyObject*) {
  CNode* const self = AsNode(obj);
  // Only an opening bracket, one node and a closing bracket make three children, so "f()" has no
  // nested node and gives None.
  if (ChildCount(self) != 3) return NewNone();
  const PyRef bracket = PyRef::Steal(ChildText(self, 0));
  if (!bracket) return nullptr;
  if (!TextEquals(bracket.get(), "[") && !TextEquals(bracket.get(), "(")) return NewNone();
  // IndexChild tests the real list, so an overridden count of 3 on a shorter list ends in
  // IndexError instead of a read past the end.
  return IndexChild(self, 1);
}

PyObject* PyGetInitialToken(PyObject* obj, PyObject*) {
  CNode* const self = AsNode(obj);
  // Unlike the two methods above, which answer None for a shape they do not fit, an empty trailer
  // is an error here.
  if (ChildCount(self) == 0) {
    PyErr_SetString(PyExc_ValueError, "Trailer node with no children");
    return nullptr;
  }
  // The child is held until its text has a reference of its own.
  const PyRef first = PyRef::Steal(IndexChild(self, 0));
  return first ? NewRef(AsNode(first.get())->fText) : nullptr;
}

// ---- CAtomExpr ----

const api::CAtomExprOps& AtomExprOps(CNode* node) { return *TableOf<api::CAtomExprOps>(node); }

PyObject* NativePrefix(CNode* self) {
  // The first test honours an overridden child count, the second protects the two unchecked reads
  // below. A lone atom, or a leaf, has no prefix.
  if (ChildCount(self) <= 1 || NativeCount(self) < 2) return NewNone();
  PyObject* const first = PyList_GET_ITEM(self->fChildren, 0);
  PyObject* const second = PyList_GET_ITEM(self->fChildren, 1);
  // "await" directly before a trailer is no prefix: it is the atom.
  const bool prefix = IsA(first, Roster::kKeywordLiteral) && TextEquals(AsNode(first)->fText, "await") &&
                      !IsA(second, Roster::kTrailer);
  return NewRef(prefix ? first : Py_None);
}

// 0 or 1: where the atom stands; -1 with an error set.
int AtomPosition(CNode* self) {
  // The prefix is asked for through the node's table, so a script override of GetPrefix moves the
  // atom and the trailers together. The node must carry a CAtomExprOps table, as AtomExprOps casts
  // without a test.
  const PyRef prefix = PyRef::Steal(AtomExprOps(self).GetPrefix(self));
  if (!prefix) return -1;
  return prefix.get() == Py_None ? 0 : 1;
}

// For "await x.y" the children are await, x and .y: the position is 1 and the atom is x. For "x.y"
// it is 0. A leaf answers None before any prefix lookup.
PyObject* NativeAtomExprAtom(CNode* self) {
  if (self->fChildren == Py_None) return NewNone();
  const int at = AtomPosition(self);
  return at < 0 ? nullptr : IndexChild(self, at);
}

// Starts one past the atom: "await x.y" has its atom at 1, so the slice from 2 holds .y alone. The
// None test must stay ahead of ChildrenFrom, which reads the list unchecked.
PyObject* NativeAtomExprTrailers(CNode* self) {
  if (self->fChildren == Py_None) return PyList_New(0);
  const int at = AtomPosition(self);
  return at < 0 ? nullptr : ChildrenFrom(self, at + 1);
}

// The names a script subclass defines to override these operations. The three wrappers below try
// them before the native bodies, and the table holds the wrappers.
vorn::Overridable gGetPrefix{"GetPrefix"};
vorn::Overridable gAtomExprGetAtom{"GetAtom"};
vorn::Overridable gAtomExprGetTrailers{"GetTrailers"};

PyObject* GetPrefix(CNode* self) {
  return OverrideOrNative<gGetPrefix, Roster::kAtomExpr, NodeResultOf<>, NativePrefix>(self);
}
PyObject* AtomExprGetAtom(CNode* self) {
  return OverrideOrNative<gAtomExprGetAtom, Roster::kAtomExpr, NodeResultOf<>, NativeAtomExprAtom>(self);
}
PyObject* AtomExprGetTrailers(CNode* self) {
  return OverrideOrNative<gAtomExprGetTrailers, Roster::kAtomExpr, ListResult, NativeAtomExprTrailers>(self);
}

// ---- CPower (final: no overrides) ----

PyObject* PowerGetAtom(CNode* self) {
  // Child 0 is either a CAtomExpr that holds the whole chain, or the atom itself with its trailers
  // beside it. In the first case the question goes on through that node's own table, so its
  // overrides count.
  const PyRef first = PyRef::Steal(IndexChildAs(self, 0, Roster::kNode));
  if (!first) return nullptr;
  if (IsA(first.get(), Roster::kAtomExpr)) return AtomExprOps(AsNode(first.get())).GetAtom(AsNode(first.get()));
  return NewRef(first.get());
}

PyObject* PowerGetTrailers(CNode* self) {
  const PyRef first = PyRef::Steal(IndexChildAs(self, 0, Roster::kNode));
  if (!first) return nullptr;
  // The held reference in first keeps the nested node alive while its table entry, possibly a
  // script override, runs.
  if (IsA(first.get(), Roster::kAtomExpr)) {
    return AtomExprOps(AsNode(first.get())).GetTrailers(AsNode(first.get()));
  }
  // 2.7 layout: the siblings after the atom, up to "**".
  PyRef trailers = PyRef::Steal(PyList_New(0));
  if (!trailers) return nullptr;
  // For "x.y(z)**2" laid out flat as x, .y, (z), **, 2 this collects .y and (z), then stops at
  // "**". Without "**" it runs to the end.
  for (Py_ssize_t i = 1; i < PyList_GET_SIZE(self->fChildren); ++i) {
    PyObject* const child = PyList_GET_ITEM(self->fChildren, i);
    // A child that is no token may have None as its text; TextEquals answers false for that, so
    // such a child is kept.
    if (TextEquals(AsNode(child)->fText, "**")) break;
    if (PyList_Append(trailers.get(), child) < 0) return nullptr;
  }
  return trailers.release();
}

PyObject* PowerGetExponentNode(CNode* self) {
  const PyRef stars = PyRef::Steal(PyUnicode_FromString("**"));
  if (!stars) return nullptr;
  const int has = self->ops->_DoesChildTextMatch(self, stars.get());
  // The failure value must be told apart before has is read as a yes or no, or the pending error
  // would be lost.
  if (has == kTruthFailed) return nullptr;
  // The exponent is the last child in both layouts, whether "**" stands at index 1 after a
  // CAtomExpr or further on after loose trailers, so -1 needs no case of its own.
  return has ? IndexChildAs(self, -1, Roster::kNode) : NewNone();
}

// ---- CFactorExpr ----

PyObject* NativeUnaryOperator(CNode* self) {
  // Only child 0 is looked at: "-x" answers "-", and any text outside the three operators answers
  // None. The matching text is handed over with the reference already held.
  PyRef text = PyRef::Steal(ChildText(self, 0));
  if (!text) return nullptr;
  for (const char* op : {"+", "-", "~"}) {
    if (TextEquals(text.get(), op)) return text.release();
  }
  return NewNone();
}

vorn::Overridable gGetUnaryOperator{"GetUnaryOperator"};

PyObject* GetUnaryOperator(CNode* self) {
  return OverrideOrNative<gGetUnaryOperator, Roster::kFactorExpr, TextResult, NativeUnaryOperator>(self);
}

// ---- CNamedExpr (final) ----

PyObject* GetAssignedName(CNode* self) { return IndexChild(self, 0); }
// Child 1 is the ":=" token, so "n := f()" has its value at 2. A node with fewer children gives
// IndexError.
PyObject* GetRightHandExpression(CNode* self) { return IndexChild(self, 2); }

// ---- tables (filled at set-up) ----

api::CAtomExprOps gAtomExprOps{};
// These tables stay zeroed until FillTables runs. They are static because the classes keep using
// them by address after set-up.
api::CPowerOps gPowerOps{};
api::CFactorExprOps gFactorOps{};
api::CNamedExprOps gNamedOps{};

// The tables cannot be constant initializers: ExpressionTable may be read only after
// AddExpressionAccessors. Each table begins with a copy of the CExpression entries, followed by
// the class's own operations in the order its struct declares them.
void FillTables() {
  const api::CExpressionOps expression = ExpressionTable();
  gAtomExprOps = {expression, vorn::Guard<&GetPrefix>, vorn::Guard<&AtomExprGetAtom>,
                  vorn::Guard<&AtomExprGetTrailers>};
  gPowerOps = {expression, vorn::Guard<&PowerGetAtom>, vorn::Guard<&PowerGetTrailers>,
               vorn::Guard<&PowerGetExponentNode>};
  gFactorOps = {expression, vorn::Guard<&GetUnaryOperator>};
  gNamedOps = {expression, vorn::Guard<&GetAssignedName>, vorn::Guard<&GetRightHandExpression>};
}

// ---- script-visible methods: each runs the class's own body ----

PyObject* PyGetPrefix(PyObject* self, PyObject*) { return NativePrefix(AsNode(self)); }
// Only the outer call skips the overrides. NativeAtomExprAtom still asks for the prefix through
// the table, so an overridden GetPrefix shifts this answer too; the same holds for the trailers.
PyObject* PyAtomExprGetAtom(PyObject* self, PyObject*) { return NativeAtomExprAtom(AsNode(self)); }
PyObject* PyAtomExprGetTrailers(PyObject* self, PyObject*) { return NativeAtomExprTrailers(AsNode(self)); }
// The CPower methods share one body with the table, as that class looks up no overrides.
PyObject* PyPowerGetAtom(PyObject* self, PyObject*) { return PowerGetAtom(AsNode(self)); }
PyObject* PyPowerGetTrailers(PyObject* self, PyObject*) { return PowerGetTrailers(AsNode(self)); }
PyObject* PyGetExponentNode(PyObject* self, PyObject*) { return PowerGetExponentNode(AsNode(self)); }
PyObject* PyGetUnaryOperator(PyObject* self, PyObject*) { return NativeUnaryOperator(AsNode(self)); }
PyObject* PyGetAssignedName(PyObject* self, PyObject*) { return GetAssignedName(AsNode(self)); }
PyObject* PyGetRightHandExpression(PyObject* self, PyObject*) { return GetRightHandExpression(AsNode(self)); }

PyMethodDef kTrailerMethods[] = {
    vorn::MethodNoArgs<&PyGetDotName>("GetDotName", "The name of a \".name\" trailer, or None."),
    vorn::MethodNoArgs<&PyGetNestedNode>("GetNestedNode",
                                         "The node between the brackets of a call or subscript, or None."),
    vorn::MethodNoArgs<&PyGetInitialToken>("GetInitialToken", "The first token's text: \".\", \"(\" or \"[\"."),
    vorn::kMethodsEnd};

PyMethodDef kAtomExprMethods[] = {
    vorn::MethodNoArgs<&PyGetPrefix>("GetPrefix", "The \"await\" keyword node, or None."),
    vorn::MethodNoArgs<&PyAtomExprGetAtom>("GetAtom", "The atom after the prefix."),
    vorn::MethodNoArgs<&PyAtomExprGetTrailers>("GetTrailers", "A new list of the trailers after the atom."),
    vorn::kMethodsEnd};

PyMethodDef kPowerMethods[] = {
    vorn::MethodNoArgs<&PyPowerGetAtom>("GetAtom", "The atom of the chain."),
    vorn::MethodNoArgs<&PyPowerGetTrailers>("GetTrailers", "A new list of the chain's trailers."),
    vorn::MethodNoArgs<&PyGetExponentNode>("GetExponentNode", "The exponent after \"**\", or None."),
    vorn::kMethodsEnd};

PyMethodDef kFactorMethods[] = {
    vorn::MethodNoArgs<&PyGetUnaryOperator>("GetUnaryOperator", "\"+\", \"-\" or \"~\", or None."), vorn::kMethodsEnd};

PyMethodDef kNamedMethods[] = {
    vorn::MethodNoArgs<&PyGetAssignedName>("GetAssignedName", "The target before \":=\"."),
    vorn::MethodNoArgs<&PyGetRightHandExpression>("GetRightHandExpression", "The value after \":=\"."),
    vorn::kMethodsEnd};

}  // namespace

// Must run after AddExpressionAccessors, and FillTables must come before the publishing calls so
// that no class is given an empty table.
int AddTrailerAccessors() {
  FillTables();
  // CTrailer has no operation table of its own, hence the null; its methods are reached by name.
  if (PublishAccessors(Roster::kTrailer, nullptr, kTrailerMethods) < 0) return -1;
  if (PublishAccessors(Roster::kAtomExpr, &gAtomExprOps, kAtomExprMethods) < 0) return -1;
  if (PublishAccessors(Roster::kPower, &gPowerOps, kPowerMethods) < 0) return -1;
  if (PublishAccessors(Roster::kFactorExpr, &gFactorOps, kFactorMethods) < 0) return -1;
  return PublishAccessors(Roster::kNamedExpr, &gNamedOps, kNamedMethods);
}

}  // namespace zorezive::treeprobe
