// _CContextAwareCache: results stored with what their context learned (the
// step log, the reason the result is incomplete, the scopes it depends on)
// in a nestrecord CScopeDependantCache, and handed to each context that
// reuses them.
//
// What is not stored: a result cut short by recursion or by the term bound
// (both describe the chain the term was asked in, not the term; the term
// bound whichever context of the chain held the terms), and one cut short by
// time after more than half the time budget. One cut short by time that is
// stored is handed only to a context whose own deadline has passed too.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;

using CacheRefs =
    vorn::RefFieldsOver<ContextCache, vorn::BoundBase<&ds::CDestroyableType>, &ContextCache::_fScopeDependentCache>;

// The wrapped cache, or nullptr with AttributeError "'NoneType' object has
// no attribute '<operation>'" before construction has finished.
nr::ScopeDependantCacheObject* Wrapped(ContextCache* self, const char* operation) {
  PyObject* const cache = Obj(self->_fScopeDependentCache);
  if (cache != Py_None) return vorn::As<nr::ScopeDependantCacheObject>(cache);
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", operation);
  return nullptr;
}

// Unpacks an entry (result, step log, reason), or (result, step log,
// reason, cycle terms) for a result computed on a cycle of terms (a
// frozenset); items[3] is None for the first form.
bool UnpackEntry(PyObject* entry, PyRef (&items)[4]) {
  const PyRef seq = PyRef::Steal(PySequence_Fast(entry, "cannot unpack a cache entry"));
  if (!seq) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  items[3] = PyRef::Borrow(Py_None);
  if (n == 4 && PyFrozenSet_CheckExact(PySequence_Fast_GET_ITEM(seq.get(), 3))) {
    for (int i = 0; i < 4; ++i) items[i] = PyRef::Borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
    return true;
  }
  if (n > 3) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
    return false;
  }
  if (n < 3) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
    return false;
  }
  for (int i = 0; i < 3; ++i) items[i] = PyRef::Borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
  return true;
}

int Clear(ContextCache* self) {
  const PyRef done = PyRef::Steal(PyObject_CallMethod(Obj(self->_fScopeDependentCache), "Clear", nullptr));
  return done ? 0 : -1;
}

PyObject* FindCachedResult(ContextCache* self, PyObject* key, PyObject* parent_ctx) {
  return FindCachedEntry(self, key, parent_ctx, nullptr);
}

// Whether the context is looking for one of the cycle terms: 1, 0 or -1.
int LooksForOneOf(ContextImpl* ctx, PyObject* cycle_terms) {
  PyObject* const looked_for = Obj(ctx->fTermsLookedFor);
  if (!PyAnySet_Check(looked_for)) return 0;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(cycle_terms));
  if (!iter) return -1;
  while (const PyRef term = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int found = PySet_Contains(looked_for, term.get());
    if (found != 0) return found;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Whether an entry is one that ran out of its time while the asking context
// still has time of its own: 1 (the entry is read as a miss and the result
// worked out again), 0 or -1. An entry cut short by a deadline speaks for
// that deadline only: handed on to a later context, as a scan's next slice
// or a scan made again for its partial answers, it would report the old
// slice's lack of time for ever, and what was cut short would never be
// made whole. A context whose own deadline has passed takes it as it is.
int CutShortByAnEarlierDeadline(ContextImpl* ctx, PyObject* reason) {
  if (reason == Py_None) return 0;
  const int timed_out = PyObject_RichCompareBool(reason, gState->out_of_time.get(), Py_EQ);
  if (timed_out <= 0) return timed_out;
  const int late = OutOfTime(ctx);
  return late < 0 ? -1 : !late;
}

}  // namespace

PyObject* FindCachedEntry(ContextCache* self, PyObject* key, PyObject* parent_ctx, PyRef* steps, bool honour_cycles) {
  nr::ScopeDependantCacheObject* const cache = Wrapped(self, "LookupInCache");
  if (!cache) return nullptr;
  const PyRef keep = PyRef::Borrow(reinterpret_cast<PyObject*>(cache));
  const PyRef pair = PyRef::Steal(cache->ops->LookupInCache(cache, key));
  if (!pair) return nullptr;
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "a cache look-up did not give a pair");
    return nullptr;
  }
  PyObject* const value = PyTuple_GET_ITEM(pair.get(), 0);
  PyObject* const scopes = PyTuple_GET_ITEM(pair.get(), 1);
  if (value == Py_None) return NewNone();
  PyRef entry[4];
  if (!UnpackEntry(value, entry)) return nullptr;
  parent_ctx = Obj(parent_ctx);
  if (parent_ctx != Py_None) {
    ContextImpl* const ctx = AsContext(parent_ctx);
    const int recompute = CutShortByAnEarlierDeadline(ctx, entry[2].get());
    if (recompute != 0) return recompute < 0 ? nullptr : NewNone();
    if (honour_cycles && entry[3].get() != Py_None) {
      const int elsewhere = LooksForOneOf(ctx, entry[3].get());
      if (elsewhere != 0) return elsewhere < 0 ? nullptr : NewNone();
      if (AddCycleTerms(ctx, entry[3].get()) < 0) return nullptr;
    }
    if (UpdateScopesSeen(ctx, scopes) < 0) return nullptr;
    if (entry[2].get() != Py_None && Obj(ctx->fReasonIncomplete) == Py_None &&
        MarkAsIncomplete(ctx, entry[2].get(), 1) < 0) {
      return nullptr;
    }
  }
  if (steps) *steps = entry[1];
  return entry[0].release();
}

namespace {

// What StoreCachedResult reads of the storing context: any object with
// these attributes will do, read by name; a CInferContextImpl's are read
// directly.
struct Storing {
  PyRef steps, incomplete, reason, start_time, scopes_seen, out_of_time, recursive_inference;
  PyRef cycle_terms{PyRef::Borrow(Py_None)};
  bool cut_by_term_bound = false;
};

bool ReadStoring(PyObject* ctx, Storing& out) {
  if (IsContext(ctx)) {
    ContextImpl* const c = AsContext(ctx);
    out.steps = PyRef::Borrow(Obj(c->_fResolutionStepList));
    out.incomplete = PyRef::Borrow(Obj(c->base.fIncomplete));
    out.reason = PyRef::Borrow(Obj(c->fReasonIncomplete));
    out.start_time = PyRef::Steal(PyFloat_FromDouble(c->_fStartTime));
    out.scopes_seen = PyRef::Borrow(Obj(c->fScopesSeen));
    out.out_of_time = gState->out_of_time;
    out.recursive_inference = gState->recursive_inference;
    out.cut_by_term_bound = c->cut_by_term_bound;
    out.cycle_terms = PyRef::Borrow(Obj(c->cycle_terms));
    return static_cast<bool>(out.start_time);
  }
  const struct {
    PyRef* slot;
    const char* name;
  } reads[] = {{&out.steps, "_fResolutionStepList"}, {&out.incomplete, "fIncomplete"},
               {&out.reason, "fReasonIncomplete"},   {&out.start_time, "_fStartTime"},
               {&out.scopes_seen, "fScopesSeen"},    {&out.out_of_time, "kOutOfTime"},
               {&out.recursive_inference, "kRecursiveInference"}};
  for (const auto& read : reads) {
    *read.slot = PyRef::Steal(PyObject_GetAttrString(ctx, read.name));
    if (!*read.slot) return false;
  }
  return true;
}

// 1 when a result computed under the context is kept, 0 when not, -1.
int WorthKeeping(const Storing& ctx) {
  if (ctx.cut_by_term_bound) return 0;
  const int incomplete = PyObject_IsTrue(ctx.incomplete.get());
  if (incomplete <= 0) return incomplete < 0 ? -1 : 1;
  const int timed_out = PyObject_RichCompareBool(ctx.reason.get(), ctx.out_of_time.get(), Py_EQ);
  if (timed_out < 0) return -1;
  if (timed_out) {
    const double start = PyFloat_AsDouble(ctx.start_time.get());
    if (start == -1.0 && PyErr_Occurred()) return -1;
    const double budget = static_cast<double>(gState->max_inference_time);
    return qp::GetNowTime() - start > budget * 0.5 ? 0 : 1;
  }
  // Recursion and the term bound describe the chain the term was asked in.
  for (PyObject* chain_reason : {ctx.recursive_inference.get(), gState->too_many_terms.get()}) {
    const int same = PyObject_RichCompareBool(ctx.reason.get(), chain_reason, Py_EQ);
    if (same != 0) return same < 0 ? -1 : 0;
  }
  return 1;
}

}  // namespace

int CutShortByLimit(ContextImpl* ctx) {
  Storing storing;
  if (!ReadStoring(AsObject(ctx), storing)) return -1;
  const int keep = WorthKeeping(storing);
  if (keep != 0) return keep < 0 ? -1 : 0;
  const int recursive = PyObject_RichCompareBool(storing.reason.get(), storing.recursive_inference.get(), Py_EQ);
  return recursive < 0 ? -1 : !recursive;
}

namespace {

int StoreCachedResult(ContextCache* self, PyObject* key, PyObject* result, PyObject* sub_ctx,
                      int ignore_scopes_seen) {
  nr::ScopeDependantCacheObject* const cache = Wrapped(self, "AddToCache");
  if (!cache) return -1;
  const PyRef keep = PyRef::Borrow(reinterpret_cast<PyObject*>(cache));
  Storing ctx;
  if (!ReadStoring(sub_ctx, ctx)) return -1;
  const PyRef steps = PyRef::Steal(PySequence_Tuple(ctx.steps.get()));
  if (!steps) return -1;
  const int keep_result = WorthKeeping(ctx);
  if (keep_result <= 0) return keep_result;
  PyRef entry;
  if (PyAnySet_Check(ctx.cycle_terms.get()) && PySet_GET_SIZE(ctx.cycle_terms.get()) > 0) {
    const PyRef cycle = PyRef::Steal(PyFrozenSet_New(ctx.cycle_terms.get()));
    if (!cycle) return -1;
    entry = PyRef::Steal(PyTuple_Pack(4, result, steps.get(), ctx.reason.get(), cycle.get()));
  } else {
    entry = PyRef::Steal(PyTuple_Pack(3, result, steps.get(), ctx.reason.get()));
  }
  const PyRef scopes = ignore_scopes_seen ? PyRef::Steal(PySet_New(nullptr)) : ctx.scopes_seen;
  if (!entry || !scopes) return -1;
  return cache->ops->AddToCache(cache, key, entry.get(), scopes.get());
}

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const ContextCacheOps kContextCacheOps{{InheritedDestroy}, Clear, FindCachedResult, StoreCachedResult};

PyObject* ContextCacheNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  ContextCache* const cache = vorn::As<ContextCache>(self);
  cache->base.ops = &kContextCacheOps.base;
  cache->_fScopeDependentCache = NewNone();
  return self;
}

constexpr vorn::Params kContextCacheInitParams{"__init__", {"name", "cache_size"}};

int ContextCacheInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kContextCacheInitParams.Unpack(args, kwargs, arg)) return -1;
  if (ds::CDestroyableType->tp_init(self, gState->empty_tuple.get(), nullptr) < 0) return -1;
  PyObject* const wrapped = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nr::ScopeDependantCacheClass),
                                                         arg[0], arg[1], nullptr);
  if (!wrapped) return -1;
  vorn::SetRef(vorn::As<ContextCache>(self)->_fScopeDependentCache, wrapped);
  return 0;
}

// ---- script-visible methods ----


PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  const PyRef done =
      PyRef::Steal(PyObject_CallMethod(Obj(vorn::As<ContextCache>(self)->_fScopeDependentCache), "destroy", nullptr));
  return done ? NewNone() : nullptr;
}

PyObject* PyClear(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(Clear(vorn::As<ContextCache>(self))); }

constexpr vorn::Params kFindParams{"FindCachedResult", {"key", "parent_ctx"}};

PyObject* PyFindCachedResult(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (arg[1] != Py_None && !IsContext(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'parent_ctx' has incorrect type (expected %.200s, got %.200s)",
                 vorn::AsType(gState->context_class)->tp_name, Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return FindCachedResult(vorn::As<ContextCache>(self), arg[0], arg[1]);
}

constexpr vorn::Params kStoreParams{"StoreCachedResult", {"key", "result", "sub_ctx", "ignore_scopes_seen=False"},
                                    3};

PyObject* PyStoreCachedResult(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kStoreParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int ignore = arg[3] ? PyObject_IsTrue(arg[3]) : 0;
  if (ignore < 0) return nullptr;
  return vorn::NewNoneOrNull(StoreCachedResult(vorn::As<ContextCache>(self), arg[0], arg[1], arg[2], ignore));
}

PyMemberDef kContextCacheMembers[] = {
    vorn::Member<&ContextCache::_fScopeDependentCache>("_fScopeDependentCache", "The wrapped CScopeDependantCache."),
    vorn::kMembersEnd};

PyType_Slot kContextCacheSlots[] = {
    vorn::DocSlot("_CContextAwareCache", kContextCacheInitParams,
                  " Implementation of cache that works with CInferContext.  Takes scopes seen\n"
                  "  and any failure reason from the context when cached value is set and then\n"
                  "  sets them in another context when the value is used. Uses None as an\n"
                  "  invalid value "),
    {Py_tp_new, vorn::SlotFn<&ContextCacheNew>},
    {Py_tp_init, vorn::SlotFn<&ContextCacheInit>},
    {Py_tp_dealloc, vorn::SlotFn<&CacheRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&CacheRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&CacheRefs::Clear>},
    {Py_tp_members, kContextCacheMembers},
    {0, nullptr}};

PyType_Spec kContextCacheSpec{.name = "zorezive.typesolver._CContextAwareCache",
                              .basicsize = sizeof(ContextCache),
                              .flags = vorn::kFinalGcTypeFlags,
                              .slots = kContextCacheSlots};

}  // namespace

PyMethodDef kContextCacheRows[] = {
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Destroys the wrapped cache."),
    vorn::MethodNoArgs<&PyClear>("Clear", "Empties the cache."),
    vorn::Method<&PyFindCachedResult>(kFindParams,
                                      "The stored result or None; a hit hands its scopes and reason to parent_ctx."),
    vorn::Method<&PyStoreCachedResult>(kStoreParams, "Stores result with what sub_ctx learned computing it."),
    vorn::kMethodsEnd};

PyRef MakeContextCache(const char* name, int size) {
  return PyRef::Steal(PyObject_CallFunction(gState->context_cache_class.get(), "si", name, size));
}

int DestroyObject(PyObject* obj) {
  if (!obj || obj == Py_None) return 0;
  const PyRef done = PyRef::Steal(PyObject_CallMethod(obj, "destroy", nullptr));
  return done ? 0 : -1;
}

int AddContextCacheClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kContextCacheSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  gState->context_cache_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kContextCacheOps) : -1;
}

}  // namespace zorezive::typesolver
