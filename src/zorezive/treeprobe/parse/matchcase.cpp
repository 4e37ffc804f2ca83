// CMatchCaseStatementParser: "match" and "case" lines parsed by hand into
// match, case and pattern nodes. Each line stands alone; the subject of a
// match line and the guard of a case line are ordinary expressions that the
// owning driver parses, the pattern is parsed here (patterns.cpp).
#include <algorithm>

#include "common/methods.h"
#include "common/types.h"
#include "parsetools/bytetok.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/parse/matchcase.h"

namespace zorezive::treeprobe {

// The operation table, defined at the end of the file after the operations.
extern const MatchCaseOps kMatchCaseOps;

using vorn::PyRef;
namespace sp = sprout_api;

namespace {

CMatchCaseStatementParser* AsMatchCase(PyObject* obj) { return vorn::As<CMatchCaseStatementParser>(obj); }
CPGenParserImpl* DriverOf(CMatchCaseStatementParser* self) { return vorn::As<CPGenParserImpl>(self->_fPGenParser); }
CNodeFactory* FactoryOf(CMatchCaseStatementParser* self) { return vorn::As<CNodeFactory>(self->_fNodeFactory); }

// ---- skip tokens ----

// Whether token i of the line is dropped: a comment, or a backslash that
// ends its physical line (the last token, or the next token starts on a
// later row). -1 with an exception set.
int IsSkipToken(PyObject* toks, PyObject* positions, Py_ssize_t i) {
  PyObject* const text = PyTuple_GET_ITEM(toks, i);
  // An empty text is kept, unlike in the special cases of the feed, where it is passed over.
  if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) == 0) return 0;
  const Py_UCS4 first = PyUnicode_READ_CHAR(text, 0);
  if (first == '#') return 1;
  if (first != '\\') return 0;
  // This answer comes before the next token's position is read, as the last token has none after
  // it.
  if (i + 1 == PyTuple_GET_SIZE(toks)) return 1;
  // With rows 1 and 2 the backslash ended row 1 and is dropped; with equal rows it stays in the
  // line and the pattern or driver code meets it. A failed lookup leaves next null and gives -1.
  const PyRef here = PyRef::Steal(PySequence_GetItem(PyTuple_GET_ITEM(positions, i), 0));
  const PyRef next = here ? PyRef::Steal(PySequence_GetItem(PyTuple_GET_ITEM(positions, i + 1), 0)) : PyRef();
  return next ? PyObject_RichCompareBool(here.get(), next.get(), Py_LT) : -1;
}

// The code after this reads both tuples without checks and with one shared index, so the types and
// the equal length are established here, before the first read.
bool CheckLine(PyObject* toks, PyObject* positions) {
  if (!PyTuple_Check(toks)) {
    vorn::RaiseExpected("tuple", toks);
    return false;
  }
  if (!PyTuple_Check(positions)) {
    vorn::RaiseExpected("tuple", positions);
    return false;
  }
  if (PyTuple_GET_SIZE(positions) != PyTuple_GET_SIZE(toks)) {
    PyErr_SetString(PyExc_ValueError, "the positions must hold one entry per token");
    return false;
  }
  return true;
}

// The tokens and positions without skip tokens, and the line index of each
// kept token (None when nothing was dropped: the arguments are kept as they
// are). The copies start at the first dropped token. False with an
// exception set.
bool SplitSkipToks(PyObject* toks, PyObject* positions, PyRef& kept_toks, PyRef& kept_positions, PyRef& indexes) {
  if (!CheckLine(toks, positions)) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  // These stay null until a token is dropped, so a null out_toks also means that nothing has been
  // dropped so far.
  PyRef out_toks, out_positions, out_indexes;
  // The three lists grow together, which keeps entry k of one matched to entry k of the others.
  const auto keep = [&](Py_ssize_t i) {
    const PyRef index = PyRef::Steal(PyLong_FromSsize_t(i));
    return index && PyList_Append(out_toks.get(), PyTuple_GET_ITEM(toks, i)) == 0 &&
           PyList_Append(out_positions.get(), PyTuple_GET_ITEM(positions, i)) == 0 &&
           PyList_Append(out_indexes.get(), index.get()) == 0;
  };
  for (Py_ssize_t i = 0; i < n; ++i) {
    const int skip = IsSkipToken(toks, positions, i);
    if (skip < 0) return false;
    // At the first dropped token the lists are made and the tokens before it are copied in. For
    // ("case", "\", "x", ":") with the backslash ending its row, the kept tokens are ("case", "x",
    // ":") and the indexes (0, 2, 3).
    if (skip && !out_toks) {
      out_toks = PyRef::Steal(PyList_New(0));
      out_positions = PyRef::Steal(PyList_New(0));
      out_indexes = PyRef::Steal(PyList_New(0));
      if (!out_toks || !out_positions || !out_indexes) return false;
      for (Py_ssize_t j = 0; j < i; ++j) {
        if (!keep(j)) return false;
      }
    }
    if (!skip && out_toks && !keep(i)) return false;
  }
  // With nothing dropped the caller gets the tuples it passed in, and None stands for indexes that
  // would map each token to itself.
  if (!out_toks) {
    kept_toks = PyRef::Borrow(toks);
    kept_positions = PyRef::Borrow(positions);
    indexes = PyRef::Borrow(Py_None);
    return true;
  }
  // A failed conversion leaves the later results null, so testing the last one covers the three.
  kept_toks = PyRef::Steal(PyList_AsTuple(out_toks.get()));
  kept_positions = kept_toks ? PyRef::Steal(PyList_AsTuple(out_positions.get())) : PyRef();
  indexes = kept_positions ? PyRef::Steal(PyList_AsTuple(out_indexes.get())) : PyRef();
  return static_cast<bool>(indexes);
}

PyObject* RemoveSkipToks(CMatchCaseStatementParser*, PyObject* toks, PyObject* positions) {
  PyRef kept_toks, kept_positions, indexes;
  // The line indexes are worked out as well but stay out of the pair; a parse gets them through
  // LineScope.
  if (!SplitSkipToks(toks, positions, kept_toks, kept_positions, indexes)) return nullptr;
  return PyTuple_Pack(2, kept_toks.get(), kept_positions.get());
}

// ---- the line being parsed ----

// Sets the parser's line for one parse and sets every field back to None
// when the parse ends, by a result or by an exception.
class LineScope {
 public:
  LineScope(CMatchCaseStatementParser* self, PyObject* toks, PyObject* positions) : self_(self) {
    PyRef kept_toks, kept_positions, indexes;
    // The fields are set after the split has succeeded. A constructor cannot return a failure, so
    // callers must ask ok() before parsing; when it is false the exception is already set.
    if (!SplitSkipToks(toks, positions, kept_toks, kept_positions, indexes)) return;
    vorn::SetRef(self->_fToks, kept_toks.NewRef());
    vorn::SetRef(self->_fPositions, kept_positions.NewRef());
    vorn::SetRef(self->fLineToks, NewRef(toks));
    vorn::SetRef(self->fLinePositions, NewRef(positions));
    vorn::SetRef(self->fLineIndexes, indexes.NewRef());
    ok_ = true;
  }
  // This also runs after a failed split. Since it clears the fields without saving earlier values,
  // a second scope on the same parser inside the first would wipe the outer line, so parses on one
  // parser must not nest.
  ~LineScope() {
    for (PyObject** field : {&self_->_fToks, &self_->_fPositions, &self_->fLineToks, &self_->fLinePositions,
                             &self_->fLineIndexes}) {
      vorn::SetRef(*field, NewNone());
    }
  }
  // A copy would clear the line when it is destroyed, while the original parse is still using it.
  LineScope(const LineScope&) = delete;
  LineScope& operator=(const LineScope&) = delete;
  bool ok() const { return ok_; }

 private:
  CMatchCaseStatementParser* self_;
  bool ok_ = false;
};

// The index in the logical line of token i of _fToks; -1 with an exception.
Py_ssize_t LineIndex(CMatchCaseStatementParser* self, Py_ssize_t i) {
  // None means that nothing was dropped, and both numberings agree.
  if (self->fLineIndexes == Py_None) return i;
  return PyLong_AsSsize_t(PyTuple_GET_ITEM(self->fLineIndexes, i));
}

// The tokens first_i..last_i of _fToks at their places in the logical line,
// None everywhere else, with `first` and `last` put in place of the two
// ends when given: what the driver parses for a subject or a guard. The
// driver's feed skips the None entries, so every node and error it makes
// carries the line's own token index.
PyRef TokensAtLineIndexes(CMatchCaseStatementParser* self, Py_ssize_t first_i, Py_ssize_t last_i, PyObject* first,
                          PyObject* last) {
  // For ("case", "\", "x", "if", "y", ":") with the backslash dropped, the guard is tokens 2 to 4
  // of _fToks. Their line indexes are 3, 4 and 5, so the result is (None, None, None, "if", "y",
  // ":").
  const Py_ssize_t n = PyTuple_GET_SIZE(self->fLineToks);
  PyRef out = PyRef::Steal(PyTuple_New(n));
  if (!out) return out;
  // Filling the tuple with None first gives each slot a valid object, whatever part of the loop
  // below is reached.
  for (Py_ssize_t j = 0; j < n; ++j) PyTuple_SET_ITEM(out.get(), j, NewNone());
  for (Py_ssize_t i = first_i; i <= last_i; ++i) {
    const Py_ssize_t at = LineIndex(self, i);
    if (at < 0) return PyRef();
    PyObject* text = PyTuple_GET_ITEM(self->_fToks, i);
    if (i == first_i && first) text = first;
    if (i == last_i && last) text = last;
    // PyTuple_SET_ITEM does not release what the slot held, so the old None is dropped by hand.
    PyObject* const old = PyTuple_GET_ITEM(out.get(), at);
    PyTuple_SET_ITEM(out.get(), at, NewRef(text));
    Py_DECREF(old);
  }
  return out;
}

// The driver's parse of a subject or a guard (async and await are keywords
// there).
PyRef ParseWithDriver(CMatchCaseStatementParser* self, const PyRef& toks) {
  CPGenParserImpl* const driver = DriverOf(self);
  // The call goes to the plain feed and not through the special cases, so it does not come back to
  // this parser while its line fields are in use. The positions are those of the full line, to
  // match tokens placed at line indexes.
  return PyRef::Steal(driver->ops->_ParseToksToNodeImpl(driver, toks.get(), 1, self->fLinePositions));
}

// Takes child i out of a rule node's children: a new reference.
PyRef TakeChild(PyObject* node, Py_ssize_t i) {
  // The node must have a child list that reaches index i. The reference is taken before the slice
  // deletion drops the list's own, so the child outlives its removal.
  PyRef child = PyRef::Borrow(PyList_GET_ITEM(AsNode(node)->fChildren, i));
  if (PyList_SetSlice(AsNode(node)->fChildren, i, i + 1, nullptr) < 0) return PyRef();
  return child;
}

// Gives up a tree whose wanted children have been taken out with TakeChild. What is still attached
// goes with it, so the order is take first, release after.
bool Release(PyObject* tree) {
  const PyRef done = PyRef::Steal(FinishedWithNode(AsNode(tree), 0));
  return static_cast<bool>(done);
}

// The leaf of the statement's own keyword: "match" and "case" are keywords
// where they open such a line, so the walkers never take them for names.
PyObject* StatementKeywordLeaf(CMatchCaseStatementParser* self) {
  // Token 0 is the keyword once skip tokens are gone. TokAt proves that the line is set and not
  // empty, which the unchecked read of its position depends on.
  PyObject* const text = TokAt(self, 0);
  if (!text) return nullptr;
  CNodeFactory* const factory = FactoryOf(self);
  return factory->ops->NewKeywordNode(factory, text, PyTuple_GET_ITEM(self->_fPositions, 0));
}

// ---- the two kinds of line ----

PyObject* ParseMatchStmtImpl(CMatchCaseStatementParser* self) {
  PyObject* const toks = self->_fToks;
  // The method can be called from a script with no line set. TokAt then raises the TypeError and
  // returns null.
  if (!PyTuple_Check(toks)) return TokAt(self, 0);  // raises: no line
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  // The search starts after the keyword and ignores colons inside brackets, so "match x[a:b]:"
  // finds its last token.
  const Py_ssize_t colon = self->ops->_NonNestedFindTokenIndex(self, ":", 1, n);
  if (colon == -2) return nullptr;
  // The colon has to end the line. In "match: int = 3" it is token 1 of 5, and "match[a:b] = c"
  // has none outside brackets; both give None and are fed as ordinary statements.
  if (colon < 0 || colon != n - 1) return NewNone();
  // The line as one parenthesised expression, "match" and ":" becoming the
  // brackets, so every token keeps its index.
  const State& s = *gState;
  const PyRef subject_toks = TokensAtLineIndexes(self, 0, colon, s.text_lpar.get(), s.text_rpar.get());
  if (!subject_toks) return nullptr;
  const PyRef parsed = ParseWithDriver(self, subject_toks);
  // A null with its exception and a None both go back to the caller as they are.
  if (!parsed || parsed.get() == Py_None) return parsed.NewRef();
  PyRef subject = parsed;
  // The outer parentheses stand for "match" and ":" and must not stay in the tree, so the middle
  // child becomes the subject. Parentheses from the source survive: "match (x):" is parsed as
  // "((x))", and the subject is "(x)". A tree of another shape is used whole.
  if (NativeCount(parsed.get()) == 3 && ChildTextIs(parsed.get(), 0, "(") && ChildTextIs(parsed.get(), 2, ")")) {
    subject = TakeChild(parsed.get(), 1);
    if (!subject || !Release(parsed.get())) return nullptr;
  }
  // The chain stops at the first failure, so one test on children covers the three steps.
  const PyRef keyword = PyRef::Steal(StatementKeywordLeaf(self));
  const PyRef colon_leaf = keyword ? PyRef::Steal(self->ops->_TokNode(self, colon)) : PyRef();
  const PyRef children = colon_leaf ? PyRef::Steal(PyList_New(3)) : PyRef();
  if (!children) return nullptr;
  // PyList_SET_ITEM takes over a reference, while the PyRef still owns its own; hence a new
  // reference for each slot.
  PyList_SET_ITEM(children.get(), 0, keyword.NewRef());
  PyList_SET_ITEM(children.get(), 1, subject.NewRef());
  PyList_SET_ITEM(children.get(), 2, colon_leaf.NewRef());
  return NewBuiltNode(Roster::kMatchStmt, children);
}

// The guard "if" leaf and expression of a case line, parsed by the driver
// as the if statement "if guard: pass"; both null when it gives no tree.
bool ParseGuard(CMatchCaseStatementParser* self, Py_ssize_t if_i, Py_ssize_t colon, PyRef& if_leaf, PyRef& guard) {
  // The range includes the colon of the case line. Because the tokens then end in a colon, the
  // driver's feed adds the missing pass and "if y:" parses as a whole statement.
  const PyRef guard_toks = TokensAtLineIndexes(self, if_i, colon, nullptr, nullptr);
  const PyRef statement = guard_toks ? ParseWithDriver(self, guard_toks) : PyRef();
  if (!statement) return false;
  if (statement.get() == Py_None) return true;
  // The two children taken below must exist, as TakeChild does not check the range.
  if (AsNode(statement.get())->fChildren == Py_None || PyList_GET_SIZE(AsNode(statement.get())->fChildren) < 2) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(statement.get())->tp_name, "CIfStmt");
    return false;
  }
  // Both are taken at index 0: once the "if" leaf is out, the condition has moved up into its
  // place.
  if_leaf = TakeChild(statement.get(), 0);
  guard = if_leaf ? TakeChild(statement.get(), 0) : PyRef();
  return guard && Release(statement.get());
}

PyObject* ParseCaseStmtImpl(CMatchCaseStatementParser* self) {
  // Without a line set, TokIs fails and its exception is passed on. A line that does not open with
  // "case" gives None.
  const int is_case = TokIs(self, 0, "case");
  if (is_case <= 0) return is_case < 0 ? nullptr : NewNone();
  // The unchecked size read depends on the test above, which showed that _fToks is a tuple with at
  // least one token.
  const Py_ssize_t last = PyTuple_GET_SIZE(self->_fToks) - 1;
  // "case = 1" does not end in a colon, so it gives None and is fed as an ordinary statement.
  const int ends_in_colon = TokIs(self, last, ":");
  if (ends_in_colon <= 0) return ends_in_colon < 0 ? nullptr : NewNone();
  const Py_ssize_t if_i = self->ops->_NonNestedFindTokenIndex(self, "if", 1, last);
  if (if_i == -2) return nullptr;
  // The pattern is the half-open range from 1 to pattern_end. In "case a, b if c:" last is 6, the
  // "if" is at 4 and so pattern_end is 4, and the comma is found at 2. Stopping there keeps a
  // comma in the guard from turning the pattern into a sequence.
  const Py_ssize_t pattern_end = if_i >= 0 ? if_i : last;
  const Py_ssize_t comma = self->ops->_NonNestedFindTokenIndex(self, ",", 1, pattern_end);
  if (comma == -2) return nullptr;
  // A top-level comma makes a sequence written without brackets.
  const PyRef pattern = PyRef::Steal(comma >= 0 ? OpenSequencePattern(self, 1, pattern_end)
                                                : self->ops->_NodeForPattern(self, 1, pattern_end, 1));
  if (!pattern) return nullptr;
  PyRef if_leaf, guard;
  if (if_i >= 0 && !ParseGuard(self, if_i, last, if_leaf, guard)) return nullptr;
  const PyRef keyword = PyRef::Steal(StatementKeywordLeaf(self));
  const PyRef colon_leaf = keyword ? PyRef::Steal(self->ops->_TokNode(self, last)) : PyRef();
  const PyRef children = colon_leaf ? PyRef::Steal(PyList_New(0)) : PyRef();
  // The order is keyword, pattern, the optional "if" and guard, then the colon. PyList_Append
  // takes its own reference, so the local ones are released as usual.
  if (!children || PyList_Append(children.get(), keyword.get()) < 0 ||
      PyList_Append(children.get(), pattern.get()) < 0 ||
      (guard && (PyList_Append(children.get(), if_leaf.get()) < 0 || PyList_Append(children.get(), guard.get()) < 0)) ||
      PyList_Append(children.get(), colon_leaf.get()) < 0) {
    return nullptr;
  }
  return NewBuiltNode(Roster::kCaseStmt, children);
}

PyObject* ParseMatchStmt(CMatchCaseStatementParser* self, PyObject* toks, PyObject* positions) {
  // The scope has to live until the implementation returns, as that reads the line from the
  // parser's fields. The result is a match node, None when the line is no match statement, or null
  // with an exception.
  const LineScope line(self, toks, positions);
  return line.ok() ? self->ops->_ParseMatchStmtImpl(self) : nullptr;
}

PyObject* ParseCaseStmt(CMatchCaseStatementParser* self, PyObject* toks, PyObject* positions) {
  // The same frame as for a match line, so a failed split reports its own exception and the
  // implementation is not run.
  const LineScope line(self, toks, positions);
  return line.ok() ? self->ops->_ParseCaseStmtImpl(self) : nullptr;
}

// ---- small operations ----

Py_ssize_t FindOutsideBrackets(CMatchCaseStatementParser* self, const char* text, Py_ssize_t start_i,
                                   Py_ssize_t end_i) {
  // With no line set TokAt raises, which is reported as -2 and kept apart from -1 for not found.
  if (!PyTuple_Check(self->_fToks)) return TokAt(self, 0) ? -1 : -2;
  // Bounds outside the line narrow to it instead of failing, so a caller may pass a range that
  // runs past the end.
  end_i = std::min(end_i, PyTuple_GET_SIZE(self->_fToks));
  Py_ssize_t depth = 0;
  for (Py_ssize_t i = start_i < 0 ? 0 : start_i; i < end_i; ++i) {
    PyObject* const tok = PyTuple_GET_ITEM(self->_fToks, i);
    if (!PyUnicode_Check(tok)) continue;
    // The comparison comes before the depth change, so a bracket itself can be searched for. In
    // "case {a: b}:" the colon at 3 is met at depth 1 and ignored, and the one at 6 is returned.
    if (depth == 0 && PyUnicode_CompareWithASCIIString(tok, text) == 0) return i;
    if (PyUnicode_GET_LENGTH(tok) != 1) continue;
    switch (PyUnicode_READ_CHAR(tok, 0)) {
      case '(': case '[': case '{': ++depth; break;
      case ')': case ']': case '}': --depth; break;
      default: break;
    }
  }
  return -1;
}

PyObject* TokNode(CMatchCaseStatementParser* self, Py_ssize_t tok_i) {
  // TokAt checks the range of tok_i. The position below is then read without a check, as both
  // tuples have the same length.
  PyObject* const text = TokAt(self, tok_i);
  if (!text) return nullptr;
  PyObject* const position = PyTuple_GET_ITEM(self->_fPositions, tok_i);
  const int type = TokType(self, tok_i);
  if (type < 0) return nullptr;
  CNodeFactory* const factory = FactoryOf(self);
  // Just NAME tokens are looked up among the factory's keywords. A name found there becomes a
  // keyword leaf, and other tokens are converted by their type.
  const int keyword = type == parsetools::kNAME ? PyDict_Contains(factory->_fKeywords, text) : 0;
  if (keyword < 0) return nullptr;
  if (keyword) return factory->ops->NewKeywordNode(factory, text, position);
  return factory->ops->ConvertSingleNode(factory, type, text, position, nullptr);
}

PyObject* ParseExceptionAt(CMatchCaseStatementParser* self, Py_ssize_t error_i) {
  PyObject* const text = TokAt(self, error_i);
  if (!text) return nullptr;
  // The exception is created but not raised, so a script can inspect it; FailAt is the step that
  // raises it. The token's position is passed as the error's context.
  return PyObject_CallFunction(sp::ParseErrorClass, "siOO", "Invalid syntax", 0, text,
                               PyTuple_GET_ITEM(self->_fPositions, error_i));
}

// ---- the class ----

using MatchCaseRefs =
    vorn::RefFields<CMatchCaseStatementParser, &CMatchCaseStatementParser::_fPGenParser,
                    &CMatchCaseStatementParser::_fNodeFactory, &CMatchCaseStatementParser::_fToks,
                    &CMatchCaseStatementParser::_fPositions, &CMatchCaseStatementParser::fLineToks,
                    &CMatchCaseStatementParser::fLinePositions, &CMatchCaseStatementParser::fLineIndexes>;

PyObject* MatchCaseNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CMatchCaseStatementParser* const self = AsMatchCase(obj);
  // The table is set at creation and not in __init__, so the methods can be called on an object
  // whose __init__ has not run.
  self->ops = &kMatchCaseOps;
  // None instead of null lets the tests on these fields work at once: TokAt on a new object raises
  // a TypeError rather than reading through a null pointer.
  for (PyObject** field : {&self->_fPGenParser, &self->_fNodeFactory, &self->_fToks, &self->_fPositions,
                           &self->fLineToks, &self->fLinePositions, &self->fLineIndexes}) {
    *field = NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"pgen_parser"}};

int MatchCaseInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  // None is tested ahead of the type check, so it raises an AttributeError, while other wrong
  // types raise a TypeError.
  if (arg[0] == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "_fNodeFactory");
    return -1;
  }
  if (!PyObject_TypeCheck(arg[0], vorn::AsType(gState->parser_class))) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 "pgen_parser", vorn::AsType(gState->parser_class)->tp_name, Py_TYPE(arg[0])->tp_name);
    return -1;
  }
  CMatchCaseStatementParser* const self = AsMatchCase(obj);
  vorn::SetRef(self->_fPGenParser, NewRef(arg[0]));
  // The factory is taken over at this moment. If the driver is later given another one, this
  // parser keeps using the one it got here until __init__ runs again.
  vorn::SetRef(self->_fNodeFactory, NewRef(vorn::As<CPGenParserImpl>(arg[0])->_fNodeFactory));
  return 0;
}

// ---- script-visible methods ----

bool IndexArgs(const vorn::Params<2>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               Py_ssize_t& start_i, Py_ssize_t& end_i) {
  PyObject* arg[2];
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  start_i = vorn::AsSsize(arg[0]);
  // -1 is a valid index as well as the failure result, so the error indicator has to decide.
  if (start_i == -1 && PyErr_Occurred()) return false;
  end_i = vorn::AsSsize(arg[1]);
  return !(end_i == -1 && PyErr_Occurred());
}

// Op names a field of the operation table, so a call from a script takes the same table entry as a
// call from C++. The bounds are passed on unchecked, for the operation to deal with.
template <auto Op, const vorn::Params<2>& kParams>
PyObject* PyRangeOp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Py_ssize_t start_i, end_i;
  if (!IndexArgs(kParams, args, nargs, kwnames, start_i, end_i)) return nullptr;
  CMatchCaseStatementParser* const parser = AsMatchCase(self);
  return (parser->ops->*Op)(parser, start_i, end_i);
}

// These are named objects because the templates take them by reference as template arguments,
// which needs an object with static storage.
constexpr vorn::Params kNodeForClassPatternParams{"_NodeForClassPattern", {"start_i", "end_i"}};
constexpr vorn::Params kNodeForDottedNameValueParams{"_NodeForDottedNameValue", {"start_i", "end_i"}};
constexpr vorn::Params kNodeForNumberPatternParams{"_NodeForNumberPattern", {"start_i", "end_i"}};

template <auto Op, const vorn::Params<1>& kParams>
PyObject* PyIndexOp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // A negative index does not count from the end: the two operations bound through this template
  // look their token up with TokAt, which raises an IndexError for -1.
  const Py_ssize_t i = vorn::AsSsize(arg[0]);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  CMatchCaseStatementParser* const parser = AsMatchCase(self);
  return (parser->ops->*Op)(parser, i);
}

constexpr vorn::Params kTokNodeParams{"_TokNode", {"tok_i"}};
constexpr vorn::Params kParseExceptionAtParams{"_ParseExceptionAt", {"error_i"}};

constexpr vorn::Params kRemoveParams{"_RemoveSkipToks", {"toks", "positions"}};
PyObject* PyRemoveSkipToks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kRemoveParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The types and lengths of both arguments are checked inside the operation, by CheckLine.
  return AsMatchCase(self)->ops->_RemoveSkipToks(AsMatchCase(self), arg[0], arg[1]);
}

PyObject* PyParseMatchStmtImpl(PyObject* self, PyObject*) {
  // This reads the line held by the parser, so it needs a parse in progress; between parses the
  // token field is None and a TypeError comes back.
  return AsMatchCase(self)->ops->_ParseMatchStmtImpl(AsMatchCase(self));
}
PyObject* PyParseCaseStmtImpl(PyObject* self, PyObject*) {
  return AsMatchCase(self)->ops->_ParseCaseStmtImpl(AsMatchCase(self));
}

PyMethodDef kMatchCaseMethods[] = {
    vorn::Method<&PyRemoveSkipToks>(kRemoveParams,
                                    "The pair (tokens, positions) without comments and line-continuation "
                                    "backslashes; the arguments themselves when nothing is dropped."),
    vorn::MethodNoArgs<&PyParseMatchStmtImpl>("_ParseMatchStmtImpl", "The match line being parsed, or None."),
    vorn::MethodNoArgs<&PyParseCaseStmtImpl>("_ParseCaseStmtImpl", "The case line being parsed, or None."),
    vorn::Method<&PyRangeOp<&MatchCaseOps::_NodeForClassPattern, kNodeForClassPatternParams>>(
        kNodeForClassPatternParams, "The class pattern of a token range."),
    vorn::Method<&PyRangeOp<&MatchCaseOps::_NodeForDottedNameValue, kNodeForDottedNameValueParams>>(
        kNodeForDottedNameValueParams, "The dotted-name value of a token range."),
    vorn::Method<&PyRangeOp<&MatchCaseOps::_NodeForNumberPattern, kNodeForNumberPatternParams>>(
        kNodeForNumberPatternParams, "The number pattern of a token range."),
    vorn::Method<&PyIndexOp<&MatchCaseOps::_TokNode, kTokNodeParams>>(
        kTokNodeParams, "The leaf of token tok_i, its position as its context."),
    vorn::Method<&PyIndexOp<&MatchCaseOps::_ParseExceptionAt, kParseExceptionAtParams>>(
        kParseExceptionAtParams, "The ParseError for token error_i (not raised)."),
    vorn::kMethodsEnd};

// The line fields with the dropped tokens and the index map are left out here, so a script sees
// just the tokens that the parser works on.
PyMemberDef kMatchCaseMembers[] = {
    vorn::Member<&CMatchCaseStatementParser::_fPGenParser>("_fPGenParser", "The owning driver."),
    vorn::Member<&CMatchCaseStatementParser::_fNodeFactory>("_fNodeFactory", "The driver's node factory."),
    vorn::Member<&CMatchCaseStatementParser::_fToks>(
        "_fToks", "The tokens of the line being parsed, without skip tokens; None between parses."),
    vorn::Member<&CMatchCaseStatementParser::_fPositions>("_fPositions",
                                                          "The positions of those tokens; None between parses."),
    vorn::kMembersEnd};

// The driver holds this parser in a field and the parser holds the driver, which is a reference
// cycle. Traverse and clear let the garbage collector break it, so an owned object field that is
// added must join the RefFields list as well as MatchCaseNew.
PyType_Slot kMatchCaseSlots[] = {
    {Py_tp_new, vorn::SlotFn<&MatchCaseNew>},
    {Py_tp_init, vorn::SlotFn<&MatchCaseInit>},
    {Py_tp_dealloc, vorn::SlotFn<&MatchCaseRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&MatchCaseRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&MatchCaseRefs::Clear>},
    {Py_tp_methods, kMatchCaseMethods},
    {Py_tp_members, kMatchCaseMembers},
    vorn::DocSlot("CMatchCaseStatementParser", kInitParams,
                  "Parses match and case lines by hand into match, case and pattern nodes."),
    {0, nullptr}};

PyType_Spec kMatchCaseSpec{.name = "zorezive.treeprobe.CMatchCaseStatementParser",
                           .basicsize = sizeof(CMatchCaseStatementParser),
                           .flags = vorn::kGcTypeFlags,
                           .slots = kMatchCaseSlots};

}  // namespace

// ---- shared with patterns.cpp ----

PyObject* TokAt(CMatchCaseStatementParser* self, Py_ssize_t i) {
  // The returned reference is borrowed from _fToks, so it must not outlive the line being parsed
  // unless the caller takes its own.
  if (!PyTuple_Check(self->_fToks)) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return nullptr;
  }
  // Negative indexes are refused as well, unlike in Python, so a wrong offset raises instead of
  // reading from the end.
  if (i < 0 || i >= PyTuple_GET_SIZE(self->_fToks)) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
  }
  return PyTuple_GET_ITEM(self->_fToks, i);
}

int TokIs(CMatchCaseStatementParser* self, Py_ssize_t i, const char* text) {
  PyObject* const tok = TokAt(self, i);
  // -1 reports a failed lookup with its exception set. It is also true in a plain condition, so
  // callers test for a negative result first.
  return tok ? TextEquals(tok, text) : -1;
}

int TokType(CMatchCaseStatementParser* self, Py_ssize_t i) {
  PyObject* const tok = TokAt(self, i);
  if (!tok) return -1;
  const int type = _quickpath_api::GetTokenType(tok, 0, 0);
  return type == -1 && PyErr_Occurred() ? -1 : type;
}

PyObject* FailAt(CMatchCaseStatementParser* self, Py_ssize_t i) {
  // Null comes back in either case, which lets callers write "return FailAt(...)". When the
  // exception object cannot be built, the error from that attempt is the one left set.
  const PyRef error = PyRef::Steal(self->ops->_ParseExceptionAt(self, i));
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return nullptr;
}

PyObject* NewBuiltNode(Roster cls, PyRef children) {
  PyObject* const node = PyObject_CallNoArgs(AsObject(NodeClass(cls)));
  if (!node) return nullptr;
  // The node takes over the reference to the list, and SetRef replaces what the new node held.
  // When the node cannot be made, the early return above lets the PyRef drop the list.
  vorn::SetRef(AsNode(node)->fChildren, children.release());
  return node;
}

// The entries are positional and must follow the field order of MatchCaseOps. Several operations
// share a signature, such as the match and case implementations, so swapping those two would still
// compile and send lines to the wrong one.
const MatchCaseOps kMatchCaseOps{
    vorn::Guard<&FindOutsideBrackets>, vorn::Guard<&RemoveSkipToks>,         vorn::Guard<&ParseMatchStmt>,
    vorn::Guard<&ParseMatchStmtImpl>,      vorn::Guard<&ParseCaseStmt>,          vorn::Guard<&ParseCaseStmtImpl>,
    vorn::Guard<&NodeForPattern>,          vorn::Guard<&NodeForClassPattern>,    vorn::Guard<&NodeForDottedNameValue>,
    vorn::Guard<&NodeForNumberPattern>,    vorn::Guard<&TokNode>,                vorn::Guard<&NodeForSequencePattern>,
    vorn::Guard<&NodeForMappingPattern>,   vorn::Guard<&ParseExceptionAt>,
};

int AddMatchCaseParserClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kMatchCaseSpec);
  // The state keeps the class for the type check that ParseSpecialCases makes before its cast. It
  // is stored ahead of the null test, so after a failure the field is null and -1 is returned.
  gState->match_case_class = PyRef::Steal(AsObject(type));
  if (!type) return -1;
  return vorn::binding::PublishOpTable(type, &kMatchCaseOps);
}

}  // namespace zorezive::treeprobe
