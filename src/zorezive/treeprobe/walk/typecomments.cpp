// Type comments for CTypeHintWalker: finding the comment on a statement's
// last row, cutting the hint out of a "# type:" comment with its columns
// kept, and the two comment forms of a def: the signature comment
// "(T1, T2) -> R", parsed as a dummy def, and a comment after one parameter.
#include <string_view>

#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/walk/hintwalker.h"

namespace zorezive::treeprobe {

using stanza_api::CStanza;
using vorn::PyRef;
namespace nf = namefacts_api;
namespace qp = _quickpath_api;

namespace {

// The text the signature is rewritten behind; its length is the offset of
// the hint's first byte in the rewritten text.
constexpr std::string_view kDummyDefPrefix = "def function ";

// A pair in the same shape as a successful search, (text, token index), so callers of FindComment
// and FindEndingTypeComment can take it apart without a special case. The index -1 means that no
// comment token was found.
PyObject* NoResult() { return Py_BuildValue("(On)", Py_None, static_cast<Py_ssize_t>(-1)); }

// The current line as a CStanza; AttributeError between walks.
CStanza* LineOf(CTypeHintWalker* self, PyObject* logical) {
  PyObject* const line = logical == Py_None ? CurrentLine(self) : logical;
  // Checked before AsStanza, because the callers go straight on to read fToks, fPositions and
  // fTokenCount from the result.
  if (!PyObject_TypeCheck(line, stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fTokens'", Py_TYPE(line)->tp_name);
    return nullptr;
  }
  return AsStanza(line);
}

// Row of a position pair (row, column).
bool RowOf(PyObject* position, Py_ssize_t& row) {
  const PyRef first = PyRef::Steal(PySequence_GetItem(position, 0));
  row = first ? PyNumber_AsSsize_t(first.get(), PyExc_OverflowError) : -1;
  // A result of -1 is a failure only if an exception is set too. This one test covers both a
  // failed item fetch and a row too large for Py_ssize_t.
  return !(row == -1 && PyErr_Occurred());
}

bool TextIsOneOf(PyObject* text, std::initializer_list<const char*> literals) {
  for (const char* literal : literals) {
    if (TextEquals(text, literal)) return true;
  }
  return false;
}

// The index of the token just after a node's last token.
bool TokenEndIndex(PyObject* node, Py_ssize_t& end) {
  // Follows last children down to a leaf, whose fContext holds its token index. If a hint such as
  // Dict[str, int] ends in a "]" that is token 9, `end` becomes 10.
  PyObject* leaf = node;
  while (NativeCount(leaf) > 0) leaf = ChildOf(leaf, -1);
  const Py_ssize_t index = PyNumber_AsSsize_t(AsNode(leaf)->fContext, PyExc_OverflowError);
  if (index == -1 && PyErr_Occurred()) return false;
  end = index + 1;
  return true;
}

PyObject* CallStrMethod(PyObject* text, const char* method) { return PyObject_CallMethod(text, method, nullptr); }

// Whether a hint, blanks dropped, says "ignore" or "ignore[codes]": a
// comment that silences a checker and names no type.
int IsIgnoreHint(PyObject* hint) {
  const PyRef bare = PyRef::Steal(CallStrMethod(hint, "strip"));
  if (!bare) return -1;
  if (PyUnicode_CompareWithASCIIString(bare.get(), "ignore") == 0) return 1;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(bare.get());
  const PyRef head = PyRef::Steal(PyUnicode_FromString("ignore["));
  if (!head) return -1;
  // Direction -1 asks for a match at the start of the text; a positive one would compare the end.
  const Py_ssize_t starts = PyUnicode_Tailmatch(bare.get(), head.get(), 0, length, -1);
  if (starts < 0) return -1;
  // The bracket is read only after the head has matched, so the text has at least seven characters
  // and length - 1 is a valid index even though `bare` can be empty. "ignore[misc]" gives 1, while
  // "ignore[misc" and "ignored" give 0 and go on to be treated as hints.
  return starts && PyUnicode_READ_CHAR(bare.get(), length - 1) == ']';
}

}  // namespace

// ---- locating comments ----

int GetRowRange(CTypeHintWalker* self, PyObject* node, Py_ssize_t* first, Py_ssize_t* end) {
  // Gives a half-open range of rows: `end` is one past the last row the node touches. A node with
  // text is a leaf and is measured directly; any other node takes its range from its first and
  // last children.
  CNode* const n = AsNode(node);
  if (n->fText != Py_None) {
    // A leaf's context is either its (row, column) position itself or an index into the current
    // line's tokens, and only the second form needs the line to be looked up.
    PyObject* position = n->fContext;
    PyRef held;
    if (!PyTuple_Check(position)) {
      CStanza* const line = LineOf(self, Py_None);
      if (!line) return -1;
      Py_ssize_t index = PyNumber_AsSsize_t(n->fContext, PyExc_OverflowError);
      if (index == -1 && PyErr_Occurred()) return -1;
      // The tokens the driver feeds after the last one carry the token count.
      if (index > line->fTokenCount - 1) index = line->fTokenCount - 1;
      held = PyRef::Steal(PySequence_GetItem(line->fPositions, index));
      if (!held) return -1;
      position = held.get();
    }
    Py_ssize_t row = 0;
    if (!RowOf(position, row)) return -1;
    Py_ssize_t rows = 1;
    // Most leaves lie on one row, so the split is made only when a newline is present. FindChar
    // returns -1 for no match and -2 for an error, hence the two tests.
    const Py_ssize_t has_newline = PyUnicode_FindChar(n->fText, '\n', 0, PyUnicode_GET_LENGTH(n->fText), 1);
    if (has_newline == -2) return -1;
    if (has_newline >= 0) {
      // Splitting counts rows, not newlines: a string token with one line break inside covers 2
      // rows, but a text that is just a newline covers 1. With row 4 and two rows the result is
      // first 4, end 6.
      const PyRef lines = PyRef::Steal(PyUnicode_Splitlines(n->fText, 0));
      if (!lines) return -1;
      rows = PyList_GET_SIZE(lines.get());
    }
    *first = row;
    *end = row + rows;
    return 0;
  }
  const Py_ssize_t count = NativeCount(node);
  if (count == 0) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return -1;
  }
  Py_ssize_t unused = 0;
  // Each call fills one wanted bound and drops the other into `unused`. The recursion goes through
  // the ops table, as the outside calls do, and the second call is skipped if the first one fails.
  return HintOps(self)._GetRowRange(self, ChildOf(node, 0), first, &unused) < 0 ||
                 HintOps(self)._GetRowRange(self, ChildOf(node, count - 1), &unused, end) < 0
             ? -1
             : 0;
}

// Returns the first comment token on `row` with its index in the line, or the (None, -1) pair.
// `logical` may be None for the current line.
PyObject* FindComment(CTypeHintWalker* self, Py_ssize_t row, PyObject* logical) {
  CStanza* const line = LineOf(self, logical);
  if (!line) return nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(line->fToks);
  for (Py_ssize_t i = 0; i < count; ++i) {
    const PyRef position = PyRef::Steal(PySequence_GetItem(line->fPositions, i));
    Py_ssize_t r = 0;
    if (!position || !RowOf(position.get(), r)) return nullptr;
    // Tokens are in source order, so once a later row turns up nothing further can match.
    if (r > row) break;
    PyObject* const tok = PyTuple_GET_ITEM(line->fToks, i);
    if (r == row && FirstCharIs(tok, '#')) return Py_BuildValue("(On)", tok, i);
  }
  return NoResult();
}

// Reads the comment on the last row of a statement that may span several, and returns its hint
// with the comment's token index.
PyObject* FindEndingTypeComment(CTypeHintWalker* self, PyObject* node) {
  // With no comment hints counted there is nothing to find, which spares the row computation and
  // the token scan.
  if (self->_fCommentHintCount == 0) return NoResult();
  Py_ssize_t first = 0, end = 0;
  if (HintOps(self)._GetRowRange(self, node, &first, &end) < 0) return nullptr;
  PyRef found = PyRef::Steal(HintOps(self)._FindComment(self, end - 1, Py_None));
  if (!found) return nullptr;
  PyObject* const comment = PyTuple_GET_ITEM(found.get(), 0);
  if (comment == Py_None) return found.release();
  const PyRef hint = PyRef::Steal(HintOps(self)._GetHintFromComment(self, comment));
  // The index is kept even when the comment holds no hint: an ordinary comment at token 7 gives
  // (None, 7), not (None, -1). Callers must therefore test the first item, not the index, to learn
  // whether there is a hint.
  return hint ? PyTuple_Pack(2, hint.get(), PyTuple_GET_ITEM(found.get(), 1)) : nullptr;
}

// Returns the hint as text that can be parsed with its columns intact, or None when the comment
// gives no type. For "# type: int  # note" the marker is at 2 and the hint starts at 7; the result
// is eight blanks and "int", so "int" stays at column 8.
PyObject* GetHintFromComment(CTypeHintWalker*, PyObject* comment) {
  if (comment == Py_None) return NewNone();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(comment);
  const Py_ssize_t at = PyUnicode_Find(comment, gState->text_type_marker.get(), 0, length, 1);
  if (at == -2) return nullptr;
  if (at == -1) return NewNone();
  // Only blanks and the "#" may stand before "type:".
  const PyRef before = PyRef::Steal(PyUnicode_Substring(comment, 0, at));
  // Only the last character left after stripping is tested. "# my type: int" is turned down
  // because "y" stands there, while "# note # type: int" is accepted.
  const PyRef stripped = before ? PyRef::Steal(CallStrMethod(before.get(), "strip")) : PyRef();
  if (!stripped) return nullptr;
  const Py_ssize_t stripped_length = PyUnicode_GET_LENGTH(stripped.get());
  if (stripped_length == 0 || PyUnicode_READ_CHAR(stripped.get(), stripped_length - 1) != '#') return NewNone();
  // Blanks in place of everything up to "type:" keep the hint's columns
  // those of the comment.
  const Py_ssize_t start = at + 5;
  const PyRef blanks = PyRef::Steal(PyUnicode_FromOrdinal(' '));
  const PyRef lead = blanks ? PyRef::Steal(PySequence_Repeat(blanks.get(), start)) : PyRef();
  const PyRef rest = lead ? PyRef::Steal(PyUnicode_Substring(comment, start, length)) : PyRef();
  PyRef hint = rest ? PyRef::Steal(PyUnicode_Concat(lead.get(), rest.get())) : PyRef();
  if (!hint) return nullptr;
  // The search runs on the blanked text, where the comment's own leading "#" is gone. Searching
  // `comment` instead would stop at that first character and leave no hint.
  const Py_ssize_t hash = PyUnicode_FindChar(hint.get(), '#', 0, PyUnicode_GET_LENGTH(hint.get()), 1);
  if (hash == -2) return nullptr;
  if (hash >= 0) hint = PyRef::Steal(PyUnicode_Substring(hint.get(), 0, hash));
  // Only the right end is stripped, since the blanks on the left carry the column.
  hint = hint ? PyRef::Steal(CallStrMethod(hint.get(), "rstrip")) : PyRef();
  if (!hint) return nullptr;
  const int ignore = IsIgnoreHint(hint.get());
  if (ignore < 0) return nullptr;
  return ignore ? NewNone() : hint.release();
}

// ---- signature comments ----

PyObject* RewriteFuncdefCommentHint(CTypeHintWalker*, PyObject* hint) {
  // Turns a signature comment into the tokens of a def header that the parser can read. "(int,
  // *str) -> bool" becomes def function ( a : int , * a : str ) -> bool : with every parameter
  // named "a". The real names are matched by position later, in RecordSignature. The second list
  // gives each token's offset in the hint.
  const PyRef prefix = PyRef::Steal(PyUnicode_FromStringAndSize(kDummyDefPrefix.data(), kDummyDefPrefix.size()));
  const PyRef head = prefix ? PyRef::Steal(PyUnicode_Concat(prefix.get(), hint)) : PyRef();
  const PyRef colon = head ? PyRef::Steal(PyUnicode_FromString(":")) : PyRef();
  const PyRef text = colon ? PyRef::Steal(PyUnicode_Concat(head.get(), colon.get())) : PyRef();
  const PyRef utf8 = text ? PyRef::Steal(textkit_api::AsUtf8(text.get(), 0, textkit_api::kToEnd)) : PyRef();
  const PyRef cursor =
      utf8 ? PyRef::Steal(PyObject_CallOneArg(AsObject(qp::BytesTokenizerClass), utf8.get())) : PyRef();
  const PyRef toks = cursor ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef offsets = toks ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!offsets) return nullptr;
  auto* const tokenizer = vorn::As<qp::BytesTokenizerObject>(cursor.get());
  // Adds to both lists together, since ParseFuncdefCommentHint uses one index for both. An
  // inserted "a" or ":" gets the offset of the hint token it precedes, so an error there still
  // points into the comment.
  const auto append = [&](PyObject* tok, Py_ssize_t offset) {
    const PyRef number = PyRef::Steal(PyLong_FromSsize_t(offset));
    return number && PyList_Append(toks.get(), tok) == 0 && PyList_Append(offsets.get(), number.get()) == 0;
  };
  const PyRef name_a = PyRef::Steal(PyUnicode_FromString("a"));
  if (!name_a) return nullptr;
  // Counts round brackets only. On its own it would take the comma in Dict[str, int] for the start
  // of a new parameter, so the tokenizer's nesting count is tested as well.
  int depth = 0;
  PyRef previous;  // the text the rule compares against: the previous token's
  for (Py_ssize_t k = 0; !tokenizer->fDone; ++k) {
    const PyRef tok = PyRef::Steal(textkit_api::AsStr(utf8.get(), tokenizer->fStartPos, tokenizer->fEndPos));
    if (!tok) return nullptr;
    // Offsets count UTF-8 bytes from the start of the hint. The prefix is 13 bytes long, so its
    // own tokens get negative offsets: "def" is at -13 and "function" at -9.
    const Py_ssize_t offset = tokenizer->fStartPos - static_cast<Py_ssize_t>(kDummyDefPrefix.size());
    bool dropped = false;
    // What the next round will see as the previous token. It differs from `tok` only after a star,
    // which poses as a comma so that the hint behind it gets its dummy name.
    PyRef seen = tok;
    if (TextIsOneOf(tok.get(), {"("})) {
      ++depth;
    } else if (TextIsOneOf(tok.get(), {")"})) {
      --depth;
    } else if (depth == 1 && tokenizer->fPriorNestingCount == 1 && TextIsOneOf(previous.get(), {"(", ","})) {
      // Tokens 0 to 2 are "def", "function" and "(", so k == 3 means the first token inside the
      // signature's own brackets.
      if (TextIsOneOf(tok.get(), {"..."}) && TextIsOneOf(previous.get(), {"("}) && k == 3) {
        dropped = true;  // (...) -> R: no parameter hints
      } else if (TextIsOneOf(tok.get(), {"*", "**"})) {
        // *T and **T hint starred parameters: the dummy name goes after
        // the star, before the hint itself.
        seen = PyRef::Borrow(vorn::Interned(",").get());
      } else if (!append(name_a.get(), offset) || !append(vorn::Interned(":").get(), offset)) {
        return nullptr;
      }
    }
    if (!dropped && !append(tok.get(), offset)) return nullptr;
    previous = seen;
    if (qp::BytesTokenizerTable->Next(tokenizer) < 0) return nullptr;
  }
  return PyTuple_Pack(2, toks.get(), offsets.get());
}

// Returns the parsed dummy def, or nullptr with an error set. Syntax errors are reported at
// `tok_i`, the comment's token, plus the offset of the offending token within the hint.
PyObject* ParseFuncdefCommentHint(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i) {
  const PyRef rewritten = PyRef::Steal(HintOps(self)._RewriteFuncdefCommentHint(self, hint));
  if (!rewritten) return nullptr;
  PyObject* const toks = PyTuple_GET_ITEM(rewritten.get(), 0);
  PyObject* const offsets = PyTuple_GET_ITEM(rewritten.get(), 1);
  // A star with no hint after it, (*) or (*, int), names no parameter: the
  // grammar lets it pass where the language does not.
  for (Py_ssize_t i = 0; i + 1 < PyList_GET_SIZE(toks); ++i) {
    if (TextIsOneOf(PyList_GET_ITEM(toks, i), {"*", "**"}) && TextIsOneOf(PyList_GET_ITEM(toks, i + 1), {")", ","})) {
      const Py_ssize_t offset = PyLong_AsSsize_t(PyList_GET_ITEM(offsets, i));
      if (offset == -1 && PyErr_Occurred()) return nullptr;
      HintOps(self)._RaiseHintSyntaxError(self, tok_i, offset);
      return nullptr;
    }
  }
  CPGenParserImpl* const parser = HintParser(self);
  PyObject* const tree = parser->ops->ParseTokenListToNode(parser, toks, 0);
  // Only a ParseError is turned into a hint syntax error below. Any other failure, such as running
  // out of memory, goes to the caller unchanged.
  if (tree || !PyErr_ExceptionMatches(sprout_api::ParseErrorClass)) return tree;
  const Py_ssize_t count = PyList_GET_SIZE(offsets);
  Py_ssize_t index = 0;
  if (!ParseErrorIndex(count, index)) return nullptr;
  Py_ssize_t offset = 0;
  if (count > 0) {
    // The failing token's index leads through `offsets` back to its place in the comment, since
    // positions in the rewritten tokens mean nothing to the user.
    offset = PyLong_AsSsize_t(PyList_GET_ITEM(offsets, index));
    if (offset == -1 && PyErr_Occurred()) return nullptr;
  }
  HintOps(self)._RaiseHintSyntaxError(self, tok_i, offset);
  return nullptr;
}

namespace {

// The parameter names the node walker recorded on the def line (":n"
// argument pairs, in order), or None.
PyObject* DefLineParameterNames(PyObject* funcdef_logical) {
  if (funcdef_logical == Py_None || AsStanza(funcdef_logical)->fArgTypeEquivs == Py_None) return NewNone();
  PyObject* const held = AsStanza(funcdef_logical)->fArgTypeEquivs;
  // A pair buffer is read as it is; any other sequence is first copied to a list. EquivAt then
  // yields either native fields or a generic `item`, and the code below handles both.
  const PyRef pairs = Py_TYPE(held) == stanza_api::PairBufferType ? PyRef::Borrow(held)
                                                                  : PyRef::Steal(PySequence_List(held));
  PyRef names = pairs ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!names) return nullptr;
  for (Py_ssize_t i = 0; i < stanza_api::EquivCount(pairs.get()); ++i) {
    PyObject *native_name, *native_info, *item;
    stanza_api::EquivAt(pairs.get(), i, &native_name, &native_info, &item);
    // The names as the list of pairs holds them: UTF-8 bytes.
    const PyRef name =
        PyRef::Steal(native_name ? stanza_api::EquivNameBytes(native_name) : PySequence_GetItem(item, 0));
    const PyRef info = !name ? PyRef()
                       : native_info ? PyRef::Borrow(native_info)
                                     : PyRef::Steal(PySequence_GetItem(item, 1));
    if (!info) return nullptr;
    // Compares for equality, not as a prefix, so pairs whose info says more than the bare mark are
    // left out. An extra entry here would shift all later parameters in RecordSignature.
    const int is_name = PyObject_RichCompareBool(info.get(), *nf::kSetPrefix, Py_EQ);
    if (is_name < 0 || (is_name && PyList_Append(names.get(), name.get()) < 0)) return nullptr;
  }
  return names.release();
}

// Walks a hint node for the names it uses, then records its hint under
// `name`.
int RecordCommentHint(CTypeHintWalker* self, PyObject* name, PyObject* hint_node, int is_arg) {
  // The walk comes first and happens even if no info string results, so names used in the hint are
  // still seen.
  if (WalkWithGeneralWalker(self, hint_node) < 0) return -1;
  const PyRef info = PyRef::Steal(HintOps(self)._GetHintInfoStr(self, hint_node));
  if (!info) return -1;
  return info.get() == Py_None ? 0 : HintOps(self)._AddSymInfo(self, name, info.get(), is_arg);
}

int RecordSignature(CTypeHintWalker* self, PyObject* tree, PyObject* funcdef_logical, int is_arg) {
  if (!IsA(tree, Roster::kFuncdefStmt)) return 0;
  const auto* const def = TableOf<api::CFuncdefStmtOps>(AsNode(tree));
  const PyRef parameters = PyRef::Steal(def->GetParameters(AsNode(tree)));
  const PyRef records = parameters ? PyRef::Steal(GetDefiningArgInfoList(parameters.get())) : PyRef();
  const PyRef kept = records ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!kept) return -1;
  // Entries that are not argument records are dropped, because the count and the positions below
  // must refer to parameters alone.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
    PyObject* const entry = PyList_GET_ITEM(records.get(), i);
    if (IsArgInfo(entry) && PyList_Append(kept.get(), entry) < 0) {
      return -1;
    }
  }
  const PyRef names = PyRef::Steal(DefLineParameterNames(funcdef_logical));
  if (!names) return -1;
  const Py_ssize_t hint_count = PyList_GET_SIZE(kept.get());
  const Py_ssize_t name_count = names.get() == Py_None ? 0 : PyList_GET_SIZE(names.get());
  // A method's comment leaves out self (or cls): one hint fewer than the
  // def has parameters means the hints start at the second parameter.
  const Py_ssize_t shift = names.get() != Py_None && hint_count > 0 && name_count == hint_count + 1 ? 1 : 0;
  // For def f(self, x, y) with "(int, str) -> None" there are 3 names and 2 hints, so shift is 1
  // and the hints go to x and y. The decision rests on the counts alone; with any other difference
  // the hints start at the first parameter.
  for (Py_ssize_t i = 0; i < hint_count; ++i) {
    const CArgInfo* const record = vorn::As<CArgInfo>(PyList_GET_ITEM(kept.get(), i));
    if (record->type_expr == Py_None) continue;
    const Py_ssize_t position = i + shift;
    // When the def line gave no names, or fewer than there are hints, the hint is filed under a
    // key built from its position.
    const PyRef name = position < name_count ? PyRef::Borrow(PyList_GET_ITEM(names.get(), position))
                                             : PyRef::Steal(nf::BuildArgInfo(position, Py_None));
    if (!name || RecordCommentHint(self, name.get(), record->type_expr, is_arg) < 0) return -1;
  }
  const PyRef returns = PyRef::Steal(def->GetReturnType(AsNode(tree)));
  if (!returns) return -1;
  if (returns.get() == Py_None) return 0;
  return RecordCommentHint(self, vorn::Interned("return").get(), returns.get(), is_arg);
}

}  // namespace

int ProcessFuncdefComment(CTypeHintWalker* self, PyObject* hint, Py_ssize_t tok_i, PyObject* funcdef_logical,
                          int is_arg) {
  const PyRef tree = PyRef::Steal(HintOps(self)._ParseFuncdefCommentHint(self, hint, tok_i));
  if (!tree) return -1;
  if (tree.get() == Py_None) return 0;
  // RecordSignature runs to its end before DiscardHint is entered, as it is one of its arguments,
  // so the tree is still whole while its hints are read.
  return DiscardHint(self, tree.get(), RecordSignature(self, tree.get(), funcdef_logical, is_arg));
}

// ---- a comment after one parameter ----

int ProcessArgSpecificComment(CTypeHintWalker* self, PyObject* arg) {
  const CArgInfo* const record = vorn::As<CArgInfo>(arg);
  if (record->name == Py_None || self->_fCommentHintCount == 0) return 0;
  // In source order a parameter is name, annotation, default, so the last part present marks where
  // its tokens end.
  PyObject* const last = record->value != Py_None       ? record->value
                         : record->type_expr != Py_None ? record->type_expr
                                                        : record->name;
  Py_ssize_t j = 0;
  if (!TokenEndIndex(last, j)) return -1;
  CStanza* const line = LineOf(self, Py_None);
  if (!line) return -1;
  const Py_ssize_t count = PyTuple_GET_SIZE(line->fToks);
  if (j >= count) return 0;
  // The comment may follow the parameter directly or after its comma. In "x=1,  # type: int" with
  // "1" at token 5, j starts at 6 on the comma and moves to 7, the comment. Only that one token is
  // looked at.
  if (TextIsOneOf(PyTuple_GET_ITEM(line->fToks, j), {","}) && ++j >= count) return 0;
  PyObject* const comment = PyTuple_GET_ITEM(line->fToks, j);
  if (!FirstCharIs(comment, '#')) return 0;
  const PyRef hint = PyRef::Steal(HintOps(self)._GetHintFromComment(self, comment));
  if (!hint) return -1;
  if (hint.get() == Py_None) return 0;
  const PyRef tree = PyRef::Steal(HintOps(self)._ParseHint(self, hint.get(), j, 1));
  if (!tree) return -1;
  if (tree.get() == Py_None) return 0;
  return DiscardHint(self, tree.get(), HintOps(self)._ProcessNameAndHintNodes(self, record->name, tree.get(), 1));
}

}  // namespace zorezive::treeprobe
