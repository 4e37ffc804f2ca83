// The shape of expression trees that several readers share: redundant
// parentheses, tuple and set displays, the elements of a parenthesised
// tuple, bare generators, and where a node's tokens end.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Goes through ChildCount, whose answer an override can change, while NativeCount reads the node's
// own list. The two can differ, so a CountOf result alone does not prove that a child exists.
int64_t CountOf(PyObject* node) { return ChildCount(AsNode(node)); }

// Whether child i's text (through the node's own operation) is `text`;
// -1 with an error set.
int ChildTextEquals(PyObject* node, int64_t i, const char* text) {
  const PyRef own = PyRef::Steal(AsNode(node)->ops->GetChildText(AsNode(node), i));
  if (!own) return -1;
  // An override may return something other than a str, which the comparison cannot take. The type
  // test therefore comes first, and such a value counts as no match, not as an error.
  return PyUnicode_Check(own.get()) && PyUnicode_CompareWithASCIIString(own.get(), text) == 0;
}

// Whether an atom's GetInitialBracket (through its table) is `bracket`;
// -1 with an error set.
int OpensWith(PyObject* atom, const char* bracket) {
  // The cast is valid for atoms alone, because other classes publish different tables. Callers
  // must have established the class first.
  const auto* const ops = reinterpret_cast<const api::CAtomOps*>(AsNode(atom)->ops);
  const PyRef own = PyRef::Steal(ops->GetInitialBracket(AsNode(atom)));
  if (!own) return -1;
  return PyUnicode_Check(own.get()) && PyUnicode_CompareWithASCIIString(own.get(), bracket) == 0;
}

// Looks at direct children and does not descend, so a comma or colon inside a nested call or
// display is not seen.
bool AnyChildTextIs(PyObject* node, const char* text) {
  for (Py_ssize_t i = 0; i < NativeCount(node); ++i) {
    if (TextIs(ChildOf(node, i), text)) return true;
  }
  return false;
}

}  // namespace

// Peels one pair per turn, so "((x))" yields x. A pair around a list of expressions or a
// for-clause stays, because there the parentheses belong to a tuple or generator, and "()" stays
// because it has two children, not three. The caller owns the returned reference, also when it is
// the node passed in.
PyObject* DropSimpleParens(PyObject* node) {
  while (IsA(node, Roster::kAtom) && CountOf(node) == 3) {
    const int paren = ChildTextEquals(node, 0, "(");
    if (paren < 0) return nullptr;
    if (!paren) break;
    const PyRef inner = PyRef::Steal(AsNode(node)->ops->GetChild(AsNode(node), 1));
    if (!inner || !CheckNode(inner.get(), false)) return nullptr;  // (an override may answer anything)
    if (IsA(inner.get(), Roster::kTestListStarExpr) || IsA(inner.get(), Roster::kCompForNode)) break;
    node = inner.get();  // borrowed: the tree holds it
  }
  return NewRef(node);
}

// Unwraps parenthesised atoms until something else turns up. "()" is a tuple at once, "((a, b))"
// is unwrapped twice and then found to hold a comma, and "(a)" ends at a node that is no
// expression list and gives 0. A bare "a, b" counts as a tuple too.
int IsTupleLiteral(PyObject* node) {
  while (IsA(node, Roster::kAtom)) {
    const int paren = OpensWith(node, "(");
    if (paren <= 0) return paren < 0 ? kTruthFailed : 0;
    const Py_ssize_t n = NativeCount(node);
    if (n == 2) return 1;
    // Behaves like a Python assert: AssertionError while assertions are enabled, otherwise the
    // answer is 1.
    if (n != 3) {
      if (!vorn::AssertionsEnabled()) return 1;
      PyErr_SetNone(PyExc_AssertionError);
      return kTruthFailed;
    }
    node = ChildOf(node, 1);
  }
  if (!IsA(node, Roster::kTestListStarExpr)) return 0;
  return CountOf(node) != 0 && AnyChildTextIs(node, ",") ? 1 : 0;
}

// Gives a new list of elements for a parenthesised sequence and None for other expressions: "()"
// gives [], "(a, b)" gives [a, b], and "(x)" loses its parentheses first and is then judged as x.
PyObject* ExpandSeqLiteral(PyObject* node) {
  const PyRef inner_node = PyRef::Steal(DropSimpleParens(node));
  if (!inner_node) return nullptr;
  // node now borrows from inner_node, which keeps it alive until the function returns.
  node = inner_node.get();
  if (!IsA(node, Roster::kAtom)) return NewNone();
  // Needed although DropSimpleParens has run, because list and brace displays are atoms as well.
  const int paren = ChildTextEquals(node, 0, "(");
  if (paren <= 0) return paren < 0 ? nullptr : NewNone();
  if (CountOf(node) == 2) return PyList_New(0);
  const PyRef inner = PyRef::Steal(AsNode(node)->ops->GetChild(AsNode(node), 1));
  if (!inner) return nullptr;
  // Content that is not an expression list, such as a for-clause node, becomes the single element.
  // Py_BuildValue takes its own reference for "O", so inner can still release its one.
  if (!IsA(inner.get(), Roster::kTestListStarExpr)) return Py_BuildValue("[O]", inner.get());
  return SubExpressions(inner.get());
}

// The exported entry: the flag has no effect.
int IsTupleLiteralNode(CNode* node, int) { return IsTupleLiteral(node ? AsObject(node) : Py_None); }

int IsSetLiteral(PyObject* atom) {
  const int brace = OpensWith(atom, "{");
  if (brace <= 0) return brace < 0 ? kTruthFailed : 0;
  // "{}" has just the two braces and is an empty dict, hence 0.
  if (CountOf(atom) != 3) return 0;
  PyObject* const inner = ChildOf(atom, 1);
  // A leaf between the braces, as in "{a}", is a lone element. Otherwise a colon among the direct
  // children makes it a dict: "{a: b}" gives 0 and "{a, b}" gives 1.
  if (AsNode(inner)->fChildren == Py_None) return 1;
  return AnyChildTextIs(inner, ":") ? 0 : 1;
}

namespace {

// ---- the other script-visible functions ----

int IsGenExpression(PyObject* atom) {
  if (NativeCount(atom) != 3) return 0;
  const int paren = OpensWith(atom, "(");
  if (paren <= 0) return paren < 0 ? kTruthFailed : 0;
  PyObject* const inner = ChildOf(atom, 1);
  // A leaf between the parentheses, as in "(x)", cannot hold a for-clause.
  if (CountOf(inner) == 0) return 0;
  if (AnyChildTextIs(inner, "for")) return 1;
  // Both grammars put the for-clause in a rule node of its own: a direct
  // child that is that clause makes a generator as well.
  for (Py_ssize_t i = 0; i < NativeCount(inner); ++i) {
    if (IsA(ChildOf(inner, i), Roster::kCompForNode)) return 1;
  }
  return 0;
}

PyObject* GetTokenEndIndex(PyObject* node) {
  // Follows the last child down to a leaf, whose fContext is its token index; a leaf at index 7
  // gives 8. A reference to the current node is held on the way, since counting children may run
  // an override.
  PyRef current = PyRef::Borrow(node);
  while (CountOf(current.get()) != 0) {
    PyObject* const last = ChildOf(current.get(), -1);
    if (!last) {  // an override counts children the node does not have
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      return nullptr;
    }
    current = PyRef::Borrow(last);
  }
  const PyRef one = PyRef::Steal(PyLong_FromLong(1));
  // fContext is a Python object, so the addition is Python's and a value that is no number raises
  // there. The result must also fit in 64 bits.
  const PyRef end = PyRef::Steal(one ? PyNumber_Add(AsNode(current.get())->fContext, one.get()) : nullptr);
  if (!end) return nullptr;
  const long long index = PyLong_AsLongLong(end.get());
  if (index == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLongLong(index);
}

// AttributeError as the interpreter words it, for None read as a node.
bool NoneHasNo(PyObject* node, const char* attribute) {
  // The argument check lets None through, so entry points that read the node directly call this
  // first. True means that the error is set and the caller must return nullptr.
  if (node != Py_None) return false;
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attribute);
  return true;
}

PyObject* Truth(int answer) { return answer == kTruthFailed || answer < 0 ? nullptr : PyBool_FromLong(answer); }

constexpr vorn::Params kDropParams{"DropSimpleParens", {"node"}};
constexpr vorn::Params kTupleParams{"IsTupleLiteralNode", {"node"}};
constexpr vorn::Params kSetParams{"IsSetLiteral", {"atom_node"}};
constexpr vorn::Params kGenParams{"IsGenExpression", {"atom_node"}};
constexpr vorn::Params kEndParams{"GetTokenEndIndex", {"node"}};

PyObject* PyDropSimpleParens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kDropParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  return DropSimpleParens(arg[0]);
}

PyObject* PyIsTupleLiteralNode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kTupleParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  return Truth(IsTupleLiteral(arg[0]));
}

PyObject* PyIsSetLiteral(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  // The atom class is demanded here because OpensWith reads the node's table as an atom's.
  if (!kSetParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "atom_node", Roster::kAtom))
    return nullptr;
  if (NoneHasNo(arg[0], "GetInitialBracket")) return nullptr;
  return Truth(IsSetLiteral(arg[0]));
}

PyObject* PyIsGenExpression(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kGenParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "atom_node", Roster::kAtom))
    return nullptr;
  if (NoneHasNo(arg[0], "fChildren")) return nullptr;
  return Truth(IsGenExpression(arg[0]));
}

PyObject* PyGetTokenEndIndex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kEndParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  if (NoneHasNo(arg[0], "GetChildCount")) return nullptr;
  return GetTokenEndIndex(arg[0]);
}

}  // namespace

PyMethodDef kShapeRows[] = {
    vorn::Method<&PyGetTokenEndIndex>(kEndParams, "The index of the first token after the node's tokens."),
    vorn::Method<&PyIsSetLiteral>(kSetParams, "Whether a brace display is a set, not a dict."),
    vorn::Method<&PyIsGenExpression>(kGenParams, "Whether a parenthesised atom holds a generator."),
    vorn::Method<&PyIsTupleLiteralNode>(kTupleParams, "Whether an expression is a tuple display."),
    vorn::Method<&PyDropSimpleParens>(kDropParams, "The node inside redundant parentheses, or node itself."),
    vorn::kMethodsEnd};

}  // namespace zorezive::treeprobe
