// Public interface of zorezive.treeprobe: the parse-tree node layouts and
// operation tables, the node factory's table, and the two exported entries.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.treeprobe by name, binds its exported entries and the node
// classes other modules use (CNodeClassInfo, CNode, CExpression, CAtom,
// COperatorExpression) and the interfaces CPGenAnalyzer and
// CNodeToTextConverter with their size checks and tables, or fails with the
// binding error set. FinishedWithNode is compiled into each importer.
//
// Every object field of a node, a kind record and a factory holds None
// (never nullptr) once the object exists.
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/binding.h"
#include "common/strkeyfilter.h"

namespace zorezive::treeprobe_api {

inline constexpr char kModuleName[] = "zorezive.treeprobe";

// A truth answer of a node operation: 1 or 0, or kTruthFailed with an
// exception set.
inline constexpr int kTruthFailed = -2;

struct CNode;

// One node kind: the class of its nodes, its node type and name, and the
// head of its free list. No operation table.
struct CNodeClassInfo {
  PyObject_HEAD
  PyObject* fCls;        // the node class (any callable)
  int32_t fNodeType;     // token type or grammar rule number; 1 for the keyword kind
  PyObject* fName;       // str or None
  PyObject* fFirstFree;  // CNode or None
};

// CNode's operations, in slot order; every node class's table begins so.
// Object results are new references (None for "no result"), or nullptr with
// an exception set; counts never fail (an error is reported as unraisable
// and the count is 0).
struct CNodeOps {
  int64_t (*GetChildCount)(CNode* self);
  int64_t (*_GetChildCount)(CNode* self);
  PyObject* (*GetChildText)(CNode* self, int64_t i);
  PyObject* (*_GetChildText)(CNode* self, int64_t i);
  PyObject* (*GetChild)(CNode* self, int32_t i);
  PyObject* (*GetStateName)(CNode* self);
  int (*_DoesChildTextMatch)(CNode* self, PyObject* text);
};

struct CNode {
  PyObject_HEAD
  const CNodeOps* ops;
  PyObject* fChildren;  // list of CNode, or None (a leaf, a free node)
  PyObject* fText;      // str or None
  PyObject* fContext;   // any object; None for a free node
  PyObject* fClsInfo;   // CNodeClassInfo or None
  PyObject* fNextFree;  // CNode or None: the next node on the kind's free list
};

// The tables of the expression classes other modules bind. A class's table
// begins with its base's, in the base's order. int is 32 bits, size 64.
// Truth answers are 1, 0 or kTruthFailed; counts never fail (see above).
struct CExpressionOps {
  CNodeOps node;
  PyObject* (*GetSubExpr)(CNode* self, int32_t i);  // CExpression or None
  int32_t (*GetSubExprCount)(CNode* self);
};

struct CAtomOps {
  CExpressionOps expression;
  PyObject* (*GetInitialBracket)(CNode* self);  // "(", "[", "{" or None
  int (*IsLiteral)(CNode* self);
  PyObject* (*IsComprehension)(CNode* self);  // True or False
  int (*IsTwoPlusStringLiterals)(CNode* self);
};

struct COperatorExpressionOps {
  CExpressionOps expression;
  PyObject* (*GetOperatorStr)(CNode* self, int64_t i);  // str or None
  int64_t (*GetTermCount)(CNode* self);
  PyObject* (*GetTerm)(CNode* self, int64_t i);  // CNode or None
};

// The node factory's operations, in slot order.
struct CNodeFactory;
struct CNodeFactoryOps {
  PyObject* (*ConvertSingleNode)(CNodeFactory* self, int32_t type, PyObject* value, PyObject* context,
                                 PyObject* children);
  PyObject* (*NewNode)(CNodeFactory* self, PyObject* cls_info, int32_t type, PyObject* value, PyObject* context,
                       PyObject* children);
  PyObject* (*NewKeywordNode)(CNodeFactory* self, PyObject* text, PyObject* context);
  PyObject* (*CreateOperatorNode)(CNodeFactory* self, PyObject* text, PyObject* context);
  PyObject* (*DiscardNodes)(CNodeFactory* self, PyObject* node, int64_t depth);
  PyObject* (*RecursiveConvert)(CNodeFactory* self, PyObject* raw);
};

struct CNodeFactory {
  PyObject_HEAD
  const CNodeFactoryOps* ops;
  PyObject* _fClassInfoList;      // list of CNodeClassInfo, by node type
  PyObject* _fKeywordClassInfo;   // CNodeClassInfo or None
  PyObject* _fKeywords;           // dict: keyword text -> anything
  PyObject* _fOperatorStrToNumber;  // dict: operator text -> token type
  // A filter of the keyword texts' hashes, so that most names need no dict
  // lookup: made from _fKeywords at the version tag below (0: not made).
  uint64_t fKeywordsVersion;
  PyObject* fKeywordsFiltered;  // the dict it was made from (borrowed; compared only)
  vorn::StrKeyFilter fKeywordFilter;
};

// ---- records the accessors hand out ----

// One imported name (not a node): for "import a.b" the module path, for
// "from m import x" the name x (or "*"), and the local name after "as".
struct CAsName {
  PyObject_HEAD
  PyObject* module_name;  // str or None
  PyObject* as_name;      // str or None
};

// One parameter or call argument; its nodes belong to the tree it was read
// from and mean nothing once that tree is returned.
struct CArgInfo {
  PyObject_HEAD
  PyObject* name;       // CNode or None: the parameter's or keyword's name leaf
  PyObject* value;      // CNode or None: the default, or the argument's value
  PyObject* prefix;     // "*", "**" or None
  PyObject* type_expr;  // CNode or None: the parameter's annotation
};

// ---- the analyzer interface ----
//
// CPGenAnalyzer derives from zorezive.sprout's NodeConverter: its layout and
// its table begin with the converter's. AnalyzeSingleLogical(logical,
// in_async_def, first_in_def) gives None or the exception object that says
// why the line is bad; nullptr with an exception set on failure.
struct CPGenAnalyzer {
  PyObject_HEAD
  const void* ops;  // CPGenAnalyzerOps, or a derived class's table
};

struct CPGenAnalyzerOps {
  PyObject* (*convert)(CPGenAnalyzer* self, PyObject* grammar, int type, PyObject* value, PyObject* context,
                       PyObject* children);
  PyObject* (*AnalyzeSingleLogical)(CPGenAnalyzer* self, PyObject* logical, int in_async_def, int first_in_def);
};

// ---- the node-to-text converter ----
//
// CNodeToTextConverter renders a parse-tree node back into compact source
// text (UTF-8 bytes), or None when the node cannot be written under the
// converter's options. Its table has the one operation TextForNode; the
// interface's own body answers None, a script subclass's TextForNode method
// is called with (node, dotted_name_only, discard_simple_parens,
// literal_only). CNodeToTextConverterImpl is the implementation.
struct CNodeToTextConverter {
  PyObject_HEAD
  const void* ops;  // CNodeToTextConverterOps, or a derived class's table
};

struct CNodeToTextConverterOps {
  PyObject* (*TextForNode)(CNodeToTextConverter* self, PyObject* node, int dotted_name_only,
                           int discard_simple_parens, int literal_only);
};

struct CNodeToTextConverterImpl {
  CNodeToTextConverter base;
  int _fIncludeBracketText;
  int _fIncludeStringContents;
  int _fIncludeArgText;
};

// The implementation's table: the interface's slot (forwarding with
// add_parens_if_operator false), then its own operations. `trailers` is a
// list of CTrailer nodes; `literal` a CStringLiteral.
struct CNodeToTextConverterImplOps {
  CNodeToTextConverterOps converter;
  PyObject* (*TextForNode)(CNodeToTextConverterImpl* self, PyObject* node, int dotted_name_only,
                           int discard_simple_parens, int literal_only, int add_parens_if_operator);
  PyObject* (*_TextForStringLiteral)(CNodeToTextConverterImpl* self, PyObject* literal);
  PyObject* (*TextForAtomPlusTrailers)(CNodeToTextConverterImpl* self, PyObject* atom, PyObject* trailers,
                                       int dotted_name_only, int discard_simple_parens, int literal_only);
};

// ---- exported entries ----
//
// __FinishedWithNode(node, depth): returns the tree under node to the free
//   lists of its kinds; None, or nullptr with an exception set.
// IsTupleLiteralNode(node, flag): 1 or 0, or -2 with an exception set.
#define ZOREZIVE_TREEPROBE_ENTRIES(X)                                                                  \
  X(Function, FinishedWithNodeEntry, "__FinishedWithNode", PyObject*(CNode*, Py_ssize_t),             \
    "PyObject *(CNode *, Py_ssize_t)")                                                                 \
  X(Function, IsTupleLiteralNode, "IsTupleLiteralNode", int(CNode*, int), "int (CNode *, int)")

VORN_DECLARE_ENTRIES(ZOREZIVE_TREEPROBE_ENTRIES)

// The classes other modules bind by name (new references kept for the life
// of the process) and CNode's table.
inline PyTypeObject* CNodeClassInfoType = nullptr;
inline PyTypeObject* CNodeType = nullptr;
inline PyTypeObject* CExpressionType = nullptr;
inline PyTypeObject* CAtomType = nullptr;
inline PyTypeObject* COperatorExpressionType = nullptr;
inline const CNodeOps* CNodeTable = nullptr;
inline const CExpressionOps* CExpressionTable = nullptr;
inline const CAtomOps* CAtomTable = nullptr;
inline const COperatorExpressionOps* COperatorExpressionTable = nullptr;
// The analyzer and converter interfaces; call their operations through each
// instance's own `ops` (a derived class's table begins with these).
inline PyTypeObject* CPGenAnalyzerType = nullptr;
inline PyTypeObject* CNodeToTextConverterType = nullptr;
inline const CPGenAnalyzerOps* CPGenAnalyzerTable = nullptr;
inline const CNodeToTextConverterOps* CNodeToTextConverterTable = nullptr;

// ---- inline functions every importer compiles in ----

// Returns a whole tree (by its root) to the node pools. None, or nullptr
// with an exception set.
inline PyObject* FinishedWithNode(CNode* node) { return FinishedWithNodeEntry(node, 0); }

// Imports zorezive.treeprobe and fills every pointer above. Returns 0, or -1
// with the binding error set.
inline int Bind() {
  using vorn::binding::KeepType;
  vorn::binding::Importer importer(kModuleName);
  const bool ok =
      VORN_BIND_ENTRIES(importer, ZOREZIVE_TREEPROBE_ENTRIES) &&
      KeepType(CNodeClassInfoType, importer.Type("CNodeClassInfo", sizeof(CNodeClassInfo))) &&
      KeepType(CNodeType, importer.TypeWithTable("CNode", sizeof(CNode), CNodeTable)) &&
      KeepType(CExpressionType, importer.TypeWithTable("CExpression", sizeof(CNode), CExpressionTable)) &&
      KeepType(CAtomType, importer.TypeWithTable("CAtom", sizeof(CNode), CAtomTable)) &&
      KeepType(COperatorExpressionType,
               importer.TypeWithTable("COperatorExpression", sizeof(CNode), COperatorExpressionTable)) &&
      KeepType(CPGenAnalyzerType, importer.TypeWithTable("CPGenAnalyzer", sizeof(CPGenAnalyzer), CPGenAnalyzerTable)) &&
      KeepType(CNodeToTextConverterType, importer.TypeWithTable("CNodeToTextConverter", sizeof(CNodeToTextConverter),
                                                                CNodeToTextConverterTable));
  return ok ? 0 : -1;
}

}  // namespace zorezive::treeprobe_api
