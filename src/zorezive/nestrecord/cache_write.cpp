// Writing the record cache's records to the analysis database, file by file,
// in batches from an idle step and a timeout. A write the database refuses
// (another process holds it, or the disk is full) or one that fails arms the
// timeout again, at an interval that doubles with each refusal up to
// kMaxWriteTimeoutMs, so that nothing waits for the next store to be tried
// again. One file's failure never keeps the others from being written.
#include <Python.h>

#include <algorithm>

#include "common/args.h"
#include "common/attr.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

constexpr long kWriteTimeoutMs = 500;       // the batching timeout
constexpr long kMaxWriteTimeoutMs = 30000;  // bound of the back-off after refused writes
constexpr Py_ssize_t kMaxWaitingKeys = 50;  // more waiting keys than this are written at once

// A file is written only under a real disk time: 0.0 (no file), -1.0
// (modified in memory) and 1.0 (waiting for its inspection) are not times
// any read can match, and a save under one would replace the file's stored
// data. Its keys go on waiting.
bool WritableMtime(double mtime) { return api::ValidOnDiskMtime(mtime) && mtime > api::kFileDoesNotExistMtime; }

// The result of writing one file's waiting records.
enum class Written { kSaved, kRefused, kNothingWritable };

PyRef TimeOf(Entry* entry) { return PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime)); }

// The scans of the entry's file whose records in other files still wait to
// be written (a derived scan's, in the scopes it derived into): a set of
// scan names, or nullptr. Records into a file whose time no write can
// store (gone, modified in memory), and records no write sends (made from
// a scope incomplete for its line under edit, say), hold nothing back: they would never let
// the mark go, and every run would make the scan again.
PyRef ScansWithRecordsWaiting(Cache* self, Entry* entry) {
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const PyRef keys = PyRef::Steal(CrossOps(self).GetScannedLocInfoKeys(data, entry->loc, nullptr, nullptr));
  PyRef held = keys ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!held) return held;
  Py_ssize_t pos = 0;
  PyObject* key;
  Py_hash_t hash;
  while (_PySet_NextEntry(keys.get(), &pos, &key, &hash)) {
    const NestRecordKeyObject* const k = vorn::As<NestRecordKeyObject>(key);
    // One writable record holds a scan's mark back: a scan already held
    // needs no look at its other keys.
    const int known = PySet_Contains(held.get(), k->scan_name);
    if (known != 0) {
      if (known < 0) return PyRef();
      continue;
    }
    const int own = k->for_loc == entry->loc ? 1 : PyObject_RichCompareBool(k->for_loc, entry->loc, Py_EQ);
    const int waiting = own == 0 ? PySet_Contains(data->_fAllToWriteInfoKeys, key) : 0;
    if (own < 0 || waiting < 0) return PyRef();
    if (!waiting) continue;
    PyObject* const other = PyDict_GetItemWithError(self->_fPerFileDict, k->for_loc);
    if (!other && PyErr_Occurred()) return PyRef();
    const bool writable_time = other && PyObject_TypeCheck(other, vorn::AsType(gState->per_file_class)) &&
                               WritableMtime(vorn::As<Entry>(other)->disk_mtime);
    const int writable = writable_time ? YieldsRow(vorn::As<Entry>(other), key) : 0;
    if (writable < 0 || (writable && PySet_Add(held.get(), k->scan_name) < 0)) return PyRef();
  }
  return held;
}

// The scans-done text that goes to the database with the file's rows: the
// mark of a scan waits for the records it stands for, so that a run killed
// between their writes leaves the scan not done, for the next run to make
// again, never the mark without its records. *held: whether a name was
// left out (the text is to be written again once they are).
PyRef StoredScansDone(Cache* self, Entry* entry, bool* held) {
  *held = false;
  if (PyUnicode_GET_LENGTH(entry->fScansDone) == 0) return PyRef::Borrow(entry->fScansDone);
  const PyRef waiting = ScansWithRecordsWaiting(self, entry);
  if (!waiting) return waiting;
  if (PySet_GET_SIZE(waiting.get()) == 0) return PyRef::Borrow(entry->fScansDone);
  PyRef text = ScansDoneWithout(entry->fScansDone, waiting.get());
  if (!text) return text;
  const int same = PyUnicode_Compare(text.get(), entry->fScansDone);
  if (same == -1 && PyErr_Occurred()) return PyRef();
  *held = same != 0;
  return text;
}

// db.SaveDataForFile(loc, rows, scans done, time) by its truth: 1, 0 or -1.
// *held: StoredScansDone's.
int SaveDataForFile(Cache* self, PyObject* db, Entry* entry, PyObject* rows, bool* held) {
  const PyRef mtime = TimeOf(entry);
  const PyRef text = mtime ? StoredScansDone(self, entry, held) : PyRef();
  const PyRef saved = text ? PyRef::Steal(PyObject_CallMethod(db, "SaveDataForFile", "OOOO", entry->loc, rows,
                                                              text.get(), mtime.get()))
                           : PyRef();
  return saved ? PyObject_IsTrue(saved.get()) : -1;
}

// Whether a key of the set has the primary scan name: 1, 0 or -1.
int AnyPrimaryScanKey(Cache* self, PyObject* keys) {
  const PyRef primary = PyRef::Borrow(PrimaryScanName(self));
  int found = 0;
  const int status = ForEachItem(keys, [&](PyObject* key) {
    if (found) return 0;
    found = PyObject_RichCompareBool(vorn::As<NestRecordKeyObject>(key)->scan_name, primary.get(), Py_EQ);
    return found < 0 ? -1 : 0;
  });
  return status < 0 ? -1 : found;
}

// With kVerifyScopesWritten: a file whose scans are recorded as done must
// have its module scope in the database; say so when it has not.
int VerifyModuleScopeWritten(Cache* self, Entry* entry, PyObject* db, PyObject* rows) {
  if (!kVerifyScopesWritten || PyUnicode_GET_LENGTH(entry->fScansDone) == 0) return 0;
  const PyRef primary = PyRef::Borrow(PrimaryScanName(self));
  const PyRef mtime = TimeOf(entry);
  const PyRef names =
      mtime ? PyRef::Steal(PyObject_CallMethod(db, "ReadScopeNames", "OOO", entry->loc, primary.get(), mtime.get()))
            : PyRef();
  const PyRef module_scope = names ? PyRef::Steal(PyUnicode_FromString("")) : PyRef();
  const int found = module_scope ? PySequence_Contains(names.get(), module_scope.get()) : -1;
  if (found != 0) return found < 0 ? -1 : 0;
  const PyRef lines[] = {PyRef::Steal(PyUnicode_FromString(
                             "__WriteOneFileToDatabase error: global scope not in db when scans_done != ''")),
                         PyRef::Steal(PyUnicode_FromFormat("loc = %R", entry->loc)),
                         PyRef::Steal(PyUnicode_FromFormat("scans done = %R", entry->fScansDone)),
                         PyRef::Steal(PyUnicode_FromFormat("names_in_db = %R", names.get())),
                         PyRef::Steal(PyUnicode_FromFormat("to_write_list = %R", rows))};
  for (const PyRef& line : lines) {
    if (!line || PrintLine(line.get()) < 0) return -1;
  }
  return 0;
}

// After the database took the file's rows: every waiting key of the file,
// written or not writable, counts as held by the database now.
int AfterFileSaved(Cache* self, Entry* entry, PyObject* key_set, PyObject* rows, PyObject* not_writable) {
  if (not_writable != Py_None) {
    // Diagnostics go to the log, never to a command's output.
    const PyRef url = PyRef::Steal(PyObject_GetAttrString(entry->loc, "fUrl"));
    if (!url) return -1;
    LogWarning("record cache: some records of %s were left out of its write (incomplete, or of no form the "
               "database stores)", url.get());
  }
  entry->fScansDoneNeedsToBeWritten = false;
  if (!Py_IS_TYPE(entry->all_db_scope_names, &PySet_Type) || PySet_GET_SIZE(entry->all_db_scope_names) == 0) {
    PyObject* const names = PySet_New(PySet_GET_SIZE(entry->all_db_scope_names) ? entry->all_db_scope_names : nullptr);
    if (!names) return -1;
    Py_SETREF(entry->all_db_scope_names, names);
  }
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const int status = ForEachItem(key_set, [&](PyObject* key) {
    if (CrossOps(self).RemoveCouldNotWriteInfoKey(data, key) < 0 ||
        CrossOps(self).RemoveToWriteInfoKey(data, key) < 0 || CrossOps(self).AddInDatabaseInfoKey(data, key) < 0) {
      return -1;
    }
    return PySet_Add(entry->all_db_scope_names, vorn::As<NestRecordKeyObject>(key)->for_scope);
  });
  if (status < 0) return -1;
  const int primary_done = EntryOps(entry).IsPrimaryScanDone(entry);
  const PyRef module_scope = primary_done > 0 ? PyRef::Steal(PyUnicode_FromString("")) : PyRef();
  const int has_module = module_scope ? PySet_Contains(entry->all_db_scope_names, module_scope.get()) : 1;
  if (primary_done < 0 || has_module < 0) return -1;
  if (!has_module) {
    const PyRef loc_args = PyRef::Steal(PyTuple_Pack(1, entry->loc));
    const PyRef names_args = PyRef::Steal(PyTuple_Pack(1, entry->all_db_scope_names));
    if (!loc_args || !names_args ||
        Critical("__WriteOneFileToDatabase(%r): top level module scope is missing", loc_args.get()) < 0 ||
        Critical("  all_db_scope_names = %r", names_args.get()) < 0) {
      return -1;
    }
    if (vorn::AssertionsEnabled()) {
      FailAssertion();
      return -1;
    }
  }
  return EntryOps(entry).AfterSuccessfulDatabaseWrite(entry, rows);
}

// Writes the file's waiting records; the scans-done text goes with them.
// *written says how it went; *held whether the text left out a mark. 0 or -1.
int WriteOneFile(Cache* self, Entry* entry, PyObject* db, Written* written, bool* held) {
  *held = false;
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const PyRef key_set = PyRef::Steal(CrossOps(self).GetToWriteInfoKeys(data, entry->loc, nullptr, nullptr));
  const PyRef found = key_set ? PyRef::Steal(EntryOps(entry).GetDatabaseRecords(entry, key_set.get())) : PyRef();
  if (!found) return -1;
  PyObject* const rows = PyTuple_GET_ITEM(found.get(), 0);
  PyObject* const not_writable = PyTuple_GET_ITEM(found.get(), 1);
  if (not_writable != Py_None) {
    // A primary record that cannot go to the database: the file's primary
    // scan is not done as far as the database knows.
    const int primary = AnyPrimaryScanKey(self, not_writable);
    const PyRef empty = primary > 0 ? PyRef::Steal(PyUnicode_FromString("")) : PyRef();
    if (primary < 0 || (primary > 0 && (!empty || EntryOps(entry).SetScansDone(entry, empty.get()) < 0))) return -1;
  }
  if (PyList_GET_SIZE(rows) == 0) {
    // Nothing the database could be asked to take: the keys wait, but the
    // database refused nothing (the scans-done text goes alone).
    *written = Written::kNothingWritable;
    return CrossOps(self).AddCouldNotWriteInfoKeySet(data, key_set.get());
  }
  const int saved = SaveDataForFile(self, db, entry, rows, held);
  if (saved < 0) return -1;
  if (!saved) {
    *written = Written::kRefused;
    return CrossOps(self).AddCouldNotWriteInfoKeySet(data, key_set.get());
  }
  *written = Written::kSaved;
  if (VerifyModuleScopeWritten(self, entry, db, rows) < 0 ||
      AfterFileSaved(self, entry, key_set.get(), rows, not_writable) < 0) {
    return -1;
  }
  entry->fScansDoneNeedsToBeWritten = *held;  // the marks left out follow their records
  return 0;
}

// Writes the file's scans-done text alone when it waits. 1 done (or nothing
// to do), 0 refused, -1. *held: whether the text left out a mark.
int WriteScansDone(Cache* self, Entry* entry, PyObject* db, bool* held) {
  *held = false;
  if (!entry->fScansDoneNeedsToBeWritten) return 1;
  if (vorn::AssertionsEnabled() && !WritableMtime(entry->disk_mtime)) {
    FailAssertion();
    return -1;
  }
  const PyRef no_rows = PyRef::Steal(PyList_New(0));
  const int saved = no_rows ? SaveDataForFile(self, db, entry, no_rows.get(), held) : -1;
  if (saved > 0) entry->fScansDoneNeedsToBeWritten = *held;
  return saved;
}

// The database refused the file's writes: its waiting keys count as ones
// whose write failed. 1, or -1.
int MarkRefused(Cache* self, Entry* entry) {
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const PyRef key_set = PyRef::Steal(CrossOps(self).GetToWriteInfoKeys(data, entry->loc, nullptr, nullptr));
  return key_set && CrossOps(self).AddCouldNotWriteInfoKeySet(data, key_set.get()) >= 0 ? 1 : -1;
}

// Everything that waits for one file: its database copy to clear, the rows
// of its removed records, its waiting records or its scans-done text. 1 when
// the database refused something, 0 when not, -1. *held: whether the text
// written left out a mark whose records wait.
int WriteFile(Cache* self, Entry* entry, PyObject* db, bool* held) {
  *held = false;
  bool cleared = false;
  if (entry->clear_db) {
    const PyRef locs = ListOf(entry->loc);
    if (!locs) return -1;
    const PyRef done = PyRef::Steal(PyObject_CallMethod(db, "ClearInfoForFiles", "O", locs.get()));
    const int ok = done ? PyObject_IsTrue(done.get()) : -1;
    if (ok < 0) return -1;
    // A save now would be deleted by the clear that is still to come. The
    // file's keys wait as refused ones, for the write timeout to retry.
    if (!ok) return MarkRefused(self, entry);
    entry->clear_db = false;
    if (PyUnicode_GET_LENGTH(entry->fScansDone) != 0) entry->fScansDoneNeedsToBeWritten = true;
    cleared = true;
  }
  if (!WritableMtime(entry->disk_mtime)) return 0;
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  // A file gone since its scan keeps its records out of the database: they
  // wait, counted among those of files gone during the run.
  if (entry->fScansDoneNeedsToBeWritten ||
      CrossOps(self).GetToWriteInfoKeyCount(data, entry->loc, nullptr, nullptr) > 0) {
    const int gone = NoteIfGone(self, entry);
    if (gone != 0) return gone < 0 ? -1 : 0;
  }
  // Rows of records removed since the last write leave first, so that a
  // restart never reads them back as current.
  const int removed = EntryOps(entry).RemoveRecordsFromDatabase(entry, db);
  if (removed < 0) return -1;
  if (!removed) return MarkRefused(self, entry);
  if (CrossOps(self).GetToWriteInfoKeyCount(data, entry->loc, nullptr, nullptr) > 0) {
    Written written;
    if (WriteOneFile(self, entry, db, &written, held) < 0) return -1;
    // Records no write can store (made from a line under edit, say)
    // wait for ever: the text must not wait behind them. It did, and a file
    // whose derived scan made only such records never had that scan done
    // in the database: every run made it again.
    if (written != Written::kNothingWritable) return written == Written::kRefused;
  }
  if (cleared) return 0;
  const int saved = WriteScansDone(self, entry, db, held);
  return saved < 0 ? -1 : !saved;
}

// WriteFile, with a failure kept to its file: what it raises (an Exception;
// an interrupt, an exit or a failed assertion of a debugging run goes on) is
// logged, the file's waiting keys count as refused ones, for the write
// timeout to try again, and the caller goes on with the other files. 1 when
// something was refused or failed, 0 when not, -1.
int WriteFileAlone(Cache* self, Entry* entry, PyObject* db, bool* held) {
  const int status = WriteFile(self, entry, db, held);
  if (status >= 0 || !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_AssertionError)) {
    return status;
  }
  LogWarning("record cache: writing the records of %r failed; they wait for the next write", entry->loc);
  return MarkRefused(self, entry);
}

// Whether a file at a writable time has removed records whose rows wait:
// 1, 0 or -1. Only the files that removed records are looked at; those
// found without removals (or without an entry) are forgotten on the way.
int RemovalsWaiting(Cache* self) {
  PyObject* const locs = self->_fCrossFileData->fLocsWithRemovals;
  if (!locs || PySet_GET_SIZE(locs) == 0) return 0;
  const PyRef done = PyRef::Steal(PyList_New(0));
  if (!done) return -1;
  PyObject* loc;
  Py_hash_t hash;
  Py_ssize_t pos = 0;
  int waiting = 0;
  while (!waiting && _PySet_NextEntry(locs, &pos, &loc, &hash)) {
    PyObject* const value = PyDict_GetItemWithError(self->_fPerFileDict, loc);
    if (!value && PyErr_Occurred()) return -1;
    const bool entry = value && PyObject_TypeCheck(value, vorn::AsType(gState->per_file_class));
    if (entry && PySet_GET_SIZE(vorn::As<Entry>(value)->fRemovedKeys) > 0) {
      waiting = WritableMtime(vorn::As<Entry>(value)->disk_mtime);
    } else if (PyList_Append(done.get(), loc) < 0) {
      return -1;
    }
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(done.get()); ++i) {
    if (PySet_Discard(locs, PyList_GET_ITEM(done.get(), i)) < 0) return -1;
  }
  return waiting;
}

int WritesWaiting(Cache* self) {
  return PySet_GET_SIZE(self->_fCrossFileData->_fAllToWriteInfoKeys) > 0 ? 1 : RemovalsWaiting(self);
}

// Whether an earlier write was refused and is still to be tried again.
bool RetryPending(Cache* self) { return self->_fWriteTimeoutMs > kWriteTimeoutMs; }

// After a pass over some files (every file when `whole`): a refusal arms
// the timeout, at an interval doubled unless a retry was pending when the
// pass began (retry_pending): the interval grows with the retries, one a
// timeout, not with the passes between them, which the scan loop makes
// after each scan; grown by those, a database held for a few seconds
// counted as busy for good while the scans went on. A pass that the
// database took in full returns the interval to its first value, unless
// files it did not visit still wait for their retry, which is armed again.
int AfterWritePass(Cache* self, bool refused, bool whole, bool retry_pending) {
  if (self->base.destroyed) return 0;  // its destruction has cancelled the timeout for good
  if (refused) {
    if (!retry_pending) self->_fWriteTimeoutMs = std::min(self->_fWriteTimeoutMs * 2, kMaxWriteTimeoutMs);
    return ScheduleWriteToDatabaseTimeout(self);
  }
  if (!RetryPending(self)) return 0;
  if (whole) {
    self->_fWriteTimeoutMs = kWriteTimeoutMs;
    return 0;
  }
  return ScheduleWriteToDatabaseTimeout(self);
}

// Whether the database takes writes for now: 1, 0 or -1. One whose disk
// had no room answers false (TakesWrites) until there is room: asking it
// file by file would make every waiting file's rows again at each pass for
// nothing, at a cost that grows with what waits. A database without the
// question takes them.
int DatabaseTakesWrites(PyObject* db) {
  PyRef ask;
  const int has = vorn::LookupOptionalAttr(db, gState->name_takes_writes.get(), ask);
  if (has <= 0) return has < 0 ? -1 : 1;
  const PyRef answer = PyRef::Steal(PyObject_CallNoArgs(ask.get()));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

Entry* CheckEntry(PyObject* per_file) {
  if (PyObject_TypeCheck(per_file, vorn::AsType(gState->per_file_class))) return vorn::As<Entry>(per_file);
  vorn::RaiseExpected("_CPerFileEntry", per_file);
  return nullptr;
}

// The entries to write: every entry, or those of the listed locations.
PyRef EntriesToWrite(Cache* self, PyObject* loc_seq) {
  if (!loc_seq || loc_seq == Py_None) return PyRef::Steal(PyDict_Values(self->_fPerFileDict));
  PyRef entries = PyRef::Steal(PyList_New(0));
  if (!entries) return entries;
  const int status = ForEachItem(loc_seq, [&](PyObject* loc) {
    PyObject* const found = PyDict_GetItemWithError(self->_fPerFileDict, loc);
    if (!found) return PyErr_Occurred() ? -1 : 0;
    return PyList_Append(entries.get(), found);
  });
  return status < 0 ? PyRef() : entries;
}

}  // namespace

int ScheduleWriteToDatabaseTimeout(Cache* self) {
  if (self->_fTimeoutForWriteToDatabase != Py_None) return 0;  // the pending one keeps its time
  const PyRef callback = Bound(self, "_CB_WriteToDatabaseTimeout");
  PyObject* const tag =
      callback ? PyObject_CallMethod(gState->vgtk.get(), "timeout_add", "lO", self->_fWriteTimeoutMs, callback.get())
               : nullptr;
  if (!tag) return -1;
  Py_SETREF(self->_fTimeoutForWriteToDatabase, tag);
  return 0;
}

int CancelWriteToDatabaseTimeout(Cache* self) {
  if (self->_fTimeoutForWriteToDatabase == Py_None) return 0;
  const PyRef tag = PyRef::Borrow(self->_fTimeoutForWriteToDatabase);
  if (!PyRef::Steal(PyObject_CallMethod(gState->vgtk.get(), "timeout_remove", "O", tag.get()))) return -1;
  vorn::SetRef(self->_fTimeoutForWriteToDatabase, vorn::NewNone());
  return 0;
}

int CB_WriteToDatabaseTimeout(Cache* self) {
  if (CheckInitialised(self) < 0) return -1;
  vorn::SetRef(self->_fTimeoutForWriteToDatabase, vorn::NewNone());
  // Keys whose last write failed count here: this is how they are tried again.
  const int waiting = WritesWaiting(self);
  if (waiting < 0) return -1;
  if (!waiting && !RetryPending(self)) return 0;
  return WriteToDatabase(self, nullptr);
}

int WriteToDatabase(Cache* self, PyObject* loc_seq) {
  if (CheckInitialised(self) < 0) return -1;
  const bool retry_pending = self->_fTimeoutForWriteToDatabase != Py_None;
  if (Ops(self)._CancelWriteToDatabaseTimeout(self) < 0) return -1;
  const PyRef entries = EntriesToWrite(self, loc_seq);
  if (!entries) return -1;
  const PyRef db = PyList_GET_SIZE(entries.get()) ? Database(self) : PyRef::Borrow(Py_None);
  if (!db) return -1;
  const int takes = db.get() == Py_None ? 1 : DatabaseTakesWrites(db.get());
  if (takes <= 0) return takes < 0 ? -1 : AfterWritePass(self, true, false, retry_pending);  // all of it waits
  bool refused = false;
  // The files whose text left out a mark whose records were still to come
  // in this pass: written again at its end.
  const PyRef marks_left = PyRef::Steal(PyList_New(0));
  if (!marks_left) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    const PyRef item = PyRef::Borrow(PyList_GET_ITEM(entries.get(), i));
    Entry* const entry = CheckEntry(item.get());
    bool held = false;
    const int status = entry ? WriteFileAlone(self, entry, db.get(), &held) : -1;
    if (status < 0 || (held && PyList_Append(marks_left.get(), item.get()) < 0)) return -1;
    refused = refused || status > 0;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(marks_left.get()); ++i) {
    const PyRef item = PyRef::Borrow(PyList_GET_ITEM(marks_left.get(), i));
    bool held = false;
    const int saved = WriteScansDone(self, vorn::As<Entry>(item.get()), db.get(), &held);
    if (saved < 0) return -1;
    refused = refused || !saved;
  }
  return AfterWritePass(self, refused, !loc_seq || loc_seq == Py_None, retry_pending);
}

int DoIdle(Cache* self) {
  if (CheckInitialised(self) < 0) return -1;
  // While the database takes no writes (its disk had no room), nothing that
  // waits can be written or dropped: a write and a trim at every store
  // would walk the whole cache for nothing, and a run's pace would fall as
  // its cache grew. The write timeout tries again.
  const PyRef db = Database(self);
  const int takes = !db ? -1 : db.get() == Py_None ? 1 : DatabaseTakesWrites(db.get());
  if (takes <= 0) return takes < 0 ? -1 : Ops(self)._ScheduleWriteToDatabaseTimeout(self);
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const Py_ssize_t waiting =
      PySet_GET_SIZE(data->_fAllToWriteInfoKeys) - PySet_GET_SIZE(data->_fAllCouldNotWriteInfoKeys);
  if (waiting > kMaxWaitingKeys) {
    if (WriteToDatabase(self, nullptr) < 0) return -1;
  } else {
    const int waiting = WritesWaiting(self);
    if (waiting < 0 || (waiting && Ops(self)._ScheduleWriteToDatabaseTimeout(self) < 0)) return -1;
  }
  const PyRef count = PyRef::Steal(PyObject_GetAttr(AsObject(self), gState->name_max_info_count.get()));
  if (!count) return -1;
  // A cache of exactly CInfoCache (a closed class without instance
  // attributes) trims natively; a subclass may trim its own way.
  if (Py_IS_TYPE(AsObject(self), vorn::AsType(gState->info_cache_class))) {
    const Py_ssize_t n = vorn::AsSsize(count.get());
    return n == -1 && PyErr_Occurred() ? -1 : TrimTotalInfoCount(self, n);
  }
  return PyRef::Steal(PyObject_CallMethod(AsObject(self), "_CInfoCache__TrimTotalInfoCount", "O", count.get())) ? 0
                                                                                                                : -1;
}

int ScheduleIdle(Cache* self) {
  if (self->fIdleCallbackTag != Py_None) return 0;
  const PyRef callback = Bound(self, "_CB_OnIdle");  // the class wraps it to log what it raises
  const PyRef priority =
      callback ? PyRef::Steal(PyObject_GetAttrString(gState->vgtk.get(), "PRIORITY_LOW_IDLE")) : PyRef();
  const PyRef idle_add = priority ? PyRef::Steal(PyObject_GetAttrString(gState->vgtk.get(), "idle_add")) : PyRef();
  const PyRef args = idle_add ? PyRef::Steal(PyTuple_Pack(1, callback.get())) : PyRef();
  const PyRef kwargs = args ? PyRef::Steal(Py_BuildValue("{sO}", "priority", priority.get())) : PyRef();
  PyObject* const tag = kwargs ? PyObject_Call(idle_add.get(), args.get(), kwargs.get()) : nullptr;
  if (!tag) return -1;
  Py_SETREF(self->fIdleCallbackTag, tag);
  return 0;
}

namespace {

// ---- the script face ----

constexpr vorn::Params kWriteParams{"WriteToDatabase", {"loc_seq"}, 0};

PyObject* PyWriteToDatabase(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kWriteParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(WriteToDatabase(self, a[0]));
}

constexpr vorn::Params kOneFileParams{"__WriteOneFileToDatabase", {"per_file"}};

PyObject* PyWriteOneFileToDatabase(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kOneFileParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  Entry* const entry = CheckEntry(a[0]);
  if (entry && !WritableMtime(entry->disk_mtime)) Py_RETURN_NONE;  // its keys go on waiting
  const PyRef db = entry ? Database(self) : PyRef();
  Written written;
  bool held = false;
  if (!db || WriteOneFile(self, entry, db.get(), &written, &held) < 0) return nullptr;
  return NoneOr(
      AfterWritePass(self, written == Written::kRefused, false, self->_fTimeoutForWriteToDatabase != Py_None));
}

constexpr vorn::Params kScansDoneParams{"__WriteScansDoneToDatabase", {"per_file"}};

PyObject* PyWriteScansDoneToDatabase(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kScansDoneParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  Entry* const entry = CheckEntry(a[0]);
  if (entry && !WritableMtime(entry->disk_mtime)) Py_RETURN_NONE;  // the text goes on waiting
  const PyRef db = entry ? Database(self) : PyRef();
  bool held = false;
  const int saved = db ? WriteScansDone(self, entry, db.get(), &held) : -1;
  return saved < 0 ? nullptr
                   : NoneOr(AfterWritePass(self, !saved, false, self->_fTimeoutForWriteToDatabase != Py_None));
}

PyObject* PyScheduleIdle(Cache* self, PyObject*) { return NoneOr(ScheduleIdle(self)); }

PyObject* PyCBOnIdle(Cache* self, PyObject*) {
  if (vorn::AssertionsEnabled() && self->base.destroyed) {
    FailAssertion();
    return nullptr;
  }
  if (self->base.destroyed) Py_RETURN_NONE;
  vorn::SetRef(self->fIdleCallbackTag, vorn::NewNone());
  return NoneOr(DoIdle(self));
}

PyObject* PyDoIdle(Cache* self, PyObject*) { return NoneOr(DoIdle(self)); }

PyObject* PyScheduleWriteToDatabaseTimeout(Cache* self, PyObject*) {
  return NoneOr(Ops(self)._ScheduleWriteToDatabaseTimeout(self));
}

PyObject* PyCancelWriteToDatabaseTimeout(Cache* self, PyObject*) {
  return NoneOr(Ops(self)._CancelWriteToDatabaseTimeout(self));
}

PyObject* PyCBWriteToDatabaseTimeout(Cache* self, PyObject*) {
  return NoneOr(Ops(self)._CB_WriteToDatabaseTimeout(self));
}

}  // namespace

const PyMethodDef kWriteRows[] = {
    vorn::Method<&PyWriteToDatabase>(kWriteParams, "Write what waits for these files (all files when None)."),
    vorn::PrivateMethod<&PyWriteOneFileToDatabase>("CInfoCache", kOneFileParams, "Write the file's waiting records."),
    vorn::PrivateMethod<&PyWriteScansDoneToDatabase>("CInfoCache", kScansDoneParams,
                                                     "Write the file's scans-done text when it waits."),
    vorn::MethodNoArgs<&PyScheduleIdle>("_ScheduleIdle", "Schedule the idle step, unless it is pending."),
    vorn::MethodNoArgs<&PyCBOnIdle>("_CB_OnIdle", "Idle step: write waiting records and trim."),
    vorn::MethodNoArgs<&PyDoIdle>("_DoIdle", "Write at once when many records wait, else arm the timeout; trim."),
    vorn::MethodNoArgs<&PyScheduleWriteToDatabaseTimeout>("_ScheduleWriteToDatabaseTimeout",
                                                          "Arm the write timeout, unless it is pending."),
    vorn::MethodNoArgs<&PyCancelWriteToDatabaseTimeout>("_CancelWriteToDatabaseTimeout",
                                                        "Remove the pending write timeout."),
    vorn::MethodNoArgs<&PyCBWriteToDatabaseTimeout>("_CB_WriteToDatabaseTimeout",
                                                    "Write timeout: write every file when something waits."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
