// Type hints and the meanings they describe: the hint text that names the
// types of a resolved set, the hint meanings of tuple and dict literals, one
// token of a literal, the resolution of a hint text into instances, the
// replacement of hints and special forms in a set by what they stand for,
// the AnyStr expansion, hints whose text begins with location or scope
// prefixes, and the typing support's AnyStr test.
//
// The element hints of a literal are written for the place where they are
// read: the Dict hint, which has no location, is read at the typing
// module's top level; the subscripts of the specialized tuple class are
// read at the builtins' top level once the typing support has pinned them.
// Written for the literal's own place, a class of that file would be read
// as a builtin or typing name.
#include <algorithm>
#include <string>
#include <vector>

#include "common/args.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;
namespace tp = treeprobe_api;
using TypingSupport = api::TypingGenericSupportObject;

// No test is made at this point, so code in this file runs IsSingle, or the matching type check,
// before it reads fields through the result.
nf::SingleResolvedInfoObject* Single(PyObject* obj) { return vorn::As<nf::SingleResolvedInfoObject>(obj); }
nf::FullyScopedNameObject* Term(PyObject* obj) { return vorn::As<nf::FullyScopedNameObject>(obj); }
bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }

// The engine's location cache, or nullptr with AttributeError.
nf::LocationCacheObject* LocCache(EngineObject* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (PyObject_TypeCheck(cache, nf::LocationCacheType)) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "the engine has no location cache");
  return nullptr;
}

// The engine's typing support, or nullptr (no error) when it has none.
TypingSupport* Typing(EngineObject* self) {
  // A missing support is a normal state: TupleHint then writes its element hints directly for the
  // builtins' top level, ReplaceTypingConstructs treats only type hints, and ResolveTypeHintTerm
  // skips the AnyStr test.
  PyObject* const support = Obj(self->_fTypingGenericSupport);
  return PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))
             ? vorn::As<TypingSupport>(support)
             : nullptr;
}

PyObject* CallResolve(EngineObject* self, PyObject* term, PyObject* ctx) {
  return self->ops()->base.Resolve(&self->base, term, Obj(ctx), 1);
}

// Resolve of (loc, scope, text).
PyObject* ResolveText(EngineObject* self, PyObject* loc, PyObject* scope, PyObject* text, PyObject* ctx) {
  const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope, text));
  return term ? CallResolve(self, term.get(), ctx) : nullptr;
}

// On failure the items added so far stay in the set, so a caller that must not leave a half-filled
// set has to gather into one of its own first, as ReplaceTypingConstructs does.
int AddAll(PyObject* resolved, PyObject* items) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(items));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PySet_Add(resolved, item.get()) < 0) return -1;
  }
  // PyIter_Next gives null both at the end and on error; only the error indicator tells the two
  // apart.
  return PyErr_Occurred() ? -1 : 0;
}

// The whole expression of a context, or nullptr with AttributeError.
nf::FullyScopedNameObject* WholeExpr(PyObject* ctx) {
  // The returned pointer is borrowed from the context, so it is good only while the context is
  // alive and keeps that expression.
  ctx = Obj(ctx);
  PyObject* const whole = IsContext(ctx) ? Obj(AsContext(ctx)->fWholeExpr) : Py_None;
  if (PyObject_TypeCheck(whole, nf::FullyScopedNameClass)) return Term(whole);
  PyErr_SetString(PyExc_AttributeError, "the context has no whole expression to read a name in");
  return nullptr;
}

// The size is passed explicitly, so text with embedded null bytes is kept whole.
PyRef Bytes(const std::string& text) {
  return PyRef::Steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The macros make no type check, so the argument must already be known to be a bytes object.
// Callers that get a value from an overridable method test it first.
std::string BytesText(PyObject* bytes) {
  return std::string(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

// The member text of one instance or literal meaning, or an empty string
// for a meaning that names no type; false with an error set.
bool MemberFor(EngineObject* self, nf::LocationCacheObject* cache, PyObject* single, PyObject* loc, PyObject* scope,
               PyObject* ctx, std::string* member) {
  // TypeHintForResolved reuses one string for all meanings. Without this, an early return for a
  // nameless meaning would hand back the name of the meaning before it.
  member->clear();
  nf::SingleResolvedInfoObject* const r = Single(single);
  const int instance = r->ops->IsInstance(r);
  // An instance needs no literal test, so the second question is put only to the others.
  const int literal = instance == 1 ? 0 : r->ops->IsLiteral(r);
  if (instance < 0 || literal < 0) return false;
  if (!instance && !literal) return true;
  const PyRef cls = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
  if (!cls) return false;
  // A meaning whose class name is not a str, or is empty, counts as nameless: success with an
  // empty member, not an error.
  if (!PyUnicode_Check(cls.get()) || PyUnicode_GET_LENGTH(cls.get()) == 0) return true;
  const PyRef pair = PyRef::Steal(nf::ParentAndLeafScopeNames(cls.get()));
  if (!pair) return false;
  // Both pointers are borrowed from the pair, which therefore has to stay alive to the end of the
  // function.
  PyObject *parent, *leaf;
  if (!PyArg_ParseTuple(pair.get(), "OO", &parent, &leaf)) return false;
  // A class with no parent scope lies at module level. Using the module scope's own name lets the
  // comparison with scope and the prefixing below treat it like any other parent.
  if (parent == Py_None) parent = *nf::kModuleScopeName;
  const PyRef leaf_bytes = PyRef::Steal(tk::AsUtf8(leaf, 0, tk::kToEnd));
  if (!leaf_bytes) return false;
  PyObject* const its_loc = Obj(r->loc);
  PyRef prefixed;
  // Locations are compared by identity. An equal but distinct location object takes the other
  // branch, where its location is written out.
  if (its_loc == loc) {
    const int same_scope = PyObject_RichCompareBool(parent, scope, Py_EQ);
    if (same_scope < 0) return false;
    // Inside the very scope where the hint will be read, the leaf name alone is enough.
    if (same_scope) {
      *member = BytesText(leaf_bytes.get());
      return true;
    }
    // Same location but another scope: None is passed for the location, so only the scope is given
    // to the prefix.
    prefixed = PyRef::Steal(nf::PrefixWithLocationAndScope(leaf_bytes.get(), Py_None, parent));
  } else {
    const int builtin_loc = its_loc == Py_None ? 0 : cache->ops()->IsBuiltinLoc(cache, its_loc);
    if (builtin_loc < 0) return false;
    // Only a top-level builtin can be written by its bare name; a class nested in another builtin
    // scope still needs its prefixes.
    const int top = builtin_loc ? nf::IsTopLevelModuleScope(parent) : 0;
    if (top < 0) return false;
    if (top) {
      // Being a builtin is not enough for the bare name. The name must also count as builtin at
      // the place where the hint is read, otherwise a local class of the same name would be picked
      // up there.
      const int builtin = self->ops()->_IsNameBuiltin(self, leaf, loc, scope, Obj(ctx));
      if (builtin < 0) return false;
      if (builtin) {
        *member = BytesText(leaf_bytes.get());
        return true;
      }
    }
    // The prefixed name is wrapped in parentheses below, which keeps its prefixes from reaching
    // over the next member when several are joined in a Union.
    prefixed = PyRef::Steal(nf::PrefixWithLocationAndScope(leaf_bytes.get(), its_loc, parent));
  }
  if (!prefixed) return false;
  if (!PyBytes_Check(prefixed.get())) {
    PyErr_SetString(PyExc_TypeError, "PrefixWithLocationAndScope did not give bytes");
    return false;
  }
  *member = "(" + BytesText(prefixed.get()) + ")";
  return true;
}

PyRef AnyHint() { return PyRef::Borrow(*nf::kTypingModuleSymbolDotAny); }

// The text of bytes or str as str.
PyRef Text(PyObject* value) { return PyRef::Steal(tk::AsStr(value, 0, tk::kToEnd)); }

// Adds the meanings of one token of a parse node when the node is a leaf
// whose text was not seen yet. 0 or -1.
int AddLeaf(EngineObject* self, PyObject* node, PyObject* seen, PyObject* meanings, PyObject* loc, PyObject* scope,
            PyObject* ctx) {
  // A node that is absent or of another type adds nothing and is no error, so an unusual entry
  // leaves the rest of the dict usable.
  if (node == Py_None || !PyObject_TypeCheck(node, tp::CNodeType)) return 0;
  // Only a leaf carries text. A compound key or value, such as a nested literal, has None here and
  // so leaves no trace in the hint.
  PyObject* const raw = Obj(vorn::As<tp::CNode>(node)->fText);
  if (raw == Py_None) return 0;
  const PyRef text = Text(raw);
  if (!text) return -1;
  // Tokens are remembered by text, so for {'a': 1, 'b': 1} the two keys are both looked up but the
  // value 1 only once.
  const int known = PySet_Contains(seen, text.get());
  if (known != 0) return known < 0 ? -1 : 0;
  if (PySet_Add(seen, text.get()) < 0) return -1;
  return self->ops()->_AddForSingleToken(self, meanings, text.get(), loc, scope, ctx);
}

// The hint of a set as str, written for (loc, scope).
PyRef HintText(EngineObject* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx) {
  // The engine writes hints as bytes, while TupleHint builds its class name as str; this is where
  // the one becomes the other.
  const PyRef hint = PyRef::Steal(self->ops()->_TypeHintForResolved(self, resolved, loc, scope, ctx));
  return hint ? Text(hint.get()) : PyRef();
}

// The tuple case of a literal's hint: "(a, b)". The typing support pins
// subscripts written where the whole expression is read for the class's
// own place; without it the element hints are written for that place, the
// builtins' top level, directly.
PyObject* TupleHint(EngineObject* self, nf::LocationCacheObject* cache, PyObject* text, PyObject* loc, PyObject* scope,
                    PyObject* ctx) {
  const PyRef builtins = PyRef::Steal(nf::GetBuiltinLoc(cache));
  if (!builtins) return nullptr;
  // Without the builtins there is no tuple class to specialize.
  if (builtins.get() == Py_None) return NewNone();
  PyObject* const empty_scope = *nf::kModuleScopeName;
  TypingSupport* const typing = Typing(self);
  PyRef rewrite;
  // The method is looked up by name. A support object without it is handled as if there were no
  // support; any other lookup error is passed on.
  if (typing) {
    rewrite = PyRef::Steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(typing), "_PrefixSubscripts"));
    if (!rewrite) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
      PyErr_Clear();
    }
  }
  PyObject* hint_loc = builtins.get();
  PyObject* hint_scope = empty_scope;
  if (rewrite) {
    // Unlike WholeExpr, a context without a whole expression is no error here: the literal's own
    // location and scope take its place.
    PyObject* const whole = IsContext(Obj(ctx)) ? Obj(AsContext(Obj(ctx))->fWholeExpr) : Py_None;
    const bool known = PyObject_TypeCheck(whole, nf::FullyScopedNameClass);
    hint_loc = known ? Obj(Term(whole)->loc) : Obj(loc);
    hint_scope = known ? Obj(Term(whole)->scope_name) : Obj(scope);
  }
  const PyRef comma = vorn::Interned(",");
  // The split starts at index 1, past the opening parenthesis. Commas nested inside an element do
  // not divide it, so (1, (2, 3)) has two elements.
  const PyRef pieces = comma ? PyRef::Steal(nf::NonNestedSplit(text, comma.get(), 1, -1, 1)) : PyRef();
  const PyRef seq = pieces ? PyRef::Steal(PySequence_Fast(pieces.get(), "NonNestedSplit must give a list")) : PyRef();
  if (!seq) return nullptr;
  std::vector<PyRef> hints;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* const piece = PySequence_Fast_GET_ITEM(seq.get(), i);
    // An empty piece stands for no element and adds no hint. A size of -1 also lands here, so the
    // error indicator has to be checked before going on.
    if (PyObject_Size(piece) <= 0) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    // Two places are in play: the element is resolved where the literal stands, but its hint is
    // written for hint_loc and hint_scope, where the subscripts will be read.
    const PyRef found = PyRef::Steal(ResolveText(self, loc, scope, piece, ctx));
    PyRef hint = found ? HintText(self, found.get(), hint_loc, hint_scope, ctx) : PyRef();
    if (!hint) return nullptr;
    // Position matters in a tuple, so hints keep their order and repeats are not merged, unlike
    // the members of a Union.
    hints.push_back(std::move(hint));
  }
  // With no elements there is nothing to subscript, so the empty tuple gets no hint.
  if (hints.empty()) return NewNone();
  PyRef trailer = PyRef::Steal(PyUnicode_FromString("["));
  // Element hints int and str give the trailer [int,str]; with no rewrite the class name below
  // becomes tuple|0|[int,str].
  for (size_t i = 0; trailer && i < hints.size(); ++i) {
    if (i > 0) trailer = PyRef::Steal(PyUnicode_Concat(trailer.get(), comma.get()));
    if (trailer) trailer = PyRef::Steal(PyUnicode_Concat(trailer.get(), hints[i].get()));
  }
  const PyRef close = vorn::Interned("]");
  if (trailer && close) trailer = PyRef::Steal(PyUnicode_Concat(trailer.get(), close.get()));
  if (!trailer) return nullptr;
  if (rewrite) {
    // The method receives the place where the subscripts will finally be read, the builtins' top
    // level, and its answer replaces the trailer. It has to be a str because it is concatenated to
    // the class name.
    trailer = PyRef::Steal(PyObject_CallFunctionObjArgs(rewrite.get(), trailer.get(), builtins.get(), empty_scope,
                                                        Obj(ctx), nullptr));
    if (!trailer) return nullptr;
    if (!PyUnicode_Check(trailer.get())) {
      PyErr_Format(PyExc_TypeError, "_PrefixSubscripts must give a str, not %.200s", Py_TYPE(trailer.get())->tp_name);
      return nullptr;
    }
  }
  const PyRef tuple_name = vorn::Interned("tuple|0|");
  const PyRef cls = tuple_name ? PyRef::Steal(PyUnicode_Concat(tuple_name.get(), trailer.get())) : PyRef();
  return cls ? nf::CreateSingleResolvedForInstance(builtins.get(), cls.get()) : nullptr;
}

// The dict case of a literal's hint: "{k: v, ...}".
PyObject* DictHint(EngineObject* self, nf::LocationCacheObject* cache, PyObject* text, PyObject* loc, PyObject* scope,
                   PyObject* ctx) {
  const PyRef node = PyRef::Steal(ParseTextToNode(text));
  if (!node) return nullptr;
  // None is the answer for text that is no brace display: the literal is valid input, there is
  // just no hint to offer. Null is kept for errors.
  if (!PyObject_TypeCheck(node.get(), tp::CAtomType)) return NewNone();
  tp::CNode* const atom = vorn::As<tp::CNode>(node.get());
  const auto* const atom_ops = reinterpret_cast<const tp::CAtomOps*>(atom->ops);
  const PyRef bracket = PyRef::Steal(atom_ops->GetInitialBracket(atom));
  if (!bracket) return nullptr;
  if (!PyUnicode_Check(bracket.get()) || PyUnicode_CompareWithASCIIString(bracket.get(), "{") != 0) return NewNone();
  // Child 0 is the opening bracket and child 1 the body, whose children are the keys, values and
  // punctuation.
  const PyRef inner = PyRef::Steal(atom->ops->GetChild(atom, 1));
  if (!inner) return nullptr;
  if (inner.get() == Py_None || !PyObject_TypeCheck(inner.get(), tp::CNodeType)) return NewNone();
  const PyRef keys = PyRef::Steal(PySet_New(nullptr)), values = PyRef::Steal(PySet_New(nullptr));
  const PyRef keys_seen = PyRef::Steal(PySet_New(nullptr)), values_seen = PyRef::Steal(PySet_New(nullptr));
  if (!keys || !values || !keys_seen || !values_seen) return nullptr;
  // The function is fetched from the module dictionary at call time. That lookup gives a borrowed
  // reference and sets no error when the name is absent, hence the explicit AttributeError below.
  PyObject* const parse_tree = PyDict_GetItemString(gState->module_dict.get(), "treeprobe");
  const PyRef is_set = parse_tree ? PyRef::Steal(PyObject_CallMethod(parse_tree, "IsSetLiteral", "O", node.get()))
                                  : PyRef();
  if (!is_set) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "the parse-tree module is not bound");
    return nullptr;
  }
  const int set_display = PyObject_IsTrue(is_set.get());
  if (set_display < 0) return nullptr;
  // A set display opens with the same brace and must be turned away before the loop. With the body
  // 1 , 2 , 3 the loop would take 1 and 3 as keys and 2 as a value.
  if (set_display) return NewNone();
  tp::CNode* const body = vorn::As<tp::CNode>(inner.get());
  // A body with no children leaves both sets empty; both hints then come out as Any and the result
  // is None.
  const int64_t count = body->ops->GetChildCount(body);
  // Entries lie four children apart: key, colon, value, comma. The body of {'a': 1, 'b': 2} has
  // seven children, with keys at 0 and 4 and values at 2 and 6.
  for (int64_t i = 0; i < count; i += 4) {
    const PyRef key = PyRef::Steal(body->ops->GetChild(body, static_cast<int32_t>(i)));
    if (!key || AddLeaf(self, key.get(), keys_seen.get(), keys.get(), loc, scope, ctx) < 0) return nullptr;
    // The last entry may be cut short, so the value's index is checked against the count before
    // the child is asked for.
    if (i + 2 < count) {
      const PyRef value = PyRef::Steal(body->ops->GetChild(body, static_cast<int32_t>(i + 2)));
      if (!value || AddLeaf(self, value.get(), values_seen.get(), values.get(), loc, scope, ctx) < 0) return nullptr;
    }
  }
  const PyRef typing_loc = PyRef::Steal(cache->ops()->GetTypingLoc(cache));
  if (!typing_loc) return nullptr;
  PyObject* const empty_scope = *nf::kModuleScopeName;
  // All keys share one hint and all values another, so mixed values end up as a Union inside the
  // Dict rather than as separate hints.
  const PyRef key_hint = PyRef::Steal(self->ops()->_TypeHintForResolved(self, keys.get(), typing_loc.get(),
                                                                        empty_scope, ctx));
  const PyRef value_hint = key_hint ? PyRef::Steal(self->ops()->_TypeHintForResolved(self, values.get(),
                                                                                    typing_loc.get(), empty_scope, ctx))
                                    : PyRef();
  if (!value_hint) return nullptr;
  for (PyObject* hint : {key_hint.get(), value_hint.get()}) {
    // The method is reached through the ops table and may be replaced, and BytesText reads its
    // argument unchecked.
    if (!PyBytes_Check(hint)) {
      PyErr_SetString(PyExc_TypeError, "_TypeHintForResolved must give bytes");
      return nullptr;
    }
  }
  const std::string any = BytesText(*nf::kTypingModuleSymbolDotAny);
  const std::string key_text = BytesText(key_hint.get()), value_text = BytesText(value_hint.get());
  // When neither side is known, a Dict hint would say no more than the literal itself. One known
  // side is enough to go on, with Any for the other.
  if (key_text == any && value_text == any) return NewNone();
  // With key hint str and value hint int the text after the two prefixes is Dict[str, int]. The
  // inferred prefix sets this meaning apart from a hint written in the source.
  const PyRef ibytes = Bytes(BytesText(*nf::kInferredTypeHintPrefix) + BytesText(*nf::kTypingModuleSymbolDot) +
                             "Dict[" + key_text + ", " + value_text + "]");
  return ibytes ? self->ops()->_SingleResolvedInfo(self, ibytes.get(), Py_None, *nf::kModuleScopeName, Py_None, 1)
                : nullptr;
}

// The content of a hint written as one string literal (a forward
// reference), stripped; the text itself otherwise. A text that only looks
// like a literal and does not parse stays as written.
PyRef Unquoted(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // Only the last character is looked at, because a literal may begin with a letter prefix. A text
  // of one character cannot hold a pair of quotes and is returned as it is.
  const Py_UCS4 last = n > 1 ? PyUnicode_READ_CHAR(text, n - 1) : 0;
  if (last != '"' && last != '\'') return PyRef::Borrow(text);
  const PyRef value = PyRef::Steal(nf::ObjectForStringLiteral(text));
  if (!value) {
    // Only the errors that mean the text is no proper literal are absorbed; anything else, such as
    // lack of memory, reaches the caller as an empty PyRef.
    if (!PyErr_ExceptionMatches(PyExc_SyntaxError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return PyRef();
    PyErr_Clear();
    return PyRef::Borrow(text);
  }
  // A literal that evaluates to something other than str, such as b'int', is no forward reference.
  if (!PyUnicode_Check(value.get())) return PyRef::Borrow(text);
  return PyRef::Steal(PyObject_CallMethod(value.get(), "strip", nullptr));
}

// Only ASCII digits count, and an empty text is not a number.
bool IsDigits(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
    if (c < '0' || c > '9') return false;
  }
  return n > 0;
}

// Used to tell a scope index from a number that merely stands between bars: an index can only
// follow a name, not a closing bracket or an empty part.
bool EndsWithNameChar(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const Py_UCS4 c = n > 0 ? PyUnicode_READ_CHAR(text, n - 1) : 0;
  return c == '_' || Py_UNICODE_ISALNUM(c);
}

// The parts of a hint joined by "|" outside brackets and strings, with
// scope indexes ("Foo|0|", "Foo|0|.Bar|1|[int]") kept whole; a list of
// one for a text with no union in it.
PyRef UnionParts(PyObject* text) {
  const PyRef bar = vorn::Interned("|");
  const PyRef pieces = bar ? PyRef::Steal(nf::NonNestedSplit(text, bar.get(), 0, nf::kSplitToEnd, 1)) : PyRef();
  const PyRef seq = pieces ? PyRef::Steal(PySequence_Fast(pieces.get(), "NonNestedSplit must give a list")) : PyRef();
  PyRef parts = seq ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!parts) return PyRef();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  // The split leaves out the empty piece after a "|" that ends the text: an
  // index that closes the text ("str|0|") has its last piece too.
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const bool ends_with_bar = length > 0 && PyUnicode_READ_CHAR(text, length - 1) == '|';
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const piece = PySequence_Fast_GET_ITEM(seq.get(), i);
    const Py_ssize_t count = PyList_GET_SIZE(parts.get());
    PyObject* const before = count > 0 ? PyList_GET_ITEM(parts.get(), count - 1) : nullptr;
    if (!PyUnicode_Check(piece)) {
      PyErr_SetString(PyExc_TypeError, "NonNestedSplit must give str pieces");
      return PyRef();
    }
    // An index needs a bar after it as well: either another piece follows or the text ends with
    // one. Foo|0| is therefore one part, while Foo|0 is two.
    const bool closed = i + 1 < n || ends_with_bar;
    // Foo|0|.Bar|1|[int] splits into Foo, 0, .Bar, 1 and [int]. The first index joins the first
    // three pieces to Foo|0|.Bar; that ends in a name character, so the second index joins the
    // remaining two and one part is left.
    if (before && closed && IsDigits(piece) && EndsWithNameChar(before)) {
      // "Name", "0", rest: the scope index of Name, then what follows it.
      PyObject* const rest = i + 1 < n ? PySequence_Fast_GET_ITEM(seq.get(), i + 1) : gState->empty_str.get();
      const PyRef joined = PyRef::Steal(PyUnicode_FromFormat("%U|%U|%U", before, piece, rest));
      // PyList_SetItem takes over the reference it is given, hence NewRef. It also drops the
      // list's hold on the old part, so before must not be used after this.
      if (!joined || PyList_SetItem(parts.get(), count - 1, joined.NewRef()) < 0) return PyRef();
      // The piece after the index is already inside the joined part; without this step it would be
      // added a second time.
      ++i;
      continue;
    }
    if (PyList_Append(parts.get(), piece) < 0) return PyRef();
  }
  return parts;
}

// The text of a union hint as typing's Union of its parts, or the text
// itself when it is no union (or a part of it is empty, or it holds a
// "," outside brackets: a list of hints, no one hint).
PyRef AsUnion(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const Py_ssize_t bar_at = PyUnicode_FindChar(text, '|', 0, n, 1);
  // PyUnicode_FindChar gives -1 for no bar and -2 for an error, so the error has to be taken out
  // before the test for a negative index.
  if (bar_at == -2) return PyRef();
  // Prefixes name a location and scope: what follows them is read there.
  if (bar_at < 0 || PyUnicode_READ_CHAR(text, 0) == ':') return PyRef::Borrow(text);
  const PyRef comma = vorn::Interned(",");
  // The search reports failure with its own value, separate from a comma that is not found; only
  // the former carries an error.
  const Py_ssize_t comma_at = comma ? nf::NonNestedFind(text, comma.get(), 0, nf::kFindToEnd, 0) : nf::kIndexFailed;
  if (comma_at == nf::kIndexFailed) return PyRef();
  if (comma_at >= 0) return PyRef::Borrow(text);
  const PyRef parts = UnionParts(text);
  if (!parts) return PyRef();
  // A bar was seen but did not divide the hint: it belongs to a scope index, as in Foo|0|, or lies
  // inside brackets, as in List[int|None]. The text stays as it is.
  if (PyList_GET_SIZE(parts.get()) < 2) return PyRef::Borrow(text);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    if (PyUnicode_GET_LENGTH(PyList_GET_ITEM(parts.get(), i)) == 0) return PyRef::Borrow(text);
  }
  const PyRef separator = PyRef::Steal(PyUnicode_FromString(", "));
  const PyRef members = separator ? PyRef::Steal(PyUnicode_Join(separator.get(), parts.get())) : PyRef();
  const PyRef typing_dot = members ? Text(*nf::kTypingModuleSymbolDot) : PyRef();
  // The text int|None becomes Union[int, None] behind the typing module's symbol, which lets the
  // name be found whatever the file itself imports.
  return typing_dot ? PyRef::Steal(PyUnicode_FromFormat("%UUnion[%U]", typing_dot.get(), members.get())) : PyRef();
}

// The hint text itself, read: its content when it is one string literal,
// then the Union of its parts when it is a union.
PyRef ReadBareHint(PyObject* text) {
  // The quotes have to come off first: a forward reference such as 'int|None' shows its bar as a
  // union only once its content is bare.
  const PyRef content = Unquoted(text);
  return content ? AsUnion(content.get()) : PyRef();
}

// Past this many enclosing parentheses a hint is read as written.
constexpr int kMaxHintParentheses = 16;

// Where a hint's own text lies within enclosing parentheses and the
// location and scope prefixes that pin it to the place it was written
// ("(:u<file> :s<scope> int|None)", as a specialized class carries its
// subscripts): [*start, *end). 0, or -1 on error.
int FindBareHint(PyObject* text, Py_ssize_t* start, Py_ssize_t* end) {
  const PyRef close = vorn::Interned(")");
  if (!close) return -1;
  *start = 0;
  *end = PyUnicode_GET_LENGTH(text);
  // Each round takes off one pair, and only if the opening parenthesis is closed by the very last
  // character. ((int)) narrows to [2, 5), whereas in (A)|(B) the first closing one is at 2, not 6,
  // so nothing is taken off.
  for (int level = 0; level < kMaxHintParentheses && *end - *start >= 2 && PyUnicode_READ_CHAR(text, *start) == '(';
       ++level) {
    const Py_ssize_t at = nf::NonNestedFind(text, close.get(), *start + 1, *end, 0);
    if (at == nf::kIndexFailed) return -1;
    if (at != *end - 1) break;
    ++*start;
    --*end;
  }
  // Prefixes are looked for only inside parentheses that were taken off. A start of 0 means there
  // were none, and a text that begins with a colon is then left alone.
  if (*start == 0 || *end <= *start || PyUnicode_READ_CHAR(text, *start) != ':') return 0;
  const PyRef inner = PyRef::Steal(PyUnicode_Substring(text, *start, *end));
  // Popping works on bytes. The surrogateescape handler, used in both directions, lets bytes that
  // are not valid UTF-8 make the round trip unchanged.
  const PyRef bytes = inner ? PyRef::Steal(PyUnicode_AsEncodedString(inner.get(), "utf-8", "surrogateescape")) : PyRef();
  const PyRef popped = bytes ? PyRef::Steal(nf::PopLeadingPrefixes(bytes.get())) : PyRef();
  if (!popped) return -1;
  PyObject* const rest = PyTuple_Check(popped.get()) && PyTuple_GET_SIZE(popped.get()) == 2
                             ? PyTuple_GET_ITEM(popped.get(), 1)
                             : Py_None;
  // If the popped value does not have the expected shape, the range found so far stands: the
  // parentheses are off and the prefixes count as part of the hint.
  if (!PyBytes_Check(rest) || PyBytes_GET_SIZE(rest) > PyBytes_GET_SIZE(bytes.get())) return 0;
  // The bytes before the rest are decoded again only to count characters, because start is an
  // index into a str. A non-ASCII letter in a prefix takes several bytes but moves start by one.
  const PyRef prefixes = PyRef::Steal(PyUnicode_DecodeUTF8(
      PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()) - PyBytes_GET_SIZE(rest), "surrogateescape"));
  if (!prefixes) return -1;
  *start += PyUnicode_GET_LENGTH(prefixes.get());
  return 0;
}

}  // namespace

namespace hints {

PyObject* ReadHintText(PyObject* hint) {
  const PyRef text = Text(hint);
  if (!text) return nullptr;
  // Text without content has no hint to read and is handed back as it came.
  if (!PyUnicode_Check(text.get()) || PyUnicode_GET_LENGTH(text.get()) == 0) return NewRef(text.get());
  Py_ssize_t start, end;
  if (FindBareHint(text.get(), &start, &end) < 0) return nullptr;
  // No enclosing parentheses were taken off, so the whole text is the hint and nothing has to be
  // put back around it.
  if (start == 0) return ReadBareHint(text.get()).release();
  const PyRef bare = PyRef::Steal(PyUnicode_Substring(text.get(), start, end));
  const PyRef read = bare ? ReadBareHint(bare.get()) : PyRef();
  if (!read) return nullptr;
  // The readers return the very object they were given when nothing changes, so identity is the
  // test for an unchanged hint. The full text is then returned instead of an equal copy put
  // together again.
  if (read.get() == bare.get()) return NewRef(text.get());
  const PyRef before = PyRef::Steal(PyUnicode_Substring(text.get(), 0, start));
  const PyRef after = before ? PyRef::Steal(PyUnicode_Substring(text.get(), end, PY_SSIZE_T_MAX)) : PyRef();
  // Only the middle is replaced: parentheses and prefixes go back around it, so the new Union is
  // still read at the place the hint was pinned to.
  return after ? PyUnicode_FromFormat("%U%U%U", before.get(), read.get(), after.get()) : nullptr;
}

PyObject* HintTerm(PyObject* loc, PyObject* scope, PyObject* hint) {
  const PyRef text = PyRef::Steal(ReadHintText(hint));
  return text ? nf::FullyScopedName(loc, scope, text.get()) : nullptr;
}

PyObject* TypeHintForResolved(EngineObject* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx) {
  if (!PyAnySet_Check(resolved)) {
    PyErr_Format(PyExc_TypeError, "resolved must be a set, not %.200s", Py_TYPE(resolved)->tp_name);
    return nullptr;
  }
  // This answer comes before location and context are looked at, so an empty set needs neither.
  if (PySet_GET_SIZE(resolved) == 0) return AnyHint().release();
  loc = Obj(loc);
  scope = Obj(scope);
  // Each missing half is filled in by itself: a given location can go with the scope of the whole
  // expression, and the other way round.
  if (loc == Py_None || scope == Py_None) {
    nf::FullyScopedNameObject* const whole = WholeExpr(ctx);
    if (!whole) return nullptr;
    if (loc == Py_None) loc = Obj(whole->loc);
    if (scope == Py_None) scope = Obj(whole->scope_name);
  }
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return nullptr;
  // The loop calls back into the engine, which could touch the set. A list copy keeps the
  // iteration valid and holds a reference to each meaning.
  const PyRef snapshot = PyRef::Steal(PySequence_List(resolved));
  if (!snapshot) return nullptr;
  std::vector<std::string> members;
  std::string member;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(snapshot.get(), i);
    if (!IsSingle(single)) continue;
    if (!MemberFor(self, cache, single, loc, scope, ctx, &member)) return nullptr;
    // A nameless meaning is passed over, not turned into Any: a set of an int instance and such a
    // meaning is hinted as int.
    if (!member.empty()) members.push_back(member);
  }
  // A set has no fixed order, so sorting makes the same meanings give the same text each time. It
  // also brings equal names together, which std::unique needs because it drops only neighbours:
  // int, str, int ends as Union[int, str].
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  if (members.empty()) return AnyHint().release();
  if (members.size() == 1) return Bytes(members[0]).release();
  std::string joined = BytesText(*nf::kTypingModuleSymbolDot) + "Union[";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += members[i];
  }
  return Bytes(joined + "]").release();
}

int AddForSingleToken(EngineObject* self, PyObject* resolved, PyObject* tok, PyObject* loc, PyObject* scope,
                      PyObject* ctx) {
  const PyRef text = Text(tok);
  if (!text) return -1;
  if (!PyUnicode_Check(text.get())) {
    PyErr_Format(PyExc_TypeError, "tok must be a str, not %.200s", Py_TYPE(tok)->tp_name);
    return -1;
  }
  // None adds nothing to the set, so a dict whose values are all None gets Any as its value hint.
  if (PyUnicode_CompareWithASCIIString(text.get(), "None") == 0 || PyUnicode_GET_LENGTH(text.get()) == 0) return 0;
  const int type = qp::GetTokenType(text.get(), 0, 0);
  if (type < 0) return -1;
  // Tokens of these types are handed on as literals and need no whole expression in the context;
  // the rest are resolved as names.
  if (type == 2 || type == 3 || type == 7) {
    return self->ops()->_AddResolvedsForLiteral(self, resolved, Py_None, text.get(), loc, scope, ctx);
  }
  nf::FullyScopedNameObject* const whole = WholeExpr(ctx);
  if (!whole) return -1;
  // A name is looked up where the whole expression stands; the loc and scope arguments serve only
  // the literal case above.
  const PyRef found = PyRef::Steal(ResolveText(self, Obj(whole->loc), Obj(whole->scope_name), text.get(), ctx));
  return found ? AddAll(resolved, found.get()) : -1;
}

PyObject* TypeHintInfoForLiteral(EngineObject* self, PyObject* literal, PyObject* loc, PyObject* scope, PyObject* ctx) {
  const PyRef text = Text(Obj(literal));
  if (!text) return nullptr;
  if (!PyUnicode_Check(text.get()) || PyUnicode_GET_LENGTH(text.get()) == 0) return NewNone();
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  // Parentheses select the tuple case here; DictHint sorts out the remainder itself and gives None
  // for what is no dict.
  if (PyUnicode_READ_CHAR(text.get(), 0) == '(' && PyUnicode_READ_CHAR(text.get(), n - 1) == ')') {
    return TupleHint(self, cache, text.get(), loc, scope, ctx);
  }
  return DictHint(self, cache, text.get(), loc, scope, ctx);
}

int ExpandAnyStrInResolved(EngineObject* self, PyObject* resolved, PyObject*) {
  if (!PyAnySet_Check(resolved)) {
    PyErr_Format(PyExc_TypeError, "resolved must be a set, not %.200s", Py_TYPE(resolved)->tp_name);
    return -1;
  }
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return -1;
  // The cache's string meanings are read only after this call reports success. A result of 0 means
  // they cannot be had, and the set is then left as it is without an error.
  const int fetched = cache->ops()->FetchSingleResolveds(cache);
  if (fetched <= 0) return fetched == 0 ? 0 : -1;
  int present = PySet_Contains(resolved, cache->fAnyStrSingleResolved);
  // The second lookup runs only when AnyStr itself is absent and the cache holds a base string
  // meaning at all.
  if (present == 0 && Obj(cache->fBaseStringSingleResolved) != Py_None) {
    present = PySet_Contains(resolved, cache->fBaseStringSingleResolved);
  }
  if (present <= 0) return present;
  const int major = cache->ops()->GetPythonMajorVersion(cache);
  if (major < 0) return -1;
  // The meaning that set this off is not removed; the concrete string types are added beside it.
  if (PySet_Add(resolved, cache->fStrSingleResolved) < 0) return -1;
  // The pair depends on the Python version being analysed: str and unicode for major version 2,
  // str and bytes otherwise.
  return PySet_Add(resolved, major == 2 ? cache->fUnicodeSingleResolved : cache->fBytesSingleResolved);
}

int ReplaceTypingConstructs(EngineObject* self, PyObject* resolved, PyObject* ctx) {
  if (!PyAnySet_Check(resolved)) {
    PyErr_Format(PyExc_TypeError, "resolved must be a set, not %.200s", Py_TYPE(resolved)->tp_name);
    return -1;
  }
  // Replacements are collected first and the set is changed only after the loop. An error while a
  // hint is being resolved therefore leaves the caller's set as it was.
  const PyRef snapshot = PyRef::Steal(PySequence_List(resolved));
  const PyRef removed = snapshot ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef added = removed ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef type_var = added ? vorn::Interned("TypeVar") : PyRef();
  if (!type_var) return -1;
  TypingSupport* const typing = Typing(self);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(snapshot.get(), i);
    if (!IsSingle(single)) continue;
    nf::SingleResolvedInfoObject* const r = Single(single);
    PyRef found;
    if (r->ops->IsTypeHint(r) == 1) {
      const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
      // The hint is resolved at the location and scope recorded in the meaning itself, not where
      // the context stands, since its names belong to the place it came from.
      const PyRef term = hint ? PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), hint.get()))
                              : PyRef();
      found = term ? PyRef::Steal(self->ops()->_ResolveTypeHintTerm(self, term.get(), Obj(ctx))) : PyRef();
      if (!found) return -1;
    } else if (typing) {
      const int special = typing->ops()->IsSpecialForm(typing, single, Py_None);
      if (special < 0) return -1;
      if (!special) continue;
      const int type_var_form = r->ops->ClassNameMatches(r, type_var.get());
      // Subscripts matter only for a TypeVar, so other special forms skip the question and go
      // straight to expansion.
      const int subscripted = type_var_form == 1 ? r->ops->HasSubscripts(r) : 0;
      if (type_var_form < 0 || subscripted < 0) return -1;
      if (type_var_form == 1 && !subscripted) continue;  // a bare TypeVar stays
      found = PyRef::Steal(typing->ops()->ExpandSpecialForm(typing, single, Obj(ctx)));
      if (!found) return -1;
      // None means there is no expansion, and the meaning stays. An empty set is different: the
      // meaning is then removed with nothing put in its place.
      if (found.get() == Py_None) continue;
    } else {
      continue;
    }
    if (PyList_Append(removed.get(), single) < 0 || AddAll(added.get(), found.get()) < 0) return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(removed.get()); ++i) {
    // Removal comes before adding, so a meaning that is both replaced and part of another one's
    // expansion is still in the set at the end.
    if (PySet_Discard(resolved, PyList_GET_ITEM(removed.get(), i)) < 0) return -1;
  }
  if (AddAll(resolved, added.get()) < 0) return -1;
  // This runs last so that an AnyStr brought in by one of the replacements is expanded too. Hints
  // among the added meanings are not replaced again in this call.
  return self->ops()->_ExpandAnyStrInResolved(self, resolved, Obj(ctx));
}

PyObject* ResolveTypeHintTerm(EngineObject* self, PyObject* hint_term, PyObject* ctx) {
  if (!PyObject_TypeCheck(hint_term, nf::FullyScopedNameClass)) {
    PyErr_Format(PyExc_TypeError, "hint_term must be a CFullyScopedName, not %.200s", Py_TYPE(hint_term)->tp_name);
    return nullptr;
  }
  nf::FullyScopedNameObject* const t = Term(hint_term);
  const PyRef read = PyRef::Steal(ReadHintText(Obj(t->name)));
  if (!read) return nullptr;
  // The term itself when its text reads as written: the result cache keys
  // on it.
  const PyRef term = read.get() == Obj(t->name) ? PyRef::Borrow(hint_term)
                                                : PyRef::Steal(nf::FullyScopedName(Obj(t->loc), Obj(t->scope_name),
                                                                                   read.get()));
  PyRef result = term ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  // Resolving a hint gives what its text names, mostly classes, while callers want the values it
  // describes; the loop below makes that change.
  const PyRef found = result ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
  const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return nullptr;
  TypingSupport* const typing = Typing(self);
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return nullptr;
  while (const PyRef meaning = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(meaning.get())) continue;
    nf::SingleResolvedInfoObject* const m = Single(meaning.get());
    // A hint int names the class int, but a value so annotated is an instance of it, so the
    // instance is what goes into the result. Meanings that are neither classes nor AnyStr are
    // dropped.
    if (m->kind == *nf::kClassKind) {
      const PyRef defined = PyRef::Steal(m->ops->GetDefinedScopeName(m));
      const PyRef made = defined ? PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(m->loc), defined.get()))
                                 : PyRef();
      if (!made || PySet_Add(result.get(), made.get()) < 0) return nullptr;
    }
    if (!typing) continue;
    // This test is separate from the class test, so one meaning can add both an instance and the
    // string types.
    const int any_str = typing->ops()->IsSingleAnyStr(typing, meaning.get(), 1, Obj(ctx));
    if (any_str < 0) return nullptr;
    if (!any_str) continue;
    const int fetched = cache->ops()->FetchSingleResolveds(cache);
    if (fetched < 0) return nullptr;
    if (!fetched) continue;
    const PyRef strings = PyRef::Steal(PyObject_GetIter(cache->fAllStringSingleResolveds));
    if (!strings) return nullptr;
    while (const PyRef string = PyRef::Steal(PyIter_Next(strings.get()))) {
      if (!IsSingle(string.get())) continue;
      const signed char kind = Single(string.get())->kind;
      // Only instances and typed literals are values; other kinds in the cache's string set do not
      // go into the result.
      if ((kind == *nf::kInstanceKind || kind == *nf::kTypedLiteralKind) && PySet_Add(result.get(), string.get()) < 0) {
        return nullptr;
      }
    }
    // The inner iteration may have ended in an error, which has to be caught before the outer
    // iterator is advanced with it still set.
    if (PyErr_Occurred()) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  return result.release();
}

PyObject* PopPrefixesFromWithinTypeHint(EngineObject* self, PyObject* single, PyObject*) {
  if (!IsSingle(single)) {
    PyErr_Format(PyExc_TypeError, "single must be a CSingleResolvedInfo, not %.200s", Py_TYPE(single)->tp_name);
    return nullptr;
  }
  nf::SingleResolvedInfoObject* const r = Single(single);
  if (r->kind != *nf::kTypeHintKind && r->kind != *nf::kInferredTypeHintKind) return NewRef(single);
  PyObject* const ibytes = r->ibytes;
  const char* const data = PyBytes_AS_STRING(ibytes);
  // Scanning starts behind the prefix that marks the kind of meaning; i and end then close in on
  // the hint's own text from both sides.
  Py_ssize_t i = *nf::kPrefixLen;
  Py_ssize_t end = PyBytes_GET_SIZE(ibytes);
  const PyRef close = PyRef::Steal(PyBytes_FromString(")"));
  if (!close) return nullptr;
  while (i < end) {
    if (data[i] == '(') {
      const Py_ssize_t at = nf::NonNestedFindBytes(ibytes, close.get(), i + 1, nf::kFindToEnd, 0);
      if (at == nf::kIndexFailed) return nullptr;
      // The parenthesis closes before the end, so it belongs to a part of the hint and not to a
      // pair around all of it; the meaning is returned unchanged.
      if (at != end - 1) return NewRef(single);
      ++i;
      end = at;
      continue;
    }
    // Parentheses without a prefix inside are no reason to rewrite: the original meaning is
    // returned with its parentheses still in place.
    if (data[i] != ':') return NewRef(single);
    const PyRef inner = PyRef::Steal(PyBytes_FromStringAndSize(data + i, end - i));
    const auto* const ops = self->ops();
    // The hint's own location, scope and condition are passed as the starting values, and what
    // comes back is read for the place that the leading prefixes name.
    const PyRef popped =
        inner ? PyRef::Steal(ops->_SingleResolvedInfo(self, inner.get(), Obj(r->loc), Obj(r->scope_name),
                                                      Obj(r->conditional), 1))
              : PyRef();
    if (!popped) return nullptr;
    if (!IsSingle(popped.get())) {
      PyErr_SetString(PyExc_TypeError, "_SingleResolvedInfo must give a CSingleResolvedInfo");
      return nullptr;
    }
    nf::SingleResolvedInfoObject* const p = Single(popped.get());
    // The text inside was cut off behind the kind prefix, so one is put back here. An inferred
    // hint also comes out with the plain type hint prefix.
    const PyRef hint = Bytes(BytesText(*nf::kTypeHintPrefix) + BytesText(p->ibytes));
    return hint ? self->ops()->_SingleResolvedInfo(self, hint.get(), Obj(p->loc), Obj(p->scope_name),
                                                   Obj(p->conditional), 0)
                : nullptr;
  }
  // Reached when nothing is left between the parentheses, or when the hint has no text at all.
  return NewRef(single);
}

}  // namespace hints

}  // namespace zorezive::typesolver
