// nestsweep's CNestBlockStore: the bodies of scopes by (location, scope
// name), found from the file's current logical lines by the scope body
// finder and held in a nestrecord CScopeDependantCache whose one dependency
// per body is the scope itself, so a change of the scope drops its body.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/function.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

namespace {

// The base has to stay the first member: the same pointer is used as PyObject, CDestroyable and
// Store, and Ops reads base.ops through it.
struct Store {
  ds::CDestroyable base;
  PyObject* _fScopeDependantCache;  // nr::ScopeDependantCacheObject, or None before __init__
};

using StoreRefs = vorn::RefFieldsOver<Store, vorn::BoundBase<&ds::CDestroyableType>, &Store::_fScopeDependantCache>;

// The table of calls behind the script methods. Its base part has to stay first, because the
// object stores a pointer to that part and Ops casts it back to the whole table. The order of the
// pointers has to match the initialiser of kStoreOps.
struct StoreOps {
  ds::CDestroyableOps base;
  PyObject* (*GetBody)(Store* self, PyObject* loc, PyObject* scope_name, int include_comments, int create);
  int (*SetScopeBodyInCache)(Store* self, PyObject* loc, PyObject* scope_name, PyObject* body);
  PyObject* (*_FindScope)(Store* self, PyObject* loc, PyObject* scope_name);
  PyObject* (*_StripComments)(Store* self, PyObject* logicals);
};

Store* AsStore(PyObject* self) { return vorn::As<Store>(self); }
// The cast holds because StoreNew points base.ops at the base part of a StoreOps; a table that is
// a bare CDestroyableOps here would make the calls below read past its end.
const StoreOps& Ops(Store* self) { return *reinterpret_cast<const StoreOps*>(self->base.ops); }

// Gives a borrowed pointer to the cache, or null with AttributeError set. None, as before
// __init__, and an object of another class both end in the same message, worded as Python words a
// lookup on None.
nr::ScopeDependantCacheObject* CacheOf(Store* self) {
  PyObject* const cache = self->_fScopeDependantCache;
  if (cache && PyObject_TypeCheck(cache, nr::ScopeDependantCacheClass)) {
    return vorn::As<nr::ScopeDependantCacheObject>(cache);
  }
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'LookupInCache'");
  return nullptr;
}

// Stores body under the tuple (loc, scope_name) and passes a one-item list holding that same tuple
// as what the body depends on. Returns what AddToCache returns, or -1 when the cache is not there
// or an allocation fails.
int SetScopeBodyInCache(Store* self, PyObject* loc, PyObject* scope_name, PyObject* body) {
  nr::ScopeDependantCacheObject* const cache = CacheOf(self);
  if (!cache) return -1;
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  const PyRef seen = key ? PyRef::Steal(PyList_New(1)) : PyRef();
  if (!seen) return -1;
  // PyList_SET_ITEM takes over a reference, while key still owns its own, so a new one is made for
  // the list.
  PyList_SET_ITEM(seen.get(), 0, vorn::NewRef(key.get()));
  return cache->ops->AddToCache(cache, key.get(), body, seen.get());
}

// Builds a new list and leaves its input as it was, which matters because GetBody passes in the
// list it keeps in the cache. An IsComment result below zero is an error and gives up the whole
// list.
PyObject* StripComments(Store*, PyObject* logicals) {
  const PyRef lines = PyRef::Steal(PySequence_Fast(logicals, "logicals must be a sequence"));
  if (!lines) return nullptr;
  PyRef kept = PyRef::Steal(PyList_New(0));
  if (!kept) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(lines.get()); ++i) {
    PyObject* const line = PySequence_Fast_GET_ITEM(lines.get(), i);
    const int comment = IsComment(line);
    if (comment < 0 || (!comment && PyList_Append(kept.get(), line) < 0)) return nullptr;
  }
  return kept.release();
}

// Finds the body afresh, without looking in the cache or storing into it. None stands for a scope
// that cannot be found now, null for an error with its exception set.
PyObject* FindScope(Store*, PyObject* loc, PyObject* scope_name) {
  State& s = *gState;
  const PyRef analysis =
      PyRef::Steal(PyObject_CallMethodOneArg(s.utils.get(), s.name_get_analysis_for_loc.get(), loc));
  if (!analysis) return nullptr;
  if (analysis.get() == Py_None) Py_RETURN_NONE;
  // The analysis is asked to bring itself up to date before its logical lines are read; a false
  // answer means there are no lines to rely on, and the scope counts as not found.
  const PyRef updated = PyRef::Steal(PyObject_CallMethodNoArgs(analysis.get(), s.name_update_from_cache.get()));
  const int ready = updated ? PyObject_IsTrue(updated.get()) : -1;
  if (ready <= 0) return ready < 0 ? nullptr : vorn::NewNone();
  const PyRef cache = PyRef::Steal(PyObject_GetAttr(analysis.get(), s.name_logical_cache.get()));
  const PyRef lines = cache ? PyRef::Steal(PyObject_GetAttr(cache.get(), s.name_logical_list.get())) : PyRef();
  if (!lines) return nullptr;
  // The index stays -1 for the module scope, whose name is the empty string; for any other scope
  // it becomes the position of the def or class line in the list.
  Py_ssize_t scope_def_i = -1;
  const int is_module = PyUnicode_Check(scope_name) && PyUnicode_GET_LENGTH(scope_name) == 0;
  if (!is_module) {
    const PyRef scope_def =
        PyRef::Steal(PyObject_CallMethodOneArg(analysis.get(), s.name_scope_def_for_full_name.get(), scope_name));
    if (!scope_def) return nullptr;
    if (scope_def.get() == Py_None) Py_RETURN_NONE;
    const PyRef first = PyRef::Steal(PyObject_GetAttrString(scope_def.get(), "fFirstLine"));
    const PyRef index =
        first ? PyRef::Steal(PyObject_CallMethodOneArg(cache.get(), s.name_index_for_lineno.get(), first.get()))
              : PyRef();
    if (!index) return nullptr;
    scope_def_i = vorn::AsSsize(index.get());
    if (scope_def_i == -1 && PyErr_Occurred()) return nullptr;
    const Py_ssize_t n = PyObject_Size(lines.get());
    if (n < 0) return nullptr;
    // The index comes from a line number lookup, so it is checked against the list, and then the
    // line found there must be the very object the scope lookup gave. If the two disagree the
    // scope counts as not found, rather than giving another scope's body.
    if (scope_def_i < 0 || scope_def_i >= n) Py_RETURN_NONE;
    const PyRef at = ItemAt(lines.get(), scope_def_i);
    if (!at) return nullptr;
    if (at.get() != scope_def.get()) Py_RETURN_NONE;  // lines have no equality but identity
  }
  // FindTopScopeBody is handed the lines as a list, so any other type is turned into a TypeError
  // first.
  if (!PyList_Check(lines.get())) {
    PyErr_Format(PyExc_TypeError, "Argument 'logical_list' has incorrect type (expected list, got %.200s)",
                 Py_TYPE(lines.get())->tp_name);
    return nullptr;
  }
  return FindTopScopeBody(lines.get(), scope_def_i).release();
}

// Looks in the cache first, then finds and stores the body if create is set. The cache holds the
// body with its comment lines; a caller that wants none gets a filtered copy made anew on each
// call.
PyObject* GetBody(Store* self, PyObject* loc, PyObject* scope_name, int include_comments, int create) {
  nr::ScopeDependantCacheObject* const cache = CacheOf(self);
  if (!cache) return nullptr;
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  const PyRef entry = key ? PyRef::Steal(cache->ops->LookupInCache(cache, key.get())) : PyRef();
  if (!entry) return nullptr;
  // The body is item 0 of the entry. A plain pair is read directly, and anything else goes through
  // the sequence protocol.
  PyRef body = PyTuple_Check(entry.get()) && PyTuple_GET_SIZE(entry.get()) == 2
                   ? PyRef::Borrow(PyTuple_GET_ITEM(entry.get(), 0))
                   : PyRef::Steal(PySequence_GetItem(entry.get(), 0));
  if (!body) return nullptr;
  // None as the body means that nothing is cached. A scope that is then not found is not stored
  // either, so the next call searches for it again.
  if (body.get() == Py_None) {
    if (!create) return body.release();
    const StoreOps& ops = Ops(self);
    body = PyRef::Steal(ops._FindScope(self, loc, scope_name));
    if (!body || body.get() == Py_None) return body.release();
    // The full body is stored before any stripping, so one cached list serves callers with and
    // without comments.
    if (ops.SetScopeBodyInCache(self, loc, scope_name, body.get()) < 0) return nullptr;
  }
  if (include_comments) return body.release();
  return Ops(self)._StripComments(self, body.get());
}

// Reads CDestroyableTable when it is called, so that kStoreOps can be a constant that does not
// depend on when that pointer is set.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const StoreOps kStoreOps{{InheritedDestroy}, GetBody, SetScopeBodyInCache, FindScope, StripComments};

// ---- construction ----

PyObject* StoreNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The base's tp_new runs first, and the table pointer is then set to this class's own. The cache
  // field starts as None, which CacheOf turns into an AttributeError if a method is called before
  // __init__.
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  AsStore(self)->base.ops = &kStoreOps.base;
  AsStore(self)->_fScopeDependantCache = vorn::NewNone();
  return self;
}

// Takes no arguments. The base is initialised before the cache is made, and the cache size is read
// through the instance, so a subclass may supply its own value.
int StoreInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (!vorn::CheckPositional("CNestBlockStore", PyTuple_GET_SIZE(args), kwargs, 0, 0)) return -1;
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || ds::CDestroyableType->tp_init(self, no_args.get(), nullptr) < 0) return -1;
  const PyRef size = PyRef::Steal(PyObject_GetAttr(self, gState->name_cache_size.get()));
  PyObject* const cache = size ? PyObject_CallFunction(reinterpret_cast<PyObject*>(nr::ScopeDependantCacheClass),
                                                       "sO", "_fScopeDependantCache", size.get())
                               : nullptr;
  if (!cache) return -1;
  // The field changes only once the new cache exists: a failed __init__ leaves what was there, and
  // a repeated one replaces the cache together with its bodies.
  vorn::SetRef(AsStore(self)->_fScopeDependantCache, cache);
  return 0;
}

// ---- script-visible methods ----

constexpr vorn::Params kGetBodyParams{"GetBody", {"loc", "scope_name", "include_comments=True", "create=True"}, 2};
constexpr vorn::Params kSetBodyParams{"SetScopeBodyInCache", {"loc", "scope_name", "body"}};
constexpr vorn::Params kFindScopeParams{"_FindScope", {"loc", "scope_name"}};
constexpr vorn::Params kStripParams{"_StripComments", {"logicals"}};

// A null value stands for an argument the caller left out and gives absent; otherwise the result
// is 1, 0 or -1 for a truth test that raised.
int TruthOr(PyObject* value, int absent) { return value ? PyObject_IsTrue(value) : absent; }

PyObject* PyGetBody(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kGetBodyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int include_comments = TruthOr(arg[2], 1);
  // An error from the first truth test is carried over as -1, so the second test does not run with
  // an exception pending and one check covers both.
  const int create = include_comments < 0 ? -1 : TruthOr(arg[3], 1);
  if (create < 0) return nullptr;
  return Ops(AsStore(self)).GetBody(AsStore(self), arg[0], arg[1], include_comments, create);
}

PyObject* PySetScopeBodyInCache(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kSetBodyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (Ops(AsStore(self)).SetScopeBodyInCache(AsStore(self), arg[0], arg[1], arg[2]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyFindScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindScopeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(AsStore(self))._FindScope(AsStore(self), arg[0], arg[1]);
}

PyObject* PyStripComments(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kStripParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(AsStore(self))._StripComments(AsStore(self), arg[0]);
}

// Passes the destroy call on to the cache and does nothing when there is none. The extra reference
// keeps the cache alive during the call, even if code run by it replaces the field.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  PyObject* const cache = AsStore(self)->_fScopeDependantCache;
  if (!cache || cache == Py_None) Py_RETURN_NONE;
  const PyRef held = PyRef::Borrow(cache);
  return PyObject_CallMethodNoArgs(held.get(), gState->name_destroy.get());
}

PyMethodDef kStoreMethods[] = {
    vorn::Method<&PyGetBody>(kGetBodyParams,
                             "The scope's body (the cached list itself with comments), or None when not found."),
    vorn::Method<&PySetScopeBodyInCache>(kSetBodyParams, "Stores body as the scope's body."),
    vorn::Method<&PyFindScope>(kFindScopeParams, "The scope's body found from the file's current lines, or None."),
    vorn::Method<&PyStripComments>(kStripParams, "A new list of the lines that are not comment lines."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Destroys the dependant cache."),
    vorn::kMethodsEnd};

PyMemberDef kStoreMembers[] = {
    vorn::Member<&Store::_fScopeDependantCache>("_fScopeDependantCache", "The cache of bodies."), vorn::kMembersEnd};

PyType_Slot kStoreSlots[] = {vorn::DocSlot("CNestBlockStore", "The bodies of scopes by (location, scope name)."),
                             {Py_tp_new, vorn::SlotFn<&StoreNew>},
                             {Py_tp_init, vorn::SlotFn<&StoreInit>},
                             {Py_tp_dealloc, vorn::SlotFn<&StoreRefs::Dealloc>},
                             {Py_tp_traverse, vorn::SlotFn<&StoreRefs::Traverse>},
                             {Py_tp_clear, vorn::SlotFn<&StoreRefs::Clear>},
                             {Py_tp_methods, kStoreMethods},
                             {Py_tp_members, kStoreMembers},
                             {0, nullptr}};

PyType_Spec kStoreSpec{.name = "zorezive.nestsweep.CNestBlockStore",
                       .basicsize = sizeof(Store),
                       .flags = vorn::kGcTypeFlags,
                       .slots = kStoreSlots};

}  // namespace

// Needs gState to exist, since the state takes over the new reference to the type. Returns -1 if
// the type cannot be made, otherwise the result of publishing kStoreOps for it.
int AddBlockStoreClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kStoreSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  gState->block_store_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kStoreOps);
}

// Puts the size, 500, on the class as an ordinary attribute; -1 means that the number could not be
// made or stored.
int SetBlockStoreCacheSize(PyObject* cls) {
  const PyRef size = PyRef::Steal(PyLong_FromLong(500));
  return size ? vorn::StoreInClass(reinterpret_cast<PyTypeObject*>(cls), "kCacheSize", size.get()) : -1;
}

}  // namespace zorezive::nestsweep
