// CPassPlanner: its fields, construction, Quitting, destruction and the
// class with its table of operations.
#include <Python.h>

#include <climits>
#include <new>

#include "common/args.h"
#include "common/binding.h"
#include "common/firsterror.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/passplanner/planner.h"
#include "zorezive/passplanner/scans.h"
#include "zorezive/passplanner/tocheck.h"

namespace zorezive::passplanner {

// ---- helpers ----

namespace {

// The interned name for a text the code names: made at its first use.
PyObject* NameOf(const char* text) {
  // The map hashes the address of the text, not its characters, so callers must pass string
  // literals or other text that stays in place for the life of the module. Two literals spelled
  // alike at different addresses get an entry each, which costs only a second entry. The result is
  // borrowed from the map, or nullptr with an error set.
  auto& names = gState->names_by_text;
  const auto found = names.find(text);
  if (found != names.end()) return found->second.get();
  PyRef name = vorn::Interned(text);
  if (!name) return nullptr;
  // The raw pointer is taken before the move, which leaves name empty. It stays valid because the
  // reference now held by the map keeps the object alive.
  PyObject* const made = name.get();
  names.emplace(text, std::move(name));
  return made;
}

}  // namespace

// The result is a new reference, or empty with the error set, either from making the name or from
// the lookup itself.
PyRef Attr(PyObject* obj, const char* name) {
  PyObject* const interned = NameOf(name);
  return interned ? PyRef::Steal(PyObject_GetAttr(obj, interned)) : PyRef();
}

// Looks the method up as an attribute at each call, so a script's override or rebinding is found,
// then calls the bound result. The arguments are borrowed for the length of the call, and argv has
// room for eight of them without a check.
PyRef CallMethod(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
  const PyRef method = Attr(obj, name);
  if (!method) return method;
  PyObject* argv[8];
  std::size_t n = 0;
  for (PyObject* arg : args) argv[n++] = arg;
  return PyRef::Steal(PyObject_Vectorcall(method.get(), argv, n, nullptr));
}

// Goes through the object's own "emit" attribute, so a subclass that overrides it sees the
// planner's emissions too. The signal name takes the first place in argv, which leaves room for
// seven arguments. The value that emit returns is dropped.
int Emit(P* self, const char* signal, std::initializer_list<PyObject*> args) {
  const PyRef name = PyRef::Borrow(NameOf(signal));
  const PyRef emit = Attr(reinterpret_cast<PyObject*>(self), "emit");
  if (!name || !emit) return -1;
  PyObject* argv[8];
  std::size_t n = 0;
  argv[n++] = name.get();
  for (PyObject* arg : args) argv[n++] = arg;
  const PyRef done = PyRef::Steal(PyObject_Vectorcall(emit.get(), argv, n, nullptr));
  return done ? 0 : -1;
}

// The result is borrowed from the module's dictionary. PyDict_GetItemString hides its own errors,
// so a name that was deleted and a lookup that failed both end as the RuntimeError below.
PyObject* ImportedModule(const char* name) {
  PyObject* const module = PyDict_GetItemString(gState->module_dict.get(), name);
  if (!module) PyErr_Format(PyExc_RuntimeError, "zorezive.passplanner lost its module %s", name);
  return module;
}

// The function object holds a reference to the planner, so whoever keeps the handler keeps the
// planner alive as well. It stores only the pointer to def, which must therefore outlive it, as a
// static definition does.
PyRef BoundHandler(P* self, PyMethodDef* def) {
  const PyRef module_name = PyRef::Steal(PyUnicode_FromString(kModuleName));
  if (!module_name) return module_name;
  return PyRef::Steal(PyCFunction_NewEx(def, reinterpret_cast<PyObject*>(self), module_name.get()));
}

// Calls the function of vgtk named by adapter with the callable and gives back what it returns.
// The function is looked up at each call, so a rebinding in vgtk takes effect at once.
PyRef Adapted(const char* adapter, PyObject* callable) { return CallMethod(gState->vgtk.get(), adapter, {callable}); }

// Asks the singleton module again at each call and keeps nothing between calls.
PyRef Registry() { return CallMethod(gState->singleton.get(), "GetSingletons", {}); }

// The connection is made on the class rather than on one emitter, with the planner passed last as
// the object whose life bounds it. The signal name is held only for this call and does not enter
// names_by_text.
int ClassConnectWhileAlive(PyObject* cls, const char* signal, PyObject* handler, P* self) {
  const PyRef name = vorn::Interned(signal);
  if (!name) return -1;
  const PyRef done =
      CallMethod(cls, "class_connect_while_alive", {name.get(), handler, reinterpret_cast<PyObject*>(self)});
  return done ? 0 : -1;
}

// The result is borrowed from the planner. The field holds None from PlannerNew until MakeQueue
// stores the queue, and None fails the type test, so code that runs in between gets a RuntimeError
// instead of a cast of the wrong object.
Q* PlannerQueue(P* self) {
  PyObject* const queue = self->_fScanQueue;
  if (!queue || !PyObject_TypeCheck(queue, vorn::AsType(gState->scan_queue_class))) {
    PyErr_SetString(PyExc_RuntimeError, "the pass planner has no scan queue");
    return nullptr;
  }
  return vorn::As<Q>(queue);
}

namespace {

using vorn::FirstError;

PyObject* AsObj(P* self) { return reinterpret_cast<PyObject*>(self); }

// ---- Quitting and destruction ----

PyObject* Quitting(P* self) {
  // Only the flag changes here: the idle call, the timeout and the queue stay in place until
  // DestroyImpl takes them down. Within this code the flag goes back to false only in
  // SetInitialFields, which a finished construction never runs again.
  self->fQuitting = true;
  Py_RETURN_NONE;
}

// Removes a main-loop call: vgtk.<remover>(id).
int RemoveFromLoop(const char* remover, PyObject* id) {
  // The id is passed on as the object the field holds, so callers must rule out None first, as
  // DestroyImpl does. The field itself is left as it was.
  const PyRef done = CallMethod(gState->vgtk.get(), remover, {id});
  return done ? 0 : -1;
}

// The plain connections end with the planner, so that no later emission
// queues work into a destroyed queue or schedules idle calls for it.
void DisconnectPlain(P* self, FirstError& error) {
  // Holds None while construction has not reached SetInitialFields; the list test then ends the
  // function with nothing to do.
  PyObject* const pairs = self->plain_connections;
  if (!pairs || !PyList_Check(pairs)) return;
  // The pairs are copied and the planner's list emptied before any call goes out. The calls below
  // may run script code, and if that code comes back here it finds an empty list, so no handler is
  // disconnected twice. When the copy fails, the list keeps its pairs and the error is recorded.
  const PyRef taken = PyRef::Steal(PyList_GetSlice(pairs, 0, PyList_GET_SIZE(pairs)));
  if (!taken || PyList_SetSlice(pairs, 0, PyList_GET_SIZE(pairs), nullptr) < 0) return error.Take();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(taken.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(taken.get(), i);
    // Each entry must be a tuple of the emitter and its handler id: the macros used here check
    // neither the type nor the length.
    PyObject* const emitter = PyTuple_GET_ITEM(pair, 0);
    // An emitter destroyed first has dropped its handlers already.
    const PyRef destroyed = CallMethod(emitter, "destroyed", {});
    // Three outcomes: 1 for an emitter already destroyed, 0 for a live one, and -1 when the call
    // or its truth test raised.
    const int gone = destroyed ? PyObject_IsTrue(destroyed.get()) : -1;
    if (gone > 0) continue;
    // With gone at -1 no disconnect is tried and the empty reference leads to error.Take(), which
    // picks up the exception that is already set. One failing emitter therefore does not keep the
    // later ones connected.
    const PyRef done = gone == 0 ? CallMethod(emitter, "disconnect", {PyTuple_GET_ITEM(pair, 1)}) : PyRef();
    if (!done) error.Take();
  }
}

// The scanners the planner owns end with it: their connections to the
// line caches and analysis objects would otherwise keep them working.
void DestroyScanners(P* self, FirstError& error) {
  // The four maps are handled alike, the primary ones first. Before construction they hold None,
  // which the dictionary test skips.
  for (PyObject* map : {self->fActivePrimaryWholeFileScanners, self->fActivePrimarySingleNestsweeps,
                        self->fActiveSecondaryWholeFileScanners, self->fActiveSecondarySingleNestsweeps}) {
    if (!map || !PyDict_Check(map)) continue;
    // The list of values holds its own references, so the scanners outlive the clearing of the map
    // that follows.
    const PyRef scanners = PyRef::Steal(PyDict_Values(map));
    if (!scanners) {
      error.Take();
      continue;
    }
    // The map is emptied before the first destroy, because destroy may run code that looks a
    // scanner up or changes the map. That code then meets neither a half-destroyed scanner nor a
    // dictionary that is being walked.
    PyDict_Clear(map);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scanners.get()); ++i) {
      const PyRef done = CallMethod(PyList_GET_ITEM(scanners.get(), i), "destroy", {});
      if (!done) error.Take();
    }
  }
}

// Every step runs, whatever failed before, so that nothing of the planner
// stays running; the first failure is raised at the end.
PyObject* DestroyImpl(P* self) {
  // The calls installed in the main loop go first, so that neither can start work on a planner
  // half taken down; then come the queue, the connections and the scanners. No step returns early:
  // each failure goes to error, and Result gives None or raises the first one.
  FirstError error;
  // The field may hold None when no idle call is installed or when __init__ never ran, so both
  // null and None mean there is nothing to remove.
  if (self->_fIdleProcId && self->_fIdleProcId != Py_None && RemoveFromLoop("idle_remove", self->_fIdleProcId) < 0) {
    error.Take();
  }
  if (self->fStatusTimeout && self->fStatusTimeout != Py_None &&
      RemoveFromLoop("timeout_remove", self->fStatusTimeout) < 0) {
    error.Take();
  }
  // A planner whose construction stopped before MakeQueue has no queue. PlannerQueue then sets a
  // RuntimeError, which is recorded like any other failure while the steps below still run.
  Q* const queue = PlannerQueue(self);
  // The queue is destroyed through its own operation table, with look_for_override set to 1. The
  // planner's reference to the queue stays in the field, so the object itself remains until the
  // planner lets go of it.
  const PyRef destroyed = queue ? PyRef::Steal(queue->base.ops->destroy(&queue->base, 1)) : PyRef();
  if (!destroyed) error.Take();
  DisconnectPlain(self, error);
  DestroyScanners(self, error);
  // Reached whatever failed above, since none of the earlier steps leaves the function.
  if (ThawCollector(self) < 0) error.Take();
  return error.Result();
}

// Forwards to the base's operation. CDestroyableTable is read at each call rather than when
// kPlannerOps is built, so the constant table does not depend on that pointer being set already.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// ---- construction ----

// The bound base's part, and the to-check list kept in C.
struct PlannerBase : vorn::DeletesOwned<vorn::BoundBase<&ds::CDestroyableType>, &P::whole_files> {
  // Reports the references held in the C list as well, since a cycle that runs through them could
  // not be collected otherwise. A nonzero result from visit must be returned at once. The list
  // pointer is null while PlannerNew is still at work or when its allocation failed, and the
  // collector may come by then.
  static int VisitFields(PyObject* self, visitproc visit, void* arg) {
    if (const int r = BoundBase::VisitFields(self, visit, arg)) return r;
    const WholeFilesToCheck* const held = vorn::As<P>(self)->whole_files;
    return held ? held->Traverse(visit, arg) : 0;
  }
  // Drops the references in the C list but keeps the list object, so a planner that is cleared and
  // still reachable has a valid, empty list. The null test serves a planner whose list was never
  // allocated.
  static void ClearFields(PyObject* self) {
    if (WholeFilesToCheck* const held = vorn::As<P>(self)->whole_files) held->Clear();
    BoundBase::ClearFields(self);
  }
};

using PlannerRefs = vorn::RefFieldsOver<
    P, PlannerBase, &P::fAnaMgr, &P::_fInfoCache, &P::_fTypeSolver, &P::fPrefMgr,
    &P::fCacheMgr, &P::fSingletons, &P::_fScanQueue, &P::fActiveLoc, &P::fActivePrimaryWholeFileScanners,
    &P::fActivePrimarySingleNestsweeps, &P::fActiveSecondaryWholeFileScanners, &P::fActiveSecondarySingleNestsweeps,
    &P::_fIncompleteScansByLoc, &P::_fCompletedScanCount, &P::_fIdleProcId, &P::fMTimeAtLastCheck,
    &P::fCompletedLocs, &P::fStatusTimeout, &P::fLastScanCompleted, &P::fWholeFilesToCheck,
    &P::_fRemoteLocationsReady, &P::_fActiveScanNowTriples, &P::_fPendingScanNowTriples, &P::fActiveScanItem,
    &P::_fScanTripleCompletedCount, &P::fLog, &P::_fLocsQueuedInHelper, &P::_fIdleToWriteToDatabase,
    &P::plain_connections, &P::owed_whole_scans, &P::derived_scans_since_change, &P::partial_derived,
    &P::partial_pending, &P::changed_unsettled, &P::failed_scans>;

// Leaves an object whose every field can be read, though nothing works yet: scripts can reach it
// without __init__ through __new__, or after an __init__ that failed.
PyObject* PlannerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  P* const planner = vorn::As<P>(self);
  // Replaces the table that the base's constructor left, so a call made through the base part,
  // such as base.ops->destroy, goes through the planner's table.
  planner->base.ops = &kPlannerOps.base;
  P* const p = planner;
  // Each object field starts as None, so reading one before __init__ gives None and code here can
  // compare with Py_None. The plain assignment below is right only because the fields hold nothing
  // yet; later changes go through SetRef, which releases the old value. A new object field must be
  // added both here and to PlannerRefs, or the collector does not see it.
  for (PyObject** field :
       {&p->fAnaMgr, &p->_fInfoCache, &p->_fTypeSolver, &p->fPrefMgr, &p->fCacheMgr, &p->fSingletons, &p->_fScanQueue,
        &p->fActiveLoc, &p->fActivePrimaryWholeFileScanners, &p->fActivePrimarySingleNestsweeps,
        &p->fActiveSecondaryWholeFileScanners, &p->fActiveSecondarySingleNestsweeps, &p->_fIncompleteScansByLoc,
        &p->_fCompletedScanCount, &p->_fIdleProcId, &p->fMTimeAtLastCheck, &p->fCompletedLocs, &p->fStatusTimeout,
        &p->fLastScanCompleted, &p->fWholeFilesToCheck, &p->_fRemoteLocationsReady, &p->_fActiveScanNowTriples,
        &p->_fPendingScanNowTriples, &p->fActiveScanItem, &p->_fScanTripleCompletedCount, &p->fLog,
        &p->_fLocsQueuedInHelper, &p->_fIdleToWriteToDatabase, &p->plain_connections, &p->owed_whole_scans,
        &p->derived_scans_since_change, &p->partial_derived, &p->partial_pending, &p->changed_unsettled, &p->failed_scans}) {
    *field = vorn::NewNone();
  }
  planner->fIdlePriority = 0;
  // These are placeholders until SetInitialFields runs, and two kinds of value differ there:
  // _fAnalyzeFoundImports becomes true, and the two times become -1.0 instead of 0.0.
  planner->fQuitting = planner->_fAllBasicModuleQueued = planner->_fAnalyzeFoundImports = false;
  planner->fWaitingForRemote = false;
  planner->_fActiveIdleStart = planner->_fLastLogQueue = 0.0;
  planner->initialized = false;
  // The nothrow form is used because a C++ exception must not pass through the interpreter's C
  // frames. A null result becomes a MemoryError, and the release of self then runs the
  // deallocation with whole_files null, which VisitFields and ClearFields allow for.
  planner->whole_files = new (std::nothrow) WholeFilesToCheck();
  if (!planner->whole_files) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return self;
}

// Used both to unpack the arguments and to write the signature in the class's doc text, so the two
// cannot drift apart. PlannerInit relies on the order: arg[0] is the idle priority and arg[1] the
// manager.
constexpr vorn::Params kInitParams{"CPassPlanner", {"idle_priority", "ana_mgr"}};

// The idle priority as a 32-bit signed integer, with the interpreter's
// conversion errors.
bool IdlePriority(PyObject* value, int* out) {
  // Accepts an int or anything with __index__; a float or a string gives a TypeError. On every
  // failure *out keeps its value.
  const PyRef index = PyRef::Steal(PyNumber_Index(value));
  if (!index) return false;
  // The value -1 is both a valid priority and the error mark, so only a pending exception tells
  // them apart. A number beyond long long fails here with the interpreter's own message. One such
  // as 2147483648 fits in long long but not in an int, and is refused by the test against INT_MAX.
  const long long wide = PyLong_AsLongLong(index.get());
  if (wide == -1 && PyErr_Occurred()) return false;
  if (wide > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
    return false;
  }
  if (wide < INT_MIN) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
    return false;
  }
  *out = static_cast<int>(wide);
  return true;
}

// The manager's objects and the registry's.
int TakeManagers(P* self, PyObject* ana_mgr) {
  // Fields are stored as they are fetched, so a failure part way leaves the earlier ones set. That
  // does no harm to a second __init__, which is still allowed at this point: SetRef replaces
  // whatever is there.
  vorn::SetRef(self->fAnaMgr, vorn::NewRef(ana_mgr));
  const PyRef info_cache = Attr(ana_mgr, "fInfoCache");
  if (!info_cache) return -1;
  // None is accepted and means there is no record cache. Any other object must be of the cache
  // class or derived from it, checked once here before the field is filled.
  if (info_cache.get() != Py_None && !PyObject_TypeCheck(info_cache.get(), nestrecord_api::InfoCacheClass)) {
    PyErr_Format(PyExc_TypeError, "fInfoCache must be a CInfoCache or None, not %.200s",
                 Py_TYPE(info_cache.get())->tp_name);
    return -1;
  }
  vorn::SetRef(self->_fInfoCache, info_cache.NewRef());
  const PyRef solver = Attr(ana_mgr, "fTypeSolver");
  if (!solver) return -1;
  vorn::SetRef(self->_fTypeSolver, solver.NewRef());
  // The registry is asked for again before each use. The conditional covers both failures, no
  // registry or no attribute, with the one test that follows.
  const PyRef first = Registry();
  const PyRef pref_mgr = first ? Attr(first.get(), "fPrefMgr") : PyRef();
  if (!pref_mgr) return -1;
  vorn::SetRef(self->fPrefMgr, pref_mgr.NewRef());
  const PyRef second = Registry();
  const PyRef cache_mgr = second ? Attr(second.get(), "fCacheMgr") : PyRef();
  if (!cache_mgr) return -1;
  vorn::SetRef(self->fCacheMgr, cache_mgr.NewRef());
  // This third result is the one the planner keeps, and the one PlannerInit hands to
  // ConnectReactions.
  const PyRef third = Registry();
  if (!third) return -1;
  vorn::SetRef(self->fSingletons, third.NewRef());
  return 0;
}

// The queue, whose "locations-added" ends with the planner.
int MakeQueue(P* self, PyObject* ana_mgr) {
  const PyRef data_cache = Attr(ana_mgr, "fLocationDataCache");
  if (!data_cache) return -1;
  const PyRef queue = PyRef::Steal(PyObject_CallOneArg(gState->scan_queue_class.get(), data_cache.get()));
  if (!queue) return -1;
  // Stored before the connection is made, so a handler that runs from then on finds its queue
  // through PlannerQueue.
  vorn::SetRef(self->_fScanQueue, queue.NewRef());
  // Looked up on the instance, so a subclass that overrides _CB_QueueLocationsAdded has its own
  // version connected. The lookup happens once: rebinding the attribute later does not change the
  // connection.
  const PyRef handler = Attr(AsObj(self), "_CB_QueueLocationsAdded");
  if (!handler) return -1;
  const PyRef done =
      CallMethod(queue.get(), "connect_while_alive", {gState->name_locations_added.get(), handler.get(), AsObj(self)});
  return done ? 0 : -1;
}

// The class is fetched from the collections module at each call. With set as the factory a missing
// key reads as an empty set, with int as 0; in both cases a subscript read also stores the new
// entry.
PyRef NewDefaultDict(PyObject* factory) {
  const PyRef cls = Attr(gState->collections.get(), "defaultdict");
  if (!cls) return cls;
  return PyRef::Steal(PyObject_CallOneArg(cls.get(), factory));
}

// Every other field's initial value.
int SetInitialFields(P* self, int idle_priority) {
  // Everything that can fail is made before the first field changes, apart from the containers in
  // the table below.
  const PyRef incomplete = NewDefaultDict(reinterpret_cast<PyObject*>(&PySet_Type));
  const PyRef triple_counts = NewDefaultDict(reinterpret_cast<PyObject*>(&PyLong_Type));
  const PyRef logger_class = PyRef::Borrow(reinterpret_cast<PyObject*>(_quickpath_api::LoggerClass));
  const PyRef name = PyRef::Steal(PyUnicode_FromString("IdleAnalysis"));
  if (!incomplete || !triple_counts || !logger_class || !name) return -1;
  const PyRef logger = PyRef::Steal(PyObject_CallOneArg(logger_class.get(), name.get()));
  if (!logger) return -1;
  // All the containers are created while the table is built, each a new reference or null. A
  // failed one is noted by the loop, not while building.
  const std::pair<PyObject**, PyObject*> made[] = {
      {&self->fActivePrimaryWholeFileScanners, PyDict_New()}, {&self->fActivePrimarySingleNestsweeps, PyDict_New()},
      {&self->fActiveSecondaryWholeFileScanners, PyDict_New()}, {&self->fActiveSecondarySingleNestsweeps, PyDict_New()},
      {&self->_fCompletedScanCount, PyDict_New()},              {&self->fMTimeAtLastCheck, PyDict_New()},
      {&self->fCompletedLocs, PySet_New(nullptr)},              {&self->fLastScanCompleted, PyDict_New()},
      {&self->_fRemoteLocationsReady, PySet_New(nullptr)},
      {&self->_fActiveScanNowTriples, PySet_New(nullptr)},      {&self->_fPendingScanNowTriples, PySet_New(nullptr)},
      {&self->plain_connections, PyList_New(0)},               {&self->owed_whole_scans, PyDict_New()},
      {&self->derived_scans_since_change, PyDict_New()},        {&self->changed_unsettled, PyDict_New()}, {&self->failed_scans, PyList_New(0)},
      {&self->partial_derived, PyDict_New()},                  {&self->partial_pending, PyDict_New()}};
  bool ok = true;
  for (const auto& [slot, value] : made) {
    if (!value) {
      // The loop goes on after a failure so that the containers that were made still reach their
      // fields, which own them from then on; leaving at once would leak the rest.
      ok = false;
      continue;
    }
    vorn::SetRef(*slot, value);
  }
  if (!ok) return -1;
  // From here on nothing can fail. Two object fields are not set in this function:
  // fWholeFilesToCheck, whose pairs are kept in whole_files until a script reads them, and
  // _fLocsQueuedInHelper, which PlannerInit fills last.
  vorn::SetRef(self->fActiveLoc, vorn::NewNone());
  vorn::SetRef(self->_fIncompleteScansByLoc, incomplete.NewRef());
  vorn::SetRef(self->_fIdleProcId, vorn::NewNone());
  self->fIdlePriority = idle_priority;
  vorn::SetRef(self->fStatusTimeout, vorn::NewNone());
  self->fQuitting = false;
  self->_fAllBasicModuleQueued = false;
  self->_fAnalyzeFoundImports = true;
  vorn::SetRef(self->fActiveScanItem, vorn::NewNone());
  vorn::SetRef(self->_fScanTripleCompletedCount, triple_counts.NewRef());
  vorn::SetRef(self->fLog, logger.NewRef());
  // A negative time stands for no current run, which 0.0 could not mark as clearly.
  self->_fActiveIdleStart = -1.0;
  self->_fLastLogQueue = -1.0;
  self->fWaitingForRemote = false;
  vorn::SetRef(self->_fIdleToWriteToDatabase, vorn::NewNone());
  return 0;
}

// The order matters: arguments, the base's part, the managers, the plain fields, then the queue
// and the connections, which need all of those. A step that fails returns -1 with its exception
// and undoes nothing done before it.
int PlannerInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  P* const self = vorn::As<P>(obj);
  // The flag is set only after SetInitialFields, so an __init__ that failed earlier may be called
  // again. Once it is set, a further call is refused, since it would make a second queue and
  // connect the reactions twice.
  if (self->initialized) {
    PyErr_SetString(PyExc_RuntimeError, "CPassPlanner is already initialized");
    return -1;
  }
  int idle_priority = 0;
  // Converted before anything is stored, so a bad priority leaves the object as PlannerNew made
  // it.
  if (!IdlePriority(arg[0], &idle_priority)) return -1;
  // The format builds a tuple with one item, a list of the four signal names, because the base's
  // __init__ takes the names as a single argument.
  const PyRef signals = PyRef::Steal(Py_BuildValue("([ssss])", "scheduled", "end", "scan-status-update",
                                                   "modtimes-updated"));
  if (!signals || ds::CDestroyableType->tp_init(obj, signals.get(), nullptr) < 0) return -1;
  PyObject* const ana_mgr = arg[1];
  if (TakeManagers(self, ana_mgr) < 0) return -1;
  // The fields must be in place before anything can call back.
  if (SetInitialFields(self, idle_priority) < 0) return -1;
  // Set before the queue and the reactions are connected, since an emission may reach the
  // planner's handlers before __init__ returns. A failure in the steps below leaves it set.
  self->initialized = true;
  if (MakeQueue(self, ana_mgr) < 0) return -1;
  // Comes after MakeQueue: a reaction that asks PlannerQueue for the queue before it exists would
  // get a RuntimeError. The registry passed is the one TakeManagers stored.
  if (ConnectReactions(self, self->fSingletons) < 0) return -1;
  // Until this point _fLocsQueuedInHelper holds None, also while the connections above are being
  // made.
  const PyRef helper_locs = PyRef::Steal(PySet_New(nullptr));
  if (!helper_locs) return -1;
  vorn::SetRef(self->_fLocsQueuedInHelper, helper_locs.NewRef());
  return 0;
}

// ---- script-visible rows of this area ----

PyObject* PyQuitting(P* self, PyObject*) { return Quitting(self); }
PyObject* PyDestroyImpl(P* self, PyObject*) { return DestroyImpl(self); }

// _fAnalyzeFoundImports: its truth is stored; it cannot be deleted.
PyObject* GetAnalyzeFoundImports(P* self, void*) { return PyBool_FromLong(self->_fAnalyzeFoundImports); }

// The interpreter asks for a deletion by passing a null value. Otherwise any object will do: an
// empty list is stored as false and reads back as False. If the truth test raises, the field keeps
// its old value.
int SetAnalyzeFoundImports(PyObject* obj, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "_fAnalyzeFoundImports cannot be deleted");
    return -1;
  }
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  vorn::As<P>(obj)->_fAnalyzeFoundImports = truth != 0;
  return 0;
}

// These rows are joined with those of the other areas in AddPlannerClass. The end marker is
// required, since a method table carries no length.
PyMethodDef kLifeRows[] = {
    vorn::MethodNoArgs<&PyQuitting>("Quitting", "Stops background analysis at the next idle call, for good."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl",
                                       "Run by destroy: ends the idle call, the status timeout, the queue, the "
                                       "scanners and the plain connections."),
    vorn::kMethodsEnd};

// Kept in C until read (tocheck.h); read-only, the same list at every read.
PyObject* GetWholeFilesToCheck(P* self, void*) { return WholeFilesToCheckList(self); }

// The second row has a getter only, so an assignment from a script fails, while the list it
// returns can still be changed in place.
PyGetSetDef kGetSets[] = {vorn::GetSet<&GetAnalyzeFoundImports, &SetAnalyzeFoundImports>(
                              "_fAnalyzeFoundImports", "While false, modules imported by scanned files are not queued."),
                          vorn::GetSet<&GetWholeFilesToCheck>("__fWholeFilesToCheck",
                                                              "(location, priority) pairs to check for freshness."),
                          vorn::kGetSetEnd};

// Each row exposes the field itself, with no code run on reading. The fields owed_whole_scans,
// partial_pending, changed_unsettled and plain_connections have no row here; fWholeFilesToCheck is
// reached through its getter in kGetSets instead.
PyMemberDef kMembers[] = {
    vorn::Member<&P::fAnaMgr>("fAnaMgr", "The analysis manager."),
    vorn::Member<&P::_fInfoCache>("_fInfoCache", "The scope record cache, or None."),
    vorn::Member<&P::_fTypeSolver>("_fTypeSolver", "The script-level inference engine."),
    vorn::Member<&P::fPrefMgr>("fPrefMgr", "The preference manager."),
    vorn::Member<&P::fCacheMgr>("fCacheMgr", "The cache manager."),
    vorn::Member<&P::fSingletons>("fSingletons", "The registry."),
    vorn::Member<&P::_fScanQueue>("_fScanQueue", "The scan queue, owned by the planner."),
    vorn::Member<&P::fActiveLoc>("__fActiveLoc", "Location of the request the slice loop runs, or None."),
    vorn::Member<&P::fActivePrimaryWholeFileScanners>("__fActivePrimaryWholeFileScanners",
                                                      "Location -> running whole-file primary scanner."),
    vorn::Member<&P::fActivePrimarySingleNestsweeps>("__fActivePrimarySingleNestsweeps",
                                                     "(location, scope name) -> running single-scope primary scanner."),
    vorn::Member<&P::fActiveSecondaryWholeFileScanners>("__fActiveSecondaryWholeFileScanners",
                                                        "Location -> running whole-file secondary scanner."),
    vorn::Member<&P::fActiveSecondarySingleNestsweeps>(
        "__fActiveSecondarySingleNestsweeps", "(location, scope name) -> running single-scope secondary scanner."),
    vorn::Member<&P::_fIncompleteScansByLoc>("_fIncompleteScansByLoc",
                                             "Location -> scopes whose last primary scan was incomplete."),
    vorn::Member<&P::_fCompletedScanCount>("_fCompletedScanCount", "Kept for scripts."),
    vorn::Member<&P::_fIdleProcId>("_fIdleProcId", "The installed background idle call, or None."),
    vorn::Member<&P::fMTimeAtLastCheck>("__fMTimeAtLastCheck", "Location -> time the freshness check saw."),
    vorn::Member<&P::fIdlePriority>("fIdlePriority", "Main-loop priority of the background idle call."),
    vorn::Member<&P::fCompletedLocs>("__fCompletedLocs", "Locations whose secondary scan completed."),
    vorn::Member<&P::fStatusTimeout>("__fStatusTimeout", "The status timeout, or None."),
    vorn::Member<&P::fLastScanCompleted>("__fLastScanCompleted",
                                         "Location -> {(scope name, scan name): completion time}."),
    vorn::Member<&P::fQuitting>("__fQuitting", "Set by Quitting."),
    vorn::Member<&P::_fAllBasicModuleQueued>("_fAllBasicModuleQueued", "Whether the basic modules are queued."),
    vorn::Member<&P::_fRemoteLocationsReady>("_fRemoteLocationsReady", "Emptied when a remote server stops."),
    vorn::Member<&P::_fActiveScanNowTriples>("_fActiveScanNowTriples", "Triples a synchronous scan is scanning."),
    vorn::Member<&P::_fPendingScanNowTriples>("_fPendingScanNowTriples", "Triples a synchronous scan took on."),
    vorn::Member<&P::fActiveScanItem>("fActiveScanItem", "The request the slice loop runs, or None."),
    vorn::Member<&P::_fScanTripleCompletedCount>("_fScanTripleCompletedCount", "Scan triple -> completions."),
    vorn::Member<&P::derived_scans_since_change>("_fDerivedScansSinceChange",
                                                 "(location, scope name, scan name) -> the derived scans of the "
                                                 "triple finished since its file last changed."),
    vorn::Member<&P::partial_derived>("_fPartialDerived",
                                      "Location -> {scope name: [times queued again, files of the scans its "
                                      "answers lacked]} of the derived records that rest on partial "
                                      "answers."),
    vorn::Member<&P::failed_scans>("fFailedScans", "The files whose scan raised an error, each once."),
    vorn::Member<&P::fLog>("fLog", "The planner's log."),
    vorn::Member<&P::_fActiveIdleStart>("_fActiveIdleStart", "Start of the current run, -1.0 between runs."),
    vorn::Member<&P::_fLastLogQueue>("_fLastLogQueue", "When the queues were last written to the log."),
    vorn::Member<&P::fWaitingForRemote>("fWaitingForRemote", "True while the module file cache is suspended."),
    vorn::Member<&P::_fLocsQueuedInHelper>("_fLocsQueuedInHelper", "Locations the helper process holds."),
    vorn::Member<&P::_fIdleToWriteToDatabase>("_fIdleToWriteToDatabase", "The pending database-write idle, or None."),
    vorn::kMembersEnd};

// Not const, because the next to last entry is filled in by AddPlannerClass. Left at zero it would
// end the list early and the class would have no methods. The last entry is the real terminator,
// and new slots must go before both.
PyType_Slot kPlannerSlots[] = {
    vorn::DocSlot("CPassPlanner", kInitParams,
                  "The scan coordinator: queues scans, runs them in idle time and follows the environment's events."),
    {Py_tp_new, vorn::SlotFn<&PlannerNew>},
    {Py_tp_init, vorn::SlotFn<&PlannerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&PlannerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&PlannerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&PlannerRefs::Clear>},
    {Py_tp_members, kMembers},
    {Py_tp_getset, kGetSets},
    {0, nullptr},  // the methods, joined when the class is made
    {0, nullptr}};

// The size covers the whole of P, whose first part is the base object that the inherited code
// works on. The flags let the collector track instances, which the traverse and clear slots need.
PyType_Spec kPlannerSpec{.name = "zorezive.passplanner.CPassPlanner",
                         .basicsize = sizeof(P),
                         .flags = vorn::kGcTypeFlags,
                         .slots = kPlannerSlots};

}  // namespace

// The entries are matched to the members of PlannerOps by position alone. A new operation must go
// at the same place in both; two neighbours of the same signature swapped by mistake would still
// compile.
const PlannerOps kPlannerOps{{InheritedDestroy},
                             Quitting,
                             DestroyImpl,
                             GetStatus,
                             CBActiveEditLinenoChanged,
                             CBNeedsScanAdded,
                             TryToScanDictNow,
                             TryToScanNow,
                             TryToScanInstanceScopeNow,
                             BuildInstanceScopeNoScanning,
                             QueueBasicModules,
                             QueuesEmpty,
                             AddParseablesToQueue,
                             AddPairsToPrimaryQueue,
                             AddPairsToSecondaryQueue,
                             CBQueueLocationsAdded,
                             ScheduleIdle,
                             LocationInPrimaryScanQueue,
                             LocationInSecondaryScanQueue,
                             LocationInScanQueues,
                             RemoveLocationsFromQueue,
                             FlushQueue,
                             CBDoIdleAnalysis,
                             GetAnalysis,
                             DoScans,
                             DoSingleScan,
                             DoPrimarySingleScopeScan,
                             DoPrimaryWholeFileScan,
                             DoSecondaryWholeFileScan,
                             DoSecondarySingleScopeScan,
                             CBUpdateStatus,
                             EnsureStatusTimeout,
                             ScheduleWriteToDatabaseIdle,
                             CBWriteToDatabase};

int AddPlannerClass(PyObject* module) {
  // Counts from the end: the array's size less 2 is the placeholder before the terminator. It must
  // be filled before AddHeapType, because the slots are read when the class is made.
  kPlannerSlots[std::size(kPlannerSlots) - 2] = {
      Py_tp_methods, vorn::JoinRows({kLifeRows, kIdleRows, kReactionRows, kNeedsScanRows, kScanNowRows, kFeedingRows,
                                     kHelperRows, kScanLoopRows, kPrimaryRows, kFreshnessRows, kImportRows, kInstanceRows,
                                     kPartialRows})};
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kPlannerSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  // Takes over the reference that AddHeapType returned, so it is released on both the failing and
  // the successful return.
  const PyRef owned = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // Makes the operation table available with the class, for C callers that use it without
  // attribute lookups. A failure here fails the whole function.
  if (vorn::binding::PublishOpTable(type, &kPlannerOps) < 0) return -1;
  return 0;
}

}  // namespace zorezive::passplanner
