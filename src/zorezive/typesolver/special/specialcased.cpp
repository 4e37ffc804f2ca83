// The special-cased supports' common base _CSingleSpecialCasedSupport, the
// dispatcher _CSpecialCasedTypesSupport over its four subclasses, and what
// the supports' files share: the fields they read, walking and shrinking
// the caller's set, the checks of their script faces and making the classes
// ready.
//
// The hook contract: a hook answers None (nothing handled) or a set (even
// an empty one), and takes out of the caller's set, in place and after its
// walk, every meaning it took charge of, so that later supports and the
// caller's ordinary resolution see only what is left.
#include "zorezive/typesolver/special/specialcased.h"

#include <array>

#include "common/binding.h"
#include "common/function.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"

namespace zorezive::typesolver {

// ---- shared helpers ----

EngineObject* EngineOf(SingleSupport* self) {
  // The field holds None from SupportNew until SupportInit has succeeded, so a support that was
  // made but not initialised ends in the AttributeError below. The pointer handed back carries no
  // reference of its own and stays good as long as something else, such as the field, holds the
  // engine.
  PyObject* const engine = Obj(self->_fEngine);
  if (IsEngine(engine)) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the support has no engine");
  return nullptr;
}

// Works like EngineOf: a null result comes with a pending AttributeError, and the caller gets no
// reference of its own. The class is taken from gState at each call, so the module's classes must
// be in place before.
api::TypingGenericSupportObject* TypingOf(SingleSupport* self) {
  PyObject* const typing = Obj(self->_fTypingSupport);
  if (PyObject_TypeCheck(typing, vorn::AsType(gState->typing_support_class))) {
    return vorn::As<api::TypingGenericSupportObject>(typing);
  }
  PyErr_SetString(PyExc_AttributeError, "the support has no typing support");
  return nullptr;
}

nf::LocationCacheObject* LocCacheOf(SingleSupport* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (PyObject_TypeCheck(cache, nf::LocationCacheType)) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "the support has no location cache");
  return nullptr;
}

// Copies the members that pass IsSingle into a new list, so that the caller can walk the list
// while taking members out of the set. Removing from a set during its own iteration would make the
// iterator raise RuntimeError.
PyRef SinglesOf(PyObject* resolved) {
  PyRef list = PyRef::Steal(PyList_New(0));
  // A failed list allocation leaves the iterator empty too, so the one test below covers both
  // failures, each with its error pending.
  const PyRef iter = list ? PyRef::Steal(PyObject_GetIter(resolved)) : PyRef();
  if (!iter) return PyRef();
  while (PyObject* const item = PyIter_Next(iter.get())) {
    // PyIter_Next returns a new reference. This holder drops it at the end of the pass, while
    // PyList_Append takes a reference of its own.
    const PyRef owned = PyRef::Steal(item);
    if (IsSingle(item) && PyList_Append(list.get(), item) < 0) return PyRef();
  }
  // PyIter_Next answers null both at the end and on an error, and only the pending error tells the
  // two apart. Without this test a broken walk would pass for a short but complete list.
  return PyErr_Occurred() ? PyRef() : list;
}

// Shrinks the set in place after a walk such as that of SinglesOf: {a, b, c} with the list [a, c]
// leaves {b}. The second argument must be a real list, since its size and items are read without
// checks. A member that is already gone is no error, so duplicates do no harm; after a failure the
// members before it stay removed.
int DiscardAll(PyObject* resolved, PyObject* handled) {
  const Py_ssize_t n = PyList_GET_SIZE(handled);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PySet_Discard(resolved, PyList_GET_ITEM(handled, i)) < 0) return -1;
  }
  return 0;
}

// The joined set is made at the first call even if there is nothing to add, because an empty set
// means "handled, with no result" and must not turn into None. An empty answer joined with {}
// becomes {}, and a later {x} makes it {x}.
int AddToAnswer(PyRef& answer, PyObject* more) {
  if (!answer) {
    answer = PyRef::Steal(PySet_New(nullptr));
    if (!answer) return -1;
  }
  const PyRef iter = PyRef::Steal(PyObject_GetIter(more));
  if (!iter) return -1;
  while (PyObject* const item = PyIter_Next(iter.get())) {
    const PyRef owned = PyRef::Steal(item);
    if (PySet_Add(answer.get(), item) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// The errors are AttributeErrors, as a script would see when reading a missing attribute. The
// result is borrowed from the context, so the caller must keep the context alive while using it.
nf::FullyScopedNameObject* WholeExprOf(PyObject* ctx) {
  ctx = Obj(ctx);
  if (!IsContext(ctx)) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'fWholeExpr'", Py_TYPE(ctx)->tp_name);
    return nullptr;
  }
  PyObject* const whole = Obj(AsContext(ctx)->fWholeExpr);
  if (!PyObject_TypeCheck(whole, nf::FullyScopedNameClass)) {
    PyErr_SetString(PyExc_AttributeError, "the context has no whole expression");
    return nullptr;
  }
  return vorn::As<nf::FullyScopedNameObject>(whole);
}

// There are three outcomes: the value read, None for missing or unreadable text, and an empty
// reference with an error pending. Callers must test for the empty reference before comparing with
// None.
PyRef StringLiteralOrNone(PyObject* text) {
  if (!text || text == Py_None) return PyRef::Borrow(Py_None);
  PyRef value = PyRef::Steal(nf::ObjectForStringLiteral(text));
  if (value) return value;
  // What the reader raises for text that is no expression at all (a keyword
  // argument, unbalanced brackets, nesting too deep to parse).
  if (PyErr_ExceptionMatches(PyExc_SyntaxError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
      PyErr_ExceptionMatches(PyExc_RecursionError) || PyErr_ExceptionMatches(PyExc_MemoryError) ||
      PyErr_ExceptionMatches(PyExc_OverflowError)) {
    // The error must go before None is returned, since a Python call that yields a result while an
    // error is still pending fails with SystemError.
    PyErr_Clear();
    return PyRef::Borrow(Py_None);
  }
  // Any other error, such as KeyboardInterrupt, is not about the text and goes on to the caller.
  return PyRef();
}

// Leaves no error of its own behind, so a false result can be used directly as "no match". None
// and other non-strings give false, but the pointer itself must not be null.
bool StartsWith(PyObject* text, const char* prefix) {
  if (!PyUnicode_Check(text)) return false;
  // This is a count of bytes, compared first with the text's length in characters and later with
  // its size in UTF-8. The two agree for an ASCII prefix, which is what callers should pass; a
  // two-byte "é" would demand two characters of text.
  const Py_ssize_t n = static_cast<Py_ssize_t>(strlen(prefix));
  if (PyUnicode_GET_LENGTH(text) < n) return false;
  Py_ssize_t size = 0;
  const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) {
    // A string with a lone surrogate cannot be encoded as UTF-8. It counts as no match, and the
    // encoding error is dropped.
    PyErr_Clear();
    return false;
  }
  return size >= n && memcmp(utf8, prefix, n) == 0;
}

// ---- the script faces' checks ----

bool CheckSetArg(PyObject* value, const char* name) {
  return vorn::CheckNamedArg(value, &PySet_Type, name, true);
}

bool CheckTextArg(PyObject* value, const char* name) {
  return vorn::CheckNamedArg(value, &PyUnicode_Type, name, true);
}

// The completions builder's class, once the module has one.
bool CheckBuilderArg(PyObject* value) {
  PyObject* const cls = PyDict_GetItemString(gState->module_dict.get(), "_CCompletionsBuilder");
  // As long as the module has no such class there is nothing to check against, so whatever was
  // passed is accepted.
  if (!cls || !PyType_Check(cls)) return true;
  return vorn::CheckInstanceArg(value, reinterpret_cast<PyTypeObject*>(cls), "builder");
}

namespace {

// ---- _CSingleSpecialCasedSupport ----

using SupportRefs = vorn::RefFieldsOver<SingleSupport, vorn::BoundBase<&ds::CDestroyableType>,
                                        &SingleSupport::_fEngine, &SingleSupport::_fTypingSupport,
                                        &SingleSupport::_fLocCache>;

// One template makes the instances of all five support classes, which differ here only in the
// table they are given. A script subclass inherits this function from the base and so gets
// kSingleSupportOps, whose hooks look for its overrides.
template <const auto* kTable>
PyObject* SupportNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  SingleSupport* const self = vorn::As<SingleSupport>(obj);
  // The cast holds because the destroyable entries stand first in a support's table, as the inner
  // braces of kSingleSupportOps show. Putting a field before them would make destruction call the
  // wrong function.
  self->base.ops = reinterpret_cast<const ds::CDestroyableOps*>(kTable);
  // The fields start as None rather than null, so that reading them before __init__, from a script
  // or through the helpers above, meets a real object.
  self->_fEngine = NewNone();
  self->_fTypingSupport = NewNone();
  self->_fLocCache = NewNone();
  return obj;
}

constexpr vorn::Params kSupportInitParams{"__init__", {"engine", "typing_support"}};

int SupportInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->typing_support_class), "typing_support")) {
    return -1;
  }
  // Both arguments belong to this class, so the base's initialiser is given none.
  if (ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) return -1;
  // Read as the attribute it is: an engine of None has none.
  const PyRef loc_cache = PyRef::Steal(PyObject_GetAttrString(arg[0], "_fLocCache"));
  // All the checks come before the first field is set, so a failed call leaves the three fields as
  // they were, on a second __init__ as well.
  if (!loc_cache || !vorn::CheckInstanceArg(loc_cache.get(), nf::LocationCacheType, "_fLocCache")) return -1;
  SingleSupport* const self = vorn::As<SingleSupport>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  SetRef(self->_fTypingSupport, NewRef(arg[1]));
  SetRef(self->_fLocCache, NewRef(loc_cache.get()));
  return 0;
}

// The base's hooks: a script subclass's method of the same name answers
// (its result a set or None); otherwise nothing is handled.
vorn::Overridable gResolveGetAttr{"ResolveGetAttr"};
vorn::Overridable gResolveGetItem{"ResolveGetItem"};
vorn::Overridable gResolveCall{"ResolveCall"};
vorn::Overridable gAddCompletions{"AddCompletions"};

// The template argument supplies both the method name to look up and the name in the error text,
// so one body serves the three resolve hooks. A failed lookup returns null, which is distinct from
// a lookup that finds no override and gives None.
template <vorn::Overridable* kOp>
PyObject* BaseResolveHook(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  PyRef method;
  if (!kOp->Find(reinterpret_cast<PyObject*>(self), gState->single_support_class, method)) return nullptr;
  if (!method) return NewNone();
  // A null pointer cannot be passed to a Python call, so missing arguments become None. The
  // instance is not among the three arguments, so the method found must already be bound to it.
  PyObject* const args[] = {left_resolved ? left_resolved : Py_None, trailer ? trailer : Py_None, Obj(ctx)};
  PyRef result = PyRef::Steal(PyObject_Vectorcall(method.get(), args, 3, nullptr));
  if (!result) return nullptr;
  // A set, a frozenset or a subclass of either passes. A list is refused here with the hook's name
  // in the message, since AddToAnswer would take any iterable and hide the mistake.
  if (result.get() != Py_None && !PyAnySet_Check(result.get())) {
    PyErr_Format(PyExc_TypeError, "%.200s() must answer a set or None, not %.200s", kOp->name(),
                 Py_TYPE(result.get())->tp_name);
    return nullptr;
  }
  return result.release();
}

// Completions go into the builder, so whatever the override returns is dropped and only an
// exception counts as failure.
int BaseAddCompletions(SingleSupport* self, PyObject* resolved, PyObject* builder, PyObject* ctx) {
  PyRef method;
  if (!gAddCompletions.Find(reinterpret_cast<PyObject*>(self), gState->single_support_class, method)) return -1;
  if (!method) return 0;
  PyObject* const args[] = {resolved ? resolved : Py_None, builder ? builder : Py_None, Obj(ctx)};
  const PyRef result = PyRef::Steal(PyObject_Vectorcall(method.get(), args, 3, nullptr));
  return result ? 0 : -1;
}

}  // namespace

// Passes destruction to the base class's table with the override flag unchanged. The dispatcher's
// table uses it as well as the base support's.
PyObject* SupportDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// Has the signature of a resolve hook and so fits any of the three resolve entries of a support's
// table. Unlike BaseResolveHook it looks for no script override, which a class that cannot be
// derived from does not need.
PyObject* NoAnswer(SingleSupport*, PyObject*, PyObject*, PyObject*) { return NewNone(); }
int NoCompletionsAdded(SingleSupport*, PyObject*, PyObject*, PyObject*) { return 0; }

// The entries are matched by position: attribute, subscript, call, completions. The three resolve
// hooks have the same signature, so swapping two of them would still compile.
const SingleSupportOps kSingleSupportOps{{SupportDestroy},
                                         BaseResolveHook<&gResolveGetAttr>,
                                         BaseResolveHook<&gResolveGetItem>,
                                         BaseResolveHook<&gResolveCall>,
                                         BaseAddCompletions};

namespace {

// The base's script faces answer as the base does natively (None), so that
// a subclass's override may call them.
constexpr vorn::Params kResolveGetAttrParams{"ResolveGetAttr", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kResolveGetItemParams{"ResolveGetItem", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kResolveCallParams{"ResolveCall", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kAddCompletionsParams{"AddCompletions", {"resolved", "builder", "ctx"}};

// Answers None directly instead of going through BaseResolveHook. The hook would find the
// subclass's override again, and an override that calls its base method would then recurse without
// end.
template <const auto& kParams>
PyObject* PyBaseResolve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  // The order of the tests matters, because the array is filled by Unpack and may be read only
  // after that has succeeded.
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "left_resolved") ||
      !CheckTextArg(arg[1], "trailer")) {
    return nullptr;
  }
  return NewNone();
}

PyObject* PyBaseAddCompletions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddCompletionsParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "resolved") ||
      !CheckBuilderArg(arg[1])) {
    return nullptr;
  }
  return NewNone();
}

// ---- _CTypeVarSupport's face ----

PyObject* PyTypeVarResolveCall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kResolveCallParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "left_resolved") ||
      !CheckTextArg(arg[1], "trailer")) {
    return nullptr;
  }
  // Calls the native hook directly, so a script's set is shrunk in place just as it is when the
  // dispatcher asks. The context is handed on as given.
  return TypeVarResolveCall(vorn::As<SingleSupport>(self), arg[0], arg[1], arg[2]);
}

PyMemberDef kSupportMembers[] = {
    vorn::Member<&SingleSupport::_fEngine>("_fEngine", "The engine the support works for, or None."),
    vorn::Member<&SingleSupport::_fTypingSupport>("_fTypingSupport", "The engine's typing support, or None."),
    vorn::Member<&SingleSupport::_fLocCache>("_fLocCache", "The engine's location cache, or None."),
    vorn::kMembersEnd};

using SupportSlots = std::array<PyType_Slot, 8>;

// The classes differ only in their docstring and operation table. The array's size of 8 is seven
// slots and the closing zero entry, so a new slot means raising it. Methods are absent here
// because PublishSpecialCasedEntries adds them later.
template <const auto* kTable>
SupportSlots SlotsOf(const char* cls, const char* summary) {
  return {{vorn::DocSlot(cls, kSupportInitParams, summary),
           {Py_tp_new, vorn::SlotFn<&SupportNew<kTable>>},
           {Py_tp_init, vorn::SlotFn<&SupportInit>},
           {Py_tp_dealloc, vorn::SlotFn<&SupportRefs::Dealloc>},
           {Py_tp_traverse, vorn::SlotFn<&SupportRefs::Traverse>},
           {Py_tp_clear, vorn::SlotFn<&SupportRefs::Clear>},
           {Py_tp_members, kSupportMembers},
           {0, nullptr}}};
}

// The specs below keep a pointer into these arrays, so the arrays must outlive them and must be
// defined before them. They are not const because PyType_Spec takes a non-const slot pointer.
SupportSlots kSingleSupportSlots =
    SlotsOf<&kSingleSupportOps>("_CSingleSpecialCasedSupport", " Base of the special-cased supports ");
SupportSlots kTypeVarSupportSlots = SlotsOf<&kTypeVarSupportOps>("_CTypeVarSupport", " Calls of TypeVar ");
SupportSlots kNamedTupleSupportSlots =
    SlotsOf<&kNamedTupleSupportOps>("_CNamedTupleSupport", " Named tuples: fields, calls and completions ");
SupportSlots kEnumSupportSlots = SlotsOf<&kEnumSupportOps>("_CEnumSupport", " Members of enum classes ");
SupportSlots kSpecializedTupleSupportSlots =
    SlotsOf<&kSpecializedTupleSupportOps>("_CSpecializedTupleSupport", " Indexes and slices of specialized tuples ");

// Every support shares the base's layout; only the base may be derived from.
PyType_Spec SupportSpec(const char* name, SupportSlots& slots, unsigned int flags = vorn::kFinalGcTypeFlags) {
  return {.name = name, .basicsize = sizeof(SingleSupport), .flags = flags, .slots = slots.data()};
}

// The flags differ from the default not just for script subclasses: Python refuses a base type
// that does not allow derivation, so the four native supports could not be made without them.
PyType_Spec kSingleSupportSpec =
    SupportSpec("zorezive.typesolver._CSingleSpecialCasedSupport", kSingleSupportSlots, vorn::kGcTypeFlags);
PyType_Spec kTypeVarSupportSpec = SupportSpec("zorezive.typesolver._CTypeVarSupport", kTypeVarSupportSlots);
PyType_Spec kNamedTupleSupportSpec = SupportSpec("zorezive.typesolver._CNamedTupleSupport", kNamedTupleSupportSlots);
PyType_Spec kEnumSupportSpec = SupportSpec("zorezive.typesolver._CEnumSupport", kEnumSupportSlots);
PyType_Spec kSpecializedTupleSupportSpec =
    SupportSpec("zorezive.typesolver._CSpecializedTupleSupport", kSpecializedTupleSupportSlots);

// ---- _CSpecialCasedTypesSupport ----

using Dispatcher = api::SpecialCasedTypesSupportObject;
using DispatcherRefs =
    vorn::RefFieldsOver<Dispatcher, vorn::BoundBase<&ds::CDestroyableType>, &Dispatcher::_fEngine,
                        &Dispatcher::_fTypingSupport, &Dispatcher::_fSingleSpecialCasedList>;

// Declared ahead because DispatcherNew needs the table's address, while the table itself can be
// defined only after the dispatch functions it names.
extern const api::SpecialCasedTypesSupportOps kDispatcherOps;

PyObject* DispatcherNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Dispatcher* const self = vorn::As<Dispatcher>(obj);
  self->base.ops = &kDispatcherOps.base;
  self->_fEngine = NewNone();
  self->_fTypingSupport = NewNone();
  // None marks a dispatcher without supports: SupportList turns it into an AttributeError, while
  // destruction takes it as nothing to do.
  self->_fSingleSpecialCasedList = NewNone();
  return obj;
}

int DispatcherInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->typing_support_class), "typing_support")) {
    return -1;
  }
  if (ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) return -1;
  Dispatcher* const self = vorn::As<Dispatcher>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  SetRef(self->_fTypingSupport, NewRef(arg[1]));
  State& s = *gState;
  // The list is filled here and stored only when all four supports exist, so a failure part way
  // does not leave a short list in the field. The engine and typing support are already set by
  // then.
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return -1;
  // This order is the order of asking, and it matters: a meaning that an earlier support takes out
  // of the set is no longer there for a later one. The classes come from gState, so
  // AddSpecialCasedClasses must have run.
  for (const PyRef* cls : {&s.enum_support_class, &s.named_tuple_support_class, &s.specialized_tuple_support_class,
                           &s.typevar_support_class}) {
    // Each constructor runs SupportInit with the same two arguments, so an engine that lacks a
    // proper location cache makes the dispatcher's own __init__ fail.
    const PyRef support = PyRef::Steal(PyObject_CallFunctionObjArgs(cls->get(), arg[0], arg[1], nullptr));
    if (!support || PyList_Append(list.get(), support.get()) < 0) return -1;
  }
  SetRef(self->_fSingleSpecialCasedList, list.release());
  return 0;
}

// The supports in their order; nullptr (with an error) before __init__.
PyObject* SupportList(Dispatcher* self) {
  PyObject* const list = Obj(self->_fSingleSpecialCasedList);
  if (PyList_Check(list)) return list;
  PyErr_SetString(PyExc_AttributeError, "the dispatcher has no supports");
  return nullptr;
}

// The support at position i of the list; nullptr with TypeError for
// anything else a script put there.
SingleSupport* SupportAt(PyObject* list, Py_ssize_t i) {
  // The index is not checked, so the caller must compare it with the list's current size just
  // before. The result is borrowed from the list.
  PyObject* const item = PyList_GET_ITEM(list, i);
  if (PyObject_TypeCheck(item, vorn::AsType(gState->single_support_class))) return vorn::As<SingleSupport>(item);
  PyErr_Format(PyExc_TypeError, "expected a _CSingleSpecialCasedSupport, got %.200s", Py_TYPE(item)->tp_name);
  return nullptr;
}

bool CheckResolveArgs(PyObject* left_resolved, PyObject* trailer) {
  return CheckSetArg(Obj(left_resolved), "left_resolved") && CheckTextArg(Obj(trailer), "trailer");
}

// Every support is asked, in order, with the same set object; the answers
// that are not None are joined.
template <std::size_t kSlot>
PyObject* Dispatch(Dispatcher* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  if (!CheckResolveArgs(left_resolved, trailer)) return nullptr;
  PyObject* const list = SupportList(self);
  if (!list) return nullptr;
  // Stays empty until some support answers with a set, which is how "nobody handled it" is told
  // from "handled, with an empty result" at the end.
  PyRef answer;
  // The size is read again on each pass, because a hook can run script code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    SingleSupport* const s = SupportAt(list, i);
    if (!s) return nullptr;
    // Holds a reference during the hook, so the support survives even if script code takes it out
    // of the list meanwhile.
    const PyRef support = PyRef::Borrow(reinterpret_cast<PyObject*>(s));
    // The slot numbers are 0 for attribute, 1 for subscript and 2 for call, so Dispatch<1> picks
    // ResolveGetItem. The number is fixed at compile time, and the array works because the three
    // hooks have one type.
    const auto hook = std::array{s->ops()->ResolveGetAttr, s->ops()->ResolveGetItem, s->ops()->ResolveCall}[kSlot];
    // Suppose the set is {A, B} and the first support takes A and answers {X}. The second then
    // sees {B}; if it and the others answer None, the result is {X} and the caller is left with
    // {B}.
    const PyRef result = PyRef::Steal(hook(s, Obj(left_resolved), Obj(trailer), Obj(ctx)));
    // An error ends the round and drops the answers gathered so far. What earlier supports took
    // out of the caller's set is not put back.
    if (!result) return nullptr;
    if (result.get() != Py_None && AddToAnswer(answer, result.get()) < 0) return nullptr;
  }
  return answer ? answer.release() : NewNone();
}

// Follows the same walk as Dispatch, with the same set passed along, but has no answers to join:
// the supports write to the shared builder, and names added before a failure remain there.
int DispatchCompletions(Dispatcher* self, PyObject* resolved, PyObject* builder, PyObject* ctx) {
  if (!CheckSetArg(Obj(resolved), "resolved") || !CheckBuilderArg(Obj(builder))) return -1;
  PyObject* const list = SupportList(self);
  if (!list) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    SingleSupport* const s = SupportAt(list, i);
    if (!s) return -1;
    const PyRef support = PyRef::Borrow(reinterpret_cast<PyObject*>(s));
    if (s->ops()->AddCompletions(s, Obj(resolved), Obj(builder), Obj(ctx)) < 0) return -1;
  }
  return 0;
}

// Here the subscript comes before the attribute, unlike in kSingleSupportOps, hence slot 1 ahead
// of slot 0. All three have one signature, so the compiler would not notice a wrong order.
const api::SpecialCasedTypesSupportOps kDispatcherOps{
    {SupportDestroy}, Dispatch<1>, Dispatch<0>, Dispatch<2>, DispatchCompletions};

// Logs the pending error as destruction does, and forgets it.
void LogPendingError() {
  // Must be called with an error pending. The error is moved from "raised" to "being handled", the
  // state in which Python's logging finds the current exception, and the previous state is put
  // back afterwards.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // Makes sure the value is a real exception instance, to which the traceback can then be
  // attached.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  PyObject *old_type, *old_value, *old_tb;
  PyErr_GetExcInfo(&old_type, &old_value, &old_tb);
  // PyErr_SetExcInfo takes over the three references, so they are not released here. The same
  // holds for the saved ones that are put back at the end.
  PyErr_SetExcInfo(type, value, tb);
  const PyRef miscutils = vorn::Import("vornbase.miscutils");
  const PyRef result = miscutils ? PyRef::Steal(PyObject_CallMethod(miscutils.get(), "LogException", nullptr))
                                 : PyRef();
  // If the import or the logging itself fails, that second error is reported and cleared here, so
  // the caller can go on with no error pending.
  if (!result) PyErr_WriteUnraisable(Py_None);
  PyErr_SetExcInfo(old_type, old_value, old_tb);
}

// Each support is destroyed even when one before it fails to be: its
// error is logged and the others still go.
PyObject* PyDispatcherDestroyImpl(PyObject* self, PyObject*) {
  PyObject* const list = Obj(vorn::As<Dispatcher>(self)->_fSingleSpecialCasedList);
  if (!PyList_Check(list)) return NewNone();
  // Destroying a support may run code that replaces the field, so the list is held until the loop
  // is done.
  const PyRef keep = PyRef::Borrow(list);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const PyRef support = PyRef::Borrow(PyList_GET_ITEM(list, i));
    // A failure is used up here, so the method still returns None and the next support starts
    // without a pending error. The list keeps its members.
    if (DestroyObject(support.get()) < 0) LogPendingError();
  }
  return NewNone();
}

// Does nothing but unpack, because Dispatch checks the arguments itself and so treats native and
// script callers alike. The slot number and the parameter description must name the same hook, as
// they are paired in kDispatcherRows.
template <std::size_t kSlot, const auto& kParams>
PyObject* PyDispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Dispatch<kSlot>(vorn::As<Dispatcher>(self), arg[0], arg[1], arg[2]);
}

PyObject* PyDispatchCompletions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddCompletionsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return DispatchCompletions(vorn::As<Dispatcher>(self), arg[0], arg[1], arg[2]) < 0 ? nullptr : NewNone();
}

PyMemberDef kDispatcherMembers[] = {
    vorn::Member<&Dispatcher::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&Dispatcher::_fTypingSupport>("_fTypingSupport", "The engine's typing support, or None."),
    vorn::Member<&Dispatcher::_fSingleSpecialCasedList>("_fSingleSpecialCasedList",
                                                        "The four supports, in the order they are asked."),
    vorn::kMembersEnd};

PyType_Slot kDispatcherSlots[] = {
    vorn::DocSlot("_CSpecialCasedTypesSupport", kSupportInitParams, " Dispatcher of the special-cased types "),
    {Py_tp_new, vorn::SlotFn<&DispatcherNew>},
    {Py_tp_init, vorn::SlotFn<&DispatcherInit>},
    {Py_tp_dealloc, vorn::SlotFn<&DispatcherRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&DispatcherRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&DispatcherRefs::Clear>},
    {Py_tp_members, kDispatcherMembers},
    {0, nullptr}};

PyType_Spec kDispatcherSpec{.name = "zorezive.typesolver._CSpecialCasedTypesSupport",
                            .basicsize = sizeof(Dispatcher),
                            .flags = vorn::kFinalGcTypeFlags,
                            .slots = kDispatcherSlots};

PyMethodDef kDispatcherRows[] = {
    vorn::Method<&PyDispatch<1, kResolveGetItemParams>>(kResolveGetItemParams,
                                                        "The special-cased answer to a subscript, or None."),
    vorn::Method<&PyDispatch<0, kResolveGetAttrParams>>(kResolveGetAttrParams,
                                                        "The special-cased answer to an attribute, or None."),
    vorn::Method<&PyDispatch<2, kResolveCallParams>>(kResolveCallParams,
                                                     "The special-cased answer to a call, or None."),
    vorn::Method<&PyDispatchCompletions>(kAddCompletionsParams, "Adds the special-cased completion names."),
    vorn::MethodNoArgs<&PyDispatcherDestroyImpl>("_destroy_impl", "Destroys the supports."),
    vorn::kMethodsEnd};

// The reference is stored in the gState slot before the table is published, so the slot owns the
// class even if publishing fails. If the class cannot be made, the slot is left empty.
int AddClass(PyObject* module, PyType_Spec* spec, PyRef& slot, const void* table, PyObject* base) {
  PyTypeObject* const type = vorn::AddHeapType(module, spec, base);
  slot = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, table) : -1;
}

}  // namespace

PyMethodDef kSingleSupportRows[] = {
    vorn::Method<&PyBaseResolve<kResolveGetAttrParams>>(
        kResolveGetAttrParams, "Resolve .attr -- called from _CSpecialCasedTypesSupport's ResolveGetAttr"),
    vorn::Method<&PyBaseResolve<kResolveGetItemParams>>(
        kResolveGetItemParams, "Resolve [ ] -- called from _CSpecialCasedTypesSupport's ResolveGetItem"),
    vorn::Method<&PyBaseResolve<kResolveCallParams>>(
        kResolveCallParams, "Resolve call -- called from _CSpecialCasedTypesSupport's ResolveCall"),
    vorn::Method<&PyBaseAddCompletions>(kAddCompletionsParams, nullptr),
    vorn::kMethodsEnd};

// Only the call method is replaced. The attribute, subscript and completions methods are inherited
// from the base's rows and answer None.
PyMethodDef kTypeVarSupportRows[] = {
    vorn::Method<&PyTypeVarResolveCall>(kResolveCallParams,
                                        "Resolve call -- called from _CSpecialCasedTypesSupport's ResolveCall"),
    vorn::kMethodsEnd};

int AddSpecialCasedClasses(PyObject* module) {
  State& s = *gState;
  PyObject* const destroyable = reinterpret_cast<PyObject*>(ds::CDestroyableType);
  // The base support must come first, since the other four are created with it as their base.
  if (AddClass(module, &kSingleSupportSpec, s.single_support_class, &kSingleSupportOps, destroyable) < 0) {
    return -1;
  }
  PyObject* const base = s.single_support_class.get();
  if (AddClass(module, &kTypeVarSupportSpec, s.typevar_support_class, &kTypeVarSupportOps, base) < 0 ||
      AddClass(module, &kNamedTupleSupportSpec, s.named_tuple_support_class, &kNamedTupleSupportOps, base) < 0 ||
      AddClass(module, &kEnumSupportSpec, s.enum_support_class, &kEnumSupportOps, base) < 0 ||
      AddClass(module, &kSpecializedTupleSupportSpec, s.specialized_tuple_support_class,
               &kSpecializedTupleSupportOps, base) < 0) {
    return -1;
  }
  // The dispatcher derives from the destroyable class and not from the base support, so SupportAt
  // would refuse a dispatcher placed in a list of supports.
  return AddClass(module, &kDispatcherSpec, s.special_cased_support_class, &kDispatcherOps, destroyable);
}

// Must run after AddSpecialCasedClasses, which fills the class slots used here. It stops at the
// first failure, and the classes before that one keep their methods.
int PublishSpecialCasedEntries(PyObject* module) {
  State& s = *gState;
  const std::pair<const PyRef*, PyMethodDef*> classes[] = {
      {&s.single_support_class, kSingleSupportRows},
      {&s.typevar_support_class, kTypeVarSupportRows},
      {&s.named_tuple_support_class, kNamedTupleSupportRows},
      {&s.enum_support_class, kEnumSupportRows},
      {&s.specialized_tuple_support_class, kSpecializedTupleSupportRows},
      {&s.special_cased_support_class, kDispatcherRows}};
  for (const auto& [cls, rows] : classes) {
    if (vorn::PublishMethods(vorn::AsType(*cls), rows, module) < 0) return -1;
  }
  return 0;
}

}  // namespace zorezive::typesolver
