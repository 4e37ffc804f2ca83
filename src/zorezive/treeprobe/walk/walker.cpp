// CNodeWalker: the class, the walk driver, the dispatch of each node to its
// visit, the turning of collected names into pairs, the recording
// operations, and the script-visible face of every operation of the table.
#include "zorezive/treeprobe/walk/walker.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/analyze/analyzer.h"
#include "zorezive/treeprobe/text/nodetext.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
namespace nf = namefacts_api;

// Sizes are summed first, so the result is allocated once and filled in place: b"(", b"1, 2" and
// b")" need 1 + 4 + 1 = 6 bytes. Every part must be bytes or null, because the size and data
// macros check nothing.
PyObject* ConcatBytes(std::initializer_list<PyObject*> parts) {
  Py_ssize_t size = 0;
  for (PyObject* part : parts) {
    // A null part stands for a call that failed while the list was being written, so callers can
    // put such calls straight into the braces. This pass sees every part before the copying pass
    // reads any.
    if (!part) return nullptr;
    size += PyBytes_GET_SIZE(part);
  }
  PyObject* const joined = PyBytes_FromStringAndSize(nullptr, size);
  if (!joined) return nullptr;
  char* out = PyBytes_AS_STRING(joined);
  for (PyObject* part : parts) {
    std::memcpy(out, PyBytes_AS_STRING(part), PyBytes_GET_SIZE(part));
    out += PyBytes_GET_SIZE(part);
  }
  return joined;
}

// Called with an error set. Any error but a RuntimeError stays set and gives -1. A RuntimeError,
// which includes Python's RecursionError, is printed and dropped, and the result is 0, so a walk
// that ran into a limit does not fail its caller.
int ReportWalkRuntimeError(PyObject* logical) {
  if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return -1;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Fetching cleared the error and handed over three references. They are owned from here on, so
  // each return below releases them.
  const PyRef owned_type = PyRef::Steal(type), owned_value = PyRef::Steal(value),
              owned_traceback = PyRef::Steal(traceback);
  const PyRef text = PyRef::Steal(PyObject_Repr(value ? value : Py_None));
  // A repr that fails leaves its own error set, and that error replaces the RuntimeError that was
  // being reported.
  if (!text) return -1;
  PySys_FormatStdout("RuntimeError raised in CNodeWalker.Walk: %U\n", text.get());
  // The line's equivalents lack what the rest of the walk would have given:
  // its scope's record must not pass for complete. Only a line the analyzer
  // marked parsed is marked (a walk of its own leaves a line unparsed).
  if (!PyObject_TypeCheck(logical, stanza_api::CStanzaType)) return 0;
  stanza_api::CStanza* const line = vorn::As<stanza_api::CStanza>(logical);
  if (line->fParsed == 0) return 0;
  // The result of SetParsed is kept just long enough to tell success from failure and is then
  // released.
  const PyRef marked = PyRef::Steal(stanza_api::Ops->SetParsed(line, stanza_api::kParsedWalkCutShort));
  return marked ? 0 : -1;
}

namespace {

// ---- the dispatch of _VisitNode ----

// The classes of the dispatch table, in the order they are tried.
enum DispatchRow : Py_ssize_t {
  // The enumerators index both tables below, so a new row needs its entry at the same position in
  // all three lists. kDispatchRows is the number of rows and also the answer for a class that
  // matches none.
  kWithItemRow,
  kImportNamesRow,
  kFromImportRow,
  kExprStmtRow,
  kForStmtRow,
  kFuncdefRow,
  kReturnRow,
  kClassdefRow,
  kLambdaRow,
  kGlobalRow,
  kNonlocalRow,
  kPowerRow,
  kAtomExprRow,
  kNameLiteralRow,
  kCompForRow,
  kDecoratorRow,
  kDottedNameRow,
  kExceptClauseRow,
  kYieldRow,
  kNamedExprRow,
  kCaseStmtRow,
  kUsedArgumentRow,
  kDispatchRows
};

// Order decides when a class derives from another one listed here, because the first match wins. A
// derived class that needs its own visit must stand before its base.
constexpr Roster kDispatchClasses[kDispatchRows] = {Roster::kWithItem,       Roster::kImportNamesStmt,
                                                    Roster::kFromImportStmt, Roster::kExprStmt,
                                                    Roster::kForStmt,        Roster::kFuncdefStmt,
                                                    Roster::kReturnStmt,     Roster::kClassdefStmt,
                                                    Roster::kLambdaExpr,     Roster::kGlobalStmt,
                                                    Roster::kNonlocalStmt,   Roster::kPower,
                                                    Roster::kAtomExpr,       Roster::kNameLiteral,
                                                    Roster::kCompForNode,    Roster::kSingleDecorator,
                                                    Roster::kDottedName,     Roster::kExceptClause,
                                                    Roster::kYieldExpr,      Roster::kNamedExpr,
                                                    Roster::kCaseStmt,       Roster::kSingleUsedArgumentNode};

// The visit slot of each row that takes the node alone (the name leaf and
// the call argument rows are handled apart).
using NodeSlot = int (*CNodeWalkerOps::*)(CNodeWalker*, PyObject*);
// The two null entries belong to kNameLiteralRow and kUsedArgumentRow. DispatchVisit must deal
// with both rows before it calls through this table.
constexpr NodeSlot kRowSlots[kDispatchRows] = {
    &CNodeWalkerOps::_VisitWithItem,     &CNodeWalkerOps::_VisitImportNames,
    &CNodeWalkerOps::_VisitFromImport,   &CNodeWalkerOps::_VisitExprStmt,
    &CNodeWalkerOps::_VisitForStmt,      &CNodeWalkerOps::_VisitFuncdef,
    &CNodeWalkerOps::_VisitReturn,       &CNodeWalkerOps::_VisitClassdef,
    &CNodeWalkerOps::_VisitLambdaExpr,   &CNodeWalkerOps::_VisitGlobalStmt,
    &CNodeWalkerOps::_VisitNonlocalStmt, &CNodeWalkerOps::_VisitPower,
    &CNodeWalkerOps::_VisitAtomExpr,     nullptr,
    &CNodeWalkerOps::_VisitCompForNode,  &CNodeWalkerOps::_VisitSingleDecorator,
    &CNodeWalkerOps::_VisitDottedName,   &CNodeWalkerOps::_VisitExceptClause,
    &CNodeWalkerOps::_VisitYield,        &CNodeWalkerOps::_VisitNamedExpr,
    &CNodeWalkerOps::_VisitCaseStmt,     nullptr};

// Whether a call argument has the form name := value.
int IsNamedArgument(PyObject* node) {
  // Gives 1 or 0, or -1 with an error set. The answer rests on whether the argument node reports
  // an assigned name or None.
  const PyRef name = PyRef::Steal(TableOf<CSingleUsedArgumentNodeOps>(AsNode(node))->GetNameAssigned(AsNode(node)));
  if (!name) return -1;
  return name.get() != Py_None;
}

// The row of a node's class: the first whose class it is or derives from,
// kDispatchRows for none; -1 with an error set. Kept per class in a dict
// that holds the classes, so one lookup serves every later node.
Py_ssize_t DispatchRowOf(PyObject* node) {
  PyTypeObject* const type = Py_TYPE(node);
  // The top eight bits of the multiplied address pick a slot from 0 to 255. Two classes may share
  // a slot, so the stored class is compared before its row is used, and a mismatch just falls back
  // to the dict.
  auto& cached = gState->walker_row_cache[(reinterpret_cast<std::uintptr_t>(type) * 0x9E3779B97F4A7C15u) >> 56];
  if (cached.cls == type) return cached.row;
  PyObject* const rows = gState->walker_dispatch_rows.get();
  PyObject* const cls = AsObject(type);
  Py_ssize_t row = 0;
  // A miss and a failed lookup both give null here, so the error indicator has to be checked
  // before the class is taken for a new one.
  if (PyObject* const known = PyDict_GetItemWithError(rows, cls)) {
    row = PyLong_AsSsize_t(known);
  } else {
    if (PyErr_Occurred()) return -1;
    while (row < kDispatchRows && !IsA(node, kDispatchClasses[row])) ++row;
    // The loop ends at kDispatchRows when nothing matched. That value is stored as well, so
    // classes without a row are not tried against the whole list again.
    const PyRef value = PyRef::Steal(PyLong_FromSsize_t(row));
    // The dict entry must exist before the slot is filled. The slot keeps a bare pointer, and it
    // is the dict's reference that keeps the class alive, so its address cannot be reused by
    // another class.
    if (!value || PyDict_SetItem(rows, cls, value.get()) < 0) return -1;
  }
  // A negative row means the stored number could not be read and an error is set, so it is not
  // cached.
  if (row >= 0) cached = {type, row};
  return row;
}

// Calls go through the walker's table and not to the functions directly, so replaced operations
// take part in the walk.
int DispatchVisit(CNodeWalker* self, PyObject* node) {
  const Py_ssize_t row = DispatchRowOf(node);
  if (row < 0) return -1;
  // A name met by itself has no surrounding atom and no trailers, which the two None values and
  // the index -1 tell the visit.
  if (row == kNameLiteralRow) return self->ops->_VisitNameLiteral(self, node, Py_None, Py_None, -1);
  if (row == kUsedArgumentRow) {
    const int named = IsNamedArgument(node);
    if (named < 0) return -1;
    // An argument without an assigned name leaves this block and has its children visited, just
    // like a node without a row.
    if (named) return self->ops->_VisitNamedExpr(self, node);
  } else if (row < kDispatchRows) {
    return (self->ops->*kRowSlots[row])(self, node);
  }
  return self->ops->_VisitChildren(self, node);
}

}  // namespace

// ---- the walk ----

int VisitNode(CNodeWalker* self, PyObject* node) {
  // The count is raised before the test, so with a limit of 3 the third visit still runs and the
  // fourth fails. It is not lowered on return: it measures the work of the whole walk, while
  // _fRecurseCount measures the present depth.
  if (++self->_fVisitCount > self->_fMaxVisits) {
    PyErr_SetString(PyExc_RuntimeError, kTooManyVisitsMessage);
    return -1;
  }
  if (++self->_fRecurseCount > self->_fMaxRecurseCount) {
    PyErr_SetString(PyExc_RuntimeError, kTooDeepMessage);
    return -1;  // the count stays raised; Walk resets it
  }
  const int result = DispatchVisit(self, node);
  // The depth is lowered after a failed visit too, so apart from the limit error above each level
  // undoes its own increment.
  --self->_fRecurseCount;
  return result;
}

// Visits the children in order and stops at the first failure. None can arrive here from a script,
// and it is refused with the error that reading the attribute in Python would give. A node whose
// fChildren is None is a leaf and succeeds at once.
int VisitChildren(CNodeWalker* self, PyObject* node) {
  if (!IsNode(node)) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fChildren'", Py_TYPE(node)->tp_name);
    return -1;
  }
  PyObject* const children = AsNode(node)->fChildren;
  if (children == Py_None) return 0;
  // Hold the list: a visit may not change the tree, but the list must
  // outlive the loop whatever a script override does.
  const PyRef held = PyRef::Borrow(children);
  // The size is read again on each round, so a list that became shorter during a visit is not read
  // past its end.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    if (Visit(self, PyList_GET_ITEM(children, i)) < 0) return -1;
  }
  return 0;
}

namespace {

// Drops what a walk collected and returns the walker to idle.
void EndWalk(CNodeWalker* self) {
  // A None _fLogical is the mark of an idle walker that Walk tests on entry, so the next walk
  // would be refused if this were left out. The counters and both name dicts must also start empty
  // for the next line.
  vorn::SetRef(self->_fLogical, NewNone());
  self->_fVisitCount = 0;
  self->_fRecurseCount = 0;
  PyDict_Clear(self->_fLoadedNames);
  PyDict_Clear(self->_fStoredNames);
}

// ProcessNamesFound uses this to leave out statements whose names are recorded by their own
// visits.
bool IsImportStatement(PyObject* node) {
  return IsA(node, Roster::kImportNamesStmt) || IsA(node, Roster::kFromImportStmt);
}

// Whether __init__ gave the walker its converter; false with RuntimeError.
bool HasConverter(CNodeWalker* self) {
  // WalkerNew leaves None here until WalkerInit puts a converter in its place, so a subclass whose
  // __init__ does not call the base one is caught by this test.
  if (self->_fToText && self->_fToText != Py_None) return true;
  PyErr_SetString(PyExc_RuntimeError, "CNodeWalker.__init__ was not called");
  return false;
}

}  // namespace

int Walk(CNodeWalker* self, PyObject* node, PyObject* logical) {
  // A second walk would mix its names with those of the first. The refusal returns before anything
  // is touched, so the running walk keeps its line, counters and names.
  if (self->_fLogical != Py_None) {
    PyErr_SetString(PyExc_ValueError, kNestedWalkMessage);
    return -1;
  }
  if (node == Py_None) return 0;
  if (!HasConverter(self)) return -1;  // before the walk, whose RuntimeErrors are reported and cleared
  // The walker takes its own reference to the line, which keeps it alive until EndWalk. All pairs
  // recorded during the visits go to this object.
  vorn::SetRef(self->_fLogical, NewRef(logical));
  self->_fLoadNameContext = 1;
  self->_fStoreWithinSubExpr = 0;
  int result = Visit(self, node);
  // Loaded and stored names are turned into pairs after the whole tree has been visited. When the
  // visit fails they are skipped, though pairs that visits recorded directly stay on the line.
  if (result == 0) result = self->ops->_ProcessNamesFound(self, node);
  // A RuntimeError from either step ends here as success with a printed message; other errors stay
  // set and are returned as -1.
  if (result < 0) result = ReportWalkRuntimeError(logical);
  // Runs after success and failure alike, because a walker left with its line would refuse every
  // later walk.
  EndWalk(self);
  return result;
}

namespace {

// Records each info of a stored name: `infos` split at ";" as bytes.split
// splits it.
int AddStoredInfos(CNodeWalker* self, PyObject* name, PyObject* infos) {
  // Anything that is not exactly bytes may have a split of its own, so that method is called.
  // Plain bytes take the scan below, which makes no list.
  if (!PyBytes_CheckExact(infos)) {
    const PyRef parts = PyRef::Steal(PyObject_CallMethod(infos, "split", "O", gState->semicolon_bytes.get()));
    if (!parts) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
      if (self->ops->_AddTypeEquiv(self, name, PyList_GET_ITEM(parts.get(), i)) < 0) return -1;
    }
    return 0;
  }
  const char* const start = PyBytes_AS_STRING(infos);
  const char* const end = start + PyBytes_GET_SIZE(infos);
  for (const char* part = start;;) {
    // Empty parts are kept: b"a;b" gives b"a" and b"b", and b"a;" gives b"a" and b"". An empty
    // value gives one empty info.
    const char* const semi = static_cast<const char*>(std::memchr(part, ';', end - part));
    const char* const part_end = semi ? semi : end;
    // A value without a semicolon is passed on as the object it already is, which saves a copy
    // when a name has a single info.
    const PyRef info = part == start && !semi ? PyRef::Borrow(infos)
                                              : PyRef::Steal(PyBytes_FromStringAndSize(part, part_end - part));
    if (!info || self->ops->_AddTypeEquiv(self, name, info.get()) < 0) return -1;
    if (!semi) return 0;
    // Moves past the semicolon. When it was the last byte, part equals end, the next search covers
    // zero bytes, and the final empty part is recorded.
    part = semi + 1;
  }
}

}  // namespace

// Records the loads first and the stores after them, so in x = x + 1 the line gets the reading of
// x before its binding. Both go through _AddTypeEquiv, and the first failure ends the work with
// the earlier pairs kept.
int ProcessNamesFound(CNodeWalker* self, PyObject* node) {
  if (IsImportStatement(node)) return 0;
  PyObject *name, *value;
  Py_ssize_t pos = 0;
  // A recording through a script subclass's table may run script code, and
  // the dicts must not change under the iteration: such a walker iterates
  // copies. The module's own recording runs none.
  const bool native = Py_TYPE(self) == vorn::AsType(gState->node_walker_class);
  const PyRef loaded = native ? PyRef::Borrow(self->_fLoadedNames) : PyRef::Steal(PyDict_Copy(self->_fLoadedNames));
  if (!loaded) return -1;
  while (PyDict_Next(loaded.get(), &pos, &name, &value)) {
    // The key alone matters for a loaded name: each one gets the same get prefix, and the value
    // stored beside it is not used.
    if (self->ops->_AddTypeEquiv(self, name, *nf::kGetPrefix) < 0) return -1;
  }
  const PyRef stored = native ? PyRef::Borrow(self->_fStoredNames) : PyRef::Steal(PyDict_Copy(self->_fStoredNames));
  if (!stored) return -1;
  // PyDict_Next keeps its place in pos, so it has to go back to zero before a second dict is read.
  pos = 0;
  while (PyDict_Next(stored.get(), &pos, &name, &value)) {
    if (AddStoredInfos(self, name, value) < 0) return -1;
  }
  return 0;
}

// The class check can itself raise, for instance when cls is not a class, and that error is passed
// on in place of the ValueError.
int RaiseIfNotInstance(CNodeWalker*, PyObject* node, PyObject* cls) {
  const int is = PyObject_IsInstance(node, cls);
  if (is < 0) return -1;
  if (is) return 0;
  PyErr_Format(PyExc_ValueError, "Node is not a %R: %R", cls, node);
  return -1;
}

// ---- recording ----

int AppendLinePair(PyObject* logical, bool is_arg, PyObject* name, PyObject* info) {
  // The line is checked here because the walker may hold None or some other object, and the cast
  // below is unchecked. The error is worded as a failed attribute read of the method the pair was
  // meant for.
  if (!PyObject_TypeCheck(logical, stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%s'", Py_TYPE(logical)->tp_name,
                 is_arg ? "AppendArgTypeEquiv" : "AppendTypeEquiv");
    return -1;
  }
  stanza_api::CStanza* const line = vorn::As<stanza_api::CStanza>(logical);
  // The append gives back an object that is of no use here. It is owned so that it gets released,
  // and a null one means failure.
  const PyRef done = PyRef::Steal(is_arg ? stanza_api::Ops->AppendArgTypeEquiv(line, name, info)
                                         : stanza_api::Ops->AppendTypeEquiv(line, name, info));
  return done ? 0 : -1;
}

namespace {

// Text or bytes as UTF-8 bytes; ValueError for anything else (None too: a
// pair is never recorded without its name or info).
PyObject* PairPart(PyObject* value) {
  if (value == Py_None) {
    PyErr_SetString(PyExc_ValueError, "Not bytes or unicode: None");
    return nullptr;
  }
  return textkit_api::AsUtf8(value, 0, textkit_api::kToEnd);
}

// Texts the line can keep as they are go to it natively; anything else is
// converted to UTF-8 bytes first, and refused there when it is no text.
int AppendPair(CNodeWalker* self, bool is_arg, PyObject* name, PyObject* info) {
  // The short path needs both a real CStanza and a pair the line accepts unchanged. Without a
  // line, as when a script records outside a walk, the long path ends in the AttributeError of
  // AppendLinePair.
  PyObject* const logical = self->_fLogical;
  if (PyObject_TypeCheck(logical, stanza_api::CStanzaType) && stanza_api::IsPlainPair(name, info)) {
    return stanza_api::Ops->AppendPlainPair(vorn::As<stanza_api::CStanza>(logical), is_arg, name, info);
  }
  // The name is converted before the info, and the info is not touched if that fails, so a pair
  // with two bad parts reports the name. Nothing is appended unless both conversions succeed.
  const PyRef name_bytes = PyRef::Steal(PairPart(name));
  const PyRef info_bytes = name_bytes ? PyRef::Steal(PairPart(info)) : PyRef();
  return info_bytes ? AppendLinePair(self->_fLogical, is_arg, name_bytes.get(), info_bytes.get()) : -1;
}

}  // namespace

// Records on the line's general list of pairs; the flag false is what separates it from the
// argument list.
int AddTypeEquiv(CNodeWalker* self, PyObject* name, PyObject* equiv) {
  return AppendPair(self, false, name, equiv);
}

// The counterpart for parameters: the same checks and conversions, but the pair goes to the line's
// argument list.
int AddArgInfoBytes(CNodeWalker* self, PyObject* name, PyObject* ibytes) {
  return AppendPair(self, true, name, ibytes);
}

// A definition is an ordinary pair whose info is the set prefix. It goes through the table, so a
// replaced _AddTypeEquiv sees definitions as well.
int AddNameDefined(CNodeWalker* self, PyObject* name) { return self->ops->_AddTypeEquiv(self, name, *nf::kSetPrefix); }

// The same for a parameter name, by way of _AddArgInfoBytes.
int AddArgNameDefined(CNodeWalker* self, PyObject* name) {
  return self->ops->_AddArgInfoBytes(self, name, *nf::kSetPrefix);
}

// ---- the converter and syntax errors ----

PyObject* NodeText(CNodeWalker* self, PyObject* node, bool dotted_name_only, bool discard_simple_parens,
                   bool literal_only, bool add_parens_if_operator) {
  // Walk makes this test too, but scripts can call single operations without a walk, so the
  // converter cannot be taken for granted here. The flags are handed on unchanged.
  if (!HasConverter(self)) return nullptr;
  return TextForNode(self->_fToText, node, dotted_name_only, discard_simple_parens, literal_only,
                     add_parens_if_operator);
}

PyObject* AtomPlusTrailersText(CNodeWalker* self, PyObject* atom, PyObject* trailers, bool dotted_name_only,
                               bool discard_simple_parens, bool literal_only) {
  // Has the same need for a converter as NodeText, since a chain can also be read outside a walk.
  if (!HasConverter(self)) return nullptr;
  return TextForAtomPlusTrailers(self->_fToText, atom, trailers, dotted_name_only, discard_simple_parens, literal_only);
}

// Returns what CreateSyntaxError makes from the message, the current line and the context node, or
// null with an error set. A line that is not a CStanza has no tokens to place the error in, so it
// is refused first.
PyObject* WalkSyntaxError(CNodeWalker* self, const char* message, PyObject* context) {
  if (!PyObject_TypeCheck(self->_fLogical, stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fTokens'", Py_TYPE(self->_fLogical)->tp_name);
    return nullptr;
  }
  const PyRef text = PyRef::Steal(PyUnicode_FromString(message));
  return text ? CreateSyntaxError(text.get(), self->_fLogical, context, Py_None) : nullptr;
}

// The entries are matched to the members of CNodeWalkerOps by position. Many of them share one
// signature, so two swapped entries would still compile and call the wrong visit. Each new walker
// gets this table from WalkerNew.
const CNodeWalkerOps kNodeWalkerOps{
    vorn::Guard<&Walk>,
    vorn::Guard<&ProcessNamesFound>,
    vorn::Guard<&VisitChildren>,
    vorn::Guard<&RaiseIfNotInstance>,
    vorn::Guard<&VisitNode>,
    vorn::Guard<&VisitStoreContextNode>,
    vorn::Guard<&VisitLoadContextNode>,
    vorn::Guard<&VisitCompForNode>,
    vorn::Guard<&VisitNameLiteral>,
    vorn::Guard<&VisitDottedName>,
    vorn::Guard<&ProcessLoadName>,
    vorn::Guard<&VisitImportNames>,
    vorn::Guard<&VisitFromImport>,
    vorn::Guard<&VisitExprStmt>,
    vorn::Guard<&VisitWithItem>,
    vorn::Guard<&VisitFuncdef>,
    vorn::Guard<&VisitLambdaExpr>,
    vorn::Guard<&ProcessLambdaDefiningArgList>,
    vorn::Guard<&VisitGlobalStmt>,
    vorn::Guard<&VisitNonlocalStmt>,
    vorn::Guard<&VisitParameters>,
    vorn::Guard<&ProcessDefiningArgList>,
    vorn::Guard<&VisitAssignment>,
    vorn::Guard<&VisitForStmt>,
    vorn::Guard<&ProcessTargets>,
    vorn::Guard<&VisitAugAssign>,
    vorn::Guard<&VisitAnnotatedAssign>,
    vorn::Guard<&VisitReturn>,
    vorn::Guard<&VisitYield>,
    vorn::Guard<&VisitPower>,
    vorn::Guard<&VisitAtomExpr>,
    vorn::Guard<&VisitAtomPlusTrailers>,
    vorn::Guard<&VisitCall>,
    vorn::Guard<&ProcessFunctionCall>,
    vorn::Guard<&VisitSingleDecorator>,
    vorn::Guard<&ProcessIsInstanceCall>,
    vorn::Guard<&VisitClassdef>,
    vorn::Guard<&VisitExceptClause>,
    vorn::Guard<&AppendEquivNode>,
    vorn::Guard<&AppendSubscriptedEquivNode>,
    vorn::Guard<&AddNodeInfoStr>,
    vorn::Guard<&TypeEquivForNode>,
    vorn::Guard<&TypeEquivForOperatorExpression>,
    vorn::Guard<&VisitNamedExpr>,
    vorn::Guard<&VisitCaseStmt>,
    vorn::Guard<&AddNameDefined>,
    vorn::Guard<&AddArgNameDefined>,
    vorn::Guard<&AddTypeEquiv>,
    vorn::Guard<&AddArgInfoBytes>,
};

namespace {

// ---- script-visible faces ----
//
// Each operation of the table is a method of the same name and arguments.
// Arguments are checked before the native body sees them: nodes are CNode
// or None, lists are lists or None, names are str or bytes.

struct NodeArg {  // a CNode, or None
  using T = PyObject*;
  // An argument that was not given arrives as null and is read as None. As in the other checkers,
  // the value stored is borrowed from the caller's arguments and lasts for the length of the call.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value) value = Py_None;
    if (!CheckNodeArg(value, name)) return false;
    out = value;
    return true;
  }
};

// A node of the named class (None refused: the visit reads the node's parts).
template <Roster kClass>
struct NodeOf {
  using T = PyObject*;
  // There is no default: a missing argument and None are both refused, and the message names the
  // class that was expected. With Roster::kNode as the class, any node is accepted.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value || value == Py_None || !IsA(value, kClass)) {
      PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                   NodeClass(kClass)->tp_name, value ? Py_TYPE(value)->tp_name : "nothing");
      return false;
    }
    out = value;
    return true;
  }
};

// A node of the named class, or None.
template <Roster kClass>
struct NodeOrNoneOf {
  using T = PyObject*;
  // A missing argument counts as None, and any other value has to belong to the named class,
  // because the operation reads it through that class's table.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value) value = Py_None;
    if (!CheckNodeArg(value, name, kClass)) return false;
    out = value;
    return true;
  }
};

struct ListArg {  // a list, or None
  using T = PyObject*;
  // Checks the container alone. What the list holds is left to the operation that reads it.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value) value = Py_None;
    if (value != Py_None && !PyList_Check(value)) {
      PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected list, got %.200s)", name,
                   Py_TYPE(value)->tp_name);
      return false;
    }
    out = value;
    return true;
  }
};

struct TrailerListArg {  // a list of CTrailer nodes, or None
  using T = PyObject*;
  // Items are checked here as well, because the visits read them as trailer nodes. None and an
  // empty list pass without a loop.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!ListArg::Get(value, name, out)) return false;
    if (out == Py_None) return true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(out); ++i) {
      PyObject* const item = PyList_GET_ITEM(out, i);
      if (!IsA(item, Roster::kTrailer)) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' holds %.200s, not a trailer node", name,
                     Py_TYPE(item)->tp_name);
        return false;
      }
    }
    return true;
  }
};

// A parameter list, or None. Its records are checked by the visit; here
// only its nesting, which a list that holds itself would make endless.
struct ParameterListArg {
  using T = PyObject*;
  // Follows nested lists downward and gives up once the depth exceeds kMaxRecurseCount. A list
  // that contains itself would otherwise recurse until the native stack ran out; here it is
  // refused when the bound is passed.
  static bool Bounded(PyObject* list, int depth = 0) {
    if (depth > kMaxRecurseCount) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      PyObject* const item = PyList_GET_ITEM(list, i);
      if (PyList_Check(item) && !Bounded(item, depth + 1)) return false;
    }
    return true;
  }
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!ListArg::Get(value, name, out)) return false;
    if (out == Py_None || Bounded(out)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' is nested too deeply for a parameter list", name);
    return false;
  }
};

struct StanzaArg {  // a CStanza, or None
  using T = PyObject*;
  // None is let through, so operations that need a real line have to test for it themselves, as
  // AppendLinePair does.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value) value = Py_None;
    if (!CheckLogicalArg(value, name)) return false;
    out = value;
    return true;
  }
};

struct BytesArg {  // bytes, or None
  using T = PyObject*;
  // Instances of bytes subclasses pass too. A missing value becomes None, which is how an
  // extra_trailer that was left out reaches the operation.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value) value = Py_None;
    if (value != Py_None && !PyBytes_Check(value)) {
      PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected bytes, got %.200s)", name,
                   Py_TYPE(value)->tp_name);
      return false;
    }
    out = value;
    return true;
  }
};

struct AnyArg {  // anything (the recording operations check names themselves)
  using T = PyObject*;
  // Cannot fail. PairPart later refuses None and whatever cannot be turned into UTF-8 bytes.
  static bool Get(PyObject* value, const char*, T& out) {
    out = value ? value : Py_None;
    return true;
  }
};

struct TextArg {  // str
  using T = PyObject*;
  // Bytes, None and a missing argument are all refused.
  static bool Get(PyObject* value, const char* name, T& out) {
    if (!value || !PyUnicode_Check(value)) {
      PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected str, got %.200s)", name,
                   value ? Py_TYPE(value)->tp_name : "nothing");
      return false;
    }
    out = value;
    return true;
  }
};

struct FlagArg {  // taken by its truth value; false when not given
  using T = int;
  // The truth test of an arbitrary object may run script code and raise, so even this checker can
  // fail.
  static bool Get(PyObject* value, const char*, T& out) { return TruthArg(value, out); }
};

struct Int32Arg {
  using T = int32_t;
  static bool Get(PyObject* value, const char*, T& out) {
    const long number = PyLong_AsLong(value);
    // The value -1 is a legal argument, for example as trailer_i, so it signals failure only
    // together with a set error.
    if (number == -1 && PyErr_Occurred()) return false;
    // A long has 64 bits on many platforms, so the range is checked before the cast: 2147483647
    // passes, while 2147483648 is refused and not wrapped to a negative number.
    if (number < INT32_MIN || number > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
      return false;
    }
    out = static_cast<int32_t>(number);
    return true;
  }
};

// Turns the native convention into the Python one: a negative status becomes null with the error
// already set, and any other status becomes None. The overload below lets operations that return
// an object pass it through.
PyObject* AsResult(int result) { return result < 0 ? nullptr : NewNone(); }
PyObject* AsResult(PyObject* result) { return result; }

// Checks each raw argument with its own checker and then calls the slot with the typed values. The
// fold runs from left to right and stops at the first refusal, so the operation never runs with
// unchecked arguments and just one error is raised.
template <auto Slot, const auto& kParams, class... Args, std::size_t... I>
PyObject* CallFace(CNodeWalker* self, PyObject* const (&raw)[sizeof...(Args)], std::index_sequence<I...>) {
  std::tuple<typename Args::T...> values;
  if (!(Args::Get(raw[I], kParams.names[I], std::get<I>(values)) && ...)) return nullptr;
  return AsResult((self->ops->*Slot)(self, std::get<I>(values)...));
}

// Args holds one checker for each name in kParams, in the same order. Unpack fills raw by those
// names, and a parameter that was not given reaches its checker as null.
template <auto Slot, const auto& kParams, class... Args>
PyObject* Face(CNodeWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* raw[sizeof...(Args)];
  if (!kParams.Unpack(args, nargs, kwnames, raw)) return nullptr;
  return CallFace<Slot, kParams, Args...>(self, raw, std::index_sequence_for<Args...>{});
}

// Parameter lists, by shape.
constexpr vorn::Params kWalkParams{"Walk", {"node", "logical"}};
constexpr vorn::Params kRaiseIfNotInstanceParams{"_RaiseIfNotInstance", {"node", "cls"}};
// The number after the names is how many of them a caller must give. One of two here means that
// within_sub_expr may be left out, and FlagArg then reads it as false.
constexpr vorn::Params kStoreContextParams{"_VisitStoreContextNode", {"node", "within_sub_expr=False"}, 1};
constexpr vorn::Params kNameLiteralParams{"_VisitNameLiteral", {"node", "atom_node", "all_trailers", "trailer_i"}};
constexpr vorn::Params kProcessLoadNameParams{"_ProcessLoadName", {"name"}};
// Two of three are required; a missing extra_trailer becomes None through BytesArg. The same holds
// for kAppendEquivParams below.
constexpr vorn::Params kProcessTargetsParams{"_ProcessTargets", {"lhs", "rhs", "extra_trailer"}, 2};
constexpr vorn::Params kAtomPlusTrailersParams{"_VisitAtomPlusTrailers", {"atom_node", "all_trailers"}};
constexpr vorn::Params kVisitCallParams{"_VisitCall", {"atom", "prev_trailers", "arglist"}};
constexpr vorn::Params kFunctionCallParams{"_ProcessFunctionCall", {"func_name", "arg_list"}};
constexpr vorn::Params kAppendEquivParams{"_AppendEquivNode", {"name_node", "equiv_node", "extra_trailer"}, 2};
constexpr vorn::Params kSubscriptedParams{"_AppendSubscriptedEquivNode", {"name_node", "equiv_node", "subscript"}};
constexpr vorn::Params kNodeInfoStrParams{"_AddNodeInfoStr", {"name_node", "istr"}};
// A call with the node alone is allowed, and the missing trailer is read as None.
constexpr vorn::Params kTypeEquivParams{"_TypeEquivForNode", {"node", "extra_trailer"}, 1};
constexpr vorn::Params kOperatorEquivParams{"_TypeEquivForOperatorExpression", {"op_expr"}};
constexpr vorn::Params kAddTypeEquivParams{"_AddTypeEquiv", {"name", "equiv"}};
constexpr vorn::Params kAddArgInfoBytesParams{"_AddArgInfoBytes", {"name", "ibytes"}};
constexpr vorn::Params kAddNameDefinedParams{"_AddNameDefined", {"name"}};
constexpr vorn::Params kAddArgNameDefinedParams{"_AddArgNameDefined", {"name"}};
constexpr vorn::Params kLambdaArgsParams{"_ProcessLambdaDefiningArgList", {"arg_list"}};
constexpr vorn::Params kDefiningArgsParams{"_ProcessDefiningArgList", {"arg_list"}};
constexpr vorn::Params kIsInstanceParams{"_ProcessIsInstanceCall", {"arg_list"}};

// One node argument, by operation.
constexpr vorn::Params k_ProcessNamesFoundParams{"_ProcessNamesFound", {"node"}};
// The first string is the method's name in Python and the names in braces are its keywords, so
// changing either changes what scripts can call.
constexpr vorn::Params k_VisitChildrenParams{"_VisitChildren", {"node"}};
constexpr vorn::Params k_VisitNodeParams{"_VisitNode", {"node"}};
constexpr vorn::Params k_VisitLoadContextNodeParams{"_VisitLoadContextNode", {"node"}};
constexpr vorn::Params k_VisitCompForNodeParams{"_VisitCompForNode", {"node"}};
constexpr vorn::Params k_VisitDottedNameParams{"_VisitDottedName", {"node"}};
constexpr vorn::Params k_VisitImportNamesParams{"_VisitImportNames", {"node"}};
constexpr vorn::Params k_VisitFromImportParams{"_VisitFromImport", {"node"}};
constexpr vorn::Params k_VisitExprStmtParams{"_VisitExprStmt", {"node"}};
constexpr vorn::Params k_VisitWithItemParams{"_VisitWithItem", {"node"}};
constexpr vorn::Params k_VisitFuncdefParams{"_VisitFuncdef", {"node"}};
constexpr vorn::Params k_VisitLambdaExprParams{"_VisitLambdaExpr", {"node"}};
constexpr vorn::Params k_VisitGlobalStmtParams{"_VisitGlobalStmt", {"node"}};
constexpr vorn::Params k_VisitNonlocalStmtParams{"_VisitNonlocalStmt", {"node"}};
constexpr vorn::Params k_VisitParametersParams{"_VisitParameters", {"node"}};
constexpr vorn::Params k_VisitAssignmentParams{"_VisitAssignment", {"node"}};
constexpr vorn::Params k_VisitForStmtParams{"_VisitForStmt", {"node"}};
constexpr vorn::Params k_VisitAugAssignParams{"_VisitAugAssign", {"node"}};
constexpr vorn::Params k_VisitAnnotatedAssignParams{"_VisitAnnotatedAssign", {"node"}};
constexpr vorn::Params k_VisitReturnParams{"_VisitReturn", {"node"}};
constexpr vorn::Params k_VisitYieldParams{"_VisitYield", {"node"}};
constexpr vorn::Params k_VisitPowerParams{"_VisitPower", {"node"}};
constexpr vorn::Params k_VisitAtomExprParams{"_VisitAtomExpr", {"node"}};
constexpr vorn::Params k_VisitSingleDecoratorParams{"_VisitSingleDecorator", {"node"}};
// The keyword is classdef_node here and exc_clause in the next entry, not node as in the rest of
// this group.
constexpr vorn::Params k_VisitClassdefParams{"_VisitClassdef", {"classdef_node"}};
constexpr vorn::Params k_VisitExceptClauseParams{"_VisitExceptClause", {"exc_clause"}};
constexpr vorn::Params k_VisitNamedExprParams{"_VisitNamedExpr", {"node"}};
constexpr vorn::Params k_VisitCaseStmtParams{"_VisitCaseStmt", {"node"}};

// Builds the method entry for operations that take one node and read its parts. None and nodes of
// another class are turned away by NodeOf before the visit runs.
template <auto Slot, const auto& kParams, Roster kClass>
PyMethodDef NodeRow(const char* doc) {
  return vorn::Method<&Face<Slot, kParams, NodeOf<kClass>>>(kParams, doc);
}

using Ops = CNodeWalkerOps;

// Each entry joins a slot, a parameter list and one checker for each parameter. The checkers are
// the guard for the unchecked casts in the visits, so an entry must name the class its visit
// really reads. _VisitNode and _VisitChildren accept None and answer it with the AttributeError of
// VisitChildren.
PyMethodDef kWalkerMethods[] = {
    vorn::Method<&Face<&Ops::Walk, kWalkParams, NodeArg, StanzaArg>>(
        kWalkParams, "Records the type equivalents of the tree under node on logical."),
    NodeRow<&Ops::_ProcessNamesFound, k_ProcessNamesFoundParams, Roster::kNode>(
        "Turns the names collected during the walk into type equivalents."),
    vorn::Method<&Face<&Ops::_VisitChildren, k_VisitChildrenParams, NodeArg>>(k_VisitChildrenParams,
                                                                              "Visits node's children."),
    vorn::Method<&Face<&Ops::_RaiseIfNotInstance, kRaiseIfNotInstanceParams, AnyArg, AnyArg>>(
        kRaiseIfNotInstanceParams, "ValueError unless node is an instance of cls."),
    vorn::Method<&Face<&Ops::_VisitNode, k_VisitNodeParams, NodeArg>>(k_VisitNodeParams,
                                                                      "Visits one node by its class."),
    vorn::Method<&Face<&Ops::_VisitStoreContextNode, kStoreContextParams, NodeArg, FlagArg>>(
        kStoreContextParams, "Visits node as a binding target."),
    NodeRow<&Ops::_VisitLoadContextNode, k_VisitLoadContextNodeParams, Roster::kNode>("Visits node as something read."),
    NodeRow<&Ops::_VisitCompForNode, k_VisitCompForNodeParams, Roster::kCompForNode>(
        "Visits one for clause of a comprehension."),
    vorn::Method<
        &Face<&Ops::_VisitNameLiteral, kNameLiteralParams, NodeOf<Roster::kNode>, NodeArg, TrailerListArg, Int32Arg>>(
        kNameLiteralParams, "Visits a name leaf, alone or in a chain."),
    NodeRow<&Ops::_VisitDottedName, k_VisitDottedNameParams, Roster::kDottedName>(
        "Loads a dotted name and each of its prefixes."),
    vorn::Method<&Face<&Ops::_ProcessLoadName, kProcessLoadNameParams, TextArg>>(kProcessLoadNameParams,
                                                                                 "Records one load of name."),
    NodeRow<&Ops::_VisitImportNames, k_VisitImportNamesParams, Roster::kImportNamesStmt>(
        "Records the names bound by an import statement."),
    NodeRow<&Ops::_VisitFromImport, k_VisitFromImportParams, Roster::kFromImportStmt>(
        "Records the names bound by a from-import statement."),
    NodeRow<&Ops::_VisitExprStmt, k_VisitExprStmtParams, Roster::kExprStmt>(
        "Visits an expression statement by its kind."),
    NodeRow<&Ops::_VisitWithItem, k_VisitWithItemParams, Roster::kWithItem>("Visits one item of a with statement."),
    NodeRow<&Ops::_VisitFuncdef, k_VisitFuncdefParams, Roster::kFuncdefStmt>("Visits a def header."),
    NodeRow<&Ops::_VisitLambdaExpr, k_VisitLambdaExprParams, Roster::kLambdaExpr>("Visits a lambda."),
    vorn::Method<&Face<&Ops::_ProcessLambdaDefiningArgList, kLambdaArgsParams, ParameterListArg>>(
        kLambdaArgsParams, "Binds the parameters of a lambda."),
    NodeRow<&Ops::_VisitGlobalStmt, k_VisitGlobalStmtParams, Roster::kGlobalStmt>("Records the names declared global."),
    NodeRow<&Ops::_VisitNonlocalStmt, k_VisitNonlocalStmtParams, Roster::kNonlocalStmt>(
        "Records the names declared nonlocal."),
    NodeRow<&Ops::_VisitParameters, k_VisitParametersParams, Roster::kNode>("Records the parameters of a def."),
    vorn::Method<&Face<&Ops::_ProcessDefiningArgList, kDefiningArgsParams, ParameterListArg>>(
        kDefiningArgsParams, "Records the parameters of a def."),
    NodeRow<&Ops::_VisitAssignment, k_VisitAssignmentParams, Roster::kExprStmt>(
        "Visits a plain or chained assignment."),
    NodeRow<&Ops::_VisitForStmt, k_VisitForStmtParams, Roster::kForStmt>("Visits a for-loop header."),
    vorn::Method<&Face<&Ops::_ProcessTargets, kProcessTargetsParams, NodeArg, NodeArg, BytesArg>>(
        kProcessTargetsParams, "Records what the target lhs binds when it receives rhs."),
    NodeRow<&Ops::_VisitAugAssign, k_VisitAugAssignParams, Roster::kNode>("Visits an augmented assignment."),
    NodeRow<&Ops::_VisitAnnotatedAssign, k_VisitAnnotatedAssignParams, Roster::kExprStmt>(
        "Visits an annotated assignment."),
    NodeRow<&Ops::_VisitReturn, k_VisitReturnParams, Roster::kNode>("Records a returned value."),
    NodeRow<&Ops::_VisitYield, k_VisitYieldParams, Roster::kNode>("Records a yielded value."),
    NodeRow<&Ops::_VisitPower, k_VisitPowerParams, Roster::kPower>("Visits a power node."),
    NodeRow<&Ops::_VisitAtomExpr, k_VisitAtomExprParams, Roster::kAtomExpr>("Visits an atom with trailers."),
    vorn::Method<&Face<&Ops::_VisitAtomPlusTrailers, kAtomPlusTrailersParams, NodeArg, TrailerListArg>>(
        kAtomPlusTrailersParams, "Visits a head atom and its trailers."),
    vorn::Method<&Face<&Ops::_VisitCall, kVisitCallParams, NodeArg, TrailerListArg, NodeArg>>(
        kVisitCallParams, "Visits one call of a chain."),
    vorn::Method<&Face<&Ops::_ProcessFunctionCall, kFunctionCallParams, BytesArg, ListArg>>(
        kFunctionCallParams, "Visits a call's arguments and records the call."),
    NodeRow<&Ops::_VisitSingleDecorator, k_VisitSingleDecoratorParams, Roster::kSingleDecorator>(
        "Visits one decorator."),
    vorn::Method<&Face<&Ops::_ProcessIsInstanceCall, kIsInstanceParams, ListArg>>(
        kIsInstanceParams, "Records the instance equivalents of an isinstance call."),
    NodeRow<&Ops::_VisitClassdef, k_VisitClassdefParams, Roster::kClassdefStmt>("Visits a class header."),
    NodeRow<&Ops::_VisitExceptClause, k_VisitExceptClauseParams, Roster::kExceptClause>(
        "Visits the header of an except clause."),
    vorn::Method<&Face<&Ops::_AppendEquivNode, kAppendEquivParams, NodeArg, NodeArg, BytesArg>>(
        kAppendEquivParams, "Records a target and its equivalent."),
    vorn::Method<&Face<&Ops::_AppendSubscriptedEquivNode, kSubscriptedParams, NodeArg, NodeArg, Int32Arg>>(
        kSubscriptedParams, "Records a target bound to one element of a value."),
    vorn::Method<&Face<&Ops::_AddNodeInfoStr, kNodeInfoStrParams, NodeArg, AnyArg>>(
        kNodeInfoStrParams, "Records the node's text with the info istr."),
    vorn::Method<&Face<&Ops::_TypeEquivForNode, kTypeEquivParams, NodeArg, BytesArg>>(
        kTypeEquivParams, "The type equivalent of a value node, or None."),
    vorn::Method<
        &Face<&Ops::_TypeEquivForOperatorExpression, kOperatorEquivParams, NodeOrNoneOf<Roster::kOperatorExpression>>>(
        kOperatorEquivParams, "An operator expression built from its terms' equivalents."),
    NodeRow<&Ops::_VisitNamedExpr, k_VisitNamedExprParams, Roster::kNode>("Visits a named expression (name := value)."),
    NodeRow<&Ops::_VisitCaseStmt, k_VisitCaseStmtParams, Roster::kCaseStmt>("Visits a case clause."),
    vorn::Method<&Face<&Ops::_AddNameDefined, kAddNameDefinedParams, AnyArg>>(kAddNameDefinedParams,
                                                                              "Records that name is defined."),
    vorn::Method<&Face<&Ops::_AddArgNameDefined, kAddArgNameDefinedParams, AnyArg>>(
        kAddArgNameDefinedParams, "Records that the parameter name is defined."),
    vorn::Method<&Face<&Ops::_AddTypeEquiv, kAddTypeEquivParams, AnyArg, AnyArg>>(
        kAddTypeEquivParams, "Appends one pair to the line's type equivalents."),
    vorn::Method<&Face<&Ops::_AddArgInfoBytes, kAddArgInfoBytesParams, AnyArg, AnyArg>>(
        kAddArgInfoBytesParams, "Appends one pair to the line's argument type equivalents."),
    vorn::kMethodsEnd};

// ---- the class ----

using WalkerRefs = vorn::RefFields<CNodeWalker, &CNodeWalker::_fLogical, &CNodeWalker::_fLoadedNames,
                                   &CNodeWalker::_fStoredNames, &CNodeWalker::_fToText>;

// Makes a walker that is usable except for its converter, which comes from __init__. Memory from
// tp_alloc is zeroed, so fields not set here, such as the counters and _fPy3, start at 0.
PyObject* WalkerNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CNodeWalker* const self = vorn::As<CNodeWalker>(obj);
  // The table is set at creation and not in __init__, because methods can be called on a walker
  // whose __init__ never ran.
  self->ops = &kNodeWalkerOps;
  self->_fLogical = NewNone();
  self->_fToText = NewNone();
  self->_fLoadedNames = PyDict_New();
  self->_fStoredNames = PyDict_New();
  self->_fLoadNameContext = 1;
  self->_fMaxVisits = kMaxVisits;
  self->_fMaxRecurseCount = kMaxRecurseCount;
  self->_fIncludeExprText = 1;
  self->_fIncludeOperatorExpressions = 1;
  self->_fMaxOperatorExpressionLength = 120;
  // Both dicts are tested after all other fields are filled. Dropping the object then runs its
  // normal deallocation, which releases whichever dict was made.
  if (!self->_fLoadedNames || !self->_fStoredNames) {
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

constexpr vorn::Params kWalkerInitParams{"__init__", {"version_triple"}};

// Works out the Python version of the lines and builds the converter. Everything that can fail
// comes before the first field is written, so a failed second call leaves the walker with its
// earlier converter and flag.
int WalkerInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kWalkerInitParams.Unpack(args, kwargs, arg)) return -1;
  CNodeWalker* const self = vorn::As<CNodeWalker>(obj);
  const PyRef py3 = PyRef::Steal(Py_BuildValue("(ii)", 3, 0));
  // Tuples compare item by item: (3, 8, 1) is at least (3, 0) and (2, 7, 18) is not. A bare (3,)
  // is smaller than (3, 0), because it is a prefix of it. A value that cannot be compared with a
  // tuple gives -1 with the error set.
  const int is_py3 = py3 ? PyObject_RichCompareBool(arg[0], py3.get(), Py_GE) : -1;
  if (is_py3 < 0) return -1;
  // One flag feeds all three settings of the converter, and it is read at this moment. Setting
  // _fIncludeExprText later changes the field but not the converter built here.
  const bool include_text = self->_fIncludeExprText;
  PyObject* const converter = NewNodeToTextConverter(include_text, include_text, include_text);
  if (!converter) return -1;
  self->_fPy3 = is_py3;
  vorn::SetRef(self->_fToText, converter);
  return 0;
}

// The flags scripts may read and set, taken by their truth value.
template <int CNodeWalker::*Field>
PyObject* GetFlag(PyObject* obj, void*) {
  // The field is an int, and scripts see it as True or False.
  return PyBool_FromLong(vorn::As<CNodeWalker>(obj)->*Field);
}

template <int CNodeWalker::*Field>
int SetFlag(PyObject* obj, PyObject* value, void*) {
  // Python calls a setter with a null value for del, which has no meaning for a field stored in
  // the object itself.
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "can't delete attribute");
    return -1;
  }
  // The truth test can raise, so the field is written after it and keeps its old value on failure.
  // What gets stored is 0 or 1, whatever object was assigned.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  vorn::As<CNodeWalker>(obj)->*Field = truth;
  return 0;
}

PyObject* GetToText(PyObject* obj, void*) { return vorn::NewRefOrNone(vorn::As<CNodeWalker>(obj)->_fToText); }

// The converter has a getter and no setter, so scripts can read it but cannot replace it. The
// flags have both.
PyGetSetDef kWalkerGetSets[] = {
    vorn::GetSet<&GetToText>("_fToText", "The node-to-text converter of the walker."),
    vorn::GetSet<&GetFlag<&CNodeWalker::_fIncludeExprText>, &SetFlag<&CNodeWalker::_fIncludeExprText>>(
        "_fIncludeExprText", "Whether number and string literals carry their text."),
    vorn::GetSet<&GetFlag<&CNodeWalker::_fIncludeOperatorExpressions>,
                 &SetFlag<&CNodeWalker::_fIncludeOperatorExpressions>>("_fIncludeOperatorExpressions",
                                                                       "Whether operator expressions get equivalents."),
    vorn::GetSet<&GetFlag<&CNodeWalker::_fPy3>, &SetFlag<&CNodeWalker::_fPy3>>("_fPy3",
                                                                               "Whether the lines are Python 3 code."),
    vorn::kGetSetEnd};

// Exposed as the plain number, unlike the flags above, which reduce an assigned value to its
// truth.
PyMemberDef kWalkerMembers[] = {
    vorn::Member<&CNodeWalker::_fMaxOperatorExpressionLength>(
        "_fMaxOperatorExpressionLength", "A setting for operator-expression texts.", vorn::kWritable),
    vorn::kMembersEnd};

// Deallocation, traversal and clearing all come from the field list in WalkerRefs. A new field
// that owns a reference has to be added there, or it would leak and cycles through it would stay
// hidden from the garbage collector.
PyType_Slot kWalkerSlots[] = {
    {Py_tp_new, vorn::SlotFn<&WalkerNew>},
    {Py_tp_init, vorn::SlotFn<&WalkerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&WalkerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&WalkerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&WalkerRefs::Clear>},
    {Py_tp_methods, kWalkerMethods},
    {Py_tp_getset, kWalkerGetSets},
    {Py_tp_members, kWalkerMembers},
    vorn::DocSlot("CNodeWalker", kWalkerInitParams,
                  "Walks the parse tree of one logical line and records its type equivalents."),
    {0, nullptr}};

// The size is that of the whole native struct, since the walker's fields are stored inside the
// Python object.
PyType_Spec kWalkerSpec{.name = "zorezive.treeprobe.CNodeWalker",
                        .basicsize = sizeof(CNodeWalker),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kWalkerSlots};

}  // namespace

// Sets up the state the walkers depend on and returns 0, or -1 with an error set. The dispatch
// dict comes before the class, because DispatchRowOf uses it without a test and a walker can be
// made as soon as the class is there.
int AddNodeWalkerClass(PyObject* module) {
  gState->walker_dispatch_rows = PyRef::Steal(PyDict_New());
  if (!gState->walker_dispatch_rows) return -1;
  PyTypeObject* const type = vorn::AddHeapType(module, &kWalkerSpec);
  if (!type) return -1;
  // The state keeps the class itself, which ProcessNamesFound compares with a walker's type to
  // tell a plain walker from one of a subclass.
  gState->node_walker_class = PyRef::Steal(AsObject(type));
  // Publishing comes last, when the class exists and is recorded, and its status is the result of
  // the whole setup.
  return vorn::binding::PublishOpTable(type, &kNodeWalkerOps);
}

}  // namespace zorezive::treeprobe
