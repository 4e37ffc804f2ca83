// The single-scope secondary scanner: it reads the primary record of one
// scope, resolves what it stores with the inference engine and writes the
// facts it learns about other scopes as derived records, stored in one
// batch when the scan ends. Also the bundle of objects the secondary
// scanners of one job share, and the resolution helpers the derivations use.
#include <Python.h>

#include <algorithm>
#include <string>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestsweep/secondary.h"
#include "zorezive/nestsweep/single.h"

namespace zorezive::nestsweep {

using namespace primary;
namespace ts = typesolver_api;

PyTypeObject* gSharedObjectsType = nullptr;
PyTypeObject* gSecondaryType = nullptr;

// ---- shared helpers ----

namespace sec {

int Truth(const PyRef& value) { return value ? PyObject_IsTrue(value.get()) : -1; }

int Test(PyObject* obj, const char* name) { return Truth(CallMethod(obj, name, {})); }

PyRef Text(const char* text) { return PyRef::Steal(PyUnicode_FromString(text)); }
PyRef Bytes(const char* text) { return PyRef::Steal(PyBytes_FromString(text)); }

PyRef SubContext(PyObject* ctx) {
  PyRef sub = CallMethod(ctx, "SubContext", {});
  if (sub && !PyObject_TypeCheck(sub.get(), ts::InferContextClass)) {
    PyErr_Format(PyExc_TypeError, "SubContext must give a CInferContext, not %.200s", Py_TYPE(sub.get())->tp_name);
    return PyRef();
  }
  return sub;
}

int CtxOutOfTime(PyObject* ctx) {
  if (PyObject_TypeCheck(ctx, ts::InferContextClass)) {
    auto* const c = vorn::As<ts::InferContextObject>(ctx);
    return c->ops->OutOfTime(c, 1);
  }
  return Test(ctx, "OutOfTime");
}

int Incomplete(PyObject* ctx) {
  if (PyObject_TypeCheck(ctx, ts::InferContextClass)) {
    PyObject* const flag = vorn::As<ts::InferContextObject>(ctx)->fIncomplete;
    return flag ? PyObject_IsTrue(flag) : 0;
  }
  return Truth(GetAttr(ctx, "fIncomplete"));
}

int LaterTryMayGetMore(PyObject* ctx) {
  const int late = CtxOutOfTime(ctx);
  if (late != 0) return late;
  const PyRef reason = GetAttr(ctx, "fReasonIncomplete");
  const PyRef out_of_time = reason ? GetAttr(ctx, "kOutOfTime") : PyRef();
  const int timed_out = out_of_time ? PyObject_RichCompareBool(reason.get(), out_of_time.get(), Py_EQ) : -1;
  if (timed_out != 0) return timed_out;
  const PyRef needs = GetAttr(ctx, "fNeedsScan");
  if (!needs) return -1;
  return needs.get() == Py_None ? 0 : PyObject_IsTrue(needs.get());
}

PyRef QP(const char* name, std::initializer_list<PyObject*> args) {
  const PyRef mod = vorn::Import("zorezive._quickpath");
  return mod ? CallMethod(mod.get(), name, args) : PyRef();
}

PyRef Scoped(PyObject* loc, PyObject* scope, PyObject* expr) { return NF("FullyScopedName", {loc, scope, expr}); }
PyRef ScopedForScope(PyObject* loc, PyObject* scope) { return NF("FullyScopedForScopeName", {loc, scope}); }

PyRef Resolve(Secondary* self, PyObject* fully_scoped, PyObject* ctx) {
  auto* const solver = vorn::As<ts::TypeSolverObject>(SharedOf(self)->fTypeSolver);
  return PyRef::Steal(ts::Resolve(solver, fully_scoped, ctx));
}

PyRef Split(PyObject* value, const char* sep, bool strip) {
  const PyRef sep_text = Text(sep);
  if (!sep_text) return PyRef();
  if (!strip) return NF("NonNestedSplit", {value, sep_text.get()});
  const PyRef zero = PyRef::Steal(PyLong_FromLong(0));
  const PyRef end = zero ? PyRef::Steal(PyLong_FromSsize_t(PyObject_Length(value))) : PyRef();
  return end ? NF("NonNestedSplit", {value, sep_text.get(), zero.get(), end.get(), Py_True}) : PyRef();
}

}  // namespace sec

namespace {

using sec::Truth;

PyObject* AsObj(void* self) { return reinterpret_cast<PyObject*>(self); }
Secondary* AsSec(PyObject* self) { return vorn::As<Secondary>(self); }

// ---- _CSharedObjectsForSecondaryScanners ----

using SharedRefs =
    vorn::RefFields<SharedObjects, &SharedObjects::fAnalysisMgr, &SharedObjects::fInfoCache,
                    &SharedObjects::fTypeSolver, &SharedObjects::fTypingSupport, &SharedObjects::fLocCache,
                    &SharedObjects::fDerivedScanName>;

PyRef RegistryAnalysisMgr() {
  const PyRef registry = CallMethod(gState->singleton.get(), "GetSingletons", {});
  return registry ? GetAttr(registry.get(), "fAnalysisMgr") : PyRef();
}

bool CheckType(PyObject* value, PyTypeObject* type, const char* what) {
  if (type && PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be %.200s, not %.200s", what, type ? type->tp_name : "?",
               Py_TYPE(value)->tp_name);
  return false;
}

constexpr vorn::Params kSharedParams{"_CSharedObjectsForSecondaryScanners", {"ana_mgr=None"}, 0};

int SharedInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1] = {Py_None};
  if (!kSharedParams.Unpack(args, kwargs, arg)) return -1;
  if (!arg[0]) arg[0] = Py_None;
  SharedObjects* const self = vorn::As<SharedObjects>(obj);
  const PyRef mgr = arg[0] == Py_None ? RegistryAnalysisMgr() : PyRef::Borrow(arg[0]);
  if (!mgr) return -1;
  const PyRef cache = GetAttr(mgr.get(), "fInfoCache");
  if (!cache || !CheckType(cache.get(), nr::InfoCacheClass, "fInfoCache")) return -1;
  const PyRef script_solver = GetAttr(mgr.get(), "fTypeSolver");
  const PyRef solver = script_solver ? GetAttr(script_solver.get(), "_fNativeEngine") : PyRef();
  if (!solver || !CheckType(solver.get(), ts::TypeSolverClass, "fTypeSolver")) return -1;
  const PyRef typing = GetAttr(solver.get(), "_fTypingGenericSupport");
  const PyRef loc_cache = typing ? GetAttr(solver.get(), "_fLocCache") : PyRef();
  if (!loc_cache || !CheckType(loc_cache.get(), namefacts_api::LocationCacheType, "fLocCache")) return -1;
  const PyRef prefs = vorn::Import("zorezive.prefs");
  const PyRef key = prefs ? GetAttr(prefs.get(), "kAnalyzeFunctionCalls") : PyRef();
  const PyRef pref_mgr = key ? GetAttr(mgr.get(), "fPrefMgr") : PyRef();
  const PyRef calls = pref_mgr ? PyRef::Steal(PyObject_GetItem(pref_mgr.get(), key.get())) : PyRef();
  const int scan_calls = Truth(calls);
  if (scan_calls < 0) return -1;
  const PyRef derived_name = GetAttr(mgr.get(), "fDerivedScanName");
  if (!derived_name) return -1;
  vorn::SetRef(self->fAnalysisMgr, vorn::NewRef(mgr.get()));
  vorn::SetRef(self->fInfoCache, vorn::NewRef(cache.get()));
  vorn::SetRef(self->fTypeSolver, vorn::NewRef(solver.get()));
  vorn::SetRef(self->fTypingSupport, vorn::NewRef(typing.get()));
  vorn::SetRef(self->fLocCache, vorn::NewRef(loc_cache.get()));
  vorn::SetRef(self->fDerivedScanName, vorn::NewRef(derived_name.get()));
  self->fScanFunctionCalls = scan_calls != 0;
  self->fReady = true;
  return 0;
}

PyObject* SharedNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  SharedObjects* const self = vorn::As<SharedObjects>(obj);
  for (PyObject** field : {&self->fAnalysisMgr, &self->fInfoCache, &self->fTypeSolver, &self->fTypingSupport,
                           &self->fLocCache, &self->fDerivedScanName}) {
    *field = vorn::NewNone();
  }
  return obj;
}

PyMemberDef kSharedMembers[] = {
    vorn::Member<&SharedObjects::fAnalysisMgr>("fAnalysisMgr", "The analysis manager."),
    vorn::Member<&SharedObjects::fTypingSupport>("fTypingSupport", "The engine's typing support."),
    vorn::Member<&SharedObjects::fLocCache>("fLocCache", "The engine's location cache."),
    vorn::Member<&SharedObjects::fScanFunctionCalls>("fScanFunctionCalls",
                                                     "Whether calls and subscript targets are scanned."),
    vorn::Member<&SharedObjects::fDerivedScanName>("fDerivedScanName", "The scan name of derived scans."),
    vorn::kMembersEnd};

PyType_Slot kSharedSlots[] = {
    vorn::DocSlot("_CSharedObjectsForSecondaryScanners", kSharedParams,
                  "The objects the secondary scanners of one job share."),
    {Py_tp_new, vorn::SlotFn<&SharedNew>},
    {Py_tp_init, vorn::SlotFn<&SharedInit>},
    {Py_tp_dealloc, vorn::SlotFn<&SharedRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SharedRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SharedRefs::Clear>},
    {Py_tp_members, kSharedMembers},
    {0, nullptr}};

PyType_Spec kSharedSpec{.name = "zorezive.nestsweep._CSharedObjectsForSecondaryScanners",
                        .basicsize = sizeof(SharedObjects),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kSharedSlots};

// ---- the scan loop and derived records ----

using SecRefs = vorn::RefFieldsOver<Secondary, vorn::BoundBase<&gScannerBaseType>, &Secondary::fPrimaryInfo,
                                    &Secondary::fDerivedInfoDict, &Secondary::_fItemsToScan,
                                    &Secondary::_fInterruptedItem, &Secondary::_fSharedObjects,
                                    &Secondary::_fLackedScans, &Secondary::fPartial,
                                    &Secondary::_fAwaitedArgs>;

PyObject* Primary(Secondary* self, const char* field) { return PyObject_GetAttrString(self->fPrimaryInfo, field); }

// (name, info bytes) of a pair, checked: 0 or -1.
int UnpackPair(PyObject* item, PyObject** name, PyObject** ibytes) {
  if (!PyTuple_Check(item)) {
    PyErr_Format(PyExc_TypeError, "an item must be a (name, info bytes) tuple, not %.200s", Py_TYPE(item)->tp_name);
    return -1;
  }
  if (PyTuple_GET_SIZE(item) != 2) {
    PyErr_Format(PyExc_ValueError, "an item must hold 2 values, not %zd", PyTuple_GET_SIZE(item));
    return -1;
  }
  *name = PyTuple_GET_ITEM(item, 0);
  *ibytes = PyTuple_GET_ITEM(item, 1);
  return 0;
}

int CheckNameAndBytes(PyObject* name, PyObject* ibytes) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "a name must be str, not %.200s", Py_TYPE(name)->tp_name);
    return -1;
  }
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_TypeError, "info bytes must be bytes, not %.200s", Py_TYPE(ibytes)->tp_name);
    return -1;
  }
  return 0;
}

// Splits each pair whose info bytes hold several records (joined by ';'
// outside nesting) into one pair per record, in place and in order. The
// list is built anew and put back in one step: inserting into it would
// shift the rest of it for every record, and a module's list holds an item
// for every name it binds.
int ExpandInfoPairList(Secondary*, PyObject* list) {
  const PyRef semi = sec::Bytes(";");
  if (!semi) return -1;
  PyRef expanded;  // made at the first pair that splits
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* const item = PyList_GET_ITEM(list, i);
    PyObject *name, *ibytes;
    if (UnpackPair(item, &name, &ibytes) < 0) return -1;
    const PyRef held_item = PyRef::Borrow(item);
    const PyRef at = NF("NonNestedFindBytes", {ibytes, semi.get()});
    const Py_ssize_t found = at ? PyLong_AsSsize_t(at.get()) : -1;
    if (found == -1 && PyErr_Occurred()) return -1;
    if (found < 0) {
      if (expanded && PyList_Append(expanded.get(), item) < 0) return -1;
      continue;
    }
    if (!expanded && !(expanded = PyRef::Steal(PyList_GetSlice(list, 0, i)))) return -1;
    const PyRef parts = sec::Split(ibytes, ";");
    if (!parts) return -1;
    for (Py_ssize_t p = 0; p < PyList_GET_SIZE(parts.get()); ++p) {
      const PyRef pair = PyRef::Steal(PyTuple_Pack(2, name, PyList_GET_ITEM(parts.get(), p)));
      if (!pair || PyList_Append(expanded.get(), pair.get()) < 0) return -1;
    }
  }
  return expanded ? PyList_SetSlice(list, 0, PyList_GET_SIZE(list), expanded.get()) : 0;
}

int AddDerivedFor(Secondary* self, PyObject* loc) {
  SharedObjects* const shared = SharedOf(self);
  const PyRef loc_cache = GetAttr(shared->fInfoCache, "fLocCache");
  if (!loc_cache) return -1;
  for (const char* test : {"IsBuiltinLoc", "IsStdlibModule"}) {
    const int yes = Truth(CallMethod(loc_cache.get(), test, {loc}));
    if (yes != 0) return yes < 0 ? -1 : 0;
  }
  const PyRef factory = GetAttr(shared->fAnalysisMgr, "fAnalysisFactory");
  const int stubbed = factory ? Truth(CallMethod(factory.get(), "HasTypeshedPyi", {loc})) : -1;
  return stubbed < 0 ? -1 : !stubbed;
}

// The scans a resolution found missing, kept with those found before: a
// final try often answers from what the engine kept of its first try,
// which names no missing scan again. 0 or -1.
int NoteLacked(Secondary* self, PyObject* needs) {
  if (needs == Py_None) return 0;
  if (self->_fLackedScans == Py_None) {
    PyObject* const lacked = PySet_New(nullptr);
    if (!lacked) return -1;
    vorn::SetRef(self->_fLackedScans, lacked);
  }
  return _PySet_Update(self->_fLackedScans, needs);
}

int AddNeedsScanToQueues(Secondary* self, PyObject* ctx) {
  const PyRef needs = GetAttr(ctx, "fNeedsScan");
  if (!needs || NoteLacked(self, needs.get()) < 0) return -1;
  if (needs.get() == Py_None) return 0;
  const PyRef mgr = RegistryAnalysisMgr();
  const PyRef planner = mgr ? GetAttr(mgr.get(), "fPassPlanner") : PyRef();
  const PyRef primary_name = planner ? GetAttr(mgr.get(), "fPrimaryScanName") : PyRef();
  const PyRef derived_name = primary_name ? GetAttr(mgr.get(), "fDerivedScanName") : PyRef();
  const PyRef primary = derived_name ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef secondary = primary ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef iter = secondary ? PyRef::Steal(PyObject_GetIter(needs.get())) : PyRef();
  if (!iter) return -1;
  while (PyRef triple = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef seq = PyRef::Steal(PySequence_Tuple(triple.get()));
    if (!seq) return -1;
    if (PyTuple_GET_SIZE(seq.get()) != 3) {
      PyErr_SetString(PyExc_ValueError, "a needs-scan item must be a (location, scope name, scan name) triple");
      return -1;
    }
    PyObject* const scan_name = PyTuple_GET_ITEM(seq.get(), 2);
    const PyRef pair = PyRef::Steal(PyTuple_GetSlice(seq.get(), 0, 2));
    if (!pair) return -1;
    const int is_primary = PyObject_RichCompareBool(scan_name, primary_name.get(), Py_EQ);
    if (is_primary < 0) return -1;
    if (is_primary) {
      if (PyList_Append(primary.get(), pair.get()) < 0) return -1;
      continue;
    }
    const int is_derived = PyObject_RichCompareBool(scan_name, derived_name.get(), Py_EQ);
    if (is_derived < 0 || (is_derived && PyList_Append(secondary.get(), pair.get()) < 0)) return -1;
  }
  if (PyErr_Occurred()) return -1;
  if (PyList_GET_SIZE(secondary.get()) > 0 &&
      !CallMethod(planner.get(), "AddPairsToSecondaryQueue", {secondary.get(), Py_True})) {
    return -1;
  }
  if (PyList_GET_SIZE(primary.get()) > 0) {
    const PyRef scope = PyRef::Steal(Primary(self, "for_scope"));
    const PyRef loc = scope ? PyRef::Steal(Primary(self, "loc")) : PyRef();
    const PyRef format = loc ? sec::Text("Adding to primary queue for secondary scan of %r in %r: %r") : PyRef();
    const PyRef logged = format ? PyRef::Steal(PyObject_CallFunctionObjArgs(self->base._fLog, format.get(), scope.get(),
                                                                            loc.get(), primary.get(), nullptr))
                                : PyRef();
    if (!logged || !CallMethod(planner.get(), "AddPairsToPrimaryQueue", {primary.get()})) return -1;
  }
  return 0;
}

int Log(Secondary* self, const char* format, PyObject* value) {
  const PyRef text = sec::Text(format);
  const PyRef logged =
      text ? PyRef::Steal(value ? PyObject_CallFunctionObjArgs(self->base._fLog, text.get(), value, nullptr)
                                : PyObject_CallOneArg(self->base._fLog, text.get()))
           : PyRef();
  return logged ? 0 : -1;
}

PyRef DiskModTimeUsed(Secondary* self, PyObject* loc) {
  return CallMethod(SharedOf(self)->fInfoCache, "GetDiskModTimeUsed", {loc});
}

}  // namespace

PyRef ScopesSeenTimes(Secondary* self, PyObject* ctx) {
  const PyRef scanned_loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scanned_scope = scanned_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef seen = scanned_scope ? PyRef::Steal(PyDict_New()) : PyRef();
  const PyRef own_key = seen ? PyRef::Steal(PyTuple_Pack(2, scanned_loc.get(), scanned_scope.get())) : PyRef();
  const PyRef own_time = own_key ? DiskModTimeUsed(self, scanned_loc.get()) : PyRef();
  if (!own_time || PyDict_SetItem(seen.get(), own_key.get(), own_time.get()) < 0) return PyRef();
  const PyRef ctx_seen = GetAttr(ctx, "fScopesSeen");
  if (!ctx_seen) return PyRef();
  if (ctx_seen.get() == Py_None) return seen;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(ctx_seen.get()));
  if (!iter) return PyRef();
  while (PyRef pair = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef pair_loc = PyRef::Steal(PySequence_GetItem(pair.get(), 0));
    if (!pair_loc) return PyRef();
    // A scope made up by the engine (a special-cased class) has no file
    // whose change could make the record stale.
    if (pair_loc.get() == Py_None) continue;
    const PyRef mtime = DiskModTimeUsed(self, pair_loc.get());
    if (!mtime || PyDict_SetItem(seen.get(), pair.get(), mtime.get()) < 0) return PyRef();
  }
  return PyErr_Occurred() ? PyRef() : seen;
}

int NoteAwaitedArgument(Secondary* self, PyObject* arg_key) {
  if (self->_fAwaitedArgs == Py_None) {
    PyObject* const awaited = PySet_New(nullptr);
    if (!awaited) return -1;
    vorn::SetRef(self->_fAwaitedArgs, awaited);
  }
  return PySet_Add(self->_fAwaitedArgs, arg_key);
}

namespace {

// Whether the merged keys hold the key of the record this scan makes for
// (loc, scope). 1, 0 or -1.
int OwnRecordMerged(Secondary* self, PyObject* loc, PyObject* scope, PyObject* merged) {
  const PyRef scanned_loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scanned_scope = scanned_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef key = scanned_scope ? PyRef::Steal(PyObject_CallFunctionObjArgs(
                                        AsObj(nr::NestRecordKeyClass), loc, scope, SharedOf(self)->fDerivedScanName,
                                        scanned_loc.get(), scanned_scope.get(), nullptr))
                                  : PyRef();
  return key ? PySequence_Contains(merged, key.get()) : -1;
}

// A merged record takes the records of at most this many callers. Past
// them the callers are kept by a fixed order, not by the order a run meets
// them: those whose (file, scope) come first. A caller that comes before
// the last one kept takes its place, and that one's record goes; the kept
// callers only move towards the first of all, so every run ends with the
// same ones, and a caller, once put out, never comes back.
constexpr Py_ssize_t kMaxDerivedCallers = 20;

// Whether caller a, (scanned_loc, scanned_scope), comes before b in the
// order that keeps callers: 1, 0 or -1. Locations with no order between
// them leave the place to the one kept.
int ComesBefore(PyObject* a, PyObject* b) {
  const int before = PyObject_RichCompareBool(a, b, Py_LT);
  if (before < 0 && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    return 0;
  }
  return before;
}

// The callers' records the file stores for the scope, merged or not: those
// set aside until their scan runs again (a run killed part way leaves
// scans to make again, a changed file's scans are due) are left out of the
// merged record, yet go back to the database with it, so the bound counts
// them too, and a caller among them keeps its place. *count: how many
// (only counted past the bound of every record of the scope); *own:
// whether this scan's is one; *last: past the bound, and not own, the last
// caller kept, (scanned_loc, scanned_scope). 0 or -1.
int StoredDerivedCallers(Secondary* self, PyObject* loc, PyObject* scope, Py_ssize_t* count, bool* own,
                         PyRef* last) {
  *count = 0;
  *own = false;
  *last = PyRef();
  auto* const cache = reinterpret_cast<nr::InfoCacheObject*>(SharedOf(self)->fInfoCache);
  const PyRef entry = PyRef::Steal(nr::InfoCacheTableOf(cache)._GetPerFile(cache, loc, 0));
  if (!entry) return -1;
  if (entry.get() == Py_None) return 0;
  auto* const per_file = reinterpret_cast<nr::PerFileEntryObject*>(entry.get());
  if (per_file->ops->GetSerializedDataCount(per_file, scope) < kMaxDerivedCallers) return 0;
  PyObject* const scan_name = SharedOf(self)->fDerivedScanName;
  const PyRef scanned_loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scanned_scope = scanned_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef found = scanned_scope ? CallMethod(entry.get(), "CountScanRecords",
                                                {scope, scan_name, scanned_loc.get(), scanned_scope.get()})
                                    : PyRef();
  if (!found) return -1;
  if (!PyTuple_Check(found.get()) || PyTuple_GET_SIZE(found.get()) != 2) {
    vorn::RaiseExpected("(count, bool)", found.get());
    return -1;
  }
  *count = PyLong_AsSsize_t(PyTuple_GET_ITEM(found.get(), 0));
  if (*count == -1 && PyErr_Occurred()) return -1;
  *own = PyTuple_GET_ITEM(found.get(), 1) == Py_True;
  if (*own || *count < kMaxDerivedCallers) return 0;
  const PyRef sources = CallMethod(entry.get(), "ScanRecordSources", {scope, scan_name});
  if (!sources) return -1;
  if (!PyList_Check(sources.get())) {
    vorn::RaiseExpected("list", sources.get());
    return -1;
  }
  const PyRef held = PyRef::Steal(PySequence_Tuple(sources.get()));  // stable while compared
  if (!held) return -1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(held.get()); ++i) {
    PyObject* const source = PyTuple_GET_ITEM(held.get(), i);
    const int later = *last ? ComesBefore(last->get(), source) : 1;
    if (later < 0) return -1;
    if (later) *last = PyRef::Borrow(source);
  }
  return 0;
}

// Whether the caller scanned comes before `last`: 1, 0 or -1.
int CallerComesBefore(Secondary* self, PyObject* last) {
  const PyRef scanned_loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scanned_scope = scanned_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef caller = scanned_scope ? PyRef::Steal(PyTuple_Pack(2, scanned_loc.get(), scanned_scope.get()))
                                     : PyRef();
  return caller ? ComesBefore(caller.get(), last) : -1;
}

// Before the scan's record for (loc, scope) is stored: whether it has a
// place among the scope's callers (1, 0 or -1). Past the bound, it takes
// the place of each last one kept that it comes before.
int TakeCallerPlace(Secondary* self, PyObject* loc, PyObject* scope) {
  if (loc == Py_None) return 1;
  for (;;) {
    Py_ssize_t stored = 0;
    bool own = false;
    PyRef last;
    if (StoredDerivedCallers(self, loc, scope, &stored, &own, &last) < 0) return -1;
    if (!last) return 1;
    const int before = CallerComesBefore(self, last.get());
    if (before <= 0) return before;
    if (!PyTuple_Check(last.get()) || PyTuple_GET_SIZE(last.get()) != 2) {
      vorn::RaiseExpected("(scanned_loc, scanned_scope)", last.get());
      return -1;
    }
    auto* const cache = reinterpret_cast<nr::InfoCacheObject*>(SharedOf(self)->fInfoCache);
    const PyRef entry = PyRef::Steal(nr::InfoCacheTableOf(cache)._GetPerFile(cache, loc, 0));
    if (!entry) return -1;
    auto* const per_file = reinterpret_cast<nr::PerFileEntryObject*>(entry.get());
    const int removed = per_file->ops->RemoveSerializedRecords(per_file, SharedOf(self)->fDerivedScanName, scope,
                                                               PyTuple_GET_ITEM(last.get(), 0),
                                                               PyTuple_GET_ITEM(last.get(), 1));
    if (removed <= 0) return removed < 0 ? -1 : 1;
  }
}

PyRef DerivedInfo(Secondary* self, PyObject* for_scope, PyObject* ctx) {
  SharedObjects* const shared = SharedOf(self);
  const PyRef loc = GetAttr(for_scope, "loc");
  const PyRef scope = loc ? GetAttr(for_scope, "scope_name") : PyRef();
  const PyRef leaf = scope ? GetAttr(for_scope, "name") : PyRef();
  const PyRef full = leaf ? NF("JoinTwoScopeNames", {scope.get(), leaf.get()}) : PyRef();
  const PyRef key = full ? PyRef::Steal(PyTuple_Pack(2, loc.get(), full.get())) : PyRef();
  if (!key) return PyRef();
  // A scope the engine made up (a special-cased class) has no file to
  // hold records derived into it.
  const PyRef existing = loc.get() == Py_None ? PyRef::Borrow(Py_None)
                                              : CallMethod(shared->fInfoCache, "GetNestRecord", {loc.get(), full.get()});
  if (!existing) return PyRef();
  bool too_many = false;
  if (existing.get() != Py_None) {
    const PyRef merged = GetAttr(existing.get(), "merged_keys");
    if (!merged) return PyRef();
    const Py_ssize_t count = merged.get() == Py_None ? 0 : PyObject_Length(merged.get());
    if (count < 0) return PyRef();
    Py_ssize_t stored = 0;
    bool own_stored = false;
    PyRef last;
    if (StoredDerivedCallers(self, loc.get(), full.get(), &stored, &own_stored, &last) < 0) return PyRef();
    // The merged keys hold the scope's own primary record besides its callers'.
    too_many = !own_stored && (count > kMaxDerivedCallers || stored >= kMaxDerivedCallers);
    if (too_many) {
      // A scope whose record is merged already keeps its place when it is
      // scanned again: refused, its record would go, another scope's would
      // take the freed place, and each would make the other scan again, the
      // run never ending.
      const int own = OwnRecordMerged(self, loc.get(), full.get(), merged.get());
      if (own < 0) return PyRef();
      too_many = !own;
    }
    if (too_many && last) {
      // Its record, when stored, puts out the last caller kept.
      const int before = CallerComesBefore(self, last.get());
      if (before < 0) return PyRef();
      too_many = !before;
    }
  }
  if (existing.get() == Py_None || too_many) {
    if (Log(self, "Not adding more derived info for %r", for_scope) < 0) return PyRef();
    if (existing.get() == Py_None && Log(self, "  existing is None", nullptr) < 0) return PyRef();
    return PyRef::Steal(PyTuple_Pack(2, Py_None, existing.get()));
  }
  const PyRef scanned_loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scanned_scope = scanned_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef seen = scanned_scope ? ScopesSeenTimes(self, ctx) : PyRef();
  if (!seen) return PyRef();
  PyObject* const held = PyDict_GetItemWithError(self->fDerivedInfoDict, key.get());
  if (held) {
    if (!CallMethod(held, "MergeScopesSeen", {seen.get()})) return PyRef();
    return PyRef::Steal(PyTuple_Pack(2, held, existing.get()));
  }
  if (PyErr_Occurred()) return PyRef();
  const int same_loc = PyObject_RichCompareBool(loc.get(), scanned_loc.get(), Py_EQ);
  if (same_loc < 0) return PyRef();
  const PyRef mtime = same_loc ? PyRef::Steal(Primary(self, "disk_mtime")) : DiskModTimeUsed(self, loc.get());
  const PyRef incomplete = mtime ? PyRef::Steal(Primary(self, "incomplete")) : PyRef();
  const PyRef record_key =
      incomplete ? PyRef::Steal(PyObject_CallFunctionObjArgs(AsObj(nr::NestRecordKeyClass), loc.get(), full.get(),
                                                             shared->fDerivedScanName, scanned_loc.get(),
                                                             scanned_scope.get(), nullptr))
                 : PyRef();
  const PyRef empty = record_key ? PyRef::Steal(PyBytes_FromString("")) : PyRef();
  const PyRef record = empty ? PyRef::Steal(PyObject_CallFunctionObjArgs(AsObj(nr::NestRecordClass), record_key.get(),
                                                                          empty.get(), mtime.get(), incomplete.get(),
                                                                          nullptr))
                             : PyRef();
  if (!record || !CallMethod(record.get(), "MergeScopesSeen", {seen.get()}) ||
      PyDict_SetItem(self->fDerivedInfoDict, key.get(), record.get()) < 0) {
    return PyRef();
  }
  // Made from a record a walk cut short, the derived record is cut short
  // the same way: it is stored with what it has, and what is read from it
  // says so, as from the scanned record itself.
  if (PyObject_TypeCheck(self->fPrimaryInfo, nr::NestRecordClass)) {
    const auto* const scanned = vorn::As<nr::NestRecordObject>(self->fPrimaryInfo);
    vorn::As<nr::NestRecordObject>(record.get())->walk_cut_short =
        nr::IncompleteKind(scanned) == nr::kIncompleteWalkCutShort;
  }
  return PyRef::Steal(PyTuple_Pack(2, record.get(), existing.get()));
}

PyRef PrefixInfoBytes(Secondary* self, PyObject* ibytes, PyObject* derived) {
  const PyRef scanned_loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scanned_scope = scanned_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef derived_loc = scanned_scope ? GetAttr(derived, "loc") : PyRef();
  const PyRef derived_scope = derived_loc ? GetAttr(derived, "for_scope") : PyRef();
  if (!derived_scope) return PyRef();
  const int same_loc = PyObject_RichCompareBool(derived_loc.get(), scanned_loc.get(), Py_EQ);
  if (same_loc < 0) return PyRef();
  PyObject* loc = Py_None;
  PyObject* scope = scanned_scope.get();
  if (same_loc) {
    const int same_scope = PyObject_RichCompareBool(derived_scope.get(), scanned_scope.get(), Py_EQ);
    if (same_scope < 0) return PyRef();
    if (same_scope) scope = Py_None;
  } else {
    loc = scanned_loc.get();
  }
  if (!PyBytes_Check(ibytes)) return NF("PrefixWithLocationAndScope", {ibytes, loc, scope});
  if (!memchr(PyBytes_AS_STRING(ibytes), ';', PyBytes_GET_SIZE(ibytes))) {
    return NF("PrefixWithLocationAndScope", {ibytes, loc, scope});
  }
  const PyRef parts = sec::Split(ibytes, ";");
  if (!parts) return PyRef();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyRef one = NF("PrefixWithLocationAndScope", {PyList_GET_ITEM(parts.get(), i), loc, scope});
    if (!one || PyList_SetItem(parts.get(), i, one.release()) < 0) return PyRef();
  }
  const PyRef semi = sec::Bytes(";");
  return semi ? PyRef::Steal(_PyBytes_Join(semi.get(), parts.get())) : PyRef();
}

int AddDerivedInfoForName(Secondary* self, PyObject* derived, int inst, PyObject* name, PyObject* ibytes) {
  PyRef map = GetAttr(derived, inst ? "inst_type_equivs" : "type_equivs");
  if (!map) return -1;
  if (map.get() == Py_None) {
    map = PyRef::Steal(PyDict_New());
    if (!map || SetAttr(derived, inst ? "inst_type_equivs" : "type_equivs", map.get()) < 0) return -1;
  }
  const PyRef prefixed = SecOps(self)._PrefixInfoBytes(self, ibytes, derived);
  if (!prefixed) return -1;
  const PyRef held = PyRef::Steal(PyObject_GetItem(map.get(), name));
  if (!held) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return PyObject_SetItem(map.get(), name, prefixed.get());
  }
  if (!PyBytes_Check(held.get())) {
    PyErr_Format(PyExc_TypeError, "the info bytes held for a name must be bytes, not %.200s",
                 Py_TYPE(held.get())->tp_name);
    return -1;
  }
  const PyRef joined = NF("JoinInfoBytes", {held.get(), prefixed.get()});
  return joined ? PyObject_SetItem(map.get(), name, joined.get()) : -1;
}

// A final try that goes on with a partial answer, or gives its pair up:
// what the answer lacked is kept (the scans the context found missing, and
// whether time ran out), so that the owner can tell the stored records
// from final ones and make them again once those scans are done. 0 or -1.
int NotePartial(Secondary* self, PyObject* ctx) {
  const int late = sec::CtxOutOfTime(ctx);
  const PyRef reason = late < 0 ? PyRef() : GetAttr(ctx, "fReasonIncomplete");
  const PyRef out_of_time = reason ? GetAttr(ctx, "kOutOfTime") : PyRef();
  const int timed_out = out_of_time ? PyObject_RichCompareBool(reason.get(), out_of_time.get(), Py_EQ) : -1;
  if (timed_out < 0) return -1;
  self->_fPartialAnswer = true;
  if (late || timed_out) self->_fPartialLate = true;
  return 0;
}

// Whether the answer left out records of a scope it read because their
// derived scan is due (other than this scan itself): the engine answers
// from the records it has and marks nothing incomplete, yet what that scan
// stores, even the same records again, belongs in the answer. Notes it of
// the pair in hand. 1, 0 or -1.
int LacksDerivedScan(Secondary* self, PyObject* ctx) {
  const PyRef needs = GetAttr(ctx, "fNeedsScan");
  if (!needs) return -1;
  if (!PyAnySet_Check(needs.get()) || PySet_GET_SIZE(needs.get()) == 0) return 0;
  PyObject* const derived = SharedOf(self)->fDerivedScanName;
  const PyRef loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scope = loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  if (!scope) return -1;
  Py_ssize_t pos = 0;
  PyObject* triple;
  Py_hash_t hash;
  while (_PySet_NextEntry(needs.get(), &pos, &triple, &hash)) {
    if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3) continue;
    int lacks = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 2), derived, Py_EQ);
    if (lacks > 0) {
      int own = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 1), scope.get(), Py_EQ);
      if (own > 0) own = PyObject_RichCompareBool(PyTuple_GET_ITEM(triple, 0), loc.get(), Py_EQ);
      lacks = own < 0 ? -1 : !own;
    }
    if (lacks < 0) return -1;
    if (lacks) {
      self->_fPairLackedDerived = true;
      return 1;
    }
  }
  return 0;
}

// fPartial once the records are stored: None when no final try went on with
// a partial answer, else (time ran out, the scans lacked). 0 or -1.
int SumUpPartial(Secondary* self) {
  if (!self->_fPartialAnswer) {
    vorn::SetRef(self->fPartial, vorn::NewNone());
    return 0;
  }
  const PyRef lacked =
      PyRef::Steal(PyFrozenSet_New(self->_fLackedScans == Py_None ? nullptr : self->_fLackedScans));
  PyObject* const partial = lacked ? PyTuple_Pack(2, self->_fPartialLate ? Py_True : Py_False, lacked.get())
                                    : nullptr;
  if (!partial) return -1;
  vorn::SetRef(self->fPartial, partial);
  return 0;
}

// Stores the derived records made (those with any entry) as the whole result
// of the scope's derived scan.
int StoreResults(Secondary* self) {
  const PyRef records = PyRef::Steal(PyList_New(0));
  const PyRef unstored = records ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef values = unstored ? PyRef::Steal(PyDict_Values(self->fDerivedInfoDict)) : PyRef();
  if (!values) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
    PyObject* const record = PyList_GET_ITEM(values.get(), i);
    const int has_plain = Truth(GetAttr(record, "type_equivs"));
    const int has_inst = has_plain == 0 ? Truth(GetAttr(record, "inst_type_equivs")) : 0;
    if (has_plain < 0 || has_inst < 0) return -1;
    if (!has_plain && !has_inst) {
      if (PyList_Append(unstored.get(), record) < 0) return -1;
      continue;
    }
    const PyRef record_loc = GetAttr(record, "loc");
    const PyRef record_scope = record_loc ? GetAttr(record, "for_scope") : PyRef();
    const int placed = record_scope ? TakeCallerPlace(self, record_loc.get(), record_scope.get()) : -1;
    if (placed < 0) return -1;
    if (!placed) continue;
    if (!CallMethod(record, "FinishedBuilding", {}) || PyList_Append(records.get(), record) < 0) return -1;
  }
  const PyRef loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scope = loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  if (!scope || SumUpPartial(self) < 0) return -1;
  PyObject* const cache = SharedOf(self)->fInfoCache;
  if (!CallMethod(cache, "AddNestRecordListForSingleScan",
                  {loc.get(), scope.get(), SharedOf(self)->fDerivedScanName, records.get(), Py_True})) {
    return -1;
  }
  // What the records made empty read is kept, so that what comes into those
  // scopes later makes the scan again; and so are the parameters whose
  // members, called, found no callable, so that a type derived into one of
  // them does.
  if (PyList_GET_SIZE(unstored.get()) > 0 && !CallMethod(cache, "KeepReadsOfUnstored", {unstored.get()})) return -1;
  if (self->_fAwaitedArgs == Py_None) return 0;
  const PyRef awaited = PyRef::Steal(PyFrozenSet_New(self->_fAwaitedArgs));
  return awaited && CallMethod(cache, "KeepAwaitedArguments",
                               {loc.get(), scope.get(), SharedOf(self)->fDerivedScanName, awaited.get()})
             ? 0
             : -1;
}

// The operation a pair goes to: 1 when it must be tried again.
int DispatchPair(Secondary* self, PyObject* name, PyObject* ibytes, PyObject* ctx) {
  const SecondaryOps& ops = SecOps(self);
  const bool calls = SharedOf(self)->fScanFunctionCalls;
  const char kind = InfoKind(ibytes);
  int again = 0;
  if (kind == 'G') {
    if (ops._AddInfoForGlobal(self, name, ctx) < 0) return -1;
  } else if (kind == 'o') {
    if (ops._AddInfoForNonlocal(self, name, ctx) < 0) return -1;
  } else if (kind == 'C') {
    if (calls) again = ops._ScanCalledName(self, name, ibytes, ctx);
  } else if (kind == 'n') {
    const PyRef dot = sec::Text(".");
    const PyRef at = dot ? NF("NonNestedFind", {name, dot.get()}) : PyRef();
    const Py_ssize_t found = at ? PyLong_AsSsize_t(at.get()) : -2;
    if (found == -2 || (found == -1 && PyErr_Occurred())) return -1;
    if (found >= 0) again = ops._ScanForSetAttr(self, name, ibytes, ctx);
  }
  if (again != 0) return again;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  if (calls && n > 0 && PyUnicode_READ_CHAR(name, n - 1) == ']') {
    again = ops._ScanSubscriptTarget(self, name, ibytes, ctx);
  }
  return again;
}

PyObject* Scan(api::ScannerObject* scanner, double end_time, int) {
  // The table hands its entry the base struct; the object is this class's (no PyObject* to cast).
  Secondary* const self = reinterpret_cast<Secondary*>(scanner);
  if (!self->fReady) {
    PyErr_SetString(PyExc_RuntimeError, "CSingleScopeSecondaryScanner used before __init__");
    return nullptr;
  }
  if (self->base._fScanCalled) return vorn::NewRef(kTimedOut);
  self->base._fScanCalled = true;
  struct Reset {
    Secondary* s;
    ~Reset() {
      s->base._fScanCalled = false;
      s->_fFinalTry = false;
    }
  } reset{self};
  auto* const solver = vorn::As<ts::TypeSolverObject>(SharedOf(self)->fTypeSolver);
  const PyRef ctx = PyRef::Steal(ts::NewContext(solver, end_time, 1));
  if (!ctx || !CheckType(ctx.get(), ts::InferContextClass, "the scan's context")) return nullptr;
  PyObject* const items = self->_fItemsToScan;
  // Stop taking pairs a margin before the end, for the pair in hand and the
  // storing of the results; the margin never takes more than half of what is
  // left, or a slice no longer than the margin would take one pair per call.
  const double margin = std::clamp((end_time - qp::GetNowTime()) / 2, 0.0, kExtraTime);
  // A pair held back by the previous slice gets its final try even when it
  // was the last one.
  while (PyList_GET_SIZE(items) > 0 || self->_fInterruptedItem != Py_None) {
    PyRef pair;
    if (self->_fInterruptedItem != Py_None) {
      pair = PyRef::Borrow(self->_fInterruptedItem);
      vorn::SetRef(self->_fInterruptedItem, vorn::NewNone());
      self->_fFinalTry = true;
    } else {
      const Py_ssize_t last = PyList_GET_SIZE(items) - 1;
      pair = PyRef::Borrow(PyList_GET_ITEM(items, last));
      if (PyList_SetSlice(items, last, last + 1, nullptr) < 0) return nullptr;
      self->_fFinalTry = false;
      self->_fPairLackedDerived = false;
    }
    PyObject *name, *ibytes;
    if (UnpackPair(pair.get(), &name, &ibytes) < 0 || CheckNameAndBytes(name, ibytes) < 0) return nullptr;
    // The final try has the engine's whole budget, as a query's answer
    // has, not what is left of this slice: on a busy machine a pair that
    // needs more than a slice ran out of time on every try, and its
    // records rested on a cut answer that the end of the run marked done.
    PyRef final_ctx;
    if (self->_fFinalTry) {
      final_ctx = PyRef::Steal(ts::NewContext(solver, -1.0, 1));
      if (!final_ctx || !CheckType(final_ctx.get(), ts::InferContextClass, "the final try's context")) return nullptr;
    }
    PyObject* const pair_ctx = final_ctx ? final_ctx.get() : ctx.get();
    const int again = DispatchPair(self, name, ibytes, pair_ctx);
    if (again < 0) return nullptr;
    if (again) {
      if (!self->_fFinalTry) {
        vorn::SetRef(self->_fInterruptedItem, pair.release());
      } else if (Log(self, "Gave up on %r after its final try", name) < 0 || NotePartial(self, pair_ctx) < 0) {
        return nullptr;
      }
      return vorn::NewRef(kTimedOut);
    }
    if (self->_fFinalTry && self->_fPairLackedDerived && NotePartial(self, pair_ctx) < 0) return nullptr;
    if (qp::GetNowTime() >= end_time - margin) return vorn::NewRef(kTimedOut);
  }
  if (StoreResults(self) < 0) return nullptr;
  const PyRef done = PyRef::Steal(SecOps(self).base._SetScanState(&self->base, kFinishedScanning, 1));
  return done ? vorn::NewRef(kFinishedScanning) : nullptr;
}

// ---- resolving expressions ----

PyRef ResolveInThisScope(Secondary* self, PyObject* expr_text, int reduce_resolved, PyObject* ctx) {
  const PyRef loc = PyRef::Steal(Primary(self, "loc"));
  const PyRef scope = loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef scoped = scope ? sec::Scoped(loc.get(), scope.get(), expr_text) : PyRef();
  PyRef resolved = scoped ? sec::Resolve(self, scoped.get(), ctx) : PyRef();
  if (!resolved) return PyRef();
  if (reduce_resolved) {
    auto* const solver = vorn::As<ts::NativeTypeSolverObject>(SharedOf(self)->fTypeSolver);
    if (PyObject_TypeCheck(SharedOf(self)->fTypeSolver, ts::NativeTypeSolverClass)) {
      resolved = PyRef::Steal(ts::NativeTypeSolverTable->ReduceResolved(solver, resolved.get(), 0, 0, ctx));
    } else {
      resolved = CallMethod(SharedOf(self)->fTypeSolver, "ReduceResolved", {resolved.get(), Py_False, Py_False, ctx});
    }
    if (!resolved) return PyRef();
  }
  const int incomplete = sec::Incomplete(ctx);
  const int lacks = incomplete == 0 ? LacksDerivedScan(self, ctx) : 0;
  if (incomplete < 0 || lacks < 0) return PyRef();
  if (incomplete || lacks) {
    if (SecOps(self)._AddNeedsScanToQueues(self, ctx) < 0) return PyRef();
    // The pair's final try, in the next slice, comes after the scans the
    // answer lacked, or with time again; with neither, it would get the
    // same answer, which is taken now.
    const int wait = self->_fFinalTry ? 0 : sec::LaterTryMayGetMore(ctx);
    if (wait < 0) return PyRef();
    if (wait) return PyRef::Borrow(Py_None);
    if (NotePartial(self, ctx) < 0) return PyRef();
  }
  return resolved;
}

PyRef CopySet(PyObject* resolved) { return PyRef::Steal(PySet_New(resolved)); }

PyRef AddMethodToResolved(Secondary* self, PyObject* loc, PyObject* scope_name, PyObject* method_name,
                          PyObject* resolved, PyObject* ctx) {
  const PyRef scoped = sec::Scoped(loc, scope_name, method_name);
  const PyRef found = scoped ? sec::Resolve(self, scoped.get(), ctx) : PyRef();
  const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return PyRef();
  while (PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int is_def = sec::Test(single.get(), "IsDef");
    if (is_def < 0 || (is_def && PySet_Add(resolved, single.get()) < 0)) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return PyRef::Borrow(Py_None);
}

// On an incomplete answer: queue the missing scans; 1 when the caller must
// answer None (a first try), 0 to go on, -1.
int QueueOnIncomplete(Secondary* self, PyObject* ctx) {
  if (SecOps(self)._AddNeedsScanToQueues(self, ctx) < 0) return -1;
  if (!self->_fFinalTry) return 1;
  return NotePartial(self, ctx) < 0 ? -1 : 0;
}

PyRef GetCallables(Secondary* self, PyObject* fully_scoped, PyObject* ctx) {
  const PyRef resolved = sec::Resolve(self, fully_scoped, ctx);
  if (!resolved) return PyRef();
  int incomplete = sec::Incomplete(ctx);
  if (incomplete < 0) return PyRef();
  if (!incomplete) {
    // Callables read from records left out meanwhile may miss a callee.
    const int lacks = LacksDerivedScan(self, ctx);
    if (lacks < 0) return PyRef();
    const int stop = lacks ? QueueOnIncomplete(self, ctx) : 0;
    if (stop != 0) return stop < 0 ? PyRef() : PyRef::Borrow(Py_None);
  } else {
    // The reason is the first one noted: a deadline that passed after a
    // scope cut short (too-many-terms) cut the answer all the same, and
    // the callee it would have found was lost, its records called final.
    const int deadline_passed = sec::CtxOutOfTime(ctx);
    const PyRef reason = deadline_passed < 0 ? PyRef() : GetAttr(ctx, "fReasonIncomplete");
    const PyRef cannot = reason ? GetAttr(ctx, "kCannotScan") : PyRef();
    const PyRef out_of_time = cannot ? GetAttr(ctx, "kOutOfTime") : PyRef();
    if (!out_of_time) return PyRef();
    const int is_cannot = PyObject_RichCompareBool(reason.get(), cannot.get(), Py_EQ);
    const int is_late = is_cannot == 0 && !deadline_passed
                            ? PyObject_RichCompareBool(reason.get(), out_of_time.get(), Py_EQ)
                            : 0;
    if (is_cannot < 0 || is_late < 0) return PyRef();
    if (is_cannot || is_late || deadline_passed) {
      const int stop = QueueOnIncomplete(self, ctx);
      if (stop != 0) return stop < 0 ? PyRef() : PyRef::Borrow(Py_None);
    } else if (!CallMethod(ctx, "ClearIncomplete", {})) {
      return PyRef();
    }
  }
  const PyRef callables = CopySet(resolved.get());
  const PyRef iter = callables ? PyRef::Steal(PyObject_GetIter(resolved.get())) : PyRef();
  const PyRef init = iter ? sec::Text(".__init__") : PyRef();
  const PyRef new_name = init ? sec::Text(".__new__") : PyRef();
  const PyRef call = new_name ? sec::Text("__call__") : PyRef();
  if (!call) return PyRef();
  while (PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int is_def = sec::Test(single.get(), "IsDef");
    const int is_hint = is_def == 0 ? sec::Test(single.get(), "IsTypeHint") : 0;
    if (is_def < 0 || is_hint < 0) return PyRef();
    if (!is_def && !is_hint && PySet_Discard(callables.get(), single.get()) < 0) return PyRef();
    const int is_class = sec::Test(single.get(), "IsClass");
    if (is_class < 0) return PyRef();
    const PyRef loc = GetAttr(single.get(), "loc");
    if (!loc) return PyRef();
    if (is_class) {
      const PyRef defined = CallMethod(single.get(), "GetDefinedScopeName", {});
      const PyRef inst = defined ? NF("GetInstanceNameForClass", {defined.get()}) : PyRef();
      if (!inst) return PyRef();
      for (PyObject* method : {init.get(), new_name.get()}) {
        const PyRef scoped = sec::Scoped(loc.get(), inst.get(), method);
        const PyRef found = scoped ? sec::Resolve(self, scoped.get(), ctx) : PyRef();
        if (!found) return PyRef();
        incomplete = sec::Incomplete(ctx);
        if (incomplete < 0) return PyRef();
        if (incomplete) {
          const int stop = QueueOnIncomplete(self, ctx);
          if (stop != 0) return stop < 0 ? PyRef() : PyRef::Borrow(Py_None);
        }
        if (_PySet_Update(callables.get(), found.get()) < 0) return PyRef();
      }
      continue;
    }
    const int is_inst = sec::Test(single.get(), "IsInstance");
    if (is_inst < 0) return PyRef();
    if (is_inst) {
      const PyRef cls_name = CallMethod(single.get(), "GetClassNameOfInstance", {});
      if (!cls_name) return PyRef();
      if (cls_name.get() == Py_None) continue;
      if (!SecOps(self)._AddMethodToResolved(self, loc.get(), cls_name.get(), call.get(), callables.get(), ctx)) {
        return PyRef();
      }
    }
  }
  if (PyErr_Occurred()) return PyRef();
  return callables;
}

PyRef Literal(const char* type_name) {
  const PyRef name = sec::Text(type_name);
  return name ? NF("BuildLiteralInfo", {name.get(), Py_None}) : PyRef();
}

// Python token type numbers as the byte tokenizer reports them.
constexpr int kName = 1, kNumber = 2, kString = 3, kLpar = 7, kLsqb = 9, kColon = 11, kPlus = 14, kMinus = 15,
              kLbrace = 26;

// The type of a bracketed display from its tokens: "tuple", "list", "dict",
// "set", or nullptr for none (and nullptr with an error set on failure).
const char* DisplayType(PyObject* utf8, int open_type, bool* failed) {
  *failed = false;
  const PyRef cursor = PyRef::Steal(PyObject_CallOneArg(AsObj(qp::BytesTokenizerClass), utf8));
  if (!cursor) {
    *failed = true;
    return nullptr;
  }
  auto* const tok = vorn::As<qp::BytesTokenizerObject>(cursor.get());
  const char* const data = PyBytes_AS_STRING(utf8);
  long n = 0;
  bool colon = false, comma = false, double_star = false, empty = false;
  while (!tok->fDone) {
    if (n > 0 && tok->fPriorNestingCount == 0) return nullptr;
    if (tok->fPriorNestingCount == 1) {
      const std::string text(data + tok->fStartPos, static_cast<size_t>(tok->fEndPos - tok->fStartPos));
      if (n == 1 && (text == ")" || text == "]" || text == "}")) empty = true;
      if (tok->fTokenID == kColon || text == ":") colon = true;
      if (text == ",") comma = true;
      if (text == "**") double_star = true;
    }
    ++n;
    if (tok->ops->Next(tok) < 0) {
      *failed = true;
      return nullptr;
    }
  }
  if (open_type == kLpar) return comma || (n == 2 && empty) ? "tuple" : nullptr;
  if (open_type == kLsqb) return "list";
  return n == 2 || colon || double_star ? "dict" : "set";
}

PyRef GetInfoBytesForResolvedArgText(Secondary* self, PyObject* arg_text, PyObject* ctx) {
  const PyRef utf8 = AsUtf8(arg_text);
  if (!utf8) return PyRef();
  const char* const data = PyBytes_AS_STRING(utf8.get());
  const Py_ssize_t len = PyBytes_GET_SIZE(utf8.get());
  int type = qp::GetTokenType(arg_text, 0, 0);
  if (type < 0) return PyRef();
  Py_ssize_t end = qp::GetTokenEnd(utf8.get(), 0);
  if ((type == kPlus || type == kMinus) && PyUnicode_GET_LENGTH(arg_text) >= 2) {
    const Py_UCS4 second = PyUnicode_READ_CHAR(arg_text, 1);
    if (Py_UNICODE_ISDIGIT(second) || second == '.') {
      type = qp::GetTokenType(arg_text, 1, 0);
      if (type < 0) return PyRef();
      end = qp::GetTokenEnd(utf8.get(), 1);
    }
  }
  switch (type) {
    case kName: {
      const std::string whole(data, static_cast<size_t>(len));
      if (whole == "None") return Literal("None");
      if (whole == "True" || whole == "False") return Literal("bool");
      const PyRef resolved = SecOps(self)._ResolveInThisScope(self, arg_text, 1, ctx);
      if (!resolved) return PyRef();
      if (resolved.get() == Py_None || PySet_GET_SIZE(resolved.get()) == 0) return PyRef::Borrow(Py_None);
      return SecOps(self)._GetInfoBytesForReducedResolved(self, resolved.get());
    }
    case kNumber: {
      if (end != len) return PyRef::Borrow(Py_None);
      const int is_float = Truth(NF("IsFloat", {arg_text}));
      if (is_float < 0) return PyRef();
      return Literal(is_float ? "float" : "int");
    }
    case kString: {
      Py_ssize_t i = 0;
      while (i < len && (data[i] == 'r' || data[i] == 'R' || data[i] == 'f' || data[i] == 'F')) ++i;
      if (i >= len) return Literal("str");
      if (data[i] == 'u' || data[i] == 'U') {
        const PyRef version = CallMethod(SharedOf(self)->fLocCache, "GetPythonMajorVersion", {});
        const long major = version ? PyLong_AsLong(version.get()) : -1;
        if (major == -1 && PyErr_Occurred()) return PyRef();
        // An unconfigured version (0) reads as Python 3.
        return Literal(major > 0 && major <= 2 ? "unicode" : "str");
      }
      if (data[i] == 'b' || data[i] == 'B') return Literal("bytes");
      return Literal("str");
    }
    case kLpar:
    case kLsqb:
    case kLbrace: {
      bool failed = false;
      const char* const display = DisplayType(utf8.get(), type, &failed);
      if (failed) return PyRef();
      return display ? Literal(display) : PyRef::Borrow(Py_None);
    }
    default:
      return PyRef::Borrow(Py_None);
  }
}

// The leaf's instance name read in the class's parent scope of the class's
// primary file, or the class name itself (for hints).
PyRef ClassRecordOfInstance(Secondary* self, PyObject* single, bool instance_name) {
  const PyRef cls_name = CallMethod(single, "GetClassNameOfInstance", {});
  const PyRef loc = cls_name ? GetAttr(single, "loc") : PyRef();
  const PyRef primary = loc ? CallMethod(SharedOf(self)->fLocCache, "GetPrimaryLocation", {loc.get()}) : PyRef();
  const PyRef parts = primary ? NF("ParentAndLeafScopeNames", {cls_name.get()}) : PyRef();
  if (!parts) return PyRef();
  const PyRef parent = PyRef::Steal(PySequence_GetItem(parts.get(), 0));
  const PyRef leaf = parent ? PyRef::Steal(PySequence_GetItem(parts.get(), 1)) : PyRef();
  const PyRef name = leaf ? (instance_name ? NF("GetInstanceNameForClass", {leaf.get()}) : PyRef::Borrow(leaf.get()))
                          : PyRef();
  const PyRef utf8 = name ? AsUtf8(name.get()) : PyRef();
  return utf8 ? NF("PrefixWithLocationAndScope", {utf8.get(), primary.get(), parent.get()}) : PyRef();
}

PyRef GetInfoBytesForReducedResolved(Secondary* self, PyObject* resolved) {
  if (PyObject_Length(resolved) == 0) return PyRef::Borrow(Py_None);
  const PyRef records = PyRef::Steal(PyList_New(0));
  const PyRef key = records ? PyRef::Steal(Primary(self, "key")) : PyRef();
  const PyRef for_loc = key ? GetAttr(key.get(), "for_loc") : PyRef();
  const PyRef for_scope = for_loc ? GetAttr(key.get(), "for_scope") : PyRef();
  const PyRef builtin_loc = for_scope ? CallMethod(SharedOf(self)->fLocCache, "GetBuiltinLoc", {}) : PyRef();
  const PyRef typing_loc = builtin_loc ? CallMethod(SharedOf(self)->fLocCache, "GetTypingLoc", {}) : PyRef();
  const PyRef iter = typing_loc ? PyRef::Steal(PyObject_GetIter(resolved)) : PyRef();
  if (!iter) return PyRef();
  while (PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyRef record;
    const int literal = sec::Test(single.get(), "IsLiteral");
    const int instance = literal == 0 ? sec::Test(single.get(), "IsInstance") : 0;
    const int plain = literal == 0 && instance == 0 ? sec::Test(single.get(), "IsPlainEquiv") : 0;
    if (literal < 0 || instance < 0 || plain < 0) return PyRef();
    if (plain) continue;
    if (literal) {
      record = GetAttr(single.get(), "ibytes");
    } else if (instance) {
      record = ClassRecordOfInstance(self, single.get(), true);
    } else {
      const PyRef ibytes = GetAttr(single.get(), "ibytes");
      const PyRef loc = ibytes ? GetAttr(single.get(), "loc") : PyRef();
      const PyRef scope = loc ? GetAttr(single.get(), "scope_name") : PyRef();
      if (!scope) return PyRef();
      if (loc.get() == Py_None) continue;
      const bool top = PyUnicode_Check(scope.get()) && PyUnicode_GET_LENGTH(scope.get()) == 0;
      const int is_builtin = top ? PyObject_RichCompareBool(loc.get(), builtin_loc.get(), Py_EQ) : 0;
      const int is_typing = top && is_builtin == 0 ? PyObject_RichCompareBool(loc.get(), typing_loc.get(), Py_EQ) : 0;
      const int here = is_builtin == 0 && is_typing == 0 ? PyObject_RichCompareBool(loc.get(), for_loc.get(), Py_EQ)
                                                         : 0;
      if (is_builtin < 0 || is_typing < 0 || here < 0) return PyRef();
      if (is_builtin || is_typing) {
        const PyRef prefix = sec::Bytes(is_builtin ? ":B" : ":T");
        record = prefix ? Concat(prefix.get(), ibytes.get()) : PyRef();
      } else if (here) {
        const int same_scope = PyObject_RichCompareBool(scope.get(), for_scope.get(), Py_EQ);
        if (same_scope < 0) return PyRef();
        record = same_scope ? ibytes : NF("PrefixWithLocationAndScope", {ibytes.get(), Py_None, scope.get()});
      } else {
        record = NF("PrefixWithLocationAndScope", {ibytes.get(), loc.get(), scope.get()});
      }
    }
    if (!record || PyList_Append(records.get(), record.get()) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  const Py_ssize_t n = PyList_GET_SIZE(records.get());
  if (n == 0) return PyRef::Borrow(Py_None);
  if (n == 1) return PyRef::Borrow(PyList_GET_ITEM(records.get(), 0));
  if (PyList_Sort(records.get()) < 0) return PyRef();
  const PyRef semi = sec::Bytes(";");
  return semi ? PyRef::Steal(_PyBytes_Join(semi.get(), records.get())) : PyRef();
}

PyRef GetHintFromResolved(Secondary* self, PyObject* resolved) {
  const PyRef hints = PyRef::Steal(PySet_New(nullptr));
  const PyRef iter = hints ? PyRef::Steal(PyObject_GetIter(resolved)) : PyRef();
  if (!iter) return PyRef();
  while (PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyRef hint;
    const int literal = sec::Test(single.get(), "IsLiteral");
    const int instance = literal == 0 ? sec::Test(single.get(), "IsInstance") : 0;
    const int plain = literal == 0 && instance == 0 ? sec::Test(single.get(), "IsPlainEquiv") : 0;
    if (literal < 0 || instance < 0 || plain < 0) return PyRef();
    if (literal) {
      hint = CallMethod(single.get(), "GetClassNameOfInstance", {});
    } else if (instance) {
      const PyRef record = ClassRecordOfInstance(self, single.get(), false);
      const PyRef text = record ? AsStr(record.get()) : PyRef();
      hint = text ? PyRef::Steal(PyUnicode_FromFormat("(%U)", text.get())) : PyRef();
    } else if (plain) {
      const PyRef equiv = CallMethod(single.get(), "GetPlainEquivBytes", {});
      const PyRef loc = equiv ? PyRef::Steal(Primary(self, "loc")) : PyRef();
      const PyRef scope = loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
      const PyRef record =
          scope ? NF("PrefixWithLocationAndScope", {equiv.get(), loc.get(), scope.get()}) : PyRef();
      const PyRef text = record ? AsStr(record.get()) : PyRef();
      hint = text ? PyRef::Steal(PyUnicode_FromFormat("type(%U)", text.get())) : PyRef();
    } else {
      continue;
    }
    if (!hint) return PyRef();
    if (hint.get() != Py_None && PySet_Add(hints.get(), hint.get()) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  if (PySet_GET_SIZE(hints.get()) == 1) return PyRef::Steal(PySet_Pop(hints.get()));
  const PyRef any = NFConst("kTypingModuleSymbolDotAny");
  return any ? AsStr(any.get()) : PyRef();
}

PyRef FindNamedTupleClassName(Secondary*, PyObject* hint_info) {
  const PyRef hint = CallMethod(hint_info, "GetInstanceHintFromClassHint", {});
  if (!hint || hint.get() == Py_None) return hint;
  const PyRef symbol = sec::Bytes("NamedTuple");
  const PyRef hint_bytes = symbol ? AsUtf8(hint.get()) : PyRef();
  const int named = hint_bytes ? Truth(NF("IsNamedTypingSymbol", {hint_bytes.get(), symbol.get()})) : -1;
  if (named <= 0) return named < 0 ? PyRef() : PyRef::Borrow(Py_None);
  const PyRef args = NF("GetFirstArgList", {hint_bytes.get()});
  if (!args) return PyRef();
  if (args.get() == Py_None || PyObject_Length(args.get()) <= 0) {
    if (PyErr_Occurred()) return PyRef();
    return PyRef::Borrow(Py_None);
  }
  const PyRef first = PyRef::Steal(PySequence_GetItem(args.get(), 0));
  if (!first) return PyRef();
  const int type = qp::GetTokenType(first.get(), 0, 0);
  if (type < 0) return PyRef();
  if (type != kString) return PyRef::Borrow(Py_None);
  // Read as a literal by the script layer, never run: a text it cannot read
  // gives no name.
  const PyRef value = CallMethod(gState->utils.get(), "ObjectForStringLiteral", {first.get()});
  if (!value) return PyRef();
  return PyUnicode_Check(value.get()) ? value : PyRef::Borrow(Py_None);
}

// ---- the table ----

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

PyObject* InheritedSetScanState(ScannerBaseObject* self, PyObject* state, int look_for_override) {
  const auto* const base = reinterpret_cast<const ScannerBaseOps*>(vorn::binding::OpTable(gScannerBaseType));
  return base ? base->_SetScanState(self, state, look_for_override) : nullptr;
}

const SecondaryOps kSecondaryOps{{{{InheritedDestroy}, Scan}, InheritedSetScanState},
                                 ExpandInfoPairList,
                                 AddDerivedFor,
                                 AddMethodToResolved,
                                 GetCallables,
                                 AddNeedsScanToQueues,
                                 DerivedInfo,
                                 FindNamedTupleClassName,
                                 derive::ScanForSetAttr,
                                 AddDerivedInfoForName,
                                 ResolveInThisScope,
                                 derive::ScanSubscriptTarget,
                                 derive::MethodWithTypeVariable,
                                 GetInfoBytesForResolvedArgText,
                                 GetInfoBytesForReducedResolved,
                                 derive::GetArgInfoBytesList,
                                 derive::ScanCalledNameForArgsUsed,
                                 derive::AddInfoForUsedArgs,
                                 derive::ScanCalledName,
                                 derive::GetTypevarMethodList,
                                 derive::AddInfoForSpecializedGenerics,
                                 derive::GetDerivedListForCallables,
                                 derive::ProcessSingleCalledTypevarMethod,
                                 derive::OneArgMatches,
                                 GetHintFromResolved,
                                 PrefixInfoBytes,
                                 derive::AddInfoForGlobal,
                                 derive::AddInfoForNonlocal};

PyObject* SecNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = gScannerBaseType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Secondary* const self = AsSec(obj);
  self->base.base.base.ops = &kSecondaryOps.base.base.base;
  for (PyObject** field : {&self->fPrimaryInfo, &self->fDerivedInfoDict, &self->_fItemsToScan,
                           &self->_fInterruptedItem, &self->_fSharedObjects, &self->_fLackedScans,
                           &self->fPartial, &self->_fAwaitedArgs}) {
    *field = vorn::NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{
    "CSingleScopeSecondaryScanner", {"primary_info", "log", "shared_objects=None", "ana_mgr=None"}, 2};

int SecInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4] = {nullptr, nullptr, Py_None, Py_None};
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  for (PyObject*& optional : arg) {
    if (!optional) optional = Py_None;
  }
  if (!CheckType(arg[0], nr::NestRecordClass, "primary_info")) return -1;
  if (arg[2] != Py_None && !CheckType(arg[2], gSharedObjectsType, "shared_objects")) return -1;
  PyRef shared = PyRef::Borrow(arg[2]);
  if (arg[2] == Py_None) {
    shared = PyRef::Steal(PyObject_CallOneArg(AsObj(gSharedObjectsType), arg[3]));
    if (!shared) return -1;
  }
  if (!vorn::As<SharedObjects>(shared.get())->fReady) {
    PyErr_SetString(PyExc_RuntimeError, "_CSharedObjectsForSecondaryScanners used before __init__");
    return -1;
  }
  const PyRef base_args = PyRef::Steal(PyTuple_Pack(1, arg[1]));
  if (!base_args || gScannerBaseType->tp_init(obj, base_args.get(), nullptr) < 0) return -1;
  const PyRef equivs = GetAttr(arg[0], "type_equivs");
  if (!equivs) return -1;
  const PyRef items = PyRef::Steal(PyMapping_Items(equivs.get()));
  PyRef derived = items ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!derived) return -1;
  Secondary* const self = AsSec(obj);
  vorn::SetRef(self->fPrimaryInfo, vorn::NewRef(arg[0]));
  vorn::SetRef(self->_fSharedObjects, shared.release());
  vorn::SetRef(self->fDerivedInfoDict, derived.release());
  vorn::SetRef(self->_fInterruptedItem, vorn::NewNone());
  vorn::SetRef(self->_fItemsToScan, vorn::NewRef(items.get()));
  vorn::SetRef(self->_fLackedScans, vorn::NewNone());
  vorn::SetRef(self->fPartial, vorn::NewNone());
  vorn::SetRef(self->_fAwaitedArgs, vorn::NewNone());
  self->_fFinalTry = self->_fPairLackedDerived = false;
  self->_fPartialAnswer = self->_fPartialLate = false;
  if (ExpandInfoPairList(self, self->_fItemsToScan) < 0) return -1;
  self->fReady = true;
  return 0;
}

// ---- script-visible methods ----

bool Ready(PyObject* self) {
  if (AsSec(self)->fReady) return true;
  PyErr_Format(PyExc_RuntimeError, "%.200s object used before __init__", Py_TYPE(self)->tp_name);
  return false;
}

bool CheckArg(PyObject* value, PyTypeObject* type, const char* name) {
  if (value == Py_None || PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be %.200s, not %.200s", name, type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}
bool CheckCtx(PyObject* value) {
  if (value != Py_None) return CheckArg(value, ts::InferContextClass, "ctx");
  PyErr_SetString(PyExc_TypeError, "ctx must be CInferContext, not None");
  return false;
}

PyObject* Bool(int result) { return result < 0 ? nullptr : vorn::NewRef(result ? Py_True : Py_False); }
PyObject* NoneOr(int result) {
  if (result < 0) return nullptr;
  Py_RETURN_NONE;
}

#define SEC_METHOD(Fn, params, N) \
  PyObject* Fn(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    PyObject* arg[N]; \
    if (!params.Unpack(args, nargs, kwnames, arg) || !Ready(obj)) return nullptr; \
    Secondary* const self = AsSec(obj); \
    const SecondaryOps& ops = SecOps(self);

constexpr vorn::Params kScanParams{"Scan", {"end_time"}};
SEC_METHOD(PyScan, kScanParams, 1)
  (void)ops;
  const double end = PyFloat_AsDouble(arg[0]);
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return Scan(&self->base.base, end, 0);
}

constexpr vorn::Params kExpandParams{"ExpandInfoPairList", {"item_list"}};
SEC_METHOD(PyExpand, kExpandParams, 1)
  if (!PyList_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "item_list must be list, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  return NoneOr(ops.ExpandInfoPairList(self, arg[0]));
}

constexpr vorn::Params kDerivedForParams{"_AddDerivedFor", {"loc"}};
SEC_METHOD(PyAddDerivedFor, kDerivedForParams, 1)
  return Bool(ops._AddDerivedFor(self, arg[0]));
}

constexpr vorn::Params kNeedsParams{"_AddNeedsScanToQueues", {"ctx"}};
SEC_METHOD(PyAddNeeds, kNeedsParams, 1)
  return NoneOr(ops._AddNeedsScanToQueues(self, arg[0]));
}

constexpr vorn::Params kDerivedInfoParams{"__DerivedInfo", {"for_scope", "ctx"}};
SEC_METHOD(PyDerivedInfo, kDerivedInfoParams, 2)
  if (!CheckArg(arg[0], namefacts_api::FullyScopedNameClass, "for_scope") || !CheckCtx(arg[1])) return nullptr;
  if (arg[0] == Py_None) {
    PyErr_SetString(PyExc_TypeError, "for_scope must be CFullyScopedName, not None");
    return nullptr;
  }
  return ops.__DerivedInfo(self, arg[0], arg[1]).release();
}

bool CheckText(PyObject* value, const char* name) {
  if (PyUnicode_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be str, not %.200s", name, Py_TYPE(value)->tp_name);
  return false;
}
bool CheckBytes(PyObject* value, const char* name) {
  if (PyBytes_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be bytes, not %.200s", name, Py_TYPE(value)->tp_name);
  return false;
}
bool CheckRecord(PyObject* value, const char* name) {
  if (PyObject_TypeCheck(value, nr::NestRecordClass)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be CNestRecord, not %.200s", name, Py_TYPE(value)->tp_name);
  return false;
}

constexpr vorn::Params kAddNameParams{"_AddDerivedInfoForName", {"derived", "inst", "name", "ibytes"}};
SEC_METHOD(PyAddName, kAddNameParams, 4)
  if (!CheckRecord(arg[0], "derived") || !CheckText(arg[2], "name") || !CheckBytes(arg[3], "ibytes")) return nullptr;
  const int inst = PyObject_IsTrue(arg[1]);
  if (inst < 0) return nullptr;
  return NoneOr(ops._AddDerivedInfoForName(self, arg[0], inst, arg[2], arg[3]));
}

constexpr vorn::Params kPrefixParams{"_PrefixInfoBytes", {"ibytes", "derived"}};
SEC_METHOD(PyPrefix, kPrefixParams, 2)
  if (!CheckBytes(arg[0], "ibytes") || !CheckRecord(arg[1], "derived")) return nullptr;
  return ops._PrefixInfoBytes(self, arg[0], arg[1]).release();
}

constexpr vorn::Params kResolveParams{"_ResolveInThisScope", {"expr_text", "reduce_resolved", "ctx"}};
SEC_METHOD(PyResolve, kResolveParams, 3)
  if (!CheckText(arg[0], "expr_text") || !CheckCtx(arg[2])) return nullptr;
  const int reduce = PyObject_IsTrue(arg[1]);
  if (reduce < 0) return nullptr;
  return ops._ResolveInThisScope(self, arg[0], reduce, arg[2]).release();
}

constexpr vorn::Params kCallablesParams{"_GetCallables", {"fully_scoped", "ctx"}};
SEC_METHOD(PyCallables, kCallablesParams, 2)
  if (!CheckCtx(arg[1])) return nullptr;
  return ops._GetCallables(self, arg[0], arg[1]).release();
}

constexpr vorn::Params kAddMethodParams{"_AddMethodToResolved",
                                        {"loc", "scope_name", "method_name", "resolved", "ctx"}};
SEC_METHOD(PyAddMethod, kAddMethodParams, 5)
  if (!PySet_Check(arg[3])) {
    PyErr_Format(PyExc_TypeError, "resolved must be set, not %.200s", Py_TYPE(arg[3])->tp_name);
    return nullptr;
  }
  if (!CheckCtx(arg[4])) return nullptr;
  return ops._AddMethodToResolved(self, arg[0], arg[1], arg[2], arg[3], arg[4]).release();
}

constexpr vorn::Params kArgTextParams{"_GetInfoBytesForResolvedArgText", {"arg_text", "ctx"}};
SEC_METHOD(PyArgText, kArgTextParams, 2)
  if (!CheckText(arg[0], "arg_text") || !CheckCtx(arg[1])) return nullptr;
  return ops._GetInfoBytesForResolvedArgText(self, arg[0], arg[1]).release();
}

bool CheckIterable(PyObject* value, const char* name) {
  if (PyAnySet_Check(value) || PyList_Check(value) || PyTuple_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be a set, not %.200s", name, Py_TYPE(value)->tp_name);
  return false;
}

constexpr vorn::Params kReducedParams{"_GetInfoBytesForReducedResolved", {"resolved"}};
SEC_METHOD(PyReduced, kReducedParams, 1)
  if (!CheckIterable(arg[0], "resolved")) return nullptr;
  return ops._GetInfoBytesForReducedResolved(self, arg[0]).release();
}

constexpr vorn::Params kHintParams{"_GetHintFromResolved", {"resolved"}};
SEC_METHOD(PyHint, kHintParams, 1)
  if (!CheckIterable(arg[0], "resolved")) return nullptr;
  return ops._GetHintFromResolved(self, arg[0]).release();
}

constexpr vorn::Params kNamedTupleParams{"_FindNamedTupleClassName", {"hint_info"}};
SEC_METHOD(PyNamedTuple, kNamedTupleParams, 1)
  if (!CheckArg(arg[0], namefacts_api::SingleResolvedInfoClass, "hint_info")) return nullptr;
  if (arg[0] == Py_None) Py_RETURN_NONE;
  return ops._FindNamedTupleClassName(self, arg[0]).release();
}

constexpr vorn::Params kArgListParams{"_GetArgInfoBytesList", {"called_ibytes", "ctx"}};
SEC_METHOD(PyArgList, kArgListParams, 2)
  if (!CheckBytes(arg[0], "called_ibytes") || !CheckCtx(arg[1])) return nullptr;
  return ops._GetArgInfoBytesList(self, arg[0], arg[1]).release();
}

constexpr vorn::Params kArgsUsedParams{"_ScanCalledNameForArgsUsed", {"callable_resolved", "arg_text_list", "ctx"}};
SEC_METHOD(PyArgsUsed, kArgsUsedParams, 3)
  if (!CheckIterable(arg[0], "callable_resolved") || !CheckCtx(arg[2])) return nullptr;
  if (!PyList_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "arg_text_list must be list, not %.200s", Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return NoneOr(ops._ScanCalledNameForArgsUsed(self, arg[0], arg[1], arg[2]));
}

bool CheckList(PyObject* value, const char* name) {
  if (PyList_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be list, not %.200s", name, Py_TYPE(value)->tp_name);
  return false;
}

constexpr vorn::Params kUsedArgsParams{"_AddInfoForUsedArgs", {"derived_list", "arg_ibytes_list", "ctx"}};
SEC_METHOD(PyUsedArgs, kUsedArgsParams, 3)
  if (!CheckList(arg[0], "derived_list") || !CheckList(arg[1], "arg_ibytes_list") || !CheckCtx(arg[2])) {
    return nullptr;
  }
  return NoneOr(ops._AddInfoForUsedArgs(self, arg[0], arg[1], arg[2]));
}

constexpr vorn::Params kCalledParams{"_ScanCalledName", {"name", "called_ibytes", "parent_ctx"}};
SEC_METHOD(PyCalled, kCalledParams, 3)
  if (!CheckText(arg[0], "name") || !CheckBytes(arg[1], "called_ibytes") || !CheckCtx(arg[2])) return nullptr;
  return Bool(ops._ScanCalledName(self, arg[0], arg[1], arg[2]));
}

constexpr vorn::Params kSetAttrParams{"_ScanForSetAttr", {"name", "set_ibytes", "parent_ctx"}};
SEC_METHOD(PySetAttr, kSetAttrParams, 3)
  if (!CheckText(arg[0], "name") || !CheckBytes(arg[1], "set_ibytes") || !CheckCtx(arg[2])) return nullptr;
  return Bool(ops._ScanForSetAttr(self, arg[0], arg[1], arg[2]));
}

constexpr vorn::Params kSubscriptParams{"_ScanSubscriptTarget", {"name", "compound_ibytes", "parent_ctx"}};
SEC_METHOD(PySubscript, kSubscriptParams, 3)
  if (!CheckText(arg[0], "name") || !CheckBytes(arg[1], "compound_ibytes") || !CheckCtx(arg[2])) return nullptr;
  return Bool(ops._ScanSubscriptTarget(self, arg[0], arg[1], arg[2]));
}

constexpr vorn::Params kGlobalParams{"_AddInfoForGlobal", {"name", "ctx"}};
SEC_METHOD(PyGlobal, kGlobalParams, 2)
  if (!CheckText(arg[0], "name") || !CheckCtx(arg[1])) return nullptr;
  return NoneOr(ops._AddInfoForGlobal(self, arg[0], arg[1]));
}

constexpr vorn::Params kNonlocalParams{"_AddInfoForNonlocal", {"name", "ctx"}};
SEC_METHOD(PyNonlocal, kNonlocalParams, 2)
  if (!CheckText(arg[0], "name") || !CheckCtx(arg[1])) return nullptr;
  return NoneOr(ops._AddInfoForNonlocal(self, arg[0], arg[1]));
}

constexpr vorn::Params kTypevarParams{"_MethodWithTypeVariable", {"single_method", "ctx"}};
SEC_METHOD(PyTypevar, kTypevarParams, 2)
  if (!CheckArg(arg[0], namefacts_api::SingleResolvedInfoClass, "single_method") || !CheckCtx(arg[1])) return nullptr;
  if (arg[0] == Py_None) Py_RETURN_FALSE;
  return Bool(ops._MethodWithTypeVariable(self, arg[0], arg[1]));
}

constexpr vorn::Params kTypevarListParams{"_GetTypevarMethodList", {"resolved", "ctx"}};
SEC_METHOD(PyTypevarList, kTypevarListParams, 2)
  if (!CheckIterable(arg[0], "resolved") || !CheckCtx(arg[1])) return nullptr;
  return ops._GetTypevarMethodList(self, arg[0], arg[1]).release();
}

constexpr vorn::Params kSpecializedParams{"_AddInfoForSpecializedGenerics",
                                          {"name", "callable_resolved", "arg_ibytes_list", "ctx"}};
SEC_METHOD(PySpecialized, kSpecializedParams, 4)
  if (!CheckText(arg[0], "name") || !CheckIterable(arg[1], "callable_resolved") ||
      !CheckList(arg[2], "arg_ibytes_list") || !CheckCtx(arg[3])) {
    return nullptr;
  }
  return Bool(ops._AddInfoForSpecializedGenerics(self, arg[0], arg[1], arg[2], arg[3]));
}

constexpr vorn::Params kDerivedListParams{"_GetDerivedListForCallables", {"resolved", "ctx"}};
SEC_METHOD(PyDerivedList, kDerivedListParams, 2)
  if (!CheckIterable(arg[0], "resolved") || !CheckCtx(arg[1])) return nullptr;
  return ops._GetDerivedListForCallables(self, arg[0], arg[1]).release();
}

constexpr vorn::Params kProcessParams{"_ProcessSingleCalledTypevarMethod",
                                      {"obj_name", "obj_cls_details", "single_method", "arg_ibytes_list", "ctx"}};
SEC_METHOD(PyProcess, kProcessParams, 5)
  if (!CheckText(arg[0], "obj_name") || !CheckList(arg[3], "arg_ibytes_list") || !CheckCtx(arg[4])) return nullptr;
  return Bool(ops._ProcessSingleCalledTypevarMethod(self, arg[0], arg[1], arg[2], arg[3], arg[4]));
}

constexpr vorn::Params kMatchesParams{"_OneArgMatches", {"callable_single", "arg_def", "value_resolved", "ctx"}};
SEC_METHOD(PyMatches, kMatchesParams, 4)
  if (!CheckIterable(arg[2], "value_resolved") || !CheckCtx(arg[3])) return nullptr;
  return Bool(ops._OneArgMatches(self, arg[0], arg[1], arg[2], arg[3]));
}

#undef SEC_METHOD

constexpr const char* kCls = "CSingleScopeSecondaryScanner";

PyMethodDef kSecMethods[] = {
    vorn::Method<&PyScan>(kScanParams, "Scans pairs until done or out of time: the scan state."),
    vorn::Method<&PyExpand>(kExpandParams, "Splits compound info bytes of the (name, info bytes) list in place."),
    vorn::Method<&PyAddDerivedFor>(kDerivedForParams, "Whether derived records are made for scopes of loc."),
    vorn::Method<&PyAddMethod>(kAddMethodParams, "Add a method of the given class, instance to the resolved set."),
    vorn::Method<&PyCallables>(kCallablesParams, "The callable meanings of a called name, or None."),
    vorn::Method<&PyAddNeeds>(kNeedsParams, "Queues the scans the context found missing."),
    vorn::PrivateMethod<&PyDerivedInfo>(kCls, kDerivedInfoParams,
                                        "(derived record or None, existing record) of the target scope."),
    vorn::Method<&PyNamedTuple>(kNamedTupleParams, "The class name of a NamedTuple class hint, or None."),
    vorn::Method<&PySetAttr>(kSetAttrParams, "Attribute records from an assignment through an object."),
    vorn::Method<&PyAddName>(kAddNameParams, "Adds info bytes under a name of a derived record."),
    vorn::Method<&PyResolve>(kResolveParams, "What the text resolves to in the scanned scope, or None."),
    vorn::Method<&PySubscript>(kSubscriptParams, "Type variables bound by a subscript assignment."),
    vorn::Method<&PyTypevar>(kTypevarParams,
                             "Returns whether method has an argument with the type of a type variable"),
    vorn::Method<&PyArgText>(kArgTextParams, "The info bytes of an argument text, or None."),
    vorn::Method<&PyReduced>(kReducedParams, "Get compound ibytes for all single_r in the reduced resolved set"),
    vorn::Method<&PyArgList>(kArgListParams, "The info bytes of each argument of a called record."),
    vorn::Method<&PyArgsUsed>(kArgsUsedParams, "Argument records of the callables from argument texts."),
    vorn::Method<&PyUsedArgs>(kUsedArgsParams, "Writes argument records into the derived records."),
    vorn::Method<&PyCalled>(kCalledParams, "Derives argument records for one call: whether to try again."),
    vorn::Method<&PyTypevarList>(kTypevarListParams, "The methods with a parameter typed by a type variable."),
    vorn::Method<&PySpecialized>(kSpecializedParams, "Binds the object's type variables from a method call."),
    vorn::Method<&PyDerivedList>(kDerivedListParams, "(derived record, callable, existing) for each target."),
    vorn::Method<&PyProcess>(kProcessParams, "Writes the specialized class hint of the object for one method."),
    vorn::Method<&PyMatches>(kMatchesParams,
                             "Returns whether one arg value is acceptable given the arg definition"),
    vorn::Method<&PyHint>(kHintParams, "Get the hint for all types in the resolved set"),
    vorn::Method<&PyPrefix>(kPrefixParams, "Prefixes info bytes to read them in the derived record's scope."),
    vorn::Method<&PyGlobal>(kGlobalParams, "The module scope's record of a global name."),
    vorn::Method<&PyNonlocal>(kNonlocalParams, "The enclosing scope's record of a nonlocal name."),
    vorn::kMethodsEnd};

PyMemberDef kSecMembers[] = {
    vorn::Member<&Secondary::fPrimaryInfo>("fPrimaryInfo", "The primary record of the scanned scope."),
    vorn::Member<&Secondary::fDerivedInfoDict>("fDerivedInfoDict", "The derived records by (location, scope)."),
    vorn::Member<&Secondary::_fSharedObjects>("_fSharedObjects", "The shared objects."),
    vorn::Member<&Secondary::_fItemsToScan>("_fItemsToScan", "The pairs left, taken from the end."),
    vorn::Member<&Secondary::_fInterruptedItem>("_fInterruptedItem", "The pair held back for its final try."),
    vorn::Member<&Secondary::_fFinalTry>("_fFinalTry", "Whether the pair in hand is on its final try."),
    vorn::Member<&Secondary::fPartial>("fPartial",
                                       "None when the stored records rest on whole answers, else (time ran out, "
                                       "the scans lacked)."),
    vorn::kMembersEnd};

PyType_Slot kSecSlots[] = {
    vorn::DocSlot("CSingleScopeSecondaryScanner", kInitParams,
                  "Derives records of other scopes from the primary record of one scope."),
    {Py_tp_new, vorn::SlotFn<&SecNew>},
    {Py_tp_init, vorn::SlotFn<&SecInit>},
    {Py_tp_dealloc, vorn::SlotFn<&SecRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SecRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SecRefs::Clear>},
    {Py_tp_methods, kSecMethods},
    {Py_tp_members, kSecMembers},
    {0, nullptr}};

PyType_Spec kSecSpec{.name = "zorezive.nestsweep.CSingleScopeSecondaryScanner",
                     .basicsize = sizeof(Secondary),
                     .flags = vorn::kGcTypeFlags,
                     .slots = kSecSlots};

}  // namespace

int AddSecondaryClasses(PyObject* module) {
  PyTypeObject* const shared = vorn::AddHeapType(module, &kSharedSpec, nullptr);
  if (!shared) return -1;
  gSharedObjectsType = shared;
  PyTypeObject* const type = vorn::AddHeapType(module, &kSecSpec, gState->scanner_base_class.get());
  if (!type) return -1;
  gSecondaryType = type;
  return vorn::binding::PublishOpTable(type, &kSecondaryOps);
}

}  // namespace zorezive::nestsweep
