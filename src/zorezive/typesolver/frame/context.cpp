// The inference context: CInferContext, the abstract type other modules
// bind, and CInferContextImpl, its one implementation.
//
//   CInferContext         its table (abstract SubContext, OutOfTime), fIncomplete
//   fields                typed reads and writes of every field by scripts
//   _Init, the pool       (re)initialisation, TakeContext, Done, SubContext
//   time                  OutOfTime, _Abandon, _DbgDisableTimeChecks
//   dependencies          AddScopeSeen, UpdateScopesSeen, AddToNeedsScan
//   chain print           _PrintCtxStack
//
// The marking and isolation walks are in incomplete.cpp, the step log in
// steplog.cpp. No operation lets a context become its own ancestor: every
// upward walk ends at the top-level context.
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace qp = _quickpath_api;

namespace {

// ---- shared checks and messages ----

bool IsNone(PyObject* field) { return !field || field == Py_None; }

// TypeError "Cannot convert <type> to <class>", as an assignment of another
// type to a field of a class type says.
void RefuseConversion(PyObject* value, PyTypeObject* type) {
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name, type->tp_name);
}

// The buffer holds the longest finite double: a sign, 309 digits, the point, three decimals and
// the closing zero come to 315 bytes. 12.5 gives "12.500".
std::string Fixed3(double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// Whether `ctx` is `of` or one of its ancestors.
bool IsSelfOrAncestor(ContextImpl* ctx, ContextImpl* of) {
  // The walk starts at `of` itself, so a context counts as its own ancestor here. It ends because
  // SetParentCtx and Init ask this question before they store a parent link, which keeps the chain
  // free of loops.
  for (ContextImpl* c = of; c; c = Parent(c)) {
    if (c == ctx) return true;
  }
  return false;
}

// Returns -1 so that SetParentCtx and Init can return its result directly as their own failure.
int RefuseOwnAncestor() {
  PyErr_SetString(PyExc_ValueError, "a context cannot be its own ancestor");
  return -1;
}

// ---- CInferContext ----

using InferContextRefs = vorn::RefFields<InferContextObject, &InferContextObject::fIncomplete>;

vorn::Overridable gSubContext{"SubContext"};
vorn::Overridable gOutOfTime{"OutOfTime"};

// Reached in two ways: through the table, where the caller says whether to look for a script's
// override, and from PyAbstractSubContext with 0. The 0 matters: an override that calls the base
// method would otherwise be found again and call itself without end. Without an override the body
// raises NotImplementedError. The result is a new reference.
PyObject* AbstractSubContext(InferContextObject* self, PyObject* whole_expr, int isolated, int look_for_override) {
  if (look_for_override) {
    PyRef method;
    // A false return means that the lookup itself failed with an exception set. Finding no
    // override is not a failure: it leaves `method` empty and falls through to the raise below.
    if (!gSubContext.Find(reinterpret_cast<PyObject*>(self), gState->infer_context_class, method)) return nullptr;
    if (method) {
      // The argument list ends at the first null, so whole_expr goes through Obj: a bare null
      // there would drop both arguments. The int flag is passed as a real bool.
      PyRef result = PyRef::Steal(
          PyObject_CallFunctionObjArgs(method.get(), Obj(whole_expr), isolated ? Py_True : Py_False, nullptr));
      if (!result) return nullptr;
      PyTypeObject* const type = vorn::AsType(gState->infer_context_class);
      // An override is script code and may return anything, so its result is checked before
      // callers of the table treat it as a context. None is let through, so those callers must be
      // ready for it.
      if (result.get() != Py_None && !PyObject_TypeCheck(result.get(), type)) {
        RefuseConversion(result.get(), type);
        return nullptr;
      }
      return result.release();
    }
  }
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

// Answers 1, 0 or -1 with an exception set. The override's answer is read by its truth value, so a
// test that raises also ends as -1.
int AbstractOutOfTime(InferContextObject* self, int look_for_override) {
  if (look_for_override) {
    PyRef method;
    if (!gOutOfTime.Find(reinterpret_cast<PyObject*>(self), gState->infer_context_class, method)) return -1;
    if (method) {
      const PyRef result = PyRef::Steal(PyObject_CallNoArgs(method.get()));
      return result ? PyObject_IsTrue(result.get()) : -1;
    }
  }
  PyErr_SetNone(PyExc_NotImplementedError);
  return -1;
}

// The table each plain CInferContext points to. ContextNew stores the implementation's own table
// in the same slot, which is how one call through `ops` reaches either class.
const api::InferContextOps kInferContextOps{AbstractSubContext, AbstractOutOfTime};

PyObject* InferContextNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  InferContextObject* const obj = vorn::As<InferContextObject>(self);
  // The allocator zeroes the object, so `ops` must be set before anyone can call through it.
  // fIncomplete starts as None, which reads as false by its truth value.
  obj->ops = &kInferContextOps;
  obj->fIncomplete = NewNone();
  return self;
}

// The script-visible methods run the abstract bodies themselves, never an
// override (which a subclass's own method would be).
constexpr vorn::Params kAbstractSubContextParams{"SubContext", {"whole_expr", "isolated=False"}, 0};

PyObject* PyAbstractSubContext(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAbstractSubContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The entry is null when the argument was not passed, which counts as not isolated. A value
  // whose truth test raises gives -1 and stops the call.
  const int isolated = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (isolated < 0) return nullptr;
  return AbstractSubContext(vorn::As<InferContextObject>(self), arg[0], isolated, 0);
}

PyObject* PyAbstractOutOfTime(PyObject* self, PyObject*) {
  // With override lookup off the body has no result to give, so this raises NotImplementedError
  // whatever the state of the object.
  const int out = AbstractOutOfTime(vorn::As<InferContextObject>(self), 0);
  return out < 0 ? nullptr : PyBool_FromLong(out);
}

PyMemberDef kInferContextMembers[] = {
    vorn::Member<&InferContextObject::fIncomplete>("fIncomplete", "True when the inference under the context is "
                                                                  "incomplete (read by its truth value)."),
    vorn::kMembersEnd};

PyType_Slot kInferContextSlots[] = {
    vorn::DocSlot("CInferContext", "The inference context as other modules see it: SubContext, OutOfTime and "
                                   "fIncomplete."),
    {Py_tp_new, vorn::SlotFn<&InferContextNew>},
    {Py_tp_dealloc, vorn::SlotFn<&InferContextRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&InferContextRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&InferContextRefs::Clear>},
    {Py_tp_members, kInferContextMembers},
    {0, nullptr}};

PyType_Spec kInferContextSpec{.name = "zorezive.typesolver.CInferContext",
                              .basicsize = sizeof(InferContextObject),
                              .flags = vorn::kGcTypeFlags,
                              .slots = kInferContextSlots};

// ---- CInferContextImpl: fields ----

using ContextRefs =
    vorn::RefFieldsOver<ContextImpl, InferContextRefs, &ContextImpl::fScopesSeen, &ContextImpl::fTermsLookedFor,
                        &ContextImpl::fParentCtx, &ContextImpl::fScopeStack, &ContextImpl::fWholeExpr,
                        &ContextImpl::fReasonIncomplete, &ContextImpl::fNeedsScan, &ContextImpl::fLog,
                        &ContextImpl::fLoggingPrefix, &ContextImpl::_fCurrentSubTerm,
                        &ContextImpl::_fCurrentSubTermStepList, &ContextImpl::_fResolutionStepList,
                        &ContextImpl::_fIsolatedFromReasons, &ContextImpl::cycle_terms>;

// Every object field but the base's fIncomplete.
constexpr PyObject* ContextImpl::*kObjectFields[] = {
    &ContextImpl::fScopesSeen,      &ContextImpl::fTermsLookedFor,          &ContextImpl::fParentCtx,
    &ContextImpl::fScopeStack,      &ContextImpl::fWholeExpr,               &ContextImpl::fReasonIncomplete,
    &ContextImpl::fNeedsScan,       &ContextImpl::fLog,                     &ContextImpl::fLoggingPrefix,
    &ContextImpl::_fCurrentSubTerm, &ContextImpl::_fCurrentSubTermStepList, &ContextImpl::_fResolutionStepList,
    &ContextImpl::_fIsolatedFromReasons, &ContextImpl::cycle_terms};
// ContextNew and Done go through kObjectFields, while deallocation and garbage collection go
// through ContextRefs. A new object field must be added to both lists: left out of the first, it
// would be null after allocation and keep its value in the pool.
constexpr int kObjectFieldCount = sizeof kObjectFields / sizeof kObjectFields[0];

// Each test below is paired with a Refuse function as template arguments of ObjectField.
// SetObjectField lets None through before it calls the test, so a test needs no case for it.
bool AcceptsAny(PyObject*) { return true; }
// Exact means that subclasses are refused as well, and so is a frozenset, which could not take the
// additions made to these fields.
bool IsExactSet(PyObject* v) { return Py_TYPE(v) == &PySet_Type; }
bool IsExactList(PyObject* v) { return PyList_CheckExact(v); }
bool IsExactDict(PyObject* v) { return PyDict_CheckExact(v); }
bool IsExactStr(PyObject* v) { return PyUnicode_CheckExact(v); }
bool IsFullyScoped(PyObject* v) { return PyObject_TypeCheck(v, nf::FullyScopedNameClass); }
bool IsLogger(PyObject* v) { return PyObject_TypeCheck(v, qp::LoggerClass); }

// Fills the Refuse parameter next to AcceptsAny. It sets no exception, so it must not be paired
// with a test that can say no.
void RefuseNothing(PyObject*) {}
void RefuseSet(PyObject* v) { vorn::RaiseExpected("set", v); }
void RefuseList(PyObject* v) { vorn::RaiseExpected("list", v); }
void RefuseDict(PyObject* v) { vorn::RaiseExpected("dict", v); }
void RefuseStr(PyObject* v) { vorn::RaiseExpected("str", v); }
void RefuseFullyScoped(PyObject* v) { RefuseConversion(v, nf::FullyScopedNameClass); }
void RefuseLogger(PyObject* v) { RefuseConversion(v, qp::LoggerClass); }

// The field is a template argument, so each field gets its own getter and the closure pointer
// stays unused. A null field reads as None.
template <PyObject* ContextImpl::*Field>
PyObject* GetObjectField(PyObject* self, void*) {
  return vorn::NewRefOrNone(vorn::As<ContextImpl>(self)->*Field);
}

// Assignment keeps the field's type (None always goes); deleting sets None.
template <PyObject* ContextImpl::*Field, bool (*Accepts)(PyObject*), void (*Refuse)(PyObject*)>
int SetObjectField(PyObject* self, PyObject* value, void*) {
  if (!value) value = Py_None;
  if (value != Py_None && !Accepts(value)) {
    Refuse(value);
    return -1;
  }
  // SetRef takes over the reference it is given, hence the NewRef around the borrowed argument.
  SetRef(vorn::As<ContextImpl>(self)->*Field, NewRef(value));
  return 0;
}

// Binds a field to its getter and to a setter with the matching test and refusal, so that a
// field's type rule is written once, in its table entry.
template <PyObject* ContextImpl::*Field, bool (*Accepts)(PyObject*), void (*Refuse)(PyObject*)>
PyGetSetDef ObjectField(const char* name, const char* doc) {
  return vorn::GetSet<&GetObjectField<Field>, &SetObjectField<Field, Accepts, Refuse>>(name, doc);
}

// The parent link: a CInferContextImpl or None, never the context itself
// nor one of its descendants.
int SetParentCtx(PyObject* self, PyObject* value, void*) {
  if (!value) value = Py_None;
  if (value != Py_None) {
    if (!IsContext(value)) {
      RefuseConversion(value, vorn::AsType(gState->context_class));
      return -1;
    }
    // The walk goes up from the proposed parent. With A at the top, B under A and C under B,
    // setting A's parent to C visits C, B and then A, finds A and raises ValueError. Setting C's
    // parent to A visits A alone and passes.
    if (IsSelfOrAncestor(vorn::As<ContextImpl>(self), AsContext(value))) return RefuseOwnAncestor();
  }
  SetRef(vorn::As<ContextImpl>(self)->fParentCtx, NewRef(value));
  return 0;
}

// Returns the bool singleton, so scripts see True or False even when the flag was assigned some
// other value.
template <bool ContextImpl::*Field>
PyObject* GetFlag(PyObject* self, void*) {
  return PyBool_FromLong(vorn::As<ContextImpl>(self)->*Field);
}

// Flags take any value by its truth.
template <bool ContextImpl::*Field>
int SetFlag(PyObject* self, PyObject* value, void*) {
  // A null value means `del`. Object fields turn that into None, but a C++ bool has no such state,
  // so deletion is refused.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  // The truth test can run script code and raise. The field is written after it succeeds, so a
  // failed assignment leaves the old flag.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  vorn::As<ContextImpl>(self)->*Field = truth;
  return 0;
}

template <bool ContextImpl::*Field>
PyGetSetDef Flag(const char* name, const char* doc) {
  return vorn::GetSet<&GetFlag<Field>, &SetFlag<Field>>(name, doc);
}

// Numbers are converted; a value that does not convert, or does not fit,
// raises and leaves the field as it was.
int RefuseDelete() {
  PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
  return -1;
}

template <double ContextImpl::*Field>
PyObject* GetDouble(PyObject* self, void*) {
  return PyFloat_FromDouble(vorn::As<ContextImpl>(self)->*Field);
}

template <double ContextImpl::*Field>
int SetDouble(PyObject* self, PyObject* value, void*) {
  if (!value) return RefuseDelete();
  const double converted = PyFloat_AsDouble(value);
  // -1.0 is both a valid number and the error signal, so the pending exception decides. An
  // assigned end_time of -1 is stored as it stands: the default deadline for negative values is
  // worked out in Init, not here.
  if (converted == -1.0 && PyErr_Occurred()) return -1;
  vorn::As<ContextImpl>(self)->*Field = converted;
  return 0;
}

template <class Int, Int ContextImpl::*Field>
PyObject* GetInt(PyObject* self, void*) {
  return PyLong_FromLongLong(vorn::As<ContextImpl>(self)->*Field);
}

template <class Int, Int ContextImpl::*Field>
int SetInt(PyObject* self, PyObject* value, void*) {
  if (!value) return RefuseDelete();
  int overflow = 0;
  // An integer too large for long long sets `overflow` and returns -1 without an exception, which
  // is why the flag is tested separately below.
  const long long converted = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (converted == -1 && PyErr_Occurred()) return -1;
  // For an int field, 3000000000 fits long long but exceeds 2147483647, so it raises OverflowError
  // instead of being cut by the cast. For a long long field the two comparisons cannot be true and
  // `overflow` does the work.
  if (overflow || converted < std::numeric_limits<Int>::min() || converted > std::numeric_limits<Int>::max()) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return -1;
  }
  vorn::As<ContextImpl>(self)->*Field = static_cast<Int>(converted);
  return 0;
}

// Int has to be the member's exact type, because the member pointer does not convert. It also sets
// the range that SetInt accepts.
template <class Int, Int ContextImpl::*Field>
PyGetSetDef Integer(const char* name, const char* doc) {
  return vorn::GetSet<&GetInt<Int, Field>, &SetInt<Int, Field>>(name, doc);
}

template <double ContextImpl::*Field>
PyGetSetDef Double(const char* name, const char* doc) {
  return vorn::GetSet<&GetDouble<Field>, &SetDouble<Field>>(name, doc);
}

// cut_by_term_bound, keeps_scopes_seen, cycle_terms and in_pool have no entry, so scripts can
// neither read nor set them here. fIncomplete comes from the base class's member table. C++ code
// must expect None in any object field, since every setter accepts it.
PyGetSetDef kContextGetSet[] = {
    Double<&ContextImpl::end_time>("end_time", "The deadline, in seconds of GetNowTime."),
    ObjectField<&ContextImpl::fScopesSeen, IsExactSet, RefuseSet>(
        "fScopesSeen", "The (location, scope name) pairs the answer depends on."),
    ObjectField<&ContextImpl::fTermsLookedFor, IsExactSet, RefuseSet>("fTermsLookedFor",
                                                                      "The terms under inference in this chain."),
    Integer<int, &ContextImpl::fMaxTermsToLookFor>("fMaxTermsToLookFor", "The bound on fTermsLookedFor's size."),
    Flag<&ContextImpl::abandoned>("abandoned", "Set once the deadline passed: OutOfTime answers true."),
    vorn::GetSet<&GetObjectField<&ContextImpl::fParentCtx>, &SetParentCtx>(
        "fParentCtx", "The context that made this one; None at the top."),
    ObjectField<&ContextImpl::fScopeStack, IsExactList, RefuseList>("fScopeStack", "Kept for the script layer."),
    ObjectField<&ContextImpl::fWholeExpr, IsFullyScoped, RefuseFullyScoped>(
        "fWholeExpr", "The term this context was opened to infer."),
    ObjectField<&ContextImpl::fReasonIncomplete, AcceptsAny, RefuseNothing>("fReasonIncomplete",
                                                                            "Why the context is incomplete."),
    Flag<&ContextImpl::fIgnoreCache>("fIgnoreCache", "The engine skips its result caches."),
    Flag<&ContextImpl::fDontScan>("fDontScan", "Missing scopes are not scanned at once."),
    ObjectField<&ContextImpl::fNeedsScan, IsExactSet, RefuseSet>(
        "fNeedsScan", "The (location, scope name, scan name) scans a complete answer needs."),
    ObjectField<&ContextImpl::fLog, IsLogger, RefuseLogger>("fLog", "The inference log."),
    Flag<&ContextImpl::fLoggingEnabled>("fLoggingEnabled", "Whether log lines are written."),
    ObjectField<&ContextImpl::fLoggingPrefix, IsExactStr, RefuseStr>("fLoggingPrefix",
                                                                     "Put before every logged line."),
    ObjectField<&ContextImpl::_fCurrentSubTerm, IsFullyScoped, RefuseFullyScoped>("_fCurrentSubTerm",
                                                                                  "The open sub-step's term."),
    ObjectField<&ContextImpl::_fCurrentSubTermStepList, IsExactList, RefuseList>("_fCurrentSubTermStepList",
                                                                                 "The open sub-step's steps."),
    ObjectField<&ContextImpl::_fResolutionStepList, IsExactList, RefuseList>("_fResolutionStepList",
                                                                             "The step log."),
    Double<&ContextImpl::_fStartTime>("_fStartTime", "When the context was initialised."),
    Integer<long long, &ContextImpl::_fIsolatedCount>("_fIsolatedCount", "The number of isolations in force."),
    ObjectField<&ContextImpl::_fIsolatedFromReasons, IsExactDict, RefuseDict>(
        "_fIsolatedFromReasons", "The reason-specific isolations in force: reason -> count."),
    vorn::kGetSetEnd};

// ---- CInferContextImpl: the table ----

PyObject* Slot0SubContext(InferContextObject* self, PyObject* whole_expr, int isolated, int) {
  // The cast relies on the base object being the first part of ContextImpl. The look_for_override
  // argument is dropped: this goes straight to the C++ body.
  return AsObject(SubContext(reinterpret_cast<ContextImpl*>(self), whole_expr, isolated));
}

int Slot1OutOfTime(InferContextObject* self, int) { return OutOfTime(reinterpret_cast<ContextImpl*>(self)); }

// The caller must already own the context. Unlike ContextInit, this entry does not take a pooled
// one out of the pool first.
int InitEntry(ContextImpl* self, double end_time, PyObject* terms, PyObject* parent_ctx, PyObject* logger,
              int ignore_cache, int dont_scan, int32_t max_terms, int isolated, PyObject* whole_expr) {
  return Init(self, end_time, terms, parent_ctx, logger, ignore_cache, dont_scan, max_terms, isolated, whole_expr);
}

// Entries are matched by position, so their order must follow ContextImplOps. The base table comes
// first and is what ContextNew stores in `ops`, so code that knows just CInferContext can call its
// two entries.
const ContextImplOps kContextOps{{Slot0SubContext, Slot1OutOfTime},
                                 InitEntry,
                                 Done,
                                 SubContext,
                                 IsolatedIgnoringTermLookedFor,
                                 Isolated,
                                 MarkIncompleteForRecursiveInference,
                                 MarkIncompleteForTooManyTerms,
                                 MarkIncompleteForUnresolvedBaseClass,
                                 ClearIncomplete,
                                 StartIsolating,
                                 EndIsolating,
                                 FindTopExpr,
                                 Abandon,
                                 MarkAsIncomplete,
                                 AddScopeSeen,
                                 UpdateScopesSeen,
                                 AddToNeedsScan,
                                 AddResolutionStep,
                                 BeginSubStep,
                                 EndSubStep,
                                 Log,
                                 GetResolutionStepList,
                                 GetCurrentPartStepList};

// An allocated context: None in every object field, zero in every number.
PyObject* ContextNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  ContextImpl* const ctx = AsContext(self);
  // Code holding this object as a plain CInferContext calls through this pointer and so reaches
  // Slot0SubContext and Slot1OutOfTime.
  ctx->base.ops = &kContextOps.base;
  ctx->base.fIncomplete = NewNone();
  // The fields now hold None but no usable sets or lists. The context has to go through Init
  // before scopes or terms can be recorded in it.
  for (PyObject* ContextImpl::*field : kObjectFields) ctx->*field = NewNone();
  return self;
}

// The registry's engine logger: GetSingletons().fAnalysisMgr.fTypeSolver.fLog,
// a CLogger or None.
PyRef RegistryLogger() {
  State& s = *gState;
  // An empty result means an exception is set, while None is a valid answer. Init tells the two
  // apart and raises its own error for None.
  PyRef obj = RegistryAnalysisMgrPath({&s.name_type_solver, &s.name_log});
  if (obj && obj.get() != Py_None && !IsLogger(obj.get())) {
    RefuseLogger(obj.get());
    return PyRef();
  }
  return obj;
}

// ---- script-visible methods ----


PyObject* PyDone(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(Done(AsContext(self))); }

constexpr vorn::Params kSubContextParams{"SubContext", {"whole_expr", "isolated=False"}, 0};

PyObject* PySubContext(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSubContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // An argument that was not passed becomes None, which Init takes as a context with no term of
  // its own.
  PyObject* const whole_expr = Obj(arg[0]);
  if (!vorn::CheckInstanceArg(whole_expr, nf::FullyScopedNameClass, "whole_expr")) return nullptr;
  const int isolated = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (isolated < 0) return nullptr;
  // SubContext hands over the one reference it holds on the child, so the script becomes its
  // owner.
  return AsObject(SubContext(AsContext(self), whole_expr, isolated));
}

PyObject* PyOutOfTime(PyObject* self, PyObject*) {
  const int out = OutOfTime(AsContext(self));
  return out < 0 ? nullptr : PyBool_FromLong(out);
}

PyObject* PyPrintCtxStack(PyObject* self, PyObject*) {
  const int depth = PrintCtxStack(AsContext(self));
  // A top-level context has depth 0, so failure is tested as below zero and not as false.
  return depth < 0 ? nullptr : PyLong_FromLong(depth);
}

PyObject* PyAbandon(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(Abandon(AsContext(self))); }

constexpr vorn::Params kAddScopeSeenParams{"AddScopeSeen", {"loc", "scope_name"}};

PyObject* PyAddScopeSeen(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAddScopeSeenParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // Neither value is checked for type here. An unhashable one fails when the pair is added to the
  // first set.
  return vorn::NewNoneOrNull(AddScopeSeen(AsContext(self), arg[0], arg[1]));
}

constexpr vorn::Params kUpdateScopesSeenParams{"UpdateScopesSeen", {"scopes_seen"}};

PyObject* PyUpdateScopesSeen(PyObject* self, PyObject* scopes_seen) {
  // The same object is merged into one context after another up the chain. A generator would be
  // used up by the first of them, so a set or frozenset, or a subclass of either, is required.
  if (!PyAnySet_Check(scopes_seen)) {
    PyErr_Format(PyExc_TypeError, "Argument 'scopes_seen' has incorrect type (expected set or frozenset, got %.200s)",
                 Py_TYPE(scopes_seen)->tp_name);
    return nullptr;
  }
  return vorn::NewNoneOrNull(UpdateScopesSeen(AsContext(self), scopes_seen));
}

constexpr vorn::Params kAddToNeedsScanParams{"AddToNeedsScan", {"to_add_dict"}};

PyObject* PyAddToNeedsScan(PyObject* self, PyObject* to_add_dict) {
  if (!vorn::CheckNamedArg(to_add_dict, &PyDict_Type, "to_add_dict", true)) return nullptr;
  return vorn::NewNoneOrNull(AddToNeedsScan(AsContext(self), to_add_dict));
}

// Whether obj.name(*args) is true: 1, 0 or -1.
int CallTruth(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
  // The steps each leave their exception in place, so a caller that sees -1 can return failure
  // without setting one.
  const PyRef method = PyRef::Steal(PyObject_GetAttrString(obj, name));
  if (!method) return -1;
  // There is room for four arguments and no check, so callers must pass no more. They are
  // borrowed, so the caller must also keep them alive during the call.
  PyObject* argv[4];
  size_t n = 0;
  for (PyObject* arg : args) argv[n++] = arg;
  const PyRef answer = PyRef::Steal(PyObject_Vectorcall(method.get(), argv, n, nullptr));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// Whether the file of a scope the answer read has a scan still owed to it:
// a derived scan of its scopes made from partial answers (or one that
// lacked a scan of the file) is to run again, or a scan asked again because
// the file changed on disk, its rows in the file under the old time, is
// still to run. 1, 0 or -1.
int FileOwed(PyObject* planner, PyObject* cache, PyObject* file) {
  const int partial = CallTruth(planner, "DerivedScanOwed", {file});
  // Nonzero covers both "owed" and an error, so either ends the question here. This pattern is
  // used throughout the functions below.
  if (partial != 0) return partial;
  const PyRef requests = PyRef::Steal(PyObject_CallMethod(cache, "ScansOwedToFile", "O", file));
  if (!requests) return -1;
  // The unchecked list and tuple accessors rely on ScansOwedToFile giving a list whose entries are
  // tuples of at least three items.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(requests.get()); ++i) {
    PyObject* const r = PyList_GET_ITEM(requests.get(), i);
    // One dropped unscanned never comes: only a request still held counts.
    const int held = CallTruth(planner, "RequestHeld",
                               {PyTuple_GET_ITEM(r, 0), PyTuple_GET_ITEM(r, 1), PyTuple_GET_ITEM(r, 2)});
    // The first request still held settles the answer, and the rest are not asked about.
    if (held != 0) return held;
  }
  return 0;
}

// Whether the record of (loc, scope) is a def's with parameters: records
// ":a" and the position stand for what its callers pass, which the derived
// scans of the callers' files give. 1, 0 or -1.
int TakesArguments(PyObject* cache, PyObject* pair) {
  // Anything but a pair, or a pair whose location is None, has no record to look up and counts as
  // "no" rather than as an error.
  if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || PyTuple_GET_ITEM(pair, 0) == Py_None) return 0;
  PyObject* const scope = PyTuple_GET_ITEM(pair, 1);
  if (!PyUnicode_Check(scope) || PyUnicode_GET_LENGTH(scope) == 0) return 0;
  const PyRef record = PyRef::Steal(PyObject_CallMethod(cache, "GetNestRecord", "OO", PyTuple_GET_ITEM(pair, 0), scope));
  if (!record) return -1;
  if (record.get() == Py_None) return 0;
  const PyRef equivs = PyRef::Steal(PyObject_GetAttrString(record.get(), "type_equivs"));
  if (!equivs) return -1;
  // A record whose type_equivs is not a dict is also a plain "no".
  if (!PyDict_Check(equivs.get())) return 0;
  Py_ssize_t pos = 0;
  PyObject *name, *ibytes;
  // PyDict_Next gives borrowed references and needs the dict to stay unchanged. The loop body only
  // inspects bytes and runs no script code, so that holds.
  while (PyDict_Next(equivs.get(), &pos, &name, &ibytes)) {
    if (!PyBytes_Check(ibytes)) continue;
    const std::string_view text(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes));
    // The marker counts at the start of the text or right after a semicolon. ":a1" and "x;:a1"
    // match, but "x:a1" does not. The rfind with position 0 is a starts-with test that does not
    // search further.
    if (text.rfind(":a", 0) == 0 || text.find(";:a") != std::string_view::npos) return 1;
  }
  return 0;
}

// Whether the answer read a def's parameters while a scan that may change
// them is still to run: the arguments a call elsewhere passes come with the
// derived scan of the caller's file, which may not have run yet. The
// freshness checks still queued are made first, until end_time: a check
// that finds a file current leaves no scan. A request set aside to wait
// (for remote data, or for the interval between two scans of a file) does
// not count: it is a scan run again. 1, 0 or -1.
int ArgumentsStillToCome(PyObject* planner, PyObject* cache, PyObject* pairs, double end_time) {
  const PyRef empty = PyRef::Steal(PyObject_CallMethod(planner, "QueuesEmpty", "O", Py_False));
  const int idle = empty ? PyObject_IsTrue(empty.get()) : -1;
  // With the queues empty nothing is left to run, so the answer is 0 and no record is read.
  if (idle != 0) return idle < 0 ? -1 : 0;
  int takes = 0;
  // Stops at the first pair that takes arguments, and also at the first error, since both make
  // `takes` nonzero.
  for (Py_ssize_t i = 0; takes == 0 && i < PyList_GET_SIZE(pairs); ++i) {
    takes = TakesArguments(cache, PyList_GET_ITEM(pairs, i));
  }
  if (takes <= 0) return takes;
  // Asked last, once it is known that the answer read parameters, because this call may do the
  // queued checks and use time up to the deadline.
  const PyRef to_run = PyRef::Steal(PyObject_CallMethod(planner, "ScansToRun", "d", end_time));
  return to_run ? PyObject_IsTrue(to_run.get()) : -1;
}

// Whether a scan the answer depends on is still owed, so that what it adds
// may change the answer: a derived scan is among the scans the answer
// lacked, it read a def's parameters while scans are still to run
// (ArgumentsStillToCome), or a file it read has one owed (FileOwed). 1, 0
// or -1.
int ScanOwed(ContextImpl* self) {
  const PyRef planner = RegistryAnalysisMgrPath({&gState->name_pass_planner});
  if (!planner) return -1;
  const PyRef mgr = PyRef::Steal(PyObject_GetAttrString(planner.get(), "fAnaMgr"));
  // Each lookup runs only if the one before it succeeded. The single test of `cache` therefore
  // covers all three, and the exception is that of the first one that failed.
  const PyRef derived = mgr ? PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fDerivedScanName")) : PyRef();
  const PyRef cache = derived ? PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fInfoCache")) : PyRef();
  if (!cache) return -1;
  // fNeedsScan is None until AddToNeedsScan first runs on this context or on one below it, and
  // then this part is skipped.
  if (PyAnySet_Check(Obj(self->fNeedsScan))) {
    Py_ssize_t pos = 0;
    PyObject* needed;
    Py_hash_t hash;
    while (_PySet_NextEntry(self->fNeedsScan, &pos, &needed, &hash)) {
      if (!PyTuple_Check(needed) || PyTuple_GET_SIZE(needed) != 3) continue;
      // The third item of a needed triple is the scan's name. A match with the derived scan's name
      // answers 1 at once, before the planner is asked anything about files.
      const int is_derived = PyObject_RichCompareBool(PyTuple_GET_ITEM(needed, 2), derived.get(), Py_EQ);
      if (is_derived != 0) return is_derived;
    }
  }
  if (!PyAnySet_Check(Obj(self->fScopesSeen))) return 0;
  // Gathers each file once, so an answer that read ten scopes of one file asks FileOwed about it a
  // single time.
  const PyRef files = PyRef::Steal(PySet_New(nullptr));
  if (!files) return -1;
  // A copy: the record cache's code runs between the pairs.
  const PyRef pairs = PyRef::Steal(PySequence_List(self->fScopesSeen));
  if (!pairs) return -1;
  // Asked for all pairs together before the loop over files. A yes or an error returns here and
  // saves the questions about each file.
  const int to_come = ArgumentsStillToCome(planner.get(), cache.get(), pairs.get(), self->end_time);
  if (to_come != 0) return to_come;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(pairs.get(), i);
    // Pairs with no location have no file to ask about. The pair was borrowed from the copied
    // list, which keeps it alive while hashing runs.
    if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 && PyTuple_GET_ITEM(pair, 0) != Py_None &&
        PySet_Add(files.get(), PyTuple_GET_ITEM(pair, 0)) < 0) {
      return -1;
    }
  }
  const PyRef iter = PyRef::Steal(PyObject_GetIter(files.get()));
  if (!iter) return -1;
  while (const PyRef file = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int owed = FileOwed(planner.get(), cache.get(), file.get());
    if (owed != 0) return owed;
  }
  // PyIter_Next returns null both at the end and on an error, so the pending exception tells which
  // one ended the loop.
  return PyErr_Occurred() ? -1 : 0;
}

PyObject* PyScanOwed(PyObject* self, PyObject*) {
  const int owed = ScanOwed(AsContext(self));
  return owed < 0 ? nullptr : PyBool_FromLong(owed);
}

// Why the answer is incomplete, as every command tells it: the reason it
// was marked with, "scan-owed" while a scan it depends on is still owed
// (ScanOwed), or None when it is complete.
PyObject* PyIncompleteReason(PyObject* self, PyObject*) {
  ContextImpl* const ctx = AsContext(self);
  const int marked = PyObject_IsTrue(ctx->base.fIncomplete);
  // The recorded reason comes first, so a marked context is answered without calling the planner
  // or the cache.
  if (marked != 0) return marked < 0 ? nullptr : vorn::NewRef(Obj(ctx->fReasonIncomplete));
  const int owed = ScanOwed(ctx);
  if (owed < 0) return nullptr;
  return owed ? PyUnicode_FromString("scan-owed") : vorn::NewNone();
}

// Lifts the deadline of the context and of every ancestor to sys.maxsize
// seconds.
PyObject* PyDbgDisableTimeChecks(PyObject* self, PyObject*) {
  // Descendants that already exist keep their own deadline, while those made later by SubContext
  // copy this one. `abandoned` is not cleared, so a context that was already abandoned still
  // answers true in OutOfTime.
  for (ContextImpl* c = AsContext(self); c; c = Parent(c)) c->end_time = static_cast<double>(PY_SSIZE_T_MAX);
  return NewNone();
}

// The order of the names fixes the indices ContextInit uses: arg[4], arg[5] and arg[7] are the
// flags, arg[6] the term bound and arg[8] the whole expression.
constexpr vorn::Params kContextInitParams{"__init__",
                                          {"end_time=-1", "fTermsLookedFor=()", "parent_ctx", "logger",
                                           "ignore_cache=False", "dont_scan=False", "max_terms_to_look_for=16",
                                           "isolated=False", "whole_expr"},
                                          0};

// A flag argument by its truth; absent: false.
int Truth(PyObject* arg) { return arg ? PyObject_IsTrue(arg) : 0; }

// Leaves the pool: a context the constructor runs on again has one owner.
void TakeOutOfPool(ContextImpl* ctx) {
  // The flag spares a first construction the search. The search itself is linear over the pool.
  if (!ctx->in_pool) return;
  auto& pool = gState->unused_contexts;
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->get() == AsObject(ctx)) {
      const PyRef keep = std::move(*it);  // released after the pool no longer lists it
      pool.erase(it);
      break;
    }
  }
  ctx->in_pool = false;
}

int ContextInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[9];
  if (!kContextInitParams.Unpack(args, kwargs, arg)) return -1;
  const double end_time = arg[0] ? PyFloat_AsDouble(arg[0]) : -1.0;
  // -1.0 is also the default that asks Init for a computed deadline, so it is an error only when
  // an exception is pending.
  if (end_time == -1.0 && PyErr_Occurred()) return -1;
  int flags[3];
  PyObject* const flag_args[3] = {arg[4], arg[5], arg[7]};
  for (int i = 0; i < 3; ++i) {
    flags[i] = Truth(flag_args[i]);
    if (flags[i] < 0) return -1;
  }
  // When the argument is not passed, the bound is taken from the module state at the time of the
  // call.
  long max_terms = gState->max_triples_to_look_for;
  if (arg[6]) {
    max_terms = PyLong_AsLong(arg[6]);
    if (max_terms == -1 && PyErr_Occurred()) return -1;
    // `long` is wider than 32 bits on some platforms, so the range is checked before the cast to
    // int32_t in the call below.
    if (max_terms < INT32_MIN || max_terms > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
      return -1;
    }
  }
  ContextImpl* const ctx = AsContext(self);
  // Comes after every argument conversion, so a bad argument leaves both the pool and the context
  // as they were. It must come before Init: otherwise TakeContext could hand out a context that
  // the script is using.
  TakeOutOfPool(ctx);
  // flags[0] is ignore_cache, flags[1] is dont_scan and flags[2] is isolated.
  return Init(ctx, end_time, arg[1] ? arg[1] : gState->empty_tuple.get(), Obj(arg[2]), Obj(arg[3]), flags[0],
              flags[1], static_cast<int32_t>(max_terms), flags[2], Obj(arg[8]));
}

PyType_Slot kContextSlots[] = {
    vorn::DocSlot("CInferContextImpl", kContextInitParams,
                  "An inference context: deadline, terms looked for, incompleteness, scopes seen, scans needed and "
                  "step log."),
    {Py_tp_new, vorn::SlotFn<&ContextNew>},
    {Py_tp_init, vorn::SlotFn<&ContextInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ContextRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ContextRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ContextRefs::Clear>},
    {Py_tp_getset, kContextGetSet},
    {0, nullptr}};

PyType_Spec kContextSpec{.name = "zorezive.typesolver.CInferContextImpl",
                         .basicsize = sizeof(ContextImpl),
                         .flags = vorn::kFinalGcTypeFlags,
                         .slots = kContextSlots};

// The interpreter's print of a (key, value) unpacking error.
bool RefuseUnpacking(Py_ssize_t got) {
  // UnpackPair stops reading an iterator at the third item, so a `got` of 3 there means three or
  // more. The message for too many names no count for that reason.
  if (got > 2) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
  } else {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
  }
  return false;
}

// Unpacks a pair as `a, b = obj` does.
bool UnpackPair(PyObject* obj, PyRef& first, PyRef& second) {
  // The direct path is for exact tuples and lists. A subclass may define its own __iter__, so it
  // goes through the iterator below, as script unpacking does.
  if (PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
    if (n != 2) return RefuseUnpacking(n);
    // Owned references are taken, so the two items outlive the container even if later code
    // changes it.
    first = PyRef::Borrow(PySequence_Fast_GET_ITEM(obj, 0));
    second = PyRef::Borrow(PySequence_Fast_GET_ITEM(obj, 1));
    return true;
  }
  const PyRef iter = PyRef::Steal(PyObject_GetIter(obj));
  if (!iter) {
    // A TypeError is reworded to match the interpreter's unpacking message. Any other exception
    // raised by __iter__ is passed on.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(obj)->tp_name);
    }
    return false;
  }
  // The third slot is there to notice one item too many. An endless iterator is therefore read
  // three times and then refused.
  PyRef items[3];
  Py_ssize_t n = 0;
  for (; n < 3; ++n) {
    items[n] = PyRef::Steal(PyIter_Next(iter.get()));
    if (!items[n]) break;
  }
  // Checked before the count, because an iterator that raises after one item would otherwise be
  // reported as having too few values.
  if (PyErr_Occurred()) return false;
  if (n != 2) return RefuseUnpacking(n);
  first = std::move(items[0]);
  second = std::move(items[1]);
  return true;
}

// Adds item to a context's needs-scan set.
int AddNeeded(ContextImpl* ctx, PyObject* item) {
  PyObject* const needed = Obj(ctx->fNeedsScan);
  // AddToNeedsScan creates the sets first, but script code run between additions can assign None
  // to the field again, so the type is checked on each addition.
  if (!PySet_Check(needed)) {
    vorn::RaiseExpected("set", needed);
    return -1;
  }
  // Hashing or comparing the item can run code that replaces the field. The extra reference keeps
  // this set alive until PySet_Add returns.
  const PyRef keep = PyRef::Borrow(needed);
  return PySet_Add(needed, item);
}

// AddScopeSeen uses this when fScopesSeen is not a set, for example None in a context that Done
// has cleared.
int RefuseNoLen(PyObject* value) {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
  return -1;
}

}  // namespace

// ---- (re)initialisation and the pool ----

int Init(ContextImpl* self, double end_time, PyObject* terms_looked_for, PyObject* parent_ctx, PyObject* logger,
         int ignore_cache, int dont_scan, int32_t max_terms_to_look_for, int isolated, PyObject* whole_expr) {
  State& s = *gState;
  // From here on "not given" has one form, None, so the checks below need no separate test for
  // null.
  parent_ctx = Obj(parent_ctx);
  logger = Obj(logger);
  whole_expr = Obj(whole_expr);
  if (parent_ctx != Py_None && !IsContext(parent_ctx)) {
    RefuseConversion(parent_ctx, vorn::AsType(s.context_class));
    return -1;
  }
  if (whole_expr != Py_None && !IsFullyScoped(whole_expr)) {
    RefuseFullyScoped(whole_expr);
    return -1;
  }
  if (logger != Py_None && !IsLogger(logger)) {
    RefuseLogger(logger);
    return -1;
  }
  // Matters when a context is initialised again: its new parent may be one of its own children, or
  // the context itself, and the link would close a loop that no upward walk could leave. All
  // refusals up to here come before the first write, so they leave the context untouched.
  if (parent_ctx != Py_None && IsSelfOrAncestor(self, AsContext(parent_ctx))) return RefuseOwnAncestor();
  // The arguments may be borrowed from this context's own fields, as when it is initialised again
  // with its present whole expression or terms. The SetRef calls below release those fields, so
  // references are taken first.
  const PyRef keep_parent = PyRef::Borrow(parent_ctx);
  const PyRef keep_whole = PyRef::Borrow(whole_expr);
  const PyRef keep_terms = PyRef::Borrow(terms_looked_for ? terms_looked_for : s.empty_tuple.get());

  self->_fIsolatedCount = isolated ? 1 : 0;
  SetRef(self->_fIsolatedFromReasons, NewNone());
  self->_fStartTime = qp::GetNowTime();
  PyRef log = PyRef::Borrow(logger);
  if (logger == Py_None) {
    log = RegistryLogger();
    if (!log) return -1;
  }
  // A negative end_time asks for the default, counted from the start time: a start of 100.0 and a
  // max_inference_time of 5 give 105.0. Zero is not negative and stays a literal deadline of 0.
  self->end_time = end_time < 0 ? self->_fStartTime + static_cast<double>(s.max_inference_time) : end_time;
  PyObject* const scopes = PySet_New(nullptr);
  if (!scopes) return -1;
  SetRef(self->fScopesSeen, scopes);
  // The set is a copy, so terms added in a child do not show up in the parent. If the parent has
  // {A} and whole_expr is B, the child gets {A, B} and the parent keeps {A}.
  PyRef terms = PyRef::Steal(PySet_New(keep_terms.get()));
  if (!terms || (whole_expr != Py_None && PySet_Add(terms.get(), whole_expr) < 0)) return -1;
  SetRef(self->fTermsLookedFor, terms.release());
  self->fMaxTermsToLookFor = max_terms_to_look_for;
  self->abandoned = false;
  self->cut_by_term_bound = false;
  self->keeps_scopes_seen = false;
  SetRef(self->cycle_terms, NewNone());
  PyObject* const scope_stack = PyList_New(0);
  if (!scope_stack) return -1;
  SetRef(self->fParentCtx, NewRef(parent_ctx));
  SetRef(self->fScopeStack, scope_stack);
  SetRef(self->fWholeExpr, NewRef(whole_expr));
  SetRef(self->base.fIncomplete, NewRef(Py_False));
  SetRef(self->fReasonIncomplete, NewNone());
  self->fIgnoreCache = ignore_cache;
  self->fDontScan = dont_scan;
  // None, not an empty set, until AddToNeedsScan creates the set.
  SetRef(self->fNeedsScan, NewNone());
  SetRef(self->fLog, log.NewRef());
  // Both the argument and the registry may yield None. Init then fails, but by now most fields
  // have their new values, so a context whose Init failed must not be used as if it were
  // unchanged.
  if (log.get() == Py_None) {
    self->fLoggingEnabled = false;
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fOutputFile'");
    return -1;
  }
  // Decided once, here. A logger that gets or loses its output file later does not change the flag
  // of a context already initialised.
  self->fLoggingEnabled = !IsNone(vorn::As<qp::LoggerObject>(log.get())->fOutputFile);
  PyObject* const steps = PyList_New(0);
  if (!steps) return -1;
  SetRef(self->fLoggingPrefix, s.empty_str.NewRef());
  SetRef(self->_fCurrentSubTerm, NewNone());
  SetRef(self->_fCurrentSubTermStepList, NewNone());
  SetRef(self->_fResolutionStepList, steps);
  return 0;
}

PyRef TakeContext() {
  // Contexts are taken from the back, so the one handed back last is reused first. Either way the
  // result has no valid state until Init has run on it.
  auto& pool = gState->unused_contexts;
  if (!pool.empty()) {
    PyRef ctx = std::move(pool.back());
    pool.pop_back();
    // Done returns early while this flag is set, so a context taken with the flag left on could
    // never be handed back again.
    AsContext(ctx.get())->in_pool = false;
    return ctx;
  }
  return PyRef::Steal(ContextNew(vorn::AsType(gState->context_class), nullptr, nullptr));
}

void GiveBack(PyObject* ctx) {
  PyObject *type, *value, *traceback;
  // Done releases what the context held, and destructors may run script code. A pending exception
  // is put aside so that this code neither sees nor replaces it, which lets callers hand a context
  // back on a failure path.
  PyErr_Fetch(&type, &value, &traceback);
  Done(AsContext(ctx));
  PyErr_Restore(type, value, traceback);
}

int Done(ContextImpl* self) {
  if (self->in_pool) return 0;  // already handed back: listed once, never given to two owners
  // The pool takes a reference of its own. The caller's reference is not used up, and the caller
  // still has to drop it.
  gState->unused_contexts.push_back(PyRef::Borrow(AsObject(self)));
  self->in_pool = true;
  // What the context held is released once it is in the pool, consistently
  // cleared: code run by releasing it finds it there.
  PyRef released[kObjectFieldCount + 1];
  // Each field's reference is moved into `released` and replaced at once, so nothing is freed
  // during the loop. The array is destroyed at the return, after every field below has been reset.
  for (int i = 0; i < kObjectFieldCount; ++i) {
    released[i] = PyRef::Steal(self->*kObjectFields[i]);
    self->*kObjectFields[i] = NewNone();
  }
  released[kObjectFieldCount] = PyRef::Steal(self->base.fIncomplete);
  self->base.fIncomplete = NewRef(Py_False);
  self->end_time = 0.0;
  self->fMaxTermsToLookFor = 0;
  self->abandoned = false;
  self->cut_by_term_bound = false;
  self->keeps_scopes_seen = false;
  self->fIgnoreCache = false;
  self->fDontScan = false;
  self->fLoggingEnabled = false;
  self->_fStartTime = 0.0;
  self->_fIsolatedCount = 0;
  return 0;
}

PyRef StartContext(double end_time, PyObject* terms_looked_for, PyObject* parent_ctx, PyObject* logger,
                   int ignore_cache, int dont_scan, int32_t max_terms_to_look_for, int isolated,
                   PyObject* whole_expr) {
  // A context from the pool has already left it here, so if Init fails, dropping `ctx` releases
  // the last reference the pool had.
  PyRef ctx = TakeContext();
  if (!ctx) return ctx;
  // Dropped, not pooled, when its initialisation fails: it may hold part of
  // what it was given, and it is never handed out again.
  if (Init(AsContext(ctx.get()), end_time, terms_looked_for, parent_ctx, logger, ignore_cache, dont_scan,
           max_terms_to_look_for, isolated, whole_expr) < 0) {
    return PyRef();
  }
  return ctx;
}

// Returns a new reference, or null with an exception set. The child's fParentCtx holds a reference
// to this context, which keeps the whole chain above alive as long as the child is in use.
ContextImpl* SubContext(ContextImpl* self, PyObject* whole_expr, int isolated) {
  State& s = *gState;
  // An isolated child starts from no terms, so its set holds just whole_expr, if one is given, and
  // its isolation count starts at 1. Any other child starts with a copy of this context's terms.
  const PyRef terms = PyRef::Borrow(isolated ? s.empty_tuple.get() : Obj(self->fTermsLookedFor));
  const PyRef log = PyRef::Borrow(Obj(self->fLog));
  const PyRef keep_self = PyRef::Borrow(AsObject(self));
  // The deadline itself is passed on, not a fresh allowance: under a parent that ends at 105.0, a
  // child opened at 104.0 has one second left.
  PyRef child = StartContext(self->end_time, terms.get(), AsObject(self), log.get(), self->fIgnoreCache,
                             self->fDontScan, self->fMaxTermsToLookFor, isolated, whole_expr);
  if (!child) return nullptr;
  ContextImpl* const c = AsContext(child.get());
  // The child's prefix is the plain indent. The parent's own prefix is not added to it.
  if (self->fLoggingEnabled) SetRef(c->fLoggingPrefix, s.log_indent.NewRef());
  return AsContext(child.release());
}

// ---- time ----

int OutOfTime(ContextImpl* self) {
  // Once set, the flag answers without reading the clock, so a chain that ran out of time stays
  // that way even if end_time is raised afterwards.
  if (self->abandoned) return 1;
  const double now = qp::GetNowTime();
  // The deadline itself is still in time: with end_time 105.0, a clock of exactly 105.0 answers 0.
  // Written as a negation, the test also answers 0 when end_time is not a number.
  if (!(now > self->end_time)) return 0;
  // Logged before Abandon sets the flag, so a successful pass logs once and later calls return at
  // the top. If any step of the logging fails, the function returns -1 and the context is not yet
  // abandoned.
  if (self->fLoggingEnabled) {
    const std::string text = "Abandoning inference, out of time: end time = " + Fixed3(self->end_time) +
                             "; now = " + Fixed3(now);
    const PyRef message = PyRef::Steal(PyUnicode_FromString(text.c_str()));
    if (!message) return -1;
    const PyRef logged = PyRef::Steal(PyObject_CallOneArg(Obj(self->fLog), message.get()));
    if (!logged) return -1;
    const PyRef heading = PyRef::Steal(PyUnicode_FromString("  stack is:"));
    if (!heading || PrintLine(heading.get()) < 0) return -1;
    const PyRef traceback = vorn::Import("traceback");
    // print_stack writes to stderr by default, while the heading above goes through PrintLine to
    // stdout, so the two can end up in different places.
    const PyRef printed =
        traceback ? PyRef::Steal(PyObject_CallMethod(traceback.get(), "print_stack", nullptr)) : PyRef();
    if (!printed) return -1;
  }
  if (Abandon(self) < 0) return -1;
  return self->abandoned;
}

int Abandon(ContextImpl* self) {
  const PyRef keep = PyRef::Borrow(AsObject(self));
  // Marking comes before the flags. If it fails, no context in the chain has been flagged by this
  // call.
  if (MarkAsIncomplete(self, gState->out_of_time.get(), 0) < 0) return -1;
  // The flags go up to the top-level context but not down: other descendants find out through
  // their own deadline.
  for (ContextImpl* c = self; c; c = Parent(c)) c->abandoned = true;
  return 0;
}

// ---- dependencies ----

int AddScopeSeen(ContextImpl* self, PyObject* loc, PyObject* scope_name) {
  // One tuple is built and shared by every set on the way up.
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  if (!key) return -1;
  // Adding to a set can run hashing and comparison code, which might change the chain. `cur`
  // therefore owns the context it stands on, and the parent is read after the addition.
  for (PyRef cur = PyRef::Borrow(AsObject(self)); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    const PyRef seen = PyRef::Borrow(Obj(c->fScopesSeen));
    if (!PySet_Check(seen.get())) return RefuseNoLen(seen.get());
    // PySet_Add does not say whether the item was new, so the sizes before and after are compared.
    const Py_ssize_t before = PySet_GET_SIZE(seen.get());
    if (PySet_Add(seen.get(), key.get()) < 0) return -1;
    // Relies on a context's pairs also being in its ancestors' sets. With a top, a middle and a
    // leaf context, a pair the middle one already has is added to the leaf, leaves the middle's
    // size unchanged, and the top is not visited.
    if (PySet_GET_SIZE(seen.get()) == before) break;  // the ancestors hold it already
    // Such a context records the pair itself but passes nothing on to its ancestors.
    if (c->keeps_scopes_seen) break;
    ContextImpl* const parent = Parent(c);
    cur = PyRef::Borrow(parent ? AsObject(parent) : nullptr);
  }
  return 0;
}

int UpdateScopesSeen(ContextImpl* self, PyObject* scopes_seen) {
  for (PyRef cur = PyRef::Borrow(AsObject(self)); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    const int grew = qp::PySet_InplaceOr(Obj(c->fScopesSeen), scopes_seen);
    if (grew < 0) return -1;
    // The same two stops as in AddScopeSeen: nothing new was added here, or the context keeps its
    // scopes to itself.
    if (!grew || c->keeps_scopes_seen) break;
    ContextImpl* const parent = Parent(c);
    cur = PyRef::Borrow(parent ? AsObject(parent) : nullptr);
  }
  return 0;
}

int AddCycleTerms(ContextImpl* self, PyObject* terms) {
  for (PyRef cur = PyRef::Borrow(AsObject(self)); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    // The set is created on first use, since most contexts would otherwise carry an empty one.
    // Unlike scopes seen, cycle terms are also passed on through a context with keeps_scopes_seen
    // set.
    if (!PySet_Check(Obj(c->cycle_terms))) {
      PyObject* const fresh = PySet_New(nullptr);
      if (!fresh) return -1;
      SetRef(c->cycle_terms, fresh);
    }
    const int grew = qp::PySet_InplaceOr(c->cycle_terms, terms);
    if (grew <= 0) return grew;  // the ancestors hold them already
    ContextImpl* const parent = Parent(c);
    cur = PyRef::Borrow(parent ? AsObject(parent) : nullptr);
  }
  return 0;
}

int AddToNeedsScan(ContextImpl* self, PyObject* to_add_dict) {
  // A first pass gives every context in the chain a set, before the dict is read. An empty dict
  // therefore still turns None into an empty set all the way up.
  for (ContextImpl* c = self; c; c = Parent(c)) {
    if (!IsNone(c->fNeedsScan)) continue;
    PyObject* const fresh = PySet_New(nullptr);
    if (!fresh) return -1;
    SetRef(c->fNeedsScan, fresh);
  }
  const PyRef items = PyRef::Steal(PyObject_CallMethod(Obj(to_add_dict), "items", nullptr));
  // The entries are copied into a list because unpacking and iterating them can run code that
  // changes the dict.
  const PyRef item_list = items ? PyRef::Steal(PySequence_List(items.get())) : PyRef();
  if (!item_list) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(item_list.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(item_list.get(), i);
    PyRef key, scan_names, loc, scope_name;
    // Each entry has the form (loc, scope name) -> scan names. An entry ("a.py", "f") -> ["x",
    // "y"] adds ("a.py", "f", "x") and ("a.py", "f", "y") to every context up to the top.
    if (!UnpackPair(item, key, scan_names) || !UnpackPair(key.get(), loc, scope_name)) return -1;
    const PyRef iter = PyRef::Steal(PyObject_GetIter(scan_names.get()));
    if (!iter) return -1;
    while (const PyRef scan_name = PyRef::Steal(PyIter_Next(iter.get()))) {
      const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc.get(), scope_name.get(), scan_name.get()));
      if (!triple) return -1;
      // No early stop here, unlike AddScopeSeen: each triple is offered to every ancestor, even
      // when this context already has it.
      for (PyRef cur = PyRef::Borrow(AsObject(self)); cur;) {
        ContextImpl* const c = AsContext(cur.get());
        if (AddNeeded(c, triple.get()) < 0) return -1;
        ContextImpl* const parent = Parent(c);
        cur = PyRef::Borrow(parent ? AsObject(parent) : nullptr);
      }
    }
    // Tells an iterator that failed from one that ended. Triples added before the failure stay in
    // the sets.
    if (PyErr_Occurred()) return -1;
  }
  return 0;
}

// ---- the chain print ----

int PrintLine(PyObject* text) {
  // Looked up on each call, so a script's redirected stdout is used. When stdout is unset or None,
  // printing is skipped and counts as success.
  PyObject* const out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return 0;
  // Writing can run script code that replaces sys.stdout, which would free the borrowed object in
  // the middle of the write.
  const PyRef keep = PyRef::Borrow(out);
  if (PyFile_WriteObject(text, out, Py_PRINT_RAW) < 0) return -1;
  return PyFile_WriteString("\n", out);
}

// The chain from the top-level context down to this one, one line each;
// the depth of this one.
int PrintCtxStack(ContextImpl* self) {
  std::vector<PyRef> chain;
  // Collected from this context upwards and held by reference, because the repr and the printing
  // below can run code that changes the parent links.
  for (ContextImpl* c = self; c; c = Parent(c)) chain.push_back(PyRef::Borrow(AsObject(c)));
  const int depth = static_cast<int>(chain.size()) - 1;
  for (int level = 0; level <= depth; ++level) {
    // The list runs from the leaf to the top, so it is read backwards. With three contexts depth
    // is 2, level 0 reads chain[2], the top-level one, and level 2 reads chain[0], this one.
    ContextImpl* const c = AsContext(chain[depth - level].get());
    // Formatted beforehand because PyUnicode_FromFormat has no conversion for floating-point
    // numbers.
    const std::string start = Fixed3(c->_fStartTime);
    const PyRef line = PyRef::Steal(PyUnicode_FromFormat("  %d: start time = %s; whole expr: %R", level,
                                                         start.c_str(), Obj(c->fWholeExpr)));
    if (!line || PrintLine(line.get()) < 0) return -1;
  }
  return depth;
}

// ---- rows and classes ----

PyMethodDef kInferContextRows[] = {
    vorn::Method<&PyAbstractSubContext>(kAbstractSubContextParams,
                                        "Creates a new context with same end_time, fTermsLookedFor."),
    vorn::MethodNoArgs<&PyAbstractOutOfTime>("OutOfTime", "Checks to see if end_time has passed."),
    vorn::kMethodsEnd};

// The method tables are kept out of kContextSlots and stand outside the unnamed namespace, so they
// have external linkage.
PyMethodDef kContextDoneRows[] = {
    vorn::MethodNoArgs<&PyDone>("Done", "Clear attributes and add to _gUnusedInferContextImpl list for reuse"),
    vorn::Method<&PySubContext>(kSubContextParams, "Creates a new context with same end_time, fTermsLookedFor."),
    vorn::kMethodsEnd};

PyMethodDef kContextTimeRows[] = {
    vorn::MethodNoArgs<&PyOutOfTime>("OutOfTime", "Checks to see if end_time has passed."),
    vorn::MethodNoArgs<&PyPrintCtxStack>("_PrintCtxStack",
                                         "Prints the chain of contexts, the top-level one first; its depth."),
    vorn::MethodNoArgs<&PyAbandon>("_Abandon", "Abandon this inference attempt and all parents"),
    vorn::kMethodsEnd};

PyMethodDef kContextScopeRows[] = {
    vorn::Method<&PyAddScopeSeen>(kAddScopeSeenParams, "Add a single scope to seen set."),
    vorn::MethodO<&PyUpdateScopesSeen>(kUpdateScopesSeenParams,
                                       "Update fScopesSeen from a set or frozenset (iterated over several times)."),
    vorn::MethodO<&PyAddToNeedsScan>(kAddToNeedsScanParams,
                                     "Adds the (loc, scope name) -> scan names entries to the scans needed."),
    vorn::MethodNoArgs<&PyScanOwed>("ScanOwed",
                                    "Whether a scan the answer depends on is still owed: a derived scan it lacked, "
                                    "or one owed to a file it read."),
    vorn::MethodNoArgs<&PyIncompleteReason>("IncompleteReason",
                                            "Why the answer is incomplete: the reason it was marked with, "
                                            "\"scan-owed\" while a scan it depends on is owed, or None."),
    vorn::kMethodsEnd};

PyMethodDef kContextDebugRows[] = {
    vorn::MethodNoArgs<&PyDbgDisableTimeChecks>(
        "_DbgDisableTimeChecks", "Disables the time check for this context and all its ancestors (for debugging)."),
    vorn::kMethodsEnd};

int AddInferContextClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kInferContextSpec);
  // Stored even when creation failed, which leaves the class empty. The methods above read it from
  // the state for their type checks and override lookups, so it must be set before they run.
  gState->infer_context_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kInferContextOps) : -1;
}

int AddContextClass(PyObject* module) {
  // The base class is read from the state, so AddInferContextClass has to run first.
  PyTypeObject* const type = vorn::AddHeapType(module, &kContextSpec, gState->infer_context_class.get());
  gState->context_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kContextOps) : -1;
}

}  // namespace zorezive::typesolver
