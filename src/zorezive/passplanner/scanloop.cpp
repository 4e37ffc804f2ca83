// The scan slice loop: which queued request runs next, whether it runs at
// all, its dispatch to one of the four scans and the record of its
// completion; and the wait of a scan for its file's contents.
#include <Python.h>

#include <cmath>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/passplanner/scans.h"
#include "zorezive/passplanner/tocheck.h"

namespace zorezive::passplanner {

// ---- shared helpers ----

PyRef Nestsweep(const char* name) {
  PyObject* const module = ImportedModule("nestsweep");
  return module ? Attr(module, name) : PyRef();
}

bool ClassifyState(PyObject* state, ScanState* out) {
  static constexpr std::pair<const char*, ScanState> kStates[] = {{"kReadyToScan", ScanState::kReady},
                                                                  {"kWaitingForData", ScanState::kWaiting},
                                                                  {"kFinishedScanning", ScanState::kFinished},
                                                                  {"kTimedOut", ScanState::kTimedOut},
                                                                  {"kScanAbandoned", ScanState::kAbandoned}};
  for (const auto& [name, kind] : kStates) {
    const PyRef known = Nestsweep(name);
    if (!known) return false;
    if (known.get() == state) {
      *out = kind;
      return true;
    }
  }
  *out = ScanState::kOther;
  return true;
}

int Log(P* self, const char* text, std::initializer_list<PyObject*> args) {
  const PyRef message = PyRef::Steal(PyUnicode_FromString(text));
  if (!message) return -1;
  PyObject* argv[8];
  std::size_t n = 0;
  argv[n++] = message.get();
  for (PyObject* arg : args) argv[n++] = arg;
  const PyRef done = PyRef::Steal(PyObject_Vectorcall(self->fLog, argv, n, nullptr));
  return done ? 0 : -1;
}

PyRef Closure(PyMethodDef* def, PyObject* state) {
  const PyRef module_name = PyRef::Steal(PyUnicode_FromString(kModuleName));
  if (!module_name) return module_name;
  return PyRef::Steal(PyCFunction_NewEx(def, state, module_name.get()));
}

int DestroyScanner(PyObject* scanner) {
  const PyRef done = CallMethod(scanner, "destroy", {});
  return done ? 0 : -1;
}

bool AsSeconds(PyObject* value, double* out) {
  *out = PyFloat_AsDouble(value);
  return !(*out == -1.0 && PyErr_Occurred());
}

int Same(PyObject* a, PyObject* b) { return a == b ? 1 : PyObject_RichCompareBool(a, b, Py_EQ); }

int IsSourceFile(PyObject* loc) {
  const PyRef url = Attr(loc, "fUrl");
  if (!url) return -1;
  for (const char* suffix : {".py", ".pi", ".pyi"}) {
    const PyRef text = PyRef::Steal(PyUnicode_FromString(suffix));
    const PyRef ends = text ? CallMethod(url.get(), "endswith", {text.get()}) : PyRef();
    const int truth = ends ? PyObject_IsTrue(ends.get()) : -1;
    if (truth) return truth;
  }
  PyObject* const utils = ImportedModule("utils");
  const PyRef source = utils ? CallMethod(utils, "IsPythonSource", {loc}) : PyRef();
  return source ? PyObject_IsTrue(source.get()) : -1;
}

PyRef ParentDir(PyObject* loc) { return CallMethod(loc, "GetParentDir", {}); }

namespace {

PyObject* AsObj(P* self) { return reinterpret_cast<PyObject*>(self); }

// Whether the location is Python source: 1, 0 or -1.
int IsPython(P* self, PyObject* loc) {
  if (loc == self->fActiveLoc) return 1;
  const int truth = IsSourceFile(loc);
  if (truth) return truth;
  const PyRef analysis = PyRef::Steal(Ops(self)->GetAnalysis(self, loc, Py_True));
  if (!analysis) return -1;
  return analysis.get() != Py_None;
}

// The scanner map and key that a request's scanner lives under.
bool ScannerSlot(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject** map, PyRef* key) {
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  if (!primary) return false;
  const int is_primary = Same(scan_name, primary.get());
  const int whole = is_primary < 0 ? -1 : Same(scope_name, gState->wildcard.get());
  if (whole < 0) return false;
  if (whole) {
    *map = is_primary ? self->fActivePrimaryWholeFileScanners : self->fActiveSecondaryWholeFileScanners;
    *key = PyRef::Borrow(loc);
  } else {
    *map = is_primary ? self->fActivePrimarySingleNestsweeps : self->fActiveSecondarySingleNestsweeps;
    *key = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  }
  return bool(*key);
}

// A request whose scan raised leaves the queue with its scanner, so that
// the next slice does not serve it (and fail) again. The error stays set.
void DropFailedRequest(P* self, PyObject* item, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                       PyObject* priority) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Q* const queue = PlannerQueue(self);
  const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, scope_name, scan_name));
  if (!queue || !triple || RemoveScanTriple(queue, triple.get(), priority) < 0) PyErr_Clear();
  (void)item;
  PyObject* map = nullptr;
  PyRef key;
  if (ScannerSlot(self, loc, scope_name, scan_name, &map, &key) && PyDict_Check(map)) {
    PyObject* const scanner = PyDict_GetItemWithError(map, key.get());
    const PyRef held = PyRef::Borrow(scanner);
    if (scanner && PyDict_DelItem(map, key.get()) == 0 && DestroyScanner(held.get()) < 0) PyErr_Clear();
  }
  PyErr_Clear();
  vorn::SetRef(self->fActiveLoc, vorn::NewNone());
  PyErr_Restore(type, value, tb);
}

// A scan that raised an error of the analysis costs its file, not the run:
// the error is reported naming the file, the file is noted in
// fFailedScans, and the loop goes on with the next request. An interrupt
// or an exit is the user's or the program's end and stays raised. 1, or -1
// with the error.
int SkipFailedScan(P* self, PyObject* loc) {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyRef shown = PyRef::Steal(PyObject_GetAttrString(loc, "fUrl"));
  if (!shown) {
    PyErr_Clear();
    shown = PyRef::Steal(PyObject_Repr(loc));
  }
  const PyRef message =
      shown ? PyRef::Steal(PyUnicode_FromFormat("the scan of %S failed; the other files go on", shown.get()))
            : PyRef();
  PyErr_Clear();  // without the file's name, the report still goes
  PyErr_Restore(type, value, tb);
  if (ReportRaised(message.get()) < 0) return -1;
  PyErr_Clear();
  const int known = PySequence_Contains(self->failed_scans, loc);
  if (known < 0 || (!known && PyList_Append(self->failed_scans, loc) < 0)) return -1;
  return 1;
}

// Queues the file's whole-file scan of scan_name at the item's priority.
// 0 or -1.
int QueueWholeFile(P* self, PyObject* item, PyObject* loc, PyObject* scan_name) {
  PyObject* const priority = ItemField(item, 3);
  const PyRef primary = priority ? Attr(self->fAnaMgr, "fPrimaryScanName") : PyRef();
  const int is_primary = primary ? Same(scan_name, primary.get()) : -1;
  if (is_primary < 0) return -1;
  if (is_primary) {
    const PyRef one = PyRef::Steal(Py_BuildValue("[O]", loc));
    return one && PyRef::Steal(Ops(self)->AddParseablesToQueue(self, one.get(), priority)) ? 0 : -1;
  }
  const PyRef pair = PyRef::Steal(Py_BuildValue("[(OO)]", loc, gState->wildcard.get()));
  return pair && PyRef::Steal(Ops(self)->AddPairsToSecondaryQueue(self, pair.get(), 0, priority)) ? 0 : -1;
}

// A whole-file scan the record cache left not done (the file changed while
// it ran, and a record of the old text was refused) is queued again at its
// priority, so that the file is scanned again as it is now. 0 or -1.
int ScanAgain(P* self, PyObject* item, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  const int whole = Same(scope_name, gState->wildcard.get());
  if (whole <= 0) return whole;  // a single scope stays not done: the next run's check scans it
  if (Log(self, "Scanning again, changed while scanned: %r", {loc}) < 0) return -1;
  return QueueWholeFile(self, item, loc, scan_name);
}

// The names of the scans whose whole-file scan the file owes in this run
// (borrowed set), or nullptr (an error set, or none owed).
PyObject* OwedScans(P* self, PyObject* loc) {
  return PyDict_Check(self->owed_whole_scans) ? PyDict_GetItemWithError(self->owed_whole_scans, loc) : nullptr;
}

// A whole-file scan of scan_name finished: the file owes it no more. 0 or -1.
int PaidWholeScan(P* self, PyObject* loc, PyObject* scan_name) {
  PyObject* const owed = OwedScans(self, loc);
  if (!owed) return PyErr_Occurred() ? -1 : 0;
  const PyRef held = PyRef::Borrow(owed);
  if (PySet_Discard(owed, scan_name) < 0) return -1;
  return PySet_GET_SIZE(owed) == 0 ? PyDict_DelItem(self->owed_whole_scans, loc) : 0;
}

// Whether the file's records are of another time than the one the
// freshness check last met it at: it changed since, and a scope scanned
// from its new text says nothing of the others (its whole-file scan was of
// the old text). 1, 0 or -1; a file the check never met answers 0.
int ChangedSinceMet(P* self, PyObject* loc) {
  if (!PyDict_Check(self->fMTimeAtLastCheck)) return 0;
  PyObject* const met = PyDict_GetItemWithError(self->fMTimeAtLastCheck, loc);
  if (!met) return PyErr_Occurred() ? -1 : 0;
  const PyRef held = PyRef::Borrow(met);
  // The time the file's entry has, or would have when the mark makes it.
  const PyRef used = CallMethod(self->_fInfoCache, "GetDiskModTimeUsed", {loc, Py_True});
  if (!used) return -1;
  if (used.get() == Py_None) return 0;
  const int same = Same(held.get(), used.get());
  return same < 0 ? -1 : !same;
}

// Whether a finished single-scope request marks its file's scan done: no
// request of that scan name is left for the file, and the file does not owe
// its whole-file scan of it; one that does gets that scan queued instead,
// unless it is under way (it marks the file when it ends). Scopes scanned
// one by one (those a query or a derived scan of another file asked for)
// say nothing of the file's other scopes: marked done, the file would be
// taken for current by this run's freshness check too, which would drop
// the whole-file request an import of the module queues, and by every later
// run, and the engine, finding a module's stub and source in part, would
// miss the definitions it pairs. Nor does one whose file changed since the
// check met it: marked done under the new time, the file kept the one scope
// for good. 1, 0 or -1.
int MarkAfterLastScope(P* self, Q* queue, PyObject* item, PyObject* loc, PyObject* scan_name) {
  const int queued = LocationInQueue(queue, loc, scan_name);
  if (queued != 0) return queued < 0 ? -1 : 0;
  const int may = ScopesMayMark(self, loc, scan_name);
  if (may != 0) return may;
  PyObject* map = nullptr;
  PyRef key;
  if (!ScannerSlot(self, loc, gState->wildcard.get(), scan_name, &map, &key)) return -1;
  const int running = PyDict_Check(map) ? PyDict_Contains(map, key.get()) : 0;
  if (running != 0) return running < 0 ? -1 : 0;
  return QueueWholeFile(self, item, loc, scan_name) < 0 ? -1 : 0;
}

// The files other than loc whose records made by scans of loc wait to be
// written (a derived scan's, in the scopes it derived into), each once: a
// list, empty without an error. Only the keys scanned from loc are looked
// at: the waiting ones of every file grow with a database that refuses
// writes, and a look at each of them after every scan would cost the
// analysis its pace.
PyRef OtherFilesWaiting(P* self, PyObject* loc) {
  PyRef files = PyRef::Steal(PyList_New(0));
  if (!files || !PyObject_TypeCheck(self->_fInfoCache, nestrecord_api::InfoCacheClass)) return files;
  nestrecord_api::CrossFileDataObject* const data =
      reinterpret_cast<nestrecord_api::InfoCacheObject*>(self->_fInfoCache)->_fCrossFileData;
  if (!data) return files;  // a cache not yet made or already destroyed holds nothing
  const PyRef keys =
      PyRef::Steal(nestrecord_api::CrossFileOps(data).GetScannedLocInfoKeys(data, loc, nullptr, nullptr));
  const PyRef seen = keys ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!seen) return PyRef();
  Py_ssize_t pos = 0;
  PyObject* key;
  Py_hash_t hash;
  while (_PySet_NextEntry(keys.get(), &pos, &key, &hash)) {
    PyObject* const for_loc = reinterpret_cast<nestrecord_api::NestRecordKeyObject*>(key)->for_loc;
    const int own = Same(for_loc, loc);
    const int waiting = own == 0 ? PySet_Contains(data->_fAllToWriteInfoKeys, key) : 0;
    const int known = waiting > 0 ? PySet_Contains(seen.get(), for_loc) : 1;
    if (own < 0 || waiting < 0 || known < 0) return PyRef();
    if (!known && (PySet_Add(seen.get(), for_loc) < 0 || PyList_Append(files.get(), for_loc) < 0)) return PyRef();
  }
  return files;
}

// The derived scans of the triple the slice loop finished since a file
// last changed: a count, or -1 with an error.
long DerivedScansOf(P* self, PyObject* triple) {
  if (!PyDict_Check(self->derived_scans_since_change)) return 0;
  PyObject* const count = PyDict_GetItemWithError(self->derived_scans_since_change, triple);
  if (!count) return PyErr_Occurred() ? -1 : 0;
  return PyLong_AsLong(count);
}

// One more derived scan of the triple finished: 0, or -1.
int CountDerivedScan(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  if (!PyDict_Check(self->derived_scans_since_change)) return 0;
  const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, scope_name, scan_name));
  const long done = triple ? DerivedScansOf(self, triple.get()) : -1;
  const PyRef more = done >= 0 ? PyRef::Steal(PyLong_FromLong(done + 1)) : PyRef();
  return more ? PyDict_SetItem(self->derived_scans_since_change, triple.get(), more.get()) : -1;
}

// Whether the record cache holds the file's module scope, its primary
// scan done or the module scope's primary record held or stored (its entry
// made, from the database, when the cache holds none): 1, 0 or -1; 1 for
// a cache that is not the native one, which keeps its own rules.
int ModuleScopeHeld(P* self, PyObject* loc, PyObject* primary) {
  if (!PyObject_TypeCheck(self->_fInfoCache, nestrecord_api::InfoCacheClass)) return 1;
  auto* const cache = reinterpret_cast<nestrecord_api::InfoCacheObject*>(self->_fInfoCache);
  const PyRef entry = PyRef::Steal(nestrecord_api::InfoCacheTableOf(cache)._GetPerFile(cache, loc, 1));
  if (!entry) return -1;
  if (entry.get() == Py_None) return 0;
  auto* const per_file = reinterpret_cast<nestrecord_api::PerFileEntryObject*>(entry.get());
  const int done = per_file->ops->IsPrimaryScanDone(per_file);
  const PyRef module_scope = done == 0 ? PyRef::Steal(PyUnicode_FromString("")) : PyRef();
  if (!module_scope) return done;
  const int in_db = PySequence_Contains(per_file->all_db_scope_names, module_scope.get());
  if (in_db != 0) return in_db;
  const PyRef found =
      CallMethod(entry.get(), "CountScanRecords", {module_scope.get(), primary, loc, module_scope.get()});
  if (!found) return -1;
  if (!PyTuple_Check(found.get()) || PyTuple_GET_SIZE(found.get()) != 2) {
    vorn::RaiseExpected("(count, bool)", found.get());
    return -1;
  }
  return PyObject_IsTrue(PyTuple_GET_ITEM(found.get(), 1));
}

// Whether the scan's mark must wait for the file's primary scan: 1, 0 or -1.
// A scan of a file whose module scope has no primary record yet (a derived
// scan asked for before the file's primary scan, by another file's change)
// read none of the file's records whole; the primary scan, when it ends,
// asks for the derived scan again, and the mark is that one's. Marked now,
// the file was written with its scans done and no record of its module
// scope, and a run ended before the primary scan kept the mark.
int MarkWaitsForPrimary(P* self, PyObject* loc, PyObject* scan_name) {
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  const int is_primary = primary ? Same(scan_name, primary.get()) : -1;
  if (is_primary != 0) return is_primary < 0 ? -1 : 0;
  const int held = ModuleScopeHeld(self, loc, primary.get());
  return held < 0 ? -1 : !held;
}

}  // namespace

// What the scan stored for other files (a derived scan's records in the
// scopes it derived into) is written before the mark that the scan is done,
// then the file itself: a run killed between the two leaves the scan not
// done, for the next run to make again, never the mark without the records
// it stands for. A write refused here leaves them waiting, and the record
// cache then keeps the mark out of the database until they are written.
int WriteAndMark(P* self, PyObject* loc, PyObject* scan_name, bool mark) {
  const PyRef others = OtherFilesWaiting(self, loc);
  if (!others) return -1;
  if (PyList_GET_SIZE(others.get()) > 0 && !CallMethod(self->_fInfoCache, "WriteToDatabase", {others.get()})) {
    return -1;
  }
  const int waits = mark ? MarkWaitsForPrimary(self, loc, scan_name) : 0;
  if (waits < 0) return -1;
  const PyRef changed = mark && !waits ? CallMethod(self->_fInfoCache, "ChangeScansDone", {loc, scan_name, Py_True})
                                       : PyRef::Borrow(Py_True);
  const int marked = changed ? PyObject_IsTrue(changed.get()) : -1;
  if (marked < 0) return -1;
  const PyRef locs = PyRef::Steal(Py_BuildValue("[O]", loc));
  const PyRef written = locs ? CallMethod(self->_fInfoCache, "WriteToDatabase", {locs.get()}) : PyRef();
  return written ? marked : -1;
}

namespace {

// Drops the request when it is a derived one whose triple ran
// kMaxDerivedScansWithoutChange times while no file changed: 1 dropped, 0
// not, -1. Its records then keep asking for each other's scans again (each
// scan changes what another read, which asks for that one again), never to
// settle: served again, it would only run once more, and the run would
// never end. The records it made last are as final as they will get: its
// file is marked derived as a finished scan marks it (once no other request
// of the file is queued), since left not done, every later run over the
// unchanged project scanned it again, and the same cycle with it.
int DropPastDerivedScans(P* self, Q* queue, PyObject* item, PyObject* const* field) {
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  const int is_derived = derived ? Same(field[2], derived.get()) : -1;
  if (is_derived <= 0) return is_derived;
  const PyRef triple = PyRef::Steal(PyTuple_Pack(3, field[0], field[1], field[2]));
  const long done = triple ? DerivedScansOf(self, triple.get()) : -1;
  if (done < kMaxDerivedScansWithoutChange) return done < 0 ? -1 : 0;
  if (Log(self, "Dropping scan, run again and again while no file changed: %r", {triple.get()}) < 0 ||
      RemoveScanTriple(queue, triple.get(), field[3]) < 0 || ForgetPartialScope(self, field[0], field[1]) < 0) {
    return -1;
  }
  const int whole = Same(field[1], gState->wildcard.get());
  const int mark = whole != 0 ? whole : MarkAfterLastScope(self, queue, item, field[0], field[2]);
  if (mark <= 0) return mark < 0 ? -1 : 1;
  return WriteAndMark(self, field[0], field[2], true) < 0 ? -1 : 1;
}

// Whether the scope name is an instance scope's: 1, 0 or -1.
int IsInstanceScopeName(PyObject* scope_name) {
  const int instance = namefacts_api::IsInstanceScope(scope_name);
  return instance == namefacts_api::kTruthFailed ? -1 : instance;
}

// The file marked done by a finished instance-scope request, its write left
// to the cache: the record is put together from records the cache holds,
// and stored in the file alone. It is marked again as a scope scanned alone
// is (the change of the class's or a method's record that asked for it
// again took the file's mark away), but not written at once: a large
// module asks for one instance scope per class, and each write of the file
// costs in proportion to the file. The cache's next write takes the record
// and the mark together, the mark never before the records it stands for.
// 1 marked, 0 refused, -1.
int MarkUnwritten(P* self, PyObject* loc, PyObject* scan_name) {
  const PyRef changed = CallMethod(self->_fInfoCache, "ChangeScansDone", {loc, scan_name, Py_True});
  return changed ? PyObject_IsTrue(changed.get()) : -1;
}

// A finished request: taken off the queue, the scan marked done once its
// records are written, and its time noted: 0, or -1.
int RecordCompletion(P* self, Q* queue, PyObject* item, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                     double now) {
  const PyRef completed = PyRef::Steal(ScanCompleted(queue, item));
  if (!completed) return -1;
  const int whole = Same(scope_name, gState->wildcard.get());
  if (whole < 0 || (whole && PaidWholeScan(self, loc, scan_name) < 0)) return -1;
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  const int is_derived = derived ? Same(scan_name, derived.get()) : -1;
  // A derived scan whose records rest on partial answers leaves its file
  // not done until the run ends: a run that ends first leaves it to the
  // next run.
  bool held = false;
  if (is_derived < 0 || (is_derived && SettlePartial(self, queue, loc, scope_name, &held) < 0)) return -1;
  const int mark = held ? 0 : whole ? 1 : MarkAfterLastScope(self, queue, item, loc, scan_name);
  const int instance = mark > 0 && !whole ? IsInstanceScopeName(scope_name) : 0;
  if (mark < 0 || instance < 0) return -1;
  if (mark || held) {
    const int marked = instance ? MarkUnwritten(self, loc, scan_name) : WriteAndMark(self, loc, scan_name, mark);
    if (marked < 0 || (!marked && ScanAgain(self, item, loc, scope_name, scan_name) < 0)) return -1;
  }
  PyObject* times = PyDict_GetItemWithError(self->fLastScanCompleted, loc);
  PyRef made;
  if (!times) {
    if (PyErr_Occurred()) return -1;
    made = PyRef::Steal(PyDict_New());
    if (!made || PyDict_SetItem(self->fLastScanCompleted, loc, made.get()) < 0) return -1;
    times = made.get();
  }
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, scope_name, scan_name));
  const PyRef when = PyRef::Steal(PyFloat_FromDouble(now));
  if (!key || !when || PyObject_SetItem(times, key.get(), when.get()) < 0) return -1;
  vorn::SetRef(self->fActiveLoc, vorn::NewNone());
  if (!is_derived) return 0;
  if (PySet_Add(self->fCompletedLocs, loc) < 0 || (whole && SettledChangeOf(self, loc) < 0)) return -1;
  return CountDerivedScan(self, loc, scope_name, scan_name);
}

// Whether the triple finished less than kMinSecondsBetweenScans ago: 1, 0,
// -1. *wait: the seconds left until it may run again.
int TooRecent(P* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, double now, double* wait) {
  PyObject* const times = PyDict_GetItemWithError(self->fLastScanCompleted, loc);
  if (!times) return PyErr_Occurred() ? -1 : 0;
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, scope_name, scan_name));
  if (!key) return -1;
  const PyRef when = PyRef::Steal(PyObject_GetItem(times, key.get()));
  if (!when) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 0;
  }
  double t = 0;
  if (!AsSeconds(when.get(), &t)) return -1;
  *wait = t + kMinSecondsBetweenScans - now;
  return t > now - kMinSecondsBetweenScans;
}

// state: (planner, scan item).
PyObject* CbTooRecentOver(PyObject* state, PyObject*) {
  P* const self = vorn::As<P>(PyTuple_GET_ITEM(state, 0));
  Q* const queue = PlannerQueue(self);
  const PyRef back = queue ? PyRef::Steal(FinishedWaitingForData(queue, PyTuple_GET_ITEM(state, 1))) : PyRef();
  const PyRef scheduled = back ? PyRef::Steal(ScheduleIdle(self)) : PyRef();
  if (!scheduled) return nullptr;
  Py_RETURN_FALSE;
}

PyMethodDef kTooRecentOverDef = {"cb_too_recent_over", reinterpret_cast<PyCFunction>(CbTooRecentOver), METH_NOARGS,
                                 "Queues a request set aside as too recent again."};

// A request that must wait out the interval (WhenRecent) is set aside, not
// dropped: the scan it asks for may be due to a change the last scan did
// not see (an edit of its file, or a retry that lacks a scan still set
// aside). It waits with the requests waiting for data, so that the slices
// neither serve it nor spin on it and the run does not end without it, and
// is queued again once the time has passed. 0 or -1.
int SetAsideTooRecent(P* self, Q* queue, PyObject* item, double wait) {
  const int waiting = PySet_Contains(queue->_fScanItemsWaitingForData, item);
  if (waiting < 0) return -1;
  if (waiting) {
    // Already set aside: the copy in the queue goes, the waiting one stays.
    const PyRef triple = PyRef::Steal(PyTuple_GetSlice(item, 0, 3));
    return triple ? RemoveScanTriple(queue, triple.get(), PyTuple_GET_ITEM(item, 3)) : -1;
  }
  const PyRef aside = PyRef::Steal(StartWaitingForData(queue, item));
  const PyRef state = aside ? PyRef::Steal(PyTuple_Pack(2, AsObj(self), item)) : PyRef();
  const PyRef callback = state ? Closure(&kTooRecentOverDef, state.get()) : PyRef();
  const long ms = wait > 0 ? static_cast<long>(std::ceil(wait * 1000.0)) : 0;
  const PyRef interval = callback ? PyRef::Steal(PyLong_FromLong(ms > 0 ? ms : 1)) : PyRef();
  const PyRef id = interval ? CallMethod(gState->vgtk.get(), "timeout_add_while_alive",
                                         {interval.get(), callback.get(), AsObj(self)})
                            : PyRef();
  return id ? 0 : -1;
}

// What a request that comes too soon after its last run does.
enum Recent { kRunNow = 0, kWaitOutInterval = 1, kServeLater = 2 };

// What the request that comes too soon does: a Recent, or -1. The interval
// keeps a file from being read twice within it: a primary scan waits it
// out. The primary request of an instance scope reads no file (its record
// is put together from the records of the class and its methods, and what
// is missing is queued as scans of their own, which wait as ever), so it
// runs at once: a run then ends when its work is done, not when the last
// interval has passed. A derived scan reads records, not its file: asked
// for again because records it read changed, it goes behind every other
// request, where the changes of a run's other scans gather before it runs
// once, and runs when it comes back to the front; held by the clock, each
// link of a chain of such scans cost the interval, and a calm run spent
// more time waiting than scanning. A derived scan queued again for its
// partial answers runs at once too, once every queued request is served;
// it waits only while a scan its answers lacked is itself set aside.
int WhenRecent(P* self, Q* queue, PyObject* const* field) {
  PyObject* const scope_name = field[1];
  PyObject* const scan_name = field[2];
  const int retry = IsPartialRetry(field[3]);
  if (retry) return retry < 0 ? -1 : RetryMustWait(self, queue, field[0], scope_name);
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  const int is_primary = primary ? Same(scan_name, primary.get()) : -1;
  if (is_primary < 0) return -1;
  if (!is_primary) {
    const int later = IsPriority(field[3], kRecentDerivedPriority);
    return later < 0 ? -1 : later ? kRunNow : kServeLater;
  }
  const int instance = IsInstanceScopeName(scope_name);
  return instance < 0 ? -1 : instance ? kRunNow : kWaitOutInterval;
}

// Moves the derived request behind every other one (WhenRecent). 0 or -1.
int ServeLater(P* self, Q* queue, PyObject* const* field) {
  const PyRef triple = PyRef::Steal(PyTuple_Pack(3, field[0], field[1], field[2]));
  if (!triple || Log(self, "Serving later, last scan is too recent: %r", {triple.get()}) < 0 ||
      RemoveScanTriple(queue, triple.get(), field[3]) < 0) {
    return -1;
  }
  const PyRef pairs = PyRef::Steal(Py_BuildValue("[(OO)]", field[0], field[1]));
  const PyRef later = pairs ? PyRef::Steal(PyLong_FromLongLong(kRecentDerivedPriority)) : PyRef();
  const PyRef added = later ? PyRef::Steal(AddScanPairs(queue, pairs.get(), field[2], later.get(), Py_None)) : PyRef();
  return added ? 0 : -1;
}

// One turn of the loop: the whole-file checks due, else the first request
// scanned (or set aside when too recent, dropped when not Python): 1 to go
// on, 0 to end the slice, -1.
int OneTurn(P* self, double end_time, double now) {
  const int any_to_check = AnyWholeFilesToCheck(self);
  if (any_to_check < 0) return -1;
  if (any_to_check) {
    const PyRef deadline = PyRef::Steal(PyFloat_FromDouble(end_time));
    const PyRef checked = deadline ? CallMethod(AsObj(self), "__CheckWholeFiles", {deadline.get()}) : PyRef();
    const int truth = checked ? PyObject_IsTrue(checked.get()) : -1;
    if (truth) return truth < 0 ? -1 : 0;
  }
  Q* const queue = PlannerQueue(self);
  if (!queue) return -1;
  const PyRef item = PyRef::Steal(First(queue));
  if (!item) return -1;
  if (item.get() == Py_None) return 0;
  PyObject* field[4];
  for (Py_ssize_t i = 0; i < 4; ++i) {
    field[i] = ItemField(item.get(), i);
    if (!field[i]) return -1;
  }
  PyObject* const loc = field[0];
  if (loc == Py_None) return 0;
  const int dropped = DropPastDerivedScans(self, queue, item.get(), field);
  if (dropped) return dropped;  // 1 goes on to the next request, -1 fails
  double wait = 0;
  int recent = TooRecent(self, loc, field[1], field[2], now, &wait);
  if (recent > 0) recent = WhenRecent(self, queue, field);
  if (recent < 0) return -1;
  if (recent == kServeLater) return ServeLater(self, queue, field) < 0 ? -1 : 1;
  if (recent) {
    const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, field[1], field[2]));
    if (!triple || Log(self, "Skipping scan because last scan is too recent: %r", {triple.get()}) < 0) return -1;
    return SetAsideTooRecent(self, queue, item.get(), wait) < 0 ? -1 : 0;
  }
  const int python = IsPython(self, loc);
  if (python < 0) return -1;
  if (!python) {
    const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, field[1], field[2]));
    if (!triple || RemoveScanTriple(queue, triple.get(), field[3]) < 0) return -1;
    return 1;
  }
  vorn::SetRef(self->fActiveLoc, vorn::NewRef(loc));
  const PyRef unfinished = PyRef::Steal(Ops(self)->_DoSingleScan(self, item.get(), end_time));
  if (!unfinished) {
    DropFailedRequest(self, item.get(), loc, field[1], field[2], field[3]);
    return SkipFailedScan(self, loc);
  }
  const int truth = PyObject_IsTrue(unfinished.get());
  if (truth) return truth < 0 ? -1 : 0;
  return RecordCompletion(self, queue, item.get(), loc, field[1], field[2], now) < 0 ? -1 : 1;
}

// The scan operation a request goes to: a new reference, or nullptr.
// A derived request is done unscanned (*unscanned set) while the builtins'
// location is unknown or nestsweep has no scanner for it.
PyObject* Dispatch(P* self, PyObject* item, double end_time, bool* unscanned) {
  *unscanned = false;
  PyObject* const loc = ItemField(item, 0);
  PyObject* const scope_name = loc ? ItemField(item, 1) : nullptr;
  PyObject* const scan_name = scope_name ? ItemField(item, 2) : nullptr;
  const PyRef primary = scan_name ? Attr(self->fAnaMgr, "fPrimaryScanName") : PyRef();
  if (!primary) return nullptr;
  const int is_primary = Same(scan_name, primary.get());
  if (is_primary < 0) return nullptr;
  if (!is_primary) {
    const PyRef loc_cache = Attr(self->_fInfoCache, "fLocCache");
    const PyRef builtins = loc_cache ? CallMethod(loc_cache.get(), "GetBuiltinLoc", {}) : PyRef();
    if (!builtins) return nullptr;
    if (builtins.get() == Py_None) {
      *unscanned = true;
      Py_RETURN_FALSE;
    }
  }
  const int whole = Same(scope_name, gState->wildcard.get());
  if (whole < 0) return nullptr;
  if (!is_primary) {
    PyObject* const nestsweep = ImportedModule("nestsweep");
    const int has = nestsweep ? PyObject_HasAttrString(nestsweep, whole ? "CWholeFileSecondaryScanner"
                                                                         : "CSingleScopeSecondaryScanner")
                              : -1;
    if (has < 0) return nullptr;
    if (!has) {
      *unscanned = true;
      Py_RETURN_FALSE;
    }
  }
  const PlannerOps* const ops = Ops(self);
  if (is_primary) {
    return whole ? ops->DoPrimaryWholeFileScan(self, item, end_time)
                 : ops->DoPrimarySingleScopeScan(self, item, end_time);
  }
  return whole ? ops->DoSecondaryWholeFileScan(self, loc, end_time)
               : ops->DoSecondarySingleScopeScan(self, loc, scope_name, end_time);
}

}  // namespace

int ScopesMayMark(P* self, PyObject* loc, PyObject* scan_name) {
  const int owes = OwesWholeScan(self, loc, scan_name);
  const int changed = owes == 0 ? ChangedSinceMet(self, loc) : owes;
  return changed < 0 ? -1 : !changed;
}

int OwesWholeScan(P* self, PyObject* loc, PyObject* scan_name) {
  PyObject* const owed = OwedScans(self, loc);
  if (!owed) return PyErr_Occurred() ? -1 : 0;
  const PyRef held = PyRef::Borrow(owed);
  return PySet_Contains(owed, scan_name);
}

int NoteOwedWholeScans(P* self, PyObject* loc, PyObject* scans_done) {
  const PyRef primary = Attr(self->fAnaMgr, "fPrimaryScanName");
  const PyRef derived = primary ? Attr(self->fAnaMgr, "fDerivedScanName") : PyRef();
  const PyRef owed = derived ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!owed) return -1;
  const int has_primary = scans_done == Py_None ? 0 : ScanDone(scans_done, primary.get());
  const int has_derived = has_primary <= 0 ? 0 : ScanDone(scans_done, derived.get());
  if (has_primary < 0 || has_derived < 0) return -1;
  // Without its primary scan, a file lacks its derived one too.
  if (!has_primary && PySet_Add(owed.get(), primary.get()) < 0) return -1;
  if (!has_derived && PySet_Add(owed.get(), derived.get()) < 0) return -1;
  if (PySet_GET_SIZE(owed.get()) > 0) return PyObject_SetItem(self->owed_whole_scans, loc, owed.get());
  return DropEntry(self->owed_whole_scans, loc);
}

PyObject* GetAnalysis(P* self, PyObject* loc, PyObject* create) {
  const PyRef analysis = CallMethod(self->fCacheMgr, "GetAnalysis", {loc, create});
  PyObject* const module = analysis ? ImportedModule("analysis") : nullptr;
  const PyRef cls = module ? Attr(module, "CZoReziveAnalysis") : PyRef();
  if (!cls) return nullptr;
  const int is_source = PyObject_IsInstance(analysis.get(), cls.get());
  if (is_source < 0) return nullptr;
  return is_source ? analysis.NewRef() : vorn::NewNone();
}

PyObject* DoScans(P* self, double end_time) {
  if (self->fWaitingForRemote) Py_RETURN_NONE;
  if (!self->_fAllBasicModuleQueued) {
    const PyRef queued = PyRef::Steal(Ops(self)->_QueueBasicModules(self, end_time));
    if (!queued) return nullptr;
  }
  double now = _quickpath_api::GetNowTime();
  while (now < end_time) {
    const int go_on = OneTurn(self, end_time, now);
    if (go_on < 0) return nullptr;
    if (!go_on) break;
    now = _quickpath_api::GetNowTime();
  }
  Py_RETURN_NONE;
}

PyObject* DoSingleScan(P* self, PyObject* scan_item, double end_time) {
  vorn::SetRef(self->fActiveScanItem, vorn::NewRef(scan_item));
  bool unscanned = false;
  const PyRef result = PyRef::Steal(Dispatch(self, scan_item, end_time, &unscanned));
  vorn::SetRef(self->fActiveScanItem, vorn::NewNone());
  if (!result) return nullptr;
  const int unfinished = PyObject_IsTrue(result.get());
  if (unfinished) return unfinished < 0 ? nullptr : vorn::NewRef(Py_True);
  PyObject* const loc = ItemField(scan_item, 0);
  PyObject* const scope_name = ItemField(scan_item, 1);
  PyObject* const scan_name = ItemField(scan_item, 2);
  if (unscanned) Py_RETURN_FALSE;
  const PyRef finished = CallMethod(self->_fInfoCache, "FinishedWithScans", {loc, scope_name, scan_name});
  const PyRef triple = finished ? PyRef::Steal(PyTuple_Pack(3, loc, scope_name, scan_name)) : PyRef();
  const PyRef count = triple ? PyRef::Steal(PyObject_GetItem(self->_fScanTripleCompletedCount, triple.get())) : PyRef();
  const PyRef one = count ? PyRef::Steal(PyLong_FromLong(1)) : PyRef();
  const PyRef more = one ? PyRef::Steal(PyNumber_Add(count.get(), one.get())) : PyRef();
  if (!more || PyObject_SetItem(self->_fScanTripleCompletedCount, triple.get(), more.get()) < 0) return nullptr;
  Py_RETURN_FALSE;
}

// ---- the wait for a scanner's data ----

namespace {

// state: (planner, scan item, [handler record or None]).
PyObject* CbStateChange(PyObject* state, PyObject* /*scanner*/) {
  P* const self = vorn::As<P>(PyTuple_GET_ITEM(state, 0));
  PyObject* const item = PyTuple_GET_ITEM(state, 1);
  PyObject* const holder = PyTuple_GET_ITEM(state, 2);
  Q* const queue = PlannerQueue(self);
  const PyRef back = queue ? PyRef::Steal(FinishedWaitingForData(queue, item)) : PyRef();
  const PyRef scheduled = back ? PyRef::Steal(ScheduleIdle(self)) : PyRef();
  if (!scheduled) return nullptr;
  const PyRef record = PyRef::Borrow(PyList_GET_ITEM(holder, 0));
  const PyRef scanner = PyRef::Borrow(PyList_GET_ITEM(holder, 1));
  if (record.get() == Py_None) Py_RETURN_NONE;
  if (PyList_SetItem(holder, 0, vorn::NewNone()) < 0 || PyList_SetItem(holder, 1, vorn::NewNone()) < 0) return nullptr;
  const PyRef done = CallMethod(scanner.get(), "disconnect", {record.get()});
  if (!done) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kStateChangeDef = {"cb_state_change", reinterpret_cast<PyCFunction>(CbStateChange), METH_O,
                               "Puts the waiting request back in its queue."};

}  // namespace

PyObject* WaitForScannerToBeReady(P* self, PyObject* scanner, PyObject* scan_item) {
  Q* const queue = PlannerQueue(self);
  const PyRef waiting = queue ? PyRef::Steal(StartWaitingForData(queue, scan_item)) : PyRef();
  // holder: [handler record, scanner], both None until connected.
  const PyRef holder = waiting ? PyRef::Steal(Py_BuildValue("[OO]", Py_None, Py_None)) : PyRef();
  const PyRef state = holder ? PyRef::Steal(PyTuple_Pack(3, AsObj(self), scan_item, holder.get())) : PyRef();
  const PyRef handler = state ? Closure(&kStateChangeDef, state.get()) : PyRef();
  const PyRef signal = handler ? vorn::Interned("scan-state-changed") : PyRef();
  const PyRef record =
      signal ? CallMethod(scanner, "connect_while_alive", {signal.get(), handler.get(), AsObj(self)}) : PyRef();
  if (!record) return nullptr;
  if (PyList_SetItem(holder.get(), 0, record.NewRef()) < 0) return nullptr;
  if (PyList_SetItem(holder.get(), 1, vorn::NewRef(scanner)) < 0) return nullptr;
  Py_RETURN_NONE;
}

namespace {

constexpr vorn::Params kGetAnalysisParams{"__GetAnalysis", {"loc", "create"}};
constexpr vorn::Params kDoScansParams{"__DoScans", {"end_time"}};
constexpr vorn::Params kSingleParams{"_DoSingleScan", {"scan_item", "end_time"}};
constexpr vorn::Params kWaitParams{"_WaitForScannerToBeReady", {"scanner", "scan_item"}};

PyObject* PyGetAnalysis(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kGetAnalysisParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(self)->GetAnalysis(self, arg[0], arg[1]);
}

PyObject* PyDoScans(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  double end_time = 0;
  if (!kDoScansParams.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[0], &end_time)) return nullptr;
  return Ops(self)->DoScans(self, end_time);
}

PyObject* PySingle(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  double end_time = 0;
  if (!kSingleParams.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[1], &end_time)) return nullptr;
  return Ops(self)->_DoSingleScan(self, arg[0], end_time);
}

PyObject* PyWait(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kWaitParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return WaitForScannerToBeReady(self, arg[0], arg[1]);
}

}  // namespace

PyMethodDef kScanLoopRows[] = {
    vorn::Method<&PyGetAnalysis>(kGetAnalysisParams, "The file's analysis object, or None."),
    vorn::Method<&PyDoScans>(kDoScansParams, "Runs queued scans until end_time."),
    vorn::Method<&PySingle>(kSingleParams, "Runs one request; true while unfinished."),
    vorn::Method<&PyWait>(kWaitParams, "Parks the request until its scanner's state changes."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
