// Defs seen through bound type variables, and calls of the typing module's
// primitives: a call of TypeVar, Union, Optional or Literal gives a hint that
// records the callee and the call's argument text (read back here for
// TypeVar), and a call of _SpecialGenericAlias gives what its first argument
// means.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver::typing {

namespace qp = _quickpath_api;

namespace {

// Token kind that FirstStringLiteral compares with what the tokenizer reports for the first token.
constexpr int kStringToken = 3;
// Opening of a generated TypeVar hint, 11 characters long. Its size is also the offset where the
// argument text starts, so the text and the split below stay in step.
constexpr std::string_view kTypeVarCall = "TypeVar|0|(";

// Bytes are decoded as strict UTF-8, and any other value comes back unchanged. Either way the
// caller owns a new reference, and bad UTF-8 gives nullptr with the decode error set.
PyObject* AsText(PyObject* value) {
  return PyBytes_Check(value) ? PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), nullptr)
                              : NewRef(value);
}

// The value of the string literal the text starts with, or None (a text the
// tokenizer or the literal reader refuses is no literal).
PyObject* FirstStringLiteral(PyObject* text) {
  // Only a SyntaxError is turned into None; any other failure, such as running out of memory, goes
  // on to the caller.
  const PyRef tokens = PyRef::Steal(qp::Tokenize(text, nullptr));
  if (!tokens) {
    if (!PyErr_ExceptionMatches(PyExc_SyntaxError)) return nullptr;
    PyErr_Clear();
    return NewNone();
  }
  // An empty token list means there is no literal, while a failing length call is passed on as an
  // error.
  if (PyObject_Length(tokens.get()) <= 0) return PyErr_Occurred() ? nullptr : NewNone();
  const PyRef first = PyRef::Steal(PySequence_GetItem(tokens.get(), 0));
  if (!first) return nullptr;
  // A token whose type can't be read has its error cleared. The type is then negative, never
  // equals kStringToken, and so the answer is None.
  const int type = qp::GetTokenType(first.get(), 0, 0);
  if (type < 0 && PyErr_Occurred()) PyErr_Clear();
  if (type != kStringToken) return NewNone();
  const PyRef literal = PyRef::Steal(AsText(first.get()));
  if (!literal) return nullptr;
  PyObject* const value = nf::ObjectForStringLiteral(literal.get());
  if (!value && PyErr_ExceptionMatches(PyExc_SyntaxError)) {
    PyErr_Clear();
    return NewNone();
  }
  // Here value is either the literal's object or nullptr with an error other than SyntaxError
  // still set.
  return value;
}

// Names as a def or class states them, index included. They are compared whole, so "Union|1|" or a
// name nested in another scope does not match.
constexpr std::string_view kPrimitives[] = {"TypeVar|0|", "Union|0|", "Optional|0|", "Literal|0|"};

}  // namespace

// Substitutes sub_dict into the def's signature, optionally renames the def, and packs the result
// as a new single. If neither the signature nor the name changes in value, the very same
// def_single is returned with a new reference.
PyObject* SpecializeDefSingle(Typing*, PyObject* def_single, PyObject* sub_dict, PyObject* def_unpacked,
                              PyObject* specialized_defined_name) {
  // A caller that has already unpacked the def can pass the result in; None means unpack it here
  // from the single's own info bytes.
  PyRef unpacked = PyRef::Borrow(Obj(def_unpacked));
  if (unpacked.get() == Py_None) {
    unpacked = PyRef::Steal(
        reinterpret_cast<PyObject*>(nf::UnpackDefInfoStr(AsSingle(def_single)->ibytes, nullptr, nullptr, nullptr)));
    if (!unpacked) return nullptr;
  }
  // The cast below reads fields straight from the object, so its type has to be settled first.
  if (!PyObject_TypeCheck(unpacked.get(), nf::DefInfoClass)) {
    PyErr_Format(PyExc_TypeError, "Argument 'def_unpacked' has incorrect type (expected CDefInfo, got %.200s)",
                 Py_TYPE(unpacked.get())->tp_name);
    return nullptr;
  }
  auto* const info = vorn::As<nf::DefInfoObject>(unpacked.get());
  PyObject* const own_name = Obj(info->scope_name);
  PyObject* const name = Obj(specialized_defined_name) == Py_None ? own_name : specialized_defined_name;
  PyObject* const signature = Obj(info->signature);
  // A real dict takes the quick size; other mappings go through the general length call, which can
  // fail with -1.
  const Py_ssize_t entries = PyDict_Check(sub_dict) ? PyDict_GET_SIZE(sub_dict) : PyObject_Length(sub_dict);
  if (entries < 0) return nullptr;
  // With nothing to substitute, the old signature is borrowed as it is, and the comparison below
  // finds it equal.
  const PyRef new_signature =
      entries ? PyRef::Steal(CallNamefacts("SubstituteTypeHints", {signature, sub_dict})) : PyRef::Borrow(signature);
  if (!new_signature) return nullptr;
  // A failed first comparison skips the second and makes same_name -1, so the one test below
  // catches both errors.
  const int same_signature = PyObject_RichCompareBool(new_signature.get(), signature, Py_EQ);
  const int same_name = same_signature < 0 ? -1 : PyObject_RichCompareBool(name, own_name, Py_EQ);
  if (same_name < 0) return nullptr;
  if (same_signature && same_name) return NewRef(def_single);
  // Prefix and decorators carry over from the unpacked def, and location, scope and conditional
  // from the single. Only the name and signature can differ.
  const PyRef ibytes = PyRef::Steal(
      CallNamefacts("BuildDefInfoStr", {Obj(info->prefix), name, new_signature.get(), Obj(info->decorators)}));
  if (!ibytes) return nullptr;
  SingleObj* const r = AsSingle(def_single);
  return NewSingle(ibytes.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional));
}

// Works on hints of the form GetResolvedForTypingPrimitiveCall builds. For the hint text
// TypeVar|0|('T', bound=int) the list has two texts, the first being 'T' with its quotes. Anything
// else gives None.
PyObject* GetTypeVarConstructorGeneratedHintArgs(Typing* self, PyObject* single) {
  if (!IsSingle(single) || AsSingle(single)->kind != *nf::kTypeHintKind) return NewNone();
  // A hint with the same text outside the typing module does not count; -1 from the test becomes
  // nullptr and 0 becomes None.
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
  if (typing <= 0) return typing < 0 ? nullptr : NewNone();
  SingleObj* const r = AsSingle(single);
  const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
  if (!hint) return nullptr;
  // The opening ends in "(" and the text must end in ")", so a match has at least 12 characters
  // and the split range below can't turn inside out.
  if (!PyBytes_Check(hint.get()) || !StartsWith(hint.get(), kTypeVarCall) || !EndsWith(hint.get(), ")")) {
    return NewNone();
  }
  // Split as text: the pieces are text, and an empty argument list has none.
  const PyRef text = PyRef::Steal(AsText(hint.get()));
  // Each step runs only if the one before gave a value, so the single test of pieces covers a
  // failure in any of them.
  const PyRef comma = text ? vorn::Interned(",") : PyRef();
  const PyRef pieces = comma ? PyRef::Steal(nf::NonNestedSplit(text.get(), comma.get(),
                                                               static_cast<Py_ssize_t>(kTypeVarCall.size()), -1, 0))
                             : PyRef();
  if (!pieces) return nullptr;
  // Copied into a list whatever sequence the splitter gives, because the name reader below accepts
  // only a list.
  PyRef texts = PyRef::Steal(PySequence_List(pieces.get()));
  if (!texts) return nullptr;
  return texts.release();
}

PyObject* GetNameFromTypeVarConstructorHint(Typing* self, PyObject* single) {
  // Goes through the operations table, so a replaced entry is used here too.
  const PyRef texts = PyRef::Steal(self->ops()->_GetTypeVarCanstructorGeneratedHintArgs(self, single));
  if (!texts) return nullptr;
  if (texts.get() == Py_None || !PyList_Check(texts.get()) || PyList_GET_SIZE(texts.get()) == 0) return NewNone();
  // Borrowed from the list; texts must stay alive until the function returns.
  PyObject* const first = PyList_GET_ITEM(texts.get(), 0);
  if (!PyUnicode_Check(first)) return NewNone();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(first);
  // Shortcut for a plain literal: the same quote at both ends and none between. 'T' has length 3,
  // so characters 1 up to 2 give T. Two joined literals such as 'a' 'b' have inner quotes and go
  // to the tokenizer instead.
  if (n >= 2) {
    const Py_UCS4 quote = PyUnicode_READ_CHAR(first, 0);
    if ((quote == '\'' || quote == '"') && PyUnicode_READ_CHAR(first, n - 1) == quote &&
        PyUnicode_FindChar(first, quote, 1, n - 1, 1) == -1) {
      return PyUnicode_Substring(first, 1, n - 1);
    }
  }
  // Handles the rest, such as a literal with a prefix letter; an argument that is no literal gives
  // None.
  return FirstStringLiteral(first);
}

// Returns a set of singles, None when the callee is no typing primitive, or nullptr on failure.
// loc, scope and ctx matter only for _SpecialGenericAlias, whose argument must be resolved where
// the call stands.
PyObject* GetResolvedForTypingPrimitiveCall(Typing* self, PyObject* call_info, PyObject* trailer, PyObject* loc,
                                            PyObject* scope, PyObject* ctx) {
  if (!IsSingle(call_info)) return NewNone();
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(call_info));
  if (typing <= 0) return typing < 0 ? nullptr : NewNone();
  SingleObj* const r = AsSingle(call_info);
  PyRef name = PyRef::Steal(r->ops->GetDefinedScopeName(r));
  if (!name) return nullptr;
  if (!PyUnicode_Check(name.get())) return NewNone();
  // A call may arrive as the class or as its constructor. TypeVar|0|.__init__|0| is cut back to
  // TypeVar|0| so both match the same table entry.
  if (EndsWith(name.get(), ".__init__|0|") || EndsWith(name.get(), ".__new__|0|")) {
    name = PyRef::Steal(nf::ParentScopeName(name.get()));
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get())) return NewNone();
  }
  for (const std::string_view primitive : kPrimitives) {
    if (!TextEquals(name.get(), primitive)) continue;
    // Callee and argument text are joined behind ":y": Optional called with (int) gives
    // :yOptional|0|(int). For TypeVar this is the form the argument reader above takes apart.
    const PyRef ibytes = PyRef::Steal(JoinUtf8(":y", {name.get(), trailer}));
    // The hint is placed in the typing module, not at the call. The readers of these hints test
    // the location and would ignore one placed at the caller.
    const PyRef where = ibytes ? PyRef::Steal(TypingLoc(self->_fLocCache)) : PyRef();
    const PyRef hint = where ? PyRef::Steal(NewSingle(ibytes.get(), where.get(), *nf::kModuleScopeName, Py_None))
                             : PyRef();
    if (!hint) return nullptr;
    PyRef out = PyRef::Steal(PySet_New(nullptr));
    if (!out || PySet_Add(out.get(), hint.get()) < 0) return nullptr;
    return out.release();
  }
  if (!TextEquals(name.get(), "_SpecialGenericAlias|0|") || !PyUnicode_Check(trailer)) return NewNone();
  const PyRef comma = vorn::Interned(",");
  // Start 1 and end -1 leave out the parentheses, and commas inside nested brackets don't split.
  // From (list, 1) the first part is list.
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplitUnicode(trailer, comma.get(), 1, -1, 1)) : PyRef();
  const Py_ssize_t n = parts ? PyObject_Length(parts.get()) : -1;
  if (n <= 0) return n < 0 ? nullptr : NewNone();
  const PyRef first = PyRef::Steal(PySequence_GetItem(parts.get(), 0));
  // The argument is a name as written by the caller, so it becomes a term in the call's own
  // location and scope.
  const PyRef term = first ? PyRef::Steal(nf::FullyScopedName(loc, scope, first.get())) : PyRef();
  return term ? ResolveTerm(self, term.get(), ctx) : nullptr;
}

// ---- script faces ----

namespace {

// The last two arguments may be left out and then count as None, which means unpack here and keep
// the def's own name.
constexpr vorn::Params kSpecializeDefParams{
    "SpecializeDefSingle", {"def_single", "sub_dict", "def_unpacked=None", "specialized_defined_name=None"}, 2};

PyObject* PySpecializeDefSingle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  // The operation casts def_single without a test of its own, so the check here is what keeps a
  // wrong type out. sub_dict is passed on as given.
  if (!kSpecializeDefParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "def_single")) {
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->SpecializeDefSingle(s, arg[0], arg[1], Obj(arg[2]), Obj(arg[3]));
}

// The spelling is that of the operations table entry, and scripts find the method by it, so it has
// to stay as it is.
constexpr vorn::Params kHintArgsParams{"_GetTypeVarCanstructorGeneratedHintArgs", {"single_r"}};
constexpr vorn::Params kHintNameParams{"_GetNameFromTypeVarConstructorHint", {"single_r"}};

PyObject* PyHintArgs(PyObject* self, PyObject* single) {
  if (!CheckSingleArg(single, "single_r")) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->_GetTypeVarCanstructorGeneratedHintArgs(s, single);
}

PyObject* PyHintName(PyObject* self, PyObject* single) {
  if (!CheckSingleArg(single, "single_r")) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->_GetNameFromTypeVarConstructorHint(s, single);
}

constexpr vorn::Params kPrimitiveCallParams{"GetResolvedForTypingPrimitiveCall",
                                            {"call_info", "trailer", "loc", "scope", "ctx"}};

PyObject* PyPrimitiveCall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  // The checks run left to right and stop at the first failure, which has already set the error.
  if (!kPrimitiveCallParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "call_info") ||
      !CheckContextArg(arg[4], "ctx")) {
    return nullptr;
  }
  // None is refused too: the call's argument text is required, even if it is only "()".
  if (!PyUnicode_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'trailer' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->GetResolvedForTypingPrimitiveCall(s, arg[0], arg[1], arg[2], arg[3], arg[4]);
}

}  // namespace

// The closing kMethodsEnd row marks the end of the table, so new rows go before it.
PyMethodDef kTypingCallRows[] = {
    vorn::Method<&PySpecializeDefSingle>(kSpecializeDefParams, "The def with its type variables bound."),
    vorn::MethodO<&PyHintArgs>(kHintArgsParams, "The argument texts of a generated TypeVar hint, or None."),
    vorn::MethodO<&PyHintName>(kHintNameParams, "The name a generated TypeVar hint gives its variable, or None."),
    vorn::Method<&PyPrimitiveCall>(kPrimitiveCallParams, "The meanings of a call of a typing primitive, or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::typing
