// CInfoCache: the class, its construction with the five signal
// connections, its destruction, the list of scan names, the reaction to a
// change of import resolution, and the helpers every area of the cache
// shares (cache.h lists the areas).
#include "zorezive/nestrecord/cache.h"

#include <Python.h>
#include <structmember.h>

#include <vector>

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

int Emit(Cache* self, const char* signal, PyObject* args) {
  const PyRef name = PyRef::Steal(PyUnicode_FromString(signal));
  const PyRef emit = PyRef::Steal(PyObject_GetAttrString(AsObject(self), "emit"));
  const PyRef head = name ? PyRef::Steal(PyTuple_Pack(1, name.get())) : PyRef();
  const PyRef call_args = head ? PyRef::Steal(PySequence_Concat(head.get(), args)) : PyRef();
  if (!emit || !call_args) return -1;
  return PyRef::Steal(PyObject_Call(emit.get(), call_args.get(), nullptr)) ? 0 : -1;
}

int NoteAllScopesChanged(PyObject* changed, PyObject* loc) {
  const PyRef all = PyRef::Steal(PySet_New(nullptr));
  if (!all || PySet_Add(all.get(), gState->star.get()) < 0) return -1;
  return PyDict_SetItem(changed, loc, all.get());
}

int EmitScopesModified(Cache* self, PyObject* changed) {
  if (Ops(self)._AddPrimaryFileToChangedDict(self, changed) < 0) return -1;
  const PyRef args = PyRef::Steal(PyTuple_Pack(2, AsObject(self), changed));
  return args ? Emit(self, "scopes-modified", args.get()) : -1;
}

bool LogEnabled(Cache* self) {
  if (!PyObject_TypeCheck(self->fLog, _quickpath_api::LoggerClass)) return true;
  return reinterpret_cast<_quickpath_api::LoggerObject*>(self->fLog)->fOutputFile != Py_None;
}

int NoteUsedScope(Cache* self, PyObject* loc, PyObject* scope) {
  const PyRef pair = NewPair(loc, scope);
  if (!pair) return -1;
  const int used = PyDict_Contains(self->_fUsedScopesDict->dict, pair.get());
  if (used != 0) return used < 0 ? -1 : 0;
  return recencymap_api::CRecencyMapTable->Set(self->_fUsedScopesDict, pair.get(), Py_False, 0);
}

int ForgetUsedScopes(Cache* self, PyObject* pairs) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); ++i) {
    if (!PyRef::Steal(recencymap_api::CRecencyMapTable->pop(self->_fUsedScopesDict, PyList_GET_ITEM(pairs, i),
                                                            Py_None))) {
      return -1;
    }
  }
  return 0;
}

int Log(Cache* self, const char* fmt, PyObject* args) {
  const PyRef text = PyRef::Steal(PyUnicode_FromString(fmt));
  const PyRef head = text ? PyRef::Steal(PyTuple_Pack(1, text.get())) : PyRef();
  const PyRef call_args = head && args ? PyRef::Steal(PySequence_Concat(head.get(), args)) : head;
  if (!call_args) return -1;
  return PyRef::Steal(PyObject_Call(self->fLog, call_args.get(), nullptr)) ? 0 : -1;
}

int Critical(const char* fmt, PyObject* args) {
  const PyRef text = PyRef::Steal(PyUnicode_FromString(fmt));
  if (!text) return -1;
  std::vector<PyObject*> call{text.get()};
  const Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
  for (Py_ssize_t i = 0; i < n; ++i) call.push_back(PyTuple_GET_ITEM(args, i));
  return PyRef::Steal(PyCriticalLog(nullptr, call.data(), static_cast<Py_ssize_t>(call.size()), nullptr)) ? 0 : -1;
}

int ScanIsDone(PyObject* scans_done, PyObject* scan_name) {
  if (!PyUnicode_Check(scans_done) || PyUnicode_GET_LENGTH(scans_done) == 0) return 0;
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  const PyRef names = comma ? PyRef::Steal(PyUnicode_Split(scans_done, comma.get(), -1)) : PyRef();
  return names ? PySequence_Contains(names.get(), scan_name) : -1;
}

PyRef Database(Cache* self) { return PyRef::Steal(PyObject_GetAttrString(self->fAnaMgr, "fAnalysisDb")); }

PyRef GetEntry(Cache* self, PyObject* loc, bool create) {
  PyRef entry = PyRef::Steal(Ops(self)._GetPerFile(self, loc, create));
  if (entry && entry.get() == Py_None) entry.reset();
  return entry;
}

namespace {

// ---- the operation table ----

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// A script subclass may answer disk times itself (a file system of its own).
vorn::Overridable gGetDiskMTime{"_CInfoCache__GetDiskMTime"};

int GetDiskMTimeOrOverride(Cache* self, PyObject* loc, double* mtime) {
  PyRef override;
  if (!gGetDiskMTime.Find(AsObject(self), vorn::AsType(gState->info_cache_class), override)) return -1;
  if (!override) return GetDiskMTime(self, loc, mtime);
  const PyRef answer = PyRef::Steal(PyObject_CallOneArg(override.get(), loc));
  *mtime = answer ? PyFloat_AsDouble(answer.get()) : -1.0;
  return !answer || (*mtime == -1.0 && PyErr_Occurred()) ? -1 : 0;
}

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

constexpr long kFirstWriteTimeoutMs = 500;

// ---- construction ----

PyObject* CacheNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyRef obj = PyRef::Steal(ds::CDestroyableType->tp_new(type, args, kwargs));
  if (!obj) return nullptr;
  Cache* const self = vorn::As<Cache>(obj.get());
  self->base.ops = &kOps.base;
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
                               &self->fLog};
  for (PyObject** f : fields) *f = PyRef::Borrow(Py_None).release();
  self->_fWriteTimeoutMs = kFirstWriteTimeoutMs;
  return obj.release();
}

// An integer class attribute read through the instance.
bool ReadCount(PyObject* me, const char* name, Py_ssize_t& out) {
  const PyRef value = PyRef::Steal(PyObject_GetAttrString(me, name));
  if (!value) return false;
  if (!PyLong_Check(value.get())) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(value.get())->tp_name);
    return false;
  }
  out = PyLong_AsSsize_t(value.get());
  return !(out == -1 && PyErr_Occurred());
}

PyRef Registry(const char* attr) {
  const PyRef registry = PyRef::Steal(PyObject_CallMethod(gState->singleton.get(), "GetSingletons", nullptr));
  return registry ? PyRef::Steal(PyObject_GetAttrString(registry.get(), attr)) : PyRef();
}

PyRef NewDefaultDictOfSets() {
  const PyRef collections = PyRef::Steal(PyImport_ImportModule("collections"));
  const PyRef factory = collections ? PyRef::Steal(PyObject_GetAttrString(collections.get(), "defaultdict")) : PyRef();
  return factory ? PyRef::Steal(PyObject_CallOneArg(factory.get(), reinterpret_cast<PyObject*>(&PySet_Type))) : PyRef();
}

PyRef ClassOf(const char* module_name, const char* class_name) {
  const PyRef module = PyRef::Steal(PyImport_ImportModule(module_name));
  return module ? PyRef::Steal(PyObject_GetAttrString(module.get(), class_name)) : PyRef();
}

// emitter.<how>(signal, handler, self): a connection that ends with the cache.
int ConnectWhileAlive(Cache* self, PyObject* emitter, const char* how, const char* signal, PyObject* handler) {
  if (!emitter || !handler) return -1;
  const PyRef done = PyRef::Steal(PyObject_CallMethod(emitter, how, "sOO", signal, handler, AsObject(self)));
  return done ? 0 : -1;
}

int ConnectSignals(Cache* self) {
  const PyRef analysis = ClassOf("zorezive.analysis", "CZoReziveAnalysis");
  const PyRef factory = analysis ? ClassOf("zorezive.manager", "CAnalysisFactory") : PyRef();
  const PyRef savable = factory ? ClassOf("vornutils.savable", "CSavable") : PyRef();
  if (!savable) return -1;
  const PyRef import_changed = Bound(self, "_CInfoCache__CB_ImportResolutionChanged");
  const PyRef no_arg =
      import_changed ? PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "NoArgCallback", "O", import_changed.get()))
                     : PyRef();
  const PyRef db = Database(self);
  if (!no_arg || !db) return -1;
  constexpr char kClass[] = "class_connect_while_alive";
  constexpr char kObject[] = "connect_while_alive";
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

int CacheInit(PyObject* me, PyObject* args, PyObject* kwargs) {
  PyObject* a[2];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  if (a[1] != Py_None && !PyObject_TypeCheck(a[1], namefacts_api::LocationCacheType)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "loc_cache",
                 namefacts_api::LocationCacheType->tp_name, Py_TYPE(a[1])->tp_name);
    return -1;
  }
  Cache* const self = vorn::As<Cache>(me);
  const PyRef signals = PyRef::Steal(PyObject_GetAttrString(me, "kSignals"));
  const PyRef base_args = signals ? PyRef::Steal(PyTuple_Pack(1, signals.get())) : PyRef();
  if (!base_args || ds::CDestroyableType->tp_init(me, base_args.get(), nullptr) < 0) return -1;
  self->base.ops = &kOps.base;
  vorn::SetRef(self->fLocCache, PyRef::Borrow(a[1]).release());
  if (!ReadCount(me, "kMaxInfoCount", self->_fMaxInfoCount) ||
      !ReadCount(me, "kMaxForAllScopeRead", self->_fMaxForAllScopeRead)) {
    return -1;
  }
  PyObject* const cross = PyObject_CallOneArg(gState->cross_file_class.get(), me);
  if (!cross) return -1;
  Py_XSETREF(self->_fCrossFileData, reinterpret_cast<api::CrossFileDataObject*>(cross));
  vorn::SetRef(self->fAnaMgr, PyRef::Borrow(a[0]).release());
  PyRef savable_mgr = Registry("fSavableMgr");
  if (!savable_mgr) return -1;
  vorn::SetRef(self->fSavableMgr, savable_mgr.release());
  PyRef cache_mgr = Registry("fCacheMgr");
  if (!cache_mgr) return -1;
  vorn::SetRef(self->fCacheMgr, cache_mgr.release());

  PyRef scan_names = PyRef::Steal(Py_BuildValue("[s]", ":unset"));
  PyRef per_file = PyRef::Steal(PyDict_New());
  PyRef used = PyRef::Steal(PyObject_CallNoArgs(AsObject(recencymap_api::CRecencyMapType)));
  PyRef secondary = PyRef::Steal(PyDict_New());
  PyRef reverse = NewDefaultDictOfSets();
  const PyRef max_count = PyRef::Steal(PyObject_GetAttrString(me, "kMaxInfoCount"));
  PyRef merged =
      max_count
          ? PyRef::Steal(PyObject_CallFunction(gState->cache_class.get(), "sO", "_fMergedInfoCache", max_count.get()))
          : PyRef();
  PyRef serializer = PyRef::Steal(PyObject_CallNoArgs(gState->serializer_class.get()));
  PyRef logger = PyRef::Steal(PyObject_CallFunction(AsObject(_quickpath_api::LoggerClass), "s", "InfoCache"));
  if (!scan_names || !per_file || !used || !secondary || !reverse || !merged || !serializer || !logger) return -1;
  vorn::SetRef(self->fScanNames, scan_names.release());
  vorn::SetRef(self->_fPerFileDict, per_file.release());
  Py_XSETREF(self->_fUsedScopesDict, reinterpret_cast<recencymap_api::CRecencyMap*>(used.release()));
  vorn::SetRef(self->fSecondaryFiles, secondary.release());
  vorn::SetRef(self->_fReverseSecondaryFiles, reverse.release());
  Py_XSETREF(self->_fMergedInfoCache, reinterpret_cast<api::ScopeDependantCacheObject*>(merged.release()));
  vorn::SetRef(self->fIdleCallbackTag, PyRef::Borrow(Py_None).release());
  vorn::SetRef(self->_fTimeoutForWriteToDatabase, PyRef::Borrow(Py_None).release());
  Py_XSETREF(self->fInfoSerializer, reinterpret_cast<api::NestRecordSerializerObject*>(serializer.release()));
  vorn::SetRef(self->fLog, logger.release());
  self->_fWriteTimeoutMs = kFirstWriteTimeoutMs;
  return ConnectSignals(self);
}

// ---- garbage collection ----

using CacheRefs =
    vorn::RefFields<Cache, &Cache::fScanNames, &Cache::fLocCache, &Cache::fAnaMgr, &Cache::fSavableMgr,
                    &Cache::fCacheMgr, &Cache::_fPerFileDict, &Cache::fSecondaryFiles, &Cache::_fReverseSecondaryFiles,
                    &Cache::fIdleCallbackTag, &Cache::_fTimeoutForWriteToDatabase, &Cache::fLog>;

void ClearTypedFields(Cache* self) {
  Py_CLEAR(self->_fCrossFileData);
  Py_CLEAR(self->_fUsedScopesDict);
  Py_CLEAR(self->_fMergedInfoCache);
  Py_CLEAR(self->fInfoSerializer);
}

int CacheTraverse(PyObject* obj, visitproc visit, void* arg) {
  Cache* const self = vorn::As<Cache>(obj);
  Py_VISIT(AsObject(self->_fCrossFileData));
  Py_VISIT(AsObject(self->_fUsedScopesDict));
  Py_VISIT(AsObject(self->_fMergedInfoCache));
  Py_VISIT(AsObject(self->fInfoSerializer));
  if (const int r = CacheRefs::VisitFields(obj, visit, arg)) return r;
  return ds::CDestroyableType->tp_traverse(obj, visit, arg);
}

int CacheClear(PyObject* obj) {
  ClearTypedFields(vorn::As<Cache>(obj));
  CacheRefs::Clear(obj);
  return ds::CDestroyableType->tp_clear(obj);
}

void CacheDealloc(PyObject* obj) {
  PyObject_GC_UnTrack(obj);
  ClearTypedFields(vorn::As<Cache>(obj));
  CacheRefs::Clear(obj);
  ds::CDestroyableType->tp_dealloc(obj);
}

// ---- destruction ----

PyObject* PyDestroyImpl(Cache* self, PyObject*) {
  if (WriteToDatabase(self, nullptr) < 0) return nullptr;
  if (self->fIdleCallbackTag != Py_None) {
    const PyRef tag = PyRef::Borrow(self->fIdleCallbackTag);
    if (!PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "idle_remove", "O", tag.get()))) return nullptr;
    vorn::SetRef(self->fIdleCallbackTag, PyRef::Borrow(Py_None).release());
  }
  if (Ops(self)._CancelWriteToDatabaseTimeout(self) < 0) return nullptr;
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

PyObject* PySetScanNames(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kSetScanNamesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  PyRef names = PyRef::Steal(PySequence_List(a[0]));
  if (!names) return nullptr;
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
  const int same = PyObject_RichCompareBool(names.get(), self->fScanNames, Py_EQ);
  if (same < 0) return nullptr;
  if (same) Py_RETURN_NONE;
  vorn::SetRef(self->fScanNames, names.release());
  if (Clear(self) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyImportResolutionChanged(Cache* self, PyObject*) {
  if (PyDict_Check(self->fSecondaryFiles)) PyDict_Clear(self->fSecondaryFiles);
  if (!PyRef::Steal(PyObject_CallMethod(self->_fReverseSecondaryFiles, "clear", nullptr))) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyDbgGetPerFileDict(Cache* self, PyObject*) { return PyRef::Borrow(self->_fPerFileDict).release(); }
PyObject* PyDbgGetCrossFileData(Cache* self, PyObject*) {
  return PyRef::Borrow(AsObject(self->_fCrossFileData) ? AsObject(self->_fCrossFileData) : Py_None).release();
}

// ---- the script face ----

PyObject* TypedField(PyObject* field) { return PyRef::Borrow(field ? field : Py_None).release(); }
PyObject* GetCrossFileData(PyObject* self, void*) {
  return TypedField(AsObject(vorn::As<Cache>(self)->_fCrossFileData));
}
PyObject* GetUsedScopesDict(PyObject* self, void*) {
  return TypedField(AsObject(vorn::As<Cache>(self)->_fUsedScopesDict));
}
PyObject* GetMergedInfoCache(PyObject* self, void*) {
  return TypedField(AsObject(vorn::As<Cache>(self)->_fMergedInfoCache));
}
PyObject* GetInfoSerializer(PyObject* self, void*) {
  return TypedField(AsObject(vorn::As<Cache>(self)->fInfoSerializer));
}

PyMemberDef kMembers[] = {
    {"fScanNames", T_OBJECT, offsetof(Cache, fScanNames), READONLY, "The scan names; element 0 the primary scan."},
    {"fLocCache", T_OBJECT, offsetof(Cache, fLocCache), READONLY, "The analysis manager's location cache."},
    {"_fMaxInfoCount", T_PYSSIZET, offsetof(Cache, _fMaxInfoCount), 0, "Bound on the number of scopes in use."},
    {"_fMaxForAllScopeRead", T_PYSSIZET, offsetof(Cache, _fMaxForAllScopeRead), 0,
     "Largest file read whole, and most names asked for in one read."},
    {"_CInfoCache__fAnaMgr", T_OBJECT, offsetof(Cache, fAnaMgr), READONLY, "The analysis manager."},
    {"fSavableMgr", T_OBJECT, offsetof(Cache, fSavableMgr), READONLY, "The savable manager."},
    {"fCacheMgr", T_OBJECT, offsetof(Cache, fCacheMgr), READONLY, "The cache manager."},
    {"_fPerFileDict", T_OBJECT, offsetof(Cache, _fPerFileDict), READONLY, "location -> _CPerFileEntry"},
    {"_CInfoCache__fSecondaryFiles", T_OBJECT, offsetof(Cache, fSecondaryFiles), READONLY,
     "location -> tuple of its secondary locations"},
    {"_fReverseSecondaryFiles", T_OBJECT, offsetof(Cache, _fReverseSecondaryFiles), READONLY,
     "location -> set of the locations that list it as secondary"},
    {"_CInfoCache__fIdleCallbackTag", T_OBJECT, offsetof(Cache, fIdleCallbackTag), READONLY,
     "Tag of the pending idle call, or None."},
    {"_fTimeoutForWriteToDatabase", T_OBJECT, offsetof(Cache, _fTimeoutForWriteToDatabase), READONLY,
     "Tag of the pending write timeout, or None."},
    {"fLog", T_OBJECT, offsetof(Cache, fLog), READONLY, "The cache's logger."},
    {"_fWriteTimeoutMs", T_LONG, offsetof(Cache, _fWriteTimeoutMs), READONLY,
     "Interval of the next write timeout in ms (grows after refused writes)."},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef kGetSet[] = {
    vorn::GetSet<&GetCrossFileData>("_fCrossFileData", "The record-key sets that span files."),
    vorn::GetSet<&GetUsedScopesDict>("_fUsedScopesDict", "(location, scope name) -> bool, most recently used first."),
    vorn::GetSet<&GetMergedInfoCache>("_fMergedInfoCache", "Merged records of lookups."),
    vorn::GetSet<&GetInfoSerializer>("fInfoSerializer", "The encoder and decoder of record blobs."), vorn::kGetSetEnd};

PyMethodDef kFrameMethods[] = {
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Write what is pending and let go of the cross-file data."),
    vorn::Method<&PySetScanNames>("SetScanNames", "SetScanNames(scan_names): set the scan names (2 or more)."),
    vorn::MethodNoArgs<&PyImportResolutionChanged>("_CInfoCache__CB_ImportResolutionChanged",
                                                   "Forget the secondary locations of every file."),
    vorn::MethodNoArgs<&PyDbgGetPerFileDict>("_DbgGetPerFileDict", "The per-file dict itself."),
    vorn::MethodNoArgs<&PyDbgGetCrossFileData>("_DbgGetCrossFileData", "The cross-file data itself."),
    vorn::kMethodsEnd};

// Every area's rows in one table, made once.
PyMethodDef* AllMethods() {
  static std::vector<PyMethodDef> rows;
  if (rows.empty()) {
    for (const PyMethodDef* area :
         {kFrameMethods, kEntriesMethods, kLookupMethods, kStoreMethods, kClearMethods, kTrimMethods, kInvalidateMethods,
          kWriteMethods, kScansMethods, kCrossFileMethods, kDiskMethods}) {
      for (const PyMethodDef* row = area; row->ml_name; ++row) rows.push_back(*row);
    }
    rows.push_back(vorn::kMethodsEnd);
  }
  return rows.data();
}

// Sets a class attribute of one of our (immutable) classes.
int SetClassAttr(PyTypeObject* type, const char* name, PyObject* owned) {
  const PyRef value = PyRef::Steal(owned);
  if (!value || PyDict_SetItemString(type->tp_dict, name, value.get()) < 0) return -1;
  PyType_Modified(type);
  return 0;
}

}  // namespace
}  // namespace cache

using cache::Cache;

int AddInfoCacheClass(PyObject* module, PyObject* destroyable_class) {
  static PyType_Slot slots[] = {{Py_tp_new, vorn::SlotFn<&cache::CacheNew>},
                                {Py_tp_init, vorn::SlotFn<&cache::CacheInit>},
                                {Py_tp_dealloc, vorn::SlotFn<&cache::CacheDealloc>},
                                {Py_tp_traverse, vorn::SlotFn<&cache::CacheTraverse>},
                                {Py_tp_clear, vorn::SlotFn<&cache::CacheClear>},
                                {Py_tp_methods, cache::AllMethods()},
                                {Py_tp_members, cache::kMembers},
                                {Py_tp_getset, cache::kGetSet},
                                {Py_tp_doc, const_cast<char*>("The process-wide cache of scope records.")},
                                {0, nullptr}};
  static PyType_Spec spec{.name = "zorezive.nestrecord.CInfoCache",
                          .basicsize = sizeof(Cache),
                          .flags = vorn::kGcTypeFlags,
                          .slots = slots};
  PyTypeObject* const type = vorn::AddHeapType(module, &spec, destroyable_class);
  gState->info_cache_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &cache::kOps) : -1;
}

// kMaxInfoCount, kMaxForAllScopeRead, kSignals, and _CB_OnIdle wrapped by
// the script layer's log_exceptions(False).
int SetRecordCacheClassAttributes() {
  PyTypeObject* const type = vorn::AsType(gState->info_cache_class);
  if (cache::SetClassAttr(type, "kMaxInfoCount", PyLong_FromLong(20000)) < 0 ||
      cache::SetClassAttr(type, "kMaxForAllScopeRead", PyLong_FromLong(50)) < 0 ||
      cache::SetClassAttr(type, "kSignals", Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added")) < 0) {
    return -1;
  }
  const PyRef callutils = PyRef::Steal(PyImport_ImportModule("vornutils.callutils"));
  const PyRef decorator =
      callutils ? PyRef::Steal(PyObject_CallMethod(callutils.get(), "log_exceptions", "O", Py_False)) : PyRef();
  PyObject* const method = decorator ? PyDict_GetItemString(type->tp_dict, "_CB_OnIdle") : nullptr;  // borrowed
  if (!method) {
    if (decorator && !PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "_CB_OnIdle");
    return -1;
  }
  return cache::SetClassAttr(type, "_CB_OnIdle", PyObject_CallOneArg(decorator.get(), method));
}

}  // namespace zorezive::nestrecord
