// CPassPlanner's main loop: the background idle callback with its slice
// length and failure handling, the status report and its timeout, and the
// one deferred database write after the queue runs empty, which also gives
// the collector back what the slices froze.
#include <Python.h>

#include <chrono>

#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/passplanner/planner.h"
#include "zorezive/passplanner/singlequeue.h"

namespace zorezive::passplanner {

namespace {

PyObject* AsObj(P* self) { return reinterpret_cast<PyObject*>(self); }

inline constexpr double kOptimizedSlice = 0.05;
inline constexpr double kNativeSlice = 0.05;
inline constexpr double kPlainSlice = 0.1;
inline constexpr long kLongBudgetThreshold = 10;
inline constexpr double kQueueDumpInterval = 2.0;
inline constexpr long kQueueDumpLimit = 10;
inline constexpr long kStatusIntervalMs = 1000;
// Seconds of slices after which the frozen objects are given back and
// collected even while work remains: a cycle that died frozen waits no
// longer, and a long run walks the whole process once in that time (a
// pass that takes about a second on a large project's analysis).
inline constexpr double kThawAfterBusy = 60.0;
// Seconds of slices after which the next slice starts with a collection.
// A slice that ends early (its queue ran empty, or its request waits out
// the interval) leaves little to collect, and a run that trickles such
// slices spent more in the collections' fixed cost than in the work: so
// the pass comes once the slices since the last one add up to a slice.
inline constexpr double kCollectAfterBusy = kNativeSlice;

// Whether the interpreter runs optimized: 1, 0 or -1.
int Optimized() {
  const PyRef flags = Attr(gState->sys.get(), "flags");
  const PyRef optimize = flags ? Attr(flags.get(), "optimize") : PyRef();
  return optimize ? PyObject_IsTrue(optimize.get()) : -1;
}

// The slice length, worked out afresh at each call; false with an error.
bool SliceLength(double* out, int* optimized) {
  *optimized = Optimized();
  if (*optimized < 0) return false;
  if (*optimized) {
    *out = kOptimizedSlice;
    return true;
  }
  PyObject* const typesolver = ImportedModule("typesolver");
  const PyRef file = typesolver ? Attr(typesolver, "__file__") : PyRef();
  if (!file) return false;
  int native = 0;
  for (const char* suffix : {".so", ".pyd"}) {
    const PyRef text = PyRef::Steal(PyUnicode_FromString(suffix));
    const PyRef ends = text ? CallMethod(file.get(), "endswith", {text.get()}) : PyRef();
    const int truth = ends ? PyObject_IsTrue(ends.get()) : -1;
    if (truth < 0) return false;
    native = native || truth;
  }
  const PyRef budget = Attr(typesolver, "kMaxInferenceTime");
  const PyRef threshold = PyRef::Steal(PyLong_FromLong(kLongBudgetThreshold));
  if (!budget || !threshold) return false;
  const int long_budget = PyObject_RichCompareBool(budget.get(), threshold.get(), Py_GT);
  if (long_budget < 0) return false;
  if (long_budget) {
    const double seconds = PyFloat_AsDouble(budget.get());
    if (seconds == -1.0 && PyErr_Occurred()) return false;
    *out = seconds;
    return true;
  }
  *out = native ? kNativeSlice : kPlainSlice;
  return true;
}

// Keeps the analysis's long-lived objects out of the collector's full
// passes. The records, caches and tables the slices build live as long as
// the analysis; left to the interpreter, each of its full collections
// (which it runs inside whatever slice allocates when it is due) traversed
// all of them, a pause that grew with the project to a second and more. So
// a slice starts with a full collection of what is not frozen yet, that is
// of what the slices since the last one and the main loop's other calls
// left, and then freezes what survives: a pass as short as one slice's
// work. It comes once the slices since the last one add up to
// kCollectAfterBusy, and always when nothing is frozen or when the slice
// is the first of new work (what the main loop made while no work was
// queued, alive or not, is collected or frozen before the work starts). It
// comes before the slice's clock starts, so that the first slice of a
// process, whose pass covers all that was made before it, still scans.
// Objects freed by their references going are freed as ever once frozen;
// a cycle among frozen objects that becomes garbage waits until the frozen
// objects are given back and collected: after the queues run empty
// (ReleaseCollector), or here after kThawAfterBusy seconds of slices.
// Nothing is done while the collector is off (the program that turned it
// off decides). 0, or -1.
int SettleCollector(P* self) {
  if (!PyGC_IsEnabled()) return 0;
  if (self->froze_collector && self->busy_since_thaw >= kThawAfterBusy && ThawCollector(self) < 0) return -1;
  const bool first_of_work = self->_fActiveIdleStart < 0;
  if (self->froze_collector && !first_of_work && self->busy_since_collect < kCollectAfterBusy) return 0;
  PyObject* const gc = ImportedModule("gc");
  if (!gc) return -1;
  const auto began = std::chrono::steady_clock::now();
  PyGC_Collect();
  if (PyErr_Occurred()) return -1;
  const PyRef frozen = CallMethod(gc, "freeze", {});
  if (!frozen) return -1;
  self->froze_collector = true;
  // The slice's time counts from here on: the slice that ran the pass adds
  // it to busy_since_collect, and the pass is not work to collect after.
  self->busy_since_collect = -std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return 0;
}

// The queues ran empty (the write after the work runs it): what the slices
// froze goes back to the collector and is collected, so that a cycle that
// died frozen lasts no longer than the work it died in; what survives is
// frozen again, so that the next work's first slice walks only what is new.
// 0, or -1.
int ReleaseCollector(P* self) {
  if (!self->froze_collector) return 0;
  if (ThawCollector(self) < 0) return -1;
  return SettleCollector(self);
}

// One slice of the idle callback: dumps the queues now and then, scans until
// the slice ends, and once the queue is empty ends the idle call ("end" when
// every queue is) and schedules the database writes. A new reference: True
// to be called again, False.
PyObject* IdleSlice(P* self, double slice) {
  if (self->fStatusTimeout == Py_None) {
    const PyRef ensured = PyRef::Steal(EnsureStatusTimeout(self));
    if (!ensured) return nullptr;
  }
  if (SettleCollector(self) < 0) return nullptr;
  const double now = _quickpath_api::GetNowTime();
  if (self->_fActiveIdleStart >= 0 && self->_fLastLogQueue >= 0 && now > self->_fLastLogQueue + kQueueDumpInterval) {
    const PyRef output = Attr(self->fLog, "fOutputFile");
    if (!output) return nullptr;
    if (output.get() != Py_None) {
      const PyRef limit = PyRef::Steal(PyLong_FromLong(kQueueDumpLimit));
      const PyRef dumped = limit ? CallMethod(self->_fScanQueue, "PrintScanQueues", {self->fLog, limit.get()}) : PyRef();
      if (!dumped) return nullptr;
    }
    self->_fLastLogQueue = now;
  }
  if (self->_fActiveIdleStart < 0) self->_fActiveIdleStart = self->_fLastLogQueue = now;
  const auto* const ops = reinterpret_cast<const PlannerOps*>(self->base.ops);
  const PyRef scanned = PyRef::Steal(ops->DoScans(self, now + slice));
  if (!scanned) return nullptr;
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  if (!Empty(queue, 0)) Py_RETURN_TRUE;
  vorn::SetRef(self->_fIdleProcId, vorn::NewNone());
  const int all_done = QueuesEmpty(self, 1);
  if (all_done < 0) return nullptr;
  if (all_done) {
    // Every request served: what partial answers left held is as whole as
    // the run makes it. A mark the record cache refused there queued its
    // file's scan again, and the run goes on.
    const int settled = SettleHeldPartials(self) < 0 ? -1 : QueuesEmpty(self, 1);
    if (settled < 0 || (settled && Emit(self, "end", {}) < 0)) return nullptr;
    if (settled) self->_fActiveIdleStart = -1.0;
  }
  const PyRef write = PyRef::Steal(ScheduleWriteToDatabaseIdle(self));
  if (!write) return nullptr;
  Py_RETURN_FALSE;
}

}  // namespace

// The error being raised is handed to reflect.ReportCurrentException as the
// exception being handled; a failed report's error replaces the first.
int ReportRaised(PyObject* extra_msg) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  PyObject *old_type, *old_value, *old_tb;
  PyErr_GetExcInfo(&old_type, &old_value, &old_tb);
  Py_XINCREF(type);
  Py_XINCREF(value);
  Py_XINCREF(tb);
  PyErr_SetExcInfo(type, value, tb);
  PyObject* const reflect = ImportedModule("reflect");
  const PyRef reported =
      !reflect ? PyRef()
      : extra_msg ? CallMethod(reflect, "ReportCurrentException", {Py_False, extra_msg})
                  : CallMethod(reflect, "ReportCurrentException", {});
  PyErr_SetExcInfo(old_type, old_value, old_tb);
  if (!reported) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return -1;
  }
  PyErr_Restore(type, value, tb);
  return 0;
}

int ThawCollector(P* self) {
  if (!self->froze_collector) return 0;
  self->froze_collector = false;
  self->busy_since_thaw = 0;
  PyObject* const gc = ImportedModule("gc");
  const PyRef thawed = gc ? CallMethod(gc, "unfreeze", {}) : PyRef();
  return thawed ? 0 : -1;
}

PyObject* ScheduleIdle(P* self) {
  if (self->_fIdleProcId != Py_None) Py_RETURN_NONE;
  const PyRef config = Attr(self->fAnaMgr, "fPyConfig");
  const PyRef path_locs = config ? Attr(config.get(), "python_path_locs") : PyRef();
  if (!path_locs) return nullptr;
  const Py_ssize_t length = PyObject_Size(path_locs.get());
  if (length < 0) return nullptr;
  if (length == 0) Py_RETURN_NONE;
  const PyRef callback = Attr(AsObj(self), "_CB_DoIdleAnalysis");
  const PyRef idle_add = callback ? Attr(gState->vgtk.get(), "idle_add") : PyRef();
  const PyRef priority = idle_add ? PyRef::Steal(PyLong_FromLong(self->fIdlePriority)) : PyRef();
  const PyRef kwnames = priority ? PyRef::Steal(Py_BuildValue("(s)", "priority")) : PyRef();
  if (!kwnames) return nullptr;
  PyObject* const argv[] = {callback.get(), priority.get()};
  const PyRef id = PyRef::Steal(PyObject_Vectorcall(idle_add.get(), argv, 1, kwnames.get()));
  if (!id) return nullptr;
  vorn::SetRef(self->_fIdleProcId, id.NewRef());
  if (Emit(self, "scheduled", {}) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* GetStatus(P* self) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  PyObject* const single_status = PyDict_GetItemString(gState->module_dict.get(), "CSingleQueueStatus");
  PyObject* const status = PyDict_GetItemString(gState->module_dict.get(), "CScanStatus");
  const PyRef list = PyRef::Steal(PyList_New(0));
  if (!single_status || !status || !list) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "zorezive.passplanner lost its status records");
    return nullptr;
  }
  PyObject* const queues = queue->_fOrderedQueues;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues); ++i) {
    SingleQueueObject* const single = vorn::As<SingleQueueObject>(PyList_GET_ITEM(queues, i));
    const Py_ssize_t files = SingleLength(single);
    if (files == 0) continue;
    const PyRef record = PyRef::Steal(PyObject_CallFunction(single_status, "OLn", single->fScanName,
                                                            static_cast<long long>(single->fPriority), files));
    if (!record || PyList_Append(list.get(), record.get()) < 0) return nullptr;
  }
  const PyRef waiting = PyRef::Steal(GetWaitingCount(queue));
  if (!waiting) return nullptr;
  return PyObject_CallFunctionObjArgs(status, list.get(), waiting.get(), nullptr);
}

PyObject* CBDoIdleAnalysis(P* self) {
  double slice = 0;
  int optimized = 0;
  if (!SliceLength(&slice, &optimized)) return nullptr;
  if (self->fQuitting) Py_RETURN_FALSE;
  const auto began = std::chrono::steady_clock::now();
  PyObject* const result = IdleSlice(self, slice);
  const double busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  self->busy_since_thaw += busy;
  self->busy_since_collect += busy;
  if (result) return result;
  // The planner forgets the callback itself, so that the next request
  // installs a new one whatever the main loop does with this one.
  vorn::SetRef(self->_fIdleProcId, vorn::NewNone());
  // A KeyboardInterrupt or SystemExit is the user's or the program's end,
  // not a failed slice: it goes on to the main loop unreported.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
  if (ReportRaised(nullptr) < 0 || !optimized) return nullptr;
  PyErr_Clear();
  Py_RETURN_NONE;
}

PyObject* CBUpdateStatus(P* self) {
  const PyRef status = PyRef::Steal(GetStatus(self));
  if (!status || Emit(self, "scan-status-update", {AsObj(self), status.get()}) < 0) return nullptr;
  const int empty = QueuesEmpty(self, 0);
  if (empty < 0) return nullptr;
  if (!empty) Py_RETURN_TRUE;
  vorn::SetRef(self->fStatusTimeout, vorn::NewNone());
  Py_RETURN_FALSE;
}

PyObject* EnsureStatusTimeout(P* self) {
  const int empty = QueuesEmpty(self, 0);
  if (empty < 0) return nullptr;
  if (empty || self->fStatusTimeout != Py_None) Py_RETURN_NONE;
  const PyRef interval = PyRef::Steal(PyLong_FromLong(kStatusIntervalMs));
  const PyRef tick = interval ? Attr(AsObj(self), "_CB_UpdateStatus") : PyRef();
  const PyRef id =
      tick ? CallMethod(gState->vgtk.get(), "timeout_add_while_alive", {interval.get(), tick.get(), AsObj(self)})
           : PyRef();
  if (!id) return nullptr;
  vorn::SetRef(self->fStatusTimeout, id.NewRef());
  Py_RETURN_NONE;
}

PyObject* ScheduleWriteToDatabaseIdle(P* self) {
  if (self->_fIdleToWriteToDatabase != Py_None) Py_RETURN_NONE;
  const PyRef write = Attr(AsObj(self), "_CB_WriteToDatabase");
  const PyRef id = write ? CallMethod(gState->vgtk.get(), "idle_add_while_alive", {write.get(), AsObj(self)}) : PyRef();
  if (!id) return nullptr;
  vorn::SetRef(self->_fIdleToWriteToDatabase, id.NewRef());
  Py_RETURN_NONE;
}

PyObject* CBWriteToDatabase(P* self) {
  vorn::SetRef(self->_fIdleToWriteToDatabase, vorn::NewNone());
  const PyRef cache = Attr(self->fAnaMgr, "fInfoCache");
  const PyRef written = cache ? CallMethod(cache.get(), "WriteToDatabase", {}) : PyRef();
  if (!written) return nullptr;
  // The collector's pass over everything frozen comes here, after the work
  // and in a call of its own, not in a slice.
  const int idle = QueuesEmpty(self, 1);
  if (idle < 0 || (idle && ReleaseCollector(self) < 0)) return nullptr;
  Py_RETURN_NONE;
}

namespace {

PyObject* PyGetStatus(P* self, PyObject*) { return GetStatus(self); }
PyObject* PyScheduleIdle(P* self, PyObject*) { return ScheduleIdle(self); }
PyObject* PyDoIdle(P* self, PyObject*) { return CBDoIdleAnalysis(self); }
PyObject* PyUpdateStatus(P* self, PyObject*) { return CBUpdateStatus(self); }
PyObject* PyEnsureStatus(P* self, PyObject*) { return EnsureStatusTimeout(self); }
PyObject* PyScheduleWrite(P* self, PyObject*) { return ScheduleWriteToDatabaseIdle(self); }
PyObject* PyWrite(P* self, PyObject*) { return CBWriteToDatabase(self); }

}  // namespace

PyMethodDef kIdleRows[] = {
    vorn::MethodNoArgs<&PyGetStatus>("GetStatus", "The queues' sizes and the waiting count, as a CScanStatus."),
    vorn::MethodNoArgs<&PyScheduleIdle>("_ScheduleIdle", "Installs the background idle call unless one is."),
    vorn::MethodNoArgs<&PyDoIdle>("_CB_DoIdleAnalysis", "The background idle call: one slice of scans."),
    vorn::MethodNoArgs<&PyUpdateStatus>("_CB_UpdateStatus", "The status timeout's tick."),
    vorn::MethodNoArgs<&PyEnsureStatus>("__EnsureStatusTimeout", "Starts the status timeout while work is queued."),
    vorn::MethodNoArgs<&PyScheduleWrite>("_ScheduleWriteToDatabaseIdle", "Schedules one database write."),
    vorn::MethodNoArgs<&PyWrite>("_CB_WriteToDatabase", "Writes the record cache to the database."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
