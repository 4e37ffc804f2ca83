// The scans a query runs at once, on its own deadline: the primary scans of
// the scopes its record lookup found missing (their derived scans are only
// queued), and the scan of one scope. A scan may run inferences that come
// back here further down the same stack, so two sets of scan triples record
// what is collected and what is running: a scope's primary scan never
// starts inside itself, and both sets are empty again whenever no call is
// on the stack, however the calls end.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/passplanner/scans.h"

namespace zorezive::passplanner {

namespace {

// The planner's guard set (a set since __init__; scripts only read it).
PyObject* GuardSet(PyObject* set) {
  if (set && PySet_Check(set)) return set;
  PyErr_SetString(PyExc_RuntimeError, "the pass planner's scan-now sets are gone");
  return nullptr;
}

PyRef OnePair(PyObject* loc, PyObject* scope_name) {
  return PyRef::Steal(Py_BuildValue("[(OO)]", loc, scope_name));
}

// The triples (loc, scope_name, name) for the names, a new list.
PyRef Triples(PyObject* loc, PyObject* scope_name, PyObject* names) {
  const Py_ssize_t n = PyList_GET_SIZE(names);
  PyRef triples = PyRef::Steal(PyList_New(n));
  if (!triples) return triples;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const triple = PyTuple_Pack(3, loc, scope_name, PyList_GET_ITEM(names, i));
    if (!triple) return PyRef();
    PyList_SET_ITEM(triples.get(), i, triple);
  }
  return triples;
}

// Adds every triple of the list to the set: 0, or -1.
int AddAll(PyObject* set, PyObject* triples) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(triples); ++i) {
    if (PySet_Add(set, PyList_GET_ITEM(triples, i)) < 0) return -1;
  }
  return 0;
}

// Takes the triples out of the set on the way out of a guarded region. An
// error already set is kept (and a failure here then dropped): 0 when no
// error is set afterwards, else -1.
int Release(PyObject* set, PyObject* triples) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  int done = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(triples) && done == 0; ++i) {
    done = PySet_Discard(set, PyList_GET_ITEM(triples, i)) < 0 ? -1 : 0;
  }
  if (!type) return done;
  if (done < 0) PyErr_Clear();
  PyErr_Restore(type, value, tb);
  return -1;
}

// The work list: (loc, scope name, names) for each key of the map that needs
// its primary scan, in the map's order, the names being the key's scan names
// equal to the primary one whose scan is not running further up the stack.
// Every other name queues the key's derived scan, one request per name.
PyRef Collect(P* self, PyObject* needs_scan_dict, PyObject* primary, PyObject* active) {
  const PyRef work = PyRef::Steal(PyList_New(0));
  const PyRef items = work ? CallMethod(needs_scan_dict, "items", {}) : PyRef();
  const PyRef iter = items ? PyRef::Steal(PyObject_GetIter(items.get())) : PyRef();
  if (!iter) return PyRef();
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyRef entry[2], key[2];
    if (!UnpackPair(item.get(), entry) || !UnpackPair(entry[0].get(), key)) return PyRef();
    PyObject* const loc = key[0].get();
    PyObject* const scope_name = key[1].get();
    const PyRef names = PyRef::Steal(PyList_New(0));
    const PyRef each = names ? PyRef::Steal(PyObject_GetIter(entry[1].get())) : PyRef();
    if (!each) return PyRef();
    while (const PyRef name = PyRef::Steal(PyIter_Next(each.get()))) {
      const int is_primary = Same(name.get(), primary);
      if (is_primary < 0) return PyRef();
      if (is_primary) {
        const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, scope_name, name.get()));
        const int running = triple ? PySet_Contains(active, triple.get()) : -1;
        if (running < 0 || (!running && PyList_Append(names.get(), name.get()) < 0)) return PyRef();
        continue;
      }
      const PyRef pair = OnePair(loc, scope_name);
      const PyRef queued =
          pair ? PyRef::Steal(Ops(self)->AddPairsToSecondaryQueue(self, pair.get(), 1, Py_None)) : PyRef();
      if (!queued) return PyRef();
    }
    if (PyErr_Occurred()) return PyRef();
    if (PyList_GET_SIZE(names.get()) == 0) continue;
    const PyRef work_entry = PyRef::Steal(PyTuple_Pack(3, loc, scope_name, names.get()));
    if (!work_entry || PyList_Append(work.get(), work_entry.get()) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return work;
}

// The names of the entry whose triples are still pending (a nested call may
// have run and released some), a new list.
PyRef StillPending(PyObject* loc, PyObject* scope_name, PyObject* names, PyObject* pending) {
  const PyRef kept = PyRef::Steal(PyList_New(0));
  if (!kept) return kept;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    PyObject* const name = PyList_GET_ITEM(names, i);
    const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, scope_name, name));
    const int in = triple ? PySet_Contains(pending, triple.get()) : -1;
    if (in < 0 || (in && PyList_Append(kept.get(), name) < 0)) return PyRef();
  }
  return kept;
}

// Scans one work-list entry, its triples marked running meanwhile and
// released from both sets however the scan ends: 0, or -1.
int ScanEntry(P* self, PyObject* entry, double end_time, PyObject* pending, PyObject* active) {
  PyObject* const loc = PyTuple_GET_ITEM(entry, 0);
  PyObject* const scope_name = PyTuple_GET_ITEM(entry, 1);
  const PyRef names = StillPending(loc, scope_name, PyTuple_GET_ITEM(entry, 2), pending);
  if (!names) return -1;
  if (PyList_GET_SIZE(names.get()) == 0) return 0;
  const PyRef triples = Triples(loc, scope_name, names.get());
  if (!triples) return -1;
  PyRef scanned;
  if (AddAll(active, triples.get()) == 0) {
    scanned = PyRef::Steal(Ops(self)->TryToScanNow(self, loc, scope_name, names.get(), end_time, 1));
  }
  const int released = Release(pending, triples.get());
  return Release(active, triples.get()) < 0 || released < 0 || !scanned ? -1 : 0;
}

// Step by step through the work list; the clock is read after each scope.
PyObject* ScanWork(P* self, PyObject* work, double end_time, PyObject* pending, PyObject* active) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(work); ++i) {
    if (ScanEntry(self, PyList_GET_ITEM(work, i), end_time, pending, active) < 0) return nullptr;
    if (_quickpath_api::GetNowTime() > end_time) Py_RETURN_FALSE;
  }
  Py_RETURN_TRUE;
}

// Every triple of the work list, in order.
PyRef AllTriples(PyObject* work) {
  const PyRef all = PyRef::Steal(PyList_New(0));
  if (!all) return all;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(work); ++i) {
    PyObject* const entry = PyList_GET_ITEM(work, i);
    const PyRef triples = Triples(PyTuple_GET_ITEM(entry, 0), PyTuple_GET_ITEM(entry, 1), PyTuple_GET_ITEM(entry, 2));
    if (!triples || PyList_SetSlice(all.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, triples.get()) < 0) return PyRef();
  }
  return all;
}

// Takes the triple out of the queue at whatever priority it waits: 0, or -1.
int Unqueue(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  Q* const queue = PlannerQueue(self);
  const PyRef triple = queue ? PyRef::Steal(PyTuple_Pack(3, loc, scope_name, scan_name)) : PyRef();
  return triple ? RemoveScanTriple(queue, triple.get(), Py_None) : -1;
}

PyObject* FileAnswer(bool exists) { return Py_BuildValue("(OOO)", exists ? Py_True : Py_False, Py_None, Py_None); }

// Whether the file's whole-file primary scan is under way or queued: it
// stores every scope's record, so a scope left unfinished by a query needs
// no request of its own, which would scan the scope twice in the
// background. 1, 0 or -1.
int WholeFileScanComing(P* self, PyObject* loc, PyObject* primary) {
  const int running = PyDict_Contains(self->fActivePrimaryWholeFileScanners, loc);
  if (running != 0) return running;
  Q* const queue = PlannerQueue(self);
  const PyRef queued = queue ? PyRef::Steal(FindScanPriority(queue, loc, gState->wildcard.get(), primary)) : PyRef();
  return queued ? queued.get() != Py_None : -1;
}

// The primary part with a scanner made for this call alone and destroyed
// before it returns: None to go on, the answer to give at once, or nullptr.
PyRef PrimaryPart(P* self, PyObject* loc, PyObject* scope_name, PyObject* primary, double end_time) {
  const PyRef cls = Nestsweep("CSingleScopePrimaryScanner");
  const PyRef scanner = cls ? PyRef::Steal(PyObject_CallFunctionObjArgs(cls.get(), loc, scope_name, nullptr)) : PyRef();
  if (!scanner) return PyRef();
  OwnedScanner owned(scanner.get());
  ScanState state;
  if (!RunScan(scanner.get(), end_time, &state)) return PyRef();
  const PyRef gone = Attr(scanner.get(), "fFileDoesntExist");
  const int missing = gone ? PyObject_IsTrue(gone.get()) : -1;
  if (missing < 0) return PyRef();
  if (missing) {
    if (Unqueue(self, loc, scope_name, primary) < 0 || owned.Destroy() < 0) return PyRef();
    return PyRef::Steal(FileAnswer(false));
  }
  const bool finished = state == ScanState::kFinished || state == ScanState::kAbandoned;
  const int whole_coming = finished ? 0 : WholeFileScanComing(self, loc, primary);
  if (whole_coming < 0) return PyRef();
  if (!finished && !whole_coming) {
    // What is left goes to the background: this scanner is not kept.
    const PyRef pair = OnePair(loc, scope_name);
    const PyRef queued =
        pair ? PyRef::Steal(Ops(self)->AddPairsToPrimaryQueue(self, pair.get(), 1, Py_None)) : PyRef();
    if (!queued) return PyRef();
  }
  if (state == ScanState::kWaiting) {
    if (owned.Destroy() < 0) return PyRef();
    return PyRef::Steal(FileAnswer(true));
  }
  if (!CallMethod(scanner.get(), "SaveToInfoCache", {})) return PyRef();
  if (finished && Unqueue(self, loc, scope_name, primary) < 0) return PyRef();
  if (owned.Destroy() < 0) return PyRef();
  return PyRef::Borrow(Py_None);
}

// Whether the name is in the list (==): 1, 0 or -1.
int Holds(PyObject* names, PyObject* name) { return PySequence_Contains(names, name); }

}  // namespace

PyObject* TryToScanDictNow(P* self, PyObject*, PyObject*, PyObject* needs_scan_dict, double end_time) {
  const int any = PyObject_IsTrue(needs_scan_dict);
  if (any <= 0) return any < 0 ? nullptr : vorn::NewRef(Py_False);
  PyObject* const pending = GuardSet(self->_fPendingScanNowTriples);
  PyObject* const active = pending ? GuardSet(self->_fActiveScanNowTriples) : nullptr;
  const PyRef primary = active ? Attr(self->fAnaMgr, "fPrimaryScanName") : PyRef();
  const PyRef work = primary ? Collect(self, needs_scan_dict, primary.get(), active) : PyRef();
  if (!work) return nullptr;
  if (PyList_GET_SIZE(work.get()) == 0) Py_RETURN_FALSE;
  const PyRef all = AllTriples(work.get());
  if (!all) return nullptr;
  // From here on every collected triple leaves the pending set on the way
  // out, whatever happens in between.
  PyRef answer;
  if (AddAll(pending, all.get()) == 0) answer = PyRef::Steal(ScanWork(self, work.get(), end_time, pending, active));
  if (Release(pending, all.get()) < 0 || !answer) return nullptr;
  return answer.NewRef();
}

PyObject* TryToScanNow(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name_list, double end_time,
                       int) {
  PyObject* const namefacts = ImportedModule("namefacts");
  const PyRef instance = namefacts ? CallMethod(namefacts, "IsInstanceScope", {scope_name}) : PyRef();
  const int is_instance = instance ? PyObject_IsTrue(instance.get()) : -1;
  if (is_instance < 0) return nullptr;
  if (is_instance) return Ops(self)->_TryToScanInstanceScopeNow(self, loc, scope_name, end_time);
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  const PyRef derived = primary ? Attr(self->fAnaMgr, "fDerivedScanName") : PyRef();
  if (!derived) return nullptr;
  // Taken as a list once, so that any iterable of names is asked twice alike.
  const PyRef names = scan_name_list == Py_None
                          ? PyRef::Steal(Py_BuildValue("[OO]", primary.get(), derived.get()))
                          : PyRef::Steal(PySequence_List(scan_name_list));
  const int want_primary = names ? Holds(names.get(), primary.get()) : -1;
  const int want_derived = want_primary < 0 ? -1 : Holds(names.get(), derived.get());
  if (want_derived < 0) return nullptr;
  if (want_primary) {
    const PyRef answer = PrimaryPart(self, loc, scope_name, primary.get(), end_time);
    if (!answer) return nullptr;
    if (answer.get() != Py_None) return answer.NewRef();
  }
  if (want_derived) {
    const PyRef unfinished = PyRef::Steal(Ops(self)->DoSecondarySingleScopeScan(self, loc, scope_name, end_time));
    const int more = unfinished ? PyObject_IsTrue(unfinished.get()) : -1;
    if (more < 0 || (!more && Unqueue(self, loc, scope_name, derived.get()) < 0)) return nullptr;
    // Made from partial answers, it is queued again as a background scan's would be.
    Q* const queue = more ? nullptr : PlannerQueue(self);
    bool queued_again = false;
    if (!more && (!queue || SettlePartial(self, queue, loc, scope_name, &queued_again) < 0)) return nullptr;
  }
  Py_RETURN_NONE;
}

namespace {

constexpr vorn::Params kDictNowParams{"TryToScanDictNow", {"for_loc", "for_scope", "needs_scan_dict", "end_time"}};
constexpr vorn::Params kNowParams{"TryToScanNow",
                                  {"loc", "scope_name", "scan_name_list", "end_time", "do_secondary=True"}, 4};

PyObject* PyTryToScanDictNow(P* self, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[4];
  double end_time = 0;
  if (!kDictNowParams.UnpackPositional(args, nargs, arg) || !AsSeconds(arg[3], &end_time)) return nullptr;
  return Ops(self)->TryToScanDictNow(self, arg[0], arg[1], arg[2], end_time);
}

PyObject* PyTryToScanNow(P* self, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[5];
  double end_time = 0;
  if (!kNowParams.UnpackPositional(args, nargs, arg) || !AsSeconds(arg[3], &end_time)) return nullptr;
  // do_secondary is taken and not read: the list alone says what runs.
  return Ops(self)->TryToScanNow(self, arg[0], arg[1], arg[2], end_time, 1);
}

}  // namespace

PyMethodDef kScanNowRows[] = {
    vorn::Method<&PyTryToScanDictNow>(kDictNowParams,
                                      "Runs the primary scans the needs-scan map lists, within end_time; derived "
                                      "scans are queued. Whether to read the record cache again."),
    vorn::Method<&PyTryToScanNow>(kNowParams, "Scans one scope at once, within end_time."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
