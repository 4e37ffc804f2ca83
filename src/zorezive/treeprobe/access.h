// Helpers the typed accessors of the node classes share: reading children,
// comparing token texts, checking node classes and arguments, and giving a
// roster class its script-visible methods and its table of operations.
#pragma once

#include "common/override.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using api::CArgInfo;
using api::CAsName;

// Child i of a rule node, borrowed (a negative i counts from the end);
// nullptr without an error for a leaf or an index outside the children.
inline PyObject* ChildOf(PyObject* node, Py_ssize_t i) {
  PyObject* const children = AsNode(node)->fChildren;
  if (children == Py_None) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(children);
  if (i < 0) i += n;
  return i >= 0 && i < n ? PyList_GET_ITEM(children, i) : nullptr;
}

// A child the grammar always fills, as a new reference; IndexError when the
// tree lacks it.
inline PyObject* RequiredChild(PyObject* node, Py_ssize_t i) {
  PyObject* const child = ChildOf(node, i);
  if (!child) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  return NewRef(child);
}

// A child as a new reference, or None when it is missing.
inline PyObject* ChildOrNone(PyObject* node, Py_ssize_t i) {
  PyObject* const child = ChildOf(node, i);
  return NewRef(child ? child : Py_None);
}

inline Py_ssize_t ChildCount(PyObject* node) {
  PyObject* const children = AsNode(node)->fChildren;
  return children == Py_None ? 0 : PyList_GET_SIZE(children);
}

// Whether a node's token text (str or None) equals `text`; false for a rule
// node and for nullptr.
inline bool TextIs(PyObject* node, const char* text) {
  if (!node) return false;
  PyObject* const own = AsNode(node)->fText;
  return PyUnicode_Check(own) && PyUnicode_CompareWithASCIIString(own, text) == 0;
}

inline bool ChildTextIs(PyObject* node, Py_ssize_t i, const char* text) { return TextIs(ChildOf(node, i), text); }

// A node class of the module by its short name, borrowed.
inline PyTypeObject* NodeClass(const char* name) {
  return reinterpret_cast<PyTypeObject*>(PyDict_GetItemString(gState->module_dict.get(), name));
}

// Whether obj is an instance of the named node class (or a subclass).
inline bool IsA(PyObject* obj, const char* class_name) {
  PyTypeObject* const type = NodeClass(class_name);
  return obj && type && PyObject_TypeCheck(obj, type);
}

// The check of a script-visible function's node argument: an instance of
// the named class or None, else TypeError "Argument '...' has incorrect
// type (expected ..., got ...)".
bool CheckNodeArg(PyObject* value, const char* arg_name, const char* class_name = "CNode");

// Gives a roster class its script-visible methods (a table ending in an
// empty row) and, when `table` is not null, its table of operations, which
// the class's new nodes take (a class without one takes its base's).
int AddAccessors(const char* class_name, PyMethodDef* methods, const void* table);

// The elements of a comma-separated expression list, in order (a new list),
// read through its script-visible GetSubExprCount and GetSubExpr.
PyObject* SubExpressions(PyObject* seq);

// An override's node result: an instance of the named class or None.
PyObject* CheckNodeResult(PyObject* result, const char* class_name = "CNode");

// Looks for a script subclass's override of an operation that
// `native_class` defines: true with `method` set to the bound override, or
// empty when the native body applies; false with an error set.
inline bool FindOverride(vorn::Overridable& op, CNode* self, const char* native_class, vorn::PyRef& method) {
  return op.Find(AsObject(self), NodeClass(native_class), method);
}

// ---- tables of operations, each beginning with its base's ----

// CExpression's part of an expression class's table, copied from
// CExpression's published table when the set-up runs.
using ExpressionTableHead = api::CExpressionOps;
// Fills head from CExpression's published table (CNode's and the base
// answers 0 and None when CExpression publishes none).
void CopyExpressionTable(ExpressionTableHead& head);

struct CDelStmtOps {
  api::CNodeOps node;
  PyObject* (*GetExpressions)(CNode* self);
};
struct CNameListStmtOps {  // CGlobalStmt, CNonlocalStmt
  api::CNodeOps node;
  PyObject* (*GetUtf8NameList)(CNode* self);
};
struct CReturnStmtOps {
  api::CNodeOps node;
  PyObject* (*GetValue)(CNode* self);
};
struct CExprStmtOps {
  api::CNodeOps node;
  int (*GetEqualCount)(CNode* self);
  PyObject* (*GetAnnotatedAssignNode)(CNode* self);
  PyObject* (*GetInitialTestExpr)(CNode* self);
  PyObject* (*GetPostEqualsTestExpr)(CNode* self, int equal_num);
};
struct CAnnotatedAssignNodeOps {
  api::CNodeOps node;
  PyObject* (*GetTypeHintNode)(CNode* self);
  PyObject* (*GetPostEqualsTestExpr)(CNode* self);
};
struct CYieldExprOps {
  ExpressionTableHead expression;
  PyObject* (*GetValue)(CNode* self);
  int (*IsYieldFrom)(CNode* self);
};
struct CYieldArgOps {
  api::CNodeOps node;
  PyObject* (*GetValue)(CNode* self);
  int (*IsYieldFrom)(CNode* self);
};
struct CLambdaExprOps {
  ExpressionTableHead expression;
  PyObject* (*GetArgumentsNode)(CNode* self);
  PyObject* (*GetBodyExpr)(CNode* self);
};
struct CSingleUsedArgumentNodeOps {
  api::CNodeOps node;
  PyObject* (*GetPrefix)(CNode* self);
  PyObject* (*GetName)(CNode* self);
  PyObject* (*GetValue)(CNode* self);
  int (*IsUnparenthesizedGenExpr)(CNode* self);
  PyObject* (*GetNameAssigned)(CNode* self);
  PyObject* (*GetNamedRightHandExpression)(CNode* self);
};
struct CFunctionParameterDefOps {
  api::CNodeOps node;
  PyObject* (*GetNestedListNode)(CNode* self);
  PyObject* (*GetName)(CNode* self);
  PyObject* (*GetTypeExpr)(CNode* self);
};

// ---- accessors of the node classes (one set-up per area) ----

// Every set-up below, in order (runs after CExpression has its table).
int AddStatementAndArgumentAccessors(PyObject* module);

int AddSimpleStatementAccessors();  // access_simple.cpp
int AddAssignmentAccessors();       // access_assign.cpp
int AddYieldLambdaAccessors();      // access_yield.cpp
int AddImportAccessors(PyObject* module);    // access_import.cpp
int AddArgumentAccessors(PyObject* module);  // access_args.cpp
int AddLiteralShapeFunctions(PyObject* module);  // literal_shape.cpp

// The import functions, native forms.
int64_t GetMatchingChildToken(PyObject* node, PyObject* text);  // never raises
PyObject* TextForImportName(PyObject* node_list);
PyObject* ProcessSingleModuleNameAs(PyObject* node);
PyObject* ProcessAsNamesList(PyObject* node);

// The argument-info lists, for the node classes that hand them out.
PyObject* GetDefiningArgInfoList(PyObject* node);
PyObject* GetUsedArgInfoList(PyObject* node);

// The literal-shape functions, for native callers.
PyObject* DropSimpleParens(PyObject* node);
int IsTupleLiteral(PyObject* node);  // 1, 0, or kTruthFailed
int IsTupleLiteralNode(CNode* node, int flag);  // the exported entry
int IsSetLiteral(PyObject* atom);  // 1, 0, or kTruthFailed
PyObject* ExpandSeqLiteral(PyObject* node);

}  // namespace zorezive::treeprobe
