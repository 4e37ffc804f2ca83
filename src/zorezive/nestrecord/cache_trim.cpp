// Trimming the records in memory: the idle trim cuts the used scopes down to
// three quarters of the bound, writing a file before it drops the file's
// scopes; the read trim, run before a database read, drops only scopes with
// nothing to write. Neither drops a scope whose records still wait to be
// written (the database refused them, or the file has no time they can be
// written under yet): those are left for a later trim. And the debugging
// check of the used-scope map against the per-file entries.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

namespace rm = recencymap_api;

// Calls fn(key) for the keys of the used-scope map from the least recently
// used end until fn answers 0 (stop) or -1. fn must not change the map.
template <class Fn>
int ForEachLeastRecentlyUsed(Cache* self, Fn fn) {
  return rm::WalkChain(self->_fUsedScopesDict, true, [&](rm::CRecencyMapItem* entry) { return fn(entry->key); });
}

// A key of the used-scope map is a (location, scope name) pair.
bool CheckPair(PyObject* key) {
  if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2) return true;
  vorn::RaiseExpected("tuple", key);
  return false;
}

// Adds the pair's scope name to the batch (location -> list of names, in
// the order locations first occur). 0 or -1.
int AddToBatch(PyObject* batch, PyObject* pair) {
  if (!CheckPair(pair)) return -1;
  PyObject* const loc = PyTuple_GET_ITEM(pair, 0);
  PyObject* names = PyDict_GetItemWithError(batch, loc);
  if (!names) {
    if (PyErr_Occurred()) return -1;
    const PyRef fresh = PyRef::Steal(PyList_New(0));
    if (!fresh || PyDict_SetItem(batch, loc, fresh.get()) < 0) return -1;
    names = fresh.get();
  }
  return PyList_Append(names, PyTuple_GET_ITEM(pair, 1));
}

// The scopes of one file whose records wait to be written. A discard takes
// a scope's instance scopes along, so a scope may go only when neither it
// nor those wait. Records of a file that does not exist are never written:
// nothing of it counts as waiting, as the discard drops it whole anyway.
class WaitingScopes {
 public:
  // Reads what waits for the entry's file. 0 or -1.
  int Load(Cache* self, Entry* entry) {
    self_ = self;
    scopes_.reset();
    if (entry->disk_mtime == api::kFileDoesNotExistMtime) return 0;
    api::CrossFileDataObject* const data = self->_fCrossFileData;
    if (CrossOps(self).GetToWriteInfoKeyCount(data, entry->loc, nullptr, nullptr) == 0) return 0;
    const PyRef keys = PyRef::Steal(CrossOps(self).GetToWriteInfoKeys(data, entry->loc, nullptr, nullptr));
    scopes_ = keys ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
    if (!scopes_) return -1;
    return ForEachItem(keys.get(), [&](PyObject* key) {
      return PySet_Add(scopes_.get(), vorn::As<NestRecordKeyObject>(key)->for_scope);
    });
  }

  bool Any() const { return static_cast<bool>(scopes_); }

  // 1 when discarding the scope loses nothing waiting, 0 when not, -1.
  int MayDiscard(PyObject* name) const {
    if (!scopes_) return 1;
    const PyRef along = ListOf(name);
    if (!along) return -1;
    if (Ops(self_)._AddInstanceScopesToDiscard(self_, along.get()) < 0) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(along.get()); ++i) {
      const int waits = PySet_Contains(scopes_.get(), PyList_GET_ITEM(along.get(), i));
      if (waits != 0) return waits < 0 ? -1 : 0;
    }
    return 1;
  }

  // Appends to out the names that may be discarded. 0 or -1.
  int Filter(PyObject* names, PyObject* out) const {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
      const int may = MayDiscard(PyList_GET_ITEM(names, i));
      if (may < 0 || (may && PyList_Append(out, PyList_GET_ITEM(names, i)) < 0)) return -1;
    }
    return 0;
  }

 private:
  Cache* self_ = nullptr;
  PyRef scopes_;  // for-scopes of the waiting keys, or nothing when none waits
};

// With kVerifyScopesWritten and assertions: nothing of the scopes being
// dropped waits to be written. 0 or -1.
int AssertNothingWaits(Cache* self, Entry* entry, PyObject* names) {
  if (!kVerifyScopesWritten || !vorn::AssertionsEnabled()) return 0;
  const PyRef scopes = PyRef::Steal(PySet_New(names));
  if (!scopes) return -1;
  const Py_ssize_t waiting =
      CrossOps(self).GetToWriteInfoKeyCount(self->_fCrossFileData, entry->loc, scopes.get(), nullptr);
  return waiting == 0 || FailAssertion() ? 0 : -1;
}

// With kVerifyScopesWritten and assertions, once everything of a file with
// scans done is written: its module scope's records must be in the
// database. Without assertions nothing would look at them, and reading a
// large module's back takes seconds.
int VerifyModuleScopeStored(Cache* self, Entry* entry) {
  if (!vorn::AssertionsEnabled() || PyUnicode_GET_LENGTH(entry->fScansDone) == 0) return 0;
  const PyRef db = Database(self);
  const PyRef mtime = db ? PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime)) : PyRef();
  const PyRef module_scope = mtime ? PyRef::Steal(Py_BuildValue("[s]", "")) : PyRef();
  const PyRef rows =
      module_scope ? PyRef::Steal(PyObject_CallMethod(db.get(), "ReadScopeDataRecords", "OOOO", entry->loc,
                                                      self->fScanNames, module_scope.get(), mtime.get()))
                   : PyRef();
  if (!rows) return -1;
  const int found = PyObject_IsTrue(rows.get());
  return found > 0 || (found == 0 && FailAssertion()) ? 0 : -1;
}

// Whether a record of the file waits to be written that no write has failed
// to store yet: 1, 0 or -1. Keys whose write failed are tried again by the
// write timeout, at its growing interval; a trim that tried them as well
// would wait on a busy database at every idle step.
int FreshWritesWait(Cache* self, Entry* entry) {
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  if (CrossOps(self).GetToWriteInfoKeyCount(data, entry->loc, nullptr, nullptr) == 0) return 0;
  if (PySet_GET_SIZE(data->_fAllCouldNotWriteInfoKeys) == 0) return 1;
  const PyRef keys = PyRef::Steal(CrossOps(self).GetToWriteInfoKeys(data, entry->loc, nullptr, nullptr));
  if (!keys) return -1;
  int fresh = 0;
  const int status = ForEachItem(keys.get(), [&](PyObject* key) {
    if (fresh) return 0;
    const int failed = PySet_Contains(data->_fAllCouldNotWriteInfoKeys, key);
    fresh = failed == 0;
    return failed < 0 ? -1 : 0;
  });
  return status < 0 ? -1 : fresh;
}

int WriteFile(Cache* self, Entry* entry) {
  const PyRef locs = ListOf(entry->loc);
  if (!locs) return -1;
  return WriteToDatabase(self, locs.get());
}

// The pairs of the names of a location the cache holds nothing of leave the
// map: no entry is there to discard them from. 0 or -1.
int ForgetUnheld(Cache* self, PyObject* loc, PyObject* names) {
  const PyRef pairs = PyRef::Steal(PyList_New(PyList_GET_SIZE(names)));
  if (!pairs) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    PyObject* const pair = NewPair(loc, PyList_GET_ITEM(names, i)).release();
    if (!pair) return -1;
    PyList_SET_ITEM(pairs.get(), i, pair);
  }
  return ForgetUsedScopes(self, pairs.get());
}

// Writes the file, then discards those of the names that nothing waiting
// holds back. 0 or -1.
int TrimFile(Cache* self, Entry* entry, PyObject* names) {
  const int fresh = FreshWritesWait(self, entry);
  if (fresh < 0 || (fresh && WriteFile(self, entry) < 0)) return -1;
  const int may_drop_entry = !entry->fScansDoneNeedsToBeWritten;
  WaitingScopes waiting;
  if (waiting.Load(self, entry) < 0) return -1;
  PyRef to_drop = PyRef::Borrow(names);
  if (waiting.Any()) {
    to_drop = PyRef::Steal(PyList_New(0));
    if (!to_drop || waiting.Filter(names, to_drop.get()) < 0) return -1;
  }
  if (kVerifyScopesWritten && entry->disk_mtime > 0.0) {
    if (AssertNothingWaits(self, entry, to_drop.get()) < 0) return -1;
    if (!waiting.Any() && VerifyModuleScopeStored(self, entry) < 0) return -1;
  }
  if (PyList_GET_SIZE(to_drop.get()) == 0) return 0;
  return Ops(self).DiscardNestRecord(self, entry, to_drop.get(), 0, may_drop_entry);
}

}  // namespace

int TrimTotalInfoCount(Cache* self, Py_ssize_t count) {
  if (CheckInitialised(self) < 0) return -1;
  const Py_ssize_t used = UsedScopes(self);
  if (used < 0) return -1;
  if (used <= count) return 0;
  // Down to count * 3 // 4; a count below 0 takes every scope.
  Py_ssize_t to_choose = used - (count > 0 ? count * 3 / 4 : 0);
  const PyRef batch = PyRef::Steal(PyDict_New());
  if (!batch) return -1;
  const int walked = ForEachLeastRecentlyUsed(self, [&](PyObject* pair) {
    if (AddToBatch(batch.get(), pair) < 0) return -1;
    return --to_choose > 0 ? 1 : 0;
  });
  const PyRef files = walked < 0 ? PyRef() : PyRef::Steal(PyDict_Items(batch.get()));
  if (!files) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    PyObject* const loc = PyTuple_GET_ITEM(PyList_GET_ITEM(files.get(), i), 0);
    PyObject* const names = PyTuple_GET_ITEM(PyList_GET_ITEM(files.get(), i), 1);
    const PyRef entry = PyRef::Borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc));
    if (!entry) {
      if (PyErr_Occurred() || ForgetUnheld(self, loc, names) < 0) return -1;
      continue;
    }
    if (!CheckEntryArg(entry.get()) || TrimFile(self, AsEntry(entry), names) < 0) return -1;
  }
  return 0;
}

namespace {

// The read trim's choice: scopes from the least recently used end, examined
// in batches, each file's droppable names kept in `chosen` (location ->
// list, in the order of first addition) with its entry in `entries`.
class NotModifiedChoice {
 public:
  NotModifiedChoice(Cache* self, Py_ssize_t to_drop) : self_(self), to_drop_(to_drop) {}

  int Init() {
    batch_ = PyRef::Steal(PyDict_New());
    chosen_ = PyRef::Steal(PyDict_New());
    entries_ = PyRef::Steal(PyDict_New());
    return batch_ && chosen_ && entries_ ? 0 : -1;
  }

  // One key more: 1 to go on walking, 0 when enough are chosen, -1.
  int Add(PyObject* pair) {
    if (AddToBatch(batch_.get(), pair) < 0) return -1;
    if (count_ + ++in_batch_ >= to_drop_ && ExamineBatch() < 0) return -1;
    return count_ >= to_drop_ ? 0 : 1;
  }

  // Discards the chosen names, file by file; the entry being read stays. 0 or -1.
  int Discard(Entry* reading) {
    PyObject *loc, *names;
    for (Py_ssize_t pos = 0; PyDict_Next(chosen_.get(), &pos, &loc, &names);) {
      Entry* const entry = vorn::As<Entry>(PyDict_GetItem(entries_.get(), loc));
      if (AssertNothingWaits(self_, entry, names) < 0 ||
          Ops(self_).DiscardNestRecord(self_, entry, names, 0, entry != reading) < 0) {
        return -1;
      }
    }
    return 0;
  }

 private:
  int ExamineBatch() {
    PyObject *loc, *names;
    for (Py_ssize_t pos = 0; PyDict_Next(batch_.get(), &pos, &loc, &names);) {
      const PyRef entry = GetEntry(self_, loc, false);
      if (!entry) {
        if (PyErr_Occurred()) return -1;
        const PyRef line = PyRef::Steal(PyUnicode_FromFormat("why %S %S", loc, names));
        if (!line || PrintLine(line.get()) < 0) return -1;
        continue;
      }
      WaitingScopes waiting;
      if (waiting.Load(self_, AsEntry(entry)) < 0) return -1;
      const PyRef droppable = PyRef::Steal(PyList_New(0));
      if (!droppable || waiting.Filter(names, droppable.get()) < 0) return -1;
      if (PyList_GET_SIZE(droppable.get()) == 0) continue;
      if (AddChosen(loc, entry.get(), droppable.get()) < 0) return -1;
      count_ += PyList_GET_SIZE(droppable.get());
    }
    in_batch_ = 0;
    PyDict_Clear(batch_.get());
    return 0;
  }

  int AddChosen(PyObject* loc, PyObject* entry, PyObject* names) {
    PyObject* const known = PyDict_GetItemWithError(chosen_.get(), loc);
    if (known) return PyList_SetSlice(known, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, names);
    if (PyErr_Occurred()) return -1;
    return PyDict_SetItem(chosen_.get(), loc, names) < 0 ? -1 : PyDict_SetItem(entries_.get(), loc, entry);
  }

  Cache* const self_;
  const Py_ssize_t to_drop_;
  Py_ssize_t count_ = 0;     // scopes chosen so far
  Py_ssize_t in_batch_ = 0;  // keys in the batch
  PyRef batch_, chosen_, entries_;
};

}  // namespace

int TrimNotModified(Cache* self, Py_ssize_t count, Entry* reading) {
  if (CheckInitialised(self) < 0) return -1;
  const Py_ssize_t used = UsedScopes(self);
  if (used < 0) return -1;
  if (used <= count) return 0;  // nothing to drop
  NotModifiedChoice choice(self, used - count);
  if (choice.Init() < 0) return -1;
  // The map is only read while walking; everything is discarded afterwards.
  if (ForEachLeastRecentlyUsed(self, [&](PyObject* pair) { return choice.Add(pair); }) < 0) return -1;
  return choice.Discard(reading);
}

namespace {

// Asserts the used-scope map against the per-file entries: it holds the pair
// of every decoded primary record and nothing else, and nothing of
// removed_loc (unless None). Nothing is checked with assertions off.
int DbgCheckUsedScopes(Cache* self, PyObject* removed_loc) {
  if (!vorn::AssertionsEnabled()) return 0;
  if (CheckInitialised(self) < 0) return -1;
  PyObject* const map = AsObject(self->_fUsedScopesDict);
  Py_ssize_t total = 0;
  PyObject *loc, *value;
  for (Py_ssize_t pos = 0; PyDict_Next(self->_fPerFileDict, &pos, &loc, &value);) {
    if (!CheckEntryArg(value)) return -1;
    Entry* const entry = vorn::As<Entry>(value);
    total += PyDict_GET_SIZE(entry->primary_info_dict);
    PyObject *scope, *record;
    for (Py_ssize_t inner = 0; PyDict_Next(entry->primary_info_dict, &inner, &scope, &record);) {
      const PyRef pair = NewPair(entry->loc, scope);
      const int used = pair ? PySequence_Contains(map, pair.get()) : -1;
      if (used < 0) return -1;
      if (!used) return FailAssertion() ? 0 : -1;
    }
  }
  const Py_ssize_t used = UsedScopes(self);
  if (used < 0) return -1;
  if (total != used) return FailAssertion() ? 0 : -1;
  if (removed_loc == Py_None) return 0;
  const int status = ForEachLeastRecentlyUsed(self, [&](PyObject* pair) {
    if (!CheckPair(pair)) return -1;
    const int other = PyObject_RichCompareBool(PyTuple_GET_ITEM(pair, 0), removed_loc, Py_NE);
    if (other == 0) FailAssertion();
    return other > 0 ? 1 : -1;
  });
  return status < 0 ? -1 : 0;
}

// ---- the script face ----

constexpr vorn::Params kTrimTotalParams{"_CInfoCache__TrimTotalInfoCount", {"count"}};

PyObject* PyTrimTotalInfoCount(Cache* self, PyObject* count_obj) {
  const Py_ssize_t count = vorn::AsSsize(count_obj);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  return NoneOr(TrimTotalInfoCount(self, count));
}

constexpr vorn::Params kTrimNotModifiedParams{"__TrimNotModified", {"count", "per_file"}};

PyObject* PyTrimNotModified(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kTrimNotModifiedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const Py_ssize_t count = vorn::AsSsize(a[0]);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  if (!CheckEntryArg(a[1])) return nullptr;
  return NoneOr(Ops(self).TrimNotModified(self, count, vorn::As<Entry>(a[1])));
}

constexpr vorn::Params kDbgCheckParams{"__DbgCheckUsedScopes", {"removed_loc"}, 0};

PyObject* PyDbgCheckUsedScopes(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kDbgCheckParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(DbgCheckUsedScopes(self, a[0] ? a[0] : Py_None));
}

}  // namespace

const PyMethodDef kTrimRows[] = {
    vorn::MethodO<&PyTrimTotalInfoCount>(
        kTrimTotalParams, "Past count scopes in use, drop the least recently used down to three quarters of count."),
    vorn::PrivateMethod<&PyTrimNotModified>("CInfoCache", kTrimNotModifiedParams,
                                            "Drop scopes with nothing to write, least recently used first, down to\n"
                                            "count; per_file's entry stays."),
    vorn::PrivateMethod<&PyDbgCheckUsedScopes>("CInfoCache", kDbgCheckParams,
                                               " Perform expensive checks on __fUsedScopeDict "),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
