// The walkers of one logical line's parse tree: CNodeWalker, which records
// on the line what its tree defines, loads, imports, declares, calls and
// binds, and CDispatchWalker, which runs a handler per node class.
//
// Both walkers live in treeprobe; the type-hint walker derives from
// CDispatchWalker natively, so its layout and table are here. Each file of
// the node walker (walk/*.cpp) defines the visits of one area; walker.cpp
// holds the class, the walk driver, the dispatch, the recording operations
// and the script-visible face of every operation of the table.
//
// Operations that answer nothing return 0, or -1 with an exception set;
// object results are new references (None for "none"), or nullptr with an
// exception set. Every object argument is a borrowed reference and is never
// nullptr: "no node", "no trailer" and "no list" are None.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "common/types.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

// ---- CNodeWalker ----

struct CNodeWalker;

// The walker's operations, in slot order.
struct CNodeWalkerOps {
  int (*Walk)(CNodeWalker* self, PyObject* node, PyObject* logical);
  int (*_ProcessNamesFound)(CNodeWalker* self, PyObject* node);
  int (*_VisitChildren)(CNodeWalker* self, PyObject* node);
  int (*_RaiseIfNotInstance)(CNodeWalker* self, PyObject* node, PyObject* cls);
  int (*_VisitNode)(CNodeWalker* self, PyObject* node);
  int (*_VisitStoreContextNode)(CNodeWalker* self, PyObject* node, int within_sub_expr);
  int (*_VisitLoadContextNode)(CNodeWalker* self, PyObject* node);
  int (*_VisitCompForNode)(CNodeWalker* self, PyObject* node);
  int (*_VisitNameLiteral)(CNodeWalker* self, PyObject* node, PyObject* atom_node, PyObject* all_trailers,
                           int32_t trailer_i);
  int (*_VisitDottedName)(CNodeWalker* self, PyObject* node);
  int (*_ProcessLoadName)(CNodeWalker* self, PyObject* name);
  int (*_VisitImportNames)(CNodeWalker* self, PyObject* node);
  int (*_VisitFromImport)(CNodeWalker* self, PyObject* node);
  int (*_VisitExprStmt)(CNodeWalker* self, PyObject* node);
  int (*_VisitWithItem)(CNodeWalker* self, PyObject* node);
  int (*_VisitFuncdef)(CNodeWalker* self, PyObject* node);
  int (*_VisitLambdaExpr)(CNodeWalker* self, PyObject* node);
  int (*_ProcessLambdaDefiningArgList)(CNodeWalker* self, PyObject* arg_list);
  int (*_VisitGlobalStmt)(CNodeWalker* self, PyObject* node);
  int (*_VisitNonlocalStmt)(CNodeWalker* self, PyObject* node);
  int (*_VisitParameters)(CNodeWalker* self, PyObject* node);
  int (*_ProcessDefiningArgList)(CNodeWalker* self, PyObject* arg_list);
  int (*_VisitAssignment)(CNodeWalker* self, PyObject* node);
  int (*_VisitForStmt)(CNodeWalker* self, PyObject* node);
  int (*_ProcessTargets)(CNodeWalker* self, PyObject* lhs, PyObject* rhs, PyObject* extra_trailer);
  int (*_VisitAugAssign)(CNodeWalker* self, PyObject* node);
  int (*_VisitAnnotatedAssign)(CNodeWalker* self, PyObject* node);
  int (*_VisitReturn)(CNodeWalker* self, PyObject* node);
  int (*_VisitYield)(CNodeWalker* self, PyObject* node);
  int (*_VisitPower)(CNodeWalker* self, PyObject* node);
  int (*_VisitAtomExpr)(CNodeWalker* self, PyObject* node);
  int (*_VisitAtomPlusTrailers)(CNodeWalker* self, PyObject* atom_node, PyObject* all_trailers);
  int (*_VisitCall)(CNodeWalker* self, PyObject* atom, PyObject* prev_trailers, PyObject* arglist);
  int (*_ProcessFunctionCall)(CNodeWalker* self, PyObject* func_name, PyObject* arg_list);
  int (*_VisitSingleDecorator)(CNodeWalker* self, PyObject* node);
  int (*_ProcessIsInstanceCall)(CNodeWalker* self, PyObject* arg_list);
  int (*_VisitClassdef)(CNodeWalker* self, PyObject* classdef_node);
  int (*_VisitExceptClause)(CNodeWalker* self, PyObject* exc_clause);
  int (*_AppendEquivNode)(CNodeWalker* self, PyObject* name_node, PyObject* equiv_node, PyObject* extra_trailer);
  int (*_AppendSubscriptedEquivNode)(CNodeWalker* self, PyObject* name_node, PyObject* equiv_node, int32_t subscript);
  int (*_AddNodeInfoStr)(CNodeWalker* self, PyObject* name_node, PyObject* istr);
  PyObject* (*_TypeEquivForNode)(CNodeWalker* self, PyObject* node, PyObject* extra_trailer);
  PyObject* (*_TypeEquivForOperatorExpression)(CNodeWalker* self, PyObject* op_expr);
  int (*_VisitNamedExpr)(CNodeWalker* self, PyObject* node);
  int (*_VisitCaseStmt)(CNodeWalker* self, PyObject* node);
  int (*_AddNameDefined)(CNodeWalker* self, PyObject* name);
  int (*_AddArgNameDefined)(CNodeWalker* self, PyObject* name);
  int (*_AddTypeEquiv)(CNodeWalker* self, PyObject* name, PyObject* equiv);
  int (*_AddArgInfoBytes)(CNodeWalker* self, PyObject* name, PyObject* ibytes);
};

struct CNodeWalker {
  PyObject_HEAD
  const CNodeWalkerOps* ops;
  PyObject* _fLogical;       // CStanza, or None while no walk runs
  int _fLoadNameContext;     // a name visited now is read
  int _fStoreWithinSubExpr;  // a name visited now (not read) is bound inside an expression
  PyObject* _fLoadedNames;   // dict: name (str) -> "" in order of first load
  PyObject* _fStoredNames;   // dict: name (str) -> infos (bytes) joined by ";"
  int32_t _fVisitCount;
  int32_t _fRecurseCount;
  int32_t _fMaxVisits;
  int32_t _fMaxRecurseCount;
  PyObject* _fToText;  // CNodeToTextConverterImpl with every option set
  int _fIncludeExprText;
  int _fIncludeOperatorExpressions;
  Py_ssize_t _fMaxOperatorExpressionLength;
  int _fPy3;
};

int AddNodeWalkerClass(PyObject* module);

// ---- CDispatchWalker ----

struct CDispatchWalker;

// Both operations are virtual: children are visited through the actual
// object's _VisitNode.
struct CDispatchWalkerOps {
  int (*Walk)(CDispatchWalker* self, PyObject* node, PyObject* logical, int first_in_def);
  int (*_VisitNode)(CDispatchWalker* self, PyObject* node);
};

struct CDispatchWalker {
  PyObject_HEAD
  const void* ops;  // CDispatchWalkerOps, or a derived walker's table that begins with it
  PyObject* _fLogical;            // CStanza, or None while no walk runs
  PyObject* _fDispatchDict;       // dict: node class -> handler, a false value (skip) or None; or None
  int32_t _fVisitCount;
  int32_t _fRecurseCount;
  int32_t _fMaxVisits;
  int32_t _fMaxRecurseCount;
  PyObject* _fNodeStack;  // list of CNode: the path from the root to the node being visited
};

inline const CDispatchWalkerOps* DispatchOps(CDispatchWalker* self) {
  return static_cast<const CDispatchWalkerOps*>(self->ops);
}

extern const CDispatchWalkerOps kDispatchWalkerOps;

// The reference fields, for a derived walker's RefFieldsOver.
using DispatchWalkerRefs = vorn::RefFields<CDispatchWalker, &CDispatchWalker::_fLogical,
                                           &CDispatchWalker::_fDispatchDict, &CDispatchWalker::_fNodeStack>;

int AddDispatchWalkerClass(PyObject* module);

// The handler of one statement class in a walk of the type-hint walker's
// own table: 0, or -1 with an error set.
using StatementVisit = int (*)(CDispatchWalker* self, PyObject* node);

// The walk of a table that holds exactly the type-hint walker's handlers
// (visits: def, expression statement, for, with, in that order) and the
// name leaves' skip marker: what Walk does with that table and
// _fCountExpressionsOnly set, without looking the table up.
int WalkOwnTable(CDispatchWalker* self, PyObject* node, PyObject* logical, const StatementVisit visits[4]);

// ---- limits and messages shared by both walkers ----

inline constexpr int32_t kMaxVisits = 10000;
// The longest attribute or call chain (trailers after its head) whose
// prefixes are recorded (a.b, a.b.c, ...): past it each prefix would cost
// the text of all before it, the square of the chain in time and records.
inline constexpr Py_ssize_t kMaxChainTrailers = 100;
inline constexpr int32_t kMaxRecurseCount = 40;
inline constexpr char kNestedWalkMessage[] = "Only one logical may be walked at a time";
inline constexpr char kTooManyVisitsMessage[] = "Maximum number of calls to _VisitNode exceeded";
inline constexpr char kTooDeepMessage[] = "Maximum recurse count in _VisitNode exceeded";

// Prints "RuntimeError raised in CNodeWalker.Walk: {}" for the RuntimeError
// being raised, clears it and marks the line (a CStanza) as walked only in
// part (stanza_api::kParsedWalkCutShort); any other error is left set. 0
// when it was handled, -1 when the error still stands.
int ReportWalkRuntimeError(PyObject* logical);

// ---- the visits of the node walker, by area ----
//
// Each is the native body of the table slot of the same name (walker.cpp
// keeps the driver, the dispatch and the recording to itself).

// names.cpp: names in load and store context.
int VisitStoreContextNode(CNodeWalker* self, PyObject* node, int within_sub_expr);
int VisitLoadContextNode(CNodeWalker* self, PyObject* node);
int VisitCompForNode(CNodeWalker* self, PyObject* node);
int VisitNameLiteral(CNodeWalker* self, PyObject* node, PyObject* atom_node, PyObject* all_trailers, int32_t trailer_i);
int VisitDottedName(CNodeWalker* self, PyObject* node);
int ProcessLoadName(CNodeWalker* self, PyObject* name);
int VisitNamedExpr(CNodeWalker* self, PyObject* node);

// match.cpp: case clauses of match statements.
int VisitCaseStmt(CNodeWalker* self, PyObject* node);
int AddPatternVisit(PyTypeObject* walker_class);  // the script-level _VisitPatternNode

// trailers.cpp: atoms, trailers and target equivalents.
int VisitPower(CNodeWalker* self, PyObject* node);
int VisitAtomExpr(CNodeWalker* self, PyObject* node);
int VisitAtomPlusTrailers(CNodeWalker* self, PyObject* atom_node, PyObject* all_trailers);
int VisitCall(CNodeWalker* self, PyObject* atom, PyObject* prev_trailers, PyObject* arglist);
int AppendEquivNode(CNodeWalker* self, PyObject* name_node, PyObject* equiv_node, PyObject* extra_trailer);
int AppendSubscriptedEquivNode(CNodeWalker* self, PyObject* name_node, PyObject* equiv_node, int32_t subscript);
int AddNodeInfoStr(CNodeWalker* self, PyObject* name_node, PyObject* istr);

// calls.cpp: call records and isinstance.
int ProcessFunctionCall(CNodeWalker* self, PyObject* func_name, PyObject* arg_list);
int ProcessIsInstanceCall(CNodeWalker* self, PyObject* arg_list);

// types.cpp: type equivalents of expressions.
PyObject* TypeEquivForNode(CNodeWalker* self, PyObject* node, PyObject* extra_trailer);
PyObject* TypeEquivForOperatorExpression(CNodeWalker* self, PyObject* op_expr);

// imports.cpp: imports.
int VisitImportNames(CNodeWalker* self, PyObject* node);
int VisitFromImport(CNodeWalker* self, PyObject* node);

// assign.cpp: assignments and targets.
int VisitExprStmt(CNodeWalker* self, PyObject* node);
int VisitAssignment(CNodeWalker* self, PyObject* node);
int VisitAugAssign(CNodeWalker* self, PyObject* node);
int VisitAnnotatedAssign(CNodeWalker* self, PyObject* node);
int VisitForStmt(CNodeWalker* self, PyObject* node);
int VisitWithItem(CNodeWalker* self, PyObject* node);
int ProcessTargets(CNodeWalker* self, PyObject* lhs, PyObject* rhs, PyObject* extra_trailer);

// defs.cpp: function and class definitions.
int VisitFuncdef(CNodeWalker* self, PyObject* node);
int VisitParameters(CNodeWalker* self, PyObject* node);
int ProcessDefiningArgList(CNodeWalker* self, PyObject* arg_list);
int VisitLambdaExpr(CNodeWalker* self, PyObject* node);
int ProcessLambdaDefiningArgList(CNodeWalker* self, PyObject* arg_list);
int VisitSingleDecorator(CNodeWalker* self, PyObject* node);
int VisitClassdef(CNodeWalker* self, PyObject* classdef_node);

// flow.cpp: global, nonlocal, return, yield and except.
int VisitGlobalStmt(CNodeWalker* self, PyObject* node);
int VisitNonlocalStmt(CNodeWalker* self, PyObject* node);
int VisitReturn(CNodeWalker* self, PyObject* node);
int VisitYield(CNodeWalker* self, PyObject* node);
int VisitExceptClause(CNodeWalker* self, PyObject* exc_clause);

// ---- what the visits share ----

// Appends the pair (name, info), both UTF-8 bytes, to a line's type
// equivalents, or to its argument type equivalents when is_arg.
// AttributeError naming the append when logical is no CStanza; 0, or -1.
int AppendLinePair(PyObject* logical, bool is_arg, PyObject* name, PyObject* info);

// A new bytes object of the parts (each bytes) joined with nothing between
// them; nullptr with an error set.
PyObject* ConcatBytes(std::initializer_list<PyObject*> parts);

// One of the walker's byte constants (kWalkerBytesTexts), found when the
// program is compiled: a text that is not among them does not compile.
class WalkerBytesText {
 public:
  consteval WalkerBytesText(const char* text) : index_(IndexOf(text)) {}  // NOLINT: made from literals
  std::size_t index() const { return index_; }

 private:
  static consteval std::size_t IndexOf(const char* text) {
    for (std::size_t i = 0; i < std::size(kWalkerBytesTexts); ++i) {
      if (std::string_view(kWalkerBytesTexts[i]) == text) return i;
    }
    throw "not among the walker's byte constants";
  }
  std::size_t index_;
};

// A bytes constant made once for the life of the process (borrowed).
inline PyObject* BytesOf(WalkerBytesText text) { return gState->walker_bytes[text.index()].get(); }

// The operation of slot `Slot` on the walker, through its table.
template <auto Slot, class... Args>
inline auto Call(CNodeWalker* self, Args... args) {
  return (self->ops->*Slot)(self, args...);
}

// Visits a node through the table (the dispatch and its limits).
inline int Visit(CNodeWalker* self, PyObject* node) { return self->ops->_VisitNode(self, node); }

// The walker's converter: the text of a node, or None when it cannot be
// rendered under these options (bytes; a new reference, nullptr on error).
PyObject* NodeText(CNodeWalker* self, PyObject* node, bool dotted_name_only = false, bool discard_simple_parens = true,
                   bool literal_only = false, bool add_parens_if_operator = false);
// The text of a head atom followed by the trailers of a list.
PyObject* AtomPlusTrailersText(CNodeWalker* self, PyObject* atom, PyObject* trailers, bool dotted_name_only = false,
                               bool discard_simple_parens = true, bool literal_only = false);

// The SyntaxError (not raised) for `message` at token `context` of the
// walker's line; nullptr with another error set when it cannot be built.
PyObject* WalkSyntaxError(CNodeWalker* self, const char* message, PyObject* context);

}  // namespace zorezive::treeprobe
