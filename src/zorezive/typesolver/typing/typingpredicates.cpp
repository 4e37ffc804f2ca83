// The typing predicates: whether a term or a single is the typing module's
// Any, AnyStr, a type variable, something that accepts any value, a
// subscripted tuple instance, a special form, or a dummy variable of the
// typing stub. None of them changes state; a hint is resolved at most once
// and what that gives is tested without resolving further.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver::typing {

namespace {

// The bare class name of an instance single (its class name without index
// and subscripts), and the subscripts; false on failure.
bool SplitClassOfInstance(PyObject* single, SplitName& split) {
  SingleObj* const r = AsSingle(single);
  // An instance without a class name is not an error. name and subscripts become None, which fails
  // every text test, so callers answer no; index stays unset on this path.
  const PyRef cls = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
  if (!cls) return false;
  if (cls.get() == Py_None) {
    split.name = split.subscripts = PyRef::Borrow(Py_None);
    return true;
  }
  return split.Of(cls.get());
}

// Anything but a clear 1 counts as no, so callers can use the answer directly as a condition
// without testing for -1.
int IsInstance(PyObject* single) { return AsSingle(single)->ops->IsInstance(AsSingle(single)) == 1 ? 1 : 0; }
int IsHint(PyObject* single) { return AsSingle(single)->ops->IsTypeHint(AsSingle(single)) == 1 ? 1 : 0; }

// Turns the failure value of ClassNameMatches into -1, which lets callers return the answer as it
// is.
int NameMatches(PyObject* single, const char* name) {
  const PyRef text = vorn::Interned(name);
  if (!text) return -1;
  const int answer = AsSingle(single)->ops->ClassNameMatches(AsSingle(single), text.get());
  return answer == nf::kTruthFailed ? -1 : answer;
}

// Compares after the first two bytes, the record's marker such as ":y". For the prefix TypeVar|0|,
// 10 characters long, at least 12 bytes are needed. The size test must come first because compare
// throws when its start lies past the end.
bool HintBytesStartWith(PyObject* single, std::string_view prefix) {
  PyObject* const ibytes = AsSingle(single)->ibytes;
  if (!PyBytes_Check(ibytes)) return false;
  const std::string_view bytes(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes));
  return bytes.size() >= 2 + prefix.size() && bytes.compare(2, prefix.size(), prefix) == 0;
}

// Calls test(single) for each single of the set until one answers 1.
template <class Test>
int AnyOf(PyObject* resolved, Test test) {
  // A null set means the caller's resolve failed with an error set. Taking it here lets callers
  // pass the result on untested.
  if (!resolved) return -1;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(resolved));
  if (!iter) return -1;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    // Items that are not singles are passed over, not treated as errors.
    if (!IsSingle(single.get())) continue;
    const int answer = test(single.get());
    // A failure stops the walk just as a match does, so -1 from one test is not hidden by a later
    // 1.
    if (answer != 0) return answer;
  }
  // PyIter_Next returns null both at the end and on an error; only the error flag tells them
  // apart. An empty set gives 0.
  return PyErr_Occurred() ? -1 : 0;
}

// The meanings of the single's hint text read where the single stands.
PyObject* ResolveHintOf(Typing* self, PyObject* single, PyObject* hint, PyObject* ctx) {
  // The term takes the single's own location and scope, since the names in the hint have their
  // meaning there and not where the question is asked.
  SingleObj* const r = AsSingle(single);
  const PyRef term = PyRef::Steal(hints::HintTerm(Obj(r->loc), Obj(r->scope_name), hint));
  return term ? ResolveTerm(self, term.get(), ctx) : nullptr;
}

// Module level is shown by an empty scope name; a scope that is not a str answers no.
int IsTopLevel(PyObject* single) {
  PyObject* const scope = Obj(AsSingle(single)->scope_name);
  return PyUnicode_Check(scope) && PyUnicode_GET_LENGTH(scope) == 0;
}

}  // namespace

// Answers 1 for a module-level name in a typing location other than the primary one, provided that
// its records, if there are any, say nothing definite. The first record that says more makes it 0.
int IsTypingPyiDummyVariable(Typing* self, PyObject* resolved_name, PyObject* compound_ibytes, PyObject* ctx) {
  if (!IsTerm(resolved_name)) return 0;
  PyObject* const loc = Obj(AsTerm(resolved_name)->loc);
  const int typing = IsTypingLoc(self->_fLocCache, loc);
  if (typing <= 0) return typing;
  nf::LocationCacheObject* const cache = LocCache(self);
  const PyRef main = cache ? PyRef::Steal(cache->ops()->GetTypingLoc(cache)) : PyRef();
  if (!main) return -1;
  // Equality with the primary typing location ends the question with 0: a name in the module
  // itself is no stub variable.
  const int same = PyObject_RichCompareBool(loc, main.get(), Py_EQ);
  if (same != 0) return same < 0 ? -1 : 0;
  PyObject* const scope = Obj(AsTerm(resolved_name)->scope_name);
  if (!PyUnicode_Check(scope) || PyUnicode_GET_LENGTH(scope) != 0) return 0;
  compound_ibytes = Obj(compound_ibytes);
  // No records at all counts as a dummy, so None and empty bytes both answer 1.
  if (compound_ibytes == Py_None || (PyBytes_Check(compound_ibytes) && PyBytes_GET_SIZE(compound_ibytes) == 0)) {
    return 1;
  }
  const PyRef iter = PyRef::Steal(InfoBytesIterFor(compound_ibytes, loc, scope, Obj(self->_fEngine), Obj(ctx), Py_None));
  if (!iter) return -1;
  auto* const it = vorn::As<InfoBytesIter>(iter.get());
  int answer = 1;
  while (true) {
    // Null is a failure, while the end of the records is a special shared object compared by
    // identity.
    const PyRef triple = PyRef::Steal(it->ops->GetNext(it));
    if (!triple) {
      answer = -1;
      break;
    }
    if (triple.get() == gState->exhausted_iter_value.get()) break;
    // The record is the third item. A value of any other shape is read as None, which fails the
    // text tests and gives the answer 0.
    PyObject* const record = PyTuple_Check(triple.get()) && PyTuple_GET_SIZE(triple.get()) == 3
                                 ? PyTuple_GET_ITEM(triple.get(), 2)
                                 : Py_None;
    // These records leave the answer open and the walk goes on; if all of them are of this kind,
    // the starting answer of 1 stands.
    if (StartsWith(record, ":g") || StartsWith(record, ":n") || TextEquals(record, "object()")) continue;
    answer = 0;
    break;
  }
  // Done has to run on every way out of the loop, also after a failure. The pending error is set
  // aside for that call and put back afterwards, so the caller sees the first error and not one
  // raised by Done.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  if (answer < 0) PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (answer < 0) {
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  // A failure in Done overrides an answer that was otherwise good.
  return done < 0 ? -1 : answer;
}

// Two forms count, both only in a typing location: an instance of TypeVar, and a generated hint
// starting with TypeVar|0|. One such meaning among several is enough.
int IsTypeVar(Typing* self, PyObject* term, PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  if (!e) return -1;
  // Wrappers and prefixes come off before resolving, so the test is made on the inner term.
  const PyRef unwrapped = PyRef::Steal(UnwrapTermAndPopPrefixes(e, term));
  const PyRef resolved = unwrapped ? PyRef::Steal(ResolveTerm(self, unwrapped.get(), ctx)) : PyRef();
  return AnyOf(resolved.get(), [&](PyObject* single) -> int {
    // A user's own class named TypeVar is ruled out here, before its name is compared.
    const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
    if (typing <= 0) return typing;
    if (IsInstance(single)) return NameMatches(single, "TypeVar");
    if (IsHint(single)) return HintBytesStartWith(single, "TypeVar|0|") ? 1 : 0;
    return 0;
  });
}

// Counts an instance of the builtin object, of typing's Any, _Any or TypeVar, and a generated
// TypeVar hint. The single is tested as it stands and nothing is resolved.
int DoesSingleAllowAnything(Typing* self, PyObject* single) {
  if (!IsSingle(single)) return 0;
  const int builtin = IsBuiltinLoc(self->_fLocCache, LocOf(single));
  if (builtin < 0) return -1;
  if (builtin && IsInstance(single)) {
    // A builtin that is not object gives 0 and goes on to the typing test; a match or a failure
    // returns at once.
    const int object = NameMatches(single, "object");
    if (object != 0) return object;
  }
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
  if (typing <= 0) return typing;
  if (IsInstance(single)) {
    SplitName split;
    if (!SplitClassOfInstance(single, split)) return -1;
    // Compares the bare name, so index and subscripts make no difference.
    return TextIsOneOf(split.name.get(), {"Any", "_Any", "TypeVar"}) ? 1 : 0;
  }
  if (IsHint(single)) return HintBytesStartWith(single, "TypeVar|0|") ? 1 : 0;
  return 0;
}

// Resolves once and passes can_resolve as 0, so hints among the results are judged by their text
// alone.
int IsAny(Typing* self, PyObject* term, PyObject* ctx) {
  const PyRef resolved = PyRef::Steal(ResolveTerm(self, term, ctx));
  return AnyOf(resolved.get(), [&](PyObject* single) { return IsSingleResolvedAny(self, single, 0, ctx); });
}

int IsSpecializedTupleInstanceSingle(Typing* self, PyObject* single) {
  if (!IsSingle(single) || !IsInstance(single)) return 0;
  // The name depends on the place: lower-case tuple in builtins, Tuple in typing. Other locations
  // answer 0.
  const char* bare = nullptr;
  const int builtin = IsBuiltinLoc(self->_fLocCache, LocOf(single));
  if (builtin < 0) return -1;
  if (builtin) {
    bare = "tuple";
  } else {
    const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
    if (typing <= 0) return typing;
    bare = "Tuple";
  }
  SplitName split;
  if (!SplitClassOfInstance(single, split)) return -1;
  // Subscripts are required, so an instance of tuple[int, str] answers 1 and one of plain tuple
  // answers 0.
  return TextEquals(split.name.get(), bare) && split.subscripts.get() != Py_None ? 1 : 0;
}

// A hint is judged by its text first and then, if allowed, by what it resolves to. An instance is
// judged by its class, and a class or def by its special form name. Except for hints, the single
// must be in a typing location.
int IsSingleResolvedAny(Typing* self, PyObject* single, int can_resolve, PyObject* ctx) {
  if (!IsSingle(single)) return 0;
  SingleObj* const r = AsSingle(single);
  if (IsHint(single)) {
    const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
    if (!hint) return -1;
    // This spelling names the typing module itself, so it is accepted from any location.
    if (PyObject_RichCompareBool(hint.get(), *nf::kTypingModuleSymbolDotAny, Py_EQ) == 1) return 1;
    const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
    if (typing < 0) return -1;
    // A bare Any is trusted only at the top level of typing, where it can mean nothing else. There
    // the text decides alone, and no resolving follows even if can_resolve is set.
    if (typing && IsTopLevel(single)) return TextEquals(hint.get(), "Any") ? 1 : 0;
    if (!can_resolve) return 0;
    const PyRef resolved = PyRef::Steal(ResolveHintOf(self, single, hint.get(), ctx));
    // The inner call gets 0, which limits the depth to one step. A hint that resolves to itself
    // would otherwise never end.
    return AnyOf(resolved.get(), [&](PyObject* found) { return IsSingleResolvedAny(self, found, 0, ctx); });
  }
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
  if (typing <= 0) return typing;
  if (IsInstance(single)) {
    SplitName split;
    if (!SplitClassOfInstance(single, split)) return -1;
    return TextIsOneOf(split.name.get(), {"Any", "_Any"}) ? 1 : 0;
  }
  // What remains is neither hint nor instance; a kind other than class or def gives None here and
  // so the answer 0.
  const PyRef form = PyRef::Steal(GetSpecialFormName(self, single, 0, ctx));
  if (!form) return -1;
  return TextEquals(form.get(), "Any") ? 1 : 0;
}

// The last two parameters are unnamed because nothing is resolved here; they remain so that the
// function fits its table entry.
PyObject* GetSpecialFormName(Typing* self, PyObject* single, int, PyObject*) {
  if (!IsSingle(single)) return NewNone();
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
  if (typing <= 0) return typing < 0 ? nullptr : NewNone();
  SingleObj* const r = AsSingle(single);
  // Kinds are compared by identity with the shared kind objects, not by value.
  if (r->kind != *nf::kFunctionKind && r->kind != *nf::kClassKind) return NewNone();
  PyRef name = PyRef::Steal(r->ops->GetDefinedScopeName(r));
  if (!name) return nullptr;
  if (!PyUnicode_Check(name.get())) return NewNone();
  // Special forms are looked up by bare name, so Any|0| is cut to Any first. A name without an
  // index is used as it is.
  const int indexed = LeafHasIndex(name.get());
  if (indexed < 0) return nullptr;
  if (indexed) {
    SplitName split;
    if (!split.Of(name.get())) return nullptr;
    name = split.name;
  }
  // The table entry decides, from location and bare name, whether this is a special form; only
  // then is the name handed out.
  const int special = self->ops()->IsSpecialForm(self, LocOf(single), name.get());
  if (special < 0) return nullptr;
  return special ? name.release() : NewNone();
}

int IsSingleAnyStr(Typing* self, PyObject* single, int can_resolve, PyObject* ctx) {
  if (!IsSingle(single)) return 0;
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return -1;
  PyObject* const any_str = Obj(cache->fAnyStrSingleResolved);
  // Quick way: a single equal to the one the location cache holds for AnyStr needs no further
  // tests. If the cache holds None, the longer tests below decide.
  if (any_str != Py_None) {
    const int same = PyObject_RichCompareBool(single, any_str, Py_EQ);
    if (same != 0) return same;
  }
  SingleObj* const r = AsSingle(single);
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
  // Only a failure returns here. A location outside typing must go on, since a hint there may
  // still resolve to AnyStr.
  if (typing < 0) return -1;
  if (IsHint(single)) {
    const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
    if (!hint) return -1;
    // Inside typing the hint is either the name itself or the TypeVar call that made it. With
    // TypeVar|0|('AnyStr', str, bytes) the name reader returns AnyStr and the answer is 1.
    if (typing && IsTopLevel(single)) {
      if (TextEquals(hint.get(), "AnyStr")) return 1;
      const PyRef name = PyRef::Steal(self->ops()->_GetNameFromTypeVarConstructorHint(self, single));
      if (!name) return -1;
      if (TextEquals(name.get(), "AnyStr")) return 1;
    }
    if (!can_resolve) return 0;
    const PyRef resolved = PyRef::Steal(ResolveHintOf(self, single, hint.get(), ctx));
    // As with Any, the inner call may not resolve again, so a hint is followed for one step only.
    return AnyOf(resolved.get(), [&](PyObject* found) { return IsSingleAnyStr(self, found, 0, ctx); });
  }
  if (!typing || !IsInstance(single)) return 0;
  const int type_var = NameMatches(single, "TypeVar");
  if (type_var <= 0) return type_var;
  // For an instance of TypeVar, the variable's name is looked for in the first subscript.
  const PyRef subscripts = PyRef::Steal(r->ops->GetFullyScopedSubscripts(r));
  if (!subscripts) return -1;
  if (subscripts.get() == Py_None) return 0;
  const Py_ssize_t n = PyObject_Length(subscripts.get());
  if (n <= 0) return n < 0 ? -1 : 0;
  const PyRef first = PyRef::Steal(PySequence_GetItem(subscripts.get(), 0));
  if (!first) return -1;
  // The quotes belong to the compared text, because the subscript holds the argument as source
  // text and not its value.
  return IsTerm(first.get()) && TextEquals(Obj(AsTerm(first.get())->name), "'AnyStr'") ? 1 : 0;
}

// Any is asked first, and the type variable test runs only on a clear 0. A failure of the first is
// returned at once and is not covered by the second. Both go through the table, so replaced
// entries count.
int IsAnything(Typing* self, PyObject* term, PyObject* ctx) {
  const int any = self->ops()->IsAny(self, term, ctx);
  return any != 0 ? any : self->ops()->IsTypeVar(self, term, ctx);
}

// ---- script faces ----

namespace {

// Maps the 1, 0 and -1 of the operations to True, False and nullptr; on -1 the error is already
// set.
PyObject* Bool(int answer) { return answer < 0 ? nullptr : PyBool_FromLong(answer); }

constexpr vorn::Params kDummyParams{"IsTypingPyiDummyVariable", {"resolved_name", "compound_ibytes", "ctx"}};

PyObject* PyIsTypingPyiDummyVariable(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kDummyParams.Unpack(args, nargs, kwnames, arg) || !CheckTermArg(arg[0], "resolved_name") ||
      !CheckContextArg(arg[2], "ctx")) {
    return nullptr;
  }
  // The operation would take other types without complaint, so the script face alone insists on
  // bytes or None.
  if (arg[1] != Py_None && !PyBytes_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'compound_ibytes' has incorrect type (expected bytes, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  return Bool(s->ops()->IsTypingPyiDummyVariable(s, arg[0], arg[1], arg[2]));
}

// The predicates of a term and a context.
template <const auto& kParams, int (*api::TypingGenericSupportOps::*kOp)(Typing*, PyObject*, PyObject*)>
PyObject* PyTermPredicate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The argument rules and the table entry are template parameters, so each predicate gets a plain
  // function of its own that fits a method row.
  PyObject* arg[2];
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckTermArg(arg[0], "term") || !CheckContextArg(arg[1], "ctx")) {
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  // The entry is read from the object's table at call time, so a class with its own table answers
  // with its own operation.
  return Bool((s->ops()->*kOp)(s, arg[0], arg[1]));
}

constexpr vorn::Params kIsTypeVarParams{"IsTypeVar", {"term", "ctx"}};
constexpr vorn::Params kIsAnyParams{"IsAny", {"term", "ctx"}};
constexpr vorn::Params kIsAnythingParams{"IsAnything", {"term", "ctx"}};

// The predicates of one positional single.
template <int (*api::TypingGenericSupportOps::*kOp)(Typing*, PyObject*)>
PyObject* PySinglePredicate(PyObject* self, PyObject* single) {
  // The operations answer 0 for something that is not a single; scripts get a TypeError instead.
  if (!CheckSingleArg(single, "single")) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  return Bool((s->ops()->*kOp)(s, single));
}

constexpr vorn::Params kAllowAnythingParams{"DoesSingleAllowAnything", {"single"}};
constexpr vorn::Params kTupleInstanceParams{"IsSpecializedTupleInstanceSingle", {"single"}};

// The predicates of a single, can_resolve and a context.
constexpr vorn::Params kResolvedAnyParams{"IsSingleResolvedAny", {"single_r", "can_resolve", "ctx"}};
constexpr vorn::Params kSpecialFormNameParams{"GetSpecialFormName", {"single_r", "can_resolve", "ctx"}};
constexpr vorn::Params kAnyStrParams{"IsSingleAnyStr", {"single_r", "can_resolve", "ctx"}};

// Shared by the faces that take can_resolve. The array reference fixes the size at three, matching
// the parameter list.
bool UnpackSingleResolving(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           PyObject* (&arg)[3], int& can_resolve) {
  if (!params.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "single_r") ||
      !CheckContextArg(arg[2], "ctx")) {
    return false;
  }
  // Any object is accepted by its truth value. If reading that fails, the result is -1 and false
  // is returned with the error set.
  can_resolve = PyObject_IsTrue(arg[1]);
  return can_resolve >= 0;
}

template <const auto& kParams, int (*api::TypingGenericSupportOps::*kOp)(Typing*, PyObject*, int, PyObject*)>
PyObject* PySingleResolvingPredicate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int can_resolve = 0;
  if (!UnpackSingleResolving(kParams, args, nargs, kwnames, arg, can_resolve)) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  return Bool((s->ops()->*kOp)(s, arg[0], can_resolve, arg[2]));
}

// Kept apart from the template above because the answer is a name or None, not a truth value, and
// must not pass through Bool.
PyObject* PyGetSpecialFormName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int can_resolve = 0;
  if (!UnpackSingleResolving(kSpecialFormNameParams, args, nargs, kwnames, arg, can_resolve)) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->GetSpecialFormName(s, arg[0], can_resolve, arg[2]);
}

using Ops = api::TypingGenericSupportOps;

}  // namespace

// Each row pairs a parameter list with the matching table entry. Both have to name the same
// operation, since nothing here compares the two.
PyMethodDef kPredicateRows[] = {
    vorn::Method<&PyIsTypingPyiDummyVariable>(kDummyParams, "Whether the name is a dummy variable of the typing stub."),
    vorn::Method<&PyTermPredicate<kIsTypeVarParams, &Ops::IsTypeVar>>(kIsTypeVarParams,
                                                                      "Whether the term resolves to a type variable."),
    vorn::MethodO<&PySinglePredicate<&Ops::DoesSingleAllowAnything>>(kAllowAnythingParams,
                                                                     "Whether a value of the type may be anything."),
    vorn::Method<&PyTermPredicate<kIsAnyParams, &Ops::IsAny>>(kIsAnyParams, "Whether the term resolves to typing's Any."),
    vorn::MethodO<&PySinglePredicate<&Ops::IsSpecializedTupleInstanceSingle>>(
        kTupleInstanceParams, "Whether the single is an instance of a subscripted tuple."),
    vorn::Method<&PySingleResolvingPredicate<kResolvedAnyParams, &Ops::IsSingleResolvedAny>>(
        kResolvedAnyParams, "Whether the single is, or stands for, typing's Any."),
    vorn::Method<&PyGetSpecialFormName>(kSpecialFormNameParams, "The special form a typing class or def is, or None."),
    vorn::Method<&PySingleResolvingPredicate<kAnyStrParams, &Ops::IsSingleAnyStr>>(
        kAnyStrParams, "Whether the single is, or stands for, typing's AnyStr."),
    vorn::Method<&PyTermPredicate<kIsAnythingParams, &Ops::IsAnything>>(
        kIsAnythingParams, "Whether the term resolves to Any or to a type variable."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::typing
