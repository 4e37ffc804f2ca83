// The token feed of the parser driver: the tokens of one logical line go to
// the grammar parser with their token types and indexes as contexts, with
// synthetic tokens that complete a clause fragment into whole statements
// ("elif x:" is fed as "if x: pass", "except E:" after "try: pass", a
// decorator line before a def), and the tree is cut back to the line's own
// statement. Also the special cases offered before the feed.
#include <cstring>
#include <initializer_list>

#include "parsetools/bytetok.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/treeprobe/parse/matchcase.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
namespace sp = sprout_api;

namespace {

// Every name token of a line meets several of these tests: texts of another
// length (or another first character) are told apart without a call.
inline bool TextIs(PyObject* text, const PyRef& expected) {
  // Identity is tried first because it settles the match without reading either text. An object
  // that is not a str, such as the None of a blanked token, counts as unequal and raises nothing.
  PyObject* const want = expected.get();
  if (text == want) return true;
  if (!PyUnicode_Check(text)) return false;
  // A str made up of ASCII characters is stored as ASCII, so a non-ASCII text cannot equal an
  // ASCII one. Two ASCII texts hold one byte per character, so with equal lengths memcmp over n
  // bytes is the whole comparison.
  if (PyUnicode_IS_READY(text) && PyUnicode_IS_READY(want) && PyUnicode_IS_ASCII(want)) {
    if (!PyUnicode_IS_ASCII(text)) return false;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    return n == PyUnicode_GET_LENGTH(want) && std::memcmp(PyUnicode_DATA(text), PyUnicode_DATA(want), n) == 0;
  }
  return PyUnicode_Compare(text, want) == 0;
}

// One parse on the driver's grammar parser.
class Feed {
 public:
  explicit Feed(CPGenParserImpl* driver) : driver_(driver) {}

  // Must succeed before Add, AddTexts or Finish, since it sets parser_. Setup starts from the
  // file_input symbol, which is why the finished root holds the statement followed by an
  // ENDMARKER, the shape that CutToStatement looks for.
  bool Start() {
    if (driver_->_fParser == Py_None) {
      PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "setup");
      return false;
    }
    parser_ = vorn::As<sp::Parser>(driver_->_fParser);
    const PyRef start = PyRef::Steal(PyLong_FromLong(driver_->_fFileInputNumber));
    const PyRef done = start ? PyRef::Steal(sp::ParserTable->setup(parser_, start.get())) : PyRef();
    return static_cast<bool>(done);
  }

  // -2 is the failure result of addtoken. Its other results count as success here, so whether the
  // line made a complete statement is settled later, from the shape of the finished tree.
  bool Add(int type, PyObject* text, PyObject* context) {
    return sp::ParserTable->addtoken(parser_, type, text, context) != -2;
  }

  // Texts typed by the token tokenizer, all with one context.
  bool AddTexts(std::initializer_list<const PyRef*> texts, PyObject* context) {
    // Feeding stops at the first text that fails. The shared context is the index of the real
    // token the texts stand beside, or the end index, so an error on a synthetic token still
    // points at a place in the line.
    for (const PyRef* text : texts) {
      const int type = _quickpath_api::TokenTypeOfText(text->get());
      if (type < 0 || !Add(type, text->get(), context)) return false;
    }
    return true;
  }

  PyObject* Finish() { return sp::ParserTable->finish(parser_); }

 private:
  CPGenParserImpl* driver_;
  sp::Parser* parser_ = nullptr;
};

// Whether the next token after i that is no comment and no backslash is
// "def"; -1 with an error set.
int NextRealTokenIsDef(PyObject* toks, Py_ssize_t i) {
  const State& s = *gState;
  // Entries that are not str are passed over, and the first real token decides. For ("async", "\",
  // "def") and i = 0 the backslash is skipped and the answer is 1; for ("async", "=", "1") the "="
  // ends the search with 0.
  for (Py_ssize_t j = i + 1; j < PyTuple_GET_SIZE(toks); ++j) {
    PyObject* const text = PyTuple_GET_ITEM(toks, j);
    if (!PyUnicode_Check(text)) continue;
    const Py_UCS4 first = PyUnicode_GET_LENGTH(text) ? PyUnicode_READ_CHAR(text, 0) : 0;
    if (first == '\\' || first == '#') continue;
    return TextIs(text, s.text_def);
  }
  return 0;
}

// The tree of the line's own statement, cut out of the file_input
// root; the rest goes back to the pools.
PyObject* CutToStatement(CPGenParserImpl* self, PyRef root, bool decorator) {
  CNodeFactory* const factory = vorn::As<CNodeFactory>(self->_fNodeFactory);
  CNode* const top = AsNode(root.get());
  // The expected root has exactly two children, the statement and the ENDMARKER. The child list
  // and the class info are tested against None before they are read, because both can be None.
  const bool accepted = top->fChildren != Py_None && PyList_GET_SIZE(top->fChildren) == 2 &&
                        AsNode(PyList_GET_ITEM(top->fChildren, 1))->fClsInfo != Py_None &&
                        vorn::As<CNodeClassInfo>(AsNode(PyList_GET_ITEM(top->fChildren, 1))->fClsInfo)->fNodeType ==
                            parsetools::kENDMARKER;
  // A tree of another shape is discarded whole and the caller gets None, which is not an error.
  if (!accepted) {
    const PyRef done = PyRef::Steal(factory->ops->DiscardNodes(factory, root.get(), 0));
    return done ? NewNone() : nullptr;
  }
  // The statement's own reference is taken before the slice is deleted, as the deletion drops the
  // list's reference. It has to leave the list before the root is discarded, or the discard would
  // reach it too.
  PyRef statement = PyRef::Borrow(PyList_GET_ITEM(top->fChildren, 0));
  if (PyList_SetSlice(top->fChildren, 0, 1, nullptr) < 0) return nullptr;
  PyRef done = PyRef::Steal(factory->ops->DiscardNodes(factory, root.get(), 0));
  if (!done) return nullptr;
  CNode* const decorated = AsNode(statement.get());
  // A decorator line was completed with a synthetic def, so its statement has two children, the
  // decorators and that def. The same steps as above keep the decorators and discard the def with
  // its wrapper.
  if (decorator && decorated->fChildren != Py_None && PyList_GET_SIZE(decorated->fChildren) == 2) {
    PyRef decorators = PyRef::Borrow(PyList_GET_ITEM(decorated->fChildren, 0));
    if (PyList_SetSlice(decorated->fChildren, 0, 1, nullptr) < 0) return nullptr;
    done = PyRef::Steal(factory->ops->DiscardNodes(factory, statement.get(), 0));
    if (!done) return nullptr;
    return decorators.release();
  }
  return statement.release();
}

}  // namespace

// toks must be a tuple, since it is read without a check. The result is a new reference to the
// statement's tree, None when there is no such tree, or null with an exception set. The index of a
// token in toks becomes its context, so callers blank a token with None instead of removing it.
PyObject* ParseToksToNodeImpl(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions) {
  const State& s = *gState;
  const bool async_keywords = self->_fAsyncAlwaysKeyword || in_async_def;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  if (n == 0) return NewNone();
  Feed feed(self);
  if (!feed.Start()) return nullptr;
  PyObject* first = nullptr;  // the first text fed (borrowed); synthetic prefixes do not count
  // Type of the last token of the line that went in, used to see whether a body is missing.
  // Comments and skipped backslashes leave it alone, so "if x:  # note" still counts as ending in
  // a colon.
  int last_type = -1;
  bool decorator = false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* text = PyTuple_GET_ITEM(toks, i);
    // A None entry is a blanked place, such as a parenthesis of a with line or the part of a case
    // line outside its guard. It is passed over but still uses up its index.
    if (text == Py_None) continue;
    if (!PyUnicode_Check(text)) {
      vorn::RaiseExpected("unicode", text);
      return nullptr;
    }
    int type = _quickpath_api::TokenTypeOfText(text);
    if (type < 0) return nullptr;
    const PyRef context = PyRef::Steal(PyLong_FromSsize_t(i));
    if (!context) return nullptr;
    // These rewrites apply to a name that opens the line. Once a token has been fed, "else" or
    // "if" inside an expression goes through unchanged.
    if (!first && type == parsetools::kNAME) {
      // "elif x:" needs no prefix: its own token is fed as "if" under the same index, and the tree
      // then holds an "if" leaf.
      if (TextIs(text, s.text_elif)) {
        text = s.text_if.get();
      } else if (TextIs(text, s.text_except) || TextIs(text, s.text_finally)) {
        // A handler cannot open a statement in the grammar, so a complete "try: pass" line goes in
        // first. The real token follows below with its own text.
        if (!feed.AddTexts({&s.text_try, &s.text_colon, &s.text_pass, &s.text_newline}, context.get())) {
          return nullptr;
        }
      } else if (TextIs(text, s.text_else)) {
        // An else line is parsed as the else of an if, whichever statement it belongs to in the
        // source.
        if (!feed.AddTexts({&s.text_if, &s.text_zero, &s.text_colon, &s.text_pass, &s.text_newline},
                           context.get())) {
          return nullptr;
        }
      } else if (!async_keywords && TextIs(text, s.text_async)) {
        // Where async is not a keyword it may be an ordinary name. "async def f():" gets the ASYNC
        // type, while "async = 1" keeps NAME.
        const int is_def = NextRealTokenIsDef(toks, i);
        if (is_def < 0) return nullptr;
        if (is_def) type = parsetools::kASYNC;
      }
    }
    if (!first && type == parsetools::kAT) decorator = true;
    // Where async and await are keywords they are typed as such at any place in the line, not just
    // at its start.
    if (type == parsetools::kNAME && async_keywords && (TextIs(text, s.text_async) || TextIs(text, s.text_await))) {
      type = TextIs(text, s.text_async) ? parsetools::kASYNC : parsetools::kAWAIT;
    } else if (type == parsetools::kELLIPSIS && !self->_fPy3Grammar) {
      // Without the Python 3 grammar an ellipsis goes in as three dots sharing one index. A dot is
      // recorded as the first text, so a later name is not mistaken for the opening of the line.
      if (!feed.AddTexts({&s.text_dot, &s.text_dot, &s.text_dot}, context.get())) return nullptr;
      if (!first) first = s.text_dot.get();
      continue;
    } else if (type == parsetools::kCOMMENT) {
      continue;
    } else if (type == parsetools::kBACKSLASH) {
      // A backslash that ends its physical line carries no meaning for the grammar and is dropped.
      // Another one is fed like an ordinary token, and the parser decides about it.
      const int skip = ShouldSkipSlash(self, i, positions);
      if (skip == kTruthFailed) return nullptr;
      if (skip) continue;
    }
    if (!feed.Add(type, text, context.get())) return nullptr;
    // This holds the text as fed: "if" for an elif line, but "except" for an except line despite
    // its prefix. The test for "try" after the loop therefore matches a line that itself opens
    // with try.
    if (!first) first = text;
    last_type = type;
  }
  // The completing tokens get the index one past the line: for a line of 4 tokens their context is
  // 4.
  const PyRef end = PyRef::Steal(PyLong_FromSsize_t(n));
  if (!end) return nullptr;
  bool fed;
  // A try needs a handler as well as a body. "try:" becomes "try: pass" and "finally: pass", while
  // "try: f()" has its body already and gains just the finally part. The NEWLINE after the last
  // pass comes from the shared tail below.
  if (first && TextIs(first, s.text_try)) {
    fed = (last_type != parsetools::kCOLON || feed.AddTexts({&s.text_pass}, end.get())) &&
          feed.AddTexts({&s.text_newline, &s.text_finally, &s.text_colon, &s.text_pass}, end.get());
  } else if (decorator) {
    fed = feed.AddTexts({&s.text_newline, &s.text_def, &s.text_function, &s.text_lpar, &s.text_rpar, &s.text_colon,
                         &s.text_pass},
                        end.get());
  } else {
    // A line ending in a colon lacks its body: "while x:" gets a pass, and "x = 1" gets nothing.
    fed = last_type != parsetools::kCOLON || feed.Add(parsetools::kNAME, s.text_pass.get(), end.get());
  }
  if (!fed || !feed.Add(parsetools::kNEWLINE, s.text_newline.get(), end.get()) ||
      !feed.Add(parsetools::kENDMARKER, Py_None, end.get())) {
    return nullptr;
  }
  PyRef root = PyRef::Steal(feed.Finish());
  if (!root) return nullptr;
  // The parser may hand back a raw tuple instead of a node. It is converted here, because
  // CheckNode and the casts in CutToStatement work on nodes.
  if (PyTuple_CheckExact(root.get())) {
    CNodeFactory* const factory = vorn::As<CNodeFactory>(self->_fNodeFactory);
    root = PyRef::Steal(factory->ops->RecursiveConvert(factory, root.get()));
    if (!root) return nullptr;
  }
  if (!CheckNode(root.get(), false)) return nullptr;
  return CutToStatement(self, std::move(root), decorator);
}

// The tokens may be any sequence; the tuple made here is what the unchecked tuple reads further on
// rely on.
PyObject* ParseToksToNode(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions) {
  const PyRef tuple = PyRef::Steal(PySequence_Tuple(toks));
  if (!tuple) return nullptr;
  PyObject* const special = self->ops->_ParseSpecialCases(self, tuple.get(), in_async_def, positions);
  // Three outcomes are kept apart: null is an error, None means no special case applied, and
  // anything else is the finished tree. Just the None outcome goes on to the ordinary feed.
  if (!special || special != Py_None) return special;
  Py_DECREF(special);
  return self->ops->_ParseToksToNodeImpl(self, tuple.get(), in_async_def, positions);
}

PyObject* ParseToNode(CPGenParserImpl* self, PyObject* logical, int in_async_def) {
  const auto* const line = vorn::As<stanza_api::CStanza>(logical);
  return self->ops->ParseToksToNode(self, line->fToks, in_async_def, line->fPositions);
}

PyObject* ParseTokenListToNode(CPGenParserImpl* self, PyObject* toks, int in_async_def) {
  const PyRef tuple = PyRef::Steal(PySequence_Tuple(toks));
  if (!tuple) return nullptr;
  // This route skips the special cases, so a match line is not recognised here. With None as
  // positions, ShouldSkipSlash drops each backslash.
  return self->ops->_ParseToksToNodeImpl(self, tuple.get(), in_async_def, Py_None);
}

PyObject* AddTokenList(CPGenParserImpl* self, PyObject* toks, PyObject* context) {
  // No setup and no finish happen here: the tokens are added to whatever parse is already under
  // way, all with the caller's context and without the rewrites of the line feed.
  if (self->_fParser == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "addtoken");
    return nullptr;
  }
  auto* const parser = vorn::As<sp::Parser>(self->_fParser);
  const PyRef iter = PyRef::Steal(PyObject_GetIter(toks));
  if (!iter) return nullptr;
  while (PyObject* const text = PyIter_Next(iter.get())) {
    const PyRef owned = PyRef::Steal(text);
    const int type = _quickpath_api::TokenTypeOfText(text);
    if (type < 0 || sp::ParserTable->addtoken(parser, type, text, context) == -2) return nullptr;
  }
  // PyIter_Next returns null both at the end and on an exception, so the error indicator has to
  // tell the two apart.
  return PyErr_Occurred() ? nullptr : NewNone();
}

int ShouldSkipSlash(CPGenParserImpl*, Py_ssize_t tok_i, PyObject* positions) {
  // Without positions there are no rows to compare, and the backslash is taken to end its line.
  if (positions == Py_None) return 1;
  const Py_ssize_t n = PyObject_Size(positions);
  if (n < 0) return kTruthFailed;
  // An index past the positions means do not skip. The last token has no successor to compare with
  // and is skipped.
  if (tok_i >= n) return 0;
  if (tok_i == n - 1) return 1;
  const auto row = [&](Py_ssize_t i) -> PyRef {
    const PyRef position = PyRef::Steal(PySequence_GetItem(positions, i));
    return position ? PyRef::Steal(PySequence_GetItem(position.get(), 0)) : PyRef();
  };
  const PyRef here = row(tok_i);
  const PyRef next = here ? row(tok_i + 1) : PyRef();
  const int later = next ? PyObject_RichCompareBool(next.get(), here.get(), Py_GT) : -1;
  return later < 0 ? kTruthFailed : later;
}

// ---- special cases ----

namespace {

// Whether a token text is skipped by the special cases: empty, a comment or
// a backslash (None counts as skipped).
bool IsSkipped(PyObject* text) {
  if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) == 0) return true;
  const Py_UCS4 first = PyUnicode_READ_CHAR(text, 0);
  return first == '#' || first == '\\';
}

int BracketDepthChange(PyObject* text) {
  // Brackets are tokens of one character, so a string literal such as "'('" does not change the
  // depth.
  if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) != 1) return 0;
  switch (PyUnicode_READ_CHAR(text, 0)) {
    case '(': case '[': case '{': return 1;
    case ')': case ']': case '}': return -1;
    default: return 0;
  }
}

}  // namespace

Py_ssize_t FindNextNonSkipIndex(CPGenParserImpl*, PyObject* toks, Py_ssize_t i) {
  // The search starts after i, so -1 starts it at token 0. The size n means nothing was found, and
  // -2 means an exception is set.
  const Py_ssize_t n = PyObject_Size(toks);
  if (n < 0) return -2;
  for (Py_ssize_t j = i + 1; j < n; ++j) {
    const PyRef text = PyRef::Steal(PySequence_GetItem(toks, j));
    if (!text) return -2;
    if (!IsSkipped(text.get())) return j;
  }
  return n;
}

Py_ssize_t NonNestedFindTokenIndex(CPGenParserImpl*, PyObject* text, PyObject* toks, Py_ssize_t start_i,
                                   Py_ssize_t end_i) {
  Py_ssize_t depth = 0;
  for (Py_ssize_t i = start_i; i < end_i; ++i) {
    const PyRef tok = PyRef::Steal(PySequence_GetItem(toks, i));
    if (!tok) return -2;
    // A token is compared before its own depth change counts, which lets the search find the
    // bracket closing one opened before start_i. In "with (a(b)):" from index 2, the ")" at 5 is
    // met at depth 1 and passed over, and the one at 6 is met at depth 0 and returned. -1 means
    // not found, -2 an exception.
    if (depth == 0) {
      const int equal = PyObject_RichCompareBool(tok.get(), text, Py_EQ);
      if (equal < 0) return -2;
      if (equal) return i;
    }
    depth += BracketDepthChange(tok.get());
  }
  return -1;
}

PyObject* ParseSpecialCases(CPGenParserImpl* self, PyObject* toks, int in_async_def, PyObject* positions) {
  const State& s = *gState;
  // toks must be a tuple here. None tells the caller to feed the line in the ordinary way, as
  // happens when it holds nothing but skipped tokens.
  const Py_ssize_t i = self->ops->_FindNextNonSkipIndex(self, toks, -1);
  if (i == -2) return nullptr;
  if (i == PyTuple_GET_SIZE(toks)) return NewNone();
  PyObject* const text = PyTuple_GET_ITEM(toks, i);
  if (TextIs(text, s.text_with)) {
    return self->ops->_ParseSpecialCaseParenthesizedWith(self, toks, in_async_def, positions, i);
  }
  const bool match = TextIs(text, s.text_match);
  // match and case are also ordinary names. The statement parser returns None for lines such as
  // "match = 1", and that None travels back to ParseToksToNode, which feeds the line.
  if (!match && !TextIs(text, s.text_case)) return NewNone();
  if (!PyObject_TypeCheck(self->_fMatchCaseStatementParser, vorn::AsType(s.match_case_class))) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(self->_fMatchCaseStatementParser)->tp_name,
                 vorn::AsType(s.match_case_class)->tp_name);
    return nullptr;
  }
  auto* const parser = vorn::As<CMatchCaseStatementParser>(self->_fMatchCaseStatementParser);
  // The statement parser reads a tuple of pairs: a line's packed positions
  // are made into one for it.
  const PyRef tuple = PyRef::Steal(stanza_api::PositionsTuple(positions));
  if (!tuple) return nullptr;
  return match ? parser->ops->ParseMatchStmt(parser, toks, tuple.get())
               : parser->ops->ParseCaseStmt(parser, toks, tuple.get());
}

PyObject* ParseSpecialCaseParenthesizedWith(CPGenParserImpl* self, PyObject* toks, int in_async_def,
                                            PyObject* positions, Py_ssize_t with_i) {
  const State& s = *gState;
  const Py_ssize_t n = PyObject_Size(toks);
  if (n < 0) return nullptr;
  const Py_ssize_t j = self->ops->_FindNextNonSkipIndex(self, toks, with_i);
  if (j == -2) return nullptr;
  if (j == n) return NewNone();
  const PyRef open = PyRef::Steal(PySequence_GetItem(toks, j));
  if (!open) return nullptr;
  if (!TextIs(open.get(), s.text_lpar)) return NewNone();
  const Py_ssize_t k = self->ops->_NonNestedFindTokenIndex(self, s.text_rpar.get(), toks, j + 1, n);
  if (k == -2) return nullptr;
  // k is -1 when no closing parenthesis is found, which fails j < k and leaves the line to the
  // ordinary feed.
  if (!(j < k && k < n)) return NewNone();
  // The two parentheses become None, so "with (a as b, c as d):" is parsed as "with a as b, c as
  // d:" while the other tokens keep their indexes. The change is made on a copy, because toks is
  // needed as written for the second try.
  const PyRef blanked = PyRef::Steal(PySequence_List(toks));
  if (!blanked || PyList_SetItem(blanked.get(), j, NewNone()) < 0 ||
      PyList_SetItem(blanked.get(), k, NewNone()) < 0) {
    return nullptr;
  }
  const PyRef tuple = PyRef::Steal(PyList_AsTuple(blanked.get()));
  if (!tuple) return nullptr;
  PyObject* const node = self->ops->_ParseToksToNodeImpl(self, tuple.get(), in_async_def, positions);
  // A ParseError leads to the second try. Other exceptions, such as a lack of memory, go straight
  // to the caller.
  if (node || !PyErr_ExceptionMatches(sp::ParseErrorClass)) return node;
  // The parentheses may belong to the first item itself ("with (yield x) as
  // y:"): the line as written gets its turn. When it fails too, the error
  // of the blanked parse stands.
  PyObject *type, *value, *traceback;
  // The first error is put aside because the second parse must not start with an exception
  // pending. PyErr_Fetch hands over its references, which are either dropped on success or given
  // back by PyErr_Restore.
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* const unchanged = self->ops->_ParseToksToNodeImpl(self, toks, in_async_def, positions);
  if (unchanged) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return unchanged;
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  return nullptr;
}

}  // namespace zorezive::treeprobe
