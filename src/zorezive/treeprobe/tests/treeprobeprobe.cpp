// A throwaway importer: binds zorezive.treeprobe through its public header
// and lets tests call the node operations, the node factory and the exported
// entries through their tables, the way another analysis module does.
#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/treeprobe/treeprobe_api.h"

namespace {

namespace api = zorezive::treeprobe_api;
using vorn::PyRef;

// A plain cast that takes no reference and checks nothing; most callers run CheckType first.
api::CNode* Node(PyObject* obj) { return reinterpret_cast<api::CNode*>(obj); }
api::CNodeFactory* Factory(PyObject* obj) { return reinterpret_cast<api::CNodeFactory*>(obj); }

// Looks the class up by name in the bound module, so instances of subclasses pass too. There are
// three outcomes: 1 is a match, 0 sets the TypeError here, and -1 means that the lookup or the
// instance test has already set an error. A false answer thus leaves an exception for the caller
// to return with.
bool CheckType(PyObject* obj, const char* type_name) {
  PyObject* const type = PyObject_GetAttrString(PyImport_AddModule(api::kModuleName), type_name);
  const int ok = type ? PyObject_IsInstance(obj, type) : -1;
  Py_XDECREF(type);
  if (ok == 0) PyErr_Format(PyExc_TypeError, "expected a %s", type_name);
  return ok == 1;
}

// Scripts write None for a node without children, while the factory operation takes a null pointer
// for it.
PyObject* Children(PyObject* obj) { return obj == Py_None ? nullptr : obj; }

// convert(factory, type, value, context, children)
PyObject* Convert(PyObject*, PyObject* args) {
  PyObject *factory, *value, *context, *children;
  int type;
  // The parse has to come first: CheckType reads `factory`, which is unset until PyArg_ParseTuple
  // succeeds. The "O" results are borrowed from `args`.
  if (!PyArg_ParseTuple(args, "OiOOO", &factory, &type, &value, &context, &children) ||
      !CheckType(factory, "CNodeFactory")) {
    return nullptr;
  }
  if (children != Py_None) Py_INCREF(children);  // the node adopts the list
  PyObject* const node = Factory(factory)->ops->ConvertSingleNode(Factory(factory), type, value, context,
                                                                   Children(children));
  // Balances the reference taken before the call, whether or not a node came back.
  if (children != Py_None) Py_DECREF(children);
  return node;
}

// The factory is the one argument checked, because its table pointer is followed here. The text
// and the context go to the operation as the script gave them, which lets a test try odd values.
PyObject* Keyword(PyObject*, PyObject* args) {
  PyObject *factory, *text, *context;
  if (!PyArg_ParseTuple(args, "OOO", &factory, &text, &context) || !CheckType(factory, "CNodeFactory")) return nullptr;
  return Factory(factory)->ops->NewKeywordNode(Factory(factory), text, context);
}

PyObject* Operator(PyObject*, PyObject* args) {
  PyObject *factory, *text, *context;
  if (!PyArg_ParseTuple(args, "OOO", &factory, &text, &context) || !CheckType(factory, "CNodeFactory")) return nullptr;
  return Factory(factory)->ops->CreateOperatorNode(Factory(factory), text, context);
}

// `raw` is passed on unchecked, and the factory's operation gives the result or the exception.
PyObject* Recursive(PyObject*, PyObject* args) {
  PyObject *factory, *raw;
  if (!PyArg_ParseTuple(args, "OO", &factory, &raw) || !CheckType(factory, "CNodeFactory")) return nullptr;
  return Factory(factory)->ops->RecursiveConvert(Factory(factory), raw);
}

// finished(node, depth): the exported entry.
PyObject* Finished(PyObject*, PyObject* args) {
  PyObject* node;
  Py_ssize_t depth;
  if (!PyArg_ParseTuple(args, "On", &node, &depth)) return nullptr;
  // None skips the class check and reaches the entry as a null node, so a test can exercise that
  // case as well.
  if (node != Py_None && !CheckType(node, "CNode")) return nullptr;
  return api::FinishedWithNodeEntry(node == Py_None ? nullptr : Node(node), depth);
}

PyObject* IsTupleLiteral(PyObject*, PyObject* node) {
  // The answer -2 stands for failure and becomes a null result. Other answers are returned as an
  // int and not as a bool, so a test sees the exact value.
  const int answer = api::IsTupleLiteralNode(Node(node), 0);
  return answer == -2 ? nullptr : PyLong_FromLong(answer);
}

// as_names(records): each CAsName's native fields as a pair.
PyObject* AsNames(PyObject*, PyObject* records) {
  if (!PyList_Check(records)) return nullptr;
  PyRef pairs = PyRef::Steal(PyList_New(0));
  // `pairs` is tested in the condition so that a failed PyList_New skips the loop and the release
  // below returns null with the error still set.
  for (Py_ssize_t i = 0; pairs && i < PyList_GET_SIZE(records); ++i) {
    PyObject* const item = PyList_GET_ITEM(records, i);
    if (!CheckType(item, "CAsName")) return nullptr;
    const auto* const record = reinterpret_cast<api::CAsName*>(item);
    // "O" takes new references to both fields, so the pair outlives the record. PyList_Append
    // takes a reference of its own, and the one held by `pair` goes at the end of the pass.
    const PyRef pair = PyRef::Steal(Py_BuildValue("(OO)", record->module_name, record->as_name));
    if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
  }
  return pairs.release();
}

// lambda_parts(node): (GetArgumentsNode, GetBodyExpr) through the lambda
// class's table: CNode's seven, CExpression's two, then the lambda's two.
struct LambdaOps {
  // Must stay the first member: the node's table pointer is cast to this struct, so the common
  // operations have to sit at offset 0.
  api::CNodeOps node;
  // Placeholders for the two operations in between, not called through this struct. They keep the
  // later members in place: with seven entries before them, GetArgumentsNode is at index 9 and
  // GetBodyExpr at index 10.
  void* expression[2];
  PyObject* (*GetArgumentsNode)(api::CNode*);
  PyObject* (*GetBodyExpr)(api::CNode*);
};

PyObject* LambdaParts(PyObject*, PyObject* node) {
  // This check is what makes the cast below valid, since other node classes have other entries at
  // those positions.
  if (!CheckType(node, "CLambdaExpr")) return nullptr;
  const auto* const ops = reinterpret_cast<const LambdaOps*>(Node(node)->ops);
  const PyRef arguments = PyRef::Steal(ops->GetArgumentsNode(Node(node)));
  // The body is asked for only when the arguments came back, so no operation runs with an
  // exception pending. It also lets the test of `body` below cover both failures.
  const PyRef body = PyRef::Steal(arguments ? ops->GetBodyExpr(Node(node)) : nullptr);
  return body ? Py_BuildValue("(OO)", arguments.get(), body.get()) : nullptr;
}

// equal_count(node) and name_list(node): the first operation after CNode's
// seven in CExprStmt's and in CGlobalStmt's table.
struct ExprStmtOps {
  // Same rule as in LambdaOps: the common table comes first, so that GetEqualCount falls on the
  // entry right after it.
  api::CNodeOps node;
  int (*GetEqualCount)(api::CNode*);
};
struct NameListOps {
  api::CNodeOps node;
  PyObject* (*GetUtf8NameList)(api::CNode*);
};

// The class check comes before the table is read as ExprStmtOps. NameListOps has its own entry at
// the same position with another return type, so mixing up the two would call the wrong function.
PyObject* EqualCount(PyObject*, PyObject* node) {
  if (!CheckType(node, "CExprStmt")) return nullptr;
  return PyLong_FromLong(reinterpret_cast<const ExprStmtOps*>(Node(node)->ops)->GetEqualCount(Node(node)));
}

PyObject* NameList(PyObject*, PyObject* node) {
  if (!CheckType(node, "CGlobalStmt")) return nullptr;
  return reinterpret_cast<const NameListOps*>(Node(node)->ops)->GetUtf8NameList(Node(node));
}

// Node operations through the node's table: count(node), text(node, i),
// child(node, i), state_name(node), matches(node, text).
PyObject* Count(PyObject*, PyObject* node) {
  if (!CheckType(node, "CNode")) return nullptr;
  return PyLong_FromLongLong(Node(node)->ops->GetChildCount(Node(node)));
}

PyObject* Text(PyObject*, PyObject* args) {
  PyObject* node;
  // The variable's type must match the format letter, as PyArg_ParseTuple writes through the
  // pointer: "L" fills a long long here, and "i" fills an int in Child. The index goes on as
  // given, negative values included.
  long long i;
  if (!PyArg_ParseTuple(args, "OL", &node, &i) || !CheckType(node, "CNode")) return nullptr;
  return Node(node)->ops->GetChildText(Node(node), i);
}

PyObject* Child(PyObject*, PyObject* args) {
  PyObject* node;
  int i;
  if (!PyArg_ParseTuple(args, "Oi", &node, &i) || !CheckType(node, "CNode")) return nullptr;
  return Node(node)->ops->GetChild(Node(node), i);
}

PyObject* StateName(PyObject*, PyObject* node) {
  if (!CheckType(node, "CNode")) return nullptr;
  return Node(node)->ops->GetStateName(Node(node));
}

PyObject* Matches(PyObject*, PyObject* args) {
  PyObject *node, *text;
  if (!PyArg_ParseTuple(args, "OO", &node, &text) || !CheckType(node, "CNode")) return nullptr;
  // Three outcomes again: the failure value has to be sorted out before the answer is turned into
  // a bool.
  const int answer = Node(node)->ops->_DoesChildTextMatch(Node(node), text);
  return answer == api::kTruthFailed ? nullptr : PyBool_FromLong(answer);
}

// free_head(kind): the head of a kind record's free list.
PyObject* FreeHead(PyObject*, PyObject* kind) {
  if (!CheckType(kind, "CNodeClassInfo")) return nullptr;
  // Borrow followed by release turns the record's own pointer into a new reference, which the
  // script can drop without disturbing the free list.
  return PyRef::Borrow(reinterpret_cast<api::CNodeClassInfo*>(kind)->fFirstFree).release();
}

// kinds(factory): the factory's kind list and keyword kind.
PyObject* Kinds(PyObject*, PyObject* factory) {
  if (!CheckType(factory, "CNodeFactory")) return nullptr;
  // "O" adds references but copies nothing: the script gets the factory's own list, and a change
  // made to it is a change to the factory.
  return Py_BuildValue("(OO)", Factory(factory)->_fClassInfoList, Factory(factory)->_fKeywordClassInfo);
}

// kind_type(kind): a kind record's node type.
PyObject* KindType(PyObject*, PyObject* kind) {
  if (!CheckType(kind, "CNodeClassInfo")) return nullptr;
  return PyLong_FromLong(reinterpret_cast<api::CNodeClassInfo*>(kind)->fNodeType);
}

// text_for_node(converter, node, dotted_name_only, discard_simple_parens,
// literal_only): the converter interface's operation, as another module
// calls it.
PyObject* TextForNode(PyObject*, PyObject* args) {
  PyObject *converter, *node;
  int dotted, parens, literal;
  // "p" accepts any object and stores its truth as 0 or 1, so the options reach the operation as
  // clean ints.
  if (!PyArg_ParseTuple(args, "OOppp", &converter, &node, &dotted, &parens, &literal) ||
      !CheckType(converter, "CNodeToTextConverter")) {
    return nullptr;
  }
  auto* const self = reinterpret_cast<api::CNodeToTextConverter*>(converter);
  // The call goes through whatever table the object carries. For a CNodeToTextConverterImpl that
  // is the larger implementation table, which begins with the interface's entries and can
  // therefore be read as the interface table.
  return static_cast<const api::CNodeToTextConverterOps*>(self->ops)->TextForNode(self, node, dotted, parens, literal);
}

// analyze(analyzer, logical, in_async_def, first_in_def): the analyzer
// interface's operation.
PyObject* Analyze(PyObject*, PyObject* args) {
  PyObject *analyzer, *logical;
  int in_async_def, first_in_def;
  if (!PyArg_ParseTuple(args, "OOpp", &analyzer, &logical, &in_async_def, &first_in_def) ||
      !CheckType(analyzer, "CPGenAnalyzer")) {
    return nullptr;
  }
  auto* const self = reinterpret_cast<api::CPGenAnalyzer*>(analyzer);
  // The object's own table picks the implementation, as in TextForNode. The logical line is handed
  // over unchecked; the analyzer alone is tested, since its table pointer is followed.
  return static_cast<const api::CPGenAnalyzerOps*>(self->ops)->AnalyzeSingleLogical(self, logical, in_async_def,
                                                                                     first_in_def);
}

// The flag must agree with how the function reads its second parameter: METH_O passes the argument
// itself, METH_VARARGS a tuple. Both kinds have the same C signature, so the compiler does not
// notice a mix-up.
PyMethodDef kMethods[] = {
    {"text_for_node", TextForNode, METH_VARARGS, nullptr}, {"analyze", Analyze, METH_VARARGS, nullptr},
    {"convert", Convert, METH_VARARGS, nullptr},     {"keyword", Keyword, METH_VARARGS, nullptr},
    {"operator", Operator, METH_VARARGS, nullptr},   {"recursive", Recursive, METH_VARARGS, nullptr},
    {"finished", Finished, METH_VARARGS, nullptr},   {"is_tuple_literal", IsTupleLiteral, METH_O, nullptr},
    {"count", Count, METH_O, nullptr},               {"text", Text, METH_VARARGS, nullptr},
    {"child", Child, METH_VARARGS, nullptr},         {"state_name", StateName, METH_O, nullptr},
    {"matches", Matches, METH_VARARGS, nullptr},     {"free_head", FreeHead, METH_O, nullptr},
    {"kinds", Kinds, METH_O, nullptr},               {"kind_type", KindType, METH_O, nullptr},
    {"as_names", AsNames, METH_O, nullptr},          {"lambda_parts", LambdaParts, METH_O, nullptr},
    {"equal_count", EqualCount, METH_O, nullptr},    {"name_list", NameList, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// Runs while the module is being executed; a failed binding becomes a failed import.
int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.treeprobeprobe", "treeprobeprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_treeprobeprobe() { return vorn::DefineModule<gInfo>(nullptr, kMethods); }
