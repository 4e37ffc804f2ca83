// CTypeHintWalker: the class, its walk and statement handlers, the pairing
// of target names with hints, the recording of type-hint pairs and the
// parse of hint texts, with the script-visible face of its operations.
#include "zorezive/treeprobe/walk/hintwalker.h"

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/analyze/analyzer.h"
#include "zorezive/treeprobe/text/nodetext.h"
#include "zorezive/treeprobe/walk/statements.h"

namespace zorezive::treeprobe {

using stanza_api::CStanza;
using vorn::PyRef;
namespace nf = namefacts_api;

namespace {

CTypeHintWalker* AsHintWalker(PyObject* obj) { return vorn::As<CTypeHintWalker>(obj); }

// The element count of a node written as a sequence (0 for anything else,
// statements included).
int32_t ExprCount(PyObject* node) { return IsA(node, Roster::kExpression) ? statements::SubExprCount(node) : 0; }

}  // namespace

// ---- shared with typecomments.cpp ----

bool ParseErrorIndex(Py_ssize_t count, Py_ssize_t& index, Py_ssize_t* column) {
  // Takes the pending exception off the interpreter, so a later PyErr_Occurred can only mean that
  // reading its context failed. On true nothing is pending any more and the caller has to raise
  // its own error; on false the new failure is set.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // A fetched value need not be an exception instance yet. Normalizing makes it one, so that its
  // "context" attribute can be read.
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef owned_type = PyRef::Steal(type), owned_value = PyRef::Steal(value),
              owned_traceback = PyRef::Steal(traceback);
  const PyRef context = PyRef::Steal(PyObject_GetAttrString(value, "context"));
  if (context && PyTuple_Check(context.get())) {
    // The match/case parser names the token by its (row, column).
    index = 0;
    // Only a pair is read as (row, column). A tuple of another size leaves the caller's column as
    // it was, which is how FailingColumn can tell that none was given.
    if (column && PyTuple_GET_SIZE(context.get()) == 2) {
      *column = PyNumber_AsSsize_t(PyTuple_GET_ITEM(context.get(), 1), nullptr);
      if (PyErr_Occurred()) return false;
    }
    return true;
  }
  // When the attribute could not be read, -1 is only a filler: the error from the lookup is still
  // set and the next test returns false. With a null exception argument, PyNumber_AsSsize_t clips
  // an oversized number instead of raising, and the clamps below then bring it into range.
  index = context ? PyNumber_AsSsize_t(context.get(), nullptr) : -1;
  if (PyErr_Occurred()) return false;
  // With 5 tokens an index of 5 becomes 4. With no tokens the upper clamp gives -1 and the lower
  // one then lifts it to 0, so the order of the two matters, and a caller with an empty line must
  // not use the result as an index.
  if (index > count - 1) index = count - 1;  // the closing tokens carry the count
  if (index < 0) index = 0;
  return true;
}

CPGenParserImpl* HintParser(CTypeHintWalker* self) { return vorn::As<CPGenParserImpl>(self->_fHintParser); }

// Gives a hint's tree back to the parser that built it, on success and on failure alike. The
// caller's result comes back only if no error was pending and the discard itself worked; otherwise
// the answer is -1 with an error set.
int DiscardHint(CTypeHintWalker* self, PyObject* tree, int result) {
  PyObject *type, *value, *traceback;
  // The pending error, if there is one, is set aside so that DiscardNode does not run with an
  // exception set. A null type afterwards means that nothing was pending.
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef discarded = PyRef::Steal(HintParser(self)->ops->DiscardNode(HintParser(self), tree));
  if (type) {
    // The earlier error is the one worth reporting, so a failure of the discard is dropped before
    // the earlier one is put back.
    if (!discarded) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  return discarded ? result : -1;
}

// Runs the node walker over a hint's tree, but under the line this walker is on, not under the
// separate line that ParseHint had built from the hint text.
int WalkWithGeneralWalker(CTypeHintWalker* self, PyObject* node) {
  PyObject* const walker = self->_fGeneralNodeWalker;
  // None is a valid setting for the field, so a walk that needs the node walker ends in the same
  // error a script would get from calling Walk on None.
  if (walker == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'Walk'");
    return -1;
  }
  CNodeWalker* const general = vorn::As<CNodeWalker>(walker);
  return general->ops->Walk(general, node, CurrentLine(self));
}

namespace {

// ---- recording ----

int AddSymInfo(CTypeHintWalker* self, PyObject* name, PyObject* istr, int is_arg) {
  // The name can arrive as a str, as "return" does from VisitFuncdefStmt. Both texts are converted
  // before the line is touched, so a failed conversion appends nothing. A nonzero is_arg is what
  // marks the pair as an argument's when it is appended.
  const PyRef name_bytes = PyRef::Steal(textkit_api::AsUtf8(name, 0, textkit_api::kToEnd));
  const PyRef info_bytes = name_bytes ? PyRef::Steal(textkit_api::AsUtf8(istr, 0, textkit_api::kToEnd)) : PyRef();
  return info_bytes ? AppendLinePair(CurrentLine(self), is_arg != 0, name_bytes.get(), info_bytes.get()) : -1;
}

// Gives the prefixed hint text as a new reference, None when there is nothing to record, or
// nullptr with an error set. Callers have to keep the last two apart: None ends the recording
// quietly, nullptr ends the walk.
PyObject* GetHintInfoStr(CTypeHintWalker* self, PyObject* node) {
  if (node == Py_None) return NewNone();
  PyRef text;
  if (IsA(node, Roster::kStringLiteral)) {
    // A quoted hint stands for its contents, taken as they are.
    const PyRef contents = PyRef::Steal(TableOf<api::CStringLiteralOps>(AsNode(node))->GetStringContents(AsNode(node)));
    text = contents ? PyRef::Steal(textkit_api::AsUtf8(contents.get(), 0, textkit_api::kToEnd)) : PyRef();
  } else {
    // The converter may answer None for a node it gives no text for. That None is passed on below,
    // so a prefix with nothing after it is never recorded.
    text = PyRef::Steal(TextForNode(self->_fHintConv, node));
  }
  if (!text) return nullptr;
  if (text.get() == Py_None) return NewNone();
  return ConcatBytes({*nf::kTypeHintPrefix, text.get()});
}

// Walks target and hint side by side, going down wherever the target is a sequence, and records
// one pair at each leaf that has text on both sides. For the target a, b and the hint int, str it
// pairs a with int and b with str.
int ProcessNameAndHintNodes(CTypeHintWalker* self, PyObject* name_node, PyObject* hint_node, int is_arg) {
  // An absent target or hint ends the pairing without an error, so callers can pass on what a
  // node's getter gave them without testing for None.
  if (name_node == Py_None || hint_node == Py_None) return 0;
  const int32_t n = ExprCount(name_node);
  if (n == 0) {
    // Only a name or a dotted chain of names is a target that can carry a hint.
    const PyRef name = PyRef::Steal(TextForNode(self->_fNameConv, name_node, true));
    const PyRef info = name ? PyRef::Steal(HintOps(self)._GetHintInfoStr(self, hint_node)) : PyRef();
    if (!info) return -1;
    if (name.get() == Py_None || info.get() == Py_None) return 0;
    return HintOps(self)._AddSymInfo(self, name.get(), info.get(), is_arg);
  }
  // From here on the target is a sequence. If the hint is not one, m is 0 and the loop does
  // nothing: a, b with the single hint Pair records no pair at all.
  const int32_t m = ExprCount(hint_node);
  // The shorter side sets the limit. With three names and two hints the loop runs for i = 0 and 1,
  // and the third name goes without a pair; surplus hints are ignored in the same way.
  for (int32_t i = 0; i < n && i < m; ++i) {
    const PyRef name = PyRef::Steal(statements::SubExpr(name_node, i));
    const PyRef hint = name ? PyRef::Steal(statements::SubExpr(hint_node, i)) : PyRef();
    // The recursion goes through the operation table, so a nested target such as (b, c) is handled
    // by the same entry that callers of the outer one reach.
    if (!hint || HintOps(self)._ProcessNameAndHintNodes(self, name.get(), hint.get(), is_arg) < 0) return -1;
  }
  return 0;
}

// ---- the hint parse ----

// The UTF-8 column, within the hint line, of the token a ParseError (being
// raised) names, its index held to the line's tokens.
bool FailingColumn(PyObject* hint_line, Py_ssize_t& column) {
  // Pair i of the line's fTokens is (fToks[i], fPositions[i]).
  CStanza* const line = AsStanza(hint_line);
  // Used both to clamp the index and, further down, to tell an empty line from one whose first
  // token failed.
  const Py_ssize_t count = stanza_api::PairCount(line);
  Py_ssize_t index = 0;
  // The -1 means "not given yet". ParseErrorIndex overwrites it only for a two-item context; after
  // any other context the column is looked up from the token index.
  column = -1;
  if (!ParseErrorIndex(count, index, &column)) return false;
  if (column >= 0) return true;
  column = 0;
  // An empty line has no position at index 0, so the failure is placed at column 0 without a
  // lookup.
  if (count == 0) return true;
  // Item 1 of a token's position is its column. A failed step leaves column at -1 with the error
  // set, and the return value is decided by that error, not by the number.
  const PyRef position = PyRef::Steal(stanza_api::PositionItem(line->fPositions, index));
  const PyRef col = position ? PyRef::Steal(PySequence_GetItem(position.get(), 1)) : PyRef();
  column = col ? PyNumber_AsSsize_t(col.get(), nullptr) : -1;
  return !PyErr_Occurred();
}

// Has three outcomes: a tree, None when the text does not come to exactly one logical line, or
// nullptr with an error set. A caller that gets a tree has to hand it back through DiscardHint
// once it has read what it needs.
PyObject* ParseHint(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i, int call_general_node_walker) {
  // The name is looked up on each call, so whatever the module holds under "utils" at that moment
  // is used. PyDict_GetItemString sets no error for a missing key, hence the explicit one below.
  PyObject* const utils = PyDict_GetItemString(gState->module_dict.get(), "utils");  // borrowed
  if (!utils) {
    PyErr_SetString(PyExc_AttributeError, "utils");
    return nullptr;
  }
  const PyRef lines = PyRef::Steal(PyObject_CallMethod(utils, "GetLogicalsFromText", "O", hint));
  if (!lines) return nullptr;
  const Py_ssize_t count = PyObject_Length(lines.get());
  if (count < 0) return nullptr;
  if (count != 1) return NewNone();  // no hint, or more than one statement: ignored
  const PyRef line = PyRef::Steal(PySequence_GetItem(lines.get(), 0));
  if (!line) return nullptr;
  // The line comes from a call into Python and could be any object, while FailingColumn reads it
  // as a C struct. The type has to be settled before the parser or that function sees it.
  if (!PyObject_TypeCheck(line.get(), stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(line.get())->tp_name,
                 stanza_api::CStanzaType->tp_name);
    return nullptr;
  }
  CPGenParserImpl* const parser = HintParser(self);
  PyRef tree = PyRef::Steal(parser->ops->ParseToNode(parser, line.get(), 0));
  if (!tree) {
    // Only a ParseError means that the hint is badly written. Any other failure, such as running
    // out of memory, goes up unchanged and is not reported as a syntax error in the hint.
    if (!PyErr_ExceptionMatches(sprout_api::ParseErrorClass)) return nullptr;
    Py_ssize_t column = 0;
    // Uses up the pending ParseError. On true nothing is set any more, which leaves room for the
    // SyntaxError raised next; on false the failure met while finding the column is already set.
    if (!FailingColumn(line.get(), column)) return nullptr;
    HintOps(self)._RaiseHintSyntaxError(self, tok_i, column);
    return nullptr;
  }
  if (IsA(tree.get(), Roster::kMatchStmt) || IsA(tree.get(), Roster::kCaseStmt)) {
    // A match or case line is no hint: refused as a hint that does not parse.
    if (DiscardHint(self, tree.get(), 0) < 0) return nullptr;
    // The parser accepted the text here, so there is no failing token to point at and the error is
    // placed at column 0 of the hint.
    HintOps(self)._RaiseHintSyntaxError(self, tok_i, 0);
    return nullptr;
  }
  // The node walker sees the tree before the caller does, so if its walk fails, none of this
  // hint's pairs has been recorded yet.
  if (call_general_node_walker && tree.get() != Py_None && WalkWithGeneralWalker(self, tree.get()) < 0) {
    // The return value can be ignored: the walk's error is pending, and DiscardHint puts it back
    // after giving up the tree.
    DiscardHint(self, tree.get(), -1);
    return nullptr;
  }
  // Ownership passes to the caller, and from here on the duty to discard goes with it.
  return tree.release();
}

// Returns -1 in every case with an error set, either the SyntaxError or whatever went wrong while
// building it. Functions that return an object therefore ignore the value and return nullptr.
int RaiseHintSyntaxError(CTypeHintWalker* self, Py_ssize_t tok_i, Py_ssize_t utf8_offset_in_hint) {
  // Each step runs only if the one before it succeeded, so the first failure stays pending and is
  // what the caller sees. The token index says which token of the current line holds the hint, and
  // the offset says where in the hint the error lies.
  const PyRef position = PyRef::Steal(AsObject(textkit_api::TextPosInfo(0, -1, utf8_offset_in_hint)));
  const PyRef message = position ? PyRef::Steal(PyUnicode_FromString("invalid syntax")) : PyRef();
  const PyRef context = message ? PyRef::Steal(PyLong_FromSsize_t(tok_i)) : PyRef();
  const PyRef error =
      context ? PyRef::Steal(CreateSyntaxError(message.get(), CurrentLine(self), context.get(), position.get()))
              : PyRef();
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return -1;
}

// ---- the statement handlers ----

// Whether the def's body is written on the def line itself (def f(): x = 1):
// the parser's synthetic body carries the index just past the line's tokens.
int BodyOnDefLine(CTypeHintWalker* self, PyObject* funcdef) {
  // Follows first children down to the first leaf of the body, since that leaf's context is the
  // token index at which the body begins. Returns 1 when the body is on the def line, 0 when it is
  // not, and -1 on error.
  PyRef node = PyRef::Steal(TableOf<api::CFuncdefStmtOps>(AsNode(funcdef))->GetSuite(AsNode(funcdef)));
  if (!node) return -1;
  while (node.get() != Py_None && NativeCount(node.get()) > 0) node = PyRef::Borrow(ChildOf(node.get(), 0));
  // Without a body there is nothing on the def line that a trailing comment could belong to.
  if (node.get() == Py_None) return 0;
  PyObject* const context = AsNode(node.get())->fContext;
  // A context that is not an int gives no token index to compare, and the body is then taken not
  // to be on the def line.
  if (!PyLong_Check(context)) return 0;
  const Py_ssize_t index = PyLong_AsSsize_t(context);
  if (index == -1 && PyErr_Occurred()) return -1;
  // In def f(): x = 1 the body's first leaf is x, token 5 counting from 0, which is below the
  // token count, so the answer is 1. A synthetic body carries the count itself; that is not below
  // it, so the answer is 0.
  return index < AsStanza(CurrentLine(self))->fTokenCount;
}

// Records in a fixed order: the parameters, then the return annotation, then the comment at the
// end of the header. An error at one step stops the visit, but pairs already appended to the line
// stay there.
int VisitFuncdefStmt(CTypeHintWalker* self, PyObject* node) {
  const auto* const def = TableOf<api::CFuncdefStmtOps>(AsNode(node));
  const PyRef parameters = PyRef::Steal(def->GetParameters(AsNode(node)));
  const PyRef records = parameters ? PyRef::Steal(GetDefiningArgInfoList(parameters.get())) : PyRef();
  if (!records) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
    PyObject* const entry = PyList_GET_ITEM(records.get(), i);
    if (!IsArgInfo(entry)) continue;  // a tuple parameter
    const CArgInfo* const record = vorn::As<CArgInfo>(entry);
    int result = 0;
    // An annotation takes precedence: the comment after a parameter is looked at only when the
    // parameter has no annotation of its own.
    if (record->type_expr != Py_None) {
      result = HintOps(self)._ProcessNameAndHintNodes(self, record->name, record->type_expr, 1);
    } else if (record->name != Py_None) {
      result = HintOps(self)._ProcessArgSpecificComment(self, entry);
    }
    if (result < 0) return -1;
  }
  const PyRef returns = PyRef::Steal(def->GetReturnType(AsNode(node)));
  const PyRef info = returns ? PyRef::Steal(HintOps(self)._GetHintInfoStr(self, returns.get())) : PyRef();
  if (!info) return -1;
  if (info.get() != Py_None) {
    // The return hint is stored among the argument pairs under the name "return". As that is a
    // keyword, no parameter can have the same name.
    const PyRef name = PyRef::Steal(PyUnicode_FromString("return"));
    if (!name || HintOps(self)._AddSymInfo(self, name.get(), info.get(), 1) < 0) return -1;
  }
  // A comment after a body on the def line is that statement's, not a
  // signature comment.
  const int one_line = BodyOnDefLine(self, node);
  if (one_line != 0) return one_line < 0 ? -1 : 0;
  const PyRef found = PyRef::Steal(HintOps(self)._FindEndingTypeComment(self, node));
  if (!found) return -1;
  // The answer is a pair of hint and token index. The index is read only after the hint is known
  // not to be None.
  PyObject* const hint = PyTuple_GET_ITEM(found.get(), 0);
  if (hint == Py_None) return 0;
  const Py_ssize_t tok_i = PyLong_AsSsize_t(PyTuple_GET_ITEM(found.get(), 1));
  // The def's own line is the current one here, and the pairs are marked as arguments.
  // WalkLineWithoutTree makes the same call with None and 0, because there the comment stands on a
  // later line than the def.
  return HintOps(self)._ProcessFuncdefComment(self, hint, tok_i, CurrentLine(self), 1);
}

// Shared by assignments, for loops and with statements. The comment is searched from the whole
// statement, while the pairing uses only the target passed in.
int HintProcessTarget(CTypeHintWalker* self, PyObject* node, PyObject* target) {
  const PyRef found = PyRef::Steal(HintOps(self)._FindEndingTypeComment(self, node));
  if (!found) return -1;
  PyObject* const hint = PyTuple_GET_ITEM(found.get(), 0);
  if (hint == Py_None) return 0;
  const Py_ssize_t tok_i = PyLong_AsSsize_t(PyTuple_GET_ITEM(found.get(), 1));
  // The last argument asks for the node walker's pass as well, so the names that the hint uses are
  // recorded before the pairs are.
  const PyRef tree = PyRef::Steal(HintOps(self)._ParseHint(self, hint, tok_i, 1));
  if (!tree) return -1;
  if (tree.get() == Py_None) return 0;
  // The pairing is an argument of the call, so it finishes before DiscardHint starts and the tree
  // is still whole while it is read. If the pairing fails, its error is pending by then and
  // survives the discard.
  return DiscardHint(self, tree.get(), HintOps(self)._ProcessNameAndHintNodes(self, target, tree.get(), 0));
}

int HintVisitExprStmt(CTypeHintWalker* self, PyObject* node) {
  const auto* const stmt = TableOf<CExprStmtOps>(AsNode(node));
  const PyRef annotated = PyRef::Steal(stmt->GetAnnotatedAssignNode(AsNode(node)));
  if (!annotated) return -1;
  // An annotation does not end the visit: after its pair is recorded, the test for a type comment
  // below still runs.
  if (annotated.get() != Py_None) {
    const PyRef target = PyRef::Steal(stmt->GetInitialTestExpr(AsNode(node)));
    const PyRef hint =
        target
            ? PyRef::Steal(
                  TableOf<CAnnotatedAssignNodeOps>(AsNode(annotated.get()))->GetTypeHintNode(AsNode(annotated.get())))
            : PyRef();
    if (!hint || HintOps(self)._ProcessNameAndHintNodes(self, target.get(), hint.get(), 0) < 0) return -1;
  }
  // The count is set by HintWalk for the line being walked, and 0 spares the search for a comment.
  // A statement without "=" has no target to pair, so f(x)  # type: int records nothing here.
  if (self->_fCommentHintCount == 0 || stmt->GetEqualCount(AsNode(node)) == 0) return 0;
  // Only the first target of a chained assignment gets the comment's hint.
  const PyRef target = PyRef::Steal(stmt->GetInitialTestExpr(AsNode(node)));
  return target ? HintOps(self)._ProcessTarget(self, node, target.get()) : -1;
}

int HintVisitForStmt(CTypeHintWalker* self, PyObject* node) {
  // Nothing but a type comment can give a loop target its hint, so without one the target is not
  // even fetched.
  if (self->_fCommentHintCount == 0) return 0;
  const PyRef target = PyRef::Steal(TableOf<api::CForStmtOps>(AsNode(node))->GetTarget(AsNode(node)));
  return target ? HintOps(self)._ProcessTarget(self, node, target.get()) : -1;
}

int HintVisitWithStmt(CTypeHintWalker* self, PyObject* node) {
  if (self->_fCommentHintCount == 0) return 0;
  const PyRef items = PyRef::Steal(TableOf<api::CWithStmtOps>(AsNode(node))->GetWithItems(AsNode(node)));
  if (!items) return -1;
  // The comment belongs to the whole statement, so its hint is not split among the items. In with
  // a() as x, b() as y:  # type: int both x and y are paired with int. The hint is found, parsed
  // and discarded again for each item.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    CNode* const item = AsNode(PyList_GET_ITEM(items.get(), i));
    const PyRef target = PyRef::Steal(TableOf<api::CWithItemOps>(item)->GetTarget(item));
    if (!target || HintOps(self)._ProcessTarget(self, node, target.get()) < 0) return -1;
  }
  return 0;
}

// ---- the walk ----

Py_ssize_t CountTypeComments(PyObject* logical) {
  // A quick count that lets the statement visits skip lines without type comments. It asks only
  // whether the marker occurs somewhere in a comment; whether that comment really holds a hint is
  // decided later by _GetHintFromComment, which may still answer None.
  PyObject* const toks = AsStanza(logical)->fToks;
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(toks); ++i) {
    PyObject* const tok = PyTuple_GET_ITEM(toks, i);
    // A token is a comment exactly when its text begins with "#".
    if (!FirstCharIs(tok, '#')) continue;
    // PyUnicode_Find answers -1 for "not found" and -2 for an error, so the two have to be tested
    // separately.
    const Py_ssize_t at = PyUnicode_Find(tok, gState->text_type_marker.get(), 0, PY_SSIZE_T_MAX, 1);
    if (at == -2) return -1;
    if (at >= 0) ++count;
  }
  return count;
}

// A line without a tree: only its leading type comment counts, and only as
// the signature comment of the def whose body it begins.
int WalkLineWithoutTree(CTypeHintWalker* self, PyObject* logical, int first_in_def) {
  PyObject* const saved = self->base._fLogical;  // None, unless a walk is running
  // A plain assignment, because the old reference is still owned by saved. The line has to be in
  // place before the calls below, which work on the walker's current line.
  self->base._fLogical = NewRef(logical);
  int result = 0;
  const PyRef found = PyRef::Steal(HintOps(self)._FindComment(self, 0, Py_None));
  const PyRef hint =
      found ? PyRef::Steal(HintOps(self)._GetHintFromComment(self, PyTuple_GET_ITEM(found.get(), 0))) : PyRef();
  if (!hint) {
    result = -1;
  } else if (hint.get() != Py_None && first_in_def) {
    const Py_ssize_t tok_i = PyLong_AsSsize_t(PyTuple_GET_ITEM(found.get(), 1));
    result = HintOps(self)._ProcessFuncdefComment(self, hint.get(), tok_i, Py_None, 0);
  }
  // Reached on failure as well. If the line stayed set, the next walk of a tree would be refused
  // as a nested one. The swap also releases the reference taken above.
  Py_SETREF(self->base._fLogical, saved);
  return result;
}

// The statement classes of the dispatch table's handlers, in the handlers' order.
constexpr Roster kHandlerClasses[] = {Roster::kFuncdefStmt, Roster::kExprStmt, Roster::kForStmt, Roster::kWithStmt};

// Whether the walker is of this class itself (no script _VisitNode) and its
// table is the one it was made with: the handlers of four statement classes
// and the name leaves' skip marker, nothing else. Then no entry applies
// inside an expression.
bool HasOwnTable(CTypeHintWalker* self) {
  PyObject* const table = self->base._fDispatchDict;
  // A subclass could bring its own _VisitNode, and a dict subclass its own lookups, so both types
  // must match exactly. A size of 5 together with the five lookups below proves that the table has
  // no other entry.
  if (Py_TYPE(self) != vorn::AsType(gState->hint_walker_class) || !PyDict_CheckExact(table) ||
      PyDict_GET_SIZE(table) != 5) {
    return false;
  }
#if PY_VERSION_HEX < 0x030C0000
  // A dict's version changes with every change to it and is never given to
  // two dicts, so a table found unchanged since it was last read is still
  // the one read then.
  static PyObject* checked_table = nullptr;
  // One table is remembered for all walkers. Its address is only compared, never followed, and no
  // reference is held. With two walkers used in turn, the memory simply misses and the full check
  // runs again.
  static uint64_t checked_version = 0;
  const uint64_t version = reinterpret_cast<PyDictObject*>(table)->ma_version_tag;
  if (table == checked_table && version == checked_version) return true;
#endif
  // (Classes hash by identity: these lookups cannot fail.)
  for (int i = 0; i < 4; ++i) {
    // Handlers are compared by identity. A missing entry gives nullptr, which differs from the
    // stored handler, so absence and replacement both lead to the general walk.
    PyObject* const entry = PyDict_GetItemWithError(table, AsObject(NodeClass(kHandlerClasses[i])));
    if (entry != gState->hint_handlers[i].get()) return false;
  }
  if (PyDict_GetItemWithError(table, AsObject(NodeClass(Roster::kNameLiteral))) != Py_False) return false;
#if PY_VERSION_HEX < 0x030C0000
  // Remembered only once all five entries have matched, so a changed table is checked again on
  // each walk.
  checked_table = table;
  checked_version = version;
#endif
  return true;
}

// The handlers of the own table, called directly by its walk.
CTypeHintWalker* HintWalkerOf(CDispatchWalker* base) { return AsHintWalker(AsObject(base)); }
// These four go through the operation table, as the handlers in the dispatch dict do, so the
// direct walk and the table walk reach the same visits.
int OwnFuncdef(CDispatchWalker* base, PyObject* node) {
  return HintOps(HintWalkerOf(base))._VisitFuncdefStmt(HintWalkerOf(base), node);
}
int OwnExprStmt(CDispatchWalker* base, PyObject* node) {
  return HintOps(HintWalkerOf(base))._VisitExprStmt(HintWalkerOf(base), node);
}
int OwnForStmt(CDispatchWalker* base, PyObject* node) {
  return HintOps(HintWalkerOf(base))._VisitForStmt(HintWalkerOf(base), node);
}
int OwnWithStmt(CDispatchWalker* base, PyObject* node) {
  return HintOps(HintWalkerOf(base))._VisitWithStmt(HintWalkerOf(base), node);
}
// The order is fixed by VisitOwnTableNode, which picks a visit by number: 0 for the def, 1 for the
// expression statement, 2 for the for loop and 3 for the with statement.
constexpr StatementVisit kOwnVisits[4] = {&OwnFuncdef, &OwnExprStmt, &OwnForStmt, &OwnWithStmt};

// Chooses among three routes: the direct walk when the table is untouched, the base's table walk
// when it is not, and the comment-only route for a line without a tree. A line with neither a tree
// nor a type comment is left alone.
int HintWalk(CDispatchWalker* base, PyObject* node, PyObject* logical, int first_in_def) {
  CTypeHintWalker* const self = vorn::As<CTypeHintWalker>(AsObject(base));
  // The fields of the line are read straight from its C struct below, so its type has to be
  // settled first. The error is worded like the one a script would meet on reading fToks.
  if (!PyObject_TypeCheck(logical, stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fToks'", Py_TYPE(logical)->tp_name);
    return -1;
  }
  // A second walk is refused by the base before it touches the running one.
  if (node != Py_None && self->base._fLogical != Py_None)
    return kDispatchWalkerOps.Walk(base, node, logical, first_in_def);
  const Py_ssize_t count = CountTypeComments(logical);
  if (count < 0) return -1;
  // Has to be set before the walk starts, since the statement visits read it to decide whether to
  // look for a comment.
  self->_fCommentHintCount = static_cast<int32_t>(count);
  int result = 0;
  if (node != Py_None && HasOwnTable(self)) {
    result = WalkOwnTable(base, node, logical, kOwnVisits);
  } else if (node != Py_None) {
    result = kDispatchWalkerOps.Walk(base, node, logical, first_in_def);
  } else if (count > 0) {
    result = WalkLineWithoutTree(self, logical, first_in_def);
  }
  // Cleared after failure too. A statement visit called from a script between walks then finds 0
  // and does not search for a comment.
  self->_fCommentHintCount = 0;
  return result;
}

// ---- the dispatch table's handlers: (walker, node) ----

template <int (*Visit)(CTypeHintWalker*, PyObject*), bool kAnswersFalse, const vorn::Params<2>& kParams>
PyObject* Handler(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};
  if (!kParams.UnpackPositional(args, nargs, arg)) return nullptr;
  // The handlers sit in a dict that scripts can reach and may be called with any objects, so both
  // arguments are checked before they are cast.
  if (!PyObject_TypeCheck(arg[0], vorn::AsType(gState->hint_walker_class)) || !IsNode(arg[1])) {
    PyErr_SetString(PyExc_TypeError, "a type-hint handler takes the walker and a node");
    return nullptr;
  }
  if (Visit(AsHintWalker(arg[0]), arg[1]) < 0) return nullptr;
  return kAnswersFalse ? NewRef(Py_False) : NewNone();
}

// These four fit the Handler template, which has a CTypeHintWalker at hand, while the Own
// functions above take the base type that WalkOwnTable passes.
int CallFuncdef(CTypeHintWalker* self, PyObject* node) { return HintOps(self)._VisitFuncdefStmt(self, node); }
int CallExprStmt(CTypeHintWalker* self, PyObject* node) { return HintOps(self)._VisitExprStmt(self, node); }
int CallForStmt(CTypeHintWalker* self, PyObject* node) { return HintOps(self)._VisitForStmt(self, node); }
int CallWithStmt(CTypeHintWalker* self, PyObject* node) { return HintOps(self)._VisitWithStmt(self, node); }

// Handlers give None (the def) or False (the other statements): either way
// the children are not walked.
constexpr vorn::Params kFuncdefHandlerParams{"_VisitFuncdefStmt", {"walker", "node"}};
constexpr vorn::Params kExprStmtHandlerParams{"_VisitExprStmt", {"walker", "node"}};
constexpr vorn::Params kForStmtHandlerParams{"_VisitForStmt", {"walker", "node"}};
constexpr vorn::Params kWithStmtHandlerParams{"_VisitWithStmt", {"walker", "node"}};
// Entry i has to belong to class i of kHandlerClasses, because AddTypeHintWalkerClass turns entry
// i into hint_handlers[i]. The function objects keep pointers to these entries, which is why the
// array is static, and as it is never used as a method table it needs no end marker.
PyMethodDef kHandlerDefs[] = {
    vorn::Method<&Handler<&CallFuncdef, false, kFuncdefHandlerParams>>(
        kFuncdefHandlerParams, "The dispatch entry of a def header: the walker's _VisitFuncdefStmt; None."),
    vorn::Method<&Handler<&CallExprStmt, true, kExprStmtHandlerParams>>(
        kExprStmtHandlerParams, "The dispatch entry of an expression statement: the walker's _VisitExprStmt; False."),
    vorn::Method<&Handler<&CallForStmt, true, kForStmtHandlerParams>>(
        kForStmtHandlerParams, "The dispatch entry of a for-loop header: the walker's _VisitForStmt; False."),
    vorn::Method<&Handler<&CallWithStmt, true, kWithStmtHandlerParams>>(
        kWithStmtHandlerParams, "The dispatch entry of a with statement: the walker's _VisitWithStmt; False."),
};

// Builds a new dict for each walker, so a change to one walker's table leaves the others alone and
// only that walker loses the direct walk.
PyObject* NewDispatchTable() {
  PyRef table = PyRef::Steal(PyDict_New());
  if (!table) return nullptr;
  for (int i = 0; i < 4; ++i) {
    if (PyDict_SetItem(table.get(), AsObject(NodeClass(kHandlerClasses[i])), gState->hint_handlers[i].get()) < 0)
      return nullptr;
  }
  // False is not callable and not true, which the base's walk reads as "skip this node's
  // children".
  if (PyDict_SetItem(table.get(), AsObject(NodeClass(Roster::kNameLiteral)), Py_False) < 0) return nullptr;
  return table.release();
}

}  // namespace

// The entries are matched to the struct's members by position, so a new operation has to be added
// at the same place in both.
const TypeHintWalkerOps kTypeHintWalkerOps{
    {vorn::Guard<&HintWalk>, nullptr},  // _VisitNode: the base's, filled at set-up
    vorn::Guard<&VisitFuncdefStmt>,
    vorn::Guard<&RewriteFuncdefCommentHint>,
    vorn::Guard<&ProcessFuncdefComment>,
    vorn::Guard<&ProcessArgSpecificComment>,
    vorn::Guard<&HintVisitForStmt>,
    vorn::Guard<&HintVisitWithStmt>,
    vorn::Guard<&HintVisitExprStmt>,
    vorn::Guard<&HintProcessTarget>,
    vorn::Guard<&ProcessNameAndHintNodes>,
    vorn::Guard<&FindEndingTypeComment>,
    vorn::Guard<&GetHintFromComment>,
    vorn::Guard<&GetRowRange>,
    vorn::Guard<&FindComment>,
    vorn::Guard<&GetHintInfoStr>,
    vorn::Guard<&AddSymInfo>,
    vorn::Guard<&ParseHint>,
    vorn::Guard<&RaiseHintSyntaxError>,
    vorn::Guard<&ParseFuncdefCommentHint>,
};

namespace {

// The table with the base's _VisitNode in place (made at set-up).
TypeHintWalkerOps gOps;

// ---- script-visible face ----

bool IndexArg(PyObject* value, const char* name, Py_ssize_t& out) {
  // Takes only an int, or a subclass of it such as bool; an object that merely offers __index__ is
  // refused.
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, "int",
                 Py_TYPE(value)->tp_name);
    return false;
  }
  out = PyLong_AsSsize_t(value);
  // -1 is also a valid value, so it counts as a failure only when an error is set.
  return !(out == -1 && PyErr_Occurred());
}

PyObject* Done(int result) { return result < 0 ? nullptr : NewNone(); }

constexpr vorn::Params kRewriteParams{"_RewriteFuncdefCommentHint", {"hint"}};
PyObject* PyRewrite(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kRewriteParams.Unpack(args, nargs, kwnames, arg) || !CheckTextArg(arg[0], "hint")) return nullptr;
  return HintOps(self)._RewriteFuncdefCommentHint(self, arg[0]);
}

constexpr vorn::Params kFuncdefCommentParams{"_ProcessFuncdefComment", {"hint", "tok_i", "funcdef_logical", "is_arg"}};
PyObject* PyProcessFuncdefComment(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  Py_ssize_t tok_i = 0;
  int is_arg = 0;
  // The checks run from left to right and stop at the first that fails, so the error reported is
  // that of the first bad argument.
  if (!kFuncdefCommentParams.Unpack(args, nargs, kwnames, arg) || !CheckTextArg(arg[0], "hint") ||
      !IndexArg(arg[1], "tok_i", tok_i) || !CheckLogicalArg(arg[2], "funcdef_logical") || !TruthArg(arg[3], is_arg)) {
    return nullptr;
  }
  return Done(HintOps(self)._ProcessFuncdefComment(self, arg[0], tok_i, arg[2], is_arg));
}

constexpr vorn::Params kArgCommentParams{"_ProcessArgSpecificComment", {"arg"}};
PyObject* PyProcessArgSpecificComment(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  PyObject* arg[1];
  if (!kArgCommentParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!IsArgInfo(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'arg' has incorrect type (expected CArgInfo, got %.200s)",
                 Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  return Done(HintOps(self)._ProcessArgSpecificComment(self, arg[0]));
}

constexpr vorn::Params kNameAndHintParams{"_ProcessNameAndHintNodes", {"name_node", "hint_node", "is_arg"}};
PyObject* PyProcessNameAndHintNodes(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int is_arg = 0;
  if (!kNameAndHintParams.Unpack(args, nargs, kwnames, arg) ||
      !CheckNodeArg(arg[0], "name_node", Roster::kExpression) ||
      !CheckNodeArg(arg[1], "hint_node", Roster::kExpression) || !TruthArg(arg[2], is_arg)) {
    return nullptr;
  }
  return Done(HintOps(self)._ProcessNameAndHintNodes(self, arg[0], arg[1], is_arg));
}

constexpr vorn::Params kEndingParams{"_FindEndingTypeComment", {"node"}};
PyObject* PyFindEndingTypeComment(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kEndingParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  // CheckNodeArg lets None through, as a walk without a tree needs. Here a node is required, so
  // None gets the error of reading an attribute from it.
  if (arg[0] == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fText'");
    return nullptr;
  }
  return HintOps(self)._FindEndingTypeComment(self, arg[0]);
}

constexpr vorn::Params kFromCommentParams{"_GetHintFromComment", {"comment"}};
PyObject* PyGetHintFromComment(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kFromCommentParams.Unpack(args, nargs, kwnames, arg) || !CheckTextArg(arg[0], "comment")) return nullptr;
  return HintOps(self)._GetHintFromComment(self, arg[0]);
}

constexpr vorn::Params kAddParams{"_AddSymInfo", {"name", "istr", "is_arg"}};
PyObject* PyAddSymInfo(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int is_arg = 0;
  if (!kAddParams.Unpack(args, nargs, kwnames, arg) || !TruthArg(arg[2], is_arg)) return nullptr;
  return Done(HintOps(self)._AddSymInfo(self, arg[0], arg[1], is_arg));
}

constexpr vorn::Params kParseParams{"_ParseHint", {"hint", "tok_i", "call_general_node_walker"}};
PyObject* PyParseHint(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t tok_i = 0;
  int call = 0;
  if (!kParseParams.Unpack(args, nargs, kwnames, arg) || !CheckTextArg(arg[0], "hint") ||
      !IndexArg(arg[1], "tok_i", tok_i) || !TruthArg(arg[2], call)) {
    return nullptr;
  }
  return HintOps(self)._ParseHint(self, arg[0], tok_i, call);
}

constexpr vorn::Params kRaiseParams{"_RaiseHintSyntaxError", {"tok_i", "utf8_offset_in_hint"}};
PyObject* PyRaiseHintSyntaxError(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t tok_i = 0, offset = 0;
  if (!kRaiseParams.Unpack(args, nargs, kwnames, arg) || !IndexArg(arg[0], "tok_i", tok_i) ||
      !IndexArg(arg[1], "utf8_offset_in_hint", offset)) {
    return nullptr;
  }
  // The operation leaves an error set whatever happens, so its result is not looked at and nullptr
  // is the right answer in each case.
  HintOps(self)._RaiseHintSyntaxError(self, tok_i, offset);
  return nullptr;
}

constexpr vorn::Params kParseFuncdefParams{"_ParseFuncdefCommentHint", {"hint", "tok_i"}};
PyObject* PyParseFuncdefCommentHint(CTypeHintWalker* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t tok_i = 0;
  if (!kParseFuncdefParams.Unpack(args, nargs, kwnames, arg) || !CheckTextArg(arg[0], "hint") ||
      !IndexArg(arg[1], "tok_i", tok_i)) {
    return nullptr;
  }
  return HintOps(self)._ParseFuncdefCommentHint(self, arg[0], tok_i);
}

PyMethodDef kHintMethods[] = {
    vorn::Method<&PyRewrite>(kRewriteParams,
                             "The tokens of the dummy def a signature comment is parsed as, and their offsets."),
    vorn::Method<&PyProcessFuncdefComment>(kFuncdefCommentParams, "Records the hints of a signature comment."),
    vorn::Method<&PyProcessArgSpecificComment>(kArgCommentParams, "Records the hint of a comment after one parameter."),
    vorn::Method<&PyProcessNameAndHintNodes>(kNameAndHintParams,
                                             "Records the pairs of the target's names with the hint's parts."),
    vorn::Method<&PyFindEndingTypeComment>(kEndingParams,
                                           "(hint, token index) of the type comment on the node's last row."),
    vorn::Method<&PyGetHintFromComment>(kFromCommentParams, "The hint text of a type comment, columns kept, or None."),
    vorn::Method<&PyAddSymInfo>(kAddParams, "Records one pair on the current line."),
    vorn::Method<&PyParseHint>(kParseParams, "The tree of a comment hint, or None."),
    vorn::Method<&PyRaiseHintSyntaxError>(kRaiseParams, "Raises the SyntaxError of a hint that does not parse."),
    vorn::Method<&PyParseFuncdefCommentHint>(kParseFuncdefParams,
                                             "The tree of the dummy def of a signature comment, or None."),
    vorn::kMethodsEnd};

PyMemberDef kHintMembers[] = {
    vorn::Member<&CTypeHintWalker::_fGeneralNodeWalker>(
        "_fGeneralNodeWalker", "The node walker that records the names a comment hint uses, or None."),
    vorn::Member<&CTypeHintWalker::_fCommentHintCount>("_fCommentHintCount",
                                                       "The type comments of the line being walked; 0 between walks."),
    vorn::kMembersEnd};

// ---- the class ----

using HintWalkerRefs =
    vorn::RefFieldsOver<CTypeHintWalker, DispatchWalkerRefs, &CTypeHintWalker::_fNameConv, &CTypeHintWalker::_fHintConv,
                        &CTypeHintWalker::_fHintParser, &CTypeHintWalker::_fGeneralNodeWalker>;

PyObject* HintWalkerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The base's tp_new allocates through the type it is given, so the object has room for the
  // fields of this class, and the base's own fields are already filled when it returns.
  PyObject* const obj = vorn::AsType(gState->dispatch_walker_class)->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  CTypeHintWalker* const self = AsHintWalker(obj);
  // Replaces the base's table, so that calls made through the base, such as the script method
  // Walk, arrive at HintWalk. The table has to be gOps, because kTypeHintWalkerOps has no
  // _VisitNode.
  self->base.ops = &gOps;
  // The fields start as None, so tests against Py_None, like the one in WalkWithGeneralWalker,
  // hold even before __init__ has run.
  for (PyObject** field : {&self->_fNameConv, &self->_fHintConv, &self->_fHintParser, &self->_fGeneralNodeWalker}) {
    *field = NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"version_triple", "grammar_file", "general_node_walker"}};

// Does not call the base's __init__, whose argument is a table; this class builds its own and puts
// it into the base's field directly.
int HintWalkerInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  CTypeHintWalker* const self = AsHintWalker(obj);
  const PyRef table = PyRef::Steal(NewDispatchTable());
  if (!table) return -1;
  vorn::SetRef(self->base._fDispatchDict, table.NewRef());
  // Targets and hints are turned into text by two converters with different settings.
  // ProcessNameAndHintNodes uses the first for names, GetHintInfoStr the second for hints, so they
  // must not be swapped.
  const PyRef names = PyRef::Steal(NewNodeToTextConverter(false, false, false));
  const PyRef hints = names ? PyRef::Steal(NewNodeToTextConverter(true, true, false)) : PyRef();
  if (!hints) return -1;
  vorn::SetRef(self->_fNameConv, names.NewRef());
  vorn::SetRef(self->_fHintConv, hints.NewRef());
  self->_fCommentHintCount = 0;
  PyObject* const general = arg[2];
  // WalkWithGeneralWalker later casts this object without a check of its own, so a wrong type has
  // to be refused here.
  if (!CheckInstanceArg(general, vorn::AsType(gState->node_walker_class), "general_node_walker")) return -1;
  vorn::SetRef(self->_fGeneralNodeWalker, NewRef(general));
  // The version and grammar arguments are not examined here; they go to the parser's class as they
  // are, and its failure becomes the failure of __init__.
  const PyRef parser = PyRef::Steal(PyObject_CallFunctionObjArgs(gState->parser_class.get(), arg[0], arg[1], nullptr));
  if (!parser) return -1;
  vorn::SetRef(self->_fHintParser, parser.NewRef());
  return 0;
}

PyType_Slot kHintSlots[] = {
    {Py_tp_new, vorn::SlotFn<&HintWalkerNew>},
    {Py_tp_init, vorn::SlotFn<&HintWalkerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&HintWalkerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&HintWalkerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&HintWalkerRefs::Clear>},
    {Py_tp_methods, kHintMethods},
    {Py_tp_members, kHintMembers},
    vorn::DocSlot("CTypeHintWalker", kInitParams, "Records the hints of a line's annotations and type comments."),
    {0, nullptr}};

PyType_Spec kHintSpec{.name = "zorezive.treeprobe.CTypeHintWalker",
                      .basicsize = sizeof(CTypeHintWalker),
                      .flags = vorn::kGcTypeFlags,
                      .slots = kHintSlots};

}  // namespace

// Needs gState->dispatch_walker_class, so AddDispatchWalkerClass must have run before. The
// handlers are made ahead of the class because each new walker's table is filled from them.
int AddTypeHintWalkerClass(PyObject* module) {
  for (int i = 0; i < 4; ++i) {
    gState->hint_handlers[i] = PyRef::Steal(PyCFunction_NewEx(&kHandlerDefs[i], nullptr, nullptr));
    if (!gState->hint_handlers[i]) return -1;
  }
  gOps = kTypeHintWalkerOps;
  // The base's table walk calls _VisitNode through the walker's own table, which for this class is
  // gOps. Left null, the first walk with a changed dispatch table would call a null pointer.
  gOps.base._VisitNode = kDispatchWalkerOps._VisitNode;
  gState->hint_walker_class =
      PyRef::Steal(AsObject(vorn::AddHeapType(module, &kHintSpec, gState->dispatch_walker_class.get())));
  if (!gState->hint_walker_class) return -1;
  // Publishes the filled copy, the same table that HintWalkerNew installs, so outside users and
  // the walkers themselves share one set of operations.
  return vorn::binding::PublishOpTable(vorn::AsType(gState->hint_walker_class), &gOps);
}

}  // namespace zorezive::treeprobe
