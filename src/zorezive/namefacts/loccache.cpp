// CLocationCache: the per-analysis cache of answers about locations that the
// analysis factory would otherwise be asked again and again, emptied each
// time the factory emits "import-resolution-changed".
//
// The per-location and per-name maps are dicts kept in order of use: a hit
// moves its entry to the end and, once a map holds kMapEntryLimit entries,
// adding one drops the least recently used. A dropped answer is asked for
// again on its next use, so a long run keeps the maps bounded without ever
// answering wrongly.
#include <Python.h>

#include <cstddef>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

// The script faces refuse a cache whose __init__ did not run: its maps are
// None until then.
template <>
struct vorn::InitState<zorezive::namefacts_api::LocationCacheObject> {
  static constexpr const char* kClass = "CLocationCache";
  // One map stands for the others: __init__ fills it in the same loop, and LocationCacheClear sets
  // it back to None, so a cleared cache is refused as well.
  static bool Ready(const zorezive::namefacts_api::LocationCacheObject* self) {
    return self->_fImportNameForLoc && PyDict_Check(self->_fImportNameForLoc);
  }
};

namespace zorezive::namefacts {

using api::LocationCacheObject;
using api::LocationCacheOps;
namespace destroyable = vornbase::destroyable_api;

namespace {

// The limit is per map, not for the cache as a whole.
constexpr Py_ssize_t kMapEntryLimit = 10000;

// ---- names ----

// The interned names, kept in the module's state.
const LocCacheNames& Names() { return gState->loc_cache_names; }

// Must succeed before the class is used, since calls to the factory and attribute reads take their
// names from here. It stops at the first string that cannot be made, with the exception set.
bool MakeNames() {
  const struct {
    // A pointer to member, so one loop can fill differently named fields. The field and its text
    // may differ, as with union_ for "union", which is a C++ keyword.
    PyRef LocCacheNames::*slot;
    const char* text;
  } rows[] = {
      {&LocCacheNames::FindBuiltinMod, "FindBuiltinMod"},
      {&LocCacheNames::GetAllLocsForName, "GetAllLocsForName"},
      {&LocCacheNames::GetTypingLocations, "GetTypingLocations"},
      {&LocCacheNames::IsStdlibModule, "IsStdlibModule"},
      {&LocCacheNames::IsSitePackagesModule, "IsSitePackagesModule"},
      {&LocCacheNames::GetImportNameForLocation, "GetImportNameForLocation"},
      {&LocCacheNames::GetPrimaryLocation, "GetPrimaryLocation"},
      {&LocCacheNames::GetSecondaryLocations, "GetSecondaryLocations"},
      {&LocCacheNames::ListAllModuleNamesInDir, "ListAllModuleNamesInDir"},
      {&LocCacheNames::fPyConfig, "fPyConfig"},
      {&LocCacheNames::version_triple, "version_triple"},
      {&LocCacheNames::connect_while_alive, "connect_while_alive"},
      {&LocCacheNames::fLocation, "fLocation"},
      {&LocCacheNames::fLocalName, "fLocalName"},
      {&LocCacheNames::fUrl, "fUrl"},
      {&LocCacheNames::fAnalysisFactory, "fAnalysisFactory"},
      {&LocCacheNames::GetParentDir, "GetParentDir"},
      {&LocCacheNames::union_, "union"},
      {&LocCacheNames::discard, "discard"},
      {&LocCacheNames::types, "types"},
      {&LocCacheNames::init, "__init__"},
      {&LocCacheNames::import_resolution_changed, "import-resolution-changed"},
      {&LocCacheNames::cb_import_resolution_changed, "_CB_ImportResolutionChanged"},
      {&LocCacheNames::NoArgCallback, "NoArgCallback"},
      {&LocCacheNames::nestrecord, "nestrecord"},
      {&LocCacheNames::CreateImplicitPackageInfo, "CreateImplicitPackageInfo"},
      {&LocCacheNames::bytes_type, "bytes|0|"},
      {&LocCacheNames::str_type, "str|0|"},
      {&LocCacheNames::unicode_type, "unicode|0|"},
      {&LocCacheNames::any_str_2, "TypeVar|0|['AnyStr',str,unicode]"},
      {&LocCacheNames::any_str_3, "TypeVar|0|['AnyStr',bytes,str]"},
      {&LocCacheNames::basestring, "basestring|0|"},
  };
  LocCacheNames& names = gState->loc_cache_names;
  for (const auto& row : rows) {
    names.*row.slot = vorn::Interned(row.text);
    if (!(names.*row.slot)) return false;
  }
  return true;
}

// ---- fields ----

// Every own field, in declaration order: the collector's recipe over
// CDestroyable (the base's own slots handle its part) and the list the
// constructor and the clear fill with None.
template <PyObject* LocationCacheObject::*... Fields>
struct FieldList {
  using Refs = vorn::RefFieldsOver<LocationCacheObject, vorn::BoundBase<&destroyable::CDestroyableType>, Fields...>;
  // The same field pack feeds both the collector's recipe and this list, so a field added to
  // CacheFields is traversed, initialised and cleared together. A field left out would miss all
  // three.
  static constexpr PyObject* LocationCacheObject::*kAll[] = {Fields...};
};

using CacheFields = FieldList<
    &LocationCacheObject::fAnalysisFactory, &LocationCacheObject::_fBuiltinLoc, &LocationCacheObject::_fAllBuiltinLocs,
    &LocationCacheObject::_fTypesLoc, &LocationCacheObject::_fAllTypesLocs, &LocationCacheObject::_fTypingLoc,
    &LocationCacheObject::_fAllTypingLocs, &LocationCacheObject::_fPyiTypingLocs,
    &LocationCacheObject::_fIsPyiLocationCache, &LocationCacheObject::_fIsStdlibModuleCache,
    &LocationCacheObject::_fIsSitePackagesModuleCache, &LocationCacheObject::_fImportNameForLoc,
    &LocationCacheObject::_fPrimaryLocForImportName, &LocationCacheObject::_fImportNamesInPackageCache,
    &LocationCacheObject::_fImplicitPackageInfoCache, &LocationCacheObject::_fPrimaryLocationCache,
    &LocationCacheObject::_fSecondaryLocationsCache, &LocationCacheObject::_fBuiltinTypeInstanceSingleResolvedCache,
    &LocationCacheObject::fBytesSingleResolved, &LocationCacheObject::fStrSingleResolved,
    &LocationCacheObject::fUnicodeSingleResolved, &LocationCacheObject::fAnyStrSingleResolved,
    &LocationCacheObject::fBaseStringSingleResolved, &LocationCacheObject::fAllStringSingleResolveds,
    &LocationCacheObject::_fPythonVersionTriple>;
using LocationCacheRefs = CacheFields::Refs;
constexpr auto& kFields = CacheFields::kAll;

// The ten maps, in the order the reset empties them.
constexpr PyObject* LocationCacheObject::*kMaps[] = {
    &LocationCacheObject::_fIsPyiLocationCache,        &LocationCacheObject::_fIsStdlibModuleCache,
    &LocationCacheObject::_fIsSitePackagesModuleCache, &LocationCacheObject::_fImportNameForLoc,
    &LocationCacheObject::_fPrimaryLocForImportName,   &LocationCacheObject::_fImportNamesInPackageCache,
    &LocationCacheObject::_fImplicitPackageInfoCache,  &LocationCacheObject::_fPrimaryLocationCache,
    &LocationCacheObject::_fSecondaryLocationsCache,   &LocationCacheObject::_fBuiltinTypeInstanceSingleResolvedCache,
};

// The standard-module location fields and the resolved-symbol fields that a
// reset returns to None.
constexpr PyObject* LocationCacheObject::*kLocationFields[] = {
    &LocationCacheObject::_fBuiltinLoc,    &LocationCacheObject::_fAllBuiltinLocs, &LocationCacheObject::_fTypingLoc,
    &LocationCacheObject::_fAllTypingLocs, &LocationCacheObject::_fPyiTypingLocs,  &LocationCacheObject::_fTypesLoc,
    &LocationCacheObject::_fAllTypesLocs,
};
// fAllStringSingleResolveds is not listed because it is a set: the reset empties it in place and
// does not turn it into None.
constexpr PyObject* LocationCacheObject::*kResolvedFields[] = {
    &LocationCacheObject::fBytesSingleResolved,      &LocationCacheObject::fStrSingleResolved,
    &LocationCacheObject::fUnicodeSingleResolved,    &LocationCacheObject::fAnyStrSingleResolved,
    &LocationCacheObject::fBaseStringSingleResolved,
};

// Stores a new reference in a field, releasing the old value afterwards.
void Set(LocationCacheObject* self, PyObject* LocationCacheObject::*field, PyObject* owned) {
  vorn::SetRef(self->*field, owned);
}
void SetNone(LocationCacheObject* self, PyObject* LocationCacheObject::*field) { Set(self, field, vorn::NewNone()); }
// Passes a failed call through: a null answer gives -1 and leaves the exception of that call in
// place.
int Truth(PyObject* answer) { return answer ? PyObject_IsTrue(answer) : -1; }
// Turns the C API's negative error results into kTruthFailed, the code that TruthObject and the
// callers in this module look for.
int TruthResult(int truth) { return truth < 0 ? kTruthFailed : truth; }

// ---- maps kept in order of use ----

// The stored answer for key, moved to the most recently used end; an empty
// PyRef when there is none (or it is None: a None answer is not kept), with
// *failed set on an error.
PyRef Recall(PyObject* map, PyObject* key, bool* failed) {
  *failed = false;
  // The result is borrowed from the map. A null can mean a missing key or an error, such as a key
  // that cannot be hashed, so the pending exception is checked.
  PyObject* const found = PyDict_GetItemWithError(map, key);
  if (!found) {
    *failed = PyErr_Occurred() != nullptr;
    return PyRef();
  }
  if (found == Py_None) return PyRef();
  // Own the answer before touching the map: the delete below may drop the map's reference, which
  // could be the last one.
  PyRef value = PyRef::Borrow(found);
  // Dicts iterate in insertion order, which serves as the order of use here. With keys a, b, c a
  // hit on a leaves b, c, a, so the first key is the one used longest ago.
  const Py_ssize_t n = PyDict_GET_SIZE(map);
  // Moving to the end is a delete and an insert; a map of one entry needs none.
  if (n > 1 && (PyDict_DelItem(map, key) < 0 || PyDict_SetItem(map, key, value.get()) < 0)) {
    *failed = true;
    return PyRef();
  }
  return value;
}

// Stores value under key, dropping the least recently used entries while the
// map is full. 0 or -1.
int Remember(PyObject* map, PyObject* key, PyObject* value) {
  // Looked up afresh, because the computation that ran since Recall may have stored the same key.
  // A key already present is overwritten without dropping an entry, as the map does not grow.
  const int present = PyDict_Contains(map, key);
  if (present < 0) return -1;
  // With 10000 entries and a new key the first entry goes, leaving 9999, and the insert brings the
  // map back to 10000.
  while (!present && PyDict_GET_SIZE(map) >= kMapEntryLimit) {
    Py_ssize_t pos = 0;
    PyObject* oldest = nullptr;
    PyObject* unused = nullptr;
    if (!PyDict_Next(map, &pos, &oldest, &unused)) break;
    // PyDict_Next gives a borrowed key. Holding a reference keeps it alive while the delete
    // removes the map's own.
    const PyRef keep = PyRef::Borrow(oldest);
    if (PyDict_DelItem(map, keep.get()) < 0) return -1;
  }
  return PyDict_SetItem(map, key, value);
}

// ---- asking the factory ----

PyRef Ask(LocationCacheObject* self, PyObject* name) {
  // An empty result means the factory's method raised, and the exception is left for the caller to
  // return.
  return PyRef::Steal(PyObject_CallMethodNoArgs(self->fAnalysisFactory, name));
}
PyRef Ask(LocationCacheObject* self, PyObject* name, PyObject* arg) {
  return PyRef::Steal(PyObject_CallMethodOneArg(self->fAnalysisFactory, name, arg));
}
// GetAllLocsForName(name, None, False).
PyRef AllLocsForName(LocationCacheObject* self, PyObject* name) {
  return PyRef::Steal(PyObject_CallMethodObjArgs(self->fAnalysisFactory, Names().GetAllLocsForName.get(), name, Py_None,
                                                 Py_False, nullptr));
}

// ---- standard module locations ----

// A sequence's first item and the set of its items, or empty PyRefs for an
// empty sequence. False on an error.
bool FirstAndSet(PyObject* locs, PyRef* first, PyRef* all) {
  // Needs a sized sequence, since item 0 is read by index. The result must also be iterable with
  // hashable items for the set.
  const Py_ssize_t n = PyObject_Size(locs);
  if (n < 0) return false;
  // Succeeds with first and all still empty, which the callers test to tell "no such module" from
  // an error.
  if (n == 0) return true;
  *first = PyRef::Steal(PySequence_GetItem(locs, 0));
  if (!*first) return false;
  *all = PyRef::Steal(PySet_New(locs));
  return static_cast<bool>(*all);
}

// Asks for the builtins module, stores its own location, then gathers the other locations known
// under its local name. Returns 0 even when the module is unknown, so callers look at the fields
// and not at the result to learn whether something was found.
int FetchBuiltinLocs(LocationCacheObject* self) {
  const PyRef mod = Ask(self, Names().FindBuiltinMod.get());
  if (!mod) return kTruthFailed;
  // The fields are left as they stand. If they are still None, the next question asks the factory
  // again.
  if (mod.get() == Py_None) return 0;
  PyObject* const location = PyObject_GetAttr(mod.get(), Names().fLocation.get());
  if (!location) return kTruthFailed;
  // Stored before the set is complete. If a later step fails, _fAllBuiltinLocs is not replaced,
  // and while it is None IsBuiltinLoc runs this fetch again.
  Set(self, &LocationCacheObject::_fBuiltinLoc, location);
  const PyRef local_name = PyRef::Steal(PyObject_GetAttr(mod.get(), Names().fLocalName.get()));
  const PyRef locs = local_name ? AllLocsForName(self, local_name.get()) : PyRef();
  PyRef all = locs ? PyRef::Steal(PySet_New(locs.get())) : PyRef();
  // The main location is added by hand because the lookup by name need not list it; IsBuiltinLoc
  // must accept what GetBuiltinLoc returns.
  if (!all || PySet_Add(all.get(), self->_fBuiltinLoc) < 0) return kTruthFailed;
  Set(self, &LocationCacheObject::_fAllBuiltinLocs, all.release());
  return 0;
}

// Takes the first location as the main one: for [a, b] the fields become a and {a, b}.
int FetchTypesLocs(LocationCacheObject* self) {
  const PyRef locs = AllLocsForName(self, Names().types.get());
  PyRef first;
  PyRef all;
  if (!locs || !FirstAndSet(locs.get(), &first, &all)) return kTruthFailed;
  // With no location found both fields go back to None, which also makes the next question fetch
  // again.
  Set(self, &LocationCacheObject::_fTypesLoc, first ? first.release() : vorn::NewNone());
  Set(self, &LocationCacheObject::_fAllTypesLocs, all ? all.release() : vorn::NewNone());
  return 0;
}

// The locations of locs whose URL ends with ".pyi", as a new set.
PyRef PyiLocations(PyObject* locs) {
  PyRef pyi = PyRef::Steal(PySet_New(nullptr));
  const PyRef it = pyi ? PyRef::Steal(PyObject_GetIter(locs)) : PyRef();
  if (!it) return PyRef();
  // PyIter_Next returns a new reference; wrapping it at once releases it on the early returns too.
  while (PyObject* const raw = PyIter_Next(it.get())) {
    const PyRef loc = PyRef::Steal(raw);
    const PyRef url = PyRef::Steal(PyObject_GetAttr(loc.get(), Names().fUrl.get()));
    if (!url) return PyRef();
    // The last argument 1 asks for a match at the end. The result is 1 or 0, or -1 with an
    // exception when fUrl is not a str.
    const Py_ssize_t tail = PyUnicode_Tailmatch(url.get(), gState->pyi_suffix.get(), 0, PY_SSIZE_T_MAX, 1);
    if (tail < 0 || (tail && PySet_Add(pyi.get(), loc.get()) < 0)) return PyRef();
  }
  // A null from PyIter_Next means either the end or an error, so the exception state decides
  // whether the set is complete.
  return PyErr_Occurred() ? PyRef() : pyi;
}

// One question to the factory fills three fields: the main location, the set of locations and the
// subset that are stubs. The subset may be an empty set, which differs from None: empty means that
// typing is known but has no stub.
int FetchTypingLocs(LocationCacheObject* self) {
  const PyRef locs = Ask(self, Names().GetTypingLocations.get());
  PyRef first;
  PyRef all;
  if (!locs || !FirstAndSet(locs.get(), &first, &all)) return kTruthFailed;
  // Nothing was found, so the three fields are cleared together and no stub set of an earlier
  // answer outlives its typing location.
  if (!first) {
    SetNone(self, &LocationCacheObject::_fTypingLoc);
    SetNone(self, &LocationCacheObject::_fAllTypingLocs);
    SetNone(self, &LocationCacheObject::_fPyiTypingLocs);
    return 0;
  }
  Set(self, &LocationCacheObject::_fTypingLoc, first.release());
  Set(self, &LocationCacheObject::_fAllTypingLocs, all.release());
  PyRef pyi = PyiLocations(locs.get());
  if (!pyi) return kTruthFailed;
  Set(self, &LocationCacheObject::_fPyiTypingLocs, pyi.release());
  return 0;
}

using Fetch = int (*)(LocationCacheObject*);

// A main-location field, fetched when it is None.
PyObject* MainLoc(LocationCacheObject* self, PyObject* LocationCacheObject::*field, Fetch fetch) {
  // None doubles as "not fetched yet" and "not found", so an unknown module is asked for on each
  // call until the factory knows it.
  if (self->*field == Py_None && fetch(self) < 0) return nullptr;
  // Read again after the fetch, which may have replaced the field. The caller gets a new
  // reference; the cache keeps its own.
  return vorn::NewRef(self->*field);
}

// Membership in an all-locations set, fetched when it is None.
int InLocs(LocationCacheObject* self, PyObject* LocationCacheObject::*field, Fetch fetch, PyObject* loc) {
  if (self->*field == Py_None && fetch(self) < 0) return kTruthFailed;
  // Still None after a successful fetch: the module is unknown, so no location can belong to it.
  if (self->*field == Py_None) return 0;
  // Membership goes by hash and equality, not identity, so loc must be hashable or the answer is
  // an error.
  return TruthResult(PySet_Contains(self->*field, loc));
}

PyObject* GetBuiltinLocOp(LocationCacheObject* self) {
  return MainLoc(self, &LocationCacheObject::_fBuiltinLoc, FetchBuiltinLocs);
}
int IsBuiltinLoc(LocationCacheObject* self, PyObject* loc) {
  return InLocs(self, &LocationCacheObject::_fAllBuiltinLocs, FetchBuiltinLocs, loc);
}
PyObject* GetTypesLoc(LocationCacheObject* self) {
  return MainLoc(self, &LocationCacheObject::_fTypesLoc, FetchTypesLocs);
}
int IsTypesLoc(LocationCacheObject* self, PyObject* loc) {
  return InLocs(self, &LocationCacheObject::_fAllTypesLocs, FetchTypesLocs, loc);
}
PyObject* GetTypingLoc(LocationCacheObject* self) {
  return MainLoc(self, &LocationCacheObject::_fTypingLoc, FetchTypingLocs);
}
int IsTypingLoc(LocationCacheObject* self, PyObject* loc) {
  return InLocs(self, &LocationCacheObject::_fAllTypingLocs, FetchTypingLocs, loc);
}

// Checks _fTypingLoc and not the stub set, since the main location tells whether typing has been
// fetched.
PyObject* GetTypingPyiLoc(LocationCacheObject* self) {
  if (self->_fTypingLoc == Py_None && FetchTypingLocs(self) < 0) return nullptr;
  PyObject* const pyi = self->_fPyiTypingLocs;
  // An unknown typing module and a typing module without stubs both give None.
  if (pyi == Py_None || PySet_GET_SIZE(pyi) == 0) return vorn::NewNone();
  const PyRef it = PyRef::Steal(PyObject_GetIter(pyi));
  // Takes whichever member the set yields first, so with several stubs the choice follows no
  // defined order. The set is not empty here, so a null result means an error.
  return it ? PyIter_Next(it.get()) : nullptr;
}

int IsTypingPyiLoc(LocationCacheObject* self, PyObject* loc) {
  return InLocs(self, &LocationCacheObject::_fPyiTypingLocs, FetchTypingLocs, loc);
}

// ---- per-location answers ----

// The answer stored under key in the map field, else compute(key) stored
// and returned. A None answer is returned but not kept.
template <class Compute>
PyObject* Answer(LocationCacheObject* self, PyObject* LocationCacheObject::*map, PyObject* key, Compute&& compute) {
  // The path shared by the map-backed questions: look up, else compute, store and return a new
  // reference. A hit does not call compute. Keys are compared by equality, so two equal locations
  // share one entry.
  bool failed = false;
  PyRef stored = Recall(self->*map, key, &failed);
  if (failed) return nullptr;
  if (stored) return stored.release();
  PyRef value = compute();
  // None is passed back but left out of the map, so the factory is asked again next time and a
  // module that turns up later is noticed. A failed store loses the answer and returns the error.
  if (!value || (value.get() != Py_None && Remember(self->*map, key, value.get()) < 0)) return nullptr;
  return value.release();
}

// A truth answer of the same pattern, stored as a bool.
template <class Compute>
int TruthAnswer(LocationCacheObject* self, PyObject* LocationCacheObject::*map, PyObject* key, Compute&& compute) {
  // False is stored as Py_False, which is not None, so negative answers are kept just like
  // positive ones and do not go back to the factory.
  const PyRef answer = PyRef::Steal(Answer(self, map, key, [&]() -> PyRef {
    const int truth = compute();
    // An empty PyRef tells Answer that the computation failed; nothing is stored then and the
    // exception stays set.
    return truth < 0 ? PyRef() : PyRef::Borrow(truth ? Py_True : Py_False);
  }));
  return answer ? TruthResult(PyObject_IsTrue(answer.get())) : kTruthFailed;
}

// Goes by the ending of fUrl and does not ask the factory: "a/b.pyi" is true and "a/b.py" false.
// The answer is kept under loc itself, so a later change of its fUrl is not seen before a reset.
int IsPyiLocation(LocationCacheObject* self, PyObject* loc) {
  return TruthAnswer(self, &LocationCacheObject::_fIsPyiLocationCache, loc, [&] {
    const PyRef url = PyRef::Steal(PyObject_GetAttr(loc, Names().fUrl.get()));
    if (!url) return -1;
    const Py_ssize_t tail = PyUnicode_Tailmatch(url.get(), gState->pyi_suffix.get(), 0, PY_SSIZE_T_MAX, 1);
    return tail < 0 ? -1 : static_cast<int>(tail);
  });
}

int IsStdlibModule(LocationCacheObject* self, PyObject* loc) {
  // The temporary PyRef lives until the end of the full expression, so Truth reads a live object.
  return TruthAnswer(self, &LocationCacheObject::_fIsStdlibModuleCache, loc,
                     [&] { return Truth(Ask(self, Names().IsStdlibModule.get(), loc).get()); });
}

int IsSitePackagesModule(LocationCacheObject* self, PyObject* loc) {
  return TruthAnswer(self, &LocationCacheObject::_fIsSitePackagesModuleCache, loc,
                     [&] { return Truth(Ask(self, Names().IsSitePackagesModule.get(), loc).get()); });
}

PyObject* GetImportNameForLoc(LocationCacheObject* self, PyObject* loc) {
  return Answer(self, &LocationCacheObject::_fImportNameForLoc, loc,
                [&] { return Ask(self, Names().GetImportNameForLocation.get(), loc); });
}

PyObject* GetPrimaryLocation(LocationCacheObject* self, PyObject* loc) {
  return Answer(self, &LocationCacheObject::_fPrimaryLocationCache, loc,
                [&] { return Ask(self, Names().GetPrimaryLocation.get(), loc); });
}

PyObject* GetSecondaryLocations(LocationCacheObject* self, PyObject* primary_loc) {
  return Answer(self, &LocationCacheObject::_fSecondaryLocationsCache, primary_loc, [&]() -> PyRef {
    PyRef locs = Ask(self, Names().GetSecondaryLocations.get(), primary_loc);
    // An exact list is kept as it came. Other results are copied into a list, so what is stored
    // and returned has one type.
    if (!locs || PyList_CheckExact(locs.get())) return locs;
    return PyRef::Steal(PySequence_List(locs.get()));
  });
}

// Keyed by the import name and not by a location, unlike the other questions to the factory around
// it.
PyObject* GetPrimaryLocForImportName(LocationCacheObject* self, PyObject* name) {
  return Answer(self, &LocationCacheObject::_fPrimaryLocForImportName, name, [&]() -> PyRef {
    const PyRef locs = AllLocsForName(self, name);
    if (!locs) return PyRef();
    const Py_ssize_t n = PyObject_Size(locs.get());
    if (n < 0) return PyRef();
    // No location gives None, which Answer does not store, so the name is looked up again on its
    // next use.
    return n == 0 ? PyRef::Borrow(Py_None) : PyRef::Steal(PySequence_GetItem(locs.get(), 0));
  });
}

// Compares identity and not equality: two equal but separate location objects count as different.
// Both lookups go through the cache, so loc1 and loc2 can each add an entry to the map.
int ArePrimaryLocsEquivalent(LocationCacheObject* self, PyObject* loc1, PyObject* loc2) {
  const PyRef p1 = PyRef::Steal(GetPrimaryLocation(self, loc1));
  if (!p1) return kTruthFailed;
  const PyRef p2 = PyRef::Steal(GetPrimaryLocation(self, loc2));
  if (!p2) return kTruthFailed;
  return p1.get() == p2.get();
}

// ---- interpreter version ----

PyObject* GetPythonVersionTriple(LocationCacheObject* self) {
  // Answers from the field once a version is known. While it is None the factory's configuration
  // is read on each call, so a version set later is picked up.
  if (self->_fPythonVersionTriple != Py_None) return vorn::NewRef(self->_fPythonVersionTriple);
  const PyRef config = PyRef::Steal(PyObject_GetAttr(self->fAnalysisFactory, Names().fPyConfig.get()));
  PyRef triple = config ? PyRef::Steal(PyObject_GetAttr(config.get(), Names().version_triple.get())) : PyRef();
  if (!triple) return nullptr;
  // Checked before storing, so the field holds None or an exact tuple. GetPythonMajorVersion
  // relies on that when it reads the items without checks.
  if (triple.get() != Py_None && !PyTuple_CheckExact(triple.get())) {
    vorn::RaiseExpected("tuple", triple.get());
    return nullptr;
  }
  Set(self, &LocationCacheObject::_fPythonVersionTriple, triple.NewRef());
  return triple.release();
}

// For a triple (3, 11, 4) the answer is 3. No version set gives 0, a valid answer that callers
// must tell apart from kTruthFailed.
int GetPythonMajorVersion(LocationCacheObject* self) {
  if (self->_fPythonVersionTriple == Py_None) {
    const PyRef triple = PyRef::Steal(GetPythonVersionTriple(self));
    if (!triple) return kTruthFailed;
  }
  // Read from the field instead of the returned reference: GetPythonVersionTriple stores its
  // result there, so both paths meet here.
  PyObject* const triple = self->_fPythonVersionTriple;
  if (triple == Py_None) return 0;
  if (PyTuple_GET_SIZE(triple) == 0) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return kTruthFailed;
  }
  const long major = PyLong_AsLong(PyTuple_GET_ITEM(triple, 0));
  if (major == -1 && PyErr_Occurred()) return kTruthFailed;
  return static_cast<int>(major);
}

// ---- package members ----

// Whether the URL's last component is "__init__", ".", then an extension
// without a "." (possibly empty).
bool IsInitUrl(std::string_view url) {
  const size_t dot = url.rfind('.');
  const size_t slash = url.rfind('/');
  // Without this test the npos values would enter the size arithmetic below.
  if (dot == std::string_view::npos || slash == std::string_view::npos) return false;
  constexpr std::string_view kInit = "__init__";
  // For "/pkg/__init__.py" slash is 4 and dot is 13; the gap of 9 equals the 8 letters of the name
  // plus 1, and the text between matches. "/pkg/__init__.a.so" fails, as its last dot is too far
  // away. The first test also keeps the subtraction of unsigned values from wrapping when the last
  // dot stands before the slash.
  return slash + 1 < dot && dot - slash == kInit.size() + 1 && url.substr(slash + 1, kInit.size()) == kInit;
}

// (first, second) of a result that must hold exactly two items, as unpacking
// a pair checks. False with ValueError (or the iteration's error) set.
bool UnpackPair(PyObject* result, PyRef* first, PyRef* second) {
  // Any iterable is accepted and copied into a tuple, so the size and the items are read from
  // something that cannot change. first and second take references of their own, as the tuple goes
  // away on return.
  const PyRef items = PyRef::Steal(PySequence_Tuple(result));
  if (!items) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  if (n > 2) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    return false;
  }
  if (n < 2) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
    return false;
  }
  *first = PyRef::Borrow(PyTuple_GET_ITEM(items.get(), 0));
  *second = PyRef::Borrow(PyTuple_GET_ITEM(items.get(), 1));
  return true;
}

// Asks the factory for the names in the init file's directory, which come as a pair, and joins
// both halves into one list. The names pass through a set, so duplicates vanish and the order of
// the list is not defined.
PyRef ModuleNamesInPackage(LocationCacheObject* self, PyObject* init_loc) {
  const PyRef url = PyRef::Steal(PyObject_GetAttr(init_loc, Names().fUrl.get()));
  Utf8Text text;
  if (!url || !GetUtf8Text(url.get(), &text)) return PyRef();
  // A missing URL or a file that is not an init file gives an empty list, not an error. Being a
  // real answer, it is stored, so the same location is not examined twice.
  if (!text.data || !IsInitUrl(text.view())) return PyRef::Steal(PyList_New(0));
  const PyRef dir = PyRef::Steal(PyObject_CallMethodOneArg(init_loc, Names().GetParentDir.get(), Py_True));
  const PyRef found = dir ? Ask(self, Names().ListAllModuleNamesInDir.get(), dir.get()) : PyRef();
  PyRef first;
  PyRef second;
  if (!found || !UnpackPair(found.get(), &first, &second)) return PyRef();
  const PyRef all = PyRef::Steal(PyObject_CallMethodOneArg(first.get(), Names().union_.get(), second.get()));
  // discard returns None, so the result matters only as a sign of success; the names are in all.
  // The init file itself must not count as a member of its package.
  const PyRef discarded =
      all ? PyRef::Steal(PyObject_CallMethodOneArg(all.get(), Names().discard.get(), Names().init.get())) : PyRef();
  return discarded ? PyRef::Steal(PySequence_List(all.get())) : PyRef();
}

// Follows the same steps as Answer, but the computed value is a list and so is stored without a
// test for None. The caller receives the stored list itself, not a copy, and must not change it.
PyObject* GetImportNamesInPackage(LocationCacheObject* self, PyObject* init_loc) {
  bool failed = false;
  PyRef stored = Recall(self->_fImportNamesInPackageCache, init_loc, &failed);
  if (failed) return nullptr;
  if (stored) return stored.release();
  PyRef names = ModuleNamesInPackage(self, init_loc);
  if (!names || Remember(self->_fImportNamesInPackageCache, init_loc, names.get()) < 0) return nullptr;
  return names.release();
}

PyObject* GetImplicitPackageInfo(LocationCacheObject* self, PyObject* init_loc) {
  // Goes through the cached names, so both maps can gain an entry from a single call.
  const PyRef names = PyRef::Steal(GetImportNamesInPackage(self, init_loc));
  if (!names) return nullptr;
  if (!PyList_Check(names.get())) {  // a stored answer a caller replaced
    vorn::RaiseExpected("list", names.get());
    return nullptr;
  }
  // A package without other modules gets None before the second map is touched. Any file that is
  // not an init file ends here as well.
  if (PyList_GET_SIZE(names.get()) == 0) return vorn::NewNone();
  return Answer(self, &LocationCacheObject::_fImplicitPackageInfoCache, init_loc, [&]() -> PyRef {
    // nestrecord binds to namefacts, not the reverse: it is found through the
    // package when asked for, and must be loaded by then.
    const PyRef nestrecord = PyRef::Steal(PyObject_GetAttr(gState->zorezive.get(), Names().nestrecord.get()));
    const PyRef create = nestrecord
                             ? PyRef::Steal(PyObject_GetAttr(nestrecord.get(), Names().CreateImplicitPackageInfo.get()))
                             : PyRef();
    return create ? PyRef::Steal(PyObject_CallFunctionObjArgs(create.get(), init_loc, names.get(), nullptr)) : PyRef();
  });
}

// ---- builtin string meanings ----

PyObject* GetBuiltinTypeInstanceSingleResolved(LocationCacheObject* self, PyObject* name) {
  // The builtins location is part of the result, so it is settled first. While it is unknown the
  // answer is None and nothing is stored, which lets a later call succeed.
  const PyRef bl = PyRef::Steal(GetBuiltinLocOp(self));
  if (!bl) return nullptr;
  if (bl.get() == Py_None) return vorn::NewNone();
  const PyRef text = AsText(name);
  // The name is normalised before it serves as the key, so names that normalise to the same text
  // share one entry. The record below is built from this form too.
  const PyRef key = text ? PyRef::Steal(EnsureScopeNameIndicies(text.get())) : PyRef();
  if (!key) return nullptr;
  return Answer(self, &LocationCacheObject::_fBuiltinTypeInstanceSingleResolvedCache, key.get(), [&]() -> PyRef {
    const PyRef ibytes = PyRef::Steal(BuildLiteralInfo(key.get(), Py_None));
    if (!ibytes) return PyRef();
    return PyRef::Steal(
        reinterpret_cast<PyObject*>(SingleResolvedInfo(ibytes.get(), bl.get(), gState->empty.get(), Py_None)));
  });
}

// The typed-literal meaning of an instance of a builtin string type: ":t",
// the indexed type name and ":" in the builtins location's top level.
PyRef StringMeaning(PyObject* bl, PyObject* type_name) {
  // Encoded explicitly because the format below takes C strings; name must stay alive until the
  // bytes are built.
  const PyRef name = PyRef::Steal(PyUnicode_AsUTF8String(type_name));
  if (!name) return PyRef();
  // For the type name "str|0|" this gives ":tstr|0|:". Both outer parts are constants set by
  // DefineConstants, which therefore has to run before the first call.
  const PyRef ibytes =
      PyRef::Steal(PyBytes_FromFormat("%s%s%s", PyBytes_AS_STRING(kTypedLiteralPrefix), PyBytes_AS_STRING(name.get()),
                                      PyBytes_AS_STRING(kClassInstanceSuffix)));
  if (!ibytes) return PyRef();
  return PyRef::Steal(reinterpret_cast<PyObject*>(SingleResolvedInfo(ibytes.get(), bl, gState->empty.get(), Py_None)));
}

// Makes the string meanings that are still None and keeps the others, so a call after a partial
// failure resumes where it stopped. Returns 1 when done, 0 while the builtins or typing location
// is unknown, and kTruthFailed on an error.
int FetchSingleResolveds(LocationCacheObject* self) {
  const PyRef bl = PyRef::Steal(GetBuiltinLocOp(self));
  if (!bl) return kTruthFailed;
  const PyRef tl = PyRef::Steal(GetTypingLoc(self));
  if (!tl) return kTruthFailed;
  // Both locations are needed, typing for AnyStr and builtins for the rest. Stopping here leaves
  // the fields at None, so a later call can try again.
  if (bl.get() == Py_None || tl.get() == Py_None) return 0;
  const struct {
    PyObject* LocationCacheObject::*field;
    PyObject* type_name;
  } strings[] = {{&LocationCacheObject::fBytesSingleResolved, Names().bytes_type.get()},
                 {&LocationCacheObject::fStrSingleResolved, Names().str_type.get()},
                 {&LocationCacheObject::fUnicodeSingleResolved, Names().unicode_type.get()}};
  for (const auto& s : strings) {
    if (self->*s.field != Py_None) continue;
    PyRef value = StringMeaning(bl.get(), s.type_name);
    // Added to the set before the field is stored. A field that is not None thus has its meaning
    // in the set; the other order could leave it out after a failed add, and the skip above would
    // then hide that.
    if (!value || PySet_Add(self->fAllStringSingleResolveds, value.get()) < 0) return kTruthFailed;
    Set(self, s.field, value.release());
  }
  if (self->fAnyStrSingleResolved == Py_None) {
    const int major = GetPythonMajorVersion(self);
    if (major == kTruthFailed) return kTruthFailed;
    const PyRef typing = PyRef::Steal(GetTypingLoc(self));
    // Only major version 2 takes the str and unicode form. An unset version gives 0 and so takes
    // the bytes and str form, like version 3. This meaning is not added to
    // fAllStringSingleResolveds.
    PyObject* const value = typing ? CreateSingleResolvedForInstance(
                                         typing.get(), major == 2 ? Names().any_str_2.get() : Names().any_str_3.get())
                                   : nullptr;
    if (!value) return kTruthFailed;
    Set(self, &LocationCacheObject::fAnyStrSingleResolved, value);
  }
  if (self->fBaseStringSingleResolved == Py_None) {
    const int major = GetPythonMajorVersion(self);
    if (major == kTruthFailed) return kTruthFailed;
    // basestring exists in Python 2 only. For another version the field stays None, which is not
    // an error, and the version is looked at again on the next call.
    if (major == 2) {
      PyObject* const value = CreateSingleResolvedForInstance(bl.get(), Names().basestring.get());
      if (!value) return kTruthFailed;
      Set(self, &LocationCacheObject::fBaseStringSingleResolved, value);
    }
  }
  return 1;
}

// ---- reset ----

int ImportResolutionChanged(LocationCacheObject* self) {
  // Returns the cache to its state after __init__ but keeps the factory and its link. Location,
  // version and string answers go together because they depend on each other: a string meaning
  // holds the old builtins location and would otherwise outlive it.
  for (auto field : kLocationFields) SetNone(self, field);
  // The dicts are emptied in place, so a reference to a map that a script already holds still
  // shows the live cache.
  for (auto map : kMaps) PyDict_Clear(self->*map);
  for (auto field : kResolvedFields) SetNone(self, field);
  if (PySet_Clear(self->fAllStringSingleResolveds) < 0) return -1;
  SetNone(self, &LocationCacheObject::_fPythonVersionTriple);
  return 0;
}

// ---- the class ----

LocationCacheOps gOps{};  // the base's slot is filled once CDestroyable is bound

// The fields get None here and not in __init__, because the code tests them against Py_None. An
// object whose __init__ has not run, or has failed, still has readable fields this way.
PyObject* LocationCacheNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = destroyable::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  LocationCacheObject* const cache = vorn::As<LocationCacheObject>(self);
  // Replaces the base's table with the one of this class. The instance keeps a pointer to gOps,
  // which is static and so outlives it.
  cache->base.ops = &gOps.base;
  // Stored without Set, since the fields of a new object hold no earlier reference to release.
  for (auto field : kFields) cache->*field = vorn::NewNone();
  return self;
}

constexpr vorn::Params kInitParams{"__init__", {"ana_mgr"}};

int LocationCacheInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  LocationCacheObject* const cache = vorn::As<LocationCacheObject>(self);
  // Builds the tuple ((),), so the base's __init__ receives one argument, an empty tuple: the
  // class adds no signals of its own.
  const PyRef no_signals = PyRef::Steal(Py_BuildValue("(())"));
  if (!no_signals || destroyable::CDestroyableType->tp_init(self, no_signals.get(), nullptr) < 0) return -1;
  PyObject* const factory = PyObject_GetAttr(arg[0], Names().fAnalysisFactory.get());
  if (!factory) return -1;
  // The field takes over the reference. factory is used further down as a borrowed pointer that
  // the field keeps alive.
  Set(cache, &LocationCacheObject::fAnalysisFactory, factory);
  // Looked up by name on the instance, so a subclass that overrides _CB_ImportResolutionChanged
  // has its own version connected.
  const PyRef reset = PyRef::Steal(PyObject_GetAttr(self, Names().cb_import_resolution_changed.get()));
  const PyRef callback =
      reset ? PyRef::Steal(PyObject_CallMethodOneArg(gState->vgtk.get(), Names().NoArgCallback.get(), reset.get()))
            : PyRef();
  // Passes the signal name, the wrapped callback and this cache to the factory. Without this link
  // old answers would stay after imports resolve differently.
  const PyRef record = callback ? PyRef::Steal(PyObject_CallMethodObjArgs(factory, Names().connect_while_alive.get(),
                                                                          Names().import_resolution_changed.get(),
                                                                          callback.get(), self, nullptr))
                                : PyRef();
  if (!record) return -1;
  for (auto field : kLocationFields) SetNone(cache, field);
  // New dicts and not cleared ones, since the fields hold None at this point. A repeated __init__
  // therefore starts with empty maps too.
  for (auto map : kMaps) {
    PyObject* const dict = PyDict_New();
    if (!dict) return -1;
    Set(cache, map, dict);
  }
  for (auto field : kResolvedFields) SetNone(cache, field);
  PyObject* const strings = PySet_New(nullptr);
  if (!strings) return -1;
  Set(cache, &LocationCacheObject::fAllStringSingleResolveds, strings);
  SetNone(cache, &LocationCacheObject::_fPythonVersionTriple);
  return 0;
}

// Written by hand: importers read the fields in place, and the layout
// promises None (never nullptr) after a clear; the base's clear does the same.
int LocationCacheClear(PyObject* self) {
  LocationCacheObject* const cache = vorn::As<LocationCacheObject>(self);
  // This includes the maps, so the script methods refuse the cache afterwards as one that is not
  // initialised.
  for (auto field : kFields) SetNone(cache, field);
  return destroyable::CDestroyableType->tp_clear(self);
}

// ---- script-visible forms ----

using Self = LocationCacheObject;

PyObject* BoolOf(int truth) { return TruthObject(truth); }

// Adapts a fetch to a script method: the result is None, and what was found is read through the
// getters. A module that was not found is not an error here.
template <int (*Op)(Self*)>
PyObject* PyFetch(Self* self, PyObject*) {
  return Op(self) < 0 ? nullptr : vorn::NewNone();
}
template <int (*Op)(Self*, PyObject*)>
PyObject* PyTest(Self* self, PyObject* loc) {
  return BoolOf(Op(self, loc));
}
template <PyObject* (*Op)(Self*)>
PyObject* PyGet(Self* self, PyObject*) {
  return Op(self);
}
template <PyObject* (*Op)(Self*, PyObject*)>
PyObject* PyGet1(Self* self, PyObject* arg) {
  return Op(self, arg);
}

PyObject* PyGetPythonMajorVersion(Self* self, PyObject*) {
  const int major = GetPythonMajorVersion(self);
  // Tests for the exact failure code, since 0 is a real answer that must reach the script as an
  // int.
  return major == kTruthFailed ? nullptr : PyLong_FromLong(major);
}

constexpr vorn::Params kEquivalentParams{"ArePrimaryLocsEquivalent", {"loc1", "loc2"}};

PyObject* PyArePrimaryLocsEquivalent(Self* self, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};  // (set here too: the compiler cannot see that a failed unpack returns)
  // Takes positional arguments only, as no keyword names are passed to this form of method.
  if (!kEquivalentParams.UnpackPositional(args, nargs, arg)) return nullptr;
  return BoolOf(ArePrimaryLocsEquivalent(self, arg[0], arg[1]));
}

// Three outcomes go to the script: True when the meanings are made, False while a module is
// unknown, and an exception on failure.
PyObject* PyFetchSingleResolveds(Self* self, PyObject*) { return BoolOf(FetchSingleResolveds(self)); }

PyObject* PyImportResolutionChanged(Self* self, PyObject*) {
  return ImportResolutionChanged(self) < 0 ? nullptr : vorn::NewNone();
}

// Goes through the instance's table, so it runs the destroy entry that AddLocationCacheClass
// copied from CDestroyable.
PyObject* PyDestroy(Self* self, PyObject*) { return self->base.ops->destroy(&self->base, 1); }

constexpr vorn::Params kIsBuiltinLocParams{"IsBuiltinLoc", {"loc"}};
constexpr vorn::Params kIsTypesLocParams{"IsTypesLoc", {"loc"}};
constexpr vorn::Params kIsTypingLocParams{"IsTypingLoc", {"loc"}};
constexpr vorn::Params kIsPyiLocationParams{"IsPyiLocation", {"loc"}};
constexpr vorn::Params kIsStdlibModuleParams{"IsStdlibModule", {"loc"}};
constexpr vorn::Params kIsSitePackagesModuleParams{"IsSitePackagesModule", {"loc"}};
constexpr vorn::Params kImportNameParams{"GetImportNameForLoc", {"loc"}};
constexpr vorn::Params kPrimaryLocForNameParams{"GetPrimaryLocForImportName", {"name"}};
constexpr vorn::Params kNamesInPackageParams{"GetImportNamesInPackage", {"init_loc"}};
constexpr vorn::Params kPrimaryLocationParams{"GetPrimaryLocation", {"loc"}};
constexpr vorn::Params kSecondaryLocationsParams{"GetSecondaryLocations", {"primary_loc"}};
constexpr vorn::Params kStringMeaningParams{"GetBuiltinTypeInstanceSingleResolved", {"name"}};
constexpr vorn::Params kIsTypingPyiLocParams{"IsTypingPyiLoc", {"loc"}};
constexpr vorn::Params kImplicitPackageParams{"GetImplicitPackageInfo", {"init_loc"}};

// The name "_CB_ImportResolutionChanged" must match the text in MakeNames, because __init__ finds
// the callback by it; renaming one alone makes construction fail. GetBuiltinLoc and
// _NonInlineGetBuiltinLoc are one function under two names.
PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyDestroy>("destroy", "Emit \"destroy\" and drop every handler (ends the factory link)."),
    vorn::MethodNoArgs<&PyFetch<FetchBuiltinLocs>>("_FetchBuiltinLocs", "Ask the factory for the builtins module."),
    vorn::MethodO<&PyTest<IsBuiltinLoc>>(kIsBuiltinLocParams, "Whether loc is a location of the builtins module."),
    vorn::MethodNoArgs<&PyGet<GetBuiltinLocOp>>("GetBuiltinLoc", "The builtins module's location, or None."),
    vorn::MethodNoArgs<&PyFetch<FetchTypesLocs>>("_FetchTypesLocs", "Ask the factory for the module \"types\"."),
    vorn::MethodO<&PyTest<IsTypesLoc>>(kIsTypesLocParams, "Whether loc is a location of the module \"types\"."),
    vorn::MethodNoArgs<&PyGet<GetTypesLoc>>("GetTypesLoc", "The location of the module \"types\", or None."),
    vorn::MethodNoArgs<&PyFetch<FetchTypingLocs>>("_FetchTypingLocs", "Ask the factory for the typing module."),
    vorn::MethodO<&PyTest<IsTypingLoc>>(kIsTypingLocParams, "Whether loc is a location of the typing module."),
    vorn::MethodNoArgs<&PyGet<GetTypingLoc>>("GetTypingLoc", "The typing module's location, or None."),
    vorn::MethodNoArgs<&PyGet<GetTypingPyiLoc>>("GetTypingPyiLoc", "A stub of typing, or None."),
    vorn::MethodO<&PyTest<IsPyiLocation>>(kIsPyiLocationParams, "Whether loc.fUrl ends with \".pyi\"."),
    vorn::MethodO<&PyTest<IsStdlibModule>>(kIsStdlibModuleParams, "Whether loc is a standard library module."),
    vorn::MethodO<&PyTest<IsSitePackagesModule>>(kIsSitePackagesModuleParams,
                                                 "Whether loc is a module under site-packages."),
    vorn::MethodNoArgs<&PyGetPythonMajorVersion>("GetPythonMajorVersion",
                                                 "The interpreter's major version; 0 when no version is set."),
    vorn::MethodNoArgs<&PyGet<GetPythonVersionTriple>>("GetPythonVersionTriple",
                                                       "The interpreter's version (a tuple), or None."),
    vorn::MethodO<&PyGet1<GetImportNameForLoc>>(kImportNameParams, "The name loc is imported by (str), or None."),
    vorn::MethodO<&PyGet1<GetPrimaryLocForImportName>>(kPrimaryLocForNameParams,
                                                       "The first location of the import name, or None."),
    vorn::MethodO<&PyGet1<GetImportNamesInPackage>>(
        kNamesInPackageParams,
        "The names of the modules beside an init file (a list of str); empty for any other file."),
    vorn::MethodO<&PyGet1<GetPrimaryLocation>>(kPrimaryLocationParams, "The primary location of loc, or None."),
    vorn::MethodO<&PyGet1<GetSecondaryLocations>>(kSecondaryLocationsParams,
                                                  "The secondary locations (a list) of primary_loc."),
    vorn::Method<&PyArePrimaryLocsEquivalent>(kEquivalentParams, "Whether both have the very same primary location."),
    vorn::MethodO<&PyGet1<GetBuiltinTypeInstanceSingleResolved>>(
        kStringMeaningParams, "The meaning of an instance of the builtin type name (a CSingleResolvedInfo), or None."),
    vorn::MethodNoArgs<&PyFetchSingleResolveds>(
        "FetchSingleResolveds", "Make the string meanings; False while the builtins or typing module is unknown."),
    vorn::MethodNoArgs<&PyImportResolutionChanged>("_CB_ImportResolutionChanged", "Forget every answer."),
    vorn::MethodNoArgs<&PyGet<GetBuiltinLocOp>>("_NonInlineGetBuiltinLoc", "As GetBuiltinLoc()."),
    vorn::MethodO<&PyTest<IsTypingPyiLoc>>(kIsTypingPyiLocParams, "Whether loc is a stub of typing."),
    vorn::MethodO<&PyGet1<GetImplicitPackageInfo>>(kImplicitPackageParams,
                                                   "The names a package makes importable (a CNestRecord), or None."),
    vorn::kMethodsEnd};

// Scripts get the cache's own dicts and set, not copies, so a change made through them is seen by
// the C++ code. GetImplicitPackageInfo checks the type of a stored value for this reason.
PyMemberDef kMembers[] = {
    vorn::Member<&Self::_fImportNameForLoc>("_fImportNameForLoc", nullptr),
    vorn::Member<&Self::_fPrimaryLocForImportName>("_fPrimaryLocForImportName", nullptr),
    vorn::Member<&Self::_fImportNamesInPackageCache>("_fImportNamesInPackageCache", nullptr),
    vorn::Member<&Self::_fImplicitPackageInfoCache>("_fImplicitPackageInfoCache", nullptr),
    vorn::Member<&Self::_fPrimaryLocationCache>("_fPrimaryLocationCache", nullptr),
    vorn::Member<&Self::_fSecondaryLocationsCache>("_fSecondaryLocationsCache", nullptr),
    vorn::Member<&Self::_fBuiltinTypeInstanceSingleResolvedCache>("_fBuiltinTypeInstanceSingleResolvedCache", nullptr),
    vorn::Member<&Self::fBytesSingleResolved>("fBytesSingleResolved", nullptr),
    vorn::Member<&Self::fStrSingleResolved>("fStrSingleResolved", nullptr),
    vorn::Member<&Self::fUnicodeSingleResolved>("fUnicodeSingleResolved", nullptr),
    vorn::Member<&Self::fAnyStrSingleResolved>("fAnyStrSingleResolved", nullptr),
    vorn::Member<&Self::fBaseStringSingleResolved>("fBaseStringSingleResolved", nullptr),
    vorn::Member<&Self::fAllStringSingleResolveds>("fAllStringSingleResolveds", nullptr),
    vorn::Member<&Self::_fPythonVersionTriple>("_fPythonVersionTriple", nullptr),
    vorn::kMembersEnd};

// Dealloc and traverse come from the shared field recipe, while clear is the handwritten one that
// leaves None behind.
PyType_Slot kSlots[] = {vorn::DocSlot("CLocationCache", kInitParams,
                                      "Where the builtins, types and typing modules are, import names of locations\n"
                                      "and the builtin string meanings, asked of the analysis factory once and kept\n"
                                      "until it emits \"import-resolution-changed\"."),
                        {Py_tp_new, vorn::SlotFn<&LocationCacheNew>},
                        {Py_tp_init, vorn::SlotFn<&LocationCacheInit>},
                        {Py_tp_dealloc, vorn::SlotFn<&LocationCacheRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&LocationCacheRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&LocationCacheClear>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {0, nullptr}};

// The class takes part in garbage collection: the cache refers to the factory and the connected
// callback refers back to the cache, so the two can form a cycle.
PyType_Spec kSpec{.name = "zorezive.namefacts.CLocationCache",
                  .basicsize = sizeof(LocationCacheObject),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

// Accepts subclasses. Before the class has been added to the module the answer is false, not an
// error.
bool IsLocationCache(PyObject* obj) {
  return gState->location_cache_class && PyObject_TypeCheck(obj, vorn::AsType(gState->location_cache_class));
}

// Calls through the table of the instance, as importers do, and returns a new reference, or null
// with an exception set.
PyObject* LocCacheGetTypingLoc(LocationCacheObject* cache) { return cache->ops()->GetTypingLoc(cache); }
PyObject* LocCacheGetBuiltinLoc(LocationCacheObject* cache) { return api::GetBuiltinLoc(cache); }
int LocCacheIsTypingLoc(LocationCacheObject* cache, PyObject* loc) { return cache->ops()->IsTypingLoc(cache, loc); }

// Makes the names, fills the table, then creates and publishes the class. In this order no
// instance can exist while its table still has empty entries or its names are missing.
int AddLocationCacheClass(PyObject* module) {
  if (!MakeNames()) return -1;
  // Copies the base's entries by value, which needs CDestroyable to be bound already. A null
  // CDestroyableTable would be read here.
  gOps.base = *destroyable::CDestroyableTable;
  gOps.FetchBuiltinLocs = FetchBuiltinLocs;
  gOps.IsBuiltinLoc = IsBuiltinLoc;
  gOps.GetBuiltinLoc = GetBuiltinLocOp;
  gOps.FetchTypesLocs = FetchTypesLocs;
  gOps.IsTypesLoc = IsTypesLoc;
  gOps.GetTypesLoc = GetTypesLoc;
  gOps.FetchTypingLocs = FetchTypingLocs;
  gOps.IsTypingLoc = IsTypingLoc;
  gOps.GetTypingLoc = GetTypingLoc;
  gOps.GetTypingPyiLoc = GetTypingPyiLoc;
  // IsTypingPyiLoc and GetImplicitPackageInfo are not put in the table; in this file they are
  // reached as script methods.
  gOps.IsPyiLocation = IsPyiLocation;
  gOps.IsStdlibModule = IsStdlibModule;
  gOps.IsSitePackagesModule = IsSitePackagesModule;
  gOps.GetPythonMajorVersion = GetPythonMajorVersion;
  gOps.GetPythonVersionTriple = GetPythonVersionTriple;
  gOps.GetImportNameForLoc = GetImportNameForLoc;
  gOps.GetPrimaryLocForImportName = GetPrimaryLocForImportName;
  gOps.GetImportNamesInPackage = GetImportNamesInPackage;
  gOps.GetPrimaryLocation = GetPrimaryLocation;
  gOps.GetSecondaryLocations = GetSecondaryLocations;
  gOps.ArePrimaryLocsEquivalent = ArePrimaryLocsEquivalent;
  gOps.GetBuiltinTypeInstanceSingleResolved = GetBuiltinTypeInstanceSingleResolved;
  gOps.FetchSingleResolveds = FetchSingleResolveds;
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kSpec, reinterpret_cast<PyObject*>(destroyable::CDestroyableType));
  if (!type) return -1;
  // The module state takes over the reference to the class. IsLocationCache starts to recognise
  // instances from here on.
  gState->location_cache_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // Publishes the address of gOps, not a copy, so the table must stay in place and keep its layout
  // for the modules that call through it.
  return vorn::binding::PublishOpTable(type, &gOps);
}

}  // namespace zorezive::namefacts
