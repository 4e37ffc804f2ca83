// Whole-file freshness checks: before newly queued files are scanned, their
// modification times are gathered in chunks and the files whose primary
// scan is recorded as done at that time leave the queue.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/passplanner/scans.h"
#include "zorezive/passplanner/tocheck.h"

namespace zorezive::passplanner {

// Whether scan_name is one of the comma-joined names of the scans-done text:
// 1, 0 or -1. A name that is only part of another does not count.
int ScanDone(PyObject* text, PyObject* scan_name) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "scans done must be text, not %.200s", Py_TYPE(text)->tp_name);
    return -1;
  }
  // Splitting gives whole-name matches: in \"ab,abc\" the name \"ab\" is found and \"bc\" is not.
  // Spaces are not trimmed, so the names have to be joined by a bare comma.
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  const PyRef names = comma ? PyRef::Steal(PyUnicode_Split(text, comma.get(), -1)) : PyRef();
  return names ? PySequence_Contains(names.get(), scan_name) : -1;
}

namespace {

// CheckWholeFiles looks at the clock only between chunks, so this bounds the work done past a
// deadline. 120 waiting files are taken as 50, 50 and 20.
inline constexpr Py_ssize_t kChunkLen = 50;

PyObject* AsObj(P* self) { return reinterpret_cast<PyObject*>(self); }
// Borrowed from the state tuple, which keeps the planner alive for as long as the callback exists.
P* Planner(PyObject* state) { return vorn::As<P>(PyTuple_GET_ITEM(state, 0)); }
// The chunk's priority, kBackgroundPriority when it has none (new reference).
PyRef PriorityOf(PyObject* priority_map, PyObject* loc) {
  PyObject* const found = PyDict_GetItemWithError(priority_map, loc);
  if (found) return PyRef::Borrow(found);
  // A missing key gives null without an exception, so a pending one here means that hashing or
  // comparing the location failed.
  if (PyErr_Occurred()) return PyRef();
  return PyRef::Steal(PyLong_FromLongLong(kBackgroundPriority));
}

// Queues the imports of the files found scanned, grouped by (directory,
// priority) in order of first appearance.
int FollowImports(P* self, PyObject* scanned, PyObject* priority_map) {
  // The first part of each triple is the importing file, which decides directory and priority; the
  // third is what gets queued. The second is not used here.
  const PyRef triples = CallMethod(self->_fInfoCache, "GetAllImports", {scanned});
  const PyRef iter = triples ? PyRef::Steal(PyObject_GetIter(triples.get())) : PyRef();
  const PyRef groups = iter ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!groups) return -1;
  while (const PyRef triple = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyRef parts[3];
    if (!UnpackTriple(triple.get(), parts)) return -1;
    const PyRef dir = ParentDir(parts[0].get());
    const PyRef priority = dir ? PriorityOf(priority_map, parts[0].get()) : PyRef();
    // Two files in one directory with equal priority share a group, so their imports are queued in
    // one call; a file in another directory, or with another priority, starts a new one.
    const PyRef key = priority ? PyRef::Steal(PyTuple_Pack(2, dir.get(), priority.get())) : PyRef();
    if (!key) return -1;
    PyObject* equivs = PyDict_GetItemWithError(groups.get(), key.get());
    PyRef made;
    if (!equivs) {
      if (PyErr_Occurred()) return -1;
      made = PyRef::Steal(PySet_New(nullptr));
      if (!made || PyDict_SetItem(groups.get(), key.get(), made.get()) < 0) return -1;
      // The dict now holds its own reference to the new set, so the borrowed pointer stays valid
      // after made is released.
      equivs = made.get();
    }
    // As a set, the group keeps an import shared by several of its files only once.
    if (PySet_Add(equivs, parts[2].get()) < 0) return -1;
  }
  if (PyErr_Occurred()) return -1;
  Py_ssize_t pos = 0;
  PyObject *key, *equivs;
  while (PyDict_Next(groups.get(), &pos, &key, &equivs)) {
    const PyRef queued =
        PyRef::Steal(AddImportEquivsToQueue(self, equivs, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1)));
    if (!queued) return -1;
  }
  return 0;
}

// The other locations of the files found scanned (a module's stub, a stub's
// module) go through the same checks, as a primary scan of the file would
// have queued them: a run killed after one's primary scan and before its
// derived one left it for this check alone. Each is examined once a run.
int CheckOtherLocations(P* self, PyObject* scanned, PyObject* priority_map) {
  if (PyList_GET_SIZE(scanned) == 0) return 0;
  const PyRef factory = Attr(self->fAnaMgr, "fAnalysisFactory");
  if (!factory) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scanned); ++i) {
    PyObject* const loc = PyList_GET_ITEM(scanned, i);
    const PyRef others = CallMethod(factory.get(), "GetSecondaryLocations", {loc});
    const PyRef list = others ? PyRef::Steal(PySequence_List(others.get())) : PyRef();
    if (!list) return -1;
    // A file without other locations costs no priority lookup and no queue call.
    if (PyList_GET_SIZE(list.get()) == 0) continue;
    // The other locations take the priority of the file they belong to, not one of their own.
    const PyRef priority = PriorityOf(priority_map, loc);
    if (!priority || !PyRef::Steal(QueueNotExamined(self, list.get(), priority.get()))) return -1;
  }
  return 0;
}

// Whether the check meets the file for the first time in this run, or
// under another time than when it last met it: 1, 0 or -1.
int MetAnew(P* self, PyObject* loc, PyObject* when) {
  // Without a plain dict of earlier times no file counts as newly met, and ProcessChunk then notes
  // no owed scans.
  if (!PyDict_Check(self->fMTimeAtLastCheck)) return 0;
  PyObject* const last = PyDict_GetItemWithError(self->fMTimeAtLastCheck, loc);
  if (!last) return PyErr_Occurred() ? -1 : 1;
  // Holds the stored time during the comparison, which can run script code that replaces the
  // entry.
  const PyRef held = PyRef::Borrow(last);
  const int same = Same(held.get(), when);
  return same < 0 ? -1 : !same;
}

// state: (planner, priority map).
PyObject* ProcessChunk(PyObject* state, PyObject* mtime_dict) {
  // Runs once the chunk's times are known. It sorts the files into missing and present, asks which
  // scans are recorded for the present ones, takes files with a recorded primary scan out of the
  // queue, notes what newly met files still owe, and last follows the imports and other locations
  // of the scanned ones.
  P* const self = Planner(state);
  PyObject* const priority_map = PyTuple_GET_ITEM(state, 1);
  const PyRef items = PyRef::Steal(PyMapping_Items(mtime_dict));
  const PyRef missing = items ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef for_scans_done = missing ? PyRef::Steal(PyDict_New()) : PyRef();
  const PyRef first_met = for_scans_done ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef zero = first_met ? PyRef::Steal(PyLong_FromLong(0)) : PyRef();
  if (!zero) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(items.get(), i);
    PyObject* const loc = PyTuple_GET_ITEM(item, 0);
    PyObject* const when = PyTuple_GET_ITEM(item, 1);
    // Met for the first time, or again under another time (it changed
    // since): what it lacks now, scans of single scopes do not make up for.
    const int met_anew = MetAnew(self, loc, when);
    if (met_anew < 0 || (met_anew && PySet_Add(first_met.get(), loc) < 0)) return nullptr;
    // Must come after MetAnew, which compares with the time this line overwrites; in the other
    // order no file would ever look changed.
    if (PyObject_SetItem(self->fMTimeAtLastCheck, loc, when) < 0) return nullptr;
    // A time of 0 marks a file that is not there. The -2 that ProcessModtimes gives a modified
    // buffer is not 0, so such a file is still looked up among the recorded scans.
    const int gone = PyObject_RichCompareBool(when, zero.get(), Py_EQ);
    if (gone < 0) return nullptr;
    if ((gone ? PyList_Append(missing.get(), loc) : PyDict_SetItem(for_scans_done.get(), loc, when)) < 0) {
      return nullptr;
    }
  }
  const PyRef done = CallMethod(self->_fInfoCache, "GetScansDoneForMultipleFiles", {for_scans_done.get()});
  if (!done || Log(self, "__CheckWholeFiles scans_done_dict: %r", {done.get()}) < 0) return nullptr;
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  const PyRef derived = primary ? Attr(self->fAnaMgr, "fDerivedScanName") : PyRef();
  const PyRef done_items = derived ? PyRef::Steal(PyMapping_Items(done.get())) : PyRef();
  const PyRef scanned = done_items ? PyRef::Steal(PyList_New(0)) : PyRef();
  Q* const queue = scanned ? PlannerQueue(self) : nullptr;
  if (!queue) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(done_items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(done_items.get(), i);
    PyObject* const loc = PyTuple_GET_ITEM(item, 0);
    PyObject* const text = PyTuple_GET_ITEM(item, 1);
    const int has_primary = ScanDone(text, primary.get());
    if (has_primary < 0) return nullptr;
    // Without a recorded primary scan the file keeps its place in the queue and will be scanned.
    if (!has_primary) continue;
    const PyRef one = PyRef::Steal(Py_BuildValue("[O]", loc));
    if (!one || PyList_Append(scanned.get(), loc) < 0) return nullptr;
    // None takes out scans of every name, so a derived scan already queued for the file goes too.
    // That is why the code below queues one again when it is not recorded as done.
    const PyRef removed = PyRef::Steal(RemoveAllForLocations(queue, one.get(), Py_None));
    const int has_derived = removed ? ScanDone(text, derived.get()) : -1;
    if (has_derived < 0) return nullptr;
    // With P and D as the primary and derived names, \"P,D\" ends here and the file just leaves
    // the queue. With \"P\" alone, one derived scan of the whole file is queued at the chunk's
    // priority, with `first` as 0.
    if (has_derived) continue;
    const PyRef pair = PyRef::Steal(Py_BuildValue("[(OO)]", loc, gState->wildcard.get()));
    const PyRef priority = pair ? PriorityOf(priority_map, loc) : PyRef();
    const PyRef queued =
        priority ? PyRef::Steal(Ops(self)->AddPairsToSecondaryQueue(self, pair.get(), 0, priority.get())) : PyRef();
    if (!queued) return nullptr;
  }
  // What a file lacks when the run first meets it: a scan done later in
  // the run for single scopes only does not make up for it (scanloop.cpp).
  Py_ssize_t pos = 0;
  PyObject *present, *mtime;
  while (PyDict_Next(for_scans_done.get(), &pos, &present, &mtime)) {
    const int first = PySet_Contains(first_met.get(), present);
    // Files met before under the same time are passed over: what they owe was settled when they
    // were first met, and noting it again could bring back what has been done since.
    if (first <= 0) {
      if (first < 0) return nullptr;
      continue;
    }
    // A file the answer does not mention is noted with None, as having no recorded scans.
    PyObject* const text = PyDict_Check(done.get()) ? PyDict_GetItemWithError(done.get(), present) : nullptr;
    if (!text && PyErr_Occurred()) return nullptr;
    if (NoteOwedWholeScans(self, present, text ? text : Py_None) < 0) return nullptr;
  }
  for (Py_ssize_t i = 0; PyDict_Check(self->owed_whole_scans) && i < PyList_GET_SIZE(missing.get()); ++i) {
    // A file that no longer exists cannot be scanned, so nothing stays owed for it.
    if (DropEntry(self->owed_whole_scans, PyList_GET_ITEM(missing.get(), i)) < 0) return nullptr;
  }
  const PyRef removed = PyRef::Steal(RemoveAllForLocations(queue, missing.get(), Py_None));
  // These two come last because they can queue further files. CheckWholeFiles asks again after
  // each chunk whether files wait, so what they add is met in the same loop.
  if (!removed || FollowImports(self, scanned.get(), priority_map) < 0 ||
      CheckOtherLocations(self, scanned.get(), priority_map) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// state: (planner, loc_seq, completion_cb).
PyObject* ProcessModtimes(PyObject* state, PyObject* abort) {
  P* const self = Planner(state);
  PyObject* const loc_seq = PyTuple_GET_ITEM(state, 1);
  PyObject* const completion_cb = PyTuple_GET_ITEM(state, 2);
  const int aborted = PyObject_IsTrue(abort);
  if (aborted < 0) return nullptr;
  if (aborted) {
    // On an abort completion_cb is not called: no times are stored for these locations and no file
    // leaves the queue on their account. The message is the only trace.
    return PrintWith("Skipping modtime processing due to remote agent abort:", loc_seq) < 0 ? nullptr
                                                                                             : vorn::NewNone();
  }
  const PyRef times = PyRef::Steal(PyDict_New());
  const PyRef check_disk = times ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef iter = check_disk ? PyRef::Steal(PyObject_GetIter(loc_seq)) : PyRef();
  // The time given to a buffer that reports itself modified, in place of its last known one. Two
  // checks that both find the buffer modified therefore see equal times.
  const PyRef modified = iter ? PyRef::Steal(PyLong_FromLong(-2)) : PyRef();
  if (!modified) return nullptr;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef buffer = CallMethod(self->fCacheMgr, "DoesCacheBufferExist", {loc.get(), Py_True});
    if (!buffer) return nullptr;
    // Files without a buffer are only collected here, so that their times can be asked for in one
    // call after the loop.
    if (buffer.get() == Py_None) {
      if (PyList_Append(check_disk.get(), loc.get()) < 0) return nullptr;
      continue;
    }
    const PyRef is_modified = CallMethod(buffer.get(), "IsModified", {});
    const int truth = is_modified ? PyObject_IsTrue(is_modified.get()) : -1;
    if (truth < 0) return nullptr;
    // Ternary over two owned values: the shared -2 for a modified buffer, else the buffer's own
    // record, which saves asking the disk.
    const PyRef when = truth ? modified : CallMethod(buffer.get(), "_GetLastKnownModTime", {});
    if (!when || PyDict_SetItem(times.get(), loc.get(), when.get()) < 0) return nullptr;
  }
  // The loop also ends when the iterator raises; going on would report times for only some of the
  // locations.
  if (PyErr_Occurred()) return nullptr;
  const PyRef registry = Registry();
  const PyRef savables = registry ? Attr(registry.get(), "fSavableMgr") : PyRef();
  const PyRef disk = savables ? CallMethod(savables.get(), "GetLastModTimes", {check_disk.get(), Py_True}) : PyRef();
  const PyRef disk_list = disk ? PyRef::Steal(PySequence_List(disk.get())) : PyRef();
  if (!disk_list) return nullptr;
  // Times are matched to locations by position, so the answer has to keep the order of check_disk.
  // If the lengths differ, the surplus is ignored and a location without an answer gets no entry.
  const Py_ssize_t n = std::min(PyList_GET_SIZE(disk_list.get()), PyList_GET_SIZE(check_disk.get()));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyDict_SetItem(times.get(), PyList_GET_ITEM(check_disk.get(), i), PyList_GET_ITEM(disk_list.get(), i)) < 0) {
      return nullptr;
    }
  }
  // The signal goes out before the completion callback, so its handlers see the times before any
  // file leaves the queue. A handler error that Emit reports keeps the callback from running.
  if (Emit(self, "modtimes-updated", {times.get()}) < 0) return nullptr;
  return PyObject_CallOneArg(completion_cb, times.get());
}

// state: (planner, not examined so far, completion_cb).
PyObject* RecheckMtimes(PyObject* state, PyObject* mtime_dict) {
  P* const self = Planner(state);
  // The very list LocationsNotExamined began, already holding the locations that were never
  // checked; the changed ones are appended to it in place.
  PyObject* const not_examined = PyTuple_GET_ITEM(state, 1);
  const PyRef items = PyRef::Steal(PyMapping_Items(mtime_dict));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(items.get(), i);
    PyObject* const loc = PyTuple_GET_ITEM(item, 0);
    PyObject* const last = PyDict_GetItemWithError(self->fMTimeAtLastCheck, loc);
    if (!last && PyErr_Occurred()) return nullptr;
    // A location with no stored time counts as changed. With 100 stored, a time of 120 adds the
    // location to the list and a time of 100 does not.
    const int same = last ? PyObject_RichCompareBool(last, PyTuple_GET_ITEM(item, 1), Py_EQ) : 0;
    if (same < 0) return nullptr;
    if (!same && PyList_Append(not_examined, loc) < 0) return nullptr;
  }
  // Called even with an empty list, so the receiver learns that nothing needs examining.
  return PyObject_CallOneArg(PyTuple_GET_ITEM(state, 2), not_examined);
}

// A function object keeps a pointer to its definition, so these three need static storage to
// outlive the closures made from them. The bound state tuple arrives as the first argument and the
// one call argument as the second.
PyMethodDef kProcessChunkDef = {"process_chunk", reinterpret_cast<PyCFunction>(ProcessChunk), METH_O,
                                "Drops the chunk's files whose scans are recorded as done."};
PyMethodDef kProcessModtimesDef = {"process_modtimes", reinterpret_cast<PyCFunction>(ProcessModtimes), METH_O,
                                   "Gathers the modification times once the inspection is done."};
PyMethodDef kRecheckDef = {"recheck_mtimes", reinterpret_cast<PyCFunction>(RecheckMtimes), METH_O,
                           "Adds the locations changed since their last check."};

}  // namespace

// Returns True when the time ran out and False when no file is left to check. Each round takes one
// chunk and gathers its times, with ProcessChunk as the callback that acts on them.
PyObject* CheckWholeFiles(P* self, double end_time) {
  for (;;) {
    const int any = AnyWholeFilesToCheck(self);
    if (any <= 0) {
      if (any < 0) return nullptr;
      break;
    }
    // Made anew for each chunk because the callback's state keeps it: should the callback run
    // after this round, it still finds its own chunk's priorities.
    const PyRef priorities = PyRef::Steal(PyDict_New());
    const PyRef locs = priorities ? PyRef::Steal(PyList_New(0)) : PyRef();
    if (!locs) return nullptr;
    // The chunk's pairs are made only when the log writes them.
    const bool logged = _quickpath_api::LoggerMayWrite(self->fLog);
    PyRef chunk;
    if (TakeWholeFiles(self, kChunkLen, locs.get(), priorities.get(), logged, &chunk) < 0) return nullptr;
    // chunk is filled only when logged is true, so it must not be read outside this condition.
    if (logged && Log(self, "Checking whole files: %r", {chunk.get()}) < 0) return nullptr;
    const PyRef state = PyRef::Steal(PyTuple_Pack(2, AsObj(self), priorities.get()));
    const PyRef callback = state ? Closure(&kProcessChunkDef, state.get()) : PyRef();
    const PyRef gathered = callback ? PyRef::Steal(GetModtimes(self, locs.get(), callback.get(), Py_False)) : PyRef();
    if (!gathered) return nullptr;
    // Tested after the chunk, so a call makes progress even when end_time has already passed. It
    // also means that True can be returned although the last chunk was just taken.
    if (_quickpath_api::GetNowTime() > end_time) Py_RETURN_TRUE;
  }
  Py_RETURN_FALSE;
}

// Puts the gathering behind the wait for inspection: ProcessModtimes runs as that wait's callback
// and hands the times to completion_cb. The state tuple owns the locations and the callback until
// then. The None returned says only that the wait was set up without error.
PyObject* GetModtimes(P* self, PyObject* loc_seq, PyObject* completion_cb, PyObject* force) {
  const PyRef state = PyRef::Steal(PyTuple_Pack(3, AsObj(self), loc_seq, completion_cb));
  const PyRef callback = state ? Closure(&kProcessModtimesDef, state.get()) : PyRef();
  const PyRef waited =
      callback ? CallMethod(gState->location.get(), "_WaitForInspectMultiple", {loc_seq, callback.get(), force})
               : PyRef();
  if (!waited) return nullptr;
  Py_RETURN_NONE;
}

PyObject* LocationsNotExamined(P* self, PyObject* loc_list, PyObject* completion_cb) {
  const PyRef not_examined = PyRef::Steal(PyList_New(0));
  const PyRef for_disk = not_examined ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef iter = for_disk ? PyRef::Steal(PyObject_GetIter(loc_list)) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    // None entries are skipped, so callers may pass lookup results that found nothing.
    if (loc.get() == Py_None) continue;
    const int known = PyDict_Contains(self->fMTimeAtLastCheck, loc.get());
    // A location without a stored time needs no look at the disk and is already an answer. Only
    // those with one go on to have their time compared in RecheckMtimes.
    if (known < 0 || PyList_Append(known ? for_disk.get() : not_examined.get(), loc.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  const PyRef state = PyRef::Steal(PyTuple_Pack(3, AsObj(self), not_examined.get(), completion_cb));
  const PyRef callback = state ? Closure(&kRecheckDef, state.get()) : PyRef();
  // Goes ahead even if no location needs its time compared, so completion_cb is reached by the
  // same route in both cases. Unlike the chunk check, this one passes True for force.
  return callback ? GetModtimes(self, for_disk.get(), callback.get(), Py_True) : nullptr;
}

int ScansToRun(P* self, double end_time) {
  // While the module file cache is suspended the slices check nothing
  // either: the files that wait for their check count.
  const int any = self->fWaitingForRemote ? 0 : AnyWholeFilesToCheck(self);
  if (any < 0) return -1;
  if (any) {
    const PyRef deadline = PyRef::Steal(PyFloat_FromDouble(end_time));
    // Called by its script name, so a replacement set on the planner is honoured. Its answer about
    // running out of time is dropped, because the queue itself is asked next.
    const PyRef checked = deadline ? CallMethod(AsObj(self), "__CheckWholeFiles", {deadline.get()}) : PyRef();
    if (!checked) return -1;
  }
  // Must follow the checks, since they can take files out of the queue and leave nothing to run.
  // The 0 leaves out waiting requests, but files held by the helper process still count as scans
  // to run.
  const int empty = QueuesEmpty(self, 0);
  return empty < 0 ? -1 : !empty;
}

namespace {

constexpr vorn::Params kCheckParams{"__CheckWholeFiles", {"end_time"}};
// The 2 lets force be left out; the wrapper then passes False.
constexpr vorn::Params kModtimesParams{"__GetModtimes", {"loc_seq", "completion_cb", "force=False"}, 2};
constexpr vorn::Params kNotExaminedParams{"__LocationsNotExamined", {"loc_list", "completion_cb"}};
constexpr vorn::Params kToRunParams{"ScansToRun", {"end_time"}};

PyObject* PyCheck(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  double end_time = 0;
  // The arguments are unpacked before the time is converted, so arg[0] is read only once it has
  // been filled in.
  if (!kCheckParams.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[0], &end_time)) return nullptr;
  return CheckWholeFiles(self, end_time);
}

PyObject* PyModtimes(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3] = {nullptr, nullptr, nullptr};
  if (!kModtimesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return GetModtimes(self, arg[0], arg[1], arg[2] ? arg[2] : Py_False);
}

PyObject* PyNotExamined(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kNotExaminedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return LocationsNotExamined(self, arg[0], arg[1]);
}

PyObject* PyScansToRun(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  double end_time = 0;
  if (!kToRunParams.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[0], &end_time)) return nullptr;
  // A failed check has to raise rather than read as True, so -1 is filtered out before the
  // conversion to a bool.
  const int to_run = ScansToRun(self, end_time);
  return to_run < 0 ? nullptr : PyBool_FromLong(to_run);
}

}  // namespace

PyMethodDef kFreshnessRows[] = {
    vorn::Method<&PyCheck>(kCheckParams, "Checks queued whole files for freshness, in chunks, until end_time."),
    vorn::Method<&PyModtimes>(kModtimesParams, "Gathers the locations' modification times for completion_cb."),
    vorn::Method<&PyNotExamined>(kNotExaminedParams, "Gives completion_cb the locations not examined since changed."),
    vorn::Method<&PyScansToRun>(kToRunParams,
                                "Whether scans are still to run, the freshness checks still queued made first, "
                                "until end_time; a request set aside to wait does not count."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
