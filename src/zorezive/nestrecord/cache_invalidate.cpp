// Invalidation of the scans that depended on changed scopes, and the
// secondary files of each file: the road from an edit to the rescans.
#include <Python.h>

#include "common/args.h"
#include "common/attr.h"
#include "common/knownhash.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

NestRecordKeyObject* AsKey(PyObject* key) { return vorn::As<NestRecordKeyObject>(key); }

// The mapping's items as a list of (key, value) tuples. A mapping's own
// items() may give other pairs: they are made tuples, or rejected. Empty on
// error.
PyRef ItemPairs(PyObject* mapping) {
  PyRef items = PyRef::Steal(PyMapping_Items(mapping));
  for (Py_ssize_t i = 0; items && i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(items.get(), i);
    if (PyTuple_Check(item) && PyTuple_GET_SIZE(item) == 2) continue;
    PyObject* const pair = PySequence_Tuple(item);
    if (!pair || PyList_SetItem(items.get(), i, pair) < 0) return PyRef();
    if (PyTuple_GET_SIZE(pair) != 2) {
      PyErr_Format(PyExc_ValueError, "an item of the map has %zd values, not 2", PyTuple_GET_SIZE(pair));
      return PyRef();
    }
  }
  return items;
}

int CheckKey(PyObject* key) {
  if (IsKey(key)) return 0;
  vorn::RaiseExpected("CNestRecordKey", key);
  return -1;
}

// The scan request (scanned location, scanned scope, scan name) that a key's
// scan answers.
PyRef RequestOf(PyObject* key) {
  NestRecordKeyObject* const k = AsKey(key);
  return PyRef::Steal(PyTuple_Pack(3, k->scanned_loc, k->scanned_scope, k->scan_name));
}

// The cache's ChangeScansDone(loc, scan_name, False): the scan no longer
// counts as done for the file.
int MarkScanNotDone(Cache* self, PyObject* loc, PyObject* scan_name) {
  return PyRef::Steal(PyObject_CallMethod(AsObject(self), "ChangeScansDone", "OOO", loc, scan_name, Py_False)) ? 0 : -1;
}

int EmitNeedsScanAdded(Cache* self, PyObject* needs_scan, PyObject* priority) {
  const PyRef args = PyRef::Steal(PyTuple_Pack(3, AsObject(self), needs_scan, priority ? priority : Py_None));
  return args ? Emit(self, gState->signal_needs_scan_added.get(), args.get()) : -1;
}

// Marks the keys and asks again for the scan of each. 0 or -1.
int AddDepKeysToNeedsScan(Cache* self, PyObject* dep_keys, PyObject* needs_scan, PyObject* priority, int emit) {
  if (CheckInitialised(self) < 0) return -1;
  PyRef requests = PyRef::Borrow(needs_scan && needs_scan != Py_None ? needs_scan : nullptr);
  if (!requests && !(requests = PyRef::Steal(PySet_New(nullptr)))) return -1;
  if (CrossOps(self).AddNeedsScanInfoKeySet(self->_fCrossFileData, dep_keys) < 0) return -1;
  const int status = ForEachItem(dep_keys, [&](PyObject* key) {
    if (CheckKey(key) < 0) return -1;
    const PyRef request = RequestOf(key);
    if (!request || PySet_Add(requests.get(), request.get()) < 0) return -1;
    return MarkScanNotDone(self, AsKey(key)->scanned_loc, AsKey(key)->scan_name);
  });
  if (status < 0) return -1;
  return emit ? EmitNeedsScanAdded(self, requests.get(), priority) : 0;
}

// The request of the record's own scan (its scanned file and scope, its
// key's scan name).
PyRef OwnRequest(NestRecordObject* record) {
  return PyRef::Steal(PyTuple_Pack(3, api::RecordScannedLoc(record), api::RecordScannedScope(record), AsKey(record->key)->scan_name));
}

// Assertion: the record's own scan is not among the requests. 0 or -1.
int AssertOwnScanNotRequested(NestRecordObject* record, PyObject* needs_scan) {
  if (!vorn::AssertionsEnabled()) return 0;
  const PyRef request = OwnRequest(record);
  const int found = request ? PySequence_Contains(needs_scan, request.get()) : -1;
  if (found < 0) return -1;
  if (!found) return 0;
  FailAssertion();
  return -1;
}

// Whether dep waits for argument keys (KeepAwaitedArguments: its value
// names them) of which the record holds none: what the record changed is
// not what its scan waits for. 1, 0 or -1.
int AwaitsOtherArguments(Cache* self, NestRecordObject* record, PyObject* dep) {
  const int star = PyObject_RichCompareBool(AsKey(dep)->for_scope, gState->star.get(), Py_EQ);
  if (star <= 0) return star;
  api::ScopeDependantCacheObject* const deps = self->_fCrossFileData->_fDependentScans;
  PyObject* const peeked = PeekInCache(deps, dep);
  if (!peeked) return PyErr_Occurred() ? -1 : 0;
  const PyRef entry = PyRef::Borrow(peeked);
  PyObject* const awaited = PyTuple_GET_ITEM(entry.get(), 0);
  PyObject* const equivs = record->type_equivs;
  if (!PyFrozenSet_CheckExact(awaited)) return 0;
  if (!equivs || !PyDict_Check(equivs)) return 1;
  Py_ssize_t pos = 0;
  PyObject* arg_key;
  Py_hash_t hash;
  while (_PySet_NextEntry(awaited, &pos, &arg_key, &hash)) {
    const int has = PyDict_Contains(equivs, arg_key);
    if (has != 0) return has < 0 ? -1 : 0;
  }
  return 1;
}

// Drops from dep_keys the keys that the record's scan stands for: those of
// the scopes it saw (built as keys of the record's scope), its own key, and
// every key of the same scan of the same scanned scope; and the keys that
// wait for arguments the record does not hold. 1 when keys remain, 0 when
// none does, -1.
int DropKeysNotToScan(Cache* self, NestRecordObject* record, PyObject* dep_keys) {
  NestRecordKeyObject* const key = AsKey(record->key);
  PyObject* const seen = record->scope_seen_dict;
  if (seen && seen != Py_None) {
    if (!PyDict_Check(seen)) {
      vorn::RaiseExpected("dict", seen);
      return -1;
    }
    PyObject *pair, *time;
    Py_ssize_t pos = 0;
    while (PyDict_Next(seen, &pos, &pair, &time)) {
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
        vorn::RaiseExpected("tuple", pair);
        return -1;
      }
      const PyRef seen_key = PyRef::Steal(
          NewKey(api::RecordLoc(record), api::RecordForScope(record), key->scan_name, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)));
      if (!seen_key || PySet_Discard(dep_keys, seen_key.get()) < 0) return -1;
      if (PySet_GET_SIZE(dep_keys) == 0) return 0;
    }
  }
  if (PySet_Discard(dep_keys, record->key) < 0) return -1;
  if (PySet_GET_SIZE(dep_keys) == 0) return 0;
  const PyRef copy = PyRef::Steal(PySequence_List(dep_keys));
  if (!copy) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.get()); ++i) {
    PyObject* const dep = PyList_GET_ITEM(copy.get(), i);
    if (CheckKey(dep) < 0) return -1;
    NestRecordKeyObject* const d = AsKey(dep);
    int same = PyObject_RichCompareBool(d->scan_name, key->scan_name, Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(d->scanned_loc, api::RecordScannedLoc(record), Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(d->scanned_scope, api::RecordScannedScope(record), Py_EQ);
    const int drop = same != 0 ? same : AwaitsOtherArguments(self, record, dep);
    if (drop < 0 || (drop && PySet_Discard(dep_keys, dep) < 0)) return -1;
  }
  return PySet_GET_SIZE(dep_keys) > 0;
}

}  // namespace

int AddPrimaryFileToChangedDict(Cache* self, PyObject* changed) {
  // No file is any file's secondary (a scan's usual case): nothing to add,
  // and a plain dict's items are read without running a script's code.
  PyObject* const reverse = self->_fReverseSecondaryFiles;
  if (PyDict_CheckExact(changed) && PyDict_Check(reverse) && PyDict_GET_SIZE(reverse) == 0) return 0;
  const PyRef items = ItemPairs(changed);  // entries added below are not visited
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(items.get(), i);
    PyObject* const scopes = PyTuple_GET_ITEM(item, 1);
    // Looked up without the default dict making an entry.
    PyObject* const primaries = PyDict_GetItemWithError(self->_fReverseSecondaryFiles, PyTuple_GET_ITEM(item, 0));
    if (!primaries) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    const PyRef held = PyRef::Borrow(primaries);
    const int status = ForEachItem(held.get(), [&](PyObject* primary) {
      const PyRef existing = PyRef::Steal(PyObject_CallMethod(changed, "get", "O", primary));
      if (!existing) return -1;
      if (existing.get() != Py_None) {
        return PyRef::Steal(PyObject_CallMethod(existing.get(), "update", "O", scopes)) ? 0 : -1;
      }
      // A copy: merging another file's scopes into this entry later must
      // not grow the changed file's own set.
      const PyRef own = PyRef::Steal(PySet_New(scopes));
      return own ? PyObject_SetItem(changed, primary, own.get()) : -1;
    });
    if (status < 0) return -1;
  }
  return 0;
}

int MaybeInvalidateDependantScans(Cache* self, PyObject* record, PyObject* dep_keys, PyObject* needs_scan) {
  if (!IsRecord(record)) {
    vorn::RaiseExpected("CNestRecord", record);
    return -1;
  }
  if (!PySet_Check(dep_keys)) {
    vorn::RaiseExpected("set", dep_keys);
    return -1;
  }
  NestRecordObject* const r = vorn::As<NestRecordObject>(record);
  if (vorn::AssertionsEnabled() && AsKey(r->key)->scan_name == Py_None) {
    FailAssertion();
    return -1;
  }
  if (AssertOwnScanNotRequested(r, needs_scan) < 0) return -1;
  const int remain = DropKeysNotToScan(self, r, dep_keys);
  if (remain <= 0) return remain;
  if (AddDepKeysToNeedsScan(self, dep_keys, needs_scan, nullptr, 0) < 0) return -1;
  return AssertOwnScanNotRequested(r, needs_scan);
}

int InvalidateScans(Cache* self, PyObject* changed_keys, int all_scopes, PyObject* needs_scan, PyObject* priority,
                    int emit_needs_scan_added) {
  if (CheckInitialised(self) < 0) return -1;
  PyRef requests = PyRef::Borrow(needs_scan && needs_scan != Py_None ? needs_scan : nullptr);
  if (!requests && !(requests = PyRef::Steal(PySet_New(nullptr)))) return -1;
  const PyRef items = ItemPairs(changed_keys);
  if (!items) return -1;
  const PyRef star = PyRef::Borrow(gState->star.get());
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* const keys = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    if (!PySet_Check(keys)) {
      vorn::RaiseExpected("set", keys);
      return -1;
    }
    if (CrossOps(self).AddNeedsScanInfoKeySet(self->_fCrossFileData, keys) < 0) return -1;
    int status;
    if (!all_scopes) {
      status = ForEachItem(keys, [&](PyObject* key) {
        if (CheckKey(key) < 0) return -1;
        const PyRef request = RequestOf(key);
        if (!request || PySet_Add(requests.get(), request.get()) < 0) return -1;
        return MarkScanNotDone(self, loc, AsKey(key)->scan_name);
      });
    } else {
      // Whole-file scans of every scan name, whatever the keys' scopes.
      status = ForEachItem(self->fScanNames, [&](PyObject* name) {
        const PyRef request = PyRef::Steal(PyTuple_Pack(3, loc, star.get(), name));
        if (!request || PySet_Add(requests.get(), request.get()) < 0) return -1;
        return MarkScanNotDone(self, loc, name);
      });
    }
    if (status < 0) return -1;
  }
  return emit_needs_scan_added ? EmitNeedsScanAdded(self, requests.get(), priority) : 0;
}

namespace {

// The requeue under way: calls that come in while it marks scans not done
// (each mark may make the entry of a file whose stored rows are old too)
// add their requests to it, so that a chain of such files is walked in one
// loop, not in nested calls.
struct RequeueRun {
  Cache* cache;
  PyObject* pending;  // list of requests still to mark
};
RequeueRun* gRequeueRun = nullptr;

class RequeueGuard {
 public:
  explicit RequeueGuard(RequeueRun* run) : outer_(gRequeueRun) { gRequeueRun = run; }
  ~RequeueGuard() { gRequeueRun = outer_; }
  RequeueGuard(const RequeueGuard&) = delete;
  RequeueGuard& operator=(const RequeueGuard&) = delete;

 private:
  RequeueRun* outer_;
};

// The scans of other files whose rows the database holds for the entry's
// file under another time (a list of requests), or None when the database
// keeps no such account.
PyRef ScansIntoFile(Cache* self, Entry* entry) {
  const PyRef db = Database(self);
  if (!db) return PyRef();
  PyRef ask;
  const int has = vorn::LookupOptionalAttr(db.get(), gState->name_scans_into_file.get(), ask);
  if (has <= 0) return has < 0 ? PyRef() : PyRef::Borrow(Py_None);
  const PyRef mtime = PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime));
  const PyRef found = mtime ? PyRef::Steal(PyObject_CallFunctionObjArgs(ask.get(), entry->loc, mtime.get(), nullptr))
                            : PyRef();
  return found ? PyRef::Steal(PySequence_List(found.get())) : PyRef();
}

// Item i of a list of requests, as a (scanned loc, scanned scope, scan
// name) tuple, or nullptr with an error.
PyRef RequestAt(PyObject* list, Py_ssize_t i) {
  PyRef request = PyRef::Steal(PySequence_Tuple(PyList_GET_ITEM(list, i)));
  if (request && PyTuple_GET_SIZE(request.get()) != 3) {
    vorn::RaiseExpected("(scanned location, scanned scope, scan name)", request.get());
    return PyRef();
  }
  return request;
}

// Notes the requests (scans whose rows in the file are under its old time)
// as owed to the file until each finishes. The account is kept by the scan
// (scanned loc, scan name) and then its scope, so that a finished scan,
// on the scan loop's path, settles its requests with a look-up. 0 or -1.
int NoteScansIntoPending(Cache* self, PyObject* loc, PyObject* requests) {
  PyObject* const pending = self->_fScansIntoPending;
  if (!PyDict_Check(pending)) return 0;  // a cache not yet made
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(requests); ++i) {
    const PyRef request = RequestAt(requests, i);
    if (!request) return -1;
    PyObject* const scanned_loc = PyTuple_GET_ITEM(request.get(), 0);
    const PyRef scan = PyRef::Steal(PyTuple_Pack(2, scanned_loc, PyTuple_GET_ITEM(request.get(), 2)));
    const PyRef fresh = scan ? PyRef::Steal(PyDict_New()) : PyRef();
    PyObject* const scopes = fresh ? PyDict_SetDefault(pending, scan.get(), fresh.get()) : nullptr;
    const PyRef files = scopes ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
    PyObject* const owed = files ? PyDict_SetDefault(scopes, PyTuple_GET_ITEM(request.get(), 1), files.get()) : nullptr;
    if (!owed || PySet_Add(owed, loc) < 0) return -1;
  }
  return 0;
}

// The requests the finished scan serves (scope "*": the whole file's, all
// of its scopes) are owed no more. 0 or -1.
int SettleScansIntoPending(Cache* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  PyObject* const pending = self->_fScansIntoPending;
  if (!PyDict_Check(pending) || PyDict_GET_SIZE(pending) == 0) return 0;
  const PyRef scan = PyRef::Steal(PyTuple_Pack(2, loc, scan_name));
  if (!scan) return -1;
  const int whole = PyUnicode_Check(scope_name) && PyUnicode_CompareWithASCIIString(scope_name, "*") == 0;
  if (whole) return vorn::DictDiscard(pending, scan.get()) < 0 ? -1 : 0;
  PyObject* const scopes = PyDict_GetItemWithError(pending, scan.get());
  if (!scopes) return PyErr_Occurred() ? -1 : 0;
  const PyRef held = PyRef::Borrow(scopes);
  if (vorn::DictDiscard(scopes, scope_name) < 0) return -1;
  return PyDict_GET_SIZE(scopes) == 0 && PyDict_DelItem(pending, scan.get()) < 0 ? -1 : 0;
}

// The scans asked again for the file's old rows and not finished yet, as
// (scanned loc, scanned scope, scan name) requests appended to found (when
// given): 1 when there is any, 0 or -1. Walks the account (asked of an
// answer, not on a scan's path).
int ScansIntoPendingFor(Cache* self, PyObject* loc, PyObject* found) {
  PyObject* const pending = self->_fScansIntoPending;
  if (!PyDict_Check(pending)) return 0;
  int any = 0;
  Py_ssize_t pos = 0;
  PyObject *scan, *scopes;
  while (PyDict_Next(pending, &pos, &scan, &scopes)) {
    Py_ssize_t at = 0;
    PyObject *scope, *owed;
    while (PyDict_Next(scopes, &at, &scope, &owed)) {
      const int holds = PySet_Contains(owed, loc);
      if (holds <= 0) {
        if (holds < 0) return -1;
        continue;
      }
      if (!found) return 1;
      any = 1;
      const PyRef request = PyRef::Steal(PyTuple_Pack(3, PyTuple_GET_ITEM(scan, 0), scope, PyTuple_GET_ITEM(scan, 1)));
      if (!request || PyList_Append(found, request.get()) < 0) return -1;
    }
  }
  return any;
}

// Marks each pending request's scan not done for its file and collects it.
int MarkPending(Cache* self, PyObject* pending, PyObject* requests) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pending); ++i) {
    const PyRef request = RequestAt(pending, i);
    if (!request) return -1;
    const int known = PySet_Contains(requests, request.get());
    if (known != 0) {
      if (known < 0) return -1;
      continue;
    }
    if (PySet_Add(requests, request.get()) < 0 ||
        MarkScanNotDone(self, PyTuple_GET_ITEM(request.get(), 0), PyTuple_GET_ITEM(request.get(), 2)) < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int RequeueScansIntoFile(Cache* self, Entry* entry) {
  const PyRef found = ScansIntoFile(self, entry);
  if (!found) return -1;
  if (found.get() == Py_None || PyList_GET_SIZE(found.get()) == 0) return 0;
  if (NoteScansIntoPending(self, entry->loc, found.get()) < 0) return -1;
  if (gRequeueRun && gRequeueRun->cache == self) {
    const Py_ssize_t end = PyList_GET_SIZE(gRequeueRun->pending);
    return PyList_SetSlice(gRequeueRun->pending, end, end, found.get());
  }
  if (LogEnabled(self)) {
    const PyRef args = PyRef::Steal(PyTuple_Pack(2, entry->loc, found.get()));
    if (!args || Log(self, "Scans into %r of rows under another time, asked again: %r", args.get()) < 0) return -1;
  }
  const PyRef requests = PyRef::Steal(PySet_New(nullptr));
  if (!requests) return -1;
  RequeueRun run{self, found.get()};
  {
    const RequeueGuard guard(&run);
    if (MarkPending(self, found.get(), requests.get()) < 0) return -1;
  }
  const PyRef background = PyRef::Steal(PyLong_FromLong(2));
  return background ? EmitNeedsScanAdded(self, requests.get(), background.get()) : -1;
}

namespace {

// The scopes of other files whose rows the database holds from scans of
// the entry's file, stored under a time other than mtime (a list of (loc,
// scope name), empty when the database keeps no such account).
PyRef ScopesDerivedFrom(Cache* self, Entry* entry, double mtime) {
  const PyRef db = Database(self);
  if (!db) return PyRef();
  PyRef ask;
  const int has = vorn::LookupOptionalAttr(db.get(), gState->name_scopes_derived_from.get(), ask);
  if (has <= 0) return has < 0 ? PyRef() : PyRef::Steal(PyList_New(0));
  const PyRef time = PyRef::Steal(PyFloat_FromDouble(mtime));
  const PyRef found =
      time ? PyRef::Steal(PyObject_CallFunctionObjArgs(ask.get(), entry->loc, time.get(), nullptr)) : PyRef();
  return found ? PyRef::Steal(PySequence_List(found.get())) : PyRef();
}

// Reads the named scopes of loc's stored rows that are not in memory yet.
// 0 or -1.
int ReadUnloadedScopes(Cache* self, PyObject* loc, PyObject* names) {
  const PyRef entry_ref = GetEntry(self, loc, true);
  if (!entry_ref) return -1;
  Entry* const entry = AsEntry(entry_ref);
  const PyRef unread = PyRef::Steal(PyList_New(0));
  if (!unread) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    PyObject* const name = PyList_GET_ITEM(names, i);
    const int not_loaded = PySet_Contains(entry->db_scope_names_not_loaded, name);
    if (not_loaded < 0 || (not_loaded && PyList_Append(unread.get(), name) < 0)) return -1;
  }
  return PyList_GET_SIZE(unread.get()) == 0 ? 0 : Ops(self).ReadNestRecordListFromDb(self, entry, unread.get());
}

// Reads the (loc, scope name) scopes of found, ordered by file, where they
// are not in memory yet. 0 or -1.
int ReadScopesOf(Cache* self, PyObject* found) {
  // Each file's scopes are read at once.
  PyRef loc;
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(found); ++i) {
    const PyRef pair = PyRef::Steal(PySequence_Tuple(PyList_GET_ITEM(found, i)));
    if (!pair) return -1;
    if (PyTuple_GET_SIZE(pair.get()) != 2) {
      vorn::RaiseExpected("(location, scope name)", pair.get());
      return -1;
    }
    PyObject* const pair_loc = PyTuple_GET_ITEM(pair.get(), 0);
    const int same = loc ? PyObject_RichCompareBool(loc.get(), pair_loc, Py_EQ) : 0;
    if (same < 0) return -1;
    if (!same) {
      if (loc && ReadUnloadedScopes(self, loc.get(), names.get()) < 0) return -1;
      loc = PyRef::Borrow(pair_loc);
      names = PyRef::Steal(PyList_New(0));
      if (!names) return -1;
    }
    if (PyList_Append(names.get(), PyTuple_GET_ITEM(pair.get(), 1)) < 0) return -1;
  }
  return loc ? ReadUnloadedScopes(self, loc.get(), names.get()) : 0;
}

// The scopes holding rows that the scans of loc's scope derived (a list of
// (loc, scope name), empty when the database keeps no such account).
PyRef ScopesDerivedFromScope(Cache* self, PyObject* loc, PyObject* scope) {
  const PyRef db = Database(self);
  if (!db) return PyRef();
  PyRef ask;
  const int has = vorn::LookupOptionalAttr(db.get(), gState->name_scopes_derived_from_scope.get(), ask);
  if (has <= 0) return has < 0 ? PyRef() : PyRef::Steal(PyList_New(0));
  const PyRef found = PyRef::Steal(PyObject_CallFunctionObjArgs(ask.get(), loc, scope, nullptr));
  return found ? PyRef::Steal(PySequence_List(found.get())) : PyRef();
}

// Whether loc's entry holds scan_name among its scans done: 1, 0 or -1.
int FileScanDone(Cache* self, PyObject* loc, PyObject* scan_name) {
  const PyRef entry = GetEntry(self, loc, false);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  return ScanIsDone(AsEntry(entry)->fScansDone, scan_name);
}

// Whether this process marked loc's scan not done for a scope's scan it
// asked for again: 1, 0 or -1.
int WalkMarkedFile(Cache* self, PyObject* loc, PyObject* scan_name) {
  const PyRef file = PyRef::Steal(PyTuple_Pack(2, loc, scan_name));
  return file ? PyDict_Contains(self->_fScopeScans, file.get()) : -1;
}

}  // namespace

int NoteScopeScanHeld(Cache* self, PyObject* request, bool held) {
  PyObject* const scans = self->_fScopeScans;
  if (!PyDict_Check(scans)) return 0;  // a cache not yet made
  if (held) return PyDict_SetItem(scans, request, Py_True);
  return PyDict_GET_SIZE(scans) == 0 ? 0 : vorn::DictDiscard(scans, request);
}

namespace {

// Sets aside what the derived scan of loc's scope made (read from the
// database where it is not in memory yet), asks for the scan again and
// marks it not done for its file; each scope it made records in goes to
// the work list once. 0 or -1.
int AskScopeScanAgain(Cache* self, PyObject* loc, PyObject* scope, PyObject* scan_name, PyObject* needs,
                      PyObject* visited, PyObject* work, PyObject* changed) {
  const PyRef found = ScopesDerivedFromScope(self, loc, scope);
  if (!found || ReadScopesOf(self, found.get()) < 0) return -1;
  const PyRef scopes = PyRef::Steal(PySet_New(nullptr));
  const PyRef names = scopes ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!names || PySet_Add(scopes.get(), scope) < 0 || PySet_Add(names.get(), scan_name) < 0) return -1;
  const PyRef made = PyRef::Steal(
      CrossOps(self).GetScannedLocInfoKeys(self->_fCrossFileData, loc, scopes.get(), names.get()));
  if (!made || AddDepKeysToNeedsScan(self, made.get(), needs, nullptr, 0) < 0) return -1;
  // Stored again as they were, they still count as changed, as records an
  // edit set aside do: scans that read their scopes meanwhile went without
  // them.
  const PyRef by_loc = PyRef::Steal(PyDict_New());
  if (!by_loc || PyDict_SetItem(by_loc.get(), loc, made.get()) < 0 || NoteSetAsideByEdit(self, by_loc.get()) < 0) {
    return -1;
  }
  const PyRef request = PyRef::Steal(PyTuple_Pack(3, loc, scope, scan_name));
  const PyRef file = request ? PyRef::Steal(PyTuple_Pack(2, loc, scan_name)) : PyRef();
  if (!file || PySet_Add(needs, request.get()) < 0 || MarkScanNotDone(self, loc, scan_name) < 0) return -1;
  if (PyDict_SetItem(self->_fScopeScans, request.get(), Py_False) < 0) return -1;
  if (PyDict_SetItem(self->_fScopeScans, file.get(), Py_None) < 0) return -1;
  return ForEachItem(made.get(), [&](PyObject* key) {
    if (AddToChangedDict(changed, AsKey(key)->for_loc, AsKey(key)->for_scope) < 0) return -1;
    const PyRef next = NewPair(AsKey(key)->for_loc, AsKey(key)->for_scope);
    const int seen = next ? PySet_Contains(visited, next.get()) : -1;
    if (seen != 0) return seen < 0 ? -1 : 0;
    return PySet_Add(visited, next.get()) < 0 ? -1 : PyList_Append(work, next.get());
  });
}

}  // namespace

int AskScopeScanOfEarlierRun(Cache* self, PyObject* loc, PyObject* scope, PyObject* scan_name, PyObject* needs) {
  PyObject* const scans = self->_fScopeScans;
  if (!PyDict_Check(scans)) return 0;  // a cache not yet made
  const PyRef request = PyRef::Steal(PyTuple_Pack(3, loc, scope, scan_name));
  if (!request) return -1;
  int known = PyDict_Contains(scans, request.get());
  // A file whose scan is not done has it still to come in this run, unless
  // this process marked it so.
  if (known == 0) {
    const int done = FileScanDone(self, loc, scan_name);
    const int marked = done == 0 ? WalkMarkedFile(self, loc, scan_name) : 1;
    known = done < 0 || marked < 0 ? -1 : !marked;
  }
  if (known != 0) return known < 0 ? -1 : 0;
  // Everything down the chain from the scope is set aside and made again,
  // not one hop at a time: a hop made again from records further down that
  // an earlier run derived from the old value (a cycle of calls) would
  // bring the old value back for good.
  const PyRef first = NewPair(loc, scope);
  const PyRef visited = first ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef work = visited ? ListOf(first.get()) : PyRef();
  // The scopes whose records were set aside: what was worked out from them
  // and kept goes.
  const PyRef changed = work ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!changed || PySet_Add(visited.get(), first.get()) < 0) return -1;
  while (PyList_GET_SIZE(work.get()) > 0) {
    const Py_ssize_t last = PyList_GET_SIZE(work.get()) - 1;
    const PyRef pair = PyRef::Borrow(PyList_GET_ITEM(work.get(), last));
    if (PyList_SetSlice(work.get(), last, last + 1, nullptr) < 0) return -1;
    if (AskScopeScanAgain(self, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1), scan_name, needs,
                          visited.get(), work.get(), changed.get()) < 0) {
      return -1;
    }
  }
  return PyDict_GET_SIZE(changed.get()) == 0 ? 0 : EmitScopesModified(self, changed.get());
}

int ReadRowsDerivedFromFile(Cache* self, Entry* entry, double mtime) {
  const PyRef found = ScopesDerivedFrom(self, entry, mtime);
  return found ? ReadScopesOf(self, found.get()) : -1;
}

int SetAsideRowsDerivedFromFile(Cache* self, Entry* entry) {
  const PyRef found = ScopesDerivedFrom(self, entry, entry->disk_mtime);
  if (!found) return -1;
  if (PyList_GET_SIZE(found.get()) == 0) return 0;
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const PyRef before = PyRef::Steal(CrossOps(self).GetScannedLocInfoKeys(data, entry->loc, nullptr, nullptr));
  if (!before || ReadScopesOf(self, found.get()) < 0) return -1;
  const PyRef after = PyRef::Steal(CrossOps(self).GetScannedLocInfoKeys(data, entry->loc, nullptr, nullptr));
  const PyRef read = after ? PyRef::Steal(PyNumber_Subtract(after.get(), before.get())) : PyRef();
  if (!read) return -1;
  if (PyObject_Length(read.get()) == 0) return 0;
  const PyRef changed = PyRef::Steal(PyDict_New());
  if (!changed || PyDict_SetItem(changed.get(), entry->loc, read.get()) < 0) return -1;
  return CrossOps(self).AddNeedsScanInfoKeySet(data, read.get()) < 0 ? -1 : NoteSetAsideByEdit(self, changed.get());
}

int NoteSetAsideByEdit(Cache* self, PyObject* changed) {
  PyObject* const set_aside = self->_fSetAsideByEdit;
  if (!PySet_Check(set_aside)) return 0;  // a cache not yet made
  PyObject *loc, *keys;
  Py_ssize_t pos = 0;
  while (PyDict_Next(changed, &pos, &loc, &keys)) {
    if (PyAnySet_Check(keys) && _PySet_Update(set_aside, keys) < 0) return -1;
  }
  return 0;
}

PyObject* GetSecondaryFiles(Cache* self, PyObject* loc) {
  PyObject* const known = PyDict_GetItemWithError(self->fSecondaryFiles, loc);
  if (known) return vorn::NewRef(known);
  if (PyErr_Occurred()) return nullptr;
  const PyRef registry = PyRef::Steal(PyObject_CallMethod(gState->singleton.get(), "GetSingletons", nullptr));
  const PyRef mgr = registry ? PyRef::Steal(PyObject_GetAttrString(registry.get(), "fAnalysisMgr")) : PyRef();
  const PyRef factory = mgr ? PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fAnalysisFactory")) : PyRef();
  const PyRef found =
      factory ? PyRef::Steal(PyObject_CallMethod(factory.get(), "GetSecondaryLocations", "O", loc)) : PyRef();
  PyRef secondary = found && PyTuple_Check(found.get()) ? found
                    : found                             ? PyRef::Steal(PySequence_Tuple(found.get()))
                                                        : PyRef();
  if (!secondary || PyDict_SetItem(self->fSecondaryFiles, loc, secondary.get()) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(secondary.get()); ++i) {
    // The default dict makes the set of a location seen for the first time.
    const PyRef listing =
        PyRef::Steal(PyObject_GetItem(self->_fReverseSecondaryFiles, PyTuple_GET_ITEM(secondary.get(), i)));
    if (!listing || PySet_Add(listing.get(), loc) < 0) return nullptr;
  }
  return secondary.release();
}

namespace {

// ---- the script face ----

constexpr vorn::Params kChangedParams{"_AddPrimaryFileToChangedDict", {"changed"}};

PyObject* PyAddPrimaryFileToChangedDict(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kChangedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Ops(self)._AddPrimaryFileToChangedDict(self, a[0]));
}

constexpr vorn::Params kMaybeParams{"_MaybeInvalidateDependantScans", {"nest_record", "dep_keys", "needs_scan"}};

PyObject* PyMaybeInvalidateDependantScans(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kMaybeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Ops(self)._MaybeInvalidateDependantScans(self, a[0], a[1], a[2]));
}

constexpr vorn::Params kInvalidateParams{
    "_InvalidateScans", {"changed_keys", "all_scopes=False", "needs_scan", "priority", "emit_needs_scan_added=True"},
    1};

// A truth value given, or the default.
int TruthOr(PyObject* value, int default_value) { return value ? PyObject_IsTrue(value) : default_value; }

PyObject* PyInvalidateScans(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!kInvalidateParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int all_scopes = TruthOr(a[1], 0);
  const int emit = all_scopes < 0 ? -1 : TruthOr(a[4], 1);
  if (emit < 0) return nullptr;
  return NoneOr(Ops(self)._InvalidateScans(self, a[0], all_scopes, a[2], a[3], emit));
}

constexpr vorn::Params kSecondaryParams{"_GetSecondaryFiles", {"loc"}};

PyObject* PyGetSecondaryFiles(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kSecondaryParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return Ops(self)._GetSecondaryFiles(self, a[0]);
}

constexpr vorn::Params kScopesChangedParams{"__CB_ScopesChanged", {"ana", "scopes"}};

// An edit of a file's logical lines: unless the lines still match the disk
// time the file's records were made for, the file's scans are no longer done
// and the records scanned from the changed scopes (all of them for "*") need
// their scans again, interactively (priority 1).
PyObject* PyScopesChanged(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kScopesChangedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const PyRef loc = PyRef::Steal(PyObject_GetAttrString(a[0], "fLocation"));
  if (!loc) return nullptr;
  PyObject* const found = PyDict_GetItemWithError(self->_fPerFileDict, loc.get());
  if (!found) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  const PyRef held = PyRef::Borrow(found);
  Entry* const entry = vorn::As<Entry>(found);
  const PyRef logicals = PyRef::Steal(PyObject_GetAttrString(a[0], "fLogicalCache"));
  const PyRef matched = logicals ? PyRef::Steal(PyObject_GetAttrString(logicals.get(), "fMatchedDiskMTime")) : PyRef();
  const PyRef entry_time = matched ? PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime)) : PyRef();
  const int same = entry_time ? PyObject_RichCompareBool(matched.get(), entry_time.get(), Py_EQ) : -1;
  if (same < 0) return nullptr;
  if (same && entry->disk_mtime != api::kFileModifiedInMemoryMtime) Py_RETURN_NONE;
  const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
  if (!empty || EntryOps(entry).SetScansDone(entry, empty.get()) < 0) return nullptr;
  const PyRef scopes = PySet_Check(a[1]) ? PyRef::Borrow(a[1]) : PyRef::Steal(PySet_New(a[1]));
  const int all_scopes = scopes ? PySet_Contains(scopes.get(), gState->star.get()) : -1;
  if (all_scopes < 0) return nullptr;
  const PyRef keys =
      PyRef::Steal(CrossOps(self).GetScannedLocInfoKeys(self->_fCrossFileData, loc.get(), scopes.get(), nullptr));
  const PyRef changed_keys = keys ? PyRef::Steal(PyDict_New()) : PyRef();
  const PyRef priority = changed_keys ? PyRef::Steal(PyLong_FromLong(1)) : PyRef();
  if (!priority || PyDict_SetItem(changed_keys.get(), loc.get(), keys.get()) < 0) return nullptr;
  return NoneOr(Ops(self)._InvalidateScans(self, changed_keys.get(), all_scopes, nullptr, priority.get(), 1));
}

constexpr vorn::Params kDepKeysParams{
    "_AddDepKeysToNeedsScan", {"dep_keys", "needs_scan", "priority", "emit_needs_scan_added=True"}, 1};

PyObject* PyAddDepKeysToNeedsScan(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kDepKeysParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int emit = TruthOr(a[3], 1);
  if (emit < 0) return nullptr;
  return NoneOr(AddDepKeysToNeedsScan(self, a[0], a[1], a[2], emit));
}

// A one-item set. Empty on error.
PyRef SetOfOne(PyObject* item) {
  PyRef set = PyRef::Steal(PySet_New(nullptr));
  if (!set || PySet_Add(set.get(), item) < 0) return PyRef();
  return set;
}

// Records that the finished scan did not produce again are removed from
// memory, and their rows wait for their file's next write, for which the
// idle step is scheduled. 0 or -1.
int FinishedWithScans(Cache* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  if (CheckInitialised(self) < 0) return -1;
  if (SettleScansIntoPending(self, loc, scope_name, scan_name) < 0) return -1;
  const PyRef entry = PyRef::Steal(Ops(self)._GetPerFile(self, loc, 0));
  if (!entry) return -1;
  if (entry.get() == Py_None) return 0;
  if (!CheckEntryArg(entry.get())) return -1;
  const PyRef scopes = SetOfOne(scope_name);
  const PyRef scans = scopes ? SetOfOne(scan_name) : PyRef();
  const PyRef changed = scans ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!changed ||
      EntryOps(AsEntry(entry)).RemoveInvalidScans(AsEntry(entry), scopes.get(), scans.get(), changed.get()) < 0) {
    return -1;
  }
  if (PyDict_GET_SIZE(changed.get()) == 0) return 0;
  if (EmitScopesModified(self, changed.get()) < 0) return -1;
  return self->base.destroyed ? 0 : ScheduleIdle(self);
}

constexpr vorn::Params kFinishedParams{"FinishedWithScans", {"loc", "scope_name", "scan_name"}};

PyObject* PyFinishedWithScans(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kFinishedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(FinishedWithScans(self, a[0], a[1], a[2]));
}

constexpr vorn::Params kDependentsParams{"disable_AddDependentsToChangedDict", {"changed", "dep_key_dict"}};

// The changed scopes of each file (item 2 of each tuple of dep_key_dict's
// entry) enter its set, then the files that take in those files' records.
PyObject* PyAddDependentsToChangedDict(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kDependentsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  PyObject* const changed = a[0];
  const PyRef items = ItemPairs(a[1]);
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* const keys = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    const PyRef fresh = PyRef::Steal(PySet_New(nullptr));
    const PyRef scopes = fresh ? PyRef::Steal(PyObject_CallMethod(changed, "setdefault", "OO", loc, fresh.get()))
                               : PyRef();
    if (!scopes) return nullptr;
    if (!PySet_Check(scopes.get())) {
      vorn::RaiseExpected("set", scopes.get());
      return nullptr;
    }
    const int status = ForEachItem(keys, [&](PyObject* key) {
      const PyRef scope = PyRef::Steal(PySequence_GetItem(key, 2));
      return scope ? PySet_Add(scopes.get(), scope.get()) : -1;
    });
    if (status < 0) return nullptr;
  }
  return NoneOr(Ops(self)._AddPrimaryFileToChangedDict(self, changed));
}

constexpr vorn::Params kIntoPendingParams{"ScansIntoFileOwed", {"loc"}};

PyObject* PyScansIntoFileOwed(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kIntoPendingParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int owed = ScansIntoPendingFor(self, a[0], nullptr);
  return owed < 0 ? nullptr : PyBool_FromLong(owed);
}

constexpr vorn::Params kOwedRequestsParams{"ScansOwedToFile", {"loc"}};

PyObject* PyScansOwedToFile(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kOwedRequestsParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const PyRef found = PyRef::Steal(PyList_New(0));
  return found && ScansIntoPendingFor(self, a[0], found.get()) >= 0 ? found.NewRef() : nullptr;
}

}  // namespace

const PyMethodDef kInvalidateRows[] = {
    vorn::Method<&PyAddPrimaryFileToChangedDict>(kChangedParams,
                                                 "Add the files that take in a changed file's records."),
    vorn::Method<&PyMaybeInvalidateDependantScans>(kMaybeParams, "Request the dependent scans of a stored record."),
    vorn::Method<&PyInvalidateScans>(kInvalidateParams, "Mark keys and ask for their scans."),
    vorn::Method<&PyGetSecondaryFiles>(kSecondaryParams, "The file's secondary locations, as a tuple."),
    vorn::PrivateMethod<&PyScopesChanged>("CInfoCache", kScopesChangedParams,
                                          " Called when scopes in any analysis instance changes. "),
    vorn::Method<&PyAddDepKeysToNeedsScan>(kDepKeysParams, "Mark keys and ask for their scans."),
    vorn::Method<&PyFinishedWithScans>(
        kFinishedParams,
        "To be called when scans are finished, so that scans of scopes that no longer exist can be removed;\n"
        "scope_name \"*\" for all scopes."),
    vorn::Method<&PyAddDependentsToChangedDict>(kDependentsParams, " Add dependent scopes to changed dictionary "),
    vorn::Method<&PyScansIntoFileOwed>(kIntoPendingParams,
                                       "Whether scans asked again because the file changed on disk (the rows they "
                                       "derived into it are under its old time) have not finished yet."),
    vorn::Method<&PyScansOwedToFile>(kOwedRequestsParams,
                                     "The (scanned loc, scanned scope, scan name) requests asked again because the "
                                     "file changed on disk and not finished yet."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
