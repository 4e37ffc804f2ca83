// Yield expressions (their value, and whether they delegate with "from")
// and lambdas (their parameters and body).
#include "common/methods.h"
#include "common/override.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// The two classes use the same method names but keep separate entries, since each lookup is made
// against a different native class.
vorn::Overridable gExprValue{"GetValue"};
vorn::Overridable gExprIsFrom{"IsYieldFrom"};
vorn::Overridable gArgValue{"GetValue"};
vorn::Overridable gArgIsFrom{"IsYieldFrom"};

// ---- CYieldArg ----

PyObject* NativeArgValue(CNode* self) {
  // With "from x" the children are the keyword and x, so the value is child 1; a single child is
  // the value itself. A leaf counts as 0 and gets its TypeError from IndexChild.
  return NativeCount(self) <= 1 ? IndexChild(self, 0) : IndexChild(self, 1);
}

int NativeArgIsFrom(CNode* self) {
  if (NativeCount(self) < 2) return 0;
  PyObject* const first = ChildOf(self, 0);
  // Both the node class and the text must match, so another kind of node with the same text does
  // not count as delegation.
  return IsA(first, Roster::kKeywordLiteral) && TextIs(first, "from") ? 1 : 0;
}

PyObject* ArgValue(CNode* self) {
  return OverrideOrNative<gArgValue, Roster::kYieldArg, AnyResult, NativeArgValue>(self);
}

int ArgIsFrom(CNode* self) {
  return OverrideOrNative<gArgIsFrom, Roster::kYieldArg, TruthResult, NativeArgIsFrom>(self);
}

const CYieldArgOps kYieldArgOps{kNodeOps, vorn::Guard<&ArgValue>, vorn::Guard<&ArgIsFrom>};

// The CYieldArg's own table (a script subclass's override included).
const CYieldArgOps& YieldArgTable(PyObject* arg) {
  // The cast holds only for a CYieldArg; both callers test the class first.
  return *reinterpret_cast<const CYieldArgOps*>(AsNode(arg)->ops);
}

// ---- CYieldExpr ----

PyObject* NativeExprValue(CNode* self) {
  // A bare "yield" has only its keyword and yields None.
  if (NativeCount(self) <= 1) return NewNone();
  PyObject* const value = ChildOf(self, 1);
  // In "yield x" child 1 is x and is returned as it is. In "yield from x" child 1 is a CYieldArg,
  // which is asked in turn and answers x.
  return IsA(value, Roster::kYieldArg) ? YieldArgTable(value).GetValue(AsNode(value)) : NewRef(value);
}

int NativeExprIsFrom(CNode* self) {
  if (NativeCount(self) < 2) return 0;
  PyObject* const value = ChildOf(self, 1);
  // A kTruthFailed from the argument passes up unchanged, with its error still set.
  return IsA(value, Roster::kYieldArg) ? YieldArgTable(value).IsYieldFrom(AsNode(value)) : 0;
}

PyObject* ExprValue(CNode* self) {
  return OverrideOrNative<gExprValue, Roster::kYieldExpr, AnyResult, NativeExprValue>(self);
}

int ExprIsFrom(CNode* self) {
  return OverrideOrNative<gExprIsFrom, Roster::kYieldExpr, TruthResult, NativeExprIsFrom>(self);
}

// The leading CExpression part stays empty until AddYieldLambdaAccessors copies it in; the class's
// own entries are ready from the start.
CYieldExprOps gYieldExprOps{{}, vorn::Guard<&ExprValue>, vorn::Guard<&ExprIsFrom>};

// ---- CLambdaExpr (native only) ----

PyObject* GetArgumentsNode(CNode* self) {
  // Calls the CNode table directly, so a subclass's own GetChildText is not consulted here.
  const PyRef text = PyRef::Steal(kNodeOps.GetChildText(self, 1));
  if (!text) return nullptr;
  // "lambda: x" has ":" as child 1 and so no parameters, while "lambda a: x" has the parameters
  // there. The type test comes first because a child that is no token may have no text to compare.
  if (PyUnicode_Check(text.get()) && PyUnicode_CompareWithASCIIString(text.get(), ":") == 0) return NewNone();
  return ChildOrNone(self, 1);
}

// The body is last with or without parameters: index 2 in "lambda: x", index 3 in "lambda a: x".
PyObject* GetBodyExpr(CNode* self) { return IndexChild(self, -1); }

CLambdaExprOps gLambdaExprOps{{}, vorn::Guard<&GetArgumentsNode>, vorn::Guard<&GetBodyExpr>};

// ---- script-visible methods (always the native bodies) ----

PyObject* Truth(int answer) { return answer == kTruthFailed ? nullptr : PyBool_FromLong(answer); }

PyObject* PyExprValue(PyObject* self, PyObject*) { return NativeExprValue(AsNode(self)); }
// Truth turns kTruthFailed into nullptr, so the pending exception reaches the script instead of a
// bool.
PyObject* PyExprIsFrom(PyObject* self, PyObject*) { return Truth(NativeExprIsFrom(AsNode(self))); }
PyObject* PyArgValue(PyObject* self, PyObject*) { return NativeArgValue(AsNode(self)); }
PyObject* PyArgIsFrom(PyObject* self, PyObject*) { return Truth(NativeArgIsFrom(AsNode(self))); }

PyMethodDef kYieldExprMethods[] = {
    vorn::MethodNoArgs<&PyExprValue>("GetValue", "The yielded value (after \"from\"), or None."),
    vorn::MethodNoArgs<&PyExprIsFrom>("IsYieldFrom", "Whether the yield delegates with \"from\"."), vorn::kMethodsEnd};

PyMethodDef kYieldArgMethods[] = {
    vorn::MethodNoArgs<&PyArgValue>("GetValue", "The expression after \"from\"."),
    vorn::MethodNoArgs<&PyArgIsFrom>("IsYieldFrom", "Whether child 0 is the keyword \"from\"."), vorn::kMethodsEnd};

}  // namespace

int AddYieldLambdaAccessors() {
  // Both copies must be made after AddExpressionAccessors has run and before the tables are
  // published below.
  gYieldExprOps.expression = ExpressionTable();
  gLambdaExprOps.expression = ExpressionTable();
  if (PublishAccessors(Roster::kYieldArg, &kYieldArgOps, kYieldArgMethods) < 0) return -1;
  if (PublishAccessors(Roster::kYieldExpr, &gYieldExprOps, kYieldExprMethods) < 0) return -1;
  // No method array is passed: the lambda operations are offered through the table only.
  return PublishAccessors(Roster::kLambdaExpr, &gLambdaExprOps, nullptr);
}

}  // namespace zorezive::treeprobe
