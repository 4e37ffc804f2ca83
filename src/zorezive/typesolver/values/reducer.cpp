// CResolvedReducer: turns a resolved set into the canonical instances,
// classes, defs and modules it stands for. Hints become instances of what
// they name, typing's special forms stay, expand or drop, typed literals
// become instances of their builtin class, builtin string instances become
// the location cache's canonical singles, builtins of a secondary location
// move to the primary one, and a generic class or instance gives way to a
// specialized one of the same class.
//
// A reducer adds to its state until Clear: the generic bookkeeping of one
// call sees what earlier calls recorded. Subscripts of generic classes are
// reduced by a reducer of its own (one per level, made once and cleared
// before each use), so no reducer is ever re-entered. Special forms and
// hints may expand into further special forms and hints: that nesting is
// bounded like the engine's own resolutions.
#include <cstring>
#include <string_view>
#include <utility>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace tk = textkit_api;
using Single = nf::SingleResolvedInfoObject;
using TypingSupport = api::TypingGenericSupportObject;

struct Reducer;
struct ReducerOps;
extern const ReducerOps kReducerOps;

// The operation table, in slot order. Objects are new references; 0 or -1
// for the others.
struct ReducerOps {
  using O = PyObject*;
  int (*_Init)(Reducer*, O engine, int keep_hints, int keep_any);
  int (*Clear)(Reducer*);
  O (*ReduceResolved)(Reducer*, O resolved, O ctx);
  int (*_AddToReducedSet)(Reducer*, O resolved, O ctx);
  int (*_AddSingleToReducedSet)(Reducer*, O single);
  O (*_GetClassNameOfClassOrInstance)(Reducer*, O single);
  O (*_ReduceSpecialFormSingle)(Reducer*, O single, O ctx, int ignore_type_var);
  O (*_ReduceTypeHintSingleResolved)(Reducer*, O single, O ctx);
  O (*_ReduceGenericSubscripts)(Reducer*, O subscripts_text, O loc, O scope, O ctx);
  O (*_ConvertSingleResolvedFromHint)(Reducer*, O single);
};

// Every object field holds None (never nullptr) once the object exists.
struct Reducer {
  PyObject_HEAD
  const ReducerOps* ops;
  PyObject* _fEngine;
  PyObject* _fTypingSupport;
  PyObject* _fLocCache;
  bool _fKeepHints;
  bool _fKeepAny;
  PyObject* _fReducedSet;
  PyObject* _fGenericDict;
  PyObject* _fPrimitivesForAddedHints;
  PyObject* _fSubscriptReducer;
};

using ReducerRefs = vorn::RefFields<Reducer, &Reducer::_fEngine, &Reducer::_fTypingSupport, &Reducer::_fLocCache,
                                    &Reducer::_fReducedSet, &Reducer::_fGenericDict,
                                    &Reducer::_fPrimitivesForAddedHints, &Reducer::_fSubscriptReducer>;

Reducer* Self(PyObject* obj) { return vorn::As<Reducer>(obj); }
bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
Single* AsSingle(PyObject* obj) { return vorn::As<Single>(obj); }

// The links the reducer reads through, or nullptr (with an error set for
// the engine) when they are missing.
EngineObject* Engine(Reducer* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the reducer has no engine (was _Init called?)");
  return nullptr;
}
TypingSupport* Typing(Reducer* self) {
  PyObject* const support = Obj(self->_fTypingSupport);
  return PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))
             ? vorn::As<TypingSupport>(support)
             : nullptr;
}
nf::LocationCacheObject* LocCache(Reducer* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  return PyObject_TypeCheck(cache, nf::LocationCacheType) ? vorn::As<nf::LocationCacheObject>(cache)
                                                          : nullptr;
}

bool Ready(Reducer* self) {
  if (PyAnySet_Check(Obj(self->_fReducedSet)) && PyDict_Check(Obj(self->_fGenericDict)) &&
      PyAnySet_Check(Obj(self->_fPrimitivesForAddedHints))) {
    return true;
  }
  PyErr_SetString(PyExc_AttributeError, "the reducer has not been initialised");
  return false;
}

// The truth of a neighbour's answer: 1, 0 or -1 (its kTruthFailed too).
int Truth(int answer) { return answer < 0 ? -1 : answer != 0; }

// ---- construction ----

bool CheckLink(PyObject* value, PyTypeObject* type, const char* what) {
  if (value == Py_None || PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "the engine's %s has incorrect type (expected %.200s, got %.200s)", what,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

int Init(Reducer* self, PyObject* engine, int keep_hints, int keep_any) {
  if (!PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) {
    PyErr_Format(PyExc_TypeError, "Argument 'engine' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->engine_class)->tp_name, Py_TYPE(engine)->tp_name);
    return -1;
  }
  EngineObject* const e = vorn::As<EngineObject>(engine);
  PyObject* const typing = Obj(e->_fTypingGenericSupport);
  PyObject* const cache = Obj(e->_fLocCache);
  if (!CheckLink(typing, vorn::AsType(gState->typing_support_class), "typing support") ||
      !CheckLink(cache, nf::LocationCacheType, "location cache")) {
    return -1;
  }
  PyRef reduced = PyRef::Steal(PySet_New(nullptr));
  PyRef generic = reduced ? PyRef::Steal(PyDict_New()) : PyRef();
  PyRef primitives = generic ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!primitives) return -1;
  SetRef(self->_fEngine, NewRef(engine));
  SetRef(self->_fTypingSupport, NewRef(typing));
  SetRef(self->_fLocCache, NewRef(cache));
  self->_fKeepHints = keep_hints != 0;
  self->_fKeepAny = keep_any != 0;
  SetRef(self->_fReducedSet, reduced.release());
  SetRef(self->_fGenericDict, generic.release());
  SetRef(self->_fPrimitivesForAddedHints, primitives.release());
  SetRef(self->_fSubscriptReducer, NewNone());
  return 0;
}

int Clear(Reducer* self) {
  for (PyObject* container : {self->_fReducedSet, self->_fPrimitivesForAddedHints}) {
    if (PyAnySet_Check(Obj(container)) && PySet_GET_SIZE(container) > 0 && PySet_Clear(container) < 0) return -1;
  }
  if (PyDict_Check(Obj(self->_fGenericDict)) && PyDict_GET_SIZE(self->_fGenericDict) > 0) {
    PyDict_Clear(self->_fGenericDict);
  }
  return 0;
}

PyObject* ReducerNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Reducer* const self = Self(obj);
  self->ops = &kReducerOps;
  for (PyObject** field : {&self->_fEngine, &self->_fTypingSupport, &self->_fLocCache, &self->_fReducedSet,
                           &self->_fGenericDict, &self->_fPrimitivesForAddedHints, &self->_fSubscriptReducer}) {
    *field = NewNone();
  }
  return obj;
}

// ---- small pieces ----

// The split of a scope name: (name, index, subscripts or None).
struct Split {
  PyRef tuple;
  PyObject* name() const { return PyTuple_GET_ITEM(tuple.get(), 0); }
  PyObject* index() const { return PyTuple_GET_ITEM(tuple.get(), 1); }
  PyObject* subscripts() const { return PyTuple_GET_ITEM(tuple.get(), 2); }
  // Without subscripts, for the generic key only: a name that already ends
  // with its index and has no "[" is its own generic name (the common case,
  // spared the split and the rebuild).
  static bool IsPlainIndexed(PyObject* scope_name) {
    if (!PyUnicode_Check(scope_name)) return false;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(scope_name);
    return n > 0 && PyUnicode_READ_CHAR(scope_name, n - 1) == '|' &&
           PyUnicode_FindChar(scope_name, '[', 0, n, 1) == -1;
  }
  bool Of(PyObject* scope_name) {
    tuple = PyRef::Steal(nf::SplitScopeNameFromSuffixes(scope_name));
    if (tuple && (!PyTuple_Check(tuple.get()) || PyTuple_GET_SIZE(tuple.get()) < 3)) {
      PyErr_SetString(PyExc_TypeError, "a scope name split into other than three parts");
      tuple = PyRef();
    }
    return static_cast<bool>(tuple);
  }
};

// Whether a str begins with the ASCII word.
bool StartsWithWord(PyObject* text, std::string_view word) {
  if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) < static_cast<Py_ssize_t>(word.size())) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (PyUnicode_READ_CHAR(text, static_cast<Py_ssize_t>(i)) != static_cast<Py_UCS4>(word[i])) return false;
  }
  return true;
}

// Whether the split of a class scope name can name one of the builtin string
// types: the name of a split begins its scope name, so a scope name that
// begins with none of them is spared the split.
bool MayNameBuiltinString(PyObject* class_name) {
  if (!PyUnicode_Check(class_name)) return true;
  for (const std::string_view word : {"str", "bytes", "unicode", "basestring"}) {
    if (StartsWithWord(class_name, word)) return true;
  }
  return false;
}

// Whether a text (str or bytes) equals the ASCII word.
bool TextIs(PyObject* text, const char* word) {
  if (PyUnicode_Check(text)) return PyUnicode_CompareWithASCIIString(text, word) == 0;
  return PyBytes_Check(text) && std::strcmp(PyBytes_AS_STRING(text), word) == 0;
}

// One line to the engine's log, when it has one.
int LogUnexpected(Reducer* self, PyObject* single) {
  EngineObject* const e = Engine(self);
  if (!e) return -1;
  PyObject* const log = Obj(e->fLog);
  if (log == Py_None) return 0;
  const PyRef line = PyRef::Steal(PyUnicode_FromFormat("Unexpected single in ReduceResolved(): %R", single));
  const PyRef done = line ? PyRef::Steal(PyObject_CallOneArg(log, line.get())) : PyRef();
  return done ? 0 : -1;
}

PyObject* ClassNameOf(Reducer*, PyObject* single) {
  if (!IsSingle(single)) return NewNone();
  Single* const s = AsSingle(single);
  if (s->ops->IsClass(s) > 0) {
    const PyRef defined = PyRef::Steal(s->ops->GetDefinedScopeName(s));
    if (!defined) return nullptr;
    if (defined.get() == Py_None) return NewNone();
    return nf::JoinTwoScopeNames(Obj(s->scope_name), defined.get());
  }
  if (s->ops->IsInstance(s) > 0) return s->ops->GetClassNameOfInstance(s);
  return NewNone();
}

// A context for the reducer's own use: the one given, or a fresh one from
// the engine, handed back when done.
bool TakeContext(Reducer* self, PyObject* ctx, OwnContext& context) {
  EngineObject* const e = Engine(self);
  return e && context.Take(e, ctx);
}

// The engine's Resolve of (loc, scope, name).
PyObject* ResolveText(Reducer* self, PyObject* loc, PyObject* scope, PyObject* name, PyObject* ctx) {
  EngineObject* const e = Engine(self);
  const PyRef term = e ? PyRef::Steal(nf::FullyScopedName(loc, scope, name)) : PyRef();
  return term ? api::Resolve(&e->base, term.get(), Obj(ctx)) : nullptr;
}

// ---- adding one single (the canonicalisations) ----

int Add(Reducer* self, PyObject* single) { return PySet_Add(self->_fReducedSet, single); }

// A class, instance or module of a secondary builtins location, taken to
// the primary one. A new reference: the replacement or the single; *builtin
// says whether it lies in the builtins.
PyObject* InPrimaryBuiltins(nf::LocationCacheObject* cache, Single* s, int* builtin) {
  PyObject* const single = reinterpret_cast<PyObject*>(s);
  const signed char kind = s->kind;
  *builtin = 0;
  if (!cache || (kind != *nf::kClassKind && kind != *nf::kInstanceKind && kind != *nf::kModuleKind)) {
    return NewRef(single);
  }
  *builtin = cache->ops()->IsBuiltinLoc(cache, Obj(s->loc));
  if (*builtin < 0) return nullptr;
  if (!*builtin) return NewRef(single);
  const PyRef primary = PyRef::Steal(nf::GetBuiltinLoc(cache));
  if (!primary) return nullptr;
  if (primary.get() == Py_None || primary.get() == Obj(s->loc)) return NewRef(single);
  return reinterpret_cast<PyObject*>(
      nf::SingleResolvedInfo(s->ibytes, primary.get(), Obj(s->scope_name), Obj(s->conditional)));
}

// The canonical string singles that stand for an instance single (class_name
// its class scope name, or None); 1 when they were added in its place, 0 when
// it is none of those.
int AddCanonicalStrings(Reducer* self, nf::LocationCacheObject* cache, Single* s, PyObject* class_name,
                        bool builtin) {
  const int fetched = cache->ops()->FetchSingleResolveds(cache);
  if (fetched < 0) return -1;
  if (!fetched) return 0;
  PyObject* const any_str = Obj(cache->fAnyStrSingleResolved);
  const bool may_be_any_str = IsSingle(any_str) && AsSingle(any_str)->loc == s->loc;
  builtin = builtin && class_name != Py_None && MayNameBuiltinString(class_name);
  if (!builtin && !may_be_any_str) return 0;
  const int major = cache->ops()->GetPythonMajorVersion(cache);
  if (major < 0) return -1;
  const bool py2 = major == 2;
  PyObject* const str = cache->fStrSingleResolved;
  PyObject* const other = py2 ? cache->fUnicodeSingleResolved : cache->fBytesSingleResolved;
  if (builtin) {
    Split split;
    if (!split.Of(class_name)) return -1;
    PyObject* const n = split.name();
    if (TextIs(n, "str")) return Add(self, str) < 0 ? -1 : 1;
    if (TextIs(n, "bytes")) return Add(self, py2 ? str : cache->fBytesSingleResolved) < 0 ? -1 : 1;
    if (TextIs(n, "unicode")) return Add(self, cache->fUnicodeSingleResolved) < 0 ? -1 : 1;
    if (TextIs(n, "basestring")) return Add(self, str) < 0 || Add(self, other) < 0 ? -1 : 1;
  }
  if (!may_be_any_str) return 0;
  const int is_any_str = PyObject_RichCompareBool(reinterpret_cast<PyObject*>(s), any_str, Py_EQ);
  if (is_any_str <= 0) return is_any_str;
  return Add(self, str) < 0 || Add(self, other) < 0 ? -1 : 1;
}

// The length of the head "Name|n|" of a class scope name of the shape
// "Name|n|[...]": a plain head (ReadPlainHead) whose index is written as
// str() writes it, then subscripts in one bracket pair that closes at the
// end, with no quotes. Such a name splits at its first "[" into the head,
// which is its generic name as AppendScopeSuffixes rebuilds it, and the
// subscripts. 0 for every other shape.
Py_ssize_t PlainSubscriptedHead(PyObject* name) {
  const PlainHead plain = ReadPlainHead(name);
  if (plain.end == 0 || !plain.canonical) return 0;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  const Py_UCS1* const c = PyUnicode_1BYTE_DATA(name);
  const Py_ssize_t head = plain.end;
  if (head >= n || c[head] != '[') return 0;
  int depth = 0;
  for (Py_ssize_t i = head; i < n; ++i) {
    const Py_UCS1 ch = c[i];
    if (ch == '\'' || ch == '"') return 0;
    if (ch == '(' || ch == '[' || ch == '{') ++depth;
    if ((ch == ')' || ch == ']' || ch == '}') && --depth == 0 && i != n - 1) return 0;
  }
  return depth == 0 && c[n - 1] == ']' ? head : 0;
}

// The generic name of a class scope name (AppendScopeSuffixes of its split's
// name and index) when wanted, and its subscripts (None when it has none).
bool GenericNameAndSubscripts(PyObject* class_name, PyRef* generic, PyRef* subscripts) {
  if (class_name == Py_None || Split::IsPlainIndexed(class_name)) {
    if (generic) *generic = PyRef::Borrow(class_name);
    *subscripts = PyRef::Borrow(Py_None);
    return true;
  }
  if (const Py_ssize_t head = PlainSubscriptedHead(class_name)) {
    if (generic) *generic = PyRef::Steal(PyUnicode_Substring(class_name, 0, head));
    *subscripts = PyRef::Steal(PyUnicode_Substring(class_name, head, PyUnicode_GET_LENGTH(class_name)));
    return *subscripts && (!generic || *generic);
  }
  Split split;
  if (!split.Of(class_name)) return false;
  *subscripts = PyRef::Borrow(split.subscripts());
  if (!generic) return true;
  *generic = PyRef::Steal(nf::AppendScopeSuffixes(split.name(), split.index(), Py_None));
  return static_cast<bool>(*generic);
}

// The generic bookkeeping of a class or instance single; 1 when the
// single goes on to the set, 0 when it is dropped.
int KeepForGenericClass(Reducer* self, PyObject* single, PyObject* class_name) {
  if (class_name == Py_None) return 1;
  PyRef generic_name, subscripts;
  if (!GenericNameAndSubscripts(class_name, &generic_name, &subscripts)) return -1;
  // The kind prefix Prefix() gives, without making it anew.
  const Single* const s = AsSingle(single);
  PyObject* const prefix = s->kind == *nf::kClassKind ? *nf::kClassPrefix : *nf::kInstancePrefix;
  const PyRef key = PyRef::Steal(PyTuple_Pack(3, prefix, Obj(s->loc), generic_name.get()));
  if (!key) return -1;
  // One look-up: the single is recorded unless the key has a single already.
  const Py_ssize_t known = PyDict_GET_SIZE(self->_fGenericDict);
  PyObject* const recorded = PyDict_SetDefault(self->_fGenericDict, key.get(), single);  // borrowed
  if (!recorded) return -1;
  if (PyDict_GET_SIZE(self->_fGenericDict) != known) return 1;
  if (subscripts.get() == Py_None) return 0;
  const PyRef hold = PyRef::Borrow(recorded);
  const PyRef recorded_name = PyRef::Steal(ClassNameOf(self, hold.get()));
  PyRef recorded_subscripts;
  if (!recorded_name || !GenericNameAndSubscripts(recorded_name.get(), nullptr, &recorded_subscripts)) return -1;
  if (recorded_subscripts.get() == Py_None) {
    if (PySet_Discard(self->_fReducedSet, hold.get()) < 0) return -1;
    return PyDict_SetItem(self->_fGenericDict, key.get(), single) < 0 ? -1 : 1;
  }
  const int same = PyObject_RichCompareBool(recorded_subscripts.get(), subscripts.get(), Py_EQ);
  return same < 0 ? -1 : !same;
}

int AddSingleToReducedSet(Reducer* self, PyObject* single) {
  if (!Ready(self)) return -1;
  if (!IsSingle(single)) {
    PyErr_Format(PyExc_TypeError, "Argument 'single' has incorrect type (expected %.200s, got %.200s)",
                 nf::SingleResolvedInfoClass->tp_name, Py_TYPE(single)->tp_name);
    return -1;
  }
  nf::LocationCacheObject* const cache = LocCache(self);
  int builtin;
  const PyRef moved = PyRef::Steal(InPrimaryBuiltins(cache, AsSingle(single), &builtin));
  if (!moved) return -1;
  Single* const s = AsSingle(moved.get());
  const bool instance = s->kind == *nf::kInstanceKind;
  if (!instance && s->kind != *nf::kClassKind) return Add(self, moved.get());
  const PyRef class_name = PyRef::Steal(ClassNameOf(self, moved.get()));
  if (!class_name) return -1;
  if (cache && instance) {
    const int canonical = AddCanonicalStrings(self, cache, s, class_name.get(), builtin > 0);
    if (canonical != 0) return canonical < 0 ? -1 : 0;
  }
  const int keep = KeepForGenericClass(self, moved.get(), class_name.get());
  if (keep <= 0) return keep;
  return Add(self, moved.get());
}

// ---- special forms, hints and subscripts ----

// The union of the sets the function gives for each item of a sequence.
int UnionInto(PyObject* result, PyObject* found) {
  if (!found) return -1;
  const int status = _PySet_Update(result, found);
  Py_DECREF(found);
  return status;
}

PyObject* ReduceTypeVar(Reducer* self, Single* s, PyObject* ctx) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  const PyRef subscripts = result ? PyRef::Steal(s->ops->GetFullyScopedSubscripts(s)) : PyRef();
  if (!subscripts) return nullptr;
  if (subscripts.get() == Py_None) return result.release();
  EngineObject* const e = Engine(self);
  const PyRef items = e ? PyRef::Steal(PySequence_Fast(subscripts.get(), "subscripts must be a sequence")) : PyRef();
  if (!items) return nullptr;
  for (Py_ssize_t i = 1; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    if (UnionInto(result.get(), api::Resolve(&e->base, PySequence_Fast_GET_ITEM(items.get(), i), ctx)) < 0) {
      return nullptr;
    }
  }
  return result.release();
}

// How often a reduction read where the caller's whole expression stands:
// what it found then depends on the caller, and a hint reduction that did
// is not kept for others.
unsigned long gWholeExprUses = 0;

// The special form's subscripts resolved by the typing support, where the
// single stands when the context names no whole expression.
PyObject* ExpandSpecialForm(TypingSupport* typing, Single* s, const Split& split, PyObject* ctx) {
  const PyRef form = PyRef::Steal(nf::AppendScopeSuffixes(split.name(), split.index(), Py_None));
  if (!form) return nullptr;
  PyObject* const given = Obj(ctx);
  if (IsContext(given) && Obj(AsContext(given)->fWholeExpr) == Py_None) {
    const PyRef whole = PyRef::Steal(nf::FullyScopedName(Obj(s->loc), Obj(s->scope_name), split.name()));
    PyRef sub = whole ? PyRef::Steal(AsObject(SubContext(AsContext(given), whole.get(), 0))) : PyRef();
    if (!sub) return nullptr;
    PyObject* const found = typing->ops()->_ResolveGetItemForSpecialForm(typing, form.get(), split.subscripts(),
                                                                         sub.get());
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    const int done = Done(AsContext(sub.get()));
    PyErr_Restore(type, value, traceback);
    if (done < 0 && found) {
      Py_DECREF(found);
      return nullptr;
    }
    return found;
  }
  ++gWholeExprUses;
  return typing->ops()->_ResolveGetItemForSpecialForm(typing, form.get(), split.subscripts(), given);
}

PyObject* SetOf(PyObject* single) {
  PyRef set = PyRef::Steal(PySet_New(nullptr));
  return set && PySet_Add(set.get(), single) == 0 ? set.release() : nullptr;
}

PyObject* ReduceSpecialFormSingle(Reducer* self, PyObject* single, PyObject* ctx, int ignore_type_var) {
  if (!IsSingle(single)) return PySet_New(nullptr);
  Single* const s = AsSingle(single);
  OwnContext context;
  if (!TakeContext(self, ctx, context)) return nullptr;
  ctx = context.ctx.get();
  TypingSupport* const typing = Typing(self);
  if (typing) {
    const int any = Truth(typing->ops()->IsSingleResolvedAny(typing, single, 0, ctx));
    if (any < 0) return nullptr;
    if (any) return self->_fKeepAny ? SetOf(single) : PySet_New(nullptr);
  }
  const PyRef class_name = PyRef::Steal(s->kind == *nf::kClassKind ? s->ops->GetDefinedScopeName(s)
                                                                    : s->ops->GetClassNameOfInstance(s));
  if (!class_name) return nullptr;
  if (class_name.get() == Py_None) return SetOf(single);
  Split split;
  if (!split.Of(class_name.get())) return nullptr;
  if (split.subscripts() == Py_None || TextIs(split.name(), "Tuple")) return SetOf(single);
  if (TextIs(split.name(), "TypeVar")) return ignore_type_var ? PySet_New(nullptr) : ReduceTypeVar(self, s, ctx);
  if (!typing) return PySet_New(nullptr);
  PyObject* const found = ExpandSpecialForm(typing, s, split, ctx);
  if (found == Py_None) {  // a resolved set of None is the empty set
    Py_DECREF(found);
    return PySet_New(nullptr);
  }
  return found;
}

PyObject* ConvertSingleResolvedFromHint(Reducer*, PyObject* single) {
  if (!IsSingle(single) || AsSingle(single)->ops->IsClass(AsSingle(single)) <= 0) return NewRef(single);
  Single* const s = AsSingle(single);
  const PyRef defined = PyRef::Steal(s->ops->GetDefinedScopeName(s));
  const PyRef name = defined ? PyRef::Steal(nf::JoinTwoScopeNames(Obj(s->scope_name), defined.get())) : PyRef();
  return name ? nf::CreateSingleResolvedForInstance(Obj(s->loc), name.get()) : nullptr;
}

// The reducer one level down, made on first need and emptied for reuse.
Reducer* SubscriptReducer(Reducer* self) {
  if (Obj(self->_fSubscriptReducer) == Py_None) {
    PyObject* const made = NewReducer(Obj(self->_fEngine), 0, 0);
    if (!made) return nullptr;
    SetRef(self->_fSubscriptReducer, made);
  } else if (!PyObject_TypeCheck(self->_fSubscriptReducer, vorn::AsType(gState->reducer_class))) {
    PyErr_SetString(PyExc_TypeError, "the subscript reducer is not a CResolvedReducer");
    return nullptr;
  } else if (Self(self->_fSubscriptReducer)->ops->Clear(Self(self->_fSubscriptReducer)) < 0) {
    return nullptr;
  }
  return Self(self->_fSubscriptReducer);
}

// Whether a resolved set holds a class: 1, 0, or -1.
int NamesAClass(PyObject* resolved) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(resolved));
  if (!iter) return -1;
  while (const PyRef s = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (IsSingle(s.get()) && AsSingle(s.get())->ops->IsClass(AsSingle(s.get())) > 0) return 1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Whether the meaning is an instance of the builtin class type (a class
// object of no known class): 1, 0, or -1.
int IsBuiltinTypeInstance(Reducer* self, PyObject* single) {
  if (!IsSingle(single) || AsSingle(single)->ops->IsInstance(AsSingle(single)) <= 0) return 0;
  Single* const s = AsSingle(single);
  const PyRef cls = PyRef::Steal(s->ops->GetClassNameOfInstance(s));
  if (!cls) return -1;
  if (!TextIs(cls.get(), "type|0|")) return 0;
  nf::LocationCacheObject* const cache = LocCache(self);
  return cache ? cache->ops()->IsBuiltinLoc(cache, Obj(s->loc)) : -1;
}

// What one subscript part reduces to: a new set.
PyObject* ReducePart(Reducer* self, PyObject* part, PyObject* loc, PyObject* scope, PyObject* ctx) {
  // A class's subscripts are types: a quoted one names a type, read so.
  const PyRef read = PyRef::Steal(hints::ReadHintText(part));
  const PyRef found = read ? PyRef::Steal(ResolveText(self, loc, scope, read.get(), ctx)) : PyRef();
  PyRef kept = found ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef iter = kept ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return nullptr;
  TypingSupport* const typing = Typing(self);
  const int names_class = NamesAClass(found.get());
  if (names_class < 0) return nullptr;
  while (const PyRef s = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int anything = typing ? Truth(typing->ops()->DoesSingleAllowAnything(typing, s.get())) : 0;
    if (anything < 0) return nullptr;
    if (anything) continue;
    // A module's runtime value of the name (X = type(obj)) beside the
    // class its stub declares is no type of its own.
    const int class_object = names_class ? IsBuiltinTypeInstance(self, s.get()) : 0;
    if (class_object < 0) return nullptr;
    if (class_object) continue;
    const PyRef converted = PyRef::Steal(self->ops->_ConvertSingleResolvedFromHint(self, s.get()));
    if (!converted || PySet_Add(kept.get(), converted.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (PySet_GET_SIZE(kept.get()) == 0) return kept.release();
  Reducer* const sub = SubscriptReducer(self);
  return sub ? sub->ops->ReduceResolved(sub, kept.get(), ctx) : nullptr;
}

// A subscript part as written, without the file and scope it may be pinned
// to: a new reference, or an empty PyRef with an error set.
PyRef PlainPart(Reducer* self, PyObject* part, PyObject* loc, PyObject* scope) {
  if (!PyUnicode_Check(part)) return PyRef::Borrow(part);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(part);
  if (n < 5 || PyUnicode_READ_CHAR(part, 0) != '(' || PyUnicode_READ_CHAR(part, n - 1) != ')') {
    return PyRef::Borrow(part);
  }
  EngineObject* const e = Engine(self);
  const PyRef term = e ? PyRef::Steal(nf::FullyScopedName(loc, scope, part)) : PyRef();
  const PyRef plain = term ? PyRef::Steal(UnwrapTermAndPopPrefixes(e, term.get())) : PyRef();
  return plain ? PyRef::Steal(PyObject_GetAttrString(plain.get(), "name")) : PyRef();
}

// Whether a part that stands for no class the reducer keeps still says a
// type: None, or a class object type[X] (Type[X]).
bool SaysAType(PyObject* plain) {
  if (TextIs(plain, "None")) return true;
  if (!PyUnicode_Check(plain) || PyUnicode_GET_LENGTH(plain) < 3 ||
      PyUnicode_READ_CHAR(plain, PyUnicode_GET_LENGTH(plain) - 1) != ']') {
    return false;
  }
  for (const std::string_view head : {"type[", "Type[", "typing.Type["}) {
    if (StartsWithWord(plain, head)) return true;
  }
  return false;
}

PyObject* ReduceGenericSubscripts(Reducer* self, PyObject* text, PyObject* loc, PyObject* scope, PyObject* ctx) {
  text = Obj(text);
  if (text == Py_None) return NewNone();
  const PyRef str = PyRef::Steal(tk::AsStr(text, 0, tk::kToEnd));
  if (!str) return nullptr;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str.get());
  if (length < 2 || PyUnicode_READ_CHAR(str.get(), 0) != '[' || PyUnicode_READ_CHAR(str.get(), length - 1) != ']') {
    return NewRef(text);
  }
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplit(str.get(), comma.get(), 1, -1, 1)) : PyRef();
  const PyRef items = parts ? PyRef::Steal(PySequence_Fast(parts.get(), "the parts must be a sequence")) : PyRef();
  if (!items) return nullptr;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  if (count == 0) return NewRef(text);
  PyRef sets = PyRef::Steal(PyList_New(count));
  if (!sets) return nullptr;
  bool any = false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const part = PySequence_Fast_GET_ITEM(items.get(), i);
    const PyRef plain = PlainPart(self, part, loc, scope);
    if (!plain) return nullptr;
    if (TextIs(plain.get(), "...")) {
      // The variadic marker of Tuple[int, ...] (Callable[..., R]) is no
      // type: it stays as written, and the tuple stays variadic.
      PyList_SET_ITEM(sets.get(), i, NewNone());
      continue;
    }
    PyObject* const reduced = ReducePart(self, part, loc, scope, ctx);
    if (!reduced) return nullptr;
    PyList_SET_ITEM(sets.get(), i, reduced);
    const Py_ssize_t size = PyObject_Size(reduced);
    if (size < 0) return nullptr;
    any = any || size > 0;
    if (size > 0) continue;
    // None and a class object type[X] name no class the reduction keeps,
    // yet they are types: they stay as written, not Any.
    if (SaysAType(plain.get())) {
      PyList_SetItem(sets.get(), i, NewRef(part));
      any = true;
    }
  }
  if (!any) return NewNone();
  EngineObject* const e = Engine(self);
  if (Obj(loc) == Py_None || Obj(scope) == Py_None) ++gWholeExprUses;  // the hint texts are read there
  PyRef joined = e ? PyRef::Steal(PyBytes_FromString("[")) : PyRef();
  if (!joined) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const set = PyList_GET_ITEM(sets.get(), i);
    PyRef hint = set == Py_None         ? PyRef::Steal(PyBytes_FromString("..."))
                 : PyUnicode_Check(set) ? PyRef::Borrow(set)
                                        : PyRef::Steal(e->ops()->_TypeHintForResolved(e, set, loc, scope, ctx));
    PyRef bytes = hint ? PyRef::Steal(tk::AsUtf8(hint.get(), 0, tk::kToEnd)) : PyRef();
    if (!bytes) return nullptr;
    if (!PyBytes_Check(bytes.get())) {
      PyErr_SetString(PyExc_TypeError, "a type hint must be text");
      return nullptr;
    }
    PyObject* acc = joined.release();
    if (i > 0) {
      PyBytes_ConcatAndDel(&acc, PyBytes_FromString(","));
      if (!acc) return nullptr;
    }
    PyBytes_Concat(&acc, bytes.get());
    joined = PyRef::Steal(acc);
    if (!joined) return nullptr;
  }
  PyObject* acc = joined.release();
  PyBytes_ConcatAndDel(&acc, PyBytes_FromString("]"));
  return acc;
}

// A class's instance under the scope name it names, its subscripts reduced
// where the hint stood.
PyObject* InstanceForClass(Reducer* self, PyObject* loc, const Split& split, Single* where, PyObject* ctx) {
  PyRef subscripts = PyRef::Borrow(Py_None);
  if (split.subscripts() != Py_None) {
    subscripts = PyRef::Steal(
        self->ops->_ReduceGenericSubscripts(self, split.subscripts(), Obj(where->loc), Obj(where->scope_name), ctx));
    if (!subscripts) return nullptr;
  }
  const PyRef name = PyRef::Steal(nf::AppendScopeSuffixes(split.name(), split.index(), subscripts.get()));
  return name ? nf::CreateSingleResolvedForInstance(loc, name.get()) : nullptr;
}

int AddInstance(PyObject* result, PyObject* instance) {
  if (!instance) return -1;
  const int status = PySet_Add(result, instance);
  Py_DECREF(instance);
  return status;
}

// The instances that the subs of a special form (other than Tuple) hint
// stand for.
int AddSpecialFormInstances(Reducer* self, PyObject* result, Single* s, PyObject* ctx) {
  const PyRef subs = PyRef::Steal(self->ops->_ReduceSpecialFormSingle(self, reinterpret_cast<PyObject*>(s), ctx, 0));
  const PyRef iter = subs ? PyRef::Steal(PyObject_GetIter(subs.get())) : PyRef();
  if (!iter) return -1;
  while (const PyRef sub = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(sub.get()) || AsSingle(sub.get())->ops->IsClass(AsSingle(sub.get())) <= 0) continue;
    Single* const cls = AsSingle(sub.get());
    const PyRef defined = PyRef::Steal(cls->ops->GetDefinedScopeName(cls));
    if (!defined) return -1;
    if (defined.get() == Py_None) continue;
    Split split;
    if (!split.Of(defined.get()) || AddInstance(result, InstanceForClass(self, Obj(cls->loc), split, s, ctx)) < 0) {
      return -1;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

int AddClassInstance(Reducer* self, PyObject* result, Single* s, PyObject* ctx) {
  const PyRef unpacked = PyRef::Steal(nf::UnpackClassInfo(s->ibytes));
  if (!unpacked) return -1;
  if (!PyTuple_Check(unpacked.get()) || PyTuple_GET_SIZE(unpacked.get()) < 3) {
    PyErr_SetString(PyExc_TypeError, "a class record unpacked into too few parts");
    return -1;
  }
  nf::LocationCacheObject* const cache = LocCache(self);
  PyObject* const name = PyTuple_GET_ITEM(unpacked.get(), 0);
  int named_tuple = 0;
  if (cache && TextIs(name, "NamedTuple")) {
    named_tuple = Truth(cache->ops()->IsTypingLoc(cache, Obj(s->loc)));
    if (named_tuple < 0) return -1;
  }
  if (named_tuple) {
    const PyRef defined = PyRef::Steal(s->ops->GetDefinedScopeName(s));
    return defined ? AddInstance(result, nf::CreateSingleResolvedForInstance(Obj(s->loc), defined.get())) : -1;
  }
  Split split;
  split.tuple = PyRef::Steal(PyTuple_GetSlice(unpacked.get(), 0, 3));
  return split.tuple ? AddInstance(result, InstanceForClass(self, Obj(s->loc), split, s, ctx)) : -1;
}

// What a hint single stands for, worked out under ctx.
PyObject* ReduceHint(Reducer* self, Single* hint, PyObject* ctx) {
  const PyRef hint_bytes = PyRef::Steal(hint->ops->GetTypeHintBytes(hint));
  const PyRef text = hint_bytes ? PyRef::Steal(hints::ReadHintText(hint_bytes.get())) : PyRef();
  const PyRef found = text ? PyRef::Steal(ResolveText(self, Obj(hint->loc), Obj(hint->scope_name), text.get(), ctx))
                           : PyRef();
  PyRef result = found ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef iter = result ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return nullptr;
  TypingSupport* const typing = Typing(self);
  while (const PyRef s_obj = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(s_obj.get())) continue;
    Single* const s = AsSingle(s_obj.get());
    if (typing) {
      const int any = Truth(typing->ops()->IsSingleResolvedAny(typing, s_obj.get(), 0, ctx));
      if (any < 0) return nullptr;
      if (any) {
        if (self->_fKeepAny && PySet_Add(result.get(), s_obj.get()) < 0) return nullptr;
        continue;
      }
      const int form = Truth(typing->ops()->IsSpecialForm(typing, s_obj.get(), Py_None));
      if (form < 0) return nullptr;
      if (form) {
        const PyRef tuple_text = PyRef::Steal(PyUnicode_FromString("Tuple"));
        const int tuple = tuple_text ? Truth(s->ops->ClassNameMatches(s, tuple_text.get())) : -1;
        if (tuple < 0) return nullptr;
        if (!tuple) {
          if (AddSpecialFormInstances(self, result.get(), s, ctx) < 0) return nullptr;
          continue;
        }
      }
    }
    if (s->ops->IsClass(s) > 0 && AddClassInstance(self, result.get(), s, ctx) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

// The engine's cache of hint reductions, or nullptr (no error) when it has
// none.
ContextCache* HintCache(Reducer* self) {
  EngineObject* const e = Engine(self);
  if (!e) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* const cache = Obj(e->_fHintReductionCache);
  return PyObject_TypeCheck(cache, vorn::AsType(gState->context_cache_class)) ? vorn::As<ContextCache>(cache)
                                                                               : nullptr;
}

// Steps a reduction made in a context of its own go on in the caller's log,
// where they would have gone had it run there.
int ExtendSteps(ContextImpl* ctx, PyObject* steps) {
  if (!steps || steps == Py_None || PyObject_Size(steps) == 0) return PyErr_Occurred() ? -1 : 0;
  PyObject* const part = Obj(ctx->_fCurrentSubTermStepList);
  PyObject* const log = part != Py_None ? part : Obj(ctx->_fResolutionStepList);
  if (!PyList_Check(log)) {
    PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(log)->tp_name);
    return -1;
  }
  return PyList_SetSlice(log, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, steps);
}

// What a hint stands for is kept across queries, like the results of
// Resolve: in a cache of the engine's, with the scopes its reduction read
// (a change to any of them drops it) and the reason it is incomplete, both
// handed to each context that reuses it. The reduction runs in a context of
// its own to collect them. It is not kept when it used the caller's whole
// expression (a special form read where that expression stands), which
// another caller need not share.
PyObject* ReduceHintThroughCache(Reducer* self, Single* hint, PyObject* ctx) {
  ContextCache* const cache = HintCache(self);
  if (!cache || !IsContext(ctx)) return ReduceHint(self, hint, ctx);
  ContextImpl* const parent = AsContext(ctx);
  const auto* const ops = reinterpret_cast<const ContextCacheOps*>(cache->base.ops);
  const PyRef keep_cache = PyRef::Borrow(reinterpret_cast<PyObject*>(cache));
  PyObject* const keep_any = self->_fKeepAny ? Py_True : Py_False;
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, reinterpret_cast<PyObject*>(hint), keep_any));
  if (!key) return nullptr;
  if (!parent->fIgnoreCache) {
    PyRef steps;
    const PyRef cached = PyRef::Steal(FindCachedEntry(cache, key.get(), ctx, &steps));
    if (!cached) return nullptr;
    if (cached.get() != Py_None) return ExtendSteps(parent, steps.get()) < 0 ? nullptr : PySet_New(cached.get());
  }
  PyObject* const whole = Obj(parent->fWholeExpr);
  const PyRef sub = PyRef::Steal(AsObject(SubContext(parent, whole == Py_None ? nullptr : whole, 0)));
  if (!sub) return nullptr;
  ContextImpl* const c = AsContext(sub.get());
  const unsigned long whole_uses = gWholeExprUses;
  PyRef result = PyRef::Steal(ReduceHint(self, hint, sub.get()));
  const PyRef frozen = result ? PyRef::Steal(PyFrozenSet_New(result.get())) : PyRef();
  const PyRef steps = frozen ? PyRef::Steal(PySequence_Tuple(Obj(c->_fResolutionStepList))) : PyRef();
  if (!steps || ExtendSteps(parent, steps.get()) < 0 ||
      (gWholeExprUses == whole_uses && ops->StoreCachedResult(cache, key.get(), frozen.get(), sub.get(), 0) < 0)) {
    result = PyRef();
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  const int done = Done(c);
  PyErr_Restore(type, value, traceback);
  return done < 0 ? nullptr : result.release();
}

PyObject* ReduceTypeHintSingleResolved(Reducer* self, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single) || AsSingle(single)->ops->IsTypeHint(AsSingle(single)) <= 0) {
    if (vorn::AssertionsEnabled()) {
      const PyRef message = PyRef::Steal(PyUnicode_FromFormat("Invalid single resolved: %R", single));
      if (message) PyErr_SetObject(PyExc_AssertionError, message.get());
      return nullptr;
    }
    return PySet_New(nullptr);
  }
  OwnContext context;
  if (!TakeContext(self, ctx, context)) return nullptr;
  return ReduceHintThroughCache(self, AsSingle(single), context.ctx.get());
}

// ---- reducing a set ----

int AddToReducedSet(Reducer* self, PyObject* resolved, PyObject* ctx);

// Rule 1: a special form stays, expands or drops.
int AddSpecialForm(Reducer* self, PyObject* single, PyObject* ctx) {
  const PyRef reduced = PyRef::Steal(self->ops->_ReduceSpecialFormSingle(self, single, ctx, 1));
  if (!reduced) return -1;
  const Py_ssize_t size = PyObject_Size(reduced.get());
  if (size < 0) return -1;
  if (size == 1) {
    const int itself = PySequence_Contains(reduced.get(), single);
    if (itself < 0) return -1;
    if (itself) return self->ops->_AddSingleToReducedSet(self, single);
  }
  return size > 0 ? self->ops->_AddToReducedSet(self, reduced.get(), ctx) : 0;
}

// Rule 3: a hint, kept itself or replaced by what it describes.
int AddHint(Reducer* self, PyObject* single, PyObject* ctx) {
  const PyRef reduced = PyRef::Steal(self->ops->_ReduceTypeHintSingleResolved(self, single, ctx));
  if (!reduced) return -1;
  if (!self->_fKeepHints) {
    const Py_ssize_t size = PyObject_Size(reduced.get());
    if (size < 0) return -1;
    return size > 0 ? self->ops->_AddToReducedSet(self, reduced.get(), ctx) : 0;
  }
  if (self->ops->_AddSingleToReducedSet(self, single) < 0) return -1;
  return _PySet_Update(self->_fPrimitivesForAddedHints, reduced.get());
}

// Rule 4: a typed literal as an instance of its builtin class.
int AddTypedLiteral(Reducer* self, Single* s) {
  nf::LocationCacheObject* const cache = LocCache(self);
  const PyRef builtins = cache ? PyRef::Steal(nf::GetBuiltinLoc(cache)) : PyRef::Borrow(Py_None);
  if (!builtins) return -1;
  PyObject* const single = reinterpret_cast<PyObject*>(s);
  if (builtins.get() == Py_None) return self->ops->_AddSingleToReducedSet(self, single);
  const PyRef type_name = PyRef::Steal(s->ops->GetClassNameOfInstance(s));
  const PyRef indexed = type_name ? PyRef::Steal(nf::EnsureScopeNameIndicies(type_name.get())) : PyRef();
  const PyRef instance =
      indexed ? PyRef::Steal(nf::CreateSingleResolvedForInstance(builtins.get(), indexed.get())) : PyRef();
  return instance ? self->ops->_AddSingleToReducedSet(self, instance.get()) : -1;
}

int AddOne(Reducer* self, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return LogUnexpected(self, single);
  if (TypingSupport* const typing = Typing(self)) {
    const int form = Truth(typing->ops()->IsSpecialForm(typing, single, Py_None));
    if (form < 0) return -1;
    if (form) return AddSpecialForm(self, single, ctx);
  }
  Single* const s = AsSingle(single);
  const signed char kind = s->kind;
  if (kind == *nf::kFunctionKind || kind == *nf::kMethodKind || kind == *nf::kUnboundMethodKind ||
      kind == *nf::kClassKind || kind == *nf::kInstanceKind || kind == *nf::kModuleKind) {
    return self->ops->_AddSingleToReducedSet(self, single);
  }
  if (kind == *nf::kTypeHintKind || kind == *nf::kInferredTypeHintKind) return AddHint(self, single, ctx);
  if (kind == *nf::kTypedLiteralKind) return AddTypedLiteral(self, s);
  return LogUnexpected(self, single);
}

bool CheckSetOrNone(PyObject* value) {
  if (value == Py_None || PyAnySet_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument 'resolved' has incorrect type (expected set, got %.200s)",
               Py_TYPE(value)->tp_name);
  return false;
}

int AddToReducedSet(Reducer* self, PyObject* resolved, PyObject* ctx) {
  resolved = Obj(resolved);
  if (!Ready(self) || !CheckSetOrNone(resolved)) return -1;
  if (resolved == Py_None) return 0;
  // Expansions nest through the engine's resolutions; past the bound the
  // rest is left out and the context says why.
  NestingGuard guard;
  if (!guard.entered()) return NestingGuard::Refuse(ctx);
  // A set the reduction itself changes is walked in a copy.
  const bool ours = resolved == self->_fReducedSet || resolved == self->_fPrimitivesForAddedHints;
  const PyRef walked = ours ? PyRef::Steal(PySequence_List(resolved)) : PyRef::Borrow(resolved);
  const PyRef iter = walked ? PyRef::Steal(PyObject_GetIter(walked.get())) : PyRef();
  if (!iter) return -1;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (AddOne(self, single.get(), ctx) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Reduces the set into the reducer's state, under ctx or a context of the
// engine's own. 0 or -1.
int AddUnderContext(Reducer* self, PyObject* resolved, PyObject* ctx) {
  if (!Ready(self) || !CheckSetOrNone(Obj(resolved))) return -1;
  OwnContext context;
  if (!TakeContext(self, ctx, context)) return -1;
  return self->ops->_AddToReducedSet(self, resolved, context.ctx.get());
}

// A new set: what was added, less what kept hints reduce to.
PyObject* ReducedSoFar(Reducer* self) {
  PyRef result = PyRef::Steal(PySet_New(self->_fReducedSet));
  if (!result) return nullptr;
  if (PySet_GET_SIZE(self->_fPrimitivesForAddedHints) > 0) {
    const PyRef primitives = PyRef::Steal(PySequence_List(self->_fPrimitivesForAddedHints));
    if (!primitives) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(primitives.get()); ++i) {
      if (PySet_Discard(result.get(), PyList_GET_ITEM(primitives.get(), i)) < 0) return nullptr;
    }
  }
  return result.release();
}

PyObject* ReduceResolved(Reducer* self, PyObject* resolved, PyObject* ctx) {
  return AddUnderContext(self, resolved, ctx) < 0 ? nullptr : ReducedSoFar(self);
}

const ReducerOps kReducerOps{Init,
                             Clear,
                             ReduceResolved,
                             AddToReducedSet,
                             AddSingleToReducedSet,
                             ClassNameOf,
                             ReduceSpecialFormSingle,
                             ReduceTypeHintSingleResolved,
                             ReduceGenericSubscripts,
                             ConvertSingleResolvedFromHint};

// ---- the script faces ----

constexpr vorn::Params kInitParams{"_Init", {"engine", "keep_hints=False", "keep_any=False"}, 1};
constexpr vorn::Params kReduceParams{"ReduceResolved", {"resolved", "ctx=None"}, 1};
constexpr vorn::Params kAddParams{"_AddToReducedSet", {"resolved", "ctx"}};
constexpr vorn::Params kAddSingleParams{"_AddSingleToReducedSet", {"single"}};
constexpr vorn::Params kClassNameParams{"_GetClassNameOfClassOrInstance", {"single"}};
constexpr vorn::Params kSpecialFormParams{"_ReduceSpecialFormSingle", {"single", "ctx", "ignore_type_var=False"}, 2};
constexpr vorn::Params kTypeHintParams{"_ReduceTypeHintSingleResolved", {"single", "ctx"}};
constexpr vorn::Params kSubscriptsParams{"_ReduceGenericSubscripts", {"subscripts_text", "loc", "scope", "ctx"}};
constexpr vorn::Params kConvertParams{"_ConvertSingleResolvedFromHint", {"single"}};

const ReducerOps* Ops(PyObject* self) { return Self(self)->ops; }

int InitFromArgs(PyObject* self, PyObject* arg0, PyObject* arg1, PyObject* arg2) {
  const int keep_hints = arg1 ? PyObject_IsTrue(arg1) : 0;
  const int keep_any = keep_hints < 0 ? -1 : (arg2 ? PyObject_IsTrue(arg2) : 0);
  if (keep_any < 0) return -1;
  return Self(self)->ops->_Init(Self(self), arg0, keep_hints, keep_any);
}

int ReducerInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  return InitFromArgs(self, arg[0], arg[1], arg[2]);
}

PyObject* PyInit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kInitParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(InitFromArgs(self, arg[0], arg[1], arg[2]));
}

PyObject* PyClear(PyObject* self, PyObject*) {
  const ReducerOps* const ops = Ops(self);
  return ops ? vorn::NewNoneOrNull(ops->Clear(Self(self))) : nullptr;
}

bool CheckCtx(PyObject* ctx) {
  return vorn::CheckInstanceArg(ctx, vorn::AsType(gState->infer_context_class), "ctx");
}

bool CheckSingleArg(PyObject* single) {
  return vorn::CheckInstanceArg(single, nf::SingleResolvedInfoClass, "single");
}

PyObject* PyReduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  const ReducerOps* const ops = Ops(self);
  if (!ops || !kReduceParams.Unpack(args, nargs, kwnames, arg) || !CheckSetOrNone(arg[0]) || !CheckCtx(arg[1])) {
    return nullptr;
  }
  return ops->ReduceResolved(Self(self), arg[0], Obj(arg[1]));
}

PyObject* PyAdd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  const ReducerOps* const ops = Ops(self);
  if (!ops || !kAddParams.Unpack(args, nargs, kwnames, arg) || !CheckSetOrNone(arg[0])) {
    return nullptr;
  }
  return vorn::NewNoneOrNull(ops->_AddToReducedSet(Self(self), arg[0], arg[1]));
}

PyObject* PyAddSingle(PyObject* self, PyObject* single) {
  const ReducerOps* const ops = Ops(self);
  return ops ? vorn::NewNoneOrNull(ops->_AddSingleToReducedSet(Self(self), single)) : nullptr;
}

PyObject* PyClassName(PyObject* self, PyObject* single) {
  const ReducerOps* const ops = Ops(self);
  if (!ops || !CheckSingleArg(single)) return nullptr;
  return ops->_GetClassNameOfClassOrInstance(Self(self), single);
}

PyObject* PySpecialForm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  const ReducerOps* const ops = Ops(self);
  if (!ops || !kSpecialFormParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0])) {
    return nullptr;
  }
  const int ignore = arg[2] ? PyObject_IsTrue(arg[2]) : 0;
  if (ignore < 0) return nullptr;
  return ops->_ReduceSpecialFormSingle(Self(self), arg[0], arg[1], ignore);
}

PyObject* PyTypeHint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  const ReducerOps* const ops = Ops(self);
  if (!ops || !kTypeHintParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0])) {
    return nullptr;
  }
  return ops->_ReduceTypeHintSingleResolved(Self(self), arg[0], arg[1]);
}

PyObject* PySubscripts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  const ReducerOps* const ops = Ops(self);
  if (!ops || !kSubscriptsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return ops->_ReduceGenericSubscripts(Self(self), arg[0], arg[1], arg[2], arg[3]);
}

PyObject* PyConvert(PyObject* self, PyObject* single) {
  const ReducerOps* const ops = Ops(self);
  return ops ? ops->_ConvertSingleResolvedFromHint(Self(self), single) : nullptr;
}

PyMemberDef kReducerMembers[] = {
    vorn::Member<&Reducer::_fEngine>("_fEngine", "The engine."),
    vorn::Member<&Reducer::_fTypingSupport>("_fTypingSupport", "The engine's typing support at construction."),
    vorn::Member<&Reducer::_fLocCache>("_fLocCache", "The engine's location cache at construction."),
    vorn::Member<&Reducer::_fKeepHints>("_fKeepHints", "Keep type-hint singles themselves."),
    vorn::Member<&Reducer::_fKeepAny>("_fKeepAny", "Keep singles that stand for Any."),
    vorn::Member<&Reducer::_fReducedSet>("_fReducedSet", "What has been added so far."),
    vorn::Member<&Reducer::_fGenericDict>("_fGenericDict", "The single recorded for each generic class, per kind."),
    vorn::Member<&Reducer::_fPrimitivesForAddedHints>("_fPrimitivesForAddedHints", "What kept hints reduce to."),
    vorn::Member<&Reducer::_fSubscriptReducer>("_fSubscriptReducer", "The reducer for generic subscripts, or None."),
    vorn::kMembersEnd};

PyType_Slot kReducerSlots[] = {
    vorn::DocSlot("CResolvedReducer", kInitParams, " Reduction of resolved sets "),
    {Py_tp_new, vorn::SlotFn<&ReducerNew>},
    {Py_tp_init, vorn::SlotFn<&ReducerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ReducerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ReducerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ReducerRefs::Clear>},
    {Py_tp_members, kReducerMembers},
    {0, nullptr}};

PyType_Spec kReducerSpec{.name = "zorezive.typesolver.CResolvedReducer",
                         .basicsize = sizeof(Reducer),
                         .flags = vorn::kFinalGcTypeFlags,
                         .slots = kReducerSlots};

}  // namespace

PyMethodDef kReducerRows[] = {
    vorn::Method<&PyInit>(kInitParams, "Sets the reducer up for the engine."),
    vorn::MethodNoArgs<&PyClear>("Clear", "Empties what was added."),
    vorn::Method<&PyReduce>(kReduceParams, "A new set: what the resolved set reduces to."),
    vorn::Method<&PyAdd>(kAddParams, "Reduces each single of the set into the reducer."),
    vorn::MethodO<&PyAddSingle>(kAddSingleParams, "Adds one single to the reduction."),
    vorn::MethodO<&PyClassName>(kClassNameParams, "The class scope name of a class or instance single, or None."),
    vorn::Method<&PySpecialForm>(kSpecialFormParams, "The set a typing special form stands for."),
    vorn::Method<&PyTypeHint>(kTypeHintParams, "The instances a type-hint single describes."),
    vorn::Method<&PySubscripts>(kSubscriptsParams, "The reduced subscripts of a generic class, or None."),
    vorn::MethodO<&PyConvert>(kConvertParams, "A class single as an instance of the class; others unchanged."),
    vorn::kMethodsEnd};

PyObject* NewReducer(PyObject* engine, int keep_hints, int keep_any) {
  PyRef reducer = PyRef::Steal(ReducerNew(vorn::AsType(gState->reducer_class), nullptr, nullptr));
  if (!reducer) return nullptr;
  if (kReducerOps._Init(Self(reducer.get()), engine, keep_hints, keep_any) < 0) return nullptr;
  return reducer.release();
}

namespace {

// The engine reduces once per lookup of a dotted name: an idle reducer
// (nobody else holds it, its containers empty) is set up again instead of
// making a new one with its three containers. It keeps no link to an engine
// while idle.
PyObject* TakeIdleReducer(PyObject* engine, int keep_hints, int keep_any) {
  PyRef& idle = gState->idle_reducer;
  if (!idle || Py_REFCNT(idle.get()) != 1 || !PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) {
    return NewReducer(engine, keep_hints, keep_any);
  }
  Reducer* const r = Self(idle.get());
  EngineObject* const e = vorn::As<EngineObject>(engine);
  PyObject* const typing = Obj(e->_fTypingGenericSupport);
  PyObject* const cache = Obj(e->_fLocCache);
  if (!CheckLink(typing, vorn::AsType(gState->typing_support_class), "typing support") ||
      !CheckLink(cache, nf::LocationCacheType, "location cache")) {
    return nullptr;
  }
  SetRef(r->_fEngine, NewRef(engine));
  SetRef(r->_fTypingSupport, NewRef(typing));
  SetRef(r->_fLocCache, NewRef(cache));
  r->_fKeepHints = keep_hints != 0;
  r->_fKeepAny = keep_any != 0;
  return idle.release();
}

// Parks the reducer as the idle one when nothing else holds it.
void ParkReducer(PyRef reducer) {
  Reducer* const r = Self(reducer.get());
  if (Py_REFCNT(reducer.get()) != 1 || gState->idle_reducer || !Ready(r)) {
    PyErr_Clear();
    return;
  }
  if (Clear(r) < 0) {
    PyErr_Clear();
    return;
  }
  for (PyObject** field : {&r->_fEngine, &r->_fTypingSupport, &r->_fLocCache, &r->_fSubscriptReducer}) {
    SetRef(*field, NewNone());
  }
  gState->idle_reducer = std::move(reducer);
}

// The reduction of a reducer used once: with nothing kept aside for hints,
// its reduced set itself is the result, a fresh set taking its place.
PyObject* ReduceOnce(Reducer* self, PyObject* resolved, PyObject* ctx) {
  if (AddUnderContext(self, resolved, ctx) < 0) return nullptr;
  if (PySet_GET_SIZE(self->_fPrimitivesForAddedHints) > 0 || !PySet_CheckExact(self->_fReducedSet)) {
    return ReducedSoFar(self);
  }
  PyObject* const fresh = PySet_New(nullptr);
  if (!fresh) return nullptr;
  PyObject* const result = self->_fReducedSet;
  self->_fReducedSet = fresh;
  return result;
}

}  // namespace

PyObject* ReduceWithNewReducer(PyObject* engine, PyObject* resolved, int keep_hints, int keep_any, PyObject* ctx) {
  PyRef reducer = PyRef::Steal(TakeIdleReducer(engine, keep_hints, keep_any));
  if (!reducer) return nullptr;
  PyObject* const result = ReduceOnce(Self(reducer.get()), resolved, ctx);
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  ParkReducer(std::move(reducer));
  PyErr_Restore(type, value, traceback);
  return result;
}

PyObject* ReduceWithReducer(PyObject* reducer, PyObject* resolved, PyObject* ctx) {
  return Self(reducer)->ops->ReduceResolved(Self(reducer), resolved, ctx);
}

int AddReducerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kReducerSpec);
  gState->reducer_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kReducerOps) : -1;
}

}  // namespace zorezive::typesolver
