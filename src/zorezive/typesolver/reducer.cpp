// CResolvedReducer, first cut: its fields, construction and clearing, and a
// ReduceResolved that gives the meanings it was handed (plus what earlier
// calls added, until Clear), with type hints and special forms replaced by
// what they stand for unless hints are kept. The rest of the reduction
// comes with its part; those operations raise NotImplementedError until
// then.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

struct Reducer;

// The operation table, in slot order.
struct ReducerOps {
  using O = PyObject*;
  // The operations call one another through this table, as ReduceResolved does with
  // _AddToReducedSet. Those returning int give 0, or -1 with an exception set; those returning an
  // object give null on failure.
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

// ReducerNew sets the table and fills the object fields with None, so between tp_new and _Init
// they are None rather than containers. That is why the operations check the type of a container
// before using it.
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

// Can run more than once on the same object: each run starts again with empty containers and takes
// the typing support and location cache from the engine given.
int Init(Reducer* self, PyObject* engine, int keep_hints, int keep_any) {
  if (!PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) {
    PyErr_Format(PyExc_TypeError, "Argument 'engine' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->engine_class)->tp_name, Py_TYPE(engine)->tp_name);
    return -1;
  }
  EngineObject* const e = reinterpret_cast<EngineObject*>(engine);
  // All three containers are made before any field changes, so running out of memory leaves the
  // reducer as it was. Each is made only if the previous one succeeded, so a null last one means
  // that some step failed.
  PyObject* const reduced = PySet_New(nullptr);
  PyObject* const generic = reduced ? PyDict_New() : nullptr;
  PyObject* const primitives = generic ? PySet_New(nullptr) : nullptr;
  if (!primitives) {
    Py_XDECREF(reduced);
    Py_XDECREF(generic);
    return -1;
  }
  // SetRef takes over the reference it is given. Borrowed objects therefore pass through NewRef,
  // while the new containers are handed over as they are.
  SetRef(self->_fEngine, NewRef(engine));
  SetRef(self->_fTypingSupport, NewRef(Obj(e->_fTypingGenericSupport)));
  SetRef(self->_fLocCache, NewRef(Obj(e->_fLocCache)));
  self->_fKeepHints = keep_hints != 0;
  self->_fKeepAny = keep_any != 0;
  SetRef(self->_fReducedSet, reduced);
  SetRef(self->_fGenericDict, generic);
  SetRef(self->_fPrimitivesForAddedHints, primitives);
  SetRef(self->_fSubscriptReducer, NewNone());
  return 0;
}

// Empties the containers in place, so anyone holding one of them sees it become empty. Sets
// returned earlier by ReduceResolved are copies and keep their contents. Before _Init the fields
// are None and nothing happens.
int Clear(Reducer* self) {
  for (PyObject* container : {self->_fReducedSet, self->_fPrimitivesForAddedHints}) {
    if (PyAnySet_Check(Obj(container)) && PySet_Clear(container) < 0) return -1;
  }
  if (PyDict_Check(Obj(self->_fGenericDict))) PyDict_Clear(self->_fGenericDict);
  return 0;
}

int AddSingleToReducedSet(Reducer* self, PyObject* single) {
  // The field is None when the object was created without running _Init.
  if (!PyAnySet_Check(Obj(self->_fReducedSet))) {
    PyErr_SetString(PyExc_AttributeError, "the reducer has not been initialised");
    return -1;
  }
  // Adding a single equal to one already present changes nothing and still counts as success.
  return PySet_Add(self->_fReducedSet, single);
}

int AddToReducedSet(Reducer* self, PyObject* resolved, PyObject* ctx) {
  // None means there are no meanings to add, which is a success and not an error.
  if (Obj(resolved) == Py_None) return 0;
  PyRef items = PyRef::Borrow(resolved);
  PyObject* const engine = Obj(self->_fEngine);
  // With hints kept, the caller's set is read directly and no copy is made. The type test also
  // covers a reducer whose engine is still None: it skips the replacement, and the first single to
  // be added then raises AttributeError.
  if (!self->_fKeepHints && PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) {
    // The caller's set stays as it was: the replacement works on a copy.
    EngineObject* const e = reinterpret_cast<EngineObject*>(engine);
    items = PyRef::Steal(PySet_New(resolved));
    // The replacement finishes before the first single is added, so if it fails the reduced set
    // has not changed.
    if (!items || e->ops()->_ReplaceTypingConstructs(e, items.get(), Obj(ctx)) < 0) return -1;
  }
  const PyRef iter = PyRef::Steal(PyObject_GetIter(items.get()));
  if (!iter) return -1;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    // Singles added before a failure stay in the reduced set.
    if (self->ops->_AddSingleToReducedSet(self, single.get()) < 0) return -1;
  }
  // A null from PyIter_Next can mean the end or an error, and only a pending exception tells
  // which.
  return PyErr_Occurred() ? -1 : 0;
}

PyObject* ReduceResolved(Reducer* self, PyObject* resolved, PyObject* ctx) {
  if (self->ops->_AddToReducedSet(self, resolved, ctx) < 0) return nullptr;
  // Returns a copy of everything gathered so far, so later calls do not alter it. With hints kept,
  // reducing {A} and then {B} gives {A} and then {A, B}; after Clear, reducing {B} gives {B}.
  return PySet_New(self->_fReducedSet);
}

// Uses nothing stored in the reducer, so it also works before _Init.
PyObject* ClassNameOf(Reducer*, PyObject* single) { return GetClassNameOfClassOrInstance(nullptr, Obj(single)); }

// A named array, because a string literal cannot itself be a template argument of NotYet.
constexpr char kReducerOwner[] = "reducer";

// Filled by position, so the entries must follow the slot order of ReducerOps exactly. Several
// slots share a signature, and swapping two of those would still compile.
const ReducerOps kReducerOps{Init,
                             Clear,
                             ReduceResolved,
                             AddToReducedSet,
                             AddSingleToReducedSet,
                             ClassNameOf,
                             NotYet<kReducerOwner>,  // _ReduceSpecialFormSingle
                             NotYet<kReducerOwner>,  // _ReduceTypeHintSingleResolved
                             NotYet<kReducerOwner>,  // _ReduceGenericSubscripts
                             NotYet<kReducerOwner>};  // _ConvertSingleResolvedFromHint

constexpr vorn::Params kInitParams{"_Init", {"engine", "keep_hints=False", "keep_any=False"}, 1};
constexpr vorn::Params kReduceParams{"ReduceResolved", {"resolved", "ctx=None"}, 1};
constexpr vorn::Params kAddParams{"_AddToReducedSet", {"resolved", "ctx"}};
constexpr vorn::Params kAddSingleParams{"_AddSingleToReducedSet", {"single"}};
constexpr vorn::Params kClassNameParams{"_GetClassNameOfClassOrInstance", {"single"}};

Reducer* Self(PyObject* obj) { return vorn::As<Reducer>(obj); }

// Shared by the type's constructor and the script method _Init. A null arg1 or arg2 means the
// argument was left out and reads as false.
int InitFromArgs(PyObject* self, PyObject* arg0, PyObject* arg1, PyObject* arg2) {
  const int keep_hints = arg1 ? PyObject_IsTrue(arg1) : 0;
  // A failed first truth test is carried over into keep_any, so one check covers both and the
  // second test does not run with an exception pending.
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

PyObject* PyClear(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(Self(self)->ops->Clear(Self(self))); }

bool CheckSetOrNone(PyObject* value) {
  // Frozensets pass as well as sets. None passes because _AddToReducedSet reads it as nothing to
  // add.
  if (value == Py_None || PyAnySet_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument 'resolved' has incorrect type (expected set, got %.200s)",
               Py_TYPE(value)->tp_name);
  return false;
}

PyObject* PyReduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // Unpack has to come first, since it fills the array that the two checks read.
  if (!kReduceParams.Unpack(args, nargs, kwnames, arg) || !CheckSetOrNone(arg[0]) ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->infer_context_class), "ctx")) {
    return nullptr;
  }
  return Self(self)->ops->ReduceResolved(Self(self), arg[0], Obj(arg[1]));
}

PyObject* PyAdd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAddParams.Unpack(args, nargs, kwnames, arg) || !CheckSetOrNone(arg[0])) return nullptr;
  return vorn::NewNoneOrNull(Self(self)->ops->_AddToReducedSet(Self(self), arg[0], arg[1]));
}

PyObject* PyAddSingle(PyObject* self, PyObject* single) {
  return vorn::NewNoneOrNull(Self(self)->ops->_AddSingleToReducedSet(Self(self), single));
}

PyObject* PyClassName(PyObject* self, PyObject* single) {
  if (!vorn::CheckInstanceArg(single, nf::SingleResolvedInfoClass, "single")) return nullptr;
  return Self(self)->ops->_GetClassNameOfClassOrInstance(Self(self), single);
}

PyObject* ReducerNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Reducer* const self = Self(obj);
  // Set at allocation rather than in _Init, because _Init is itself reached through the table.
  self->ops = &kReducerOps;
  // The same seven fields as in ReducerRefs. A new object field belongs in both lists: here so
  // that it starts as None, there so that the garbage collector sees it and its reference is
  // released.
  for (PyObject** field : {&self->_fEngine, &self->_fTypingSupport, &self->_fLocCache, &self->_fReducedSet,
                           &self->_fGenericDict, &self->_fPrimitivesForAddedHints, &self->_fSubscriptReducer}) {
    *field = NewNone();
  }
  return obj;
}

// The script attribute gets exactly the C++ field's name, so renaming a field also renames what
// scripts see.
#define REDUCER_MEMBER(field, doc) vorn::Member<&Reducer::field>(#field, doc)

PyMemberDef kReducerMembers[] = {
    REDUCER_MEMBER(_fEngine, "The engine."),
    REDUCER_MEMBER(_fTypingSupport, "The engine's typing support at construction."),
    REDUCER_MEMBER(_fLocCache, "The engine's location cache at construction."),
    REDUCER_MEMBER(_fKeepHints, "Keep type-hint singles themselves."),
    REDUCER_MEMBER(_fKeepAny, "Keep singles that stand for Any."),
    REDUCER_MEMBER(_fReducedSet, "What has been added so far."),
    REDUCER_MEMBER(_fGenericDict, "The single recorded for each generic class, per kind."),
    REDUCER_MEMBER(_fPrimitivesForAddedHints, "What kept hints reduce to."),
    REDUCER_MEMBER(_fSubscriptReducer, "The reducer for generic subscripts, or None."),
    vorn::kMembersEnd};

// The tp_clear slot is the garbage collector's and drops the object's references. The script
// method Clear is a different function, which only empties the containers.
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
    vorn::kMethodsEnd};

PyObject* NewReducer(PyObject* engine, int keep_hints, int keep_any) {
  // Allocates and initialises directly, without packing arguments into a tuple. If _Init fails,
  // the PyRef frees the half-built object on return.
  PyRef reducer = PyRef::Steal(ReducerNew(vorn::AsType(gState->reducer_class), nullptr, nullptr));
  if (!reducer || Self(reducer.get())->ops->_Init(Self(reducer.get()), engine, keep_hints, keep_any) < 0) {
    return nullptr;
  }
  return reducer.release();
}

// Skips the argument checks that PyReduce makes, so the caller must pass a reducer, a set or None,
// and a suitable ctx.
PyObject* ReduceWithReducer(PyObject* reducer, PyObject* resolved, PyObject* ctx) {
  return Self(reducer)->ops->ReduceResolved(Self(reducer), resolved, ctx);
}

int AddReducerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kReducerSpec);
  // Has to run before NewReducer, which allocates from this class. If adding the type failed, the
  // slot is left empty and the result is -1.
  gState->reducer_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kReducerOps) : -1;
}

}  // namespace zorezive::typesolver
