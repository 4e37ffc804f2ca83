// CPassPlanner's queue feeding and queries: the scan name, priority and
// freshness list that go with each request, the hand-off of whole files to
// the helper process, and the location queries, removal and flush.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/planner.h"
#include "zorezive/passplanner/tocheck.h"

namespace zorezive::passplanner {

namespace {

PyRef Int(int64_t value) { return PyRef::Steal(PyLong_FromLongLong(value)); }

// Only None falls back: the running request's priority, else interactive
// for `first`, else background.
PyRef ResolvePriority(P* self, PyObject* priority, int first, bool primary) {
  // A null priority is treated like None. While a scan is running, its item's priority wins over
  // `first`, after InheritedPriority has adapted it to a primary or derived request.
  if (priority && priority != Py_None) return PyRef::Borrow(priority);
  if (self->fActiveScanItem && self->fActiveScanItem != Py_None) {
    PyObject* const inherited = ItemField(self->fActiveScanItem, 3);
    return inherited ? InheritedPriority(inherited, primary) : PyRef();
  }
  return Int(first ? kInteractivePriority : kBackgroundPriority);
}

// Whether the helper process takes whole files now: 1, 0 or -1.
int HandOffActive(PyObject* mgr) {
  const PyRef daemon = Attr(mgr, "fDaemon");
  if (!daemon) return -1;
  // Without a daemon the answer is no, and the process attribute is not read at all.
  if (daemon.get() == Py_None) return 0;
  const PyRef process = Attr(mgr, "_fAnalysisDaemonProcess");
  const PyRef destroyed = process ? CallMethod(process.get(), "destroyed", {}) : PyRef();
  if (!destroyed) return -1;
  const int gone = PyObject_IsTrue(destroyed.get());
  // Covers two outcomes at once: 1 means the process is destroyed, so no hand-off, and -1 is an
  // error to pass on. Only a 0 goes on to the connection test.
  if (gone != 0) return gone < 0 ? -1 : 0;
  const PyRef connected = Attr(process.get(), "fConnected");
  return connected ? PyObject_IsTrue(connected.get()) : -1;
}

// Splits pairs into the helper's (local whole files without a buffer) and
// the local ones, both in order: 0, or -1.
int SplitForHelper(P* self, PyObject* pairs, PyObject* helper, PyObject* local) {
  const PyRef local_class = Attr(gState->location.get(), "CLocalFileLocation");
  const PyRef iter = PyRef::Steal(PyObject_GetIter(pairs));
  if (!local_class || !iter) return -1;
  while (const PyRef element = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyRef pair[2];
    if (!UnpackPair(element.get(), pair)) return -1;
    // to_helper holds 1, 0 or -1, and each further test runs only while it is still 1. A pair that
    // is not a local file, or whose second element is not the wildcard, therefore never reaches
    // the buffer lookup and goes to the local list.
    int to_helper = PyObject_IsInstance(pair[0].get(), local_class.get());
    if (to_helper > 0) to_helper = PyObject_RichCompareBool(pair[1].get(), gState->wildcard.get(), Py_EQ);
    if (to_helper > 0) {
      const PyRef buffer = CallMethod(self->fCacheMgr, "DoesCacheBufferExist", {pair[0].get(), Py_True});
      if (!buffer) return -1;
      const int has_buffer = PyObject_IsTrue(buffer.get());
      to_helper = has_buffer < 0 ? -1 : !has_buffer;
    }
    if (to_helper < 0) return -1;
    // The element is passed on as it came, not rebuilt from its two parts, so both lists hold the
    // caller's own objects.
    if (PyList_Append(to_helper ? helper : local, element.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Hands the pairs to the helper process. The locations enter the set
// first; when the call fails, those this call put there leave again, so
// that the planner never waits for files the helper never got.
int HandToHelper(P* self, PyObject* mgr, PyObject* helper, int first) {
  PyObject* const held = self->_fLocsQueuedInHelper;
  const PyRef added = PyRef::Steal(PyList_New(0));
  if (!added) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(helper); ++i) {
    // Indexed through the sequence protocol because an element need not be a tuple. The result is
    // a new reference, which hold releases at the end of each round.
    PyObject* const loc = PySequence_GetItem(PyList_GET_ITEM(helper, i), 0);
    const PyRef hold = PyRef::Steal(loc);
    if (!loc) return -1;
    const int known = PySet_Contains(held, loc);
    if (known < 0) return -1;
    // A location already in the set belongs to an earlier hand-off. It is left out of added so
    // that a failure of this call does not remove it while the helper may still be working on it.
    if (known) continue;
    if (PySet_Add(held, loc) < 0 || PyList_Append(added.get(), loc) < 0) return -1;
  }
  const PyRef daemon = Attr(mgr, "fDaemon");
  const PyRef method = daemon ? Attr(daemon.get(), "AddPairsToPrimaryQueue") : PyRef();
  // Vectorcall takes the keyword names as a tuple and their values after the positional ones. With
  // a count of 2, the call below reads as AddPairsToPrimaryQueue(helper, first, callback=None).
  const PyRef kwnames = PyRef::Steal(Py_BuildValue("(s)", "callback"));
  PyRef done;
  if (method && kwnames) {
    PyObject* const argv[] = {helper, first ? Py_True : Py_False, Py_None};
    done = PyRef::Steal(PyObject_Vectorcall(method.get(), argv, 2, kwnames.get()));
  }
  if (done) return 0;
  PyObject *type, *value, *tb;
  // The failure is put aside before the set is touched: the discards can run hash and comparison
  // code, which must not start with an exception pending, and PyErr_Clear below would otherwise
  // wipe the error the caller has to see.
  PyErr_Fetch(&type, &value, &tb);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(added.get()); ++i) {
    // A discard that fails is dropped so that the remaining locations are still taken out and the
    // first error is the one reported.
    if (PySet_Discard(held, PyList_GET_ITEM(added.get(), i)) < 0) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
  return -1;
}

}  // namespace

// Whole local files go to the helper process when it takes them; the rest is queued here, noted
// for the freshness check and followed by an idle request. Each lookup in the opening chain runs
// only if the one before succeeded, so the single test on mgr covers them all.
PyObject* AddPairsToPrimaryQueue(P* self, PyObject* pairs, int first, PyObject* priority) {
  Q* const queue = PlannerQueue(self);
  const PyRef registry = queue ? Registry() : PyRef();
  const PyRef mgr = registry ? Attr(registry.get(), "fAnalysisMgr") : PyRef();
  if (!mgr) return nullptr;
  const int hand_off = HandOffActive(mgr.get());
  if (hand_off < 0) return nullptr;
  // Without a hand-off the caller's pairs are queued as they are; with one, local is replaced by
  // the part that SplitForHelper keeps here.
  PyRef local = PyRef::Borrow(pairs);
  if (hand_off) {
    const PyRef helper = PyRef::Steal(PyList_New(0));
    local = PyRef::Steal(PyList_New(0));
    if (!helper || !local || SplitForHelper(self, pairs, helper.get(), local.get()) < 0) return nullptr;
    // The helper is served first, so when that call fails nothing has been queued here yet.
    if (PyList_GET_SIZE(helper.get()) > 0 && HandToHelper(self, mgr.get(), helper.get(), first) < 0) return nullptr;
    // With all pairs handed over there is nothing for this process to do, so no idle call is
    // scheduled.
    if (PyList_GET_SIZE(local.get()) == 0) Py_RETURN_NONE;
  }
  // Only the pairs queued here use the resolved priority; the helper was given just `first`.
  const PyRef resolved = ResolvePriority(self, priority, first, true);
  const PyRef scan_name = Attr(mgr.get(), "fPrimaryScanName");
  if (!resolved || !scan_name) return nullptr;
  // The newly queued files, noted in C: the to-check pairs are made only
  // for what reads them.
  std::vector<PyRef> noted;
  const PyRef added = PyRef::Steal(AddScanPairsNoting(queue, local.get(), scan_name.get(), resolved.get(), &noted));
  if (!added) return nullptr;
  // Pairs that bring in no new whole file leave noted empty and add nothing to the freshness work.
  if (!noted.empty() && NoteWholeFiles(self, &noted, resolved.get(), first) < 0) return nullptr;
  return ScheduleIdle(self);
}

// Derived scans are queued here even when the helper is running, and they are not noted for a
// freshness check as primary ones are. The scan name and priority are settled before
// ForgetCountsOfReaders runs, so a failed lookup changes nothing.
PyObject* AddPairsToSecondaryQueue(P* self, PyObject* pairs, int first, PyObject* priority) {
  Q* const queue = PlannerQueue(self);
  const PyRef resolved = queue ? ResolvePriority(self, priority, first, false) : PyRef();
  const PyRef scan_name = resolved ? Attr(self->fAnaMgr, "fDerivedScanName") : PyRef();
  if (!scan_name || ForgetCountsOfReaders(self, pairs) < 0) return nullptr;
  const PyRef added = PyRef::Steal(AddScanPairs(queue, pairs, scan_name.get(), resolved.get(), Py_None));
  if (!added) return nullptr;
  return ScheduleIdle(self);
}

PyObject* AddParseablesToQueue(P* self, PyObject* loc_seq, PyObject* priority) {
  const PyRef types = PyRef::Steal(PyDict_New());
  const PyRef iter = types ? PyRef::Steal(PyObject_GetIter(loc_seq)) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    // Using the locations as keys drops duplicates and keeps the order in which they first appear;
    // None holds the place of a type not yet known.
    if (PyDict_SetDefault(types.get(), loc.get(), Py_None) == nullptr) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  const PyRef registry = Registry();
  const PyRef attribs = registry ? Attr(registry.get(), "fFileAttribMgr") : PyRef();
  // The mime types are read back from the same dict further down, so this call has to fill it in
  // place; its result is only tested for failure.
  const PyRef filled = attribs ? CallMethod(attribs.get(), "GetMultipleProbableMimeTypes", {types.get()}) : PyRef();
  PyObject* const mime = filled ? ImportedModule("mime") : nullptr;
  const PyRef analyzable = mime ? Attr(mime, "kAnalyzableMimeTypes") : PyRef();
  const PyRef pairs = PyRef::Steal(PyList_New(0));
  if (!analyzable || !pairs) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *loc, *type;
  while (PyDict_Next(types.get(), &pos, &loc, &type)) {
    // For the input a, b, a the dict holds a and b once each. If only a's type is among the
    // analysable ones, the result is the single pair of a and the wildcard.
    const int wanted = PySequence_Contains(analyzable.get(), type);
    if (wanted < 0) return nullptr;
    if (!wanted) continue;
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, gState->wildcard.get()));
    if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
  }
  if (PyList_GET_SIZE(pairs.get()) == 0) Py_RETURN_NONE;
  // Passes 1 for `first`, and takes the same route as any primary request, so these files can also
  // end up in the helper.
  return AddPairsToPrimaryQueue(self, pairs.get(), 1, priority);
}

// The deadline parameter is unnamed because the work is not cut by time. Each path that does not
// fail returns False; whether the modules were queued shows only in _fAllBasicModuleQueued.
PyObject* QueueBasicModules(P* self, double) {
  if (self->_fAllBasicModuleQueued) Py_RETURN_FALSE;
  const PyRef factory = Attr(self->fAnaMgr, "fAnalysisFactory");
  const PyRef builtins = factory ? Attr(factory.get(), "fBuiltinMod") : PyRef();
  if (!builtins) return nullptr;
  // With no builtins module the flag stays unset, so a later call tries again.
  if (builtins.get() == Py_None) Py_RETURN_FALSE;
  const PyRef name = Attr(builtins.get(), "fLocalName");
  const PyRef builtin_locs = name ? CallMethod(factory.get(), "GetAllLocsForName", {name.get(), Py_None, Py_False})
                                  : PyRef();
  // Copied into a list of its own because the typing locations are appended to it below.
  const PyRef locs = builtin_locs ? PyRef::Steal(PySequence_List(builtin_locs.get())) : PyRef();
  const PyRef typing = locs ? CallMethod(factory.get(), "GetTypingLocations", {}) : PyRef();
  if (!typing) return nullptr;
  const int any_typing = PyObject_IsTrue(typing.get());
  if (any_typing < 0) return nullptr;
  if (any_typing) {
    const PyRef more = PyRef::Steal(PySequence_List(typing.get()));
    const Py_ssize_t end = PyList_GET_SIZE(locs.get());
    // Assigning to the empty slice at the end appends the whole list: two builtin locations and
    // three typing ones give five.
    if (!more || PyList_SetSlice(locs.get(), end, end, more.get()) < 0) return nullptr;
  }
  const Py_ssize_t count = PyList_GET_SIZE(locs.get());
  const PyRef pairs = PyRef::Steal(PyList_New(count));
  if (!pairs) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const pair = PyTuple_Pack(2, PyList_GET_ITEM(locs.get(), i), gState->wildcard.get());
    if (!pair) return nullptr;
    // PyList_SET_ITEM takes over the reference, so pair must not be released here. An early return
    // midway is fine, since freeing a list copes with slots that are still null.
    PyList_SET_ITEM(pairs.get(), i, pair);
  }
  const PyRef priority = Int(kTypingModulePriority);
  if (!priority) return nullptr;
  // The explicit priority keeps ResolvePriority from inheriting that of a running scan.
  const PyRef queued = PyRef::Steal(AddPairsToPrimaryQueue(self, pairs.get(), 1, priority.get()));
  if (!queued) return nullptr;
  // Set only after the request went through; a failure above leaves it false, and the next call
  // starts over.
  self->_fAllBasicModuleQueued = true;
  Py_RETURN_FALSE;
}

int QueuesEmpty(P* self, int include_waiting) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return -1;
  if (!Empty(queue, include_waiting)) return 0;
  // Files the helper still holds count as work whatever include_waiting says: an empty queue with
  // two locations in the set gives 0. The set is looked at only when the queue here is empty.
  const Py_ssize_t held = PyObject_Size(self->_fLocsQueuedInHelper);
  return held < 0 ? -1 : held == 0;
}

// Needs neither the queue nor the added locations, because the idle call finds its own work.
PyObject* CBQueueLocationsAdded(P* self, PyObject*, PyObject*) { return ScheduleIdle(self); }

namespace {

int InQueue(P* self, PyObject* loc, const char* scan_name_attr) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return -1;
  // A null attribute name asks about scans of any name, which LocationInQueue takes as None.
  if (!scan_name_attr) return LocationInQueue(queue, loc, Py_None);
  const PyRef scan_name = Attr(self->fAnaMgr, scan_name_attr);
  return scan_name ? LocationInQueue(queue, loc, scan_name.get()) : -1;
}

}  // namespace

int LocationInPrimaryScanQueue(P* self, PyObject* loc) { return InQueue(self, loc, "fPrimaryScanName"); }
int LocationInSecondaryScanQueue(P* self, PyObject* loc) { return InQueue(self, loc, "fDerivedScanName"); }
int LocationInScanQueues(P* self, PyObject* loc) { return InQueue(self, loc, nullptr); }

PyObject* RemoveLocationsFromQueue(P* self, PyObject* loc_seq) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  PyRef locs = PyRef::Borrow(loc_seq);
  // A set goes through as it is. Anything else is frozen first, which uses up an iterator just
  // once, drops duplicates and raises for an unhashable location before the queue is touched.
  if (!PyAnySet_Check(loc_seq)) {
    locs = PyRef::Steal(PyFrozenSet_New(loc_seq));
    if (!locs) return nullptr;
  }
  return RemoveAllForLocations(queue, locs.get(), Py_None);
}

// Stops the idle call first, then empties the queue, then forgets what earlier checks and scans
// recorded. A step that fails returns at once and leaves the later ones undone, so the order
// matters to a caller that catches the error.
PyObject* FlushQueue(P* self) {
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  const int installed = PyObject_RichCompareBool(self->_fIdleProcId, Py_None, Py_NE);
  if (installed < 0) return nullptr;
  if (installed) {
    const PyRef removed = CallMethod(gState->vgtk.get(), "idle_remove", {self->_fIdleProcId});
    if (!removed) return nullptr;
    // Reset before the signal goes out, so that an \"end\" handler looking at the planner finds no
    // idle call installed. The signal is sent only if there was one.
    vorn::SetRef(self->_fIdleProcId, vorn::NewNone());
    if (Emit(self, "end", {}) < 0) return nullptr;
  }
  const PyRef cleared = PyRef::Steal(Clear(queue));
  if (!cleared || ResetWholeFiles(self) < 0) return nullptr;
  // With the times gone, MetAnew treats each file as met for the first time and
  // LocationsNotExamined lists it again. A mapping that is not a plain dict is cleared through its
  // own method.
  if (PyDict_Check(self->fMTimeAtLastCheck)) {
    PyDict_Clear(self->fMTimeAtLastCheck);
  } else {
    const PyRef done = CallMethod(self->fMTimeAtLastCheck, "clear", {});
    if (!done) return nullptr;
  }
  if (PyDict_Check(self->owed_whole_scans)) PyDict_Clear(self->owed_whole_scans);
  ForgetDerivedScansCounted(self);
  if (PyDict_Check(self->partial_derived)) PyDict_Clear(self->partial_derived);
  if (PyDict_Check(self->partial_pending)) PyDict_Clear(self->partial_pending);
  // Lets QueueBasicModules queue the builtins and typing modules again after the flush.
  self->_fAllBasicModuleQueued = false;
  // ScansToRun skips the freshness checks while this is true, so leaving it set would hold back
  // files queued after the flush.
  self->fWaitingForRemote = false;
  const PyRef cache_mgr = Attr(self->fSingletons, "fCacheMgr");
  const PyRef done = cache_mgr ? CallMethod(cache_mgr.get(), "_ClearEOLBlindCacheAndScans", {}) : PyRef();
  if (!done) return nullptr;
  Py_RETURN_NONE;
}

// ---- script-visible rows ----

namespace {

// A truth argument left out takes its default.
bool Truth(PyObject* value, int fallback, int* out) {
  // Null means the argument was left out, which differs from passing None: QueuesEmpty() includes
  // the waiting requests, while QueuesEmpty(None) has a false value and does not.
  if (!value) {
    *out = fallback;
    return true;
  }
  *out = PyObject_IsTrue(value);
  return *out >= 0;
}

// The number after the argument list is how many arguments must be given; a row without one has no
// optional arguments. An argument left out arrives as null and the wrappers below supply its
// value, so a default written here and the one in the wrapper have to be changed together.
constexpr vorn::Params kQueueBasicParams{"_QueueBasicModules", {"end_time"}};
constexpr vorn::Params kQueuesEmptyParams{"QueuesEmpty", {"include_waiting=True"}, 0};
constexpr vorn::Params kParseablesParams{"AddParseablesToQueue", {"loc_seq", "priority=2"}, 1};
constexpr vorn::Params kPrimaryParams{"AddPairsToPrimaryQueue", {"pairs", "first=True", "priority=None"}, 1};
constexpr vorn::Params kSecondaryParams{"AddPairsToSecondaryQueue", {"pairs", "first=True", "priority=None"}, 1};
constexpr vorn::Params kLocationsAddedParams{"_CB_QueueLocationsAdded", {"queue", "added"}};
constexpr vorn::Params kInPrimaryParams{"LocationInPrimaryScanQueue", {"loc"}};
constexpr vorn::Params kInSecondaryParams{"LocationInSecondaryScanQueue", {"loc"}};
constexpr vorn::Params kInAnyParams{"LocationInScanQueues", {"loc"}};
constexpr vorn::Params kRemoveParams{"RemoveLocationsFromQueue", {"loc_seq"}};

PyObject* PyQueueBasicModules(P* self, PyObject* end_time) {
  // QueueBasicModules does not read the time, but the conversion still makes a value that is not a
  // number raise. Since -1.0 is also a valid time, the pending exception is checked too.
  const double end = PyFloat_AsDouble(end_time);
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return QueueBasicModules(self, end);
}

PyObject* PyQueuesEmpty(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  int include_waiting = 1;
  if (!kQueuesEmptyParams.Unpack(args, nargs, kwnames, arg) || !Truth(arg[0], 1, &include_waiting)) return nullptr;
  const int empty = QueuesEmpty(self, include_waiting);
  return empty < 0 ? nullptr : PyBool_FromLong(empty);
}

PyObject* PyAddParseables(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParseablesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The default was fixed when the class was made, whatever scripts rebind.
  const PyRef priority = arg[1] ? PyRef::Borrow(arg[1]) : Int(kBackgroundPriority);
  return priority ? AddParseablesToQueue(self, arg[0], priority.get()) : nullptr;
}

// One wrapper serves both kinds of request, with the adder and its argument table fixed at compile
// time. A priority left out becomes None, so it takes the fallbacks in ResolvePriority.
template <PyObject* (*Fn)(P*, PyObject*, int, PyObject*), const auto& Params>
PyObject* PyAddPairs(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int first = 1;
  if (!Params.Unpack(args, nargs, kwnames, arg) || !Truth(arg[1], 1, &first)) return nullptr;
  return Fn(self, arg[0], first, arg[2] ? arg[2] : Py_None);
}

PyObject* PyLocationsAdded(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLocationsAddedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return CBQueueLocationsAdded(self, arg[0], arg[1]);
}

// Turns the 1, 0 or -1 of the location queries into True, False or a raised exception.
template <int (*Fn)(P*, PyObject*)>
PyObject* PyInQueue(P* self, PyObject* loc) {
  const int in = Fn(self, loc);
  return in < 0 ? nullptr : PyBool_FromLong(in);
}

PyObject* PyRemove(P* self, PyObject* loc_seq) { return RemoveLocationsFromQueue(self, loc_seq); }
PyObject* PyFlush(P* self, PyObject*) { return FlushQueue(self); }

}  // namespace

PyMethodDef kFeedingRows[] = {
    vorn::MethodO<&PyQueueBasicModules>(kQueueBasicParams, "Queues the builtins and typing modules once; False."),
    vorn::Method<&PyQueuesEmpty>(kQueuesEmptyParams, "Whether no work is left here or in the helper process."),
    vorn::Method<&PyAddParseables>(kParseablesParams, "Queues the whole files whose type can be analysed."),
    vorn::Method<&PyAddPairs<&AddPairsToPrimaryQueue, kPrimaryParams>>(
        kPrimaryParams, "Queues primary scans of (location, scope name) pairs, or hands whole files to the helper."),
    vorn::Method<&PyAddPairs<&AddPairsToSecondaryQueue, kSecondaryParams>>(
        kSecondaryParams, "Queues derived scans of (location, scope name) pairs."),
    vorn::Method<&PyLocationsAdded>(kLocationsAddedParams, "Handles the queue's locations-added: schedules idle."),
    vorn::MethodO<&PyInQueue<&LocationInPrimaryScanQueue>>(kInPrimaryParams, "Whether a primary scan is queued."),
    vorn::MethodO<&PyInQueue<&LocationInSecondaryScanQueue>>(kInSecondaryParams, "Whether a derived scan is queued."),
    vorn::MethodO<&PyInQueue<&LocationInScanQueues>>(kInAnyParams, "Whether any scan of the location is queued."),
    vorn::MethodO<&PyRemove>(kRemoveParams, "Removes every queued scan of the locations."),
    vorn::MethodNoArgs<&PyFlush>("FlushQueue", "Removes all scheduled analysis work."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
