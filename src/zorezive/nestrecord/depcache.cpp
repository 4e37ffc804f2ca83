// CScopeDependantCache: values computed from scope records, each stored with
// the (location, scope name) pairs it was computed from. A reverse index from
// every pair to the keys that depend on it drops exactly the entries a
// changed scope invalidates; the size is bounded by one idle trim at a time.
#include <Python.h>
#include <memory>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestrecord/keyindex.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

namespace rm = recencymap_api;
using Cache = ScopeDependantCacheObject;
// The native reverse index is plain memory holding inert objects only: only
// the deallocator lets it go.
using CacheHooks = vorn::DeletesOwned<vorn::NoRefs, &Cache::fNativeKeysForLoc>;
using CacheRefs = vorn::RefFieldsOver<Cache, CacheHooks, &Cache::fName, &Cache::_fCache, &Cache::fIdleTrimTag,
                                      &Cache::_fCacheKeysForLoc, &Cache::fClassConnList, &Cache::fLogIfInKeyRepr>;
const rm::CRecencyMapOps& Map() { return *rm::CRecencyMapTable; }

constexpr char kIdleTrimName[] = "_CScopeDependantCache__CB_IdleTrim";

// Prints "<fmt>" with the cache's name and the key's repr when the key's
// repr holds fLogIfInKeyRepr. 0 or -1.
int LogKey(Cache* self, const char* fmt, PyObject* key) {
  if (OrNone(self->fLogIfInKeyRepr) == Py_None) return 0;
  const int match = ReprContains(key, self->fLogIfInKeyRepr);
  if (match <= 0) return match;
  const PyRef key_repr = PyRef::Steal(PyObject_Repr(key));
  const PyRef args = key_repr ? PyRef::Steal(PyTuple_Pack(2, self->fName, key_repr.get())) : PyRef();
  return args ? PrintFormatted(fmt, args.get()) : -1;
}

// A dependency pair as (location, scope name), borrowed from the tuple.
bool UnpackPair(PyObject* pair, PyObject** loc, PyObject** scope) {
  if (!PyTuple_Check(pair)) {
    vorn::RaiseExpected("tuple", pair);
    return false;
  }
  if (PyTuple_GET_SIZE(pair) != 2) {
    PyErr_Format(PyExc_ValueError, "expected a (location, scope name) pair, got %zd items", PyTuple_GET_SIZE(pair));
    return false;
  }
  *loc = PyTuple_GET_ITEM(pair, 0);
  *scope = PyTuple_GET_ITEM(pair, 1);
  return true;
}

// The value stored in d under key, made with make() when missing (borrowed).
template <class Make>
PyObject* SetDefault(PyObject* d, PyObject* key, Make make) {
  PyObject* found = PyDict_GetItemWithError(d, key);
  if (found || PyErr_Occurred()) return found;
  const PyRef fresh = PyRef::Steal(make());
  if (!fresh || PyDict_SetItem(d, key, fresh.get()) < 0) return nullptr;
  return fresh.get();  // the dict holds it
}

// ---- the reverse index ----
//
// A cold read stores one entry per scope read, each filed under the pairs it
// depends on: as dicts of sets, a new set and dict item per entry. While
// only stores file keys, the index is kept in a KeyIndex (keyindex.h) that
// files them in the order they came. Anything else that reads or changes it
// (a script's read of _fCacheKeysForLoc, an invalidation, a trim, a
// replaced entry, a check) first builds the plain dict from it, file by
// file, scope by scope, key by key in that order, which gives the dict and
// its sets the order and layout the plain road would have given them; the
// dict is the index from then on. Only the signals' question whether a
// changed file is filed at all is asked of the native index itself.

// index[loc][scope].add(key), as the plain road files a key. 0 or -1.
int AddToPlainIndex(PyObject* index, PyObject* loc, PyObject* scope, PyObject* key) {
  PyObject* const loc_dict = SetDefault(index, loc, [] { return PyDict_New(); });
  PyObject* const keys = loc_dict ? SetDefault(loc_dict, scope, [] { return NewIndexSet(); }) : nullptr;
  return keys ? AddToIndexSet(keys, key) : -1;
}

// Makes the plain dict the reverse index from now on. 0, or -1 with the
// index native and its dict empty as before (no entry loses its filing).
int MakeIndexPlain(Cache* self) {
  if (!self->fNativeKeysForLoc) return 0;
  std::unique_ptr<KeyIndex> native(self->fNativeKeysForLoc);
  self->fNativeKeysForLoc = nullptr;
  PyObject* const index = self->_fCacheKeysForLoc;
  // (Cleared by the collector: nothing reads the index any more.)
  if (!index) return 0;
  const PyRef held = PyRef::Borrow(index);  // code a collection runs while filling may drop it
  if (native->FillInto(index, AddToPlainIndex) == 0) return 0;
  // Kept only while the dict is still this cache's and no new native form
  // took its place (a script's code run meanwhile may have made it anew).
  if (!self->fNativeKeysForLoc && self->_fCacheKeysForLoc == index) {
    PyDict_Clear(index);
    self->fNativeKeysForLoc = native.release();
  }
  return -1;
}

// The plain reverse index (borrowed), built now when kept natively; nullptr
// with an error on failure, or when the collector has cleared it.
PyObject* PlainIndex(Cache* self) {
  if (MakeIndexPlain(self) < 0) return nullptr;
  if (!self->_fCacheKeysForLoc) PyErr_SetString(PyExc_RuntimeError, "CScopeDependantCache was cleared");
  return self->_fCacheKeysForLoc;
}

// Files key under a dependency pair's location and scope: natively while the
// index is native and the three are inert (whose hashes and compares run no
// code of a script); else in the plain dict. 0 or -1.
int IndexKey(Cache* self, PyObject* loc, PyObject* scope, PyObject* key) {
  if (KeyIndex* const native = self->fNativeKeysForLoc) {
    if (IsInert(loc) && IsInert(scope)) {
      const int held = native->Add(loc, scope, key);
      if (held != 0) return held < 0 ? -1 : 0;
    }
    if (MakeIndexPlain(self) < 0) return -1;
  }
  return AddToPlainIndex(self->_fCacheKeysForLoc, loc, scope, key);
}

// ---- the operation table ----

int AssertValidImpl(Cache* self);

int AssertValid(Cache* self) {
  if (!vorn::AssertionsEnabled() || !self->_fEnableValidityChecks) return 0;
  return AssertValidImpl(self);
}

int AssertValidImpl(Cache* self) {
  if (!vorn::AssertionsEnabled() || !self->_fEnableValidityChecks) return 0;
  PyObject* const index = PlainIndex(self);
  if (!index) return -1;
  const int walked = rm::WalkChain(self->_fCache, false, [&](rm::CRecencyMapItem* entry) {
    const PyRef key = PyRef::Borrow(entry->key), value = PyRef::Borrow(entry->val);
    const PyRef deps = PyRef::Borrow(
        PyTuple_Check(value.get()) && PyTuple_GET_SIZE(value.get()) == 2 ? PyTuple_GET_ITEM(value.get(), 1) : nullptr);
    if (!deps) return FailAssertion() ? 0 : -1;
    const PyRef iter = PyRef::Steal(PyObject_GetIter(deps.get()));
    if (!iter) return -1;
    while (const PyRef pair = PyRef::Steal(PyIter_Next(iter.get()))) {
      PyObject *loc, *scope;
      if (!UnpackPair(pair.get(), &loc, &scope)) return -1;
      PyObject* const loc_dict = PyDict_GetItemWithError(index, loc);
      if (!loc_dict) {
        if (PyErr_Occurred()) return -1;
        const PyRef args = PyRef::Steal(PyTuple_Pack(2, self->fName, loc));
        const PyRef format = PyRef::Steal(PyUnicode_FromString("{} cache -- no loc_dict: {}"));
        const PyRef message = args && format
                                  ? PyRef::Steal(PyObject_CallMethod(format.get(), "format", "OO", self->fName, loc))
                                  : PyRef();
        if (message) PyErr_SetObject(PyExc_AssertionError, message.get());
        return -1;
      }
      PyObject* const keys = PyDict_GetItemWithError(loc_dict, scope);
      if (!keys) return PyErr_Occurred() ? -1 : (FailAssertion() ? 0 : -1);
      const int has = PySet_Contains(keys, key.get());
      if (has <= 0) return has < 0 ? -1 : (FailAssertion() ? 0 : -1);
    }
    if (PyErr_Occurred()) return -1;
    return 1;
  });
  if (walked < 0) return -1;
  PyObject *loc, *loc_dict;
  Py_ssize_t pos = 0;
  while (PyDict_Next(index, &pos, &loc, &loc_dict)) {
    PyObject *scope, *keys;
    Py_ssize_t inner = 0;
    while (PyDict_Next(loc_dict, &inner, &scope, &keys)) {
      const PyRef iter = PyRef::Steal(PyObject_GetIter(keys));
      if (!iter) return -1;
      while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
        const int has = PyDict_Contains(self->_fCache->dict, key.get());
        if (has <= 0) return has < 0 ? -1 : (FailAssertion() ? 0 : -1);
      }
      if (PyErr_Occurred()) return -1;
    }
  }
  return 0;
}

int ScheduleIdleTrim(Cache* self) {
  if (self->fIdleTrimTag != Py_None || self->fTrimCount <= 0) return 0;
  if (Map().length(self->_fCache) <= self->fTrimCount) return 0;
  const PyRef callback = PyRef::Steal(PyObject_GetAttrString(AsObject(self), kIdleTrimName));
  PyObject* const tag = callback ? PyObject_CallMethod(gState->vgtk.get(), "idle_add", "O", callback.get()) : nullptr;
  if (!tag) return -1;
  vorn::SetRef(self->fIdleTrimTag, tag);
  return 0;
}

int DiscardKeysFromKeysForLoc(Cache* self, PyObject* key, PyObject* scopes) {
  PyObject* const index = PlainIndex(self);
  if (!index) return -1;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(scopes));
  if (!iter) return -1;
  while (const PyRef pair = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyObject *loc, *scope;
    if (!UnpackPair(pair.get(), &loc, &scope)) return -1;
    const PyRef loc_dict = PyRef::Borrow(PyDict_GetItemWithError(index, loc));
    if (!loc_dict) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    const PyRef keys = PyRef::Borrow(PyDict_GetItemWithError(loc_dict.get(), scope));
    if (!keys) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    if (PySet_Discard(keys.get(), key) < 0) return -1;
    if (PySet_GET_SIZE(keys.get()) == 0) {
      if (PyDict_DelItem(loc_dict.get(), scope) < 0) return -1;
      if (PyDict_GET_SIZE(loc_dict.get()) == 0 && PyDict_DelItem(index, loc) < 0) return -1;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

int ScopeKeysDifferenceUpdate(Cache* self, PyObject* keys) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(keys));
  if (!iter) return -1;
  while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (LogKey(self, "Deleting key from {} cache: {}", key.get()) < 0) return -1;
    const PyRef entry = PyRef::Steal(Map().pop(self->_fCache, key.get(), Py_None));
    if (!entry) return -1;
    if (entry.get() == Py_None) continue;
    if (!PyTuple_Check(entry.get()) || PyTuple_GET_SIZE(entry.get()) != 2) return FailAssertion() ? 0 : -1;
    if (DiscardKeysFromKeysForLoc(self, key.get(), PyTuple_GET_ITEM(entry.get(), 1)) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

int InvalidateSingleScopeKey(Cache* self, PyObject* scope_name, PyObject* loc_dict) {
  PyObject* const keys = PyDict_GetItemWithError(loc_dict, scope_name);
  if (!keys) return PyErr_Occurred() ? -1 : 0;
  const PyRef taken = PyRef::Borrow(keys);
  if (PyDict_DelItem(loc_dict, scope_name) < 0) return -1;
  return ScopeKeysDifferenceUpdate(self, taken.get());
}

// Whether "*" is among the names: 1, 0 or -1.
int HasWildcard(PyObject* names) { return PySequence_Contains(names, gState->star.get()); }

// The names (a new list), and in a stub's file the instance scopes built
// from the scopes they name: what read the record of a stub's instance
// scope, put together from its class's and methods' records, is filed
// under the instance scope alone (the engine's instance lists), and a
// change of the class or of a method reaches it so.
PyRef NamesWithTheirInstanceScopes(PyObject* loc, PyObject* names) {
  PyRef list = PyRef::Steal(PySequence_List(names));
  const int stub = list ? IsStubFile(loc) : -1;
  if (stub <= 0) return stub < 0 ? PyRef() : list;
  const PyRef instances = PyRef::Steal(PySet_New(nullptr));
  if (!instances || AddInstanceScopesBuiltFrom(names, instances.get()) < 0) return PyRef();
  // A stub's file changes many scopes at once: the names are looked up as a set.
  const PyRef known = PyAnySet_Check(names) ? PyRef::Borrow(names) : PyRef::Steal(PySet_New(names));
  if (!known) return PyRef();
  const int added = ForEachItem(instances.get(), [&](PyObject* name) {
    const int held = PySet_Contains(known.get(), name);
    return held != 0 ? (held < 0 ? -1 : 0) : PyList_Append(list.get(), name);
  });
  return added < 0 ? PyRef() : list;
}

PyObject* GetDependentKeys(Cache* self, PyObject* loc, PyObject* scope_name_set) {
  if (!PyAnySet_Check(scope_name_set)) {
    vorn::RaiseExpected("set", scope_name_set);
    return nullptr;
  }
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  PyObject* const index = PlainIndex(self);
  PyObject* const loc_dict = index ? PyDict_GetItemWithError(index, loc) : nullptr;
  if (!loc_dict) return PyErr_Occurred() ? nullptr : result.release();
  const PyRef keep = PyRef::Borrow(loc_dict);
  const int all = HasWildcard(scope_name_set);
  if (all < 0) return nullptr;
  PyObject *scope, *keys;
  Py_ssize_t pos = 0;
  if (all) {
    while (PyDict_Next(loc_dict, &pos, &scope, &keys)) {
      if (_PySet_Update(result.get(), keys) < 0) return nullptr;
    }
    return result.release();
  }
  const PyRef names = NamesWithTheirInstanceScopes(loc, scope_name_set);
  if (!names || PyList_Append(names.get(), gState->star.get()) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    keys = PyDict_GetItemWithError(loc_dict, PyList_GET_ITEM(names.get(), i));
    if (!keys) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    if (_PySet_Update(result.get(), keys) < 0) return nullptr;
  }
  return result.release();
}

int InvalidateScopes(Cache* self, PyObject* loc, PyObject* scope_names) {
  if (AssertValid(self) < 0) return -1;
  PyObject* const index = PlainIndex(self);
  if (!index) return -1;
  const PyRef loc_dict = PyRef::Borrow(PyDict_GetItemWithError(index, loc));
  if (!loc_dict) return PyErr_Occurred() ? -1 : 0;
  const int all = HasWildcard(scope_names);
  if (all < 0) return -1;
  if (all) {
    const PyRef key_sets = PyRef::Steal(PyDict_Values(loc_dict.get()));
    if (!key_sets) return -1;
    PyDict_Clear(loc_dict.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(key_sets.get()); ++i) {
      if (ScopeKeysDifferenceUpdate(self, PyList_GET_ITEM(key_sets.get(), i)) < 0) return -1;
    }
    PyObject* const still = PyDict_GetItemWithError(index, loc);
    if (still && PyDict_DelItem(index, loc) < 0) return -1;
    if (!still && PyErr_Occurred()) return -1;
  } else {
    const PyRef names = NamesWithTheirInstanceScopes(loc, scope_names);
    if (!names) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
      if (InvalidateSingleScopeKey(self, PyList_GET_ITEM(names.get(), i), loc_dict.get()) < 0) return -1;
    }
  }
  return AssertValid(self);
}

// Keeps the `count` most recently used entries. A cache that already holds
// no more than `count` loses nothing.
int Trim(Cache* self, int count) {
  const Py_ssize_t n = Map().length(self->_fCache);
  if (n <= count) return 0;
  const Py_ssize_t drop = n - (count > 0 ? count : 0);
  const PyRef keys = PyRef::Steal(PySet_New(nullptr));
  if (!keys) return -1;
  const int walked = rm::WalkChain(self->_fCache, true, [&](rm::CRecencyMapItem* entry) {
    if (PySet_Add(keys.get(), entry->key) < 0) return -1;
    return PySet_GET_SIZE(keys.get()) < drop ? 1 : 0;
  });
  if (walked < 0) return -1;
  return ScopeKeysDifferenceUpdate(self, keys.get());
}

PyObject* LookupInCache(Cache* self, PyObject* key) {
  PyRef entry = PyRef::Steal(Map().get(self->_fCache, key, Py_None, 1));
  if (!entry) return nullptr;
  if (entry.get() == Py_None) return PyTuple_Pack(2, Py_None, kEmptyFrozenset);
  if (vorn::AssertionsEnabled() && !PyTuple_Check(entry.get())) {
    FailAssertion();
    return nullptr;
  }
  return entry.release();
}

// Files key under each of its pairs; each pair is also taken out of
// `dropped` when given. The frozen set cannot change while it is walked; each
// pair is held, as the index's comparisons may run code.
int IndexPairs(Cache* self, PyObject* key, PyObject* deps, PyObject* dropped) {
  Py_ssize_t pos = 0;
  PyObject* item;
  Py_hash_t hash;
  while (_PySet_NextEntry(deps, &pos, &item, &hash)) {
    const PyRef pair = PyRef::Borrow(item);
    PyObject *loc, *scope;
    UnpackPair(pair.get(), &loc, &scope);
    if (IndexKey(self, loc, scope, key) < 0) return -1;
    if (dropped && PySet_Discard(dropped, pair.get()) < 0) return -1;
  }
  return 0;
}

// What follows a key's first entry in the cache: its pairs filed, a trim
// scheduled.
int IndexNewEntry(Cache* self, PyObject* key, PyObject* deps) {
  if (IndexPairs(self, key, deps, nullptr) < 0 || ScheduleIdleTrim(self) < 0) return -1;
  return AssertValid(self);
}

// AddToCache; with `given` (the caller's reference to value, taken over) a
// new entry and the value in it, held by nothing else, are left to the map
// (SetAdopted).
int StoreEntry(Cache* self, PyObject* key, PyObject* value, PyObject* scopes_seen, PyRef given) {
  if (AssertValid(self) < 0) return -1;
  // A frozen set is kept as it is: a copy would hold the same pairs.
  const PyRef deps = PyFrozenSet_CheckExact(scopes_seen) ? PyRef::Borrow(scopes_seen)
                                                         : PyRef::Steal(PyFrozenSet_New(scopes_seen));
  if (!deps) return -1;
  // Every pair is checked before anything changes, so that a bad one leaves
  // the cache and its index as they were.
  {
    Py_ssize_t pos = 0;
    PyObject* pair;
    Py_hash_t hash;
    while (_PySet_NextEntry(deps.get(), &pos, &pair, &hash)) {
      PyObject *loc, *scope;
      if (!UnpackPair(pair, &loc, &scope)) return -1;
      UntrackIfInert(pair);
    }
  }
  UntrackIfInert(deps.get());
  PyRef entry = PyRef::Steal(PyTuple_Pack(2, value, deps.get()));
  if (!entry) return -1;
  UntrackIfInert(entry.get());
  // The entry holds the value from here on: a given value is then held by the
  // entry alone, as the map's adoption asks. A key new to the cache, with
  // nothing to log first, goes in with its one lookup; a key already there
  // takes the comparison below.
  const bool adopt = static_cast<bool>(given);
  given = PyRef();
  if (adopt && OrNone(self->fLogIfInKeyRepr) == Py_None) {
    PyObject* const taken = entry.release();
    const int added = Map().SetAdoptedIfAbsent(self->_fCache, key, taken, 1);
    if (added < 0) return -1;
    if (added) {
      self->fModified = true;
      return IndexNewEntry(self, key, deps.get());
    }
    entry = PyRef::Steal(taken);  // left with us: the key was there
  }
  const PyRef old = PyRef::Steal(Map().get(self->_fCache, key, Py_None, 1));
  if (!old) return -1;
  const bool is_new = old.get() == Py_None;
  if (!is_new) {
    const int same = PyObject_RichCompareBool(old.get(), entry.get(), Py_EQ);
    if (same < 0) return -1;
    if (same) return 0;
  }
  if (LogKey(self, "Setting key in {} cache: {}", key) < 0) return -1;
  self->fModified = true;
  if (adopt) {
    if (Map().SetAdopted(self->_fCache, key, entry.release(), 1) < 0) return -1;
  } else if (Map().Set(self->_fCache, key, entry.get(), 1) < 0) {
    return -1;
  }
  if (is_new) return IndexNewEntry(self, key, deps.get());
  if (!PyTuple_Check(old.get()) || PyTuple_GET_SIZE(old.get()) != 2) return FailAssertion() ? 0 : -1;
  const PyRef dropped = PyRef::Steal(PySet_New(PyTuple_GET_ITEM(old.get(), 1)));
  if (!dropped) return -1;
  if (IndexPairs(self, key, deps.get(), dropped.get()) < 0) return -1;
  if (PySet_GET_SIZE(dropped.get()) && DiscardKeysFromKeysForLoc(self, key, dropped.get()) < 0) return -1;
  return AssertValid(self);
}

int AddToCache(Cache* self, PyObject* key, PyObject* value, PyObject* scopes_seen) {
  return StoreEntry(self, key, value, scopes_seen, PyRef());
}

const api::ScopeDependantCacheOps kOps{ScheduleIdleTrim,
                                       InvalidateSingleScopeKey,
                                       ScopeKeysDifferenceUpdate,
                                       DiscardKeysFromKeysForLoc,
                                       GetDependentKeys,
                                       InvalidateScopes,
                                       Trim,
                                       LookupInCache,
                                       AddToCache,
                                       AssertValid,
                                       AssertValidImpl};

// ---- construction and the script face ----

// The classes whose class signals a watching cache follows, with the
// handler of each.
int ConnectSignals(Cache* self) {
  PyObject* const me = AsObject(self);
  const PyRef analysis = vorn::Import("zorezive.analysis");
  const PyRef manager = analysis ? vorn::Import("zorezive.manager") : PyRef();
  if (!manager) return -1;
  const PyRef factory_class = PyRef::Steal(PyObject_GetAttrString(manager.get(), "CAnalysisFactory"));
  const PyRef analysis_class =
      factory_class ? PyRef::Steal(PyObject_GetAttrString(analysis.get(), "CZoReziveAnalysis")) : PyRef();
  if (!analysis_class) return -1;
  const PyRef import_changed =
      PyRef::Steal(PyObject_GetAttrString(me, "_CScopeDependantCache__CB_ImportResolutionChanged"));
  const PyRef no_args =
      import_changed ? PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "NoArgCallback", "O", import_changed.get()))
                     : PyRef();
  const PyRef logicals = PyRef::Steal(PyObject_GetAttrString(me, "_CScopeDependantCache__CB_ScopeLogicalsModified"));
  const PyRef records = PyRef::Steal(PyObject_GetAttrString(me, "_CScopeDependantCache__CB_NestRecordModified"));
  if (!no_args || !logicals || !records) return -1;
  const struct {
    PyObject* cls;
    const char* signal;
    PyObject* handler;
  } connections[] = {{factory_class.get(), "import-resolution-changed", no_args.get()},
                     {analysis_class.get(), "scope-logicals-modified", logicals.get()},
                     {gState->info_cache_class.get(), "scopes-modified", records.get()}};
  for (const auto& c : connections) {
    const PyRef id = PyRef::Steal(PyObject_CallMethod(c.cls, "class_connect", "sO", c.signal, c.handler));
    const PyRef pair = id ? PyRef::Steal(PyTuple_Pack(2, c.cls, id.get())) : PyRef();
    if (!pair || PyList_Append(self->fClassConnList, pair.get()) < 0) return -1;
  }
  return 0;
}

constexpr vorn::Params kNewParams{"CScopeDependantCache", {"name", "cache_size", "watch_for_changes=True"}, 2};

PyObject* CacheNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* a[3];
  if (!kNewParams.Unpack(args, kwargs, a)) return nullptr;
  if (!vorn::CheckNamedArg(a[0], &PyUnicode_Type, "name", true)) return nullptr;
  const int size = PyLong_Check(a[1]) ? _PyLong_AsInt(a[1]) : -1;
  if (!PyLong_Check(a[1])) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(a[1])->tp_name);
    return nullptr;
  }
  if (size == -1 && PyErr_Occurred()) return nullptr;
  const int watch = a[2] ? PyObject_IsTrue(a[2]) : 1;
  if (watch < 0) return nullptr;
  PyRef obj = PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  Cache* const self = vorn::As<Cache>(obj.get());
  self->ops = &kOps;
  self->_fCache = vorn::As<rm::CRecencyMap>(PyObject_CallNoArgs(AsObject(rm::CRecencyMapType)));
  self->fName = vorn::NewRef(a[0]);
  self->fIdleTrimTag = vorn::NewNone();
  self->fTrimCount = size;
  self->fLogIfInKeyRepr = vorn::NewNone();
  self->_fCacheKeysForLoc = PyDict_New();
  self->fClassConnList = PyList_New(0);
  if (!self->_fCache || !self->_fCacheKeysForLoc || !self->fClassConnList) return nullptr;
  self->fNativeKeysForLoc = new KeyIndex();
  if (watch) {
    if (ConnectSignals(self) < 0) return nullptr;
  } else {
    // The script layer's modules are imported whether or not the cache watches.
    if (!vorn::Import("zorezive.analysis") || !vorn::Import("zorezive.manager")) {
      return nullptr;
    }
  }
  return obj.release();
}

PyObject* PyClear(Cache* self, PyObject*) {
  if (OrNone(self->fLogIfInKeyRepr) != Py_None) {
    const int walked = rm::WalkChain(self->_fCache, false, [&](rm::CRecencyMapItem* entry) {
      return LogKey(self, "Clearing {} cache that contains {}", entry->key) < 0 ? -1 : 1;
    });
    if (walked < 0) return nullptr;
  }
  const PyRef cleared = PyRef::Steal(PyObject_CallMethod(AsObject(self->_fCache), "clear", nullptr));
  if (!cleared) return nullptr;
  PyDict_Clear(self->_fCacheKeysForLoc);
  if (self->fNativeKeysForLoc) self->fNativeKeysForLoc->Clear();
  if (self->fIdleTrimTag != Py_None) {
    const PyRef tag = PyRef::Borrow(self->fIdleTrimTag);
    vorn::SetRef(self->fIdleTrimTag, vorn::NewNone());
    if (!PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "idle_remove", "O", tag.get()))) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* PyDestroy(Cache* self, PyObject*) {
  const PyRef connections = PyRef::Borrow(self->fClassConnList);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(connections.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(connections.get(), i);
    const PyRef done = PyRef::Steal(
        PyObject_CallMethod(PyTuple_GET_ITEM(pair, 0), "class_disconnect", "O", PyTuple_GET_ITEM(pair, 1)));
    if (!done) return nullptr;
  }
  return PyClear(self, nullptr);
}

constexpr vorn::Params kTrimParams{"Trim", {"count"}};

PyObject* PyTrim(Cache* self, PyObject* count) {
  const int n = _PyLong_AsInt(count);
  if (n == -1 && PyErr_Occurred()) return nullptr;
  return NoneOr(self->ops->Trim(self, n));
}

constexpr vorn::Params kLookupParams{"LookupInCache", {"key"}};

PyObject* PyLookupInCache(Cache* self, PyObject* key) { return self->ops->LookupInCache(self, key); }

constexpr vorn::Params kAddParams{"AddToCache", {"key", "value", "scopes_seen"}};

PyObject* PyAddToCache(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kAddParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(self->ops->AddToCache(self, a[0], a[1], a[2]));
}

constexpr vorn::Params kDependentParams{"GetDependentKeys", {"loc", "scope_name_set"}};

PyObject* PyGetDependentKeys(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kDependentParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return self->ops->GetDependentKeys(self, a[0], a[1]);
}

constexpr vorn::Params kInvalidateParams{"InvalidateScopes", {"loc", "scope_names"}};

PyObject* PyInvalidateScopes(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kInvalidateParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(self->ops->InvalidateScopes(self, a[0], a[1]));
}

PyObject* PyIdleTrim(Cache* self, PyObject*) {
  vorn::SetRef(self->fIdleTrimTag, vorn::NewNone());
  if (self->fTrimCount > 0) {
    const int count = static_cast<int>((3LL * self->fTrimCount) / 4);
    if (self->ops->Trim(self, count) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* PyImportResolutionChanged(Cache* self, PyObject*) { return PyClear(self, nullptr); }

constexpr vorn::Params kLogicalsParams{"__CB_ScopeLogicalsModified", {"ana", "scope_names"}};

PyObject* PyScopeLogicalsModified(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kLogicalsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const PyRef loc = PyRef::Steal(PyObject_GetAttrString(a[0], "fLocation"));
  return loc ? NoneOr(self->ops->InvalidateScopes(self, loc.get(), a[1])) : nullptr;
}

constexpr vorn::Params kRecordsParams{"__CB_NestRecordModified", {"info_cache", "changed"}};

// 1 when `changed` is exactly a dict and none of its files is in the reverse
// index (every scope's invalidation would find nothing), 0 when one is, it
// is another mapping, the invalidation is not this class's own or it would
// check the cache first (assertions on), -1.
int NoLocIndexed(Cache* self, PyObject* changed) {
  if (self->ops != &kOps || vorn::AssertionsEnabled() || !PyDict_CheckExact(changed)) return 0;
  PyObject *loc, *scopes;
  for (Py_ssize_t pos = 0; PyDict_Next(changed, &pos, &loc, &scopes);) {
    // Asked of the native index for an inert location (anything else could
    // run a script's code while it is searched); a file is there when any
    // key is filed under it, as in the plain dict.
    if (KeyIndex* const native = self->fNativeKeysForLoc; native && IsInert(loc)) {
      const int held = native->HoldsFile(loc);
      if (held != 0) return held < 0 ? -1 : 0;
      continue;
    }
    PyObject* const index = PlainIndex(self);
    if (!index) return -1;
    if (PyDict_GetItemWithError(index, loc)) return 0;
    if (PyErr_Occurred()) return -1;
  }
  return 1;
}

PyObject* PyNestRecordModified(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kRecordsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int untouched = NoLocIndexed(self, a[1]);
  if (untouched < 0) return nullptr;
  if (untouched) Py_RETURN_NONE;  // none of the files has an entry here: nothing to invalidate
  const PyRef items = PyRef::Steal(PyMapping_Items(a[1]));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(items.get(), i);
    if (self->ops->InvalidateScopes(self, PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMemberDef kMembers[] = {
    vorn::Member<&Cache::fName>("fName", "The cache's name, for log lines."),
    vorn::Member<&Cache::fModified>("fModified", "Set when a new or changed entry is stored."),
    vorn::Member<&Cache::fLogIfInKeyRepr>("fLogIfInKeyRepr",
                                          "When not None, keys whose repr holds it are reported as they change.",
                                          vorn::kWritable),
    vorn::Member<&Cache::_fEnableValidityChecks>("_fEnableValidityChecks",
                                                 "Check the index before and after each change (with assertions on).",
                                                 vorn::kWritable),
    // The private fields read as a script subclass would spell them.
    vorn::Member<&Cache::fIdleTrimTag>("_CScopeDependantCache__fIdleTrimTag", "The pending idle trim's tag, or None."),
    vorn::Member<&Cache::fTrimCount>("_CScopeDependantCache__fTrimCount", "The size limit; 0 or less: never trimmed."),
    vorn::Member<&Cache::fClassConnList>("_CScopeDependantCache__fClassConnList",
                                         "The (class, connection id) pairs to undo on destroy."),
    vorn::Member<&Cache::_fCache>("_fCache", "key -> (value, scopes), most recently used first."),
    vorn::kMembersEnd};


PyGetSetDef kGetSets[] = {
    vorn::GetSet<&vorn::BuiltField<&MakeIndexPlain, &Cache::_fCacheKeysForLoc>>("_fCacheKeysForLoc", "Reverse index: location -> scope name -> keys."),
    vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyDestroy>("destroy", "Remove idle call on destroy"),
    vorn::MethodNoArgs<&PyClear>("Clear", "Clear all values from cache."),
    vorn::MethodO<&PyTrim>(kTrimParams, "Keep the count most recently used entries."),
    vorn::MethodO<&PyLookupInCache>(kLookupParams, "The entry (value, scopes), or (None, frozenset())."),
    vorn::Method<&PyAddToCache>(kAddParams, "Store a value with its scopes."),
    vorn::Method<&PyGetDependentKeys>(kDependentParams, "The keys that depend on these scopes of loc."),
    vorn::Method<&PyInvalidateScopes>(kInvalidateParams, "Drop what depends on these scopes of loc."),
    vorn::MethodNoArgs<&PyIdleTrim>(kIdleTrimName, "Idle callback: trim to three quarters of the size."),
    vorn::MethodNoArgs<&PyImportResolutionChanged>("_CScopeDependantCache__CB_ImportResolutionChanged",
                                                   "Called when how imports resolve changes."),
    vorn::PrivateMethod<&PyScopeLogicalsModified>("CScopeDependantCache", kLogicalsParams,
                                                  "Called when logical lines in a scope changes."),
    vorn::PrivateMethod<&PyNestRecordModified>("CScopeDependantCache", kRecordsParams,
                                               "Called when stored scope records change."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&CacheNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&CacheRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&CacheRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&CacheRefs::Clear>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {Py_tp_getset, kGetSets},
                        vorn::DocSlot("CScopeDependantCache", kNewParams,
                                      "Values cached with the (location, scope name) pairs they were computed from,\n"
                                      "dropped when one of those scopes changes and trimmed in idle time to three\n"
                                      "quarters of cache_size, least recently used first."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestrecord.CScopeDependantCache",
                  .basicsize = sizeof(Cache),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddToCacheGivingUp(ScopeDependantCacheObject* self, PyObject* key, PyObject* value, PyObject* scopes_seen) {
  return StoreEntry(self, key, value, scopes_seen, PyRef::Steal(value));
}

PyObject* PeekInCache(ScopeDependantCacheObject* self, PyObject* key) {
  PyObject* const entry = Map().GetInPlace(self->_fCache, key, 1);
  if (entry && vorn::AssertionsEnabled() && !PyTuple_Check(entry)) {
    FailAssertion();
    return nullptr;
  }
  return entry;
}

int AddScopeDependantCacheClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->cache_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::nestrecord
