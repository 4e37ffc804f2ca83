// The node class roster: every node class below CNode in registration
// order, with its base, whether it is final, and the grammar rule texts by
// which it claims rules (kSupportedRules); and the table kClsForState of
// the parser driver starts from.
#include <cstring>
#include <initializer_list>

#include "common/types.h"
#include "zorezive/treeprobe/accessors.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// One class to be made by AddNodeRoster. A row carries no layout or methods, because the classes
// differ only in name, base, finality and rule texts when they are created; accessors are added
// after the whole table is registered.
struct NodeClassRow {
  const char* name;  // full dotted name
  // Looked up in the module's dict, so it must name CNode or the class of an earlier row.
  const char* base;  // short name of its base
  bool final;
  // Without a list of its own a class finds its base's through ordinary attribute lookup. True
  // with empty rules is therefore a real setting: CExpression gets its own empty list, and CAtom,
  // with false, sees that one.
  bool own_rules;    // has a kSupportedRules list of its own
  // The texts live as long as the row they initialize: for the whole run in kRoster, and for a
  // single call in the temporary row that AddNodeRoster makes for CNode.
  std::initializer_list<const char*> rules;
};

// The order matters: a base has to stand before the classes derived from it, as CStmt does before
// CIfStmt and CPatternNode before CSequencePatternNode. A class may list several texts for one
// rule name where grammars write the rule differently; CPower has one for "atom trailer*" and one
// for "atom_expr". The match, case and pattern classes have no texts, since the grammars do not
// know those lines and the hand parser builds their nodes.
const NodeClassRow kRoster[] = {
    {"zorezive.treeprobe.CExpression", "CNode", false, true, {}},
    {"zorezive.treeprobe.CAtom", "CExpression", false, false, {}},
    {"zorezive.treeprobe.COperatorExpression", "CExpression", false, true,
     {"or_test: and_test ('or' and_test)*", "and_test: not_test ('and' not_test)*",
      "not_test: 'not' not_test | comparison", "comparison: expr (comp_op expr)*",
      "expr: xor_expr ('|' xor_expr)*", "xor_expr: and_expr ('^' and_expr)*", "and_expr: shift_expr ('&' shift_expr)*",
      "shift_expr: arith_expr (('<<'|'>>') arith_expr)*", "arith_expr: term (('+'|'-') term)*",
      "term: factor (('*'|'/'|'%'|'//') factor)*"}},
    // (the module registers its analyzer interface and node factory here)
    {"zorezive.treeprobe.CStmt", "CNode", false, false, {}},
    {"zorezive.treeprobe.CIfElseExpression", "CExpression", false, true,
     {"test: or_test ['if' or_test 'else' test] | lambdef"}},
    {"zorezive.treeprobe.CStarExpression", "CExpression", false, true, {"star_expr: '*' expr"}},
    {"zorezive.treeprobe.CImportNamesStmt", "CNode", false, false, {}},
    {"zorezive.treeprobe.CFromImportStmt", "CNode", false, false, {}},
    {"zorezive.treeprobe.CSingleUsedArgumentNode", "CNode", true, false, {}},
    {"zorezive.treeprobe.CFunctionParameterDef", "CNode", true, true,
     {"fpdef: NAME | '(' fplist ')'", "tfpdef: NAME [':' test]"}},
    {"zorezive.treeprobe.CDefiningArglistNode", "CNode", false, true, {"fplist: fpdef (',' fpdef)* [',']"}},
    {"zorezive.treeprobe.CUsedArglistNode", "CNode", false, false, {}},
    {"zorezive.treeprobe.CParametersNode", "CNode", false, false, {}},
    {"zorezive.treeprobe.CClassdefStmt", "CStmt", true, false, {}},
    {"zorezive.treeprobe.CFuncdefStmt", "CStmt", true, false, {}},
    {"zorezive.treeprobe.CIfStmt", "CStmt", true, true,
     {"if_stmt: 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]"}},
    {"zorezive.treeprobe.CMatchStmt", "CStmt", true, false, {}},
    {"zorezive.treeprobe.CCaseStmt", "CStmt", true, false, {}},
    {"zorezive.treeprobe.CPatternNode", "CNode", false, false, {}},
    {"zorezive.treeprobe.CSequencePatternNode", "CPatternNode", false, false, {}},
    {"zorezive.treeprobe.CMappingPatternNode", "CPatternNode", false, false, {}},
    {"zorezive.treeprobe.CClassArgumentPatternNode", "CPatternNode", true, false, {}},
    {"zorezive.treeprobe.CClassPatternNode", "CPatternNode", true, false, {}},
    {"zorezive.treeprobe.CDelStmt", "CStmt", true, true, {"del_stmt: 'del' exprlist"}},
    {"zorezive.treeprobe.CSingleDecorator", "CNode", false, true,
     {"decorator: '@' dotted_name [ '(' [arglist] ')' ] NEWLINE"}},
    {"zorezive.treeprobe.CDottedName", "CExpression", false, true, {"dotted_name: NAME ('.' NAME)*"}},
    {"zorezive.treeprobe.CMultipleDecorators", "CNode", false, true, {"decorators: decorator+"}},
    {"zorezive.treeprobe.CLambdaExpr", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CGlobalStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CNonlocalStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CForStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CWithStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CWithItem", "CNode", false, false, {}},
    {"zorezive.treeprobe.CPassStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CExceptClause", "CNode", false, true,
     {"except_clause: 'except' [test [('as' | ',') test]]", "except_clause: 'except' [test ['as' NAME]]"}},
    {"zorezive.treeprobe.CExprStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CAnnotatedAssignNode", "CNode", false, true, {"annassign: ':' test ['=' test]"}},
    {"zorezive.treeprobe.CBinaryOp", "CNode", false, false, {}},
    {"zorezive.treeprobe.CTestExpr", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CReturnStmt", "CStmt", false, false, {}},
    {"zorezive.treeprobe.CYieldExpr", "CExpression", false, true,
     {"yield_expr: 'yield' [testlist]", "yield_expr: 'yield' [yield_arg]"}},
    {"zorezive.treeprobe.CYieldArg", "CNode", false, true, {"yield_arg: 'from' test | testlist"}},
    {"zorezive.treeprobe.CTestListStarExpr", "CExpression", false, true,
     {"exprlist: expr (',' expr)* [',']", "testlist: test (',' test)* [',']",
      "testlist_star_expr: (test|star_expr) (',' (test|star_expr))* [',']",
      "testlist_comp: test ( comp_for | (',' test)* [','] )",
      "testlist_comp: (namedexpr_test|star_expr) ( comp_for | (',' (namedexpr_test|star_expr))* [','] )"}},
    {"zorezive.treeprobe.CNameLiteral", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CKeywordLiteral", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CCompForNode", "CNode", false, false, {}},
    {"zorezive.treeprobe.CListmakerNode", "CNode", false, true, {"listmaker: test ( list_for | (',' test)* [','] )"}},
    {"zorezive.treeprobe.CTrailer", "CNode", false, false, {}},
    {"zorezive.treeprobe.CAtomExpr", "CExpression", false, true, {"atom_expr: [AWAIT] atom trailer*"}},
    {"zorezive.treeprobe.CPower", "CExpression", true, true,
     {"power: atom trailer* ['**' factor]", "power: atom_expr ['**' factor]"}},
    {"zorezive.treeprobe.CNumberLiteral", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CStringLiteral", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CFactorExpr", "CExpression", false, false, {}},
    {"zorezive.treeprobe.CNamedExpr", "CExpression", true, true, {"namedexpr_test: test [':=' test]"}},
};

// Also the size of the spec array in AddNodeRoster, so a new row gets its own spec without a
// change there.
constexpr std::size_t kRosterSize = sizeof(kRoster) / sizeof(kRoster[0]);

// The class attribute kSupportedRules: a new list of the row's texts.
int SetSupportedRules(PyTypeObject* type, const NodeClassRow& row) {
  // Each call makes a fresh list, so classes with rules of their own do not share one that a
  // change to either would alter.
  const PyRef rules = PyRef::Steal(PyList_New(0));
  if (!rules) return -1;
  for (const char* text : row.rules) {
    const PyRef item = PyRef::Steal(PyUnicode_FromString(text));
    if (!item || PyList_Append(rules.get(), item.get()) < 0) return -1;
  }
  // Writes straight into the type's dict, without going through attribute assignment on the type.
  // The dict takes its own reference, and the local one is dropped on return.
  if (PyDict_SetItemString(type->tp_dict, "kSupportedRules", rules.get()) < 0) return -1;
  // Needed after a direct write to tp_dict: Python caches attribute lookups by type and would not
  // notice the change by itself, for this class or its subclasses.
  PyType_Modified(type);
  return 0;
}

// One class of the roster; its instances take their layout, lifetime and
// operations from CNode.
PyTypeObject* AddNodeClass(PyObject* module, const NodeClassRow& row, PyType_Spec& spec) {
  // Only the terminator, so the new type defines nothing itself and inherits from its base. Static
  // because the spec keeps a pointer to it.
  static PyType_Slot no_slots[] = {{0, nullptr}};
  // Fills the caller's spec, which AddNodeRoster keeps in static storage. The size is that of
  // CNode for every row, so a roster class adds no fields to the instance.
  spec = PyType_Spec{.name = row.name,
                     .basicsize = sizeof(CNode),
                     .flags = row.final ? vorn::kFinalTypeFlags : vorn::kTypeFlags,
                     .slots = no_slots};
  PyObject* const base = PyDict_GetItemString(gState->module_dict.get(), row.base);  // borrowed
  // PyDict_GetItemString gives nullptr without an exception for a missing key, so one is raised
  // here. The usual cause would be a row placed above the row of its base.
  if (!base) {
    PyErr_Format(PyExc_SystemError, "treeprobe: base %s of %s is not registered", row.base, row.name);
    return nullptr;
  }
  return vorn::AddHeapType(module, &spec, base);
}

// The name must contain a dot, as all names in kRoster do; "zorezive.treeprobe.CAtom" gives
// "CAtom". The result points into the same string, with nothing to free.
const char* ShortName(const char* full) { return std::strrchr(full, '.') + 1; }

}  // namespace

// Registers the classes in table order, then adds their accessors. gState must already hold
// node_class and module_dict, with CNode in that dict, as the first rows look it up there. Returns
// 0, or -1 with an exception set; classes added before a failure are not taken back out.
int AddNodeRoster(PyObject* module, int (*after_operator_expression)(PyObject*)) {
  // One spec for each row, filled in as its class is made and kept after the function returns.
  static PyType_Spec specs[kRosterSize];
  PyTypeObject* const node = vorn::AsType(gState->node_class);
  // CNode gets an empty list before any row is handled, so a class whose row has no list, such as
  // CStmt, still finds kSupportedRules through its bases.
  if (SetSupportedRules(node, NodeClassRow{"", "", false, true, {}}) < 0) return -1;
  for (std::size_t i = 0; i < kRosterSize; ++i) {
    const NodeClassRow& row = kRoster[i];
    // Holds a reference of its own for this pass through the loop, and a null result ends the
    // registration with the exception of AddNodeClass.
    const PyRef type = PyRef::Steal(AsObject(AddNodeClass(module, row, specs[i])));
    if (!type) return -1;
    if (row.own_rules && SetSupportedRules(vorn::AsType(type), row) < 0) return -1;
    const char* const name = ShortName(row.name);
    // These two classes are also kept in gState, whose references outlive the local one, so other
    // code can reach them without a lookup by name.
    if (std::strcmp(name, "CExpression") == 0) gState->expression_class = type;
    if (std::strcmp(name, "CKeywordLiteral") == 0) gState->keyword_literal_class = type;
    // Runs once, after COperatorExpression is in place and before the CStmt row, which keeps the
    // module's registration order. Moving or renaming that row would move or drop the call.
    if (std::strcmp(name, "COperatorExpression") == 0 && after_operator_expression(module) < 0) return -1;
  }
  // The accessors of the expression classes and the compound statement
  // headers, before any node is made (a node takes its class's table).
  return AddExpressionAccessors() < 0 || AddSequenceAccessors() < 0 || AddTrailerAccessors() < 0 ||
                 AddLiteralAccessors() < 0 || AddCompoundAccessors() < 0
             ? -1
             : 0;
}

// Builds a new dict from rule or token name to node class, owned by the caller. It has to run
// after AddNodeRoster, because the classes are looked up by name in the module's dict.
PyObject* InitialClsForState() {
  // Several rules may share one class: "lambdef" and "lambdef_nocond" both give CLambdaExpr, and
  // the three comprehension rules give CCompForNode. Rules that a class claims by text can be
  // absent, as "if_stmt" is, which CIfStmt lists in the roster.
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
    // A name here that matches no class in the roster fails the whole table, instead of leaving
    // one rule without its class.
    if (!cls) {
      PyErr_Format(PyExc_SystemError, "treeprobe: node class %s is not registered", cls_name);
      return nullptr;
    }
    // The dict takes its own reference to the class, so the borrowed cls needs no release. On
    // failure table frees the part already built.
    if (PyDict_SetItemString(table.get(), rule, cls) < 0) return nullptr;
  }
  // Hands the only local reference to the caller, so the destructor of table does not free the
  // dict.
  return table.release();
}

}  // namespace zorezive::treeprobe
