// Type equivalents of value expressions: typed literals for literals and
// displays, string instances, plain equivalents for names and chains, and
// expression equivalents for operator expressions, with element trailers.
#include <string_view>

#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/walk/statements.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
namespace nf = namefacts_api;

namespace {

// The longest operator-expression text that gets an equivalent.
constexpr Py_ssize_t kMaxExpressionText = 120;

// Returns a new reference, or null with an error set. The text may be None, which callers pass
// when a literal is to carry its type without its text.
PyObject* Literal(const char* type_name, PyObject* text) {
  const PyRef name = PyRef::Steal(PyUnicode_FromString(type_name));
  return name ? nf::BuildLiteralInfo(name.get(), text) : nullptr;
}

// text + trailer, when both are there (a new reference; None stays None).
PyObject* WithTrailer(PyObject* text, PyObject* trailer) {
  // Takes over the caller's reference to text on every path. The early return hands that same
  // reference back, and the other path releases it once the joined bytes exist, so a caller must
  // not release text itself. For example, b"foo" and b"()" give b"foo()".
  if (!text || text == Py_None || trailer == Py_None) return text;
  const PyRef owned = PyRef::Steal(text);
  return ConcatBytes({owned.get(), trailer});
}

// The typed-literal info of an instance of the literal's string type.
PyObject* StringInstanceName(CNodeWalker* self, PyObject* literal) {
  // Bytes are asked about first, and the unicode question is put just to literals that are not
  // bytes. The unicode constant is chosen for Python 2 lines alone, so with _fPy3 set a u""
  // literal gets the same name as a plain one.
  const api::CStringLiteralOps* const ops = TableOf<api::CStringLiteralOps>(AsNode(literal));
  const int is_bytes = ops->IsBytes(AsNode(literal));
  if (is_bytes == kTruthFailed) return nullptr;
  const char* constant = "kStringInstanceName";
  if (is_bytes) {
    constant = "kBytesInstanceName";
  } else {
    const int is_unicode = ops->IsUnicode(AsNode(literal));
    if (is_unicode == kTruthFailed) return nullptr;
    if (is_unicode && !self->_fPy3) constant = "kUnicodeInstanceName";
  }
  // InstanceName lends its object, so the caller gets a reference of its own.
  PyObject* const name = statements::InstanceName(constant);
  return name ? NewRef(name) : nullptr;
}

// With _fIncludeExprText off the answer is the bare instance name. Otherwise it is the name, one
// blank and the encoded literal. A null name leaves through the first return with its error still
// set.
PyObject* StringEquiv(CNodeWalker* self, PyObject* literal) {
  const PyRef name = PyRef::Steal(StringInstanceName(self, literal));
  if (!name || !self->_fIncludeExprText) return name.NewRef();
  const PyRef text = PyRef::Steal(nf::EncodeStringLiteral(AsNode(literal)->fText));
  return text ? ConcatBytes({name.get(), BytesOf(" "), text.get()}) : nullptr;
}

// The sign is null for a bare number and the factor's operator text for a signed one. The sign "-"
// and the number text "5" give the text "-5" under the type int. Whatever IsFloat denies is called
// int.
PyObject* NumberEquiv(CNodeWalker* self, PyObject* number, PyObject* sign) {
  const int is_float = TableOf<api::CNumberLiteralOps>(AsNode(number))->IsFloat(AsNode(number));
  if (is_float == kTruthFailed) return nullptr;
  const char* const type_name = is_float ? "float" : "int";
  if (!self->_fIncludeExprText) return Literal(type_name, Py_None);
  const PyRef text =
      sign ? PyRef::Steal(PyUnicode_Concat(sign, AsNode(number)->fText)) : PyRef::Borrow(AsNode(number)->fText);
  return text ? Literal(type_name, text.get()) : nullptr;
}

// Rows of a bracketed atom: displays, tuples, parentheses, adjacent strings.
PyObject* AtomEquiv(CNodeWalker* self, PyObject* atom, PyObject* trailer) {
  const bool has_trailer = trailer != Py_None;
  const PyRef bracket = PyRef::Steal(TableOf<api::CAtomOps>(AsNode(atom))->GetInitialBracket(AsNode(atom)));
  if (!bracket) return nullptr;
  if (TextEquals(bracket.get(), "[") || TextEquals(bracket.get(), "{")) {
    // A display followed by a trailer, as in [1, 2][0], has no equivalent: its type says nothing
    // about the element's. The test comes before the text is built, so no work is wasted on it.
    if (has_trailer) return NewNone();
    const char* type_name = "list";
    if (TextEquals(bracket.get(), "{")) {
      const int is_set = IsSetLiteral(atom);
      if (is_set == kTruthFailed) return nullptr;
      type_name = is_set ? "set" : "dict";
    }
    // The text is asked for as literal only, with simple parentheses dropped. A None text is still
    // a valid answer here and gives a literal that names its type alone.
    const PyRef text = PyRef::Steal(NodeText(self, atom, false, true, true));
    return text ? Literal(type_name, text.get()) : nullptr;
  }
  if (TextEquals(bracket.get(), "(")) {
    // ((x)) is whatever (x) is: the inner atom answers, so that a run of
    // parentheses is read once, not once per level.
    PyObject* const inner = NativeCount(atom) == 3 ? ChildOf(atom, 1) : nullptr;
    if (IsA(inner, Roster::kAtom) && ChildCount(AsNode(atom)) == 3) {
      // Only an inner atom that itself opens with "(" is delegated here. Another inner atom, such
      // as the list in ([1]), goes on to the tuple test below and is reached by the last return of
      // this branch.
      const PyRef inner_bracket =
          PyRef::Steal(TableOf<api::CAtomOps>(AsNode(inner))->GetInitialBracket(AsNode(inner)));
      if (!inner_bracket) return nullptr;
      if (TextEquals(inner_bracket.get(), "(")) return self->ops->_TypeEquivForNode(self, inner, trailer);
    }
    // The tuple test must come before the parentheses are stripped, since (1,) is a value of its
    // own and not a grouping of 1.
    const int is_tuple = IsTupleLiteral(atom);
    if (is_tuple == kTruthFailed) return nullptr;
    if (is_tuple) {
      if (has_trailer) return NewNone();
      const PyRef text = PyRef::Steal(NodeText(self, atom));
      return text ? Literal("tuple", text.get()) : nullptr;
    }
    // Three children are the two parentheses and one node between them. Any other count has no
    // single inner node to ask, so the answer is None.
    if (ChildCount(AsNode(atom)) != 3) return NewNone();
    // The trailer moves inward with the node: (a) with the trailer .b is answered as a with .b.
    // The call goes through the table, so a subclass's own operation is used for the inner node
    // too.
    return self->ops->_TypeEquivForNode(self, ChildOf(atom, 1), trailer);
  }
  // Adjacent literals such as "a" "b" form one string whose type is taken from the first piece.
  // The answer is the instance name without any text, even when _fIncludeExprText is set.
  const int adjacent = TableOf<api::CAtomOps>(AsNode(atom))->IsTwoPlusStringLiterals(AsNode(atom));
  if (adjacent == kTruthFailed) return nullptr;
  if (adjacent) {
    if (has_trailer) return NewNone();
    const PyRef first = PyRef::Steal(AsNode(atom)->ops->GetChild(AsNode(atom), 0));
    if (!first) return nullptr;
    if (!IsA(first.get(), Roster::kStringLiteral)) return NewNone();
    return StringInstanceName(self, first.get());
  }
  return WithTrailer(NodeText(self, atom), trailer);
}

// An unbracketed tuple (1, 2): its text in parentheses.
PyObject* TupleEquiv(CNodeWalker* self, PyObject* node) {
  // The text "1, 2" becomes "(1, 2)", and an empty text becomes "( )". A None text skips the
  // wrapping and reaches Literal as it is.
  PyRef text = PyRef::Steal(NodeText(self, node));
  if (!text) return nullptr;
  if (text.get() != Py_None) {
    // The right side is built in full before the assignment drops the old text, which ConcatBytes
    // is still reading.
    text = PyRef::Steal(PyBytes_GET_SIZE(text.get()) == 0 ? PyBytes_FromString("( )")
                                                          : ConcatBytes({BytesOf("("), text.get(), BytesOf(")")}));
    if (!text) return nullptr;
  }
  return Literal("tuple", text.get());
}

// A factor such as -5 when its operand is a number: 1 with *out set, 0 when
// the factor is something else.
int SignedNumberEquiv(CNodeWalker* self, PyObject* factor, PyObject* trailer, PyObject** out) {
  // The result -1 means an error is set. Both -x and ~5 give 0, the first for its operand and the
  // second for its operator, and the caller later treats them as operator expressions. A signed
  // number with a trailer counts as handled, with None as its answer.
  const PyRef sign = PyRef::Steal(TableOf<api::CFactorExprOps>(AsNode(factor))->GetUnaryOperator(AsNode(factor)));
  if (!sign) return -1;
  if (!TextEquals(sign.get(), "+") && !TextEquals(sign.get(), "-")) return 0;
  const PyRef operand = PyRef::Steal(AsNode(factor)->ops->GetChild(AsNode(factor), 1));
  if (!operand) return -1;
  if (!IsA(operand.get(), Roster::kNumberLiteral)) return 0;
  *out = trailer != Py_None ? NewNone() : NumberEquiv(self, operand.get(), sign.get());
  return *out ? 1 : -1;
}

// The text of a head and its trailers + trailer.
template <class Ops>
PyObject* ChainEquiv(CNodeWalker* self, PyObject* node, PyObject* trailer) {
  // Serves both node classes that hold a head atom and trailers, each through its own table. The
  // trailers are not asked for when the atom could not be had, so the first error is the one
  // reported.
  const Ops* const ops = TableOf<Ops>(AsNode(node));
  const PyRef atom = PyRef::Steal(ops->GetAtom(AsNode(node)));
  const PyRef trailers = atom ? PyRef::Steal(ops->GetTrailers(AsNode(node))) : PyRef();
  return trailers ? WithTrailer(AtomPlusTrailersText(self, atom.get(), trailers.get()), trailer) : nullptr;
}

// ":O" + the expression's text + trailer, or None past the bound.
PyObject* OperatorEquiv(CNodeWalker* self, PyObject* node, PyObject* trailer) {
  // The last argument asks for parentheses around an operator when a trailer follows. Without them
  // the trailer would seem to belong to the last operand: (a + b).c would read as a + b.c.
  const PyRef text = PyRef::Steal(NodeText(self, node, false, true, false, trailer != Py_None));
  if (!text || text.get() == Py_None) return text.NewRef();
  // The bound applies to the bytes of the expression alone, before prefix and trailer are added. A
  // text of 120 bytes passes and one of 121 gives None.
  if (PyBytes_GET_SIZE(text.get()) > kMaxExpressionText) return NewNone();
  return trailer != Py_None ? ConcatBytes({*nf::kExpressionEquivPrefix, text.get(), trailer})
                            : ConcatBytes({*nf::kExpressionEquivPrefix, text.get()});
}

// Rows for leaves: None, True, False, numbers, strings. 0 when the node is
// none of these.
int LeafEquiv(CNodeWalker* self, PyObject* node, PyObject* trailer, PyObject** out) {
  // Returns 1 with *out set, 0 for a leaf of another kind such as a plain name, and -1 with an
  // error set. A literal with a trailer is handled, but its equivalent is None.
  PyObject* const text = AsNode(node)->fText;
  const bool none = TextEquals(text, "None"), truth = TextEquals(text, "True") || TextEquals(text, "False");
  const bool number = IsA(node, Roster::kNumberLiteral), string = IsA(node, Roster::kStringLiteral);
  if (!none && !truth && !number && !string) return 0;
  if (trailer != Py_None) {
    *out = NewNone();
  } else if (none) {
    *out = Literal("None", text);
  } else if (truth) {
    // The bool info is put together here from the typed-literal prefix, "bool: " and the word
    // itself, and does not pass through Literal. It keeps its text whatever _fIncludeExprText
    // says.
    const PyRef utf8 = PyRef::Steal(textkit_api::AsUtf8(text, 0, textkit_api::kToEnd));
    *out = utf8 ? ConcatBytes({*nf::kTypedLiteralPrefix, BytesOf("bool: "), utf8.get()}) : nullptr;
  } else {
    *out = number ? NumberEquiv(self, node, nullptr) : StringEquiv(self, node);
  }
  return *out ? 1 : -1;
}

}  // namespace

PyObject* TypeEquivForNode(CNodeWalker* self, PyObject* node, PyObject* extra_trailer) {
  const RecursionGuard guard(" in _TypeEquivForNode");  // parentheses nest equivalents
  if (!guard) return nullptr;
  // An empty trailer, or one that is not bytes, is turned into None once here, so the helpers need
  // to compare with None alone.
  PyObject* const trailer =
      extra_trailer != Py_None && PyBytes_Check(extra_trailer) && PyBytes_GET_SIZE(extra_trailer) > 0 ? extra_trailer
                                                                                                      : Py_None;
  if (node == Py_None) return NodeText(self, node, true);  // the converter's error for an absent node
  if (!CheckNode(node, false)) return nullptr;  // a child a script put in a tree, or an override's answer
  if (IsA(node, Roster::kAtom)) return AtomEquiv(self, node, trailer);
  if (IsA(node, Roster::kTestListStarExpr)) {
    // A list of this class that is not a tuple is not answered here; it falls through to the later
    // rows.
    const int is_tuple = TableOf<api::CTestListStarExprOps>(AsNode(node))->IsTuple(AsNode(node));
    if (is_tuple == kTruthFailed) return nullptr;
    if (is_tuple) return trailer != Py_None ? NewNone() : TupleEquiv(self, node);
  }
  PyObject* answer = nullptr;
  if (IsA(node, Roster::kFactorExpr)) {
    // Signed numbers must be tried before the operator row below, which would otherwise take -5 as
    // an expression and not as an int literal.
    const int signed_number = SignedNumberEquiv(self, node, trailer, &answer);
    if (signed_number != 0) return signed_number < 0 ? nullptr : answer;
  }
  if (AsNode(node)->fChildren == Py_None) {
    const int leaf = LeafEquiv(self, node, trailer, &answer);
    if (leaf != 0) return leaf < 0 ? nullptr : answer;
  }
  if (IsA(node, Roster::kPower)) {
    const PyRef exponent = PyRef::Steal(TableOf<api::CPowerOps>(AsNode(node))->GetExponentNode(AsNode(node)));
    if (!exponent) return nullptr;
    // A real power such as a ** b gets no equivalent. A power node without an exponent is just an
    // atom with trailers and is read as a chain.
    if (exponent.get() != Py_None) return NewNone();
    return ChainEquiv<api::CPowerOps>(self, node, trailer);
  }
  if (IsA(node, Roster::kAtomExpr)) return ChainEquiv<api::CAtomExprOps>(self, node, trailer);
  if (IsA(node, Roster::kOperatorExpression) || IsA(node, Roster::kFactorExpr))
    return OperatorEquiv(self, node, trailer);
  // Everything else is read in the dotted-name mode of the converter, so a node that has no such
  // text keeps the converter's None, and WithTrailer adds nothing to it.
  return WithTrailer(NodeText(self, node, true), trailer);
}

// Builds the expression from its terms' equivalents, not from its source text, by collecting terms
// and operators in order and joining them with blanks. One term or operator without an answer
// makes the whole result None.
PyObject* TypeEquivForOperatorExpression(CNodeWalker* self, PyObject* op_expr) {
  if (!self->_fIncludeOperatorExpressions || op_expr == Py_None) return NewNone();
  const api::COperatorExpressionOps* const ops = TableOf<api::COperatorExpressionOps>(AsNode(op_expr));
  const int64_t count = ops->GetTermCount(AsNode(op_expr));
  if (count == 0) return NewNone();
  // A one-term expression (not x) has its operator in front.
  int64_t op_index = count == 1 ? 0 : -1;
  const std::string_view literal_prefix = statements::BytesView(*nf::kTypedLiteralPrefix);
  const PyRef parts = PyRef::Steal(PyList_New(0));
  if (!parts) return nullptr;
  for (int64_t i = 0; i < count; ++i) {
    // The index runs one behind the term for two or more terms. For a + b it is -1 at term 0, so
    // no operator is added, then 0 at term 1, which gives a, +, b. For not x it starts at 0, which
    // gives not, x.
    if (op_index != -1) {
      const PyRef op = PyRef::Steal(ops->GetOperatorStr(AsNode(op_expr), op_index));
      if (!op || op.get() == Py_None) return op.NewRef();
      const PyRef utf8 = PyRef::Steal(textkit_api::AsUtf8(op.get(), 0, textkit_api::kToEnd));
      if (!utf8 || PyList_Append(parts.get(), utf8.get()) < 0) return nullptr;
    }
    const PyRef term = PyRef::Steal(ops->GetTerm(AsNode(op_expr), i));
    PyRef equiv = term ? PyRef::Steal(self->ops->_TypeEquivForNode(self, term.get(), Py_None)) : PyRef();
    // A null term or equivalent carries its error out, and a None equivalent becomes the answer
    // for the whole expression.
    if (!equiv || equiv.get() == Py_None) return equiv.NewRef();
    const std::string_view text = statements::BytesView(equiv.get());
    if (text.substr(0, literal_prefix.size()) == literal_prefix) {
      // A typed literal stands for its text: "5" of ":tint|0|: 5".
      const std::size_t blank = text.find(": ", *nf::kPrefixLen);
      // A literal recorded without its text has nothing that could stand in the expression, so the
      // whole expression has no equivalent.
      if (blank == std::string_view::npos || blank + 2 >= text.size()) return NewNone();
      const std::string_view literal = text.substr(blank + 2);
      // The view still points into the old equivalent, so the copy has to be made before the
      // assignment releases it.
      equiv = PyRef::Steal(PyBytes_FromStringAndSize(literal.data(), static_cast<Py_ssize_t>(literal.size())));
      if (!equiv) return nullptr;
    }
    if (PyList_Append(parts.get(), equiv.get()) < 0) return nullptr;
    ++op_index;
  }
  return PyObject_CallMethod(BytesOf(" "), "join", "O", parts.get());
}

}  // namespace zorezive::treeprobe
