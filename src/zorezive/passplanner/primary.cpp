// The primary scans of one scope and of a whole file, kept across slices,
// and the follow-ups a finished scan queues: its derived scan, the modules
// it imports, the file's other locations and a class's instance scope.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/scans.h"

namespace zorezive::passplanner {

namespace {

// namefacts.<fn>(arg), a new reference.
PyRef CallNamefacts(const char* fn, PyObject* arg) {
  // A failed lookup leaves its Python exception set and falls through to the empty reference, so
  // callers test only the result.
  const PyRef callable = Namefacts(fn);
  return callable ? PyRef::Steal(PyObject_CallOneArg(callable.get(), arg)) : PyRef();
}

// The pairs list [(loc, scope_name)], a new reference.
PyRef OnePair(PyObject* loc, PyObject* scope_name) {
  // The O format takes its own reference to each object, so the caller's borrowed loc and
  // scope_name stay the caller's to manage.
  return PyRef::Steal(Py_BuildValue("[(OO)]", loc, scope_name));
}

// Removes key from map, giving the value it held (a new reference, None when
// absent); empty with an error.
PyRef PopKey(PyObject* map, PyObject* key) {
  PyObject* const held = PyDict_GetItemWithError(map, key);
  // The lookup gives null both for a missing key and for a failed hash or comparison, and only the
  // pending exception tells them apart. A missing key yields None, which still tests as success in
  // the callers.
  if (!held) return PyErr_Occurred() ? PyRef() : PyRef::Borrow(Py_None);
  // The dict may hold the last reference to the value, so one is taken before the entry is
  // deleted. Deleting first could leave the returned pointer dangling.
  const PyRef value = PyRef::Borrow(held);
  if (PyDict_DelItem(map, key) < 0) return PyRef();
  return value;
}

// The import and from-import parts of the record's type_equivs, in order.
PyRef ImportParts(PyObject* info) {
  // Each step of this chain runs only if the one before it gave a value. The first failure
  // therefore makes all later references empty, and the single test of prefixes below reports it
  // with its exception intact.
  const PyRef parts = PyRef::Steal(PyList_New(0));
  const PyRef equivs = parts ? Attr(info, "type_equivs") : PyRef();
  const PyRef values = equivs ? CallMethod(equivs.get(), "values", {}) : PyRef();
  const PyRef iter = values ? PyRef::Steal(PyObject_GetIter(values.get())) : PyRef();
  const PyRef split = iter ? Namefacts("NonNestedSplit") : PyRef();
  const PyRef import_prefix = split ? Namefacts("kImportPrefix") : PyRef();
  const PyRef from_prefix = import_prefix ? Namefacts("kFromImportPrefix") : PyRef();
  const PyRef semicolon = from_prefix ? PyRef::Steal(PyBytes_FromString(";")) : PyRef();
  const PyRef prefixes = semicolon ? PyRef::Steal(PyTuple_Pack(2, import_prefix.get(), from_prefix.get())) : PyRef();
  if (!prefixes) return PyRef();
  while (const PyRef ibytes = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef pieces = PyRef::Steal(PyObject_CallFunctionObjArgs(split.get(), ibytes.get(), semicolon.get(), nullptr));
    const PyRef each = pieces ? PyRef::Steal(PyObject_GetIter(pieces.get())) : PyRef();
    if (!each) return PyRef();
    while (const PyRef part = PyRef::Steal(PyIter_Next(each.get()))) {
      // startswith accepts a tuple, so one call tests both prefixes. A part that matches neither
      // is skipped, and matching parts keep the order in which type_equivs yields them.
      const PyRef starts = CallMethod(part.get(), "startswith", {prefixes.get()});
      const int truth = starts ? PyObject_IsTrue(starts.get()) : -1;
      if (truth < 0 || (truth && PyList_Append(parts.get(), part.get()) < 0)) return PyRef();
    }
    // PyIter_Next returns null at the end and on an error alike, so the pending exception is
    // checked after the inner loop as well as after the outer one. Without this check the outer
    // loop would call into Python with an exception set.
    if (PyErr_Occurred()) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return parts;
}

// The instance scope to queue after a changed record, or None.
PyRef InstanceName(PyObject* scanner, PyObject* scope_name) {
  const PyRef scope_def = Attr(scanner, "fScopeDef");
  // This returns either the empty reference of a failed read, with its error, or None for a
  // scanner without a scope definition. The caller needs the two kept apart, as None only means
  // that no instance scope is queued.
  if (!scope_def || scope_def.get() == Py_None) return scope_def;
  const PyRef type = Attr(scope_def.get(), "fType");
  PyObject* const stanza = type ? ImportedModule("stanza") : nullptr;
  const PyRef class_def = stanza ? Attr(stanza, "kClassDef") : PyRef();
  const int is_class = class_def ? Same(type.get(), class_def.get()) : -1;
  if (is_class < 0) return PyRef();
  // A class scope leads to its own instance scope. A scope that is not a class but has a
  // containing class definition leads to the instance scope of its parent scope, so a changed
  // method has the instance scope of its class queued. Any other scope gives None.
  if (is_class) return CallNamefacts("GetInstanceNameForClass", scope_name);
  const PyRef containing = Attr(scanner, "fContainingClassDef");
  if (!containing || containing.get() == Py_None) return containing;
  const PyRef parent = CallNamefacts("ParentScopeName", scope_name);
  return parent ? CallNamefacts("GetInstanceNameForClass", parent.get()) : PyRef();
}

// Files the scope among the location's incomplete scans, or takes it out,
// as the scan's record says: 0, or -1.
int NoteIncomplete(P* self, PyObject* loc, PyObject* scope_name, PyObject* info) {
  const PyRef incomplete = Attr(info, "incomplete");
  if (!incomplete || Log(self, "  .incomplete = %s", {incomplete.get()}) < 0) return -1;
  const int truth = PyObject_IsTrue(incomplete.get());
  if (truth < 0) return -1;
  PyObject* const by_loc = self->_fIncompleteScansByLoc;
  if (truth) {
    // The map is a default dict, so this lookup also creates the set for a location that has none
    // yet. The set is shared with the map, and adding to it is enough to record the scope.
    const PyRef scopes = PyRef::Steal(PyObject_GetItem(by_loc, loc));
    return scopes ? PySet_Add(scopes.get(), scope_name) : -1;
  }
  // Membership is tested first because subscripting the default dict would insert an empty set for
  // a location with nothing incomplete. An absent location returns 0 here and a failed test
  // returns -1.
  const int known = PySequence_Contains(by_loc, loc);
  if (known <= 0) return known;
  const PyRef scopes = PyRef::Steal(PyObject_GetItem(by_loc, loc));
  if (!scopes || PySet_Discard(scopes.get(), scope_name) < 0) return -1;
  // The entry goes with its last scope. If the set held only this scope, discarding it leaves size
  // 0 and the location is removed, so a present key stands for at least one incomplete scope.
  if (PyObject_Size(scopes.get()) == 0 && PyObject_DelItem(by_loc, loc) < 0) return -1;
  return 0;
}

// The file's derived scan is asked for again: it is not done for the file
// until it has run, so that a run ended first leaves it to the next run's
// freshness check. 0 or -1.
int MarkDerivedScanOwed(P* self, PyObject* loc) {
  const PyRef derived = Attr(self->fAnaMgr, "fDerivedScanName");
  return derived && CallMethod(self->_fInfoCache, "ChangeScansDone", {loc, derived.get(), Py_False}) ? 0 : -1;
}

// After a changed record: queues the modules it imports, the derived scans
// of the scope and the primary scan of its instance scope: 0, or -1.
int QueueScopeFollowUps(P* self, PyObject* scanner, PyObject* loc, PyObject* scope_name, PyObject* priority,
                        PyObject* info) {
  // A scanner may end without a record. There are then no imports to follow, but the derived scan
  // and the instance scope below are still queued.
  if (info != Py_None) {
    const PyRef parts = ImportParts(info);
    if (!parts) return -1;
    if (PyList_GET_SIZE(parts.get()) > 0) {
      const PyRef dir = ParentDir(loc);
      const PyRef queued = dir ? PyRef::Steal(AddImportEquivsToQueue(self, parts.get(), dir.get(), priority)) : PyRef();
      if (!queued) return -1;
    }
  }
  const PyRef pair = OnePair(loc, scope_name);
  // The derived request is queued before the instance scope is worked out, so a scope that belongs
  // to no class still gets its derived scan.
  const PyRef derived = pair ? PyRef::Steal(Ops(self)->AddPairsToSecondaryQueue(self, pair.get(), 0, Py_None))
                             : PyRef();
  const PyRef instance = derived ? InstanceName(scanner, scope_name) : PyRef();
  if (!instance) return -1;
  // None means the scope neither is a class nor lies in one, which is a normal end and not a
  // failure.
  if (instance.get() == Py_None) return 0;
  const PyRef instance_pair = OnePair(loc, instance.get());
  const PyRef queued =
      instance_pair ? PyRef::Steal(Ops(self)->AddPairsToPrimaryQueue(self, instance_pair.get(), 1, Py_None)) : PyRef();
  return queued ? 0 : -1;
}

// A new reference to the scanner for key in map, made by make() when none.
template <typename Make>
PyRef ScannerFor(PyObject* map, PyObject* key, Make make, bool* created) {
  // The map is what carries a scanner from one slice to the next. Whoever finishes the scan must
  // remove the key, or the next request for it would be handed the finished scanner.
  PyObject* const held = PyDict_GetItemWithError(map, key);
  *created = false;
  // The caller gets its own reference besides the map's, so the scanner stays alive after the scan
  // functions pop it from the map.
  if (held) return PyRef::Borrow(held);
  if (PyErr_Occurred()) return PyRef();
  // make runs only for a key not yet held. If it fails, the map is left without an entry and
  // created stays false, so a later request starts anew.
  const PyRef scanner = make();
  if (!scanner || PyDict_SetItem(map, key, scanner.get()) < 0) return PyRef();
  *created = true;
  return scanner;
}

}  // namespace

// The name is read from the module at each call and not cached, so a value replaced in namefacts
// takes effect at the next use. An unavailable module gives an empty reference.
PyRef Namefacts(const char* name) {
  PyObject* const module = ImportedModule("namefacts");
  return module ? Attr(module, name) : PyRef();
}

int PrintWith(const char* text, PyObject* value) {
  PyObject* const builtins = PyEval_GetBuiltins();
  PyObject* const print = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;
  const PyRef message = PyRef::Steal(PyUnicode_FromString(text));
  if (!print || !message) return -1;
  // The text and the value go to print as two arguments, so print converts the value and puts its
  // separator between them. The text is not a format string.
  const PyRef done = PyRef::Steal(PyObject_CallFunctionObjArgs(print, message.get(), value, nullptr));
  return done ? 0 : -1;
}

// Runs one slice of a scanner: the deadline goes to its Scan method as a Python float, and the
// result is classified into state. Callers may read state only when the returned reference is not
// empty, since an earlier failure returns before it is filled in.
PyRef RunScan(PyObject* scanner, double end_time, ScanState* state) {
  const PyRef deadline = PyRef::Steal(PyFloat_FromDouble(end_time));
  const PyRef result = deadline ? CallMethod(scanner, "Scan", {deadline.get()}) : PyRef();
  if (!result || !ClassifyState(result.get(), state)) return PyRef();
  return result;
}

// Runs one slice of a scope's primary scan. True means there is more to do, False that the request
// is done, and null an error. A scan needing three slices makes its scanner in the first, returns
// True, True and then False, and saves its record only in the third. The location, scope name and
// priority are fields 0, 1 and 3 of scan_item.
PyObject* DoPrimarySingleScopeScan(P* self, PyObject* scan_item, double end_time) {
  PyObject* const loc = ItemField(scan_item, 0);
  PyObject* const scope_name = loc ? ItemField(scan_item, 1) : nullptr;
  PyObject* const priority = scope_name ? ItemField(scan_item, 3) : nullptr;
  const PyRef instance = priority ? CallNamefacts("IsInstanceScope", scope_name) : PyRef();
  const int is_instance = instance ? PyObject_IsTrue(instance.get()) : -1;
  if (is_instance < 0) return nullptr;
  // An instance scope is built without a scanner, so it never enters the map of active scans and
  // is done in this one call.
  if (is_instance) {
    const PyRef built = PyRef::Steal(Ops(self)->BuildInstanceScopeNoScanning(self, loc, scope_name, end_time));
    if (!built) return nullptr;
    Py_RETURN_FALSE;
  }
  // The location and scope name together form the key, so two scopes of one file can be under way
  // at once, each with its own scanner.
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  if (!key) return nullptr;
  PyObject* const map = self->fActivePrimarySingleNestsweeps;
  bool created = false;
  const PyRef scanner = ScannerFor(
      map, key.get(),
      [&]() -> PyRef {
        // This runs only when a new scanner is needed. An analysis that exists is brought up to
        // date from its cache before the scanner is constructed, and None simply skips that step.
        // Later slices continue with the scanner already made and do not repeat the update.
        const PyRef ana = PyRef::Steal(Ops(self)->GetAnalysis(self, loc, Py_False));
        if (!ana) return PyRef();
        if (ana.get() != Py_None && !CallMethod(ana.get(), "UpdateFromCache", {})) return PyRef();
        const PyRef cls = Nestsweep("CSingleScopePrimaryScanner");
        return cls ? PyRef::Steal(PyObject_CallFunctionObjArgs(cls.get(), loc, scope_name, nullptr)) : PyRef();
      },
      &created);
  if (!scanner) return nullptr;
  // created is true only in the first slice, so a scan spread over many slices logs its start
  // once.
  if (created && Log(self, "starting primary scope scan: scope=%r, file=%r", {scope_name, loc}) < 0) return nullptr;
  ScanState state;
  if (!RunScan(scanner.get(), end_time, &state)) return nullptr;
  // A waiting scanner stays in the map and is registered together with its scan item. The request
  // still counts as unfinished, so the answer is True.
  if (state == ScanState::kWaiting) {
    const PyRef waiting = PyRef::Steal(WaitForScannerToBeReady(self, scanner.get(), scan_item));
    return waiting ? vorn::NewRef(Py_True) : nullptr;
  }
  if (state != ScanState::kFinished && state != ScanState::kAbandoned) Py_RETURN_TRUE;
  // The scanner leaves the map before anything is saved or queued. If a later step fails, the next
  // request for this scope makes a new scanner instead of resuming one that has already ended.
  if (!PopKey(map, key.get())) return nullptr;
  OwnedScanner owned(scanner.get());
  // An abandoned scan is saved here just like a finished one, unlike in the whole-file scan, which
  // stops early when abandoned.
  const PyRef changed = CallMethod(scanner.get(), "SaveToInfoCache", {Py_False});
  if (!changed) return nullptr;
  if (Log(self, "finished primary scope scan: scope=%r, file=%r, changed=%s", {scope_name, loc, changed.get()}) < 0) {
    return nullptr;
  }
  const PyRef info = Attr(scanner.get(), "fInfo");
  // The incomplete scans are brought up to date even when the record did not change, because a
  // scope may have become complete or incomplete all the same. Without a record there is nothing
  // to note.
  if (!info || (info.get() != Py_None && NoteIncomplete(self, loc, scope_name, info.get()) < 0)) return nullptr;
  const int did_change = PyObject_IsTrue(changed.get());
  // Only a changed record queues further scans. An unchanged one ends the chain here, which keeps
  // scopes from requeuing each other when nothing new was learned.
  if (did_change < 0 ||
      (did_change && QueueScopeFollowUps(self, scanner.get(), loc, scope_name, priority, info.get()) < 0)) {
    return nullptr;
  }
  // The scanner is destroyed last because the follow-ups above still read fScopeDef and
  // fContainingClassDef from it. The explicit call lets a failure in the destruction reach the
  // caller.
  if (owned.Destroy() < 0) return nullptr;
  Py_RETURN_FALSE;
}

// Runs one slice of a file's primary scan, with the same True, False and null results as the
// single-scope scan. The follow-ups are queued only in the slice that finishes, and they draw on
// the info cache and the analysis factory, not on the scanner.
PyObject* DoPrimaryWholeFileScan(P* self, PyObject* scan_item, double end_time) {
  PyObject* const loc = ItemField(scan_item, 0);
  PyObject* const priority = loc ? ItemField(scan_item, 3) : nullptr;
  // The manager is needed only after the scan, but it is fetched first so that a failure to get it
  // shows before any scanning is done.
  const PyRef mgr = priority ? Attr(self->fSingletons, "fAnalysisMgr") : PyRef();
  if (!mgr) return nullptr;
  PyObject* const map = self->fActivePrimaryWholeFileScanners;
  bool created = false;
  const PyRef scanner = ScannerFor(
      map, loc,
      [&]() -> PyRef {
        const PyRef cls = Nestsweep("CWholeFilePrimaryScanner");
        return cls ? PyRef::Steal(PyObject_CallOneArg(cls.get(), loc)) : PyRef();
      },
      &created);
  if (!scanner) return nullptr;
  if (created && Log(self, "Starting primary whole file scan: %r", {loc}) < 0) return nullptr;
  ScanState state;
  if (!RunScan(scanner.get(), end_time, &state)) return nullptr;
  if (state == ScanState::kWaiting) {
    const PyRef waiting = PyRef::Steal(WaitForScannerToBeReady(self, scanner.get(), scan_item));
    return waiting ? vorn::NewRef(Py_True) : nullptr;
  }
  // Whatever is neither finished nor abandoned leaves the scanner in the map, and the next call
  // with this location resumes it.
  if (state != ScanState::kFinished && state != ScanState::kAbandoned) Py_RETURN_TRUE;
  if (Log(self, "Finished primary whole file scan: %r", {loc}) < 0) return nullptr;
  if (!PopKey(map, loc)) return nullptr;
  OwnedScanner owned(scanner.get());
  // Nothing below uses the scanner, so it can go before the imports are collected.
  if (owned.Destroy() < 0) return nullptr;
  // An abandoned scan counts as done but queues nothing: no imports, no other locations and no
  // derived scan, and the derived scan's mark is left as it was.
  if (state == ScanState::kAbandoned) Py_RETURN_FALSE;
  const PyRef locs = PyRef::Steal(Py_BuildValue("[O]", loc));
  const PyRef imports = locs ? CallMethod(self->_fInfoCache, "GetAllImports", {locs.get()}) : PyRef();
  const PyRef iter = imports ? PyRef::Steal(PyObject_GetIter(imports.get())) : PyRef();
  const PyRef equivs = iter ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!equivs) return nullptr;
  while (const PyRef record = PyRef::Steal(PyIter_Next(iter.get()))) {
    const Py_ssize_t n = PyObject_Size(record.get());
    // The import text is the last field of each record, whatever the record's length: of three
    // fields, the one at index 2 is taken.
    const PyRef last = n > 0 ? PyRef::Steal(PySequence_GetItem(record.get(), n - 1)) : PyRef();
    if (!last || PyList_Append(equivs.get(), last.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  const PyRef dir = ParentDir(loc);
  const PyRef followed = dir ? PyRef::Steal(AddImportEquivsToQueue(self, equivs.get(), dir.get(), priority)) : PyRef();
  const PyRef factory = followed ? Attr(mgr.get(), "fAnalysisFactory") : PyRef();
  const PyRef others = factory ? CallMethod(factory.get(), "GetSecondaryLocations", {loc}) : PyRef();
  const int any = others ? PyObject_IsTrue(others.get()) : -1;
  if (any < 0) return nullptr;
  // The other locations get whole-file primary scans at the priority of this request. With none,
  // the queue is not touched.
  if (any) {
    const PyRef pairs = PyRef::Steal(PyList_New(0));
    const PyRef each = pairs ? PyRef::Steal(PyObject_GetIter(others.get())) : PyRef();
    if (!each) return nullptr;
    while (const PyRef other = PyRef::Steal(PyIter_Next(each.get()))) {
      // The wildcard in place of a scope name makes the pair a request for the whole file.
      const PyRef pair = PyRef::Steal(PyTuple_Pack(2, other.get(), gState->wildcard.get()));
      if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    const PyRef queued = PyRef::Steal(Ops(self)->AddPairsToPrimaryQueue(self, pairs.get(), 1, priority));
    if (!queued) return nullptr;
  }
  // The file's derived records rest on the primary ones just made. A mark
  // left by a derived scan that ran before this one (asked for first, it
  // found no primary records and derived nothing) would be written with
  // this scan's mark, and a run ended before the derived scan came round
  // again would leave the file without its derived records for good.
  if (MarkDerivedScanOwed(self, loc) < 0) return nullptr;
  // The derived scan is queued only after its mark was cleared above. If queuing fails or the run
  // ends first, the cleared mark still shows that the scan is owed.
  const PyRef pair = OnePair(loc, gState->wildcard.get());
  const PyRef derived = pair ? PyRef::Steal(Ops(self)->AddPairsToSecondaryQueue(self, pair.get(), 1, priority))
                             : PyRef();
  if (!derived) return nullptr;
  Py_RETURN_FALSE;
}

// ---- the derived scans ----

namespace {

// The secondary scanner class, or None when nestsweep has none: a derived
// request is then done unscanned, as when the builtins are unknown.
PyRef SecondaryClass(const char* name) {
  PyObject* const module = ImportedModule("nestsweep");
  if (!module) return PyRef();
  PyRef cls = Attr(module, name);
  // Only a missing attribute is turned into None. Any other error from the lookup stays set and is
  // returned as an empty reference, so a real failure is not taken for an absent scanner.
  if (!cls && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return PyRef::Borrow(Py_None);
  }
  return cls;
}

}  // namespace

// Runs one slice of a file's derived scan. It takes the location itself and not a scan item, and
// it queues nothing on finishing. A waiting scanner has no branch of its own here: like any
// unfinished one it stays in the map and the result is True.
PyObject* DoSecondaryWholeFileScan(P* self, PyObject* loc, double end_time) {
  const PyRef cls = SecondaryClass("CWholeFileSecondaryScanner");
  if (!cls) return nullptr;
  if (cls.get() == Py_None) Py_RETURN_FALSE;
  PyObject* const map = self->fActiveSecondaryWholeFileScanners;
  bool created = false;
  const PyRef scanner = ScannerFor(
      map, loc,
      [&]() -> PyRef {
        return PyRef::Steal(PyObject_CallFunctionObjArgs(cls.get(), loc, self->fLog, nullptr));
      },
      &created);
  if (!scanner) return nullptr;
  if (created && Log(self, "Starting secondary whole file scan: %r", {loc}) < 0) return nullptr;
  ScanState state;
  if (!RunScan(scanner.get(), end_time, &state)) return nullptr;
  if (state != ScanState::kFinished && state != ScanState::kAbandoned) Py_RETURN_TRUE;
  if (Log(self, "Finished secondary whole file scan: %r", {loc}) < 0) return nullptr;
  if (!PopKey(map, loc)) return nullptr;
  OwnedScanner owned(scanner.get());
  // The partial state is taken from the scanner while it still exists, so this must come before
  // Destroy. The wildcard files it under the whole file and not under one scope.
  if (KeepPartialOf(self, loc, gState->wildcard.get(), scanner.get()) < 0) return nullptr;
  if (owned.Destroy() < 0) return nullptr;
  Py_RETURN_FALSE;
}

// Runs one slice of one scope's derived scan, which starts from the scope's primary record and not
// from its location.
PyObject* DoSecondarySingleScopeScan(P* self, PyObject* loc, PyObject* scope_name, double end_time) {
  const PyRef cls = SecondaryClass("CSingleScopeSecondaryScanner");
  if (!cls) return nullptr;
  if (cls.get() == Py_None) Py_RETURN_FALSE;
  const PyRef primary = CallMethod(self->_fInfoCache, "GetNestRecord", {loc, scope_name});
  if (!primary) return nullptr;
  // Without a primary record there is nothing to derive from, so the request is done and no
  // scanner is made.
  if (primary.get() == Py_None) Py_RETURN_FALSE;
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  if (!key) return nullptr;
  PyObject* const map = self->fActiveSecondarySingleNestsweeps;
  bool created = false;
  const PyRef scanner = ScannerFor(
      map, key.get(),
      [&]() -> PyRef {
        // The primary record goes only to a newly made scanner. A later slice looks the record up
        // again, but the scanner goes on with the one it was given.
        return PyRef::Steal(
            PyObject_CallFunctionObjArgs(cls.get(), primary.get(), self->fLog, Py_None, self->fAnaMgr, nullptr));
      },
      &created);
  if (!scanner) return nullptr;
  ScanState state;
  if (!RunScan(scanner.get(), end_time, &state)) return nullptr;
  if (state != ScanState::kFinished && state != ScanState::kAbandoned) Py_RETURN_TRUE;
  OwnedScanner owned(scanner.get());
  const int kept = KeepPartialOf(self, loc, scope_name, scanner.get());
  const int destroyed = owned.Destroy();
  if (kept < 0) return nullptr;
  if (!PopKey(map, key.get()) || destroyed < 0) return nullptr;
  Py_RETURN_FALSE;
}

namespace {

constexpr vorn::Params kPrimarySingleParams{"__DoPrimarySingleScopeScan", {"scan_item", "end_time"}};
constexpr vorn::Params kPrimaryWholeParams{"__DoPrimaryWholeFileScan", {"scan_item", "end_time"}};
constexpr vorn::Params kSecondaryWholeParams{"__DoSecondaryWholeFileScan", {"loc", "end_time"}};
constexpr vorn::Params kSecondarySingleParams{"__DoSecondarySingleScopeScan", {"loc", "scope_name", "end_time"}};

// Adapts a scan function to a Python method: it unpacks the two arguments, converts the second to
// seconds and turns the result into a bool. Fn returns a new reference, which is released here.
template <const auto& Params, PyObject* (*Fn)(P*, PyObject*, double)>
PyObject* Row2(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  double end_time = 0;
  if (!Params.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[1], &end_time)) return nullptr;
  const PyRef result = PyRef::Steal(Fn(self, arg[0], end_time));
  if (!result) return nullptr;
  return PyBool_FromLong(PyObject_IsTrue(result.get()) > 0);
}

// The derived scan of one scope takes three arguments and so does not fit the two-argument
// adapter, but it follows the same steps.
PyObject* RowSecondarySingle(P* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  double end_time = 0;
  if (!kSecondarySingleParams.Unpack(args, nargs, kwnames, arg) || !AsSeconds(arg[2], &end_time)) return nullptr;
  const PyRef result = PyRef::Steal(Ops(self)->DoSecondarySingleScopeScan(self, arg[0], arg[1], end_time));
  if (!result) return nullptr;
  return PyBool_FromLong(PyObject_IsTrue(result.get()) > 0);
}

// These forwarders give the adapter plain functions to take as template arguments. They go through
// Ops, as the queue requests above do, so a call from Python runs whichever function the table
// holds.
PyObject* PrimarySingle(P* self, PyObject* item, double end) { return Ops(self)->DoPrimarySingleScopeScan(self, item, end); }
PyObject* PrimaryWhole(P* self, PyObject* item, double end) { return Ops(self)->DoPrimaryWholeFileScan(self, item, end); }
PyObject* SecondaryWhole(P* self, PyObject* loc, double end) {
  return Ops(self)->DoSecondaryWholeFileScan(self, loc, end);
}

}  // namespace

PyMethodDef kPrimaryRows[] = {
    vorn::Method<&Row2<kPrimarySingleParams, PrimarySingle>>(kPrimarySingleParams, "One scope's primary scan."),
    vorn::Method<&Row2<kPrimaryWholeParams, PrimaryWhole>>(kPrimaryWholeParams, "A whole file's primary scan."),
    vorn::Method<&Row2<kSecondaryWholeParams, SecondaryWhole>>(kSecondaryWholeParams, "A whole file's derived scan."),
    vorn::Method<&RowSecondarySingle>(kSecondarySingleParams, "One scope's derived scan."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
