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
#include <structmember.h>

#include <cstddef>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {

using api::LocationCacheObject;
using api::LocationCacheOps;
namespace destroyable = vornbase::destroyable_api;

namespace {

constexpr Py_ssize_t kMapEntryLimit = 10000;

// ---- names ----

// Interned names, made once with the class and kept for the process.
struct Names {
  PyObject* FindBuiltinMod;
  PyObject* GetAllLocsForName;
  PyObject* GetTypingLocations;
  PyObject* IsStdlibModule;
  PyObject* IsSitePackagesModule;
  PyObject* GetImportNameForLocation;
  PyObject* GetPrimaryLocation;
  PyObject* GetSecondaryLocations;
  PyObject* ListAllModuleNamesInDir;
  PyObject* fPyConfig;
  PyObject* version_triple;
  PyObject* connect_while_alive;
  PyObject* fLocation;
  PyObject* fLocalName;
  PyObject* fUrl;
  PyObject* fAnalysisFactory;
  PyObject* GetParentDir;
  PyObject* union_;
  PyObject* discard;
  PyObject* types;
  PyObject* init;
  PyObject* import_resolution_changed;
  PyObject* cb_import_resolution_changed;
  PyObject* NoArgCallback;
  PyObject* nestrecord;
  PyObject* CreateImplicitPackageInfo;
  PyObject* bytes_type;
  PyObject* str_type;
  PyObject* unicode_type;
  PyObject* any_str_2;
  PyObject* any_str_3;
  PyObject* basestring;
};
Names gNames{};

bool MakeNames() {
  const struct {
    PyObject** slot;
    const char* text;
  } rows[] = {
      {&gNames.FindBuiltinMod, "FindBuiltinMod"},
      {&gNames.GetAllLocsForName, "GetAllLocsForName"},
      {&gNames.GetTypingLocations, "GetTypingLocations"},
      {&gNames.IsStdlibModule, "IsStdlibModule"},
      {&gNames.IsSitePackagesModule, "IsSitePackagesModule"},
      {&gNames.GetImportNameForLocation, "GetImportNameForLocation"},
      {&gNames.GetPrimaryLocation, "GetPrimaryLocation"},
      {&gNames.GetSecondaryLocations, "GetSecondaryLocations"},
      {&gNames.ListAllModuleNamesInDir, "ListAllModuleNamesInDir"},
      {&gNames.fPyConfig, "fPyConfig"},
      {&gNames.version_triple, "version_triple"},
      {&gNames.connect_while_alive, "connect_while_alive"},
      {&gNames.fLocation, "fLocation"},
      {&gNames.fLocalName, "fLocalName"},
      {&gNames.fUrl, "fUrl"},
      {&gNames.fAnalysisFactory, "fAnalysisFactory"},
      {&gNames.GetParentDir, "GetParentDir"},
      {&gNames.union_, "union"},
      {&gNames.discard, "discard"},
      {&gNames.types, "types"},
      {&gNames.init, "__init__"},
      {&gNames.import_resolution_changed, "import-resolution-changed"},
      {&gNames.cb_import_resolution_changed, "_CB_ImportResolutionChanged"},
      {&gNames.NoArgCallback, "NoArgCallback"},
      {&gNames.nestrecord, "nestrecord"},
      {&gNames.CreateImplicitPackageInfo, "CreateImplicitPackageInfo"},
      {&gNames.bytes_type, "bytes|0|"},
      {&gNames.str_type, "str|0|"},
      {&gNames.unicode_type, "unicode|0|"},
      {&gNames.any_str_2, "TypeVar|0|['AnyStr',str,unicode]"},
      {&gNames.any_str_3, "TypeVar|0|['AnyStr',bytes,str]"},
      {&gNames.basestring, "basestring|0|"},
  };
  for (const auto& row : rows) {
    *row.slot = PyUnicode_InternFromString(row.text);
    if (!*row.slot) return false;
  }
  return true;
}

// ---- fields ----

LocationCacheObject* Cache(PyObject* self) { return reinterpret_cast<LocationCacheObject*>(self); }

// Every own field, in declaration order.
constexpr PyObject* LocationCacheObject::*kFields[] = {
    &LocationCacheObject::fAnalysisFactory,
    &LocationCacheObject::_fBuiltinLoc,
    &LocationCacheObject::_fAllBuiltinLocs,
    &LocationCacheObject::_fTypesLoc,
    &LocationCacheObject::_fAllTypesLocs,
    &LocationCacheObject::_fTypingLoc,
    &LocationCacheObject::_fAllTypingLocs,
    &LocationCacheObject::_fPyiTypingLocs,
    &LocationCacheObject::_fIsPyiLocationCache,
    &LocationCacheObject::_fIsStdlibModuleCache,
    &LocationCacheObject::_fIsSitePackagesModuleCache,
    &LocationCacheObject::_fImportNameForLoc,
    &LocationCacheObject::_fPrimaryLocForImportName,
    &LocationCacheObject::_fImportNamesInPackageCache,
    &LocationCacheObject::_fImplicitPackageInfoCache,
    &LocationCacheObject::_fPrimaryLocationCache,
    &LocationCacheObject::_fSecondaryLocationsCache,
    &LocationCacheObject::_fBuiltinTypeInstanceSingleResolvedCache,
    &LocationCacheObject::fBytesSingleResolved,
    &LocationCacheObject::fStrSingleResolved,
    &LocationCacheObject::fUnicodeSingleResolved,
    &LocationCacheObject::fAnyStrSingleResolved,
    &LocationCacheObject::fBaseStringSingleResolved,
    &LocationCacheObject::fAllStringSingleResolveds,
    &LocationCacheObject::_fPythonVersionTriple,
};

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
constexpr PyObject* LocationCacheObject::*kResolvedFields[] = {
    &LocationCacheObject::fBytesSingleResolved,      &LocationCacheObject::fStrSingleResolved,
    &LocationCacheObject::fUnicodeSingleResolved,    &LocationCacheObject::fAnyStrSingleResolved,
    &LocationCacheObject::fBaseStringSingleResolved,
};

// Stores a new reference in a field, releasing the old value afterwards.
void Set(LocationCacheObject* self, PyObject* LocationCacheObject::*field, PyObject* owned) {
  vorn::SetRef(self->*field, owned);
}
void SetNone(LocationCacheObject* self, PyObject* LocationCacheObject::*field) {
  Set(self, field, PyRef::Borrow(Py_None).release());
}

PyObject* NoneRef() { return PyRef::Borrow(Py_None).release(); }
int Truth(PyObject* answer) { return answer ? PyObject_IsTrue(answer) : -1; }
int TruthResult(int truth) { return truth < 0 ? kTruthFailed : truth; }

// ---- maps kept in order of use ----

// The stored answer for key, moved to the most recently used end; an empty
// PyRef when there is none (or it is None: a None answer is not kept), with
// *failed set on an error.
PyRef Recall(PyObject* map, PyObject* key, bool* failed) {
  *failed = false;
  PyObject* const found = PyDict_GetItemWithError(map, key);
  if (!found) {
    *failed = PyErr_Occurred() != nullptr;
    return PyRef();
  }
  if (found == Py_None) return PyRef();
  PyRef value = PyRef::Borrow(found);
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
  const int present = PyDict_Contains(map, key);
  if (present < 0) return -1;
  while (!present && PyDict_GET_SIZE(map) >= kMapEntryLimit) {
    Py_ssize_t pos = 0;
    PyObject* oldest = nullptr;
    PyObject* unused = nullptr;
    if (!PyDict_Next(map, &pos, &oldest, &unused)) break;
    const PyRef keep = PyRef::Borrow(oldest);
    if (PyDict_DelItem(map, keep.get()) < 0) return -1;
  }
  return PyDict_SetItem(map, key, value);
}

// ---- asking the factory ----

PyRef Ask(LocationCacheObject* self, PyObject* name) {
  return PyRef::Steal(PyObject_CallMethodNoArgs(self->fAnalysisFactory, name));
}
PyRef Ask(LocationCacheObject* self, PyObject* name, PyObject* arg) {
  return PyRef::Steal(PyObject_CallMethodOneArg(self->fAnalysisFactory, name, arg));
}
// GetAllLocsForName(name, None, False).
PyRef AllLocsForName(LocationCacheObject* self, PyObject* name) {
  return PyRef::Steal(
      PyObject_CallMethodObjArgs(self->fAnalysisFactory, gNames.GetAllLocsForName, name, Py_None, Py_False, nullptr));
}

// ---- standard module locations ----

// A sequence's first item and the set of its items, or empty PyRefs for an
// empty sequence. False on an error.
bool FirstAndSet(PyObject* locs, PyRef* first, PyRef* all) {
  const Py_ssize_t n = PyObject_Size(locs);
  if (n < 0) return false;
  if (n == 0) return true;
  *first = PyRef::Steal(PySequence_GetItem(locs, 0));
  if (!*first) return false;
  *all = PyRef::Steal(PySet_New(locs));
  return static_cast<bool>(*all);
}

int FetchBuiltinLocs(LocationCacheObject* self) {
  const PyRef mod = Ask(self, gNames.FindBuiltinMod);
  if (!mod) return kTruthFailed;
  if (mod.get() == Py_None) return 0;
  PyObject* const location = PyObject_GetAttr(mod.get(), gNames.fLocation);
  if (!location) return kTruthFailed;
  Set(self, &LocationCacheObject::_fBuiltinLoc, location);
  const PyRef local_name = PyRef::Steal(PyObject_GetAttr(mod.get(), gNames.fLocalName));
  const PyRef locs = local_name ? AllLocsForName(self, local_name.get()) : PyRef();
  PyRef all = locs ? PyRef::Steal(PySet_New(locs.get())) : PyRef();
  if (!all || PySet_Add(all.get(), self->_fBuiltinLoc) < 0) return kTruthFailed;
  Set(self, &LocationCacheObject::_fAllBuiltinLocs, all.release());
  return 0;
}

int FetchTypesLocs(LocationCacheObject* self) {
  const PyRef locs = AllLocsForName(self, gNames.types);
  PyRef first;
  PyRef all;
  if (!locs || !FirstAndSet(locs.get(), &first, &all)) return kTruthFailed;
  Set(self, &LocationCacheObject::_fTypesLoc, first ? first.release() : NoneRef());
  Set(self, &LocationCacheObject::_fAllTypesLocs, all ? all.release() : NoneRef());
  return 0;
}

// The locations of locs whose URL ends with ".pyi", as a new set.
PyRef PyiLocations(PyObject* locs) {
  PyRef pyi = PyRef::Steal(PySet_New(nullptr));
  const PyRef it = pyi ? PyRef::Steal(PyObject_GetIter(locs)) : PyRef();
  if (!it) return PyRef();
  while (PyObject* const raw = PyIter_Next(it.get())) {
    const PyRef loc = PyRef::Steal(raw);
    const PyRef url = PyRef::Steal(PyObject_GetAttr(loc.get(), gNames.fUrl));
    if (!url) return PyRef();
    const Py_ssize_t tail = PyUnicode_Tailmatch(url.get(), gState->pyi_suffix.get(), 0, PY_SSIZE_T_MAX, 1);
    if (tail < 0 || (tail && PySet_Add(pyi.get(), loc.get()) < 0)) return PyRef();
  }
  return PyErr_Occurred() ? PyRef() : pyi;
}

int FetchTypingLocs(LocationCacheObject* self) {
  const PyRef locs = Ask(self, gNames.GetTypingLocations);
  PyRef first;
  PyRef all;
  if (!locs || !FirstAndSet(locs.get(), &first, &all)) return kTruthFailed;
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
  if (self->*field == Py_None && fetch(self) < 0) return nullptr;
  return PyRef::Borrow(self->*field).release();
}

// Membership in an all-locations set, fetched when it is None.
int InLocs(LocationCacheObject* self, PyObject* LocationCacheObject::*field, Fetch fetch, PyObject* loc) {
  if (self->*field == Py_None && fetch(self) < 0) return kTruthFailed;
  if (self->*field == Py_None) return 0;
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

PyObject* GetTypingPyiLoc(LocationCacheObject* self) {
  if (self->_fTypingLoc == Py_None && FetchTypingLocs(self) < 0) return nullptr;
  PyObject* const pyi = self->_fPyiTypingLocs;
  if (pyi == Py_None || PySet_GET_SIZE(pyi) == 0) return NoneRef();
  const PyRef it = PyRef::Steal(PyObject_GetIter(pyi));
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
  bool failed = false;
  PyRef stored = Recall(self->*map, key, &failed);
  if (failed) return nullptr;
  if (stored) return stored.release();
  PyRef value = compute();
  if (!value || (value.get() != Py_None && Remember(self->*map, key, value.get()) < 0)) return nullptr;
  return value.release();
}

// A truth answer of the same pattern, stored as a bool.
template <class Compute>
int TruthAnswer(LocationCacheObject* self, PyObject* LocationCacheObject::*map, PyObject* key, Compute&& compute) {
  const PyRef answer = PyRef::Steal(Answer(self, map, key, [&]() -> PyRef {
    const int truth = compute();
    return truth < 0 ? PyRef() : PyRef::Borrow(truth ? Py_True : Py_False);
  }));
  return answer ? TruthResult(PyObject_IsTrue(answer.get())) : kTruthFailed;
}

int IsPyiLocation(LocationCacheObject* self, PyObject* loc) {
  return TruthAnswer(self, &LocationCacheObject::_fIsPyiLocationCache, loc, [&] {
    const PyRef url = PyRef::Steal(PyObject_GetAttr(loc, gNames.fUrl));
    if (!url) return -1;
    const Py_ssize_t tail = PyUnicode_Tailmatch(url.get(), gState->pyi_suffix.get(), 0, PY_SSIZE_T_MAX, 1);
    return tail < 0 ? -1 : static_cast<int>(tail);
  });
}

int IsStdlibModule(LocationCacheObject* self, PyObject* loc) {
  return TruthAnswer(self, &LocationCacheObject::_fIsStdlibModuleCache, loc,
                     [&] { return Truth(Ask(self, gNames.IsStdlibModule, loc).get()); });
}

int IsSitePackagesModule(LocationCacheObject* self, PyObject* loc) {
  return TruthAnswer(self, &LocationCacheObject::_fIsSitePackagesModuleCache, loc,
                     [&] { return Truth(Ask(self, gNames.IsSitePackagesModule, loc).get()); });
}

PyObject* GetImportNameForLoc(LocationCacheObject* self, PyObject* loc) {
  return Answer(self, &LocationCacheObject::_fImportNameForLoc, loc,
                [&] { return Ask(self, gNames.GetImportNameForLocation, loc); });
}

PyObject* GetPrimaryLocation(LocationCacheObject* self, PyObject* loc) {
  return Answer(self, &LocationCacheObject::_fPrimaryLocationCache, loc,
                [&] { return Ask(self, gNames.GetPrimaryLocation, loc); });
}

PyObject* GetSecondaryLocations(LocationCacheObject* self, PyObject* primary_loc) {
  return Answer(self, &LocationCacheObject::_fSecondaryLocationsCache, primary_loc, [&]() -> PyRef {
    PyRef locs = Ask(self, gNames.GetSecondaryLocations, primary_loc);
    if (!locs || PyList_CheckExact(locs.get())) return locs;
    return PyRef::Steal(PySequence_List(locs.get()));
  });
}

PyObject* GetPrimaryLocForImportName(LocationCacheObject* self, PyObject* name) {
  return Answer(self, &LocationCacheObject::_fPrimaryLocForImportName, name, [&]() -> PyRef {
    const PyRef locs = AllLocsForName(self, name);
    if (!locs) return PyRef();
    const Py_ssize_t n = PyObject_Size(locs.get());
    if (n < 0) return PyRef();
    return n == 0 ? PyRef::Borrow(Py_None) : PyRef::Steal(PySequence_GetItem(locs.get(), 0));
  });
}

int ArePrimaryLocsEquivalent(LocationCacheObject* self, PyObject* loc1, PyObject* loc2) {
  const PyRef p1 = PyRef::Steal(GetPrimaryLocation(self, loc1));
  if (!p1) return kTruthFailed;
  const PyRef p2 = PyRef::Steal(GetPrimaryLocation(self, loc2));
  if (!p2) return kTruthFailed;
  return p1.get() == p2.get();
}

// ---- interpreter version ----

PyObject* GetPythonVersionTriple(LocationCacheObject* self) {
  if (self->_fPythonVersionTriple != Py_None) return PyRef::Borrow(self->_fPythonVersionTriple).release();
  const PyRef config = PyRef::Steal(PyObject_GetAttr(self->fAnalysisFactory, gNames.fPyConfig));
  PyRef triple = config ? PyRef::Steal(PyObject_GetAttr(config.get(), gNames.version_triple)) : PyRef();
  if (!triple) return nullptr;
  if (triple.get() != Py_None && !PyTuple_CheckExact(triple.get())) {
    vorn::RaiseExpected("tuple", triple.get());
    return nullptr;
  }
  Set(self, &LocationCacheObject::_fPythonVersionTriple, triple.NewRef());
  return triple.release();
}

int GetPythonMajorVersion(LocationCacheObject* self) {
  if (self->_fPythonVersionTriple == Py_None) {
    const PyRef triple = PyRef::Steal(GetPythonVersionTriple(self));
    if (!triple) return kTruthFailed;
  }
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
  if (dot == std::string_view::npos || slash == std::string_view::npos) return false;
  constexpr std::string_view kInit = "__init__";
  return slash + 1 < dot && dot - slash == kInit.size() + 1 && url.substr(slash + 1, kInit.size()) == kInit;
}

// (first, second) of a result that must hold exactly two items, as unpacking
// a pair checks. False with ValueError (or the iteration's error) set.
bool UnpackPair(PyObject* result, PyRef* first, PyRef* second) {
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

PyRef ModuleNamesInPackage(LocationCacheObject* self, PyObject* init_loc) {
  const PyRef url = PyRef::Steal(PyObject_GetAttr(init_loc, gNames.fUrl));
  Utf8Text text;
  if (!url || !GetUtf8Text(url.get(), &text)) return PyRef();
  if (!text.data || !IsInitUrl(text.view())) return PyRef::Steal(PyList_New(0));
  const PyRef dir = PyRef::Steal(PyObject_CallMethodOneArg(init_loc, gNames.GetParentDir, Py_True));
  const PyRef found = dir ? Ask(self, gNames.ListAllModuleNamesInDir, dir.get()) : PyRef();
  PyRef first;
  PyRef second;
  if (!found || !UnpackPair(found.get(), &first, &second)) return PyRef();
  const PyRef all = PyRef::Steal(PyObject_CallMethodOneArg(first.get(), gNames.union_, second.get()));
  const PyRef discarded =
      all ? PyRef::Steal(PyObject_CallMethodOneArg(all.get(), gNames.discard, gNames.init)) : PyRef();
  return discarded ? PyRef::Steal(PySequence_List(all.get())) : PyRef();
}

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
  const PyRef names = PyRef::Steal(GetImportNamesInPackage(self, init_loc));
  if (!names) return nullptr;
  if (!PyList_Check(names.get())) {  // a stored answer a caller replaced
    vorn::RaiseExpected("list", names.get());
    return nullptr;
  }
  if (PyList_GET_SIZE(names.get()) == 0) return NoneRef();
  return Answer(self, &LocationCacheObject::_fImplicitPackageInfoCache, init_loc, [&]() -> PyRef {
    // nestrecord binds to namefacts, not the reverse: it is found through the
    // package when asked for, and must be loaded by then.
    const PyRef nestrecord = PyRef::Steal(PyObject_GetAttr(gState->zorezive.get(), gNames.nestrecord));
    const PyRef create =
        nestrecord ? PyRef::Steal(PyObject_GetAttr(nestrecord.get(), gNames.CreateImplicitPackageInfo)) : PyRef();
    return create ? PyRef::Steal(PyObject_CallFunctionObjArgs(create.get(), init_loc, names.get(), nullptr)) : PyRef();
  });
}

// ---- builtin string meanings ----

PyObject* GetBuiltinTypeInstanceSingleResolved(LocationCacheObject* self, PyObject* name) {
  const PyRef bl = PyRef::Steal(GetBuiltinLocOp(self));
  if (!bl) return nullptr;
  if (bl.get() == Py_None) return NoneRef();
  const PyRef text = AsText(name);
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
  const PyRef name = PyRef::Steal(PyUnicode_AsUTF8String(type_name));
  if (!name) return PyRef();
  const PyRef ibytes =
      PyRef::Steal(PyBytes_FromFormat("%s%s%s", PyBytes_AS_STRING(kTypedLiteralPrefix), PyBytes_AS_STRING(name.get()),
                                      PyBytes_AS_STRING(kClassInstanceSuffix)));
  if (!ibytes) return PyRef();
  return PyRef::Steal(reinterpret_cast<PyObject*>(SingleResolvedInfo(ibytes.get(), bl, gState->empty.get(), Py_None)));
}

int FetchSingleResolveds(LocationCacheObject* self) {
  const PyRef bl = PyRef::Steal(GetBuiltinLocOp(self));
  if (!bl) return kTruthFailed;
  const PyRef tl = PyRef::Steal(GetTypingLoc(self));
  if (!tl) return kTruthFailed;
  if (bl.get() == Py_None || tl.get() == Py_None) return 0;
  const struct {
    PyObject* LocationCacheObject::*field;
    PyObject* type_name;
  } strings[] = {{&LocationCacheObject::fBytesSingleResolved, gNames.bytes_type},
                 {&LocationCacheObject::fStrSingleResolved, gNames.str_type},
                 {&LocationCacheObject::fUnicodeSingleResolved, gNames.unicode_type}};
  for (const auto& s : strings) {
    if (self->*s.field != Py_None) continue;
    PyRef value = StringMeaning(bl.get(), s.type_name);
    if (!value || PySet_Add(self->fAllStringSingleResolveds, value.get()) < 0) return kTruthFailed;
    Set(self, s.field, value.release());
  }
  if (self->fAnyStrSingleResolved == Py_None) {
    const int major = GetPythonMajorVersion(self);
    if (major == kTruthFailed) return kTruthFailed;
    const PyRef typing = PyRef::Steal(GetTypingLoc(self));
    PyObject* const value =
        typing ? CreateSingleResolvedForInstance(typing.get(), major == 2 ? gNames.any_str_2 : gNames.any_str_3)
               : nullptr;
    if (!value) return kTruthFailed;
    Set(self, &LocationCacheObject::fAnyStrSingleResolved, value);
  }
  if (self->fBaseStringSingleResolved == Py_None) {
    const int major = GetPythonMajorVersion(self);
    if (major == kTruthFailed) return kTruthFailed;
    if (major == 2) {
      PyObject* const value = CreateSingleResolvedForInstance(bl.get(), gNames.basestring);
      if (!value) return kTruthFailed;
      Set(self, &LocationCacheObject::fBaseStringSingleResolved, value);
    }
  }
  return 1;
}

// ---- reset ----

int ImportResolutionChanged(LocationCacheObject* self) {
  for (auto field : kLocationFields) SetNone(self, field);
  for (auto map : kMaps) PyDict_Clear(self->*map);
  for (auto field : kResolvedFields) SetNone(self, field);
  if (PySet_Clear(self->fAllStringSingleResolveds) < 0) return -1;
  SetNone(self, &LocationCacheObject::_fPythonVersionTriple);
  return 0;
}

// ---- the class ----

LocationCacheOps gOps{};  // the base's slot is filled once CDestroyable is bound

PyObject* LocationCacheNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = destroyable::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  LocationCacheObject* const cache = Cache(self);
  cache->base.ops = &gOps.base;
  for (auto field : kFields) cache->*field = NoneRef();
  return self;
}

constexpr vorn::Params kInitParams{"__init__", {"ana_mgr"}};

int LocationCacheInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  LocationCacheObject* const cache = Cache(self);
  const PyRef no_signals = PyRef::Steal(Py_BuildValue("(())"));
  if (!no_signals || destroyable::CDestroyableType->tp_init(self, no_signals.get(), nullptr) < 0) return -1;
  PyObject* const factory = PyObject_GetAttr(arg[0], gNames.fAnalysisFactory);
  if (!factory) return -1;
  Set(cache, &LocationCacheObject::fAnalysisFactory, factory);
  const PyRef reset = PyRef::Steal(PyObject_GetAttr(self, gNames.cb_import_resolution_changed));
  const PyRef callback =
      reset ? PyRef::Steal(PyObject_CallMethodOneArg(gState->vgtk.get(), gNames.NoArgCallback, reset.get())) : PyRef();
  const PyRef record =
      callback
          ? PyRef::Steal(PyObject_CallMethodObjArgs(factory, gNames.connect_while_alive,
                                                    gNames.import_resolution_changed, callback.get(), self, nullptr))
          : PyRef();
  if (!record) return -1;
  for (auto field : kLocationFields) SetNone(cache, field);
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

int LocationCacheTraverse(PyObject* self, visitproc visit, void* arg) {
  LocationCacheObject* const cache = Cache(self);
  Py_VISIT(cache->base.signal_catchers);
  for (auto field : kFields) Py_VISIT(cache->*field);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Fields read as None after a clear, as the layout promises.
int LocationCacheClear(PyObject* self) {
  LocationCacheObject* const cache = Cache(self);
  vorn::SetRef(cache->base.signal_catchers, NoneRef());
  for (auto field : kFields) SetNone(cache, field);
  return 0;
}

void LocationCacheDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  LocationCacheObject* const cache = Cache(self);
  for (auto field : kFields) Py_CLEAR(cache->*field);
  destroyable::CDestroyableType->tp_dealloc(self);  // the base's fields, the memory and the type reference
}

// ---- script-visible forms ----

PyObject* BoolOf(int truth) { return TruthObject(truth); }

template <int (*Op)(LocationCacheObject*)>
PyObject* PyFetch(PyObject* self, PyObject*) {
  return Op(Cache(self)) < 0 ? nullptr : NoneRef();
}
template <int (*Op)(LocationCacheObject*, PyObject*)>
PyObject* PyTest(PyObject* self, PyObject* loc) {
  return BoolOf(Op(Cache(self), loc));
}
template <PyObject* (*Op)(LocationCacheObject*)>
PyObject* PyGet(PyObject* self, PyObject*) {
  return Op(Cache(self));
}
template <PyObject* (*Op)(LocationCacheObject*, PyObject*)>
PyObject* PyGet1(PyObject* self, PyObject* arg) {
  return Op(Cache(self), arg);
}

PyObject* PyGetPythonMajorVersion(PyObject* self, PyObject*) {
  const int major = GetPythonMajorVersion(Cache(self));
  return major == kTruthFailed ? nullptr : PyLong_FromLong(major);
}

PyObject* PyArePrimaryLocsEquivalent(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("ArePrimaryLocsEquivalent", nargs, nullptr, 2, 2)) return nullptr;
  return BoolOf(ArePrimaryLocsEquivalent(Cache(self), args[0], args[1]));
}

PyObject* PyFetchSingleResolveds(PyObject* self, PyObject*) { return BoolOf(FetchSingleResolveds(Cache(self))); }

PyObject* PyImportResolutionChanged(PyObject* self, PyObject*) {
  return ImportResolutionChanged(Cache(self)) < 0 ? nullptr : NoneRef();
}

PyObject* PyDestroy(PyObject* self, PyObject*) {
  auto* const base = reinterpret_cast<destroyable::CDestroyable*>(self);
  return base->ops->destroy(base, 1);
}

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyDestroy>("destroy", "Emit \"destroy\" and drop every handler (ends the factory link)."),
    vorn::MethodNoArgs<&PyFetch<FetchBuiltinLocs>>("_FetchBuiltinLocs", "Ask the factory for the builtins module."),
    vorn::MethodO<&PyTest<IsBuiltinLoc>>("IsBuiltinLoc", "IsBuiltinLoc(loc) -> bool"),
    vorn::MethodNoArgs<&PyGet<GetBuiltinLocOp>>("GetBuiltinLoc",
                                                "GetBuiltinLoc() -> location or None\n\nThe builtins module's."),
    vorn::MethodNoArgs<&PyFetch<FetchTypesLocs>>("_FetchTypesLocs", "Ask the factory for the module \"types\"."),
    vorn::MethodO<&PyTest<IsTypesLoc>>("IsTypesLoc", "IsTypesLoc(loc) -> bool"),
    vorn::MethodNoArgs<&PyGet<GetTypesLoc>>("GetTypesLoc", "GetTypesLoc() -> location or None"),
    vorn::MethodNoArgs<&PyFetch<FetchTypingLocs>>("_FetchTypingLocs", "Ask the factory for the typing module."),
    vorn::MethodO<&PyTest<IsTypingLoc>>("IsTypingLoc", "IsTypingLoc(loc) -> bool"),
    vorn::MethodNoArgs<&PyGet<GetTypingLoc>>("GetTypingLoc", "GetTypingLoc() -> location or None"),
    vorn::MethodNoArgs<&PyGet<GetTypingPyiLoc>>("GetTypingPyiLoc",
                                                "GetTypingPyiLoc() -> location or None\n\nA stub of typing."),
    vorn::MethodO<&PyTest<IsPyiLocation>>("IsPyiLocation", "IsPyiLocation(loc) -> bool"),
    vorn::MethodO<&PyTest<IsStdlibModule>>("IsStdlibModule", "IsStdlibModule(loc) -> bool"),
    vorn::MethodO<&PyTest<IsSitePackagesModule>>("IsSitePackagesModule", "IsSitePackagesModule(loc) -> bool"),
    vorn::MethodNoArgs<&PyGetPythonMajorVersion>("GetPythonMajorVersion",
                                                 "GetPythonMajorVersion() -> int\n\n0 when no version is set."),
    vorn::MethodNoArgs<&PyGet<GetPythonVersionTriple>>("GetPythonVersionTriple",
                                                       "GetPythonVersionTriple() -> tuple or None"),
    vorn::MethodO<&PyGet1<GetImportNameForLoc>>("GetImportNameForLoc", "GetImportNameForLoc(loc) -> str or None"),
    vorn::MethodO<&PyGet1<GetPrimaryLocForImportName>>("GetPrimaryLocForImportName",
                                                       "GetPrimaryLocForImportName(name) -> location or None"),
    vorn::MethodO<&PyGet1<GetImportNamesInPackage>>(
        "GetImportNamesInPackage", "GetImportNamesInPackage(init_loc) -> list of str\n\nEmpty unless an init file."),
    vorn::MethodO<&PyGet1<GetPrimaryLocation>>("GetPrimaryLocation", "GetPrimaryLocation(loc) -> location or None"),
    vorn::MethodO<&PyGet1<GetSecondaryLocations>>("GetSecondaryLocations",
                                                  "GetSecondaryLocations(primary_loc) -> list of locations"),
    vorn::Method<&PyArePrimaryLocsEquivalent>("ArePrimaryLocsEquivalent",
                                              "ArePrimaryLocsEquivalent(loc1, loc2) -> bool\n\n"
                                              "Whether both have the very same primary location."),
    vorn::MethodO<&PyGet1<GetBuiltinTypeInstanceSingleResolved>>(
        "GetBuiltinTypeInstanceSingleResolved",
        "GetBuiltinTypeInstanceSingleResolved(name) -> CSingleResolvedInfo or None"),
    vorn::MethodNoArgs<&PyFetchSingleResolveds>("FetchSingleResolveds",
                                                "FetchSingleResolveds() -> bool\n\nMake the string meanings."),
    vorn::MethodNoArgs<&PyImportResolutionChanged>("_CB_ImportResolutionChanged", "Forget every answer."),
    vorn::MethodNoArgs<&PyGet<GetBuiltinLocOp>>("_NonInlineGetBuiltinLoc", "As GetBuiltinLoc()."),
    vorn::MethodO<&PyTest<IsTypingPyiLoc>>("IsTypingPyiLoc", "IsTypingPyiLoc(loc) -> bool"),
    vorn::MethodO<&PyGet1<GetImplicitPackageInfo>>(
        "GetImplicitPackageInfo",
        "GetImplicitPackageInfo(init_loc) -> CNestRecord or None\n\nThe names a package makes importable."),
    vorn::kMethodsEnd};

#define LOCCACHE_MEMBER_(name) \
  PyMemberDef { #name, T_OBJECT, offsetof(LocationCacheObject, name), READONLY, nullptr }

PyMemberDef kMembers[] = {LOCCACHE_MEMBER_(_fImportNameForLoc),
                          LOCCACHE_MEMBER_(_fPrimaryLocForImportName),
                          LOCCACHE_MEMBER_(_fImportNamesInPackageCache),
                          LOCCACHE_MEMBER_(_fImplicitPackageInfoCache),
                          LOCCACHE_MEMBER_(_fPrimaryLocationCache),
                          LOCCACHE_MEMBER_(_fSecondaryLocationsCache),
                          LOCCACHE_MEMBER_(_fBuiltinTypeInstanceSingleResolvedCache),
                          LOCCACHE_MEMBER_(fBytesSingleResolved),
                          LOCCACHE_MEMBER_(fStrSingleResolved),
                          LOCCACHE_MEMBER_(fUnicodeSingleResolved),
                          LOCCACHE_MEMBER_(fAnyStrSingleResolved),
                          LOCCACHE_MEMBER_(fBaseStringSingleResolved),
                          LOCCACHE_MEMBER_(fAllStringSingleResolveds),
                          LOCCACHE_MEMBER_(_fPythonVersionTriple),
                          {nullptr, 0, 0, 0, nullptr}};
#undef LOCCACHE_MEMBER_

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("CLocationCache(ana_mgr)\n\n"
                                  "Where the builtins, types and typing modules are, import names of locations\n"
                                  "and the builtin string meanings, asked of the analysis factory once and kept\n"
                                  "until it emits \"import-resolution-changed\".")},
    {Py_tp_new, vorn::SlotFn<&LocationCacheNew>},
    {Py_tp_init, vorn::SlotFn<&LocationCacheInit>},
    {Py_tp_dealloc, vorn::SlotFn<&LocationCacheDealloc>},
    {Py_tp_traverse, vorn::SlotFn<&LocationCacheTraverse>},
    {Py_tp_clear, vorn::SlotFn<&LocationCacheClear>},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.namefacts.CLocationCache",
                  .basicsize = sizeof(LocationCacheObject),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

bool IsLocationCache(PyObject* obj) {
  return gState->location_cache_class && PyObject_TypeCheck(obj, vorn::AsType(gState->location_cache_class));
}

PyObject* LocCacheGetTypingLoc(LocationCacheObject* cache) { return cache->ops()->GetTypingLoc(cache); }
PyObject* LocCacheGetBuiltinLoc(LocationCacheObject* cache) { return api::GetBuiltinLoc(cache); }
int LocCacheIsTypingLoc(LocationCacheObject* cache, PyObject* loc) { return cache->ops()->IsTypingLoc(cache, loc); }

int AddLocationCacheClass(PyObject* module) {
  if (!MakeNames()) return -1;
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
  gState->location_cache_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &gOps);
}

}  // namespace zorezive::namefacts
