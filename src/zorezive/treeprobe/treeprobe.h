// Internal declarations of zorezive.treeprobe, shared by its source files.
// The files, by area (each area's header declares what its files share):
//   module.cpp                 module set-up, in the order other modules rely on
//   bindings.cpp               the other modules bound at import, the script modules imported
//   nodes/node.cpp             CNode and its operations, CNodeClassInfo, free lists
//   nodes/roster.cpp           the node classes below CNode, in registration order
//   nodes/factory.cpp          CNodeFactory: grammar parser reports into nodes
//   nodes/constants.cpp        module constants and _GetBuiltinInstanceName
//   parse/driver.cpp           CPGenAnalyzer, CPGenParserImpl: construction and small operations
//   parse/feed.cpp             the token feed of the driver
//   parse/matchcase.h/.cpp     CMatchCaseStatementParser: match and case lines
//   parse/patterns.cpp         the patterns of case lines
//   access/access.h            what the typed accessors share; their tables
//   access/shared.cpp          child reading, argument and result checks, publishing tables
//   access/expr.cpp            expression, atom, operator and starred nodes
//   access/seq.cpp             expression lists, list displays, comprehension clauses
//   access/trailer.cpp         trailers, power, unary and named expressions
//   access/literal.cpp         number and string literals
//   access/compound.cpp        compound statement headers
//   access/simple.cpp          del, global, nonlocal, return
//   access/assign.cpp          plain, augmented and annotated assignments
//   access/yield.cpp           yield expressions and lambdas
//   access/import.cpp          CAsName and the import statements
//   access/args.cpp            CArgInfo, parameters and call arguments
//   access/shape.cpp           literal shapes: parentheses, tuple and set displays
//   analyze/analyzer.h/.cpp    CPGenAnalyzerImpl: parse, walk and inspect one line
//   analyze/embedded_lines.cpp the analyzer's walk of code embedded in tokens
//   analyze/syntaxerror.cpp    CreateSyntaxError
//   text/nodetext.h/.cpp       CNodeToTextConverter and its implementation
//   walk/walker.h/.cpp         CNodeWalker: class, driver, dispatch, recording
//   walk/statements.h          what the statement visits share
//   walk/names.cpp ... flow.cpp  the node walker's visits, by area (listed in walker.h)
//   walk/dispatch.cpp          CDispatchWalker
//   walk/hintwalker.h/.cpp     CTypeHintWalker
//   walk/typecomments.cpp      type comments for the hint walker
//   embedded/embedded.h        CEmbeddedCodePart, CEmbeddedCodeOps, quote stripping
//   embedded/embedded.cpp      the two classes and their script faces
//   embedded/split.cpp         cutting one token into parts
//   embedded/tokens.cpp        the tokens of a line that hold code
//   embedded/parts.cpp         logical lines of code parts, lookup by position
//   embedded/quotes.cpp        StripPyQuotes
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/args.h"
#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "sprout/sprout_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"

namespace zorezive::treeprobe {

namespace api = treeprobe_api;
using api::CNode;
using api::CNodeClassInfo;
using api::CNodeFactory;
using api::CPGenAnalyzer;
using api::kTruthFailed;

// The node classes: CNode, then the roster in registration order. The
// classes are made once, at set-up; code names them by this index.
enum class Roster : int {
  kNode, kExpression, kAtom, kOperatorExpression, kStmt, kIfElseExpression, kStarExpression, kImportNamesStmt,
  kFromImportStmt, kSingleUsedArgumentNode, kFunctionParameterDef, kDefiningArglistNode, kUsedArglistNode,
  kParametersNode, kClassdefStmt, kFuncdefStmt, kIfStmt, kMatchStmt, kCaseStmt, kPatternNode, kSequencePatternNode,
  kMappingPatternNode, kClassArgumentPatternNode, kClassPatternNode, kDelStmt, kSingleDecorator, kDottedName,
  kMultipleDecorators, kLambdaExpr, kGlobalStmt, kNonlocalStmt, kForStmt, kWithStmt, kWithItem, kPassStmt,
  kExceptClause, kExprStmt, kAnnotatedAssignNode, kBinaryOp, kTestExpr, kReturnStmt, kYieldExpr, kYieldArg,
  kTestListStarExpr, kNameLiteral, kKeywordLiteral, kCompForNode, kListmakerNode, kTrailer, kAtomExpr, kPower,
  kNumberLiteral, kStringLiteral, kFactorExpr, kNamedExpr, kCount,
};
inline constexpr int kRosterCount = static_cast<int>(Roster::kCount);

// The short bytes constants the node walker writes, made at set-up.
inline constexpr const char* kWalkerBytesTexts[] = {" ", " *", "(", ")", "*", "**", ",", ";", "=",
                                                    "[", "]", "bool: ", "from ", "return", "yield"};

// What the module owns.
struct State {
  vorn::PyRef module_dict;  // the module's namespace (node classes are found there in order)
  vorn::PyRef class_info_class;
  vorn::PyRef node_class;
  vorn::PyRef roster[kRosterCount];  // CNode and the node classes, by Roster index
  vorn::PyRef expression_class;
  vorn::PyRef keyword_literal_class;
  vorn::PyRef factory_class;
  vorn::PyRef analyzer_class;
  vorn::PyRef parser_class;
  vorn::PyRef match_case_class;  // CMatchCaseStatementParser
  vorn::PyRef analyzer_impl_class;
  vorn::PyRef converter_class;
  vorn::PyRef converter_impl_class;
  vorn::PyRef cls_for_state;  // CPGenParserImpl.kClsForState, shared by every parser
  vorn::PyRef default_grammar;  // kPy3DefaultGrammar as the set-up found it: the constructor's default
  vorn::PyRef grammars;  // dict: grammar file -> (identity, numberings, grammar) (parse/driver.cpp)
  vorn::PyRef node_walker_class;
  vorn::PyRef dispatch_walker_class;
  vorn::PyRef hint_walker_class;
  vorn::PyRef hint_handlers[4];      // the type-hint walker's dispatch handlers (walk/hintwalker.cpp)
  vorn::PyRef arg_info_class;        // CArgInfo
  vorn::PyRef as_name_class;         // CAsName
  vorn::PyRef walker_dispatch_rows;  // dict: node class -> CNodeWalker's dispatch row
  // The same answers by class address, direct-mapped (walk/walker.cpp); a
  // class is cached only once the dict holds it, which keeps it alive.
  struct WalkerRow {
    PyTypeObject* cls;
    Py_ssize_t row;
  } walker_row_cache[256] = {};
  vorn::PyRef walker_dispatch_classes;  // tuple: the classes CNodeWalker's dispatch tries, in order

  // Native module variables (None until the set-up defines them).
  vorn::PyRef named_literals;  // kNamedLiterals
  vorn::PyRef literal_prefix;  // kLiteralPrefix

  // Texts the driver feeds or compares, made once.
  vorn::PyRef keyword_name;  // "KEYWORD"
  vorn::PyRef text_if, text_pass, text_newline, text_try, text_finally, text_colon, text_zero, text_dot;
  vorn::PyRef text_async, text_await, text_def, text_function, text_lpar, text_rpar;
  vorn::PyRef text_elif, text_except, text_else, text_with, text_match, text_case;
  vorn::PyRef text_type_marker;  // "type:", searched for in every comment (walk/hintwalker.cpp, walk/typecomments.cpp)
  vorn::PyRef file_input;  // "file_input"
  vorn::PyRef join_tokens_name;    // "JoinTokens"
  vorn::PyRef visit_pattern_name;  // "_VisitPatternNode"
  vorn::PyRef op_table_key;        // the name under which a class publishes its operation table
  vorn::PyRef empty_text;          // ""
  vorn::PyRef semicolon_bytes;     // b";"
  vorn::PyRef walker_bytes[std::size(kWalkerBytesTexts)];  // by index in kWalkerBytesTexts (walk/walker.cpp, BytesOf)
  vorn::PyRef embedded_part_class, embedded_ops_class;  // CEmbeddedCodePart, CEmbeddedCodeOps (embedded/embedded.cpp)
};
extern vorn::ModuleState<State> gState;

using vorn::NewNone;
using vorn::NewRef;

inline CNode* AsNode(PyObject* obj) { return vorn::As<CNode>(obj); }
inline stanza_api::CStanza* AsStanza(PyObject* obj) { return vorn::As<stanza_api::CStanza>(obj); }
inline PyObject* AsObject(void* obj) { return reinterpret_cast<PyObject*>(obj); }
// The native node classes inherit CNode's traverse (no other class has
// it), which settles most tests without walking the class's bases.
inline bool IsNode(PyObject* obj) {
  PyTypeObject* const node = vorn::AsType(gState->node_class);
  return Py_TYPE(obj)->tp_traverse == node->tp_traverse || PyObject_TypeCheck(obj, node);
}

// A node class, borrowed (made by the set-up's AddNodeRoster).
inline PyTypeObject* NodeClass(Roster cls) { return vorn::AsType(gState->roster[static_cast<int>(cls)]); }

// Whether obj is an instance of cls (or a subclass); false for nullptr.
inline bool IsA(PyObject* obj, Roster cls) { return obj && PyObject_TypeCheck(obj, NodeClass(cls)); }

// Whether c may stand in a string literal's prefix, before its quote.
inline bool IsPrefixLetter(Py_UCS4 c) {
  switch (c) {
    case 'b': case 'B': case 'f': case 'F': case 'r': case 'R': case 'u': case 'U':
      return true;
    default:
      return false;
  }
}

// How deep the module's native recursions over trees go together, whatever
// the interpreter's recursion limit says (a script may raise that far past
// what the thread's stack holds).
inline constexpr int kMaxNativeDepth = 1000;
inline thread_local int gNativeDepth = 0;

// One level of a native recursion over a tree, counted against the
// interpreter's recursion limit and kMaxNativeDepth: false (RecursionError
// set) past either.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) : entered_(Enter(where)) {}
  ~RecursionGuard() {
    if (!entered_) return;
    --gNativeDepth;
    Py_LeaveRecursiveCall();
  }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  static bool Enter(const char* where) {
    if (gNativeDepth >= kMaxNativeDepth) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
      return false;
    }
    if (Py_EnterRecursiveCall(where) != 0) return false;
    ++gNativeDepth;
    return true;
  }

  bool entered_;
};

// TypeError "Cannot convert %.200s to %.200s" for a value that is no node
// (None passes when allow_none). False with the error set.
bool CheckNode(PyObject* value, bool allow_none);

// ---- arguments of script-visible functions ----

// An argument that must be None or an instance of `type` (a subclass
// counts), else TypeError "Argument '...' has incorrect type (expected ...,
// got ...)". False with the error set.
inline bool CheckInstanceArg(PyObject* value, PyTypeObject* type, const char* name) {
  if (value == Py_None || PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

// A text argument: None or a str (a subclass counts), with the TypeError
// CheckInstanceArg raises.
inline bool CheckTextArg(PyObject* value, const char* name) {
  return CheckInstanceArg(value, &PyUnicode_Type, name);
}

// A flag argument's truth into `out`; `missing` when the caller left it out
// (nullptr). False with the error set.
inline bool TruthArg(PyObject* value, int& out, int missing = 0) {
  out = value ? PyObject_IsTrue(value) : missing;
  return out >= 0;
}

// A logical line argument: None or a CStanza, checked as CheckInstanceArg does.
inline bool CheckLogicalArg(PyObject* value, const char* name = "logical") {
  return CheckInstanceArg(value, stanza_api::CStanzaType, name);
}

// ---- nodes, kinds and free lists (nodes/node.cpp) ----

int AddNodeBaseClasses(PyObject* module);  // CNodeClassInfo and CNode
extern const api::CNodeOps kNodeOps;

// A new kind record; nullptr with an exception set.
PyObject* NewClassInfo(PyObject* cls, int32_t node_type, PyObject* name);

// The walk behind __FinishedWithNode.
PyObject* FinishedWithNode(CNode* node, Py_ssize_t depth);
// Pushes a node on its kind's free list / pops the head of a kind's list
// (a new reference, or nullptr when the list is empty).
PyObject* PopFree(CNodeClassInfo* kind);

// ---- the node class roster (nodes/roster.cpp) ----

// Adds the node classes after CNode, in registration order, calling
// `between` after the class named there (where the module registers its
// other classes among them). 0, or -1 with an exception set.
int AddNodeRoster(PyObject* module, int (*after_operator_expression)(PyObject*));
// The 29 entries kClsForState starts with (a new dict).
PyObject* InitialClsForState();

// ---- node factory (nodes/factory.cpp) ----

int AddFactoryClass(PyObject* module);
// The factory's ConvertSingleNode: its own operation called directly when
// its table is the class's own (the grammar parser reports every token and
// rule through here), else through the table.
PyObject* FactoryConvert(CNodeFactory* factory, int32_t type, PyObject* value, PyObject* context,
                         PyObject* children);

// ---- parser driver (parse/driver.cpp, parse/feed.cpp) ----

int AddAnalyzerClass(PyObject* module);
int AddParserClass(PyObject* module);
int AddMatchCaseParserClass(PyObject* module);  // parse/matchcase.cpp

struct CPGenParserImpl;

// The driver's operation table, in slot order.
struct ParserOps {
  api::CPGenAnalyzerOps analyzer;  // convert, AnalyzeSingleLogical
  PyObject* (*_BuildClsForStateList)(CPGenParserImpl* self);
  PyObject* (*DiscardNode)(CPGenParserImpl* self, PyObject* node);
  PyObject* (*ParseToNode)(CPGenParserImpl* self, PyObject* logical, int in_async_def);
  PyObject* (*ParseToksToNode)(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions);
  PyObject* (*_ParseToksToNodeImpl)(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions);
  Py_ssize_t (*_FindNextNonSkipIndex)(CPGenParserImpl* self, PyObject* toks, Py_ssize_t i);
  Py_ssize_t (*_NonNestedFindTokenIndex)(CPGenParserImpl* self, PyObject* text, PyObject* toks, Py_ssize_t start_i,
                                         Py_ssize_t end_i);
  PyObject* (*_ParseSpecialCases)(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions);
  PyObject* (*_ParseSpecialCaseParenthesizedWith)(CPGenParserImpl* self, PyObject* toks, int in_async_def,
                                                  PyObject* positions, Py_ssize_t with_i);
  PyObject* (*ParseTokenListToNode)(CPGenParserImpl* self, PyObject* toks, int in_async_def);
  PyObject* (*_AddTokenList)(CPGenParserImpl* self, PyObject* toks, PyObject* context);
  int (*_ShouldSkipSlash)(CPGenParserImpl* self, Py_ssize_t tok_i, PyObject* positions);
};

struct CPGenParserImpl {
  PyObject_HEAD
  const ParserOps* ops;
  PyObject* _fGrammar;
  int _fPy3Grammar;
  int _fFileInputNumber;
  PyObject* _fKeywords;  // dict: keyword text -> None
  PyObject* _fParser;    // sprout Parser, or None
  PyObject* _fNodeFactory;
  PyObject* _fClsForStateList;
  PyObject* __GetTime;
  PyObject* _fVersionTriple;
  int _fAsyncAlwaysKeyword;
  PyObject* _fMatchCaseStatementParser;  // CMatchCaseStatementParser
};

// The token feed and the entries around it (parse/feed.cpp).
PyObject* ParseToNode(CPGenParserImpl* self, PyObject* logical, int in_async_def);
PyObject* ParseToksToNode(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions);
PyObject* ParseToksToNodeImpl(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions);
Py_ssize_t FindNextNonSkipIndex(CPGenParserImpl* self, PyObject* toks, Py_ssize_t i);
Py_ssize_t NonNestedFindTokenIndex(CPGenParserImpl* self, PyObject* text, PyObject* toks, Py_ssize_t start_i,
                                   Py_ssize_t end_i);
PyObject* ParseSpecialCases(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions);
PyObject* ParseSpecialCaseParenthesizedWith(CPGenParserImpl* self, PyObject* toks, int in_async_def,
                                            PyObject* positions, Py_ssize_t with_i);
PyObject* ParseTokenListToNode(CPGenParserImpl* self, PyObject* toks, int in_async_def);
PyObject* AddTokenList(CPGenParserImpl* self, PyObject* toks, PyObject* context);
int ShouldSkipSlash(CPGenParserImpl* self, Py_ssize_t tok_i, PyObject* positions);

// ---- bindings and module constants (bindings.cpp, nodes/constants.cpp) ----

int BindOtherModules();
int ImportScriptModules(PyObject* module);
int DefineConstants(PyObject* module);
// _GetBuiltinInstanceName, joined into the module's functions.
extern PyMethodDef kConstantsRows[];

}  // namespace zorezive::treeprobe
