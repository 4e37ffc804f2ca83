// Compound statement nodes: the header of a class, def, if, match, case,
// for or with line, an except clause and a decorator line. Each node holds
// one header and, as its body, what stands after the colon on the same line
// (or the driver's synthetic "pass").
#include "common/methods.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// The return value says whether the text could be read and out holds the answer. On failure an
// error is set and out is left as it was, so it must not be read then. A negative i counts from
// the end.
bool ChildTextEquals(CNode* self, int64_t i, const char* literal, bool& out) {
  const PyRef text = PyRef::Steal(ChildText(self, i));
  if (!text) return false;
  out = TextEquals(text.get(), literal);
  return true;
}

// ---- CClassdefStmt ----

PyObject* GetClassName(CNode* self) { return ChildText(self, 1); }

// "class A: pass" has ":" at position 2 and gives an empty list. "class A(B, C): pass" has "("
// there and the argument list at position 3, which gives two records.
PyObject* GetBaseClassList(CNode* self) {
  if (NativeCount(self) <= 3) return PyList_New(0);
  const PyRef open = PyRef::Steal(IndexChildAs(self, 2, Roster::kNode));
  if (!open) return nullptr;
  if (!TextEquals(AsNode(open.get())->fText, "(")) return PyList_New(0);
  const PyRef bases = PyRef::Steal(IndexChildAs(self, 3, Roster::kNode));
  if (!bases) return nullptr;
  // Without this test the ")" of "class A():" would be taken for a base and get a record.
  if (TextEquals(AsNode(bases.get())->fText, ")")) return PyList_New(0);  // empty parentheses
  return GetUsedArgInfoList(bases.get());
}

// ---- CFuncdefStmt ----

PyObject* GetFunctionName(CNode* self) { return self->ops->_GetChildText(self, 1); }
PyObject* GetParameters(CNode* self) { return IndexChildAs(self, 2, Roster::kParametersNode); }

// "def f() -> int: pass" has "->" at position 3 and the annotation at position 4. Without an
// annotation position 3 holds the colon and the result is None.
PyObject* GetReturnType(CNode* self) {
  const PyRef arrow = PyRef::Steal(self->ops->_GetChildText(self, 3));
  if (!arrow) return nullptr;
  if (!TextEquals(arrow.get(), "->") || NativeCount(self) < 5) return NewNone();
  return IndexChildAs(self, 4, Roster::kExpression);
}

// The body is the last child, whatever stands before it, so an annotation does not shift the
// lookup. A node without children gives None instead of an indexing error.
PyObject* GetSuite(CNode* self) {
  if (self->ops->_GetChildCount(self) == 0) return NewNone();
  return IndexChildAs(self, -1, Roster::kNode);
}

// ---- CIfStmt, CMatchStmt ----

PyObject* GetTestExpression(CNode* self) { return IndexChildAs(self, 1, Roster::kExpression); }

// ---- CCaseStmt: "case", pattern, ["if", guard], ":" ----

PyObject* GetPattern(CNode* self) { return IndexChildAs(self, 1, Roster::kNode); }

PyObject* GetGuard(CNode* self) {
  if (NativeCount(self) <= 3) return NewNone();
  return IndexChildAs(self, 3, Roster::kExpression);
}

// A colon as the last child means that nothing follows on the line, so there is no body. In "case
// 1: pass" the last child is the "pass" statement, which is returned.
PyObject* CaseGetBody(CNode* self) {
  // Needs no initial value: it is read only after ChildTextEquals has succeeded, and then it has
  // been set.
  bool colon;
  if (!ChildTextEquals(self, -1, ":", colon)) return nullptr;
  return colon ? NewNone() : IndexChildAs(self, -1, Roster::kStmt);
}

// ---- CForStmt: "for", target, "in", iterable, ":", body [, "else", ":", body] ----

constexpr Py_ssize_t kForElseChildren = 9;

PyObject* NativeForTarget(CNode* self) { return IndexChildAs(self, 1, Roster::kNode); }
PyObject* NativeForIn(CNode* self) { return IndexChildAs(self, 3, Roster::kNode); }
PyObject* NativeForBody(CNode* self) { return IndexChildAs(self, 5, Roster::kNode); }
// "for", target, "in", iterable, ":" and body are six children; "else", ":" and its body make
// nine. Only then is the last child an else body; with six it is the loop body.
PyObject* NativeForElse(CNode* self) {
  return NativeCount(self) == kForElseChildren ? IndexChildAs(self, -1, Roster::kNode) : NewNone();
}

vorn::Overridable gForGetTarget{"GetTarget"};
vorn::Overridable gGetInExpression{"GetInExpression"};
vorn::Overridable gForGetBody{"GetBody"};
vorn::Overridable gGetElseBody{"GetElseBody"};

// Looks for a script override first and falls back to the native body. The wrappers below exist so
// that each operation has a plain function for the table.
template <vorn::Overridable& Op, PyObject* (*Body)(CNode*)>
PyObject* ForOverride(CNode* self) {
  return OverrideOrNative<Op, Roster::kForStmt, NodeResultOf<>, Body>(self);
}

PyObject* ForGetTarget(CNode* self) { return ForOverride<gForGetTarget, NativeForTarget>(self); }
PyObject* GetInExpression(CNode* self) { return ForOverride<gGetInExpression, NativeForIn>(self); }
PyObject* ForGetBody(CNode* self) { return ForOverride<gForGetBody, NativeForBody>(self); }
PyObject* GetElseBody(CNode* self) { return ForOverride<gGetElseBody, NativeForElse>(self); }

// ---- CWithStmt, CWithItem (native only) ----

// The items written with "as"; an item without "as" is its bare expression.
PyObject* GetWithItems(CNode* self) {
  // The loop below uses list macros that do not check their operand, so None has to be caught
  // here. The error is the one Python gives for iterating over None.
  if (self->fChildren == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return nullptr;
  }
  PyRef items = PyRef::Steal(PyList_New(0));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self->fChildren); ++i) {
    PyObject* const child = PyList_GET_ITEM(self->fChildren, i);
    if (IsA(child, Roster::kWithItem) && PyList_Append(items.get(), child) < 0) return nullptr;
  }
  return items.release();
}

// An item such as "open(p) as f" has the expression at position 0, "as" at 1 and the target at 2.
PyObject* GetWithExpression(CNode* self) { return IndexChildAs(self, 0, Roster::kNode); }
PyObject* GetWithTarget(CNode* self) { return IndexChildAs(self, 2, Roster::kNode); }

// ---- CExceptClause (native only): "except" [type [("as" | ",") target]] ----

PyObject* GetExceptionType(CNode* self) { return Child(self, 1); }

PyObject* GetExceptTarget(CNode* self) {
  if (self->fChildren == Py_None) return NewNone();
  const int64_t n = PyList_GET_SIZE(self->fChildren);
  // "except" alone has one child and "except E" has two, so neither has room for a separator and a
  // target.
  if (n - 2 <= 0) return NewNone();
  bool as = false, comma = false;
  // The separator stands just before the last child. In "except E as e" there are four children,
  // position 2 holds "as" and the target is child 3; "except E, e" works the same way with the
  // comma.
  if (!ChildTextEquals(self, n - 2, "as", as) || !ChildTextEquals(self, n - 2, ",", comma)) return nullptr;
  return as || comma ? Child(self, static_cast<int32_t>(n - 1)) : NewNone();
}

// ---- CSingleDecorator (native only): "@" name ["(" [args] ")"] NEWLINE ----

PyObject* GetDottedName(CNode* self) { return IndexChildAs(self, 1, Roster::kNode); }

// "@d" with its NEWLINE has three children and gives an empty list. "@d(x)" has six, with the
// arguments at position 3 and ")" at position 4.
PyObject* GetUsedArgList(CNode* self) {
  if (ChildCount(self) < 5) return PyList_New(0);
  bool open = false, close = false;
  // The closing parenthesis is looked up only after an opening one was found, so close stays false
  // for a decorator without a call.
  if (!ChildTextEquals(self, 2, "(", open) || (open && !ChildTextEquals(self, 4, ")", close))) return nullptr;
  if (!open || !close) return PyList_New(0);  // no call, or "()" (position 4 then holds the NEWLINE)
  const PyRef args = PyRef::Steal(IndexChildAs(self, 3, Roster::kNode));
  return args ? GetUsedArgInfoList(args.get()) : nullptr;
}

// ---- tables ----

const api::CClassdefStmtOps kClassdefOps{kNodeOps, vorn::Guard<&GetClassName>, vorn::Guard<&GetBaseClassList>};
const api::CFuncdefStmtOps kFuncdefOps{kNodeOps, vorn::Guard<&GetFunctionName>, vorn::Guard<&GetParameters>,
                                       vorn::Guard<&GetReturnType>, vorn::Guard<&GetSuite>};
// Serves both CIfStmt and CMatchStmt, since the tested expression is child 1 in either.
const api::CTestStmtOps kTestStmtOps{kNodeOps, vorn::Guard<&GetTestExpression>};
const api::CCaseStmtOps kCaseOps{kNodeOps, vorn::Guard<&GetPattern>, vorn::Guard<&GetGuard>,
                                 vorn::Guard<&CaseGetBody>};
const api::CForStmtOps kForOps{kNodeOps, vorn::Guard<&ForGetTarget>, vorn::Guard<&GetInExpression>,
                               vorn::Guard<&ForGetBody>, vorn::Guard<&GetElseBody>};
const api::CWithStmtOps kWithOps{kNodeOps, vorn::Guard<&GetWithItems>};
const api::CWithItemOps kWithItemOps{kNodeOps, vorn::Guard<&GetWithExpression>, vorn::Guard<&GetWithTarget>};
const api::CExceptClauseOps kExceptOps{kNodeOps, vorn::Guard<&GetExceptionType>, vorn::Guard<&GetExceptTarget>};
const api::CSingleDecoratorOps kDecoratorOps{kNodeOps, vorn::Guard<&GetDottedName>, vorn::Guard<&GetUsedArgList>};

// ---- script-visible methods: each runs the class's own body ----

template <PyObject* (*Body)(CNode*)>
PyObject* NoArgs(PyObject* self, PyObject*) {
  return Body(AsNode(self));
}

PyMethodDef kClassdefMethods[] = {vorn::MethodNoArgs<&NoArgs<GetClassName>>("GetClassName", "The class name."),
                                  vorn::MethodNoArgs<&NoArgs<GetBaseClassList>>(
                                      "GetBaseClassList", "The bases as a list of CArgInfo, in source order."),
                                  vorn::kMethodsEnd};

PyMethodDef kFuncdefMethods[] = {
    vorn::MethodNoArgs<&NoArgs<GetParameters>>("GetParameters", "The parameters node."),
    vorn::MethodNoArgs<&NoArgs<GetReturnType>>("GetReturnType", "The return annotation, or None."),
    vorn::MethodNoArgs<&NoArgs<GetSuite>>("GetSuite", "The body on the def line."), vorn::kMethodsEnd};

PyMethodDef kTestStmtMethods[] = {
    vorn::MethodNoArgs<&NoArgs<GetTestExpression>>("GetTestExpression", "The tested expression."), vorn::kMethodsEnd};

PyMethodDef kCaseMethods[] = {
    vorn::MethodNoArgs<&NoArgs<GetPattern>>("GetPattern", "The pattern node."),
    vorn::MethodNoArgs<&NoArgs<GetGuard>>("GetGuard", "The expression after \"if\", or None."),
    vorn::MethodNoArgs<&NoArgs<CaseGetBody>>("GetBody", "A body on the case line, or None."), vorn::kMethodsEnd};

// Registers the native bodies, not the override-aware wrappers that kForOps holds. A script
// override of GetBody can thus call the base method without being called again itself.
PyMethodDef kForMethods[] = {vorn::MethodNoArgs<&NoArgs<NativeForTarget>>("GetTarget", "The loop target."),
                             vorn::MethodNoArgs<&NoArgs<NativeForIn>>("GetInExpression", "The iterated expression."),
                             vorn::MethodNoArgs<&NoArgs<NativeForBody>>("GetBody", "The body on the for line."),
                             vorn::MethodNoArgs<&NoArgs<NativeForElse>>("GetElseBody", "The else body, or None."),
                             vorn::kMethodsEnd};

}  // namespace

// Attaches a table to each statement class and stops at the first failure with -1, leaving the
// classes already done as they are. The four classes given nullptr get a native table but no
// script methods from here.
int AddCompoundAccessors() {
  if (PublishAccessors(Roster::kClassdefStmt, &kClassdefOps, kClassdefMethods) < 0) return -1;
  if (PublishAccessors(Roster::kFuncdefStmt, &kFuncdefOps, kFuncdefMethods) < 0) return -1;
  if (PublishAccessors(Roster::kIfStmt, &kTestStmtOps, kTestStmtMethods) < 0) return -1;
  if (PublishAccessors(Roster::kMatchStmt, &kTestStmtOps, kTestStmtMethods) < 0) return -1;
  if (PublishAccessors(Roster::kCaseStmt, &kCaseOps, kCaseMethods) < 0) return -1;
  if (PublishAccessors(Roster::kForStmt, &kForOps, kForMethods) < 0) return -1;
  if (PublishAccessors(Roster::kWithItem, &kWithItemOps, nullptr) < 0) return -1;
  if (PublishAccessors(Roster::kWithStmt, &kWithOps, nullptr) < 0) return -1;
  if (PublishAccessors(Roster::kExceptClause, &kExceptOps, nullptr) < 0) return -1;
  return PublishAccessors(Roster::kSingleDecorator, &kDecoratorOps, nullptr);
}

}  // namespace zorezive::treeprobe
