// What the typed accessors of the node classes share: reading children,
// comparing token texts, checking node classes, arguments and override
// results, and giving a roster class its script-visible methods and its
// table of operations.
//
// Conventions: a node class is named by its Roster entry (NodeClass, IsA);
// a child the grammar always fills is read as a list index reads it
// (IndexChild: IndexError past either end, TypeError for a leaf); a child
// that may be missing is read with ChildOf (nullptr, no error) or
// ChildOrNone. NativeCount counts the child list itself; ChildCount asks the
// node's table (a script override counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/override.h"
#include "zorezive/treeprobe/nodeops_api.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using api::CArgInfo;
using api::CAsName;
using api::TableOf;

// ---- children ----

inline Py_ssize_t NativeCount(PyObject* node) {
  PyObject* const children = AsNode(node)->fChildren;
  return children == Py_None ? 0 : PyList_GET_SIZE(children);
}
inline Py_ssize_t NativeCount(CNode* node) { return NativeCount(AsObject(node)); }

// Child i, borrowed (a negative i counts from the end); nullptr without an
// error for a leaf or an index outside the children.
inline PyObject* ChildOf(PyObject* node, Py_ssize_t i) {
  PyObject* const children = AsNode(node)->fChildren;
  if (children == Py_None) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(children);
  if (i < 0) i += n;
  return i >= 0 && i < n ? PyList_GET_ITEM(children, i) : nullptr;
}
inline PyObject* ChildOf(CNode* node, Py_ssize_t i) { return ChildOf(AsObject(node), i); }

// A child as a new reference, or None when it is missing.
inline PyObject* ChildOrNone(CNode* node, Py_ssize_t i) {
  PyObject* const child = ChildOf(node, i);
  return NewRef(child ? child : Py_None);
}

// Child i of a position the grammar always fills, read as a list index
// reads it: a new reference; IndexError "list index out of range" past
// either end, TypeError for a leaf.
PyObject* IndexChild(CNode* self, Py_ssize_t i);

// The same child, which must be an instance of cls or None, else TypeError
// "Cannot convert %.200s to %.200s".
PyObject* IndexChildAs(CNode* self, Py_ssize_t i, Roster cls);

// ---- token texts ----

// Whether a token text (str or None) is `literal`.
inline bool TextEquals(PyObject* text, const char* literal) {
  if (!text || text == Py_None || !PyUnicode_Check(text)) return false;
  if (PyUnicode_IS_READY(text) && PyUnicode_IS_ASCII(text)) {  // compared in place, as the call would
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    return static_cast<std::size_t>(n) == std::strlen(literal) && std::memcmp(PyUnicode_DATA(text), literal, n) == 0;
  }
  return PyUnicode_CompareWithASCIIString(text, literal) == 0;
}

// Whether a token text is a str that begins with `c` ("#" marks a comment).
inline bool FirstCharIs(PyObject* text, Py_UCS4 c) {
  return PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0 && PyUnicode_READ_CHAR(text, 0) == c;
}

// Whether a node's own token text is `literal`; false for a rule node and
// for nullptr.
inline bool TextIs(PyObject* node, const char* literal) { return node && TextEquals(AsNode(node)->fText, literal); }

inline bool ChildTextIs(PyObject* node, Py_ssize_t i, const char* literal) { return TextIs(ChildOf(node, i), literal); }
inline bool ChildTextIs(CNode* node, Py_ssize_t i, const char* literal) {
  return ChildTextIs(AsObject(node), i, literal);
}

// ---- CNode's operations through the node's table (overrides count) ----

inline int64_t ChildCount(CNode* node) { return node->ops->GetChildCount(node); }
inline PyObject* ChildText(CNode* node, int64_t i) { return node->ops->GetChildText(node, i); }
inline PyObject* Child(CNode* node, int32_t i) { return node->ops->GetChild(node, i); }

// ---- node arguments and results ----

// The check of a script-visible function's node argument: an instance of
// cls or None, else TypeError "Argument '...' has incorrect type (expected
// ..., got ...)".
bool CheckNodeArg(PyObject* value, const char* arg_name, Roster cls = Roster::kNode);

// An override's result checked against the operation's result type. Each
// takes the result (nullptr passes through with its error).
PyObject* NodeResult(PyObject* result, Roster cls = Roster::kNode);  // cls or None
PyObject* TextResult(PyObject* result);                              // str or None
PyObject* ListResult(PyObject* result);                              // list or None
int TruthResult(PyObject* result);                                   // kTruthFailed on error
bool CountResult(PyObject* result, int64_t& out);                    // false with an error set

// ---- script subclass overrides ----

// Looks for a script subclass's override of an operation that `native`
// defines: true with `method` set to the bound override, or empty when the
// native body applies; false with an error set.
inline bool FindOverride(vorn::Overridable& op, CNode* self, Roster native, vorn::PyRef& method) {
  return op.Find(AsObject(self), NodeClass(native), method);
}

// A count operation's failure: reported as unraisable under `qualname`.
inline int64_t CountFailed(const char* qualname) {
  vorn::ReportUnraisable(qualname);
  return 0;
}

PyObject* CallWithIndex(const vorn::PyRef& method, int64_t i);

// An override called with the operation's arguments: none, an index, or one object.
inline PyObject* CallOverride(const vorn::PyRef& method) { return PyObject_CallNoArgs(method.get()); }
inline PyObject* CallOverride(const vorn::PyRef& method, int64_t i) { return CallWithIndex(method, i); }
inline PyObject* CallOverride(const vorn::PyRef& method, PyObject* arg) {
  return PyObject_CallOneArg(method.get(), arg);
}

// Result checks to hand OverrideOrNative: as given, or a node of Cls (or None).
inline PyObject* AnyResult(PyObject* result) { return result; }
template <Roster Cls = Roster::kNode>
PyObject* NodeResultOf(PyObject* result) {
  return NodeResult(result, Cls);
}

// An operation `Native` defines and a script subclass may override: self's
// override of Op when its class has one, its result passed through Check
// (one of the results above); else Body. A failed look-up answers nullptr,
// or kTruthFailed for a truth. Each operation is a one-liner:
//   PyObject* GetAtom(CNode* self) {
//     return OverrideOrNative<gGetAtom, Roster::kAtomExpr, NodeResultOf<>, NativeAtom>(self);
//   }
template <vorn::Overridable& Op, Roster Native, auto Check, auto Body, typename... Args>
auto OverrideOrNative(CNode* self, Args... args) -> decltype(Body(self, args...)) {
  vorn::PyRef method;
  if (!FindOverride(Op, self, Native, method)) {
    if constexpr (std::is_pointer_v<decltype(Body(self, args...))>) {
      return nullptr;
    } else {
      return kTruthFailed;
    }
  }
  if (!method) return Body(self, args...);
  return Check(CallOverride(method, args...));
}

// The same for a count: a failure, the override's included, is reported as
// unraisable under Qualname and counts 0.
template <vorn::Overridable& Op, Roster Native, const char* Qualname, auto Body>
auto CountOverrideOrNative(CNode* self) -> decltype(Body(self)) {
  using Count = decltype(Body(self));
  vorn::PyRef method;
  if (!FindOverride(Op, self, Native, method)) return static_cast<Count>(CountFailed(Qualname));
  if (!method) return Body(self);
  int64_t count = 0;
  return static_cast<Count>(CountResult(CallOverride(method), count) ? count : CountFailed(Qualname));
}

// ---- script-visible methods ----

// An index argument by the interpreter's integer conversion: TypeError for
// a non-integer, OverflowError outside 32 / 64 bits.
bool IntArg(PyObject* value, int32_t& out);
bool SizeArg(PyObject* value, int64_t& out);

inline PyObject* TruthObject(int answer) { return answer == kTruthFailed ? nullptr : PyBool_FromLong(answer); }
inline PyObject* CountObject(int64_t count) { return PyLong_FromLongLong(count); }

// GetSubExpr(i), a method of every expression class that has elements.
inline constexpr vorn::Params kGetSubExprParams{"GetSubExpr", {"i"}};

// The elements of a comma-separated expression list, in order (a new list),
// read through its script-visible GetSubExprCount and GetSubExpr.
PyObject* SubExpressions(PyObject* seq);

// ---- set-up ----

// Gives a roster class its table of operations (which its new nodes take; a
// class without one takes its base's) and its script-visible methods (a
// table ending in an empty row); either may be null. 0, or -1 with an error.
int PublishAccessors(Roster cls, const void* table, PyMethodDef* methods);

// CExpression's table, to begin the tables of the classes below it. Read it
// at set-up (after AddExpressionAccessors), never in a static initializer.
api::CExpressionOps ExpressionTable();

// ---- tables of operations, each beginning with its base's ----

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
  api::CExpressionOps expression;
  PyObject* (*GetValue)(CNode* self);
  int (*IsYieldFrom)(CNode* self);
};
struct CYieldArgOps {
  api::CNodeOps node;
  PyObject* (*GetValue)(CNode* self);
  int (*IsYieldFrom)(CNode* self);
};
struct CLambdaExprOps {
  api::CExpressionOps expression;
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

// ---- accessors of the node classes (one set-up per area; 0, or -1) ----

// Run by the roster, before any node is made (a node takes its class's table).
int AddExpressionAccessors();  // CExpression, CAtom, COperatorExpression, CStarExpression
int AddSequenceAccessors();    // CTestListStarExpr, CListmakerNode, CCompForNode
int AddTrailerAccessors();     // CTrailer, CAtomExpr, CPower, CFactorExpr, CNamedExpr
int AddLiteralAccessors();     // CNumberLiteral, CStringLiteral
int AddCompoundAccessors();    // the compound statement headers

// Every set-up below, in order (runs after CExpression has its table).
int AddStatementAndArgumentAccessors(PyObject* module);

int AddSimpleStatementAccessors();  // simple.cpp
int AddAssignmentAccessors();       // assign.cpp
int AddYieldLambdaAccessors();      // yield.cpp
int AddImportAccessors(PyObject* module);    // import.cpp
int AddArgumentAccessors(PyObject* module);  // args.cpp

// The module functions of the accessors, joined into the module's functions.
extern PyMethodDef kImportRows[];    // import.cpp
extern PyMethodDef kArgumentRows[];  // args.cpp
extern PyMethodDef kShapeRows[];     // shape.cpp

// The argument-info lists, for the node classes that hand them out.
PyObject* GetDefiningArgInfoList(PyObject* node);
PyObject* GetUsedArgInfoList(PyObject* node);
bool IsArgInfo(PyObject* obj);  // an instance of CArgInfo
// The augmented operator text of an expression statement ("+=" ...), or None.
PyObject* AugAssignOp(PyObject* expr_stmt);

// The literal-shape functions, for native callers.
PyObject* DropSimpleParens(PyObject* node);
int IsTupleLiteral(PyObject* node);  // 1, 0, or kTruthFailed
int IsTupleLiteralNode(CNode* node, int flag);  // the exported entry
int IsSetLiteral(PyObject* atom);  // 1, 0, or kTruthFailed
PyObject* ExpandSeqLiteral(PyObject* node);

}  // namespace zorezive::treeprobe
