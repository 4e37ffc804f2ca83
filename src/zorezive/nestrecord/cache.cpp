// CInfoCache: the class, its construction with the five signal
// connections, its destruction, the list of scan names, the reaction to a
// change of import resolution, and the helpers every area of the cache
// shares (cache.h lists the areas).
#include "zorezive/nestrecord/cache.h"

#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"

namespace zorezive::nestrecord {
namespace cache {

namespace ds = vornbase::destroyable_api;

// Returns 0 once the signal has been emitted and -1 with an error set. args holds the handler
// arguments without the signal; the slower path puts the signal in front before it calls the
// script-visible method, so a subclass that overrides emit is respected.
int Emit(Cache* self, PyObject* signal, PyObject* args) {
  PyObject* const me = AsObject(self);
  // Exactly CInfoCache (its class and its base are closed, its instances
  // have no attributes of their own): `emit` is the destroyable's own, so
  // its emission runs without the lookup and the argument copies.
  if (Py_IS_TYPE(me, vorn::AsType(gState->info_cache_class)) && PyTuple_CheckExact(args)) {
    // The extra reference keeps the map alive if a handler destroys the cache while the emission
    // is still running.
    const PyRef map = PyRef::Borrow(self->base.signal_catchers);
    if (map.get() == Py_None) return 0;  // destroyed: nothing is emitted
    return ds::Emit(me, map.get(), signal, args) < 0 ? -1 : 0;
  }
  const PyRef emit = PyRef::Steal(PyObject_GetAttrString(AsObject(self), "emit"));
  const PyRef head = PyRef::Steal(PyTuple_Pack(1, signal));
  const PyRef call_args = head ? PyRef::Steal(PySequence_Concat(head.get(), args)) : PyRef();
  if (!emit || !call_args) return -1;
  return PyRef::Steal(PyObject_Call(emit.get(), call_args.get(), nullptr)) ? 0 : -1;
}

// Any set of names already stored under loc is replaced, not extended: the star stands for all
// scopes, so single names beside it would add nothing.
int NoteAllScopesChanged(PyObject* changed, PyObject* loc) {
  const PyRef all = PyRef::Steal(PySet_New(nullptr));
  if (!all || PySet_Add(all.get(), gState->star.get()) < 0) return -1;
  return PyDict_SetItem(changed, loc, all.get());
}

// _AddPrimaryFileToChangedDict works on the dict before it is packed, and the handlers receive
// that same dict, not a copy, with the cache as the first argument.
int EmitScopesModified(Cache* self, PyObject* changed) {
  if (Ops(self)._AddPrimaryFileToChangedDict(self, changed) < 0) return -1;
  const PyRef args = PyRef::Steal(PyTuple_Pack(2, AsObject(self), changed));
  return args ? Emit(self, gState->signal_scopes_modified.get(), args.get()) : -1;
}

// Only a LoggerObject can be asked whether it has an output file. Any other object in fLog counts
// as enabled, so its messages are not lost.
bool LogEnabled(Cache* self) {
  if (!PyObject_TypeCheck(self->fLog, _quickpath_api::LoggerClass)) return true;
  return vorn::As<_quickpath_api::LoggerObject>(self->fLog)->fOutputFile != Py_None;
}

// The key is the (loc, scope) pair, and a new entry starts with the mark False. The result is 0
// whether the pair was new or already there.
int NoteUsedScope(Cache* self, PyObject* loc, PyObject* scope) {
  const PyRef pair = NewPair(loc, scope);
  if (!pair) return -1;
  // A scope already used keeps its place and its mark.
  return recencymap_api::CRecencyMapTable->SetIfAbsent(self->_fUsedScopesDict, pair.get(), Py_False, 0) < 0 ? -1 : 0;
}

// The None default makes popping an absent pair harmless, so pairs may contain duplicates or
// scopes no longer in use. On a failure the pairs before it are already gone.
int ForgetUsedScopes(Cache* self, PyObject* pairs) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); ++i) {
    if (!PyRef::Steal(recencymap_api::CRecencyMapTable->pop(self->_fUsedScopesDict, PyList_GET_ITEM(pairs, i),
                                                            Py_None))) {
      return -1;
    }
  }
  return 0;
}

// The format and its arguments are passed on separately, and the logger does any formatting. A
// null args calls fLog with the text alone; otherwise args has to be a tuple, since it is joined
// to the one that holds the text.
int Log(Cache* self, const char* fmt, PyObject* args) {
  const PyRef text = PyRef::Steal(PyUnicode_FromString(fmt));
  const PyRef head = text ? PyRef::Steal(PyTuple_Pack(1, text.get())) : PyRef();
  const PyRef call_args = head && args ? PyRef::Steal(PySequence_Concat(head.get(), args)) : head;
  if (!call_args) return -1;
  return PyRef::Steal(PyObject_Call(self->fLog, call_args.get(), nullptr)) ? 0 : -1;
}

int Critical(const char* fmt, PyObject* args) {
  const PyRef text = PyRef::Steal(PyUnicode_FromString(fmt));
  return text ? CriticalLog(text.get(), args) : -1;
}

// Looks for a whole name in a comma-separated list: with "ab,cd", "ab" gives 1 and "a" gives 0.
// Spaces are not trimmed. A value that is not a str, or is empty, means no scan is done; without
// that test, splitting "" would give one empty name. An error gives -1.
int ScanIsDone(PyObject* scans_done, PyObject* scan_name) {
  if (!PyUnicode_Check(scans_done) || PyUnicode_GET_LENGTH(scans_done) == 0) return 0;
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  const PyRef names = comma ? PyRef::Steal(PyUnicode_Split(scans_done, comma.get(), -1)) : PyRef();
  return names ? PySequence_Contains(names.get(), scan_name) : -1;
}

// Read from the analysis manager on each call, so the cache does not hold on to a database object
// of its own.
PyRef Database(Cache* self) { return PyRef::Steal(PyObject_GetAttrString(self->fAnaMgr, "fAnalysisDb")); }

// Turns the None answer into an empty PyRef, so an empty result has two meanings: no entry, or a
// failure. Callers have to check PyErr_Occurred to tell them apart.
PyRef GetEntry(Cache* self, PyObject* loc, bool create) {
  PyRef entry = PyRef::Steal(Ops(self)._GetPerFile(self, loc, create));
  if (entry && entry.get() == Py_None) entry.reset();
  return entry;
}

namespace {

// ---- the operation table ----

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  // Looks up the base's table at call time, which lets kOps be a constant that does not depend on
  // when that table is bound.
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// A script subclass may answer disk times itself (a file system of its own).
vorn::Overridable gGetDiskMTime{"_CInfoCache__GetDiskMTime"};

int GetDiskMTimeOrOverride(Cache* self, PyObject* loc, double* mtime) {
  PyRef override;
  // Find reports only failure in its return value; an override that is absent leaves the PyRef
  // empty, and the native reading of the disk is used.
  if (!gGetDiskMTime.Find(AsObject(self), vorn::AsType(gState->info_cache_class), override)) return -1;
  if (!override) return GetDiskMTime(self, loc, mtime);
  const PyRef answer = PyRef::Steal(PyObject_CallOneArg(override.get(), loc));
  *mtime = answer ? PyFloat_AsDouble(answer.get()) : -1.0;
  // -1.0 is both a value a script may return and PyFloat_AsDouble's error mark, so it counts as a
  // failure only with an error pending.
  return !answer || (*mtime == -1.0 && PyErr_Occurred()) ? -1 : 0;
}

// The entries are matched by position to the fields of api::InfoCacheOps, so the order here must
// follow that struct. The base's table is the first member, and its address is what each instance
// carries in base.ops.
const api::InfoCacheOps kOps{{InheritedDestroy},
                             GetPerFile,
                             GetDiskMTimeOrOverride,
                             TrimNotModified,
                             ReadNestRecordListFromDb,
                             GetScopeNamesToReadFromDb,
                             DiscardNestRecord,
                             AddPrimaryFileToChangedDict,
                             MaybeInvalidateDependantScans,
                             InvalidateScans,
                             GetSecondaryFiles,
                             AddNestRecord,
                             AddNestRecordListForSingleScan,
                             GetDiskModTimeUsed,
                             AddInstanceScopesToDiscard,
                             GetNestRecord,
                             ScheduleWriteToDatabaseTimeout,
                             CancelWriteToDatabaseTimeout,
                             CB_WriteToDatabaseTimeout,
                             CB_ExternalDatabaseChanged};

// CacheNew and CacheInit both start from this value, so running __init__ again undoes any growth
// of the interval.
constexpr long kFirstWriteTimeoutMs = 500;

// ---- construction ----

PyObject* CacheNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyRef obj = PyRef::Steal(ds::CDestroyableType->tp_new(type, args, kwargs));
  if (!obj) return nullptr;
  Cache* const self = vorn::As<Cache>(obj.get());
  self->base.ops = &kOps.base;
  // These are the fields declared as plain objects. The typed ones, such as _fCrossFileData and
  // _fMergedInfoCache, cannot hold None and are left out; they get their objects in CacheInit,
  // which is why PyDestroyImpl tests them for null.
  PyObject** const fields[] = {&self->fScanNames,
                               &self->fLocCache,
                               &self->fAnaMgr,
                               &self->fSavableMgr,
                               &self->fCacheMgr,
                               &self->_fPerFileDict,
                               &self->fSecondaryFiles,
                               &self->_fReverseSecondaryFiles,
                               &self->fIdleCallbackTag,
                               &self->_fTimeoutForWriteToDatabase,
                               &self->fLog,
                               &self->_fSetAsideByEdit,
                               &self->_fScansIntoPending,
                               &self->_fScopeScans};
  for (PyObject** f : fields) *f = vorn::NewNone();
  self->_fWriteTimeoutMs = kFirstWriteTimeoutMs;
  return obj.release();
}

// An integer class attribute read through the instance.
bool ReadCount(PyObject* me, const char* name, Py_ssize_t& out) {
  // Going through the instance lets a subclass set its own limit as a class attribute.
  const PyRef value = PyRef::Steal(PyObject_GetAttrString(me, name));
  if (!value) return false;
  // A float such as 50.0 is refused here instead of being rounded.
  if (!PyLong_Check(value.get())) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(value.get())->tp_name);
    return false;
  }
  out = PyLong_AsSsize_t(value.get());
  // -1 is a legal value as well as the error mark, so the pending error decides.
  return !(out == -1 && PyErr_Occurred());
}

// Asks the singleton object for its registry on each call and returns a new reference to one
// attribute of it, or an empty PyRef with the error set.
PyRef Registry(const char* attr) {
  const PyRef registry = PyRef::Steal(PyObject_CallMethod(gState->singleton.get(), "GetSingletons", nullptr));
  return registry ? PyRef::Steal(PyObject_GetAttrString(registry.get(), attr)) : PyRef();
}

// With set as the factory, subscripting a location that is not there yet creates an empty set for
// it, so code that adds to the reverse map need not check first.
PyRef NewDefaultDictOfSets() {
  const PyRef collections = vorn::Import("collections");
  const PyRef factory = collections ? PyRef::Steal(PyObject_GetAttrString(collections.get(), "defaultdict")) : PyRef();
  return factory ? PyRef::Steal(PyObject_CallOneArg(factory.get(), AsObject(&PySet_Type))) : PyRef();
}

// The import happens when a cache is built, not when this module loads, so the modules named in
// ConnectSignals need not be importable earlier.
PyRef ClassOf(const char* module_name, const char* class_name) {
  const PyRef module = vorn::Import(module_name);
  return module ? PyRef::Steal(PyObject_GetAttrString(module.get(), class_name)) : PyRef();
}

// emitter.<how>(signal, handler, self): a connection that ends with the cache.
int ConnectWhileAlive(Cache* self, PyObject* emitter, const char* how, const char* signal, PyObject* handler) {
  // A null here means that making the argument failed and the error is already set. This lets
  // ConnectSignals pass the results of Bound straight in without checking each one.
  if (!emitter || !handler) return -1;
  const PyRef done = PyRef::Steal(PyObject_CallMethod(emitter, how, "sOO", signal, handler, AsObject(self)));
  return done ? 0 : -1;
}

// Needs fAnaMgr and fSavableMgr in place, as two of the emitters are reached through them. Each
// class lookup runs only if the one before it succeeded, so testing the last one covers all three.
int ConnectSignals(Cache* self) {
  const PyRef analysis = ClassOf("zorezive.analysis", "CZoReziveAnalysis");
  const PyRef factory = analysis ? ClassOf("zorezive.manager", "CAnalysisFactory") : PyRef();
  const PyRef savable = factory ? ClassOf("vornutils.savable", "CSavable") : PyRef();
  if (!savable) return -1;
  const PyRef import_changed = Bound(self, "_CInfoCache__CB_ImportResolutionChanged");
  // CB_ImportResolutionChanged is registered as a method without arguments, so it is connected
  // through NoArgCallback, while the other four handlers are connected directly.
  const PyRef no_arg =
      import_changed ? PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "NoArgCallback", "O", import_changed.get()))
                     : PyRef();
  const PyRef db = Database(self);
  if (!no_arg || !db) return -1;
  // The first three emitters are classes and use the class-wide connection, which hears every
  // instance; the last two are single objects.
  constexpr char kClass[] = "class_connect_while_alive";
  constexpr char kObject[] = "connect_while_alive";
  // The chain stops at the first failure, and connections made before it are not undone here. Each
  // temporary from Bound lives until the whole expression ends, so its pointer is valid during the
  // call.
  return ConnectWhileAlive(self, analysis.get(), kClass, "scope-logicals-modified",
                           Bound(self, "_CInfoCache__CB_ScopesChanged").get()) < 0 ||
                 ConnectWhileAlive(self, factory.get(), kClass, "import-resolution-changed", no_arg.get()) < 0 ||
                 ConnectWhileAlive(self, savable.get(), kClass, "save-point",
                                   Bound(self, "_CInfoCache__CB_SavableSavePoint").get()) < 0 ||
                 ConnectWhileAlive(self, self->fSavableMgr, kObject, "external-files-changed",
                                   Bound(self, "_CInfoCache__CB_ExternalChanges").get()) < 0 ||
                 ConnectWhileAlive(self, db.get(), kObject, "external-db-contents-changed",
                                   Bound(self, "_CB_ExternalDatabaseChanged").get()) < 0
             ? -1
             : 0;
}

constexpr vorn::Params kInitParams{"CInfoCache", {"ana_mgr", "loc_cache"}};

// Can run more than once on the same object: each store drops the previous value. The order
// matters, because the base must be initialised first and the signals connected last.
int CacheInit(PyObject* me, PyObject* args, PyObject* kwargs) {
  PyObject* a[2];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  // None is accepted for loc_cache; anything else has to be a LocationCacheType or a subclass of
  // it.
  if (a[1] != Py_None && !PyObject_TypeCheck(a[1], namefacts_api::LocationCacheType)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "loc_cache",
                 namefacts_api::LocationCacheType->tp_name, Py_TYPE(a[1])->tp_name);
    return -1;
  }
  Cache* const self = vorn::As<Cache>(me);
  // kSignals and the two limits are class attributes set by SetRecordCacheClassAttributes, so that
  // function has to run before the first cache is created.
  const PyRef signals = PyRef::Steal(PyObject_GetAttrString(me, "kSignals"));
  const PyRef base_args = signals ? PyRef::Steal(PyTuple_Pack(1, signals.get())) : PyRef();
  if (!base_args || ds::CDestroyableType->tp_init(me, base_args.get(), nullptr) < 0) return -1;
  // Set again after the base's init, so the table in force is this class's whatever that init
  // stored.
  self->base.ops = &kOps.base;
  vorn::SetRef(self->fLocCache, vorn::NewRef(a[1]));
  if (!ReadCount(me, "kMaxInfoCount", self->_fMaxInfoCount) ||
      !ReadCount(me, "kMaxForAllScopeRead", self->_fMaxForAllScopeRead)) {
    return -1;
  }
  // The constructor called here receives a cache that is only partly built: the location cache and
  // the limits are set, but on a first init fAnaMgr and the containers are still None.
  PyObject* const cross = PyObject_CallOneArg(gState->cross_file_class.get(), me);
  if (!cross) return -1;
  // Takes over the new reference and stores it before the old object is released. The X form is
  // needed because the field is null on a first init.
  Py_XSETREF(self->_fCrossFileData, vorn::As<api::CrossFileDataObject>(cross));
  vorn::SetRef(self->fAnaMgr, vorn::NewRef(a[0]));
  PyRef savable_mgr = Registry("fSavableMgr");
  if (!savable_mgr) return -1;
  vorn::SetRef(self->fSavableMgr, savable_mgr.release());
  PyRef cache_mgr = Registry("fCacheMgr");
  if (!cache_mgr) return -1;
  vorn::SetRef(self->fCacheMgr, cache_mgr.release());

  // A placeholder of one element. PySetScanNames accepts no list shorter than two, so the first
  // real list always differs from it and takes effect.
  PyRef scan_names = PyRef::Steal(Py_BuildValue("[s]", ":unset"));
  // Everything from here to the check below is built into locals first, so if one of them fails,
  // none of the fields stored after the check has been touched.
  PyRef per_file = PyRef::Steal(PyDict_New());
  PyRef used = PyRef::Steal(PyObject_CallNoArgs(AsObject(recencymap_api::CRecencyMapType)));
  PyRef secondary = PyRef::Steal(PyDict_New());
  PyRef reverse = NewDefaultDictOfSets();
  // Read once more as an object to pass to the merged cache. That cache gets the value only at
  // construction, so a later write to _fMaxInfoCount does not pass through here.
  const PyRef max_count = PyRef::Steal(PyObject_GetAttrString(me, "kMaxInfoCount"));
  PyRef merged =
      max_count
          ? PyRef::Steal(PyObject_CallFunction(gState->cache_class.get(), "sO", "_fMergedInfoCache", max_count.get()))
          : PyRef();
  PyRef serializer = PyRef::Steal(PyObject_CallNoArgs(gState->serializer_class.get()));
  PyRef logger = PyRef::Steal(PyObject_CallFunction(AsObject(_quickpath_api::LoggerClass), "s", "InfoCache"));
  PyRef set_aside = PyRef::Steal(PySet_New(nullptr));
  PyRef scans_into = PyRef::Steal(PyDict_New());
  PyRef scans_held = PyRef::Steal(PyDict_New());
  if (!scan_names || !per_file || !used || !secondary || !reverse || !merged || !serializer || !logger ||
      !set_aside || !scans_into || !scans_held) {
    return -1;
  }
  vorn::SetRef(self->_fSetAsideByEdit, set_aside.release());
  vorn::SetRef(self->_fScansIntoPending, scans_into.release());
  vorn::SetRef(self->_fScopeScans, scans_held.release());
  vorn::SetRef(self->fScanNames, scan_names.release());
  vorn::SetRef(self->_fPerFileDict, per_file.release());
  Py_XSETREF(self->_fUsedScopesDict, vorn::As<recencymap_api::CRecencyMap>(used.release()));
  vorn::SetRef(self->fSecondaryFiles, secondary.release());
  vorn::SetRef(self->_fReverseSecondaryFiles, reverse.release());
  Py_XSETREF(self->_fMergedInfoCache, vorn::As<api::ScopeDependantCacheObject>(merged.release()));
  vorn::SetRef(self->fIdleCallbackTag, vorn::NewNone());
  vorn::SetRef(self->_fTimeoutForWriteToDatabase, vorn::NewNone());
  Py_XSETREF(self->fInfoSerializer, vorn::As<api::NestRecordSerializerObject>(serializer.release()));
  vorn::SetRef(self->fLog, logger.release());
  self->_fWriteTimeoutMs = kFirstWriteTimeoutMs;
  // Comes last because a signal may arrive as soon as it is connected, and the handlers then need
  // every field above.
  return ConnectSignals(self);
}

// ---- garbage collection ----

using CacheRefs = vorn::RefFieldsOver<
    Cache, vorn::BoundBase<&ds::CDestroyableType>, &Cache::fScanNames, &Cache::fLocCache, &Cache::fAnaMgr,
    &Cache::fSavableMgr, &Cache::fCacheMgr, &Cache::_fPerFileDict, &Cache::_fCrossFileData, &Cache::_fUsedScopesDict,
    &Cache::_fMergedInfoCache, &Cache::fSecondaryFiles, &Cache::_fReverseSecondaryFiles, &Cache::fIdleCallbackTag,
    &Cache::_fTimeoutForWriteToDatabase, &Cache::fInfoSerializer, &Cache::fLog, &Cache::_fSetAsideByEdit,
    &Cache::_fScansIntoPending, &Cache::_fScopeScans>;

// ---- destruction ----

PyObject* PyDestroyImpl(Cache* self, PyObject*) {
  // Pending records are written first, while the cross-file data and the merged cache still exist.
  // If the write fails, the destruction stops here with everything else in place.
  if (WriteToDatabase(self, nullptr) < 0) return nullptr;
  if (self->fIdleCallbackTag != Py_None) {
    // A reference of its own keeps the tag valid during the call, even if the field changes
    // meanwhile.
    const PyRef tag = PyRef::Borrow(self->fIdleCallbackTag);
    if (!PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "idle_remove", "O", tag.get()))) return nullptr;
    // Reset only after the removal has succeeded, so a failed attempt leaves the tag for another
    // try.
    vorn::SetRef(self->fIdleCallbackTag, vorn::NewNone());
  }
  // Coming after the write, this also cancels a timeout that was set while writing.
  if (Ops(self)._CancelWriteToDatabaseTimeout(self) < 0) return nullptr;
  // The pointer is null if __init__ never got as far as creating the object. The 1 asks for an
  // override of destroy to be looked for, so a script subclass's version runs.
  if (self->_fCrossFileData && !PyRef::Steal(CrossOps(self).base.destroy(&self->_fCrossFileData->base, 1))) {
    return nullptr;
  }
  // The merged-record cache goes with the record cache: its class-level
  // connections would otherwise keep it, and its records, alive.
  if (self->_fMergedInfoCache &&
      !PyRef::Steal(PyObject_CallMethod(AsObject(self->_fMergedInfoCache), "destroy", nullptr))) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// ---- scan names ----

constexpr vorn::Params kSetScanNamesParams{"SetScanNames", {"scan_names"}};

// Works on a fresh list, so later changes to the caller's sequence do not reach the cache. A new
// set of names empties the cache, because the records held belong to the old scans.
PyObject* PySetScanNames(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kSetScanNamesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  PyRef names = PyRef::Steal(PySequence_List(a[0]));
  if (!names) return nullptr;
  // The element types are checked only while Python assertions are on; with them off, a list
  // holding other objects passes this point.
  if (vorn::AssertionsEnabled()) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
      if (!PyUnicode_Check(PyList_GET_ITEM(names.get(), i))) {
        FailAssertion();
        return nullptr;
      }
    }
  }
  if (PyList_GET_SIZE(names.get()) < 2) {
    PyErr_SetString(PyExc_ValueError, "scan names sequence must have 2+ item");
    return nullptr;
  }
  // The comparison includes order: setting ["a", "b"] twice keeps the records, while ["b", "a"]
  // clears them, since element 0 is the primary scan.
  const int same = PyObject_RichCompareBool(names.get(), self->fScanNames, Py_EQ);
  if (same < 0) return nullptr;
  if (same) Py_RETURN_NONE;
  // The new names are in place before Clear runs, so whatever Clear triggers already sees them.
  // They also stay if Clear fails.
  vorn::SetRef(self->fScanNames, names.release());
  if (Clear(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Both maps are emptied together because one is the inverse of the other; clearing only one would
// leave locations pointing at files that no longer list them.
PyObject* PyImportResolutionChanged(Cache* self, PyObject*) {
  // The field is None until __init__ has run, and PyDict_Clear must not be given that.
  if (PyDict_Check(self->fSecondaryFiles)) PyDict_Clear(self->fSecondaryFiles);
  if (!PyRef::Steal(PyObject_CallMethod(self->_fReverseSecondaryFiles, "clear", nullptr))) return nullptr;
  Py_RETURN_NONE;
}

// (Taking the object as it is, these two answer None before __init__ too.)
PyObject* PyDbgGetPerFileDict(PyObject* obj, PyObject*) {
  return vorn::NewRefOrNone(vorn::As<Cache>(obj)->_fPerFileDict);
}
PyObject* PyDbgGetCrossFileData(PyObject* obj, PyObject*) {
  Cache* const self = vorn::As<Cache>(obj);
  return vorn::NewRefOrNone(AsObject(self->_fCrossFileData));
}

// ---- the script face ----

PyMemberDef kMembers[] = {
    vorn::Member<&Cache::fScanNames>("fScanNames", "The scan names; element 0 the primary scan."),
    vorn::Member<&Cache::fLocCache>("fLocCache", "The analysis manager's location cache."),
    vorn::Member<&Cache::_fMaxInfoCount>("_fMaxInfoCount", "Bound on the number of scopes in use.", vorn::kWritable),
    vorn::Member<&Cache::_fMaxForAllScopeRead>("_fMaxForAllScopeRead",
                                               "Largest file read whole, and most names asked for in one read.",
                                               vorn::kWritable),
    vorn::Member<&Cache::fAnaMgr>("_CInfoCache__fAnaMgr", "The analysis manager."),
    vorn::Member<&Cache::_fSetAsideByEdit>("_fSetAsideByEdit",
                                           "The keys of the records held that an edit set aside until their scan."),
    vorn::Member<&Cache::fSavableMgr>("fSavableMgr", "The savable manager."),
    vorn::Member<&Cache::fCacheMgr>("fCacheMgr", "The cache manager."),
    vorn::Member<&Cache::_fPerFileDict>("_fPerFileDict", "location -> _CPerFileEntry"),
    vorn::Member<&Cache::fSecondaryFiles>("_CInfoCache__fSecondaryFiles",
                                          "location -> tuple of its secondary locations"),
    vorn::Member<&Cache::_fReverseSecondaryFiles>("_fReverseSecondaryFiles",
                                                  "location -> set of the locations that list it as secondary"),
    vorn::Member<&Cache::fIdleCallbackTag>("_CInfoCache__fIdleCallbackTag", "Tag of the pending idle call, or None."),
    vorn::Member<&Cache::_fTimeoutForWriteToDatabase>("_fTimeoutForWriteToDatabase",
                                                      "Tag of the pending write timeout, or None."),
    vorn::Member<&Cache::fLog>("fLog", "The cache's logger."),
    vorn::Member<&Cache::_fWriteTimeoutMs>("_fWriteTimeoutMs",
                                           "Interval of the next write timeout in ms (grows after refused writes)."),
    vorn::Member<&Cache::_fCrossFileData>("_fCrossFileData", "The record-key sets that span files."),
    vorn::Member<&Cache::_fUsedScopesDict>("_fUsedScopesDict",
                                           "(location, scope name) -> bool, most recently used first."),
    vorn::Member<&Cache::_fMergedInfoCache>("_fMergedInfoCache", "Merged records of lookups."),
    vorn::Member<&Cache::fInfoSerializer>("fInfoSerializer", "The encoder and decoder of record blobs."),
    vorn::kMembersEnd};

// Sets a class attribute of one of our (immutable) classes.
int SetClassAttr(PyTypeObject* type, const char* name, PyObject* owned) {
  // Takes over the reference, and a null means that creating the value failed with its error set.
  // Callers can therefore pass the result of a creating call directly.
  const PyRef value = PyRef::Steal(owned);
  // Writes to the type's dict directly, because ordinary attribute assignment is refused on an
  // immutable type.
  if (!value || PyDict_SetItemString(type->tp_dict, name, value.get()) < 0) return -1;
  // Python caches attribute lookups by type; without this call a lookup made earlier could go on
  // giving the old value.
  PyType_Modified(type);
  return 0;
}

// The rows of this file's methods; the other areas' are in their files.
const PyMethodDef kFrameRows[] = {
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Write what is pending and let go of the cross-file data."),
    vorn::Method<&PySetScanNames>(kSetScanNamesParams, "Set the scan names (2 or more)."),
    vorn::MethodNoArgs<&PyImportResolutionChanged>("_CInfoCache__CB_ImportResolutionChanged",
                                                   "Forget the secondary locations of every file."),
    vorn::MethodNoArgs<&PyDbgGetPerFileDict>("_DbgGetPerFileDict", "The per-file dict itself."),
    vorn::MethodNoArgs<&PyDbgGetCrossFileData>("_DbgGetCrossFileData", "The cross-file data itself."),
    vorn::kMethodsEnd};

}  // namespace
}  // namespace cache

using cache::Cache;

// Has to run before SetRecordCacheClassAttributes, which works on the class stored here, and
// before any cache is created. The method table is joined at run time because its rows come from
// several source files, which is why the slots are a local array and not a constant like the
// members.
int AddInfoCacheClass(PyObject* module, PyObject* destroyable_class) {
  using namespace cache;
  // Every area's rows in one table (cache.h lists the areas).
  PyType_Slot slots[] = {
      {Py_tp_new, vorn::SlotFn<&CacheNew>},
      {Py_tp_init, vorn::SlotFn<&CacheInit>},
      {Py_tp_dealloc, vorn::SlotFn<&CacheRefs::Dealloc>},
      {Py_tp_traverse, vorn::SlotFn<&CacheRefs::Traverse>},
      {Py_tp_clear, vorn::SlotFn<&CacheRefs::Clear>},
      {Py_tp_methods, vorn::JoinRows({kFrameRows, kEntriesRows, kLookupRows, kStoreRows, kClearRows, kTrimRows,
                                      kInvalidateRows, kWriteRows, kScansRows, kCrossFileRows, kDiskRows})},
      {Py_tp_members, kMembers},
      vorn::DocSlot("CInfoCache", kInitParams, "The process-wide cache of scope records."),
      {0, nullptr}};
  // basicsize covers the whole Cache struct, which includes the base's part, so the type must be
  // created with the destroyable class as its base.
  PyType_Spec spec{.name = "zorezive.nestrecord.CInfoCache",
                   .basicsize = sizeof(Cache),
                   .flags = vorn::kGcTypeFlags,
                   .slots = slots};
  PyTypeObject* const type = vorn::AddHeapType(module, &spec, destroyable_class);
  // Stored before the null test on the next line, which is harmless: stealing null leaves an empty
  // reference. Emit compares against this class to choose its short path.
  gState->info_cache_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

// kMaxInfoCount, kMaxForAllScopeRead, kSignals, and _CB_OnIdle wrapped by
// the script layer's log_exceptions(False).
int SetRecordCacheClassAttributes() {
  // Meant to run once: a second call would wrap _CB_OnIdle again on top of the first wrapper.
  PyTypeObject* const type = vorn::AsType(gState->info_cache_class);
  // Each value is created only if the one before it was stored, so no Python call is made with an
  // error pending. CacheInit copies the two limits into the instance, so changing them later
  // affects only caches initialised afterwards.
  if (cache::SetClassAttr(type, "kMaxInfoCount", PyLong_FromLong(20000)) < 0 ||
      cache::SetClassAttr(type, "kMaxForAllScopeRead", PyLong_FromLong(50)) < 0 ||
      cache::SetClassAttr(type, "kSignals", Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added")) < 0) {
    return -1;
  }
  const PyRef callutils = vorn::Import("vornutils.callutils");
  const PyRef decorator =
      callutils ? PyRef::Steal(PyObject_CallMethod(callutils.get(), "log_exceptions", "O", Py_False)) : PyRef();
  // Taken from the type's own dict, this is the plain method descriptor, not one bound to an
  // instance, which is what a decorator expects. The dict keeps the borrowed pointer alive until
  // SetClassAttr replaces the entry, and by then the decorator has returned.
  PyObject* const method = decorator ? PyDict_GetItemString(type->tp_dict, "_CB_OnIdle") : nullptr;  // borrowed
  if (!method) {
    // A missing key gives null without an error, so one has to be set here; an error from the
    // import or the decorator is left as it is.
    if (decorator && !PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "_CB_OnIdle");
    return -1;
  }
  // The wrapper takes the place of the native method under the same name, so calls that look up
  // _CB_OnIdle by attribute go through log_exceptions.
  return cache::SetClassAttr(type, "_CB_OnIdle", PyObject_CallOneArg(decorator.get(), method));
}

}  // namespace zorezive::nestrecord
