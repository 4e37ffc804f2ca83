// What calling one callable yields: a called 'Type[X]' hint gives the hint
// X; object.__new__ and super are resolved from their arguments; a def's
// return annotation, else the values its scope records under "return"; a
// generator gives an inferred Iterator hint of what it yields; a class the
// instance its scope records under "return"; the typing module's
// constructors add what the typing support makes of them.
//
// super() with no configured interpreter version is read as Python 3's, as
// the rest of the engine reads version 0.
#include <set>
#include <string>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/expr/expr.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

using namespace expr;

namespace {

// The argument records of a call trailer; None when the text does not parse.
PyRef CallArgs(PyObject* trailer) {
  // The trailer comes with its parentheses: '(a, b)' has length 6, so characters 1 to 5 give 'a,
  // b'. For '()' or anything shorter the end is held at 1, which gives an empty text instead of a
  // reversed range.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(trailer);
  const PyRef inner = PyRef::Steal(PyUnicode_Substring(trailer, 1, n > 1 ? n - 1 : 1));
  if (!inner) return PyRef();
  PyRef args = PyRef::Steal(ParseArgs(inner.get(), 0));
  // Errors derived from Exception count as "does not parse". A KeyboardInterrupt does not derive
  // from it, so it stays set and the null handle passes it on. Callers must therefore test for
  // null before they compare with None.
  if (!args && PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return PyRef::Borrow(Py_None);
  }
  return args;
}

// The value text of the first argument record.
PyRef FirstArgValue(PyObject* args) {
  // PyList_GET_ITEM checks no bounds, so the list must hold at least one record. CallObjectNew and
  // CallSuper both rule out an empty list before they get here.
  PyObject* const first = PyList_GET_ITEM(args, 0);
  return PyRef::Steal(PyObject_GetAttrString(first, "value"));
}

// The meanings of the first argument, read where the whole expression is.
PyObject* ResolveFirstArg(EngineObject* self, PyObject* args, PyObject* ctx) {
  // Without a whole expression there is no location or scope to read the argument in. That is an
  // empty answer and not an error, so callers go on with no meanings.
  nf::FullyScopedNameObject* const whole = WholeExprOrNull(ctx);
  if (!whole) return PySet_New(nullptr);
  const PyRef value = FirstArgValue(args);
  if (!value) return nullptr;
  if (!PyUnicode_Check(value.get())) return PySet_New(nullptr);
  return ResolveText(self, Obj(whole->loc), Obj(whole->scope_name), value.get(), ctx);
}

// object.__new__(cls): an instance of each class the argument may be.
PyObject* CallObjectNew(EngineObject* self, PyObject* trailer, PyObject* ctx, PyObject* result) {
  const PyRef args = CallArgs(trailer);
  if (!args) return nullptr;
  if (args.get() == Py_None || PyList_GET_SIZE(args.get()) == 0) return NewRef(gState->empty_tuple.get());
  const PyRef found = PyRef::Steal(ResolveFirstArg(self, args.get(), ctx));
  const PyRef meanings = found ? Snapshot(found.get()) : PyRef();
  if (!meanings) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meanings.get()); ++i) {
    PyObject* const meaning = PyList_GET_ITEM(meanings.get(), i);
    // Instances, hints and defs among the meanings are passed over; a class meaning is what gives
    // an instance here.
    if (!IsSingle(meaning) || Single(meaning)->kind != *nf::kClassKind) continue;
    nf::SingleResolvedInfoObject* const c = Single(meaning);
    // Each step runs only when the one before it succeeded. A failure anywhere in the chain leaves
    // its Python error set and ends in the single test of made below.
    const PyRef info = PyRef::Steal(nf::UnpackClassInfo(c->ibytes));
    const PyRef name = info ? PyRef::Steal(PySequence_GetItem(info.get(), 0)) : PyRef();
    const PyRef index = name ? PyRef::Steal(PySequence_GetItem(info.get(), 1)) : PyRef();
    const PyRef scope = index ? PyRef::Steal(nf::AppendScopeSuffixes(name.get(), index.get(), Py_None)) : PyRef();
    const PyRef made = scope ? PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(c->loc), scope.get())) : PyRef();
    if (!made || PySet_Add(result, made.get()) < 0) return nullptr;
  }
  return NewRef(result);
}

// The classes an argumentless super() in the whole expression's scope
// stands for: the classes of the method it is written in.
int AddEnclosingClasses(EngineObject* self, PyObject* classes, PyObject* ctx) {
  nf::LocationCacheObject* const cache = LocCache(self);
  // LocCache has already set an error when there is no cache, so -1 stands for both a missing
  // cache and a failed version query.
  const int major = cache ? cache->ops()->GetPythonMajorVersion(cache) : -1;
  if (major < 0) return -1;
  if (major == 1 || major == 2) return 0;  // no argumentless form before Python 3
  nf::FullyScopedNameObject* const whole = WholeExprOrNull(ctx);
  if (!whole) return 0;
  PyObject* const scope = Obj(whole->scope_name);
  // A method's scope has a dotted part, as in 'object|0|.__new__|0|'. Module level and scopes
  // without a dot cannot be inside a class, so they add nothing and cost no resolution.
  const int top = nf::IsTopLevelModuleScope(scope);
  if (top < 0) return -1;
  if (top || !PyUnicode_Check(scope) || PyUnicode_FindChar(scope, '.', 0, PY_SSIZE_T_MAX, 1) < 0) return 0;
  // The scope's own name is resolved like an expression to learn which def the code is written in.
  // From a method found that way, the parent of its defined scope is resolved in turn to reach the
  // class.
  const PyRef enclosing = PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(Obj(whole->loc), scope)));
  const PyRef found = enclosing ? PyRef::Steal(CallResolve(self, enclosing.get(), ctx)) : PyRef();
  const PyRef meanings = found ? Snapshot(found.get()) : PyRef();
  if (!meanings) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meanings.get()); ++i) {
    PyObject* const meaning = PyList_GET_ITEM(meanings.get(), i);
    if (!IsSingle(meaning)) continue;
    nf::SingleResolvedInfoObject* const m = Single(meaning);
    // Other kinds, such as plain functions, have no class to offer and are skipped without an
    // error.
    if (m->kind != *nf::kMethodKind && m->kind != *nf::kUnboundMethodKind) continue;
    const PyRef defined = PyRef::Steal(m->ops->GetDefinedScopeName(m));
    const PyRef parent = defined ? PyRef::Steal(nf::ParentScopeName(defined.get())) : PyRef();
    const PyRef cls_term =
        parent ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(Obj(m->loc), parent.get())))
               : PyRef();
    const PyRef cls = cls_term ? PyRef::Steal(CallResolve(self, cls_term.get(), ctx)) : PyRef();
    if (!cls || AddAll(classes, cls.get()) < 0) return -1;
  }
  return 0;
}

// super(...): the immediate bases of the class, as classes for super(C),
// else as instances.
PyObject* CallSuper(EngineObject* self, PyObject* trailer, PyObject* ctx, PyObject* result) {
  const PyRef args = CallArgs(trailer);
  if (!args) return nullptr;
  // An unparsable argument list or more than two arguments leaves the result empty. From here on
  // the count is 0, 1 or 2.
  if (args.get() == Py_None || PyList_GET_SIZE(args.get()) > 2) return NewRef(result);
  const Py_ssize_t count = PyList_GET_SIZE(args.get());
  // Only the first argument is resolved. In super(C, obj) the second one matters just through the
  // count, so obj is never looked at.
  PyRef classes = PyRef::Steal(count == 0 ? PySet_New(nullptr) : ResolveFirstArg(self, args.get(), ctx));
  if (!classes) return nullptr;
  if (count == 0 && AddEnclosingClasses(self, classes.get(), ctx) < 0) return nullptr;
  // With a class C whose base is B, super(C) has count 1 and gives the class B, while super(C,
  // obj) with count 2 and super() with count 0 give an instance of B.
  const bool want_instances = count != 1;
  // TypingSupport returns null without setting an error, so a missing support must end in an empty
  // result and not in a null return.
  api::TypingGenericSupportObject* const typing = TypingSupport(self);
  if (!typing || PySet_GET_SIZE(classes.get()) == 0) return NewRef(result);
  // The classes are handed over together as one set, and one details object answers for them.
  const PyRef details = PyRef::Steal(typing->ops()->GetClassDetails(typing, classes.get(), Obj(ctx)));
  if (!details) return nullptr;
  if (!PyObject_TypeCheck(details.get(), vorn::AsType(gState->class_details_class))) return NewRef(result);
  auto* const d = vorn::As<api::ClassDetailsObject>(details.get());
  // A base list of None is replaced by an empty tuple, because Snapshot needs something it can
  // iterate.
  const PyRef bases = Snapshot(Obj(d->fImmediateBaseList) == Py_None ? gState->empty_tuple.get() : d->fImmediateBaseList);
  if (!bases) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases.get()); ++i) {
    // A base entry is a sequence whose item 1 holds the details of the base.
    const PyRef base = PyRef::Steal(PySequence_GetItem(PyList_GET_ITEM(bases.get(), i), 1));
    if (!base) return nullptr;
    // An unresolved base does not stop the loop. The context is marked incomplete, since the
    // answer may lack meanings, and the remaining bases are still added.
    if (!PyObject_TypeCheck(base.get(), vorn::AsType(gState->class_details_class))) {
      if (IsContext(Obj(ctx)) && MarkIncompleteForUnresolvedBaseClass(AsContext(ctx)) < 0) return nullptr;
      continue;
    }
    auto* const b = vorn::As<api::ClassDetailsObject>(base.get());
    PyObject* const primary = Obj(b->fPrimarySingle);
    if (!IsSingle(primary)) continue;
    if (!want_instances) {
      if (PySet_Add(result, primary) < 0) return nullptr;
      continue;
    }
    // The instance takes its location from the base's primary meaning but its scope name from the
    // details, so both must describe the same base.
    const PyRef made =
        PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(Single(primary)->loc), Obj(b->fDefinedScopeName)));
    if (!made || PySet_Add(result, made.get()) < 0) return nullptr;
  }
  return NewRef(result);
}

// A called hint 'Type[X]' (the last such subscript of the hint): the hint X
// of the same kind; anything else called as a hint gives nothing.
PyObject* CallHint(PyObject* call_info) {
  nf::SingleResolvedInfoObject* const h = Single(call_info);
  const PyRef text = PyRef::Steal(TextAfterPrefix(call_info));
  const PyRef parts = text ? PyRef::Steal(nf::SplitTrailers(text.get())) : PyRef();
  const PyRef seq = parts ? PyRef::Steal(PySequence_Fast(parts.get(), "trailers")) : PyRef();
  if (!seq) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  // Borrowed from seq, which has to outlive every use of it below.
  PyObject* subscript = nullptr;
  // Parts are read in pairs, so a 'Type' at the very end with no subscript after it never matches.
  // There is no break: a later match replaces an earlier one. The parts '.Type' and '[int]' give
  // the subscript '[int]', from which 'int' is cut below.
  for (Py_ssize_t i = 0; i + 1 < n; ++i) {
    PyObject* const part = PySequence_Fast_GET_ITEM(seq.get(), i);
    PyObject* const next = PySequence_Fast_GET_ITEM(seq.get(), i + 1);
    if ((TextEquals(part, "Type") || TextEquals(part, ".Type")) && TextStartsWith(next, '[') &&
        TextEndsWith(next, ']')) {
      subscript = next;
    }
  }
  if (!subscript) return NewRef(gState->empty_tuple.get());
  const PyRef inner = PyRef::Steal(PyUnicode_Substring(subscript, 1, PyUnicode_GET_LENGTH(subscript) - 1));
  // TextAfterPrefix decoded with surrogateescape, so encoding must use it too; bytes that are not
  // valid UTF-8 then come back unchanged.
  const PyRef inner_bytes = inner ? PyRef::Steal(PyUnicode_AsEncodedString(inner.get(), "utf-8", "surrogateescape"))
                                  : PyRef();
  // This stays a raw pointer because PyBytes_Concat replaces it in place, releasing the old object
  // and setting it to null on failure. It gets an owning handle only after that call.
  PyObject* record = inner_bytes ? h->ops->Prefix(h) : nullptr;
  if (!record) return nullptr;
  PyBytes_Concat(&record, inner_bytes.get());
  const PyRef bytes = PyRef::Steal(record);
  const PyRef made = bytes ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(
                                 bytes.get(), Obj(h->loc), Obj(h->scope_name), Obj(h->conditional))))
                           : PyRef();
  // The "O" format takes its own reference, so the handle may release its one on return.
  return made ? Py_BuildValue("[O]", made.get()) : nullptr;
}

// The return annotation of a def, or None.
PyRef ReturnHint(EngineObject* self, PyObject* call_info) {
  // Without a callable support the answer is "no annotation", and the caller falls back to the
  // recorded return values.
  api::CallableSupportObject* const callables = CallableSupport(self);
  if (!callables) return PyRef::Borrow(Py_None);
  const PyRef info = PyRef::Steal(callables->ops()->GetUnpackedDefInfo(callables, call_info));
  // Null (an error) and None (no def info) both go back as they are; the caller tells them apart.
  if (!info || info.get() == Py_None) return info;
  return PyRef::Steal(PyObject_GetAttrString(info.get(), "return_hint"));
}

// Whether the last step of the open part is the lookup of "return" that
// gave these meanings: 1, 0 or -1.
int LastStepGave(PyObject* ctx, PyObject* term, PyObject* meanings) {
  if (!IsContext(Obj(ctx))) return 0;
  const PyRef steps = PyRef::Steal(GetCurrentPartStepList(AsContext(ctx)));
  if (!steps) return -1;
  // A missing step list counts as empty. PyObject_Size gives -1 on failure, which must not be
  // taken for "no steps".
  const Py_ssize_t n = steps.get() == Py_None ? 0 : PyObject_Size(steps.get());
  if (n <= 0) return n < 0 ? -1 : 0;
  const PyRef last = PyRef::Steal(PySequence_GetItem(steps.get(), n - 1));
  const PyRef step_term = last ? PyRef::Steal(PySequence_GetItem(last.get(), 0)) : PyRef();
  const PyRef step_result = step_term ? PyRef::Steal(PySequence_GetItem(last.get(), 1)) : PyRef();
  if (!step_result) return -1;
  // Term and result must both match the last step. A value of 0 or below is returned at once, so
  // "different" and "error" keep their meaning.
  const int same_term = PyObject_RichCompareBool(step_term.get(), term, Py_EQ);
  if (same_term <= 0) return same_term;
  return PyObject_RichCompareBool(step_result.get(), meanings, Py_EQ);
}

// The generator hint of a def that yields, or None when it yields nothing.
PyRef GeneratorHint(EngineObject* self, nf::SingleResolvedInfoObject* def, PyObject* defined, PyObject* ctx) {
  // Yielded values are read like returned ones: as the name "yield" resolved in the scope the def
  // itself opens.
  const PyRef yield_name = vorn::Interned("yield");
  const PyRef yielded = yield_name ? PyRef::Steal(ResolveText(self, Obj(def->loc), defined, yield_name.get(), ctx))
                                   : PyRef();
  const PyRef values = yielded ? Snapshot(yielded.get()) : PyRef();
  if (!values) return PyRef();
  if (PyList_GET_SIZE(values.get()) == 0) return PyRef::Borrow(Py_None);
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return PyRef();
  // A set, so that a def yielding int in several places still counts as having one item class.
  const PyRef names = PyRef::Steal(PySet_New(nullptr));
  if (!names) return PyRef();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
    PyObject* const value = PyList_GET_ITEM(values.get(), i);
    // A value adds a class name when it is an instance of a builtin class; other values add none.
    if (!IsSingle(value) || Single(value)->kind != *nf::kInstanceKind) continue;
    nf::SingleResolvedInfoObject* const v = Single(value);
    const int builtin = cache->ops()->IsBuiltinLoc(cache, Obj(v->loc));
    if (builtin < 0) return PyRef();
    if (!builtin) continue;
    const PyRef cls = PyRef::Steal(v->ops->GetClassNameOfInstance(v));
    if (!cls) return PyRef();
    if (PyUnicode_Check(cls.get()) && PyUnicode_GET_LENGTH(cls.get()) > 0 && PySet_Add(names.get(), cls.get()) < 0) {
      return PyRef();
    }
  }
  // 'Any' stays when there is no name or more than one. Yielding int and str gives
  // ':Y().Iterator[().Any]'; yielding just int gives ':Y().Iterator[int]', once the suffixes are
  // split off the class name.
  std::string item = "().Any";
  if (PySet_GET_SIZE(names.get()) == 1) {
    const PyRef iter = PyRef::Steal(PyObject_GetIter(names.get()));
    const PyRef only = iter ? PyRef::Steal(PyIter_Next(iter.get())) : PyRef();
    const PyRef split = only ? PyRef::Steal(nf::SplitScopeNameFromSuffixes(only.get())) : PyRef();
    const PyRef bare = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
    // The pointer belongs to the str held by bare, so the text is copied into item before that
    // handle goes out of scope.
    const char* const utf8 = bare && PyUnicode_Check(bare.get()) ? PyUnicode_AsUTF8(bare.get()) : nullptr;
    // The pointer is also null when the name is not a str, where no error is set yet. One is set
    // here because a null return must carry an exception.
    if (!utf8) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a class name must be str");
      return PyRef();
    }
    item = utf8;
  }
  const std::string record = ":Y().Iterator[" + item + "]";
  const PyRef bytes = PyRef::Steal(PyBytes_FromStringAndSize(record.data(), static_cast<Py_ssize_t>(record.size())));
  return bytes ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(bytes.get(), Obj(def->loc), defined,
                                                                                 Py_None)))
               : PyRef();
}

}  // namespace

// The cases are tried in order and the first that answers ends the call: hints, builtin
// object.__new__ and super, the return annotation, recorded hints, generators, then recorded
// values with the typing additions. The result may be a tuple, a list or a set, so callers can
// rely on iterating it and on no set operation.
PyObject* ResolveSingleCallable(EngineObject* self, PyObject* call_info, PyObject* trailer, PyObject* ctx) {
  if (!IsSingle(call_info)) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'kind'", Py_TYPE(call_info)->tp_name);
    return nullptr;
  }
  nf::SingleResolvedInfoObject* const c = Single(call_info);
  if (c->kind == *nf::kTypeHintKind || c->kind == *nf::kInferredTypeHintKind) return CallHint(call_info);
  if (c->kind != *nf::kClassKind && !nf::IsDefKind(c->kind)) return NewRef(gState->empty_tuple.get());
  const PyRef defined = PyRef::Steal(c->ops->GetDefinedScopeName(c));
  PyRef result = defined ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!result) return nullptr;
  nf::LocationCacheObject* const cache = LocCache(self);
  const int builtin = cache ? cache->ops()->IsBuiltinLoc(cache, Obj(c->loc)) : -1;
  if (builtin < 0) return nullptr;
  // The special cases need the builtin location, so that a user's own class called 'super' is
  // treated as an ordinary class. The trailer must be str because CallArgs reads it with unchecked
  // macros.
  if (builtin && PyUnicode_Check(trailer)) {
    if (TextEquals(defined.get(), "object|0|.__new__|0|")) return CallObjectNew(self, trailer, ctx, result.get());
    const PyRef super_prefix = vorn::Interned("super|");
    if (!super_prefix) return nullptr;
    // Direction -1 tests the start of the text, and 6 is the length of 'super|'. The bar keeps out
    // a name such as 'super2|0|' but lets in both 'super|0|' and names below it.
    if (PyUnicode_Check(defined.get()) && PyUnicode_Tailmatch(defined.get(), super_prefix.get(), 0, 6, -1) == 1) {
      return CallSuper(self, trailer, ctx, result.get());
    }
  }
  const PyRef hint = ReturnHint(self, call_info);
  if (!hint) return nullptr;
  // An annotation wins over everything below, including what the body yields or returns.
  if (hint.get() != Py_None) {
    const PyRef hint_text = PyRef::Steal(PyBytes_Check(hint.get()) ? PyUnicode_FromEncodedObject(hint.get(), "utf-8",
                                                                                                    "surrogateescape")
                                                                   : NewRef(hint.get()));
    // The annotation is read in the scope_name of the meaning, while "return" below is looked up
    // in the defined scope. Swapping the two would look names up in the wrong place.
    const PyRef term = hint_text ? PyRef::Steal(nf::FullyScopedName(Obj(c->loc), Obj(c->scope_name), hint_text.get()))
                                 : PyRef();
    return term ? self->ops()->_ResolveTypeHintTerm(self, term.get(), Obj(ctx)) : nullptr;
  }
  const PyRef return_name = vorn::Interned("return");
  const PyRef return_term =
      return_name ? PyRef::Steal(nf::FullyScopedName(Obj(c->loc), defined.get(), return_name.get())) : PyRef();
  const PyRef returned = return_term ? PyRef::Steal(CallResolve(self, return_term.get(), ctx)) : PyRef();
  if (!returned) return nullptr;
  const PyRef values = Snapshot(returned.get());
  if (!values) return nullptr;
  // Starting from the size keeps an empty list from counting as "hints only", which the loop alone
  // would never contradict.
  bool hints_only = PyList_GET_SIZE(values.get()) > 0;
  for (Py_ssize_t i = 0; hints_only && i < PyList_GET_SIZE(values.get()); ++i) {
    PyObject* const value = PyList_GET_ITEM(values.get(), i);
    hints_only = IsSingle(value) && Single(value)->kind == *nf::kTypeHintKind;
  }
  if (hints_only) {
    // This has to follow the resolution of "return" directly. GeneratorHint resolves "yield",
    // which may add a step of its own, and the last step would then no longer be the one asked
    // about.
    const int recorded = LastStepGave(ctx, return_term.get(), returned.get());
    if (recorded < 0) return nullptr;
    if (recorded) return AddAll(result.get(), returned.get()) < 0 ? nullptr : result.release();
  }
  if (nf::IsDefKind(c->kind)) {
    const PyRef generator = GeneratorHint(self, c, defined.get(), ctx);
    if (!generator) return nullptr;
    // The generator hint replaces the returned values: for a def that both yields and returns,
    // calling it gives the iterator alone.
    if (generator.get() != Py_None) return PySet_Add(result.get(), generator.get()) < 0 ? nullptr : result.release();
  }
  if (AddAll(result.get(), returned.get()) < 0) return nullptr;
  // The typing module's constructors read their arguments where the whole
  // expression is; outside the resolution of one there is nothing to read.
  nf::FullyScopedNameObject* const whole = WholeExprOrNull(ctx);
  api::TypingGenericSupportObject* const typing = TypingSupport(self);
  if (whole && typing) {
    const PyRef made = PyRef::Steal(typing->ops()->GetResolvedForTypingPrimitiveCall(
        typing, call_info, trailer, Obj(whole->loc), Obj(whole->scope_name), Obj(ctx)));
    if (!made) return nullptr;
    // None means the typing support has nothing to add; the recorded values already in the set
    // stand.
    if (made.get() != Py_None && AddAll(result.get(), made.get()) < 0) return nullptr;
  }
  return result.release();
}

// ---- script face ----

namespace {

// The order of the names fixes the indexes of arg below: 0 is call_info, 1 is trailer, 2 is ctx.
constexpr vorn::Params kSingleCallableParams{"_ResolveSingleCallable", {"call_info", "trailer", "ctx"}};

PyObject* PyResolveSingleCallable(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kSingleCallableParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "call_info") ||
      !vorn::CheckInstanceArg(arg[1], &PyUnicode_Type, "trailer") || !CheckCtxArg(arg[2])) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  // The call goes through the operations table and not straight to ResolveSingleCallable, so
  // whatever the table holds answers scripts as well.
  return e->ops()->_ResolveSingleCallable(e, arg[0], arg[1], Obj(arg[2]));
}

}  // namespace

// Python reads the table up to its end marker, so new rows go before kMethodsEnd.
PyMethodDef kSingleCallableRows[] = {
    vorn::Method<&PyResolveSingleCallable>(kSingleCallableParams, "The results of calling one callable."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
