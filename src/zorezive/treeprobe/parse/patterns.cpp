// The patterns of case lines: a recursive descent over ranges of token
// indexes [start_i, end_i) of the line being parsed. Each operation gives
// the node of the pattern written in its range, or raises the ParseError of
// the first token found wrong. Only bracket depth 0 of a range is searched.
#include "parsetools/bytetok.h"
#include "zorezive/treeprobe/parse/matchcase.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// The children of a node being built; every Add fails with an exception
// set, after which the builder stays failed.
class Children {
 public:
  // If the list cannot be made, list_ is null and the builder starts out failed, with the
  // exception already set.
  Children() : list_(PyRef::Steal(PyList_New(0))) {}

  Children& Add(PyObject* node) {  // steals node
    // Taking ownership before list_ is tested releases the node even when the builder has already
    // failed.
    const PyRef owned = PyRef::Steal(node);
    // A null node counts as a failure, so the result of an operation that raised can be passed in
    // unchecked. Dropping list_ releases the children gathered so far.
    if (list_ && (!owned || PyList_Append(list_.get(), owned.get()) < 0)) list_ = PyRef();
    return *this;
  }
  Children& Leaf(CMatchCaseStatementParser* self, Py_ssize_t i) {
    // The test comes before the call: in a chain the later operations must not run while an
    // exception is pending, and the first error stays the one reported.
    return list_ ? Add(self->ops->_TokNode(self, i)) : *this;
  }
  Children& Pattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i, int allow_as = 1) {
    return list_ ? Add(self->ops->_NodeForPattern(self, start_i, end_i, allow_as)) : *this;
  }
  bool ok() const { return static_cast<bool>(list_); }
  // NewBuiltNode takes the list over, so this is the last call on a builder.
  PyObject* Node(Roster cls) { return list_ ? NewBuiltNode(cls, list_) : nullptr; }

 private:
  PyRef list_;
};

Py_ssize_t Find(CMatchCaseStatementParser* self, const char* text, Py_ssize_t start_i, Py_ssize_t end_i) {
  return self->ops->_NonNestedFindTokenIndex(self, text, start_i, end_i);
}

// Whether token i is "+" or "-"; -1 with an exception set.
int IsSign(CMatchCaseStatementParser* self, Py_ssize_t i) {
  // A nonzero answer is either a match or an error, and both end the test; "-" is tried only after
  // a plain 0.
  const int plus = TokIs(self, i, "+");
  return plus != 0 ? plus : TokIs(self, i, "-");
}

// Alternatives split at "|": each without "as", the "|" leaves kept (a last
// one too, when the pattern ends with "|").
PyObject* OrPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  Children children;
  Py_ssize_t start = start_i;
  while (start < end_i && children.ok()) {
    const Py_ssize_t bar = Find(self, "|", start, end_i);
    if (bar == -2) return nullptr;
    // This range has no "|" left at depth 0, so NodeForPattern does not come back here with the
    // same range. An empty one, as before the bar in "| a", fails at the bar.
    children.Pattern(self, start, bar >= 0 ? bar : end_i, 0);
    if (bar < 0) break;
    children.Leaf(self, bar);
    start = bar + 1;
  }
  return children.Node(Roster::kPatternNode);
}

// A star capture in a sequence, "*name": a pattern node of the "*" leaf and
// the NAME leaf; nullptr with no error when the element is no star.
PyObject* StarPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i, bool& is_star) {
  const int star = start_i < end_i ? TokIs(self, start_i, "*") : 0;
  is_star = star > 0;
  if (star <= 0) return nullptr;
  // Only a range of two tokens has a name to look at. For other lengths type gets a value that is
  // neither negative nor kNAME, which leads to the ParseError below: "*a.b" fails at "*", but "*1"
  // fails at "1".
  const int type = start_i + 2 == end_i ? TokType(self, start_i + 1) : parsetools::kNAME + 1;
  if (type < 0) return nullptr;
  if (type != parsetools::kNAME) return FailAt(self, start_i + 2 == end_i ? start_i + 1 : start_i);
  return Children().Leaf(self, start_i).Leaf(self, start_i + 1).Node(Roster::kPatternNode);
}

// The elements of a sequence from start_i up to end_i, each with the comma
// after it when it has one, added to children. One star capture at most, as
// the language has it: a second fails at its "*".
bool SequenceElements(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i, Children& children) {
  Py_ssize_t start = start_i;
  bool starred = false;
  while (start < end_i && children.ok()) {
    const Py_ssize_t comma = Find(self, ",", start, end_i);
    if (comma == -2) return false;
    const Py_ssize_t end = comma >= 0 ? comma : end_i;
    bool is_star;
    PyObject* const star = StarPattern(self, start, end, is_star);
    if (is_star && starred) {
      // A malformed second star has its exception set already, so only a well-formed one is
      // reported here. After the release the pointer is only compared with null, not followed.
      Py_XDECREF(star);
      if (star) FailAt(self, start);
      return false;
    }
    if (is_star) {
      starred = true;
      children.Add(star);
    } else {
      // StarPattern leaves is_star false both for an ordinary element and for a failed comparison;
      // the pending exception tells them apart.
      if (PyErr_Occurred()) return false;
      // In "a,,b" the second element is the empty range 2 to 2, and NodeForPattern fails at token
      // 2, the second comma.
      children.Pattern(self, start, end);
    }
    if (comma >= 0) children.Leaf(self, comma);
    // After a trailing comma start equals end_i and the loop ends, so no empty last element is
    // parsed.
    start = end + 1;
  }
  return children.ok();
}

// Adjacent string literals, which make one string: a pattern node of their
// leaves; nullptr with no error when the range holds anything else.
PyObject* ConcatenatedStrings(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  for (Py_ssize_t i = start_i; i < end_i; ++i) {
    // A type of -1 also ends the scan, with its exception set, so the caller has to ask
    // PyErr_Occurred before it raises an error of its own.
    const int type = TokType(self, i);
    if (type != parsetools::kSTRING) return nullptr;
  }
  Children children;
  for (Py_ssize_t i = start_i; i < end_i; ++i) children.Leaf(self, i);
  return children.Node(Roster::kPatternNode);
}

}  // namespace

// The node has no bracket leaves, only the elements and their commas. An empty range gives a node
// without children, not an error.
PyObject* OpenSequencePattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  Children children;
  if (!SequenceElements(self, start_i, end_i, children)) return nullptr;
  return children.Node(Roster::kSequencePatternNode);
}

// Picks the form in a fixed order: a trailing "as", then "|", then the first token. That order is
// the precedence: in "a | b as c" the name binds the whole "a | b", and "(a) | b" is split at the
// bar before its "(" can be taken for a group. Nested ranges come back here through the operation
// table.
PyObject* NodeForPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i, int allow_as) {
  const RecursionGuard depth(" while parsing a case pattern");  // patterns nest
  if (!depth) return nullptr;
  PyObject* const first = TokAt(self, start_i);
  const int type = first ? TokType(self, start_i) : -1;
  if (type < 0) return nullptr;
  // An "as" needs a pattern before it and a name after it, so three tokens at least. In "a as b as
  // c" the inner "a as b" is parsed with allow_as 0, is read as a dotted name and fails at the
  // first "as".
  if (start_i + 2 < end_i && allow_as) {
    const int as = TokIs(self, end_i - 2, "as");
    if (as < 0) return nullptr;
    if (as) {
      Children children;
      children.Pattern(self, start_i, end_i - 2, 0);
      // Reports an error inside the pattern before one in the bound name, and keeps TokType from
      // running with an exception pending.
      if (!children.ok()) return nullptr;
      const int bound = TokType(self, end_i - 1);
      if (bound < 0) return nullptr;
      if (bound != parsetools::kNAME) return FailAt(self, end_i - 1);
      return children.Leaf(self, end_i - 2).Leaf(self, end_i - 1).Node(Roster::kPatternNode);
    }
  }
  const Py_ssize_t bar = Find(self, "|", start_i, end_i);
  if (bar == -2) return nullptr;
  if (bar >= 0) return OrPattern(self, start_i, end_i);
  const auto is = [first](const char* text) {
    return PyUnicode_Check(first) && PyUnicode_CompareWithASCIIString(first, text) == 0;
  };
  if (is("[")) return self->ops->_NodeForSequencePattern(self, start_i, end_i);
  if (is("(")) {
    // The search starts behind the "(", so that its contents are at depth 0. "(a, b)", "(a,)" and
    // "()" are sequences; "(a)" and "(f(a, b))", whose comma is nested, go on to the group case
    // below.
    const Py_ssize_t comma = Find(self, ",", start_i + 1, end_i);
    if (comma == -2) return nullptr;
    const int empty = end_i == start_i + 2 ? TokIs(self, start_i + 1, ")") : 0;
    if (empty < 0) return nullptr;
    if (comma >= 0 || empty) return self->ops->_NodeForSequencePattern(self, start_i, end_i);
  }
  if (is("{")) return self->ops->_NodeForMappingPattern(self, start_i, end_i);
  if (is("(")) {
    Children children;
    // Inside the group "as" is allowed again, which is why "(a as b) | c" parses although a bare
    // alternative may not have one.
    children.Leaf(self, start_i).Pattern(self, start_i + 1, end_i - 1);
    if (!children.ok()) return nullptr;
    const int closed = TokIs(self, end_i - 1, ")");
    if (closed <= 0) return closed < 0 ? nullptr : FailAt(self, end_i - 1);
    return children.Leaf(self, end_i - 1).Node(Roster::kPatternNode);
  }
  // A single token gives its bare leaf, with no pattern node around it.
  if (end_i == start_i + 1) {
    if (type == parsetools::kNAME || type == parsetools::kNUMBER || type == parsetools::kSTRING) {
      return self->ops->_TokNode(self, start_i);
    }
    return FailAt(self, start_i);
  }
  if (type == parsetools::kSTRING) {
    PyObject* const strings = ConcatenatedStrings(self, start_i, end_i);
    if (strings || PyErr_Occurred()) return strings;
    return FailAt(self, start_i);
  }
  if (is("+") || is("-") || type == parsetools::kNUMBER) return self->ops->_NodeForNumberPattern(self, start_i, end_i);
  if (type == parsetools::kNAME) {
    const Py_ssize_t open = Find(self, "(", start_i + 1, end_i);
    if (open == -2) return nullptr;
    if (open >= 0) return self->ops->_NodeForClassPattern(self, start_i, end_i);
    return self->ops->_NodeForDottedNameValue(self, start_i, end_i);
  }
  // Reached by tokens that open no pattern, and by an empty range followed by a delimiter: "{1: }"
  // fails at its "}".
  return FailAt(self, start_i);
}

PyObject* NodeForSequencePattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  // One token cannot be both brackets. TokAt goes first so that an index outside the line keeps
  // its own error.
  if (start_i + 1 >= end_i) return TokAt(self, start_i) ? FailAt(self, start_i) : nullptr;
  Children children;
  children.Leaf(self, start_i);
  // The result also covers the opening leaf added above, even for "[]", where no element is
  // parsed.
  if (!SequenceElements(self, start_i + 1, end_i - 1, children)) return nullptr;
  const int square = TokIs(self, start_i, "[");
  // An opener other than "[" is taken for "(", so callers must pass a range that starts with one
  // of the two.
  const int closer = square < 0 ? -1 : TokIs(self, end_i - 1, square ? "]" : ")");
  if (closer <= 0) return closer < 0 ? nullptr : FailAt(self, end_i - 1);
  return children.Leaf(self, end_i - 1).Node(Roster::kSequencePatternNode);
}

PyObject* NodeForMappingPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (start_i + 1 >= end_i) return TokAt(self, start_i) ? FailAt(self, start_i) : nullptr;
  Children children;
  children.Leaf(self, start_i);
  Py_ssize_t start = start_i + 1;
  while (start < end_i - 1 && children.ok()) {
    const Py_ssize_t comma = Find(self, ",", start, end_i - 1);
    if (comma == -2) return nullptr;
    const Py_ssize_t end = comma >= 0 ? comma : end_i - 1;
    const Py_ssize_t colon = Find(self, ":", start, end);
    if (colon == -2) return nullptr;
    if (colon >= 0) {
      children.Pattern(self, start, colon).Leaf(self, colon).Pattern(self, colon + 1, end);
    } else {
      // An entry without a colon has to start with "**"; "{a}" fails at "a".
      const int rest = TokIs(self, start, "**");
      if (rest <= 0) return rest < 0 ? nullptr : FailAt(self, start);
      children.Leaf(self, start).Pattern(self, start + 1, end);
    }
    start = end + 1;
  }
  if (!children.ok()) return nullptr;
  const int closed = TokIs(self, end_i - 1, "}");
  if (closed <= 0) return closed < 0 ? nullptr : FailAt(self, end_i - 1);
  return children.Leaf(self, end_i - 1).Node(Roster::kMappingPatternNode);
}

PyObject* NodeForClassPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  const Py_ssize_t open = Find(self, "(", start_i, end_i);
  if (open == -2) return nullptr;
  if (open < 0) return TokAt(self, start_i) ? FailAt(self, start_i) : nullptr;
  Children children;
  // For "a.B(x, y=1)" open is 3: tokens 0 to 2 make the dotted name and the arguments start at
  // token 4.
  children.Add(self->ops->_NodeForDottedNameValue(self, start_i, open)).Leaf(self, open);
  Py_ssize_t start = open + 1;
  while (start < end_i - 1 && children.ok()) {
    const Py_ssize_t comma = Find(self, ",", start, end_i);
    if (comma == -2) return nullptr;
    const Py_ssize_t end = comma >= 0 ? comma : end_i - 1;
    const Py_ssize_t equal = Find(self, "=", start, end);
    if (equal == -2) return nullptr;
    if (equal < 0) {
      children.Pattern(self, start, end);
    } else if (equal != start + 1) {
      // The "=" has to be the second token of its argument, so "C(a.b=1)" fails at the "=".
      return FailAt(self, equal);
    } else {
      Children keyword;
      // If the inner builder failed, Node gives nullptr and Add passes the failure on to children,
      // with the exception kept.
      children.Add(keyword.Leaf(self, start).Leaf(self, equal).Pattern(self, equal + 1, end)
                       .Node(Roster::kClassArgumentPatternNode));
    }
    if (comma >= 0) children.Leaf(self, comma);
    start = end + 1;
  }
  if (!children.ok()) return nullptr;
  const int closed = TokIs(self, end_i - 1, ")");
  if (closed <= 0) return closed < 0 ? nullptr : FailAt(self, end_i - 1);
  return children.Node(Roster::kClassPatternNode);
}

PyObject* NodeForDottedNameValue(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  Children children;
  // Flips after each token, so names and dots must alternate: it ends false after "a.b" and true
  // after "a.", which is an error.
  bool want_name = true;
  for (Py_ssize_t i = start_i; i < end_i; ++i) {
    const int type = TokType(self, i);
    if (type < 0) return nullptr;
    if (type != (want_name ? parsetools::kNAME : parsetools::kDOT)) return FailAt(self, i);
    if (!children.Leaf(self, i).ok()) return nullptr;
    want_name = !want_name;
  }
  // An empty range, or one that ends with a dot.
  if (end_i <= start_i || want_name) return FailAt(self, end_i - 1);
  return children.Node(Roster::kExpression);
}

PyObject* NodeForNumberPattern(CMatchCaseStatementParser* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  Children children;
  Py_ssize_t i = start_i;
  const int signed_first = IsSign(self, i);
  if (signed_first < 0) return nullptr;
  if (signed_first) children.Leaf(self, i++);
  const auto number_at = [&](Py_ssize_t at) -> bool {
    const int type = TokType(self, at);
    if (type < 0) return false;
    // FailAt gives nullptr, which turns into false here.
    if (type != parsetools::kNUMBER) return FailAt(self, at);
    return children.Leaf(self, at).ok();
  };
  if (!number_at(i)) return nullptr;
  Py_ssize_t end = i + 1;
  // For "-1" this looks at token end_i, just past the range, so the line must have a token after
  // the pattern.
  const int complex_part = IsSign(self, i + 1);
  if (complex_part < 0) return nullptr;
  if (complex_part) {
    if (!children.Leaf(self, i + 1).ok() || !number_at(i + 2)) return nullptr;
    end = i + 3;
  }
  // The parts read must fill the range exactly. "1+2j" gives end 3 and passes; "1 2" stops with
  // end 1 and fails at the second number.
  if (end != end_i) return FailAt(self, end);
  return children.Node(Roster::kPatternNode);
}

}  // namespace zorezive::treeprobe
