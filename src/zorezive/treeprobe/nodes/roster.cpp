// The node class roster: every node class below CNode in registration
// order, with its base, whether it is final, and the grammar rule texts by
// which it claims rules (kSupportedRules); and the table kClsForState of
// the parser driver starts from.
#include <initializer_list>

#include "common/types.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// The rules list refers to an array whose lifetime follows the row that was initialized with it.
// For kRoster that is the whole run of the program; a row copied out of a temporary would be left
// with a dangling list.
struct NodeClassRow {
  Roster id;
  const char* name;  // full dotted name
  Roster base;
  bool final;
  bool own_rules;    // has a kSupportedRules list of its own
  std::initializer_list<const char*> rules;
};

// A row's base must stand above the row, since classes are registered from top to bottom:
// CExpression comes before CAtom, CStmt before CIfStmt, CPatternNode before CSequencePatternNode.
// own_rules can't be derived from an empty list: CExpression gets an empty list of its own, while
// CAtom has none and finds that of CExpression by inheritance. A row may hold several forms of one
// rule, as CPower does for power.
const NodeClassRow kRoster[] = {
    {Roster::kExpression, "zorezive.treeprobe.CExpression", Roster::kNode, false, true, {}},
    {Roster::kAtom, "zorezive.treeprobe.CAtom", Roster::kExpression, false, false, {}},
    {Roster::kOperatorExpression, "zorezive.treeprobe.COperatorExpression", Roster::kExpression, false, true,
     {"or_test: and_test ('or' and_test)*", "and_test: not_test ('and' not_test)*",
      "not_test: 'not' not_test | comparison", "comparison: expr (comp_op expr)*",
      "expr: xor_expr ('|' xor_expr)*", "xor_expr: and_expr ('^' and_expr)*", "and_expr: shift_expr ('&' shift_expr)*",
      "shift_expr: arith_expr (('<<'|'>>') arith_expr)*", "arith_expr: term (('+'|'-') term)*",
      "term: factor (('*'|'/'|'%'|'//') factor)*"}},
    // (the module registers its analyzer interface and node factory here)
    {Roster::kStmt, "zorezive.treeprobe.CStmt", Roster::kNode, false, false, {}},
    {Roster::kIfElseExpression, "zorezive.treeprobe.CIfElseExpression", Roster::kExpression, false, true,
     {"test: or_test ['if' or_test 'else' test] | lambdef"}},
    {Roster::kStarExpression, "zorezive.treeprobe.CStarExpression", Roster::kExpression, false, true,
     {"star_expr: '*' expr"}},
    {Roster::kImportNamesStmt, "zorezive.treeprobe.CImportNamesStmt", Roster::kNode, false, false, {}},
    {Roster::kFromImportStmt, "zorezive.treeprobe.CFromImportStmt", Roster::kNode, false, false, {}},
    {Roster::kSingleUsedArgumentNode, "zorezive.treeprobe.CSingleUsedArgumentNode", Roster::kNode, true, false, {}},
    {Roster::kFunctionParameterDef, "zorezive.treeprobe.CFunctionParameterDef", Roster::kNode, true, true,
     {"fpdef: NAME | '(' fplist ')'", "tfpdef: NAME [':' test]"}},
    {Roster::kDefiningArglistNode, "zorezive.treeprobe.CDefiningArglistNode", Roster::kNode, false, true,
     {"fplist: fpdef (',' fpdef)* [',']"}},
    {Roster::kUsedArglistNode, "zorezive.treeprobe.CUsedArglistNode", Roster::kNode, false, false, {}},
    {Roster::kParametersNode, "zorezive.treeprobe.CParametersNode", Roster::kNode, false, false, {}},
    {Roster::kClassdefStmt, "zorezive.treeprobe.CClassdefStmt", Roster::kStmt, true, false, {}},
    {Roster::kFuncdefStmt, "zorezive.treeprobe.CFuncdefStmt", Roster::kStmt, true, false, {}},
    {Roster::kIfStmt, "zorezive.treeprobe.CIfStmt", Roster::kStmt, true, true,
     {"if_stmt: 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]"}},
    {Roster::kMatchStmt, "zorezive.treeprobe.CMatchStmt", Roster::kStmt, true, false, {}},
    {Roster::kCaseStmt, "zorezive.treeprobe.CCaseStmt", Roster::kStmt, true, false, {}},
    {Roster::kPatternNode, "zorezive.treeprobe.CPatternNode", Roster::kNode, false, false, {}},
    {Roster::kSequencePatternNode, "zorezive.treeprobe.CSequencePatternNode", Roster::kPatternNode, false, false, {}},
    {Roster::kMappingPatternNode, "zorezive.treeprobe.CMappingPatternNode", Roster::kPatternNode, false, false, {}},
    {Roster::kClassArgumentPatternNode, "zorezive.treeprobe.CClassArgumentPatternNode",
     Roster::kPatternNode, true, false,
     {}},
    {Roster::kClassPatternNode, "zorezive.treeprobe.CClassPatternNode", Roster::kPatternNode, true, false, {}},
    {Roster::kDelStmt, "zorezive.treeprobe.CDelStmt", Roster::kStmt, true, true, {"del_stmt: 'del' exprlist"}},
    {Roster::kSingleDecorator, "zorezive.treeprobe.CSingleDecorator", Roster::kNode, false, true,
     {"decorator: '@' dotted_name [ '(' [arglist] ')' ] NEWLINE"}},
    {Roster::kDottedName, "zorezive.treeprobe.CDottedName", Roster::kExpression, false, true,
     {"dotted_name: NAME ('.' NAME)*"}},
    {Roster::kMultipleDecorators, "zorezive.treeprobe.CMultipleDecorators", Roster::kNode, false, true,
     {"decorators: decorator+"}},
    {Roster::kLambdaExpr, "zorezive.treeprobe.CLambdaExpr", Roster::kExpression, false, false, {}},
    {Roster::kGlobalStmt, "zorezive.treeprobe.CGlobalStmt", Roster::kStmt, false, false, {}},
    {Roster::kNonlocalStmt, "zorezive.treeprobe.CNonlocalStmt", Roster::kStmt, false, false, {}},
    {Roster::kForStmt, "zorezive.treeprobe.CForStmt", Roster::kStmt, false, false, {}},
    {Roster::kWithStmt, "zorezive.treeprobe.CWithStmt", Roster::kStmt, false, false, {}},
    {Roster::kWithItem, "zorezive.treeprobe.CWithItem", Roster::kNode, false, false, {}},
    {Roster::kPassStmt, "zorezive.treeprobe.CPassStmt", Roster::kStmt, false, false, {}},
    {Roster::kExceptClause, "zorezive.treeprobe.CExceptClause", Roster::kNode, false, true,
     {"except_clause: 'except' [test [('as' | ',') test]]", "except_clause: 'except' [test ['as' NAME]]"}},
    {Roster::kExprStmt, "zorezive.treeprobe.CExprStmt", Roster::kStmt, false, false, {}},
    {Roster::kAnnotatedAssignNode, "zorezive.treeprobe.CAnnotatedAssignNode", Roster::kNode, false, true,
     {"annassign: ':' test ['=' test]"}},
    {Roster::kBinaryOp, "zorezive.treeprobe.CBinaryOp", Roster::kNode, false, false, {}},
    {Roster::kTestExpr, "zorezive.treeprobe.CTestExpr", Roster::kExpression, false, false, {}},
    {Roster::kReturnStmt, "zorezive.treeprobe.CReturnStmt", Roster::kStmt, false, false, {}},
    {Roster::kYieldExpr, "zorezive.treeprobe.CYieldExpr", Roster::kExpression, false, true,
     {"yield_expr: 'yield' [testlist]", "yield_expr: 'yield' [yield_arg]"}},
    {Roster::kYieldArg, "zorezive.treeprobe.CYieldArg", Roster::kNode, false, true,
     {"yield_arg: 'from' test | testlist"}},
    {Roster::kTestListStarExpr, "zorezive.treeprobe.CTestListStarExpr", Roster::kExpression, false, true,
     {"exprlist: expr (',' expr)* [',']", "testlist: test (',' test)* [',']",
      "testlist_star_expr: (test|star_expr) (',' (test|star_expr))* [',']",
      "testlist_comp: test ( comp_for | (',' test)* [','] )",
      "testlist_comp: (namedexpr_test|star_expr) ( comp_for | (',' (namedexpr_test|star_expr))* [','] )"}},
    {Roster::kNameLiteral, "zorezive.treeprobe.CNameLiteral", Roster::kExpression, false, false, {}},
    {Roster::kKeywordLiteral, "zorezive.treeprobe.CKeywordLiteral", Roster::kExpression, false, false, {}},
    {Roster::kCompForNode, "zorezive.treeprobe.CCompForNode", Roster::kNode, false, false, {}},
    {Roster::kListmakerNode, "zorezive.treeprobe.CListmakerNode", Roster::kNode, false, true,
     {"listmaker: test ( list_for | (',' test)* [','] )"}},
    {Roster::kTrailer, "zorezive.treeprobe.CTrailer", Roster::kNode, false, false, {}},
    {Roster::kAtomExpr, "zorezive.treeprobe.CAtomExpr", Roster::kExpression, false, true,
     {"atom_expr: [AWAIT] atom trailer*"}},
    {Roster::kPower, "zorezive.treeprobe.CPower", Roster::kExpression, true, true,
     {"power: atom trailer* ['**' factor]", "power: atom_expr ['**' factor]"}},
    {Roster::kNumberLiteral, "zorezive.treeprobe.CNumberLiteral", Roster::kExpression, false, false, {}},
    {Roster::kStringLiteral, "zorezive.treeprobe.CStringLiteral", Roster::kExpression, false, false, {}},
    {Roster::kFactorExpr, "zorezive.treeprobe.CFactorExpr", Roster::kExpression, false, false, {}},
    {Roster::kNamedExpr, "zorezive.treeprobe.CNamedExpr", Roster::kExpression, true, true,
     {"namedexpr_test: test [':=' test]"}},
};

constexpr std::size_t kRosterSize = sizeof(kRoster) / sizeof(kRoster[0]);
// The added 1 stands for Roster::kNode, which has no row because CNode is registered elsewhere. A
// new class needs both an enumerator and a row, or this fails to compile. Only the number is
// compared, so two rows with the same id would pass.
static_assert(kRosterSize + 1 == kRosterCount, "every roster row has its Roster entry, after CNode's");

// The class attribute kSupportedRules: a new list of the row's texts.
int SetSupportedRules(PyTypeObject* type, const NodeClassRow& row) {
  // Each class gets a separate list object, so a script that changes the list of one class doesn't
  // change another's. A row without texts yields an empty list, which still hides the base's list
  // from attribute lookup.
  const PyRef rules = PyRef::Steal(PyList_New(0));
  if (!rules) return -1;
  for (const char* text : row.rules) {
    const PyRef item = PyRef::Steal(PyUnicode_FromString(text));
    // PyList_Append takes its own reference, so item can drop its one at the end of each pass. On
    // failure the partly built list is released and the class keeps its former attribute.
    if (!item || PyList_Append(rules.get(), item.get()) < 0) return -1;
  }
  if (PyDict_SetItemString(type->tp_dict, "kSupportedRules", rules.get()) < 0) return -1;
  // Writing to tp_dict directly bypasses the type's attribute cache, so the cache must be
  // invalidated after the store; otherwise a lookup of kSupportedRules could still give the
  // inherited list.
  PyType_Modified(type);
  return 0;
}

// One class of the roster; its instances take their layout, lifetime and
// operations from CNode.
PyTypeObject* AddNodeClass(PyObject* module, const NodeClassRow& row, PyType_Spec& spec) {
  // The empty slot table makes the class inherit creation, release, traversal and methods from its
  // base. It is static because the spec, which outlives this call, keeps a pointer to it.
  static PyType_Slot no_slots[] = {{0, nullptr}};
  spec = PyType_Spec{.name = row.name,
                     .basicsize = sizeof(CNode),
                     .flags = row.final ? vorn::kFinalTypeFlags : vorn::kTypeFlags,
                     .slots = no_slots};
  PyTypeObject* const base = NodeClass(row.base);
  // Reached when a row stands above the row of its base. The error names the class being added,
  // not the base that is absent.
  if (!base) {
    PyErr_Format(PyExc_SystemError, "treeprobe: the base of %s is not registered", row.name);
    return nullptr;
  }
  return vorn::AddHeapType(module, &spec, AsObject(base));
}

}  // namespace

// Must run after AddNodeBaseClasses, which sets gState->node_class. Returns 0, or -1 with classes
// registered before the failure left in place. The callback runs in the middle of the loop, so
// what it registers takes its position between COperatorExpression and CStmt.
int AddNodeRoster(PyObject* module, int (*after_operator_expression)(PyObject*)) {
  // There is one spec per row, in static storage, so each stays valid after the function returns
  // and no row overwrites another's.
  static PyType_Spec specs[kRosterSize];
  PyTypeObject* const node = vorn::AsType(gState->node_class);
  // CNode has no row in kRoster, so a temporary one stands in; only its empty rules list is read.
  // The attribute on CNode is the fallback for classes such as CStmt, which have no list of their
  // own and no base below CNode.
  if (SetSupportedRules(node, NodeClassRow{Roster::kNode, "", Roster::kNode, false, true, {}}) < 0) return -1;
  // This entry is set before the loop because the very first row, CExpression, already names
  // Roster::kNode as its base.
  gState->roster[static_cast<int>(Roster::kNode)] = gState->node_class;
  for (std::size_t i = 0; i < kRosterSize; ++i) {
    const NodeClassRow& row = kRoster[i];
    const PyRef type = PyRef::Steal(AsObject(AddNodeClass(module, row, specs[i])));
    if (!type) return -1;
    if (row.own_rules && SetSupportedRules(vorn::AsType(type), row) < 0) return -1;
    // The roster takes a reference of its own, as type gives up the one it holds at the end of the
    // pass. The entry has to be stored now, since a later row may use this class as its base.
    gState->roster[static_cast<int>(row.id)] = type;
    if (row.id == Roster::kExpression) gState->expression_class = type;
    if (row.id == Roster::kKeywordLiteral) gState->keyword_literal_class = type;
    // The callback comes after the roster entry and expression_class are stored, so it can use
    // CExpression, CAtom and COperatorExpression, but no class further down the table.
    if (row.id == Roster::kOperatorExpression && after_operator_expression(module) < 0) return -1;
  }
  // The accessors of the expression classes and the compound statement
  // headers, before any node is made (a node takes its class's table).
  return AddExpressionAccessors() < 0 || AddSequenceAccessors() < 0 || AddTrailerAccessors() < 0 ||
                 AddLiteralAccessors() < 0 || AddCompoundAccessors() < 0
             ? -1
             : 0;
}

// Builds a new dict on every call, from grammar symbol or token name to node class, and passes it
// to the caller. It can only run after AddNodeRoster, because the classes are looked up by name in
// the module's dict.
PyObject* InitialClsForState() {
  // These are names without rule texts, for classes to be chosen by symbol alone. Apart from
  // CPower and CDefiningArglistNode, the classes listed have no kSupportedRules of their own.
  // Several symbols may share a class: comp_for, sync_comp_for and list_for all lead to
  // CCompForNode. The class names are short, without the dotted prefix used in kRoster.
  static const char* const kEntries[][2] = {
      {"NAME", "CNameLiteral"},          {"STRING", "CStringLiteral"},
      {"NUMBER", "CNumberLiteral"},      {"with_stmt", "CWithStmt"},
      {"with_item", "CWithItem"},        {"pass_stmt", "CPassStmt"},
      {"expr_stmt", "CExprStmt"},        {"return_stmt", "CReturnStmt"},
      {"power", "CPower"},               {"trailer", "CTrailer"},
      {"atom", "CAtom"},                 {"funcdef", "CFuncdefStmt"},
      {"global_stmt", "CGlobalStmt"},    {"nonlocal_stmt", "CNonlocalStmt"},
      {"lambdef", "CLambdaExpr"},        {"lambdef_nocond", "CLambdaExpr"},
      {"parameters", "CParametersNode"}, {"typedargslist", "CDefiningArglistNode"},
      {"varargslist", "CDefiningArglistNode"}, {"arglist", "CUsedArglistNode"},
      {"argument", "CSingleUsedArgumentNode"}, {"classdef", "CClassdefStmt"},
      {"for_stmt", "CForStmt"},          {"import_name", "CImportNamesStmt"},
      {"import_from", "CFromImportStmt"}, {"comp_for", "CCompForNode"},
      {"sync_comp_for", "CCompForNode"}, {"list_for", "CCompForNode"},
      {"factor", "CFactorExpr"}};
  PyRef table = PyRef::Steal(PyDict_New());
  if (!table) return nullptr;
  for (const auto& [rule, cls_name] : kEntries) {
    PyObject* const cls = PyDict_GetItemString(gState->module_dict.get(), cls_name);  // borrowed
    // The compiler can't check the strings in kEntries against the roster, so a misspelt or
    // renamed class shows up here, as a SystemError with the name that wasn't found.
    if (!cls) {
      PyErr_Format(PyExc_SystemError, "treeprobe: node class %s is not registered", cls_name);
      return nullptr;
    }
    // The dict takes its own reference to the class, which is why the borrowed cls is never
    // released here. On failure the PyRef frees the partly filled table.
    if (PyDict_SetItemString(table.get(), rule, cls) < 0) return nullptr;
  }
  return table.release();
}

}  // namespace zorezive::treeprobe
