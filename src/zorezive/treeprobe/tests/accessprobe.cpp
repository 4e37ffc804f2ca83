// A throwaway importer that calls the node classes' accessors through their
// operation tables, as the walkers and other modules do: call(node, name,
// *args) runs the named table entry and gives its result as a script value
// (truth answers as bool, counts as int).
#include <cstring>

#include "common/module.h"
#include "zorezive/treeprobe/nodeops_api.h"

namespace {

namespace api = zorezive::treeprobe_api;
using api::CNode;
using api::TableOf;

// The accessors' truth answers have three outcomes. kTruthFailed becomes a null result, which
// hands the accessor's own exception on to the script; 0 becomes False and other values become
// True.
PyObject* Truth(int answer) { return answer == api::kTruthFailed ? nullptr : PyBool_FromLong(answer); }

// `at` counts from the first argument after the node and the name, and a missing argument reads as
// 0. So call(node, "GetTerm", 2) arrives here as the tuple (2,) and gives 2, while call(node,
// "GetTerm") asks for term 0.
long long Index(PyObject* args, Py_ssize_t at) {
  return PyTuple_GET_SIZE(args) > at ? PyLong_AsLongLong(PyTuple_GET_ITEM(args, at)) : 0;
}

// The entry chooses Ops, and with it the layout through which the node's table is read. A test
// must therefore pair an entry's name with a node whose class has that table; Call itself checks
// for CNode and no further.
template <class Ops>
const Ops& T(CNode* n) {
  return *TableOf<Ops>(n);
}

// Lambdas without captures convert to plain function pointers, so an entry is just a name and an
// address. `args` holds what followed the name in the script call.
struct Entry {
  const char* name;
  PyObject* (*call)(CNode* n, PyObject* args);
};

// Names must stay distinct, as Call stops at the first match. Where two tables have an operation
// of the same name, a prefix tells them apart: GetSubExprCount reads CExpressionOps,
// ListmakerGetSubExprCount reads CListmakerNodeOps. Object results pass through untouched, a null
// with its exception included.
const Entry kEntries[] = {
    {"GetSubExprCount", [](CNode* n, PyObject*) { return PyLong_FromLong(T<api::CExpressionOps>(n).GetSubExprCount(n)); }},
    {"GetSubExpr", [](CNode* n, PyObject* a) { return T<api::CExpressionOps>(n).GetSubExpr(n, static_cast<int32_t>(Index(a, 0))); }},
    {"GetInitialBracket", [](CNode* n, PyObject*) { return T<api::CAtomOps>(n).GetInitialBracket(n); }},
    {"IsLiteral", [](CNode* n, PyObject*) { return Truth(T<api::CAtomOps>(n).IsLiteral(n)); }},
    {"IsComprehension", [](CNode* n, PyObject*) { return T<api::CAtomOps>(n).IsComprehension(n); }},
    {"IsTwoPlusStringLiterals", [](CNode* n, PyObject*) { return Truth(T<api::CAtomOps>(n).IsTwoPlusStringLiterals(n)); }},
    {"GetTermCount", [](CNode* n, PyObject*) { return PyLong_FromLongLong(T<api::COperatorExpressionOps>(n).GetTermCount(n)); }},
    {"GetTerm", [](CNode* n, PyObject* a) { return T<api::COperatorExpressionOps>(n).GetTerm(n, Index(a, 0)); }},
    {"GetOperatorStr", [](CNode* n, PyObject* a) { return T<api::COperatorExpressionOps>(n).GetOperatorStr(n, Index(a, 0)); }},
    {"IsTuple", [](CNode* n, PyObject*) { return Truth(T<api::CTestListStarExprOps>(n).IsTuple(n)); }},
    {"ListmakerGetSubExprCount", [](CNode* n, PyObject*) { return PyLong_FromLong(T<api::CListmakerNodeOps>(n).GetSubExprCount(n)); }},
    {"GetCompIterNode", [](CNode* n, PyObject*) { return T<api::CCompForNodeOps>(n).GetCompIterNode(n); }},
    {"AtomExprGetAtom", [](CNode* n, PyObject*) { return T<api::CAtomExprOps>(n).GetAtom(n); }},
    {"AtomExprGetTrailers", [](CNode* n, PyObject*) { return T<api::CAtomExprOps>(n).GetTrailers(n); }},
    {"PowerGetTrailers", [](CNode* n, PyObject*) { return T<api::CPowerOps>(n).GetTrailers(n); }},
    {"GetUnaryOperator", [](CNode* n, PyObject*) { return T<api::CFactorExprOps>(n).GetUnaryOperator(n); }},
    {"IsFloat", [](CNode* n, PyObject*) { return Truth(T<api::CNumberLiteralOps>(n).IsFloat(n)); }},
    {"GetNumericValue", [](CNode* n, PyObject*) { return T<api::CNumberLiteralOps>(n).GetNumericValue(n); }},
    {"IsUnicode", [](CNode* n, PyObject*) { return Truth(T<api::CStringLiteralOps>(n).IsUnicode(n)); }},
    {"GetStringContents", [](CNode* n, PyObject*) { return T<api::CStringLiteralOps>(n).GetStringContents(n); }},
    {"GetFunctionName", [](CNode* n, PyObject*) { return T<api::CFuncdefStmtOps>(n).GetFunctionName(n); }},
    {"ForGetElseBody", [](CNode* n, PyObject*) { return T<api::CForStmtOps>(n).GetElseBody(n); }},
    {"GetWithItems", [](CNode* n, PyObject*) { return T<api::CWithStmtOps>(n).GetWithItems(n); }},
    {"WithItemGetExpression", [](CNode* n, PyObject*) { return T<api::CWithItemOps>(n).GetExpression(n); }},
    {"WithItemGetTarget", [](CNode* n, PyObject*) { return T<api::CWithItemOps>(n).GetTarget(n); }},
    {"GetExceptionType", [](CNode* n, PyObject*) { return T<api::CExceptClauseOps>(n).GetExceptionType(n); }},
    {"ExceptGetTarget", [](CNode* n, PyObject*) { return T<api::CExceptClauseOps>(n).GetTarget(n); }},
    {"GetDottedName", [](CNode* n, PyObject*) { return T<api::CSingleDecoratorOps>(n).GetDottedName(n); }},
    {"GetUsedArgList", [](CNode* n, PyObject*) { return T<api::CSingleDecoratorOps>(n).GetUsedArgList(n); }},
};

// call(node, name, *args)
PyObject* Call(PyObject*, PyObject* args) {
  // The size test comes first because PyTuple_GET_ITEM does no bounds check, and the type test
  // must pass before the object is cast to CNode below.
  if (PyTuple_GET_SIZE(args) < 2 || !PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), api::CNodeType) ||
      !PyUnicode_Check(PyTuple_GET_ITEM(args, 1))) {
    PyErr_SetString(PyExc_TypeError, "call(node, name, *args)");
    return nullptr;
  }
  // The buffer belongs to the str object, which `args` keeps alive for the whole call, so it is
  // not freed here.
  const char* const name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 1));
  PyObject* const rest = PyTuple_GetSlice(args, 2, PyTuple_GET_SIZE(args));
  if (!name || !rest) return nullptr;
  PyObject* result = nullptr;
  // Kept apart from `result`, since a null result also means that the accessor raised. Testing
  // `result` instead would replace that exception with the KeyError below.
  bool found = false;
  for (const Entry& entry : kEntries) {
    if (std::strcmp(entry.name, name) == 0) {
      found = true;
      result = entry.call(reinterpret_cast<CNode*>(PyTuple_GET_ITEM(args, 0)), rest);
      break;
    }
  }
  // Released after the entry has run, because Index reads its items out of this tuple.
  Py_DECREF(rest);
  if (!found) PyErr_Format(PyExc_KeyError, "%s", name);
  return result;
}

PyMethodDef kMethods[] = {{"call", Call, METH_VARARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};

// The binding's status is the module's exec status, so a failed binding fails the import before a
// script can reach call.
int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.accessprobe", "accessprobe", ExecProbe};

}  // namespace

// The importer finds this function by its name, so the part after PyInit_ must stay equal to the
// last part of the module's name.
PyMODINIT_FUNC PyInit_accessprobe() { return vorn::DefineModule<gInfo>(nullptr, kMethods); }
