// The node-to-text converter: CNodeToTextConverter (the interface other
// modules hold) and CNodeToTextConverterImpl, which renders a node of a
// logical line's tree back into compact source text under three options
// (bracketed text, string contents, call arguments).
#include "zorezive/treeprobe/text/nodetext.h"

#include <string>

#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/nodeops_api.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

using api::CNodeToTextConverter;
using api::CNodeToTextConverterOps;

CNodeToTextConverterImpl* AsImpl(PyObject* obj) { return vorn::As<CNodeToTextConverterImpl>(obj); }

PyObject* BytesOf(const char* text) { return PyBytes_FromString(text); }

// Encodes the whole text, from position 0 to the end.
PyObject* Utf8(PyObject* text) { return textkit_api::AsUtf8(text, 0, textkit_api::kToEnd); }

// The token text of a node's first child, borrowed; None for a node
// without children.
PyObject* FirstChildText(PyObject* node) {
  // ChildOf gives null when there is no child at that position; None takes its place so that
  // callers can compare the result without a null test.
  PyObject* const first = ChildOf(node, 0);
  return first ? AsNode(first)->fText : Py_None;
}

// namefacts.JoinTokens, looked up at every call so that the module's
// attribute is what runs.
PyObject* JoinTokens(PyObject* parts) {
  static PyObject* const key = PyUnicode_InternFromString("namefacts");  // kept for the process
  // The lookup returns null both for a missing key and for an error. The test of PyErr_Occurred
  // below tells the two apart, so that an error already set is not replaced by the AttributeError.
  PyObject* const namefacts = key ? PyDict_GetItemWithError(gState->module_dict.get(), key) : nullptr;  // borrowed
  if (!namefacts) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "namefacts");
    return nullptr;
  }
  const PyRef join = PyRef::Steal(PyObject_GetAttr(namefacts, gState->join_tokens_name.get()));
  return join ? PyObject_CallOneArg(join.get(), parts) : nullptr;
}

// ---- string literals ----

// A literal's text is written as it stands, brackets, "#" and escapes
// included, as a lone literal's is: the readers of equivalents split and
// scan with string-aware operations, and ":" and ";" are escaped on the
// way in. An f-string stays an empty literal: its value is not its text.
bool IsWritableLiteral(PyObject* text) {
  // A node's text may be None, and the PyUnicode macros below are valid for str objects alone.
  if (!PyUnicode_Check(text)) return false;
  const int kind = PyUnicode_KIND(text);
  const void* const data = PyUnicode_DATA(text);
  // Scans the prefix up to the first quote. rb'x' passes r and b and is writable; f'x' stops at
  // the f and is not; 'fine' meets its quote at once, so the f inside the string does not count.
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(text); ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c == '\'' || c == '"') return true;  // the prefix ends at the quote
    if (c == 'f' || c == 'F') return false;
  }
  return true;
}

// The caller must pass a node of the string literal class, as the table is read in that class's
// layout.
const api::CStringLiteralOps& StringOps(PyObject* literal) { return *TableOf<api::CStringLiteralOps>(AsNode(literal)); }

// The empty literal of a literal's kind: b'', u'' or ''.
PyObject* EmptyLiteral(PyObject* literal, bool bytes_too) {
  // With `bytes_too` off the bytes question is skipped, so b'x' comes out as '' and not as b''.
  // The callers turn it off when string contents are excluded, and on when contents are wanted but
  // the literal cannot be written.
  if (bytes_too) {
    const int bytes = StringOps(literal).IsBytes(AsNode(literal));
    // The failure value has to be caught before the plain truth test below, which would otherwise
    // take it for an answer.
    if (bytes == kTruthFailed) return nullptr;
    if (bytes) return BytesOf("b''");
  }
  const int unicode = StringOps(literal).IsUnicode(AsNode(literal));
  if (unicode == kTruthFailed) return nullptr;
  return BytesOf(unicode ? "u''" : "''");
}

// Contents off gives an empty literal. Contents on gives the literal as written, or, for an
// f-string, an empty literal that keeps a bytes or unicode prefix.
PyObject* TextForStringLiteral(CNodeToTextConverterImpl* self, PyObject* literal) {
  if (!self->_fIncludeStringContents) return EmptyLiteral(literal, false);
  PyObject* const text = AsNode(literal)->fText;
  if (IsWritableLiteral(text)) return namefacts_api::EncodeStringLiteral(text);
  return EmptyLiteral(literal, true);
}

// A run of adjacent literals ('a' 'b') written whole, the literals joined by
// one blank; when one of them cannot be written, or contents are off, the
// empty literal of the first one's kind.
PyObject* TextForAdjacentLiterals(CNodeToTextConverterImpl* self, PyObject* children) {
  // Safe to read without a size test because AllStringLiterals, which guards the one call, refuses
  // an empty list.
  PyObject* const first = PyList_GET_ITEM(children, 0);
  if (!self->_fIncludeStringContents) return EmptyLiteral(first, false);
  std::string out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    PyObject* const text = AsNode(PyList_GET_ITEM(children, i))->fText;
    // One literal that cannot be written drops the whole run, including what `out` has gathered:
    // 'a' f'{b}' becomes '' and not a half-written pair.
    if (!IsWritableLiteral(text)) return EmptyLiteral(first, true);
    const PyRef encoded = PyRef::Steal(namefacts_api::EncodeStringLiteral(text));
    if (!encoded) return nullptr;
    // The blank goes before each literal but the first, so 'a' "b" keeps its quotes and has a
    // single blank between the two.
    if (i > 0) out += ' ';
    out.append(PyBytes_AS_STRING(encoded.get()), PyBytes_GET_SIZE(encoded.get()));
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

bool AllStringLiterals(PyObject* children) {
  // None must be ruled out before the size macro, which expects a list. An empty list answers
  // false, as there would be no first literal to take the kind from.
  if (children == Py_None || PyList_GET_SIZE(children) == 0) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    if (!IsA(PyList_GET_ITEM(children, i), Roster::kStringLiteral)) return false;
  }
  return true;
}

// ---- nodes ----

PyObject* TextForNodeImpl(CNodeToTextConverterImpl* self, PyObject* node, int dotted_name_only,
                          int discard_simple_parens, int literal_only, int add_parens_if_operator);

// A leaf: a name, a number as written, a keyword or a string literal.
PyObject* TextForLeaf(CNodeToTextConverterImpl* self, PyObject* node, int dotted_name_only, int literal_only) {
  // The options filter leaves by kind. With dotted_name_only a name passes, while a number,
  // keyword or string gives None. With literal_only a name must be in named_literals, while the
  // other kinds go through untouched.
  const bool name = IsA(node, Roster::kNameLiteral);
  if (dotted_name_only && !name) return NewNone();
  PyObject* const text = AsNode(node)->fText;
  if (literal_only && name) {
    const int named = PySet_Contains(gState->named_literals.get(), text);
    // PySet_Contains answers -1 on an error, which is not the same as absent: the first returns
    // null with the exception, the second None.
    if (named < 0) return nullptr;
    if (!named) return NewNone();
  }
  if (IsA(node, Roster::kStringLiteral)) return TextForStringLiteral(self, node);
  return Utf8(text);
}

// Every child rendered and the texts joined; in parentheses when asked for
// and the node has more than one child.
PyObject* TextForCompound(CNodeToTextConverterImpl* self, PyObject* node, int literal_only,
                          int add_parens_if_operator) {
  // Operator expressions and other composite nodes have no short form, so with bracket text off a
  // node such as a + b has no text at all.
  if (!self->_fIncludeBracketText) return NewNone();
  // Held for the loop: a script override called inside may hand the node
  // back to the pools, which drops its list.
  const PyRef held = PyRef::Borrow(AsNode(node)->fChildren);
  PyObject* const children = held.get();
  if (!PyList_Check(children)) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return nullptr;
  }
  // The count is fixed before the loop because `parts` is built to this size and must be filled
  // completely before it is joined.
  const Py_ssize_t n = PyList_GET_SIZE(children);
  const PyRef parts = PyRef::Steal(PyList_New(n));
  if (!parts) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The list's size is read again on each pass. Should the list have shrunk, None takes the
    // missing child's place and the pass ends in an error, not in a read past the end.
    PyObject* const child = i < PyList_GET_SIZE(children) ? PyList_GET_ITEM(children, i) : Py_None;
    if (!CheckNode(child, false)) return nullptr;
    PyObject* const text = TextForNodeImpl(self, child, 0, 0, literal_only, 0);
    // One child without text leaves the whole node without text. `text` is an owned reference, so
    // returning the None hands it to the caller correctly, and `parts` can be dropped with slots
    // still empty.
    if (!text || text == Py_None) return text;
    // The list takes over the reference to `text`, so it is not released here.
    PyList_SET_ITEM(parts.get(), i, text);
  }
  PyRef joined = PyRef::Steal(JoinTokens(parts.get()));
  // Without the parentheses the joined object is returned whatever its type. A single child gets
  // no parentheses, since there is no operator to group.
  if (!joined || !add_parens_if_operator || n <= 1) return joined.release();
  // JoinTokens is looked up as a module attribute and may have been replaced, so its result is
  // checked before the bytes macros read it.
  if (!PyBytes_Check(joined.get())) {
    PyErr_Format(PyExc_TypeError, "JoinTokens gave %.200s, not bytes", Py_TYPE(joined.get())->tp_name);
    return nullptr;
  }
  std::string out = "(";
  out.append(PyBytes_AS_STRING(joined.get()), PyBytes_GET_SIZE(joined.get()));
  out += ')';
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// A bracketed display, a run of adjacent string literals or another atom.
PyObject* TextForAtom(CNodeToTextConverterImpl* self, PyObject* node, int literal_only, int add_parens_if_operator) {
  // GetInitialBracket returns a new reference, and null means failure. An atom may also have no
  // bracket, as a run of string literals does, so the comparisons below simply fail to match
  // there.
  const PyRef bracket = PyRef::Steal(TableOf<api::CAtomOps>(AsNode(node))->GetInitialBracket(AsNode(node)));
  if (!bracket) return nullptr;
  PyObject* const children = AsNode(node)->fChildren;
  // With bracket text off, a display keeps its kind and loses its contents: [1, 2] becomes [] and
  // {1: 2} becomes {}. Parentheses are not shortened here; they go on to the tests below.
  if (!self->_fIncludeBracketText) {
    if (TextEquals(bracket.get(), "{")) return BytesOf("{}");
    if (TextEquals(bracket.get(), "[")) return BytesOf("[]");
  }
  // Comes before the parenthesis test and the compound case, because adjacent literals follow the
  // string contents option and have a text even when bracket text is off.
  if (AllStringLiterals(children)) return TextForAdjacentLiterals(self, children);
  // Exactly two children, the opening and the closing bracket, make the empty tuple. It is written
  // with a blank inside, or has no text when bracket text is off.
  if (TextEquals(bracket.get(), "(") && NativeCount(node) == 2 && ChildTextIs(node, 1, ")")) {
    return self->_fIncludeBracketText ? BytesOf("( )") : NewNone();
  }
  return TextForCompound(self, node, literal_only, add_parens_if_operator);
}

PyObject* AtomPlusTrailers(CNodeToTextConverterImpl* self, PyObject* atom, PyObject* trailers, int dotted_name_only,
                           int discard_simple_parens, int literal_only);

// A head and its trailers, read through the node's table.
template <class Ops>
PyObject* TextForChain(CNodeToTextConverterImpl* self, PyObject* node, int dotted_name_only,
                       int discard_simple_parens, int literal_only) {
  // Ops must match the node's class. CAtomExprOps and CPowerOps both offer GetAtom and
  // GetTrailers, which is all that this template needs from them.
  const Ops& ops = *TableOf<Ops>(AsNode(node));
  const PyRef atom = PyRef::Steal(ops.GetAtom(AsNode(node)));
  // The trailers are asked for only after the atom came back, so the single test below covers both
  // failures and no accessor runs with an exception pending.
  const PyRef trailers = atom ? PyRef::Steal(ops.GetTrailers(AsNode(node))) : PyRef();
  if (!trailers) return nullptr;
  return AtomPlusTrailers(self, atom.get(), trailers.get(), dotted_name_only, discard_simple_parens, literal_only);
}

// Sorts the node by kind, and the order matters: leaves first, then chains, then the dotted-name
// cut-off, then atoms and other compounds. Returns a new reference: bytes, None for a node that
// the options leave without text, or null with an exception set. add_parens_if_operator reaches
// just the atom and compound cases; leaves and chains ignore it.
PyObject* TextForNodeImpl(CNodeToTextConverterImpl* self, PyObject* node, int dotted_name_only,
                          int discard_simple_parens, int literal_only, int add_parens_if_operator) {
  const RecursionGuard guard(" in TextForNode");  // every nesting of the text passes here
  if (!guard) return nullptr;
  if (node == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fText'");
    return nullptr;
  }
  // Holds a reference to whichever node is being rendered. When the parentheses are dropped below,
  // `node` points at the inner node, and this reference keeps it alive until the return.
  PyRef unwrapped = PyRef::Borrow(node);
  if (discard_simple_parens && IsA(node, Roster::kAtom)) {
    unwrapped = PyRef::Steal(DropSimpleParens(node));
    if (!unwrapped || !CheckNode(unwrapped.get(), false)) return nullptr;
    node = unwrapped.get();
  }
  // A node with text of its own is a leaf, so the cases below deal with nodes whose content is in
  // their children.
  if (AsNode(node)->fText != Py_None) return TextForLeaf(self, node, dotted_name_only, literal_only);
  if (IsA(node, Roster::kAtomExpr)) {
    return TextForChain<api::CAtomExprOps>(self, node, dotted_name_only, discard_simple_parens, literal_only);
  }
  if (IsA(node, Roster::kPower)) {
    // A power with an exponent is an operator expression: written whole
    // below, never as its head alone.
    const PyRef exponent = PyRef::Steal(TableOf<api::CPowerOps>(AsNode(node))->GetExponentNode(AsNode(node)));
    if (!exponent) return nullptr;
    // x.y as a power node has no exponent and is rendered as head plus trailers. x ** 2 has one
    // and falls through, to None under dotted_name_only or else to the compound case.
    if (exponent.get() == Py_None) {
      return TextForChain<api::CPowerOps>(self, node, dotted_name_only, discard_simple_parens, literal_only);
    }
  }
  // Stands after the chain cases because a name.name chain is the one composite form that counts
  // as a dotted name.
  if (dotted_name_only) return NewNone();
  if (AsNode(node)->fChildren == Py_None) {  // a node with neither text nor children
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return nullptr;
  }
  if (IsA(node, Roster::kAtom)) return TextForAtom(self, node, literal_only, add_parens_if_operator);
  return TextForCompound(self, node, literal_only, add_parens_if_operator);
}

// ---- trailers ----

// The name of a ".name" trailer (str), borrowed, or None.
PyObject* DotName(PyObject* trailer) {
  PyObject* const children = AsNode(trailer)->fChildren;
  // A ".name" trailer has two children, the dot and the name. The size is tested before child 1 is
  // read, as PyList_GET_ITEM does no bounds check.
  if (PyList_GET_SIZE(children) != 2) return Py_None;
  PyObject* const name = PyList_GET_ITEM(children, 1);
  return IsA(name, Roster::kNameLiteral) ? AsNode(name)->fText : Py_None;
}

// The node between a call's or subscript's brackets, borrowed, or None.
PyObject* NestedNode(PyObject* trailer) {
  PyObject* const children = AsNode(trailer)->fChildren;
  // (x) has three children and yields the middle one; () has two and yields None, which the caller
  // treats as nothing to write.
  return PyList_GET_SIZE(children) == 3 ? PyList_GET_ITEM(children, 1) : Py_None;
}

// Appends to `out` and leaves the reference with the caller. The type check matters because the
// text may come from a replaced JoinTokens, and the macros below expect bytes.
bool AppendBytes(std::string& out, PyObject* text) {
  if (!PyBytes_Check(text)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(text)->tp_name);
    return false;
  }
  out.append(PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text));
  return true;
}

// "(" or "[", the nested node's text when `include` is set, then `close`.
bool AppendBracketed(CNodeToTextConverterImpl* self, std::string& out, PyObject* trailer, bool include, char open,
                     char close, int literal_only) {
  // The brackets are written whether or not the contents are, so f(x) with argument text off
  // becomes f() and can still be told from the bare name f.
  out += open;
  PyObject* const nested = include ? NestedNode(trailer) : Py_None;
  if (nested != Py_None) {
    const PyRef text = PyRef::Steal(TextForNodeImpl(self, nested, 0, 1, literal_only, 0));
    // A nested node without text leaves the brackets empty and does not spoil the chain. With
    // argument text on and bracket text off, f(a + b) becomes f(), since the compound inside gives
    // None.
    if (!text || (text.get() != Py_None && !AppendBytes(out, text.get()))) return false;
  }
  out += close;
  return true;
}

PyObject* AtomPlusTrailers(CNodeToTextConverterImpl* self, PyObject* atom, PyObject* trailers, int dotted_name_only,
                           int discard_simple_parens, int literal_only) {
  if (!PyList_Check(trailers)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to list", Py_TYPE(trailers)->tp_name);
    return nullptr;
  }
  const Py_ssize_t n = PyList_GET_SIZE(trailers);
  if (n > 0) discard_simple_parens = 0;  // (a).b keeps its parentheses
  // The head is rendered under the same options, so with dotted_name_only a head that is not a
  // name makes the whole chain None.
  PyObject* const head = TextForNodeImpl(self, atom, dotted_name_only, discard_simple_parens, literal_only, 0);
  // Without trailers the head is the whole answer, and its reference passes to the caller. That is
  // why `owned_head` takes it over only after this line.
  if (!head || head == Py_None || n == 0) return head;
  const PyRef owned_head = PyRef::Steal(head);
  std::string out;
  if (!AppendBytes(out, head)) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const trailer = PyList_GET_ITEM(trailers, i);
    if (!IsNode(trailer)) {
      PyErr_SetString(PyExc_ValueError, "Bad trailer node");
      return nullptr;
    }
    PyObject* const first = FirstChildText(trailer);
    const bool dot = TextEquals(first, ".");
    // A call or a subscript ends the search for a dotted name: a.b passes, a.b() and a[0].b give
    // None.
    if (dotted_name_only && !dot) return NewNone();
    if (dot) {
      // An attribute is not a literal, so with literal_only a single dot makes the chain None,
      // even when the head was accepted.
      if (literal_only) return NewNone();
      PyObject* const name = DotName(trailer);
      if (name != Py_None) {
        const PyRef utf8 = PyRef::Steal(Utf8(name));
        if (!utf8) return nullptr;
        out += '.';
        if (!AppendBytes(out, utf8.get())) return nullptr;
      }
    } else if (TextEquals(first, "(")) {
      // Calls and subscripts follow different options: the arguments of f(x) depend on
      // _fIncludeArgText, the index of x[i] on _fIncludeBracketText. With both off these become
      // f() and x[].
      if (!AppendBracketed(self, out, trailer, self->_fIncludeArgText, '(', ')', literal_only)) return nullptr;
    } else if (TextEquals(first, "[")) {
      if (!AppendBracketed(self, out, trailer, self->_fIncludeBracketText, '[', ']', literal_only)) return nullptr;
    } else {
      PyErr_SetString(PyExc_ValueError, "Bad trailer node");
      return nullptr;
    }
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// ---- tables ----

vorn::Overridable gTextForNode{"TextForNode"};

// A script subclass's TextForNode, called with the node and the three
// options; empty when the class has none. False with an error set.
bool FindTextOverride(PyObject* self, PyTypeObject* native, PyRef& method) {
  return gTextForNode.Find(self, native, method);
}

PyObject* CallTextOverride(const PyRef& method, PyObject* node, int d, int p, int l) {
  // PyBool_FromLong gives new references while `node` is borrowed from the caller, so the loop
  // below starts at 1 and releases just the three bools.
  PyObject* const args[] = {node, PyBool_FromLong(d), PyBool_FromLong(p), PyBool_FromLong(l)};
  PyObject* const result = PyObject_Vectorcall(method.get(), args, 4, nullptr);
  for (int i = 1; i < 4; ++i) Py_DECREF(args[i]);
  return result;
}

// Entry for objects whose table is the interface's own. A script subclass's method is called if
// there is one, otherwise the answer is None. A failed search returns null and must not be taken
// for a missing method.
PyObject* InterfaceTextForNode(CNodeToTextConverter* self, PyObject* node, int d, int p, int l) {
  PyRef method;
  if (!FindTextOverride(AsObject(self), vorn::AsType(gState->converter_class), method)) return nullptr;
  return method ? CallTextOverride(method, node, d, p, l) : NewNone();
}

// The override is looked for here, at the entry from other modules. Nested nodes go straight to
// TextForNodeImpl, so a script override sees the outermost node and not the children.
PyObject* ImplInterfaceTextForNode(CNodeToTextConverter* self, PyObject* node, int d, int p, int l) {
  PyRef method;
  if (!FindTextOverride(AsObject(self), vorn::AsType(gState->converter_impl_class), method)) return nullptr;
  if (method) return CallTextOverride(method, node, d, p, l);
  // The interface has three options, so the fourth, add_parens_if_operator, is off on this path;
  // the script method can turn it on.
  return TextForNodeImpl(vorn::As<CNodeToTextConverterImpl>(AsObject(self)), node, d, p, l, 0);
}

const CNodeToTextConverterOps kInterfaceOps{vorn::Guard<&InterfaceTextForNode>};

// The interface's entries come first, so a caller that knows just CNodeToTextConverterOps can read
// this table through the same pointer. The order of the rest must follow
// CNodeToTextConverterImplOps, as the entries are matched by position.
const CNodeToTextConverterImplOps kImplOps{
    {vorn::Guard<&ImplInterfaceTextForNode>},
    vorn::Guard<&TextForNodeImpl>,
    vorn::Guard<&TextForStringLiteral>,
    vorn::Guard<&AtomPlusTrailers>,
};

// ---- script faces ----

PyObject* InterfaceNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = PyType_GenericNew(type, args, kwargs);
  // Set in __new__ and not in __init__, so that a script subclass which does not call the base
  // __init__ still has a table for native callers to follow.
  if (self) vorn::As<CNodeToTextConverter>(self)->ops = &kInterfaceOps;
  return self;
}

constexpr vorn::Params kInterfaceTextParams{
    "TextForNode", {"node", "dotted_name_only=False", "discard_simple_parens=True", "literal_only=False"}, 1};

// The arguments are unpacked and checked although nothing is rendered, so a wrong call fails here
// and is not hidden behind None.
PyObject* PyInterfaceTextForNode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  int d, p, l;
  if (!kInterfaceTextParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node") ||
      !TruthArg(arg[1], d) || !TruthArg(arg[2], p, 1) || !TruthArg(arg[3], l)) {
    return nullptr;
  }
  return NewNone();  // the interface renders nothing
}

PyMethodDef kInterfaceMethods[] = {
    vorn::Method<&PyInterfaceTextForNode>(
        kInterfaceTextParams, "The text of the node; the interface itself renders nothing and answers None."),
    vorn::kMethodsEnd};

PyType_Slot kInterfaceSlots[] = {{Py_tp_new, vorn::SlotFn<&InterfaceNew>},
                                 {Py_tp_methods, kInterfaceMethods},
                                 vorn::DocSlot("CNodeToTextConverter", "The interface of node-to-text converters."),
                                 {0, nullptr}};

PyType_Spec kInterfaceSpec{.name = "zorezive.treeprobe.CNodeToTextConverter",
                           .basicsize = sizeof(CNodeToTextConverter),
                           .flags = vorn::kTypeFlags,
                           .slots = kInterfaceSlots};

PyObject* ImplNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = PyType_GenericNew(type, args, kwargs);
  // The object does not pass through InterfaceNew, so the table is set here. The allocation is
  // zero-filled, which leaves the three options off until __init__ runs.
  if (self) AsImpl(self)->base.ops = &kImplOps;
  return self;
}

constexpr vorn::Params kImplParams{
    "__init__", {"include_bracket_text=False", "include_string_contents=False", "include_arg_text=False"}, 0};

// The options are converted into locals first and stored once all three have succeeded, so a
// failing __init__ leaves the object's earlier options as they were.
int ImplInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  int bracket, strings, arg_text;
  if (!kImplParams.Unpack(args, kwargs, arg) || !TruthArg(arg[0], bracket) || !TruthArg(arg[1], strings) ||
      !TruthArg(arg[2], arg_text)) {
    return -1;
  }
  CNodeToTextConverterImpl* const self = AsImpl(obj);
  self->_fIncludeBracketText = bracket;
  self->_fIncludeStringContents = strings;
  self->_fIncludeArgText = arg_text;
  return 0;
}

constexpr vorn::Params kImplTextParams{"TextForNode",
                                       {"node", "dotted_name_only=False", "discard_simple_parens=True",
                                        "literal_only=False", "add_parens_if_operator=False"},
                                       1};

// Goes directly to TextForNodeImpl without looking for an override. A script override can thus
// call the base method for the default text and not end up in itself again.
PyObject* PyImplTextForNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  int d, p, l, a;
  // discard_simple_parens is on by default, and that default is written twice: in kImplTextParams
  // and as the 1 passed to TruthArg. The two must be changed together.
  if (!kImplTextParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node") || !TruthArg(arg[1], d) ||
      !TruthArg(arg[2], p, 1) || !TruthArg(arg[3], l) || !TruthArg(arg[4], a)) {
    return nullptr;
  }
  return TextForNodeImpl(AsImpl(self), arg[0], d, p, l, a);
}

PyObject* GetIncludeArgText(PyObject* self, void*) { return PyBool_FromLong(AsImpl(self)->_fIncludeArgText); }

PyMethodDef kImplMethods[] = {
    vorn::Method<&PyImplTextForNode>(
        kImplTextParams,
        "Gets the text that represents the node (UTF-8 bytes), or None. With dotted_name_only, None unless the\n"
        "node is a name or a name.name chain; simple parentheses are dropped by default."),
    vorn::kMethodsEnd};

PyGetSetDef kImplGetSets[] = {
    vorn::GetSet<&GetIncludeArgText>("_fIncludeArgText", "Whether the argument text of calls is written out."),
    vorn::kGetSetEnd};

// The entry with slot 0 ends the array, and new slots have to go before it.
PyType_Slot kImplSlots[] = {
    {Py_tp_new, vorn::SlotFn<&ImplNew>},
    {Py_tp_init, vorn::SlotFn<&ImplInit>},
    {Py_tp_methods, kImplMethods},
    {Py_tp_getset, kImplGetSets},
    vorn::DocSlot("CNodeToTextConverterImpl", kImplParams, "Renders parse-tree nodes as compact source text."),
    {0, nullptr}};

PyType_Spec kImplSpec{.name = "zorezive.treeprobe.CNodeToTextConverterImpl",
                      .basicsize = sizeof(CNodeToTextConverterImpl),
                      .flags = vorn::kTypeFlags,
                      .slots = kImplSlots};

}  // namespace

// Builds the object by calling the class, so it passes through __new__ and __init__ like one made
// by a script and has both its table and its options. Returns a new reference, or null with an
// exception set.
PyObject* NewNodeToTextConverter(bool include_bracket_text, bool include_string_contents, bool include_arg_text) {
  return PyObject_CallFunction(gState->converter_impl_class.get(), "OOO", include_bracket_text ? Py_True : Py_False,
                               include_string_contents ? Py_True : Py_False, include_arg_text ? Py_True : Py_False);
}

// The order is fixed: the interface class must exist before the implementation, which takes it as
// its base. Returns -1 with an error at the first step that fails.
int AddConverterClasses(PyObject* module) {
  gState->join_tokens_name = vorn::Interned("JoinTokens");
  if (!gState->join_tokens_name) return -1;
  PyTypeObject* const interface = vorn::AddHeapType(module, &kInterfaceSpec);
  // The reference goes into the module state before the null test below, so the state owns the
  // class even when publishing its table fails.
  gState->converter_class = PyRef::Steal(AsObject(interface));
  if (!interface || vorn::binding::PublishOpTable(interface, &kInterfaceOps) < 0) return -1;
  PyTypeObject* const impl = vorn::AddHeapType(module, &kImplSpec, AsObject(interface));
  gState->converter_impl_class = PyRef::Steal(AsObject(impl));
  if (!impl || vorn::binding::PublishOpTable(impl, &kImplOps) < 0) return -1;
  return 0;
}

}  // namespace zorezive::treeprobe
