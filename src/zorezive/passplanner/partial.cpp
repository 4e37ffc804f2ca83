// Derived scans whose records rest on partial answers. A derived scan
// whose final try of a pair went on with a partial answer (the scans it
// read were not done yet, or its slice's time was spent) has its records
// stored as they are, so that nothing is lost meanwhile; but they are not
// final: its file is not marked as derived while the run goes on. One that
// lacked the primary scan of a file, or time, is queued again once at the
// lowest priority, behind the scans it lacked. One that lacked only derived
// scans is not: what those store, changed, asks for it again through the
// records it read, as any change does; queued again besides, each change a
// scope made again stored asked its readers again, and a run of a 300-file
// project spent twice the scans it needs for a few records more. Once the
// run has served every request, what is held is as whole as the run makes
// it, and the files are marked then; a run that ends sooner (killed,
// interrupted) leaves them to the next run.
#include <Python.h>

#include <algorithm>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/scans.h"

namespace zorezive::passplanner {

namespace {

// fPartial's fields (nestsweep's single-scope secondary scanner).
constexpr Py_ssize_t kLateField = 0, kLackedField = 1;
// A held entry: [times queued again (at least 1), the files of the scans its
// answers lacked].
constexpr Py_ssize_t kTriesField = 0, kLackedFilesField = 1;

PyRef Int(int64_t value) { return PyRef::Steal(PyLong_FromLongLong(value)); }

// Whether a lacked scan could still be made: a scan of Python source, the
// primary one of a module not scanned yet, or the derived one of a scope
// whose records were marked to be made again (what other scopes derived
// into the scope read: a scope read while they were marked gets none of
// them). A module without source (compiled, or built in) never gets one,
// so an answer that lacks only such scans is as whole as it will be. 1, 0
// or -1.
int Curable(PyObject* triple) {
  if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3) return 0;
  return IsSourceFile(PyTuple_GET_ITEM(triple, 0));
}

// Whether the partial answer may be cured by a later scan: time ran out,
// or it lacks a scan that can still be made. 1, 0 or -1.
int MayBeCured(PyObject* partial) {
  const int late = PyObject_IsTrue(PyTuple_GET_ITEM(partial, kLateField));
  if (late != 0) return late;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(PyTuple_GET_ITEM(partial, kLackedField)));
  if (!iter) return -1;
  while (const PyRef triple = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int curable = Curable(triple.get());
    if (curable != 0) return curable;
  }
  return PyErr_Occurred() ? -1 : 0;
}

bool IsPartial(PyObject* value) { return PyTuple_Check(value) && PyTuple_GET_SIZE(value) == 2; }

// The files of the scans the partial answer lacked: a frozenset.
PyRef LackedFiles(PyObject* partial) {
  const PyRef files = PyRef::Steal(PySet_New(nullptr));
  const PyRef iter = files ? PyRef::Steal(PyObject_GetIter(PyTuple_GET_ITEM(partial, kLackedField))) : PyRef();
  if (!iter) return PyRef();
  while (const PyRef triple = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PyTuple_Check(triple.get()) && PyTuple_GET_SIZE(triple.get()) == 3 &&
        PySet_Add(files.get(), PyTuple_GET_ITEM(triple.get(), 0)) < 0) {
      return PyRef();
    }
  }
  return PyErr_Occurred() ? PyRef() : PyRef::Steal(PyFrozenSet_New(files.get()));
}

// loc's entry of a map of maps, made when missing (borrowed), or nullptr.
PyObject* EntryFor(PyObject* map, PyObject* loc) {
  PyObject* entry = PyDict_GetItemWithError(map, loc);
  if (entry || PyErr_Occurred()) return entry;
  const PyRef made = PyRef::Steal(PyDict_New());
  if (!made || PyDict_SetItem(map, loc, made.get()) < 0) return nullptr;
  return made.get();
}

// Drops the scope from loc's tries: its records rest on whole answers.
int Forget(P* self, PyObject* loc, PyObject* scope_name) {
  PyObject* const tries = PyDict_GetItemWithError(self->partial_derived, loc);
  if (!tries) return PyErr_Occurred() ? -1 : 0;
  const PyRef held = PyRef::Borrow(tries);
  if (DropEntry(tries, scope_name) < 0) return -1;
  return PyDict_GET_SIZE(tries) == 0 ? DropEntry(self->partial_derived, loc) : 0;
}

// Whether the scan of (loc, scope name), or its file's whole-file scan of
// that name, is queued: 1, 0 or -1.
int QueuedWithItsFile(Q* queue, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  for (PyObject* scope : {scope_name, gState->wildcard.get()}) {
    const PyRef priority = PyRef::Steal(FindScanPriority(queue, loc, scope, scan_name));
    if (!priority) return -1;
    if (priority.get() != Py_None) return 1;
  }
  return 0;
}

// Whether queued again the scope may get more: time ran out, or it lacked
// the primary scan of a file that can still be made (those run ahead of
// it). 1, 0 or -1.
int RetryMayCure(P* self, PyObject* partial) {
  const int late = PyObject_IsTrue(PyTuple_GET_ITEM(partial, kLateField));
  if (late != 0) return late;
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  const PyRef iter = primary ? PyRef::Steal(PyObject_GetIter(PyTuple_GET_ITEM(partial, kLackedField))) : PyRef();
  if (!iter) return -1;
  while (const PyRef triple = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(triple.get()) || PyTuple_GET_SIZE(triple.get()) != 3) continue;
    int cures = Same(PyTuple_GET_ITEM(triple.get(), 2), primary.get());
    if (cures > 0) cures = Curable(triple.get());
    if (cures != 0) return cures;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// One scope whose derived scan stored records from partial answers: held,
// its file not marked, unless the answer cannot be cured; queued again at
// the lowest priority the first time a retry may cure it. 1 when held, 0
// when the records are final, -1.
int RetryScope(P* self, Q* queue, PyObject* loc, PyObject* scope_name, PyObject* partial) {
  const int curable = MayBeCured(partial);
  if (curable <= 0) return curable < 0 ? -1 : 0;
  PyObject* const tries = EntryFor(self->partial_derived, loc);
  if (!tries) return -1;
  PyObject* const entry = PyDict_GetItemWithError(tries, scope_name);
  if (!entry && PyErr_Occurred()) return -1;
  long count = 0;
  if (entry) {
    count = PyLong_AsLong(PyList_GET_ITEM(entry, kTriesField));
    if (count == -1 && PyErr_Occurred()) return -1;
  }
  const int retry = count < kMaxPartialRetries ? RetryMayCure(self, partial) : 0;
  if (retry < 0) return -1;
  const PyRef next = Int(retry ? count + 1 : std::max<long>(count, 1));
  const PyRef lacked = next ? LackedFiles(partial) : PyRef();
  const PyRef made = lacked ? PyRef::Steal(Py_BuildValue("[OO]", next.get(), lacked.get())) : PyRef();
  if (!made || PyDict_SetItem(tries, scope_name, made.get()) < 0) return -1;
  if (!retry) return 1;
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  const PyRef pairs = derived ? PyRef::Steal(Py_BuildValue("[(OO)]", loc, scope_name)) : PyRef();
  const PyRef priority = pairs ? Int(kPartialRetryPriority) : PyRef();
  const PyRef added = priority ? PyRef::Steal(AddScanPairs(queue, pairs.get(), derived.get(), priority.get(), Py_None))
                               : PyRef();
  if (!added || Log(self, "Scanning again, made from partial answers: %r", {pairs.get()}) < 0) return -1;
  return 1;
}

// Queues the file's whole-file derived scan again, behind the requests of
// the run. 0 or -1.
int QueueDerivedAgain(P* self, PyObject* loc) {
  const PyRef pair = PyRef::Steal(Py_BuildValue("[(OO)]", loc, gState->wildcard.get()));
  const PyRef priority = pair ? Int(kBackgroundPriority) : PyRef();
  if (!priority || Log(self, "Scanning again, changed while scanned: %r", {loc}) < 0) return -1;
  const PyRef queued = PyRef::Steal(Ops(self)->AddPairsToSecondaryQueue(self, pair.get(), 0, priority.get()));
  return queued ? 0 : -1;
}

}  // namespace

int KeepPartialOf(P* self, PyObject* loc, PyObject* scope_name, PyObject* scanner) {
  const int whole = Same(scope_name, gState->wildcard.get());
  if (whole < 0) return -1;
  const PyRef partial = Attr(scanner, whole ? "fPartialScopes" : "fPartial");
  if (!partial) return -1;
  PyObject* const pending = EntryFor(self->partial_pending, loc);
  return pending ? PyDict_SetItem(pending, scope_name, partial.get()) : -1;
}

int SettlePartial(P* self, Q* queue, PyObject* loc, PyObject* scope_name, bool* queued_again) {
  *queued_again = false;
  PyObject* const pending = PyDict_GetItemWithError(self->partial_pending, loc);
  if (!pending && PyErr_Occurred()) return -1;
  PyRef partial;
  if (pending) {
    const PyRef held = PyRef::Borrow(pending);
    partial = PyRef::Borrow(PyDict_GetItemWithError(pending, scope_name));
    if (!partial && PyErr_Occurred()) return -1;
    if (partial && DropEntry(pending, scope_name) < 0) return -1;
    if (PyDict_GET_SIZE(pending) == 0 && DropEntry(self->partial_pending, loc) < 0) return -1;
  }
  const int whole = Same(scope_name, gState->wildcard.get());
  if (whole < 0) return -1;
  if (!whole) {
    if (!partial || !IsPartial(partial.get())) return Forget(self, loc, scope_name);
    const int again = RetryScope(self, queue, loc, scope_name, partial.get());
    *queued_again = again > 0;  // held: not marked
    return again < 0 ? -1 : 0;
  }
  // The whole file's scan: each scope that rests on partial answers, in
  // scope order, so that the queue takes them alike in every run.
  PyObject* const by_scope = partial && PyDict_Check(partial.get()) ? partial.get() : nullptr;
  PyObject* const tries = PyDict_GetItemWithError(self->partial_derived, loc);
  if (!tries && PyErr_Occurred()) return -1;
  if (tries) {
    // Scopes whose last scan was whole start afresh.
    const PyRef held = PyRef::Borrow(tries);
    const PyRef known = PyRef::Steal(PyDict_Keys(tries));
    if (!known) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(known.get()); ++i) {
      PyObject* const name = PyList_GET_ITEM(known.get(), i);
      const int still = by_scope ? PyDict_Contains(by_scope, name) : 0;
      if (still < 0 || (!still && Forget(self, loc, name) < 0)) return -1;
    }
  }
  if (!by_scope) return 0;
  const PyRef scopes = PyRef::Steal(PyDict_Keys(by_scope));
  if (!scopes || PyList_Sort(scopes.get()) < 0) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scopes.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(scopes.get(), i);
    PyObject* const value = PyDict_GetItemWithError(by_scope, name);
    if (!value) return PyErr_Occurred() ? -1 : 0;
    if (!IsPartial(value)) continue;
    const int again = RetryScope(self, queue, loc, name, value);
    if (again < 0) return -1;
    if (again) *queued_again = true;
  }
  return 0;
}

int ForgetPartialScope(P* self, PyObject* loc, PyObject* scope_name) {
  if (!PyDict_Check(self->partial_derived) || !PyDict_Check(self->partial_pending)) return 0;
  return Forget(self, loc, scope_name);
}

int SettleHeldPartials(P* self) {
  if (!PyDict_Check(self->partial_derived) || PyDict_GET_SIZE(self->partial_derived) == 0) return 0;
  const PyRef files = PyRef::Steal(PyDict_Keys(self->partial_derived));
  const PyRef derived = files ? Attr(self->fAnaMgr, "fDerivedScanName") : PyRef();
  if (!derived) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    // A file whose whole-file scan failed, or that changed meanwhile, is
    // left to the next run, as its scopes alone would leave it. Each file
    // leaves the held ones once settled: an error part way leaves the rest
    // held, for the next end of the run.
    PyObject* const file = PyList_GET_ITEM(files.get(), i);
    const int may = ScopesMayMark(self, file, derived.get());
    const int marked = may > 0 ? WriteAndMark(self, file, derived.get(), true) : may;
    if (marked < 0 || DropEntry(self->partial_derived, file) < 0) return -1;
    // The record cache refused the mark (the file changed while a scan
    // made its records): its scopes are derived again from the text it
    // holds now, as a finished whole-file scan's refused mark asks.
    if (may > 0 && !marked && QueueDerivedAgain(self, file) < 0) return -1;
  }
  return 0;
}

int ForgetPartialOf(P* self, PyObject* loc) {
  if (!PyDict_Check(self->partial_derived) || !PyDict_Check(self->partial_pending)) return 0;
  return DropEntry(self->partial_derived, loc) < 0 ? -1 : DropEntry(self->partial_pending, loc);
}

int RetryMustWait(P* self, Q* queue, PyObject* loc, PyObject* scope_name) {
  PyObject* const waiting = queue->_fScanItemsWaitingForData;
  if (!PyAnySet_Check(waiting) || PySet_GET_SIZE(waiting) == 0) return 0;
  PyObject* const tries = PyDict_GetItemWithError(self->partial_derived, loc);
  PyObject* const entry = tries ? PyDict_GetItemWithError(tries, scope_name) : nullptr;
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  PyObject* const lacked = PyList_GET_ITEM(entry, kLackedFilesField);
  Py_ssize_t pos = 0;
  PyObject* item;
  Py_hash_t hash;
  while (_PySet_NextEntry(waiting, &pos, &item, &hash)) {
    PyObject* const file = ItemField(item, 0);
    if (!file) return -1;
    const int lacks = PySet_Contains(lacked, file);
    if (lacks != 0) return lacks;
  }
  return 0;
}

int IsPriority(PyObject* priority, int64_t expected) {
  if (!PyLong_Check(priority)) return 0;
  const long long value = PyLong_AsLongLong(priority);
  if (value == -1 && PyErr_Occurred()) return -1;
  return value == expected;
}

int IsPartialRetry(PyObject* priority) { return IsPriority(priority, kPartialRetryPriority); }

PyRef InheritedPriority(PyObject* priority, bool primary) {
  const int retry = IsPartialRetry(priority);
  const int later = retry == 0 && primary ? IsPriority(priority, kRecentDerivedPriority) : retry;
  if (later < 0) return PyRef();
  // What a scan made again finds missing, and a primary scan that one served
  // later finds missing, is as urgent as any background request: inherited,
  // a primary scan went behind every other request. The derived requests a
  // scan served later makes stay behind with it, where the changes of the
  // run's other scans gather before they run.
  return later ? Int(kBackgroundPriority) : PyRef::Borrow(priority);
}

namespace {

constexpr vorn::Params kOwedParams{"DerivedScanOwed", {"loc"}};

// Whether records that loc holds, or that scans of its scopes make, are
// not final yet: a derived scan whose records rest on partial answers is
// held (queued again, or its file left unmarked until the run has served
// every request), and it is a scan of loc's, or one that lacked a scan of
// loc's (what it could not derive is most likely in what it could not
// read).
PyObject* PyDerivedScanOwed(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kOwedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!PyDict_Check(self->partial_derived) || PyDict_GET_SIZE(self->partial_derived) == 0) Py_RETURN_FALSE;
  const PyRef files = PyRef::Steal(PyDict_Items(self->partial_derived));
  if (!files) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    PyObject* const file = PyTuple_GET_ITEM(PyList_GET_ITEM(files.get(), i), 0);
    PyObject* const held = PyTuple_GET_ITEM(PyList_GET_ITEM(files.get(), i), 1);
    const int own = Same(file, arg[0]);
    if (own != 0) return own < 0 ? nullptr : vorn::NewRef(Py_True);
    Py_ssize_t pos = 0;
    PyObject *scope_name, *entry;
    while (PyDict_Next(held, &pos, &scope_name, &entry)) {
      const int read = PySequence_Contains(PyList_GET_ITEM(entry, kLackedFilesField), arg[0]);
      if (read != 0) return read < 0 ? nullptr : vorn::NewRef(Py_True);
    }
  }
  Py_RETURN_FALSE;
}

constexpr vorn::Params kHeldParams{"RequestHeld", {"loc", "scope_name", "scan_name"}};

// Whether the item's first three fields are the triple's, or its file's
// whole-file request of the scan: 1, 0 or -1.
int Serves(PyObject* item, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  PyObject* field[3];
  for (Py_ssize_t i = 0; i < 3; ++i) {
    if (!(field[i] = ItemField(item, i))) return -1;
  }
  int same = Same(field[0], loc);
  if (same > 0) same = Same(field[2], scan_name);
  if (same <= 0) return same;
  same = Same(field[1], scope_name);
  return same != 0 ? same : Same(field[1], gState->wildcard.get());
}

// Whether a request for the scan of (loc, scope name) is still to run: it,
// or its file's whole-file request of the scan, is queued, set aside to
// wait, or running. A request dropped unscanned (past the bound on derived
// runs, a file that is not Python, a flushed queue) is none of these.
PyObject* PyRequestHeld(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kHeldParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  Q* const queue = PlannerQueue(self);
  if (!queue) return nullptr;
  const int queued = QueuedWithItsFile(queue, arg[0], arg[1], arg[2]);
  if (queued != 0) return queued < 0 ? nullptr : vorn::NewRef(Py_True);
  if (self->fActiveScanItem != Py_None) {
    const int active = Serves(self->fActiveScanItem, arg[0], arg[1], arg[2]);
    if (active != 0) return active < 0 ? nullptr : vorn::NewRef(Py_True);
  }
  PyObject* const waiting = queue->_fScanItemsWaitingForData;
  if (!PyAnySet_Check(waiting)) Py_RETURN_FALSE;
  Py_ssize_t pos = 0;
  PyObject* item;
  Py_hash_t hash;
  while (_PySet_NextEntry(waiting, &pos, &item, &hash)) {
    const int held = Serves(item, arg[0], arg[1], arg[2]);
    if (held != 0) return held < 0 ? nullptr : vorn::NewRef(Py_True);
  }
  Py_RETURN_FALSE;
}

}  // namespace

PyMethodDef kPartialRows[] = {
    vorn::Method<&PyRequestHeld>(kHeldParams,
                                 "Whether the scan of (loc, scope name), or its file's whole-file scan, is queued, "
                                 "set aside to wait, or running."),
    vorn::Method<&PyDerivedScanOwed>(kOwedParams,
                                     "Whether derived records of the file, or made from what it holds, rest on "
                                     "partial answers the run has not settled yet."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
