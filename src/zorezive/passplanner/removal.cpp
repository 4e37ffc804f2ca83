// How requests leave the scan queue: completions (counted), removals of one
// triple or of whole locations, and Clear.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/records.h"
#include "zorezive/passplanner/singlequeue.h"
#include "zorezive/passplanner/wrap.h"

namespace zorezive::passplanner {

// Copies the keys into a list with its own references before anything is compared or popped, so a
// caller can change the map while going through them. An empty map gives an empty list; null means
// the walk or an append failed.
PyRef RecencyKeys(PyObject* map) {
  PyRef keys = PyRef::Steal(PyList_New(0));
  if (!keys) return keys;
  const int walked = rm::WalkChain(vorn::As<rm::CRecencyMap>(map), false, [&](rm::CRecencyMapItem* entry) {
    return PyList_Append(keys.get(), entry->key) < 0 ? -1 : 1;
  });
  return walked < 0 ? PyRef() : keys;
}

namespace {

// The completion key of a request: (loc, scope name, scan name, None).
PyRef CompletedKey(PyObject* scan_item) {
  // The null test comes before the unchecked tuple reads. The priority is replaced by None, so
  // completions of one request at different priorities add up under a single key.
  PyObject* const loc = ItemField(scan_item, 0);
  if (!loc) return PyRef();
  return NewScanItem(loc, PyTuple_GET_ITEM(scan_item, 1), PyTuple_GET_ITEM(scan_item, 2), Py_None);
}

// The count stored under key, 0 when absent (no key is inserted); -1 on error.
long long CountOf(Q* self, PyObject* key) {
  // This lookup returns null both for an absent key and for a failed hash or comparison; only the
  // error indicator tells 0 from -1.
  PyObject* const count = PyDict_GetItemWithError(self->_fCompletedCount, key);
  if (!count) return PyErr_Occurred() ? -1 : 0;
  return PyLong_AsLongLong(count);
}

// Takes the matching requests out of the waiting entry of loc (all
// priorities when priority is None), dropping the entry when this empties
// it: 1 when one was held there, 0 when none, -1.
int RemoveFromWaitingEntry(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  // With nothing waiting anywhere, the location is neither hashed nor compared.
  if (PyDict_GET_SIZE(self->_fWaitingForInspectByLoc) == 0) return 0;
  PyObject* const entry = PyDict_GetItemWithError(self->_fWaitingForInspectByLoc, loc);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  // The dict's reference is only borrowed, and the comparisons and pops below may run code that
  // drops the entry, so the map is held until the end.
  const PyRef hold = PyRef::Borrow(entry);
  rm::CRecencyMap* const map = vorn::As<rm::CRecencyMap>(hold.get());
  PyRef chosen = PyRef::Steal(PyList_New(0));
  if (!chosen) return -1;
  // A given priority makes one exact key. With None the keys are matched on scope and scan name
  // alone: from ("f", "S", 1), ("f", "S", 3) and ("g", "S", 1), a removal of "f", "S" chooses the
  // first two.
  if (priority != Py_None) {
    const PyRef item = NewScanItem(loc, scope_name, scan_name, priority);
    if (!item || PyList_Append(chosen.get(), item.get()) < 0) return -1;
  } else {
    const PyRef keys = RecencyKeys(hold.get());
    if (!keys) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      PyObject* const item = PyList_GET_ITEM(keys.get(), i);
      const int same_scope = PyObject_RichCompareBool(PyTuple_GET_ITEM(item, 1), scope_name, Py_EQ);
      if (same_scope < 0) return -1;
      if (!same_scope) continue;
      const int same_scan = PyObject_RichCompareBool(PyTuple_GET_ITEM(item, 2), scan_name, Py_EQ);
      if (same_scan < 0) return -1;
      if (same_scan && PyList_Append(chosen.get(), item) < 0) return -1;
    }
  }
  int held = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(chosen.get()); ++i) {
    // Ellipsis is the default for an absent key, so a chosen request that is not there counts as
    // not held instead of raising.
    const PyRef popped = PyRef::Steal(map->ops->pop(map, PyList_GET_ITEM(chosen.get(), i), Py_Ellipsis));
    if (!popped) return -1;
    if (popped.get() != Py_Ellipsis) held = 1;
  }
  // The entry goes only when this call took something out and left the map empty; a call that
  // found nothing leaves the dict alone.
  if (held && map->ops->length(map) == 0 && PyDict_DelItem(self->_fWaitingForInspectByLoc, loc) < 0) return -1;
  return held;
}

}  // namespace

namespace {

// The completions of (loc, scope name, scan name) kept in C: a count, or -1.
long long NativeCount(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  // The order of the items must be the one CountNative stores under, since both the hash and the
  // comparison go by position.
  PyObject* const items[3] = {loc, scope_name, scan_name};
  const Py_hash_t hash = vorn::ItemsHash(items, 3);
  if (hash == -1) return -1;
  auto& table = self->book->completed;
  const Py_ssize_t at = table.Find(hash, items);
  // Find gives -2 for an error and -1 for an absent key; absent becomes a count of 0 here, and no
  // entry is made for it.
  if (at == -2) return -1;
  return at >= 0 ? table.at(at).value.count : 0;
}

// A whole-file completion also counts for each scope in the file. With 2 completions of "f" and 1
// of "*", asking for "f" gives 2 + 1 = 3, while asking for "*" gives 1: the wildcard test keeps
// that count from being added twice.
PyObject* GetNativeScanCount(Q* self, PyObject* scan_item) {
  PyObject* const loc = PyTuple_GET_ITEM(scan_item, 0);
  PyObject* const scope_name = PyTuple_GET_ITEM(scan_item, 1);
  PyObject* const scan_name = PyTuple_GET_ITEM(scan_item, 2);
  long long total = NativeCount(self, loc, scope_name, scan_name);
  if (total < 0) return nullptr;
  const int whole = PyObject_RichCompareBool(scope_name, gState->wildcard.get(), Py_EQ);
  if (whole < 0) return nullptr;
  if (!whole) {
    const long long file_count = NativeCount(self, loc, gState->wildcard.get(), scan_name);
    if (file_count < 0) return nullptr;
    total += file_count;
  }
  return PyLong_FromLongLong(total);
}

// One completion more of the request, kept in C: 0, or -1.
int CountNative(Q* self, PyObject* scan_item) {
  // Borrowed from the scan item, which is enough for the lookup; Insert takes references of its
  // own when it stores the key.
  PyObject* const items[3] = {PyTuple_GET_ITEM(scan_item, 0), PyTuple_GET_ITEM(scan_item, 1),
                              PyTuple_GET_ITEM(scan_item, 2)};
  const Py_hash_t hash = vorn::ItemsHash(items, 3);
  if (hash == -1) return -1;
  auto& table = self->book->completed;
  const Py_ssize_t at = table.Find(hash, items);
  if (at == -2) return -1;
  if (at >= 0) {
    // Raised in place: no entry moves and no key object is made for a repeated completion.
    ++table.at(at).value.count;
    return 0;
  }
  // This table holds plain counts, so the object argument is null and the entry starts at 1.
  return table.Insert(hash, items, nullptr, 1) < 0 ? -1 : 0;
}

}  // namespace

// Both forms of the bookkeeping give the same sum: the request's own completions plus the
// location's whole-file completions for that scan name. Which form is read depends on
// completed_native, which stays false once the plain dict has been built.
PyObject* GetScanCount(Q* self, PyObject* scan_item) {
  PyObject* const priority = ItemField(scan_item, 3);
  if (!priority) return nullptr;
  if (self->book->completed_native) return GetNativeScanCount(self, scan_item);
  // An item whose priority is already None serves as the completion key itself, which saves
  // building an equal one.
  const PyRef key = priority == Py_None ? PyRef::Borrow(scan_item) : CompletedKey(scan_item);
  if (!key) return nullptr;
  long long total = CountOf(self, key.get());
  if (total < 0) return nullptr;
  const int whole = PyObject_RichCompareBool(PyTuple_GET_ITEM(key.get(), 1), gState->wildcard.get(), Py_EQ);
  if (whole < 0) return nullptr;
  if (!whole) {
    const PyRef file_key = NewScanItem(PyTuple_GET_ITEM(key.get(), 0), gState->wildcard.get(),
                                       PyTuple_GET_ITEM(key.get(), 2), Py_None);
    if (!file_key) return nullptr;
    const long long file_count = CountOf(self, file_key.get());
    if (file_count < 0) return nullptr;
    total += file_count;
  }
  return PyLong_FromLongLong(total);
}

// A first completion, the usual case, stores its count of one in the same
// step that finds the key absent; a later one adds one to what is there.
PyObject* ScanCompleted(Q* self, PyObject* scan_item) {
  if (self->book->completed_native) {
    // The count is made before the removal, so it stands even if the removal then fails, and also
    // when the request was no longer queued (RemoveTriple gives 0).
    if (!ItemField(scan_item, 0) || CountNative(self, scan_item) < 0) return nullptr;
    if (RemoveTriple(self, PyTuple_GET_ITEM(scan_item, 0), PyTuple_GET_ITEM(scan_item, 1),
                     PyTuple_GET_ITEM(scan_item, 2), PyTuple_GET_ITEM(scan_item, 3)) < 0) {
      return nullptr;
    }
    Py_RETURN_NONE;
  }
  const PyRef key = CompletedKey(scan_item);
  if (!key) return nullptr;
  PyObject* const counts = self->_fCompletedCount;
  const PyRef one = PyRef::Steal(PyLong_FromLong(1));
  if (!one) return nullptr;
  // The size tells whether SetDefault stored the new key. Comparing the returned object with one
  // would not, because small integers are shared and an earlier count of 1 may be the very same
  // object.
  const Py_ssize_t size_before = PyDict_GET_SIZE(counts);
  PyObject* const there = PyDict_SetDefault(counts, key.get(), one.get());
  if (!there) return nullptr;
  if (PyDict_GET_SIZE(counts) == size_before) {
    // The key was there already: a stored 1 is read and replaced by 2. A result of -1 is an error
    // only when the indicator is set.
    const long long count = PyLong_AsLongLong(there);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    const PyRef next = PyRef::Steal(PyLong_FromLongLong(count + 1));
    if (!next || PyDict_SetItem(counts, key.get(), next.get()) < 0) return nullptr;
  }
  if (RemoveTriple(self, PyTuple_GET_ITEM(scan_item, 0), PyTuple_GET_ITEM(scan_item, 1),
                   PyTuple_GET_ITEM(scan_item, 2), PyTuple_GET_ITEM(scan_item, 3)) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// A request waiting for its location's inspection and one already queued
// are both taken out: leaving either would serve the request again.
int RemoveScanTriple(Q* self, PyObject* scan_triple, PyObject* priority) {
  // The three items are held here for the whole removal, which may drop the queue's own references
  // to them.
  PyRef triple[3];
  if (!UnpackTriple(scan_triple, triple)) return -1;
  return RemoveTriple(self, triple[0].get(), triple[1].get(), triple[2].get(), priority);
}

int RemoveTriple(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  HashedKey key;
  // The key of scope and scan name is made once and shared by the steps of the removal.
  if (!key.Make(scope_name, scan_name)) return -1;
  ScanTally tally(self, scan_name);
  const int removed = RemoveTripleTallied(self, loc, scope_name, key, priority, &tally);
  if (removed < 0) return -1;
  // Finish runs only after a removal that did not fail, and its own failure replaces the result;
  // otherwise the caller gets 1 when something was taken out and 0 when nothing was.
  return tally.Finish() < 0 ? -1 : removed;
}

namespace {

// TakeFromSingleQueue on the queue's C form: the same steps on the node.
int TakeFromNode(SingleQueueObject* queue, PyObject* loc, PyObject* scope_name) {
  const Py_hash_t hash = PyObject_Hash(loc);
  if (hash == -1) return -1;
  LocNode* const node = queue->native->Find(loc, hash);
  if (!node) return 0;
  // Done before the name is looked for, so the location comes to the front even when the name
  // turns out not to be in its list.
  queue->native->MoveToFront(node);
  // The first name is tried by identity before the bisection. The bisection gives a place, not a
  // match: it may be one past the last name, or hold a different name, and both are tested below.
  const Py_ssize_t at = node->names[0] == scope_name ? 0 : BisectNames(node, scope_name, NameOrderKey(scope_name));
  if (at >= node->size) return 0;
  if (node->names[at] != scope_name) {
    const int same = SameText(node->names[at], scope_name);
    if (same <= 0) return same;
  }
  // Taking the last name removes the whole node, so no location stays in the queue without names.
  if (node->size == 1) {
    RemoveNode(queue, node);
  } else {
    EraseName(node, at);
  }
  return 1;
}

// Takes scope_name out of the location's list in the single queue of the
// priority, moving the location to the front: 1 taken, 0 not there, -1.
int TakeFromSingleQueue(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  int64_t value = 0;
  if (!PriorityValue(priority, &value)) return -1;
  SingleQueueObject* const found = FindSingleQueue(self, scan_name, value);
  if (!found) return -1;
  // Later steps may run code that lets go of the queue, so it is held until the function returns.
  const PyRef queue = PyRef::Borrow(reinterpret_cast<PyObject*>(found));
  // The C form takes only locations and names that fit it. For others the queue is first turned
  // into its plain form, and the steps on the ordered map below do the work.
  if (found->native) {
    if (FitsKey(loc) && FitsName(scope_name)) return TakeFromNode(found, loc, scope_name);
    if (MaterializeSingle(found) < 0) return -1;
  }
  rm::CRecencyMap* const ordered = Ordered(found);
  const PyRef hold_map = PyRef::Borrow(found->fOrderedDict);
  // An absent location gives None, which the list check turns into 0.
  const PyRef names = PyRef::Steal(ordered->ops->get(ordered, loc, Py_None, 1));
  if (!names) return -1;
  if (!PyList_Check(names.get())) return 0;
  // The request served is most often the list's first name, the very text
  // First answered: a text is never less than itself, so the bisection
  // would stop there.
  const bool front = PyList_GET_SIZE(names.get()) > 0 && PyList_GET_ITEM(names.get(), 0) == scope_name &&
                     PyUnicode_CheckExact(scope_name);
  // In ["a", "c"], "b" bisects to 1, where "c" differs, so 0 is returned; "d" bisects to 2, past
  // the end, and gives 0 too.
  const Py_ssize_t at = front ? 0 : BisectLeft(names.get(), scope_name);
  if (at < 0) return -1;
  if (at >= PyList_GET_SIZE(names.get())) return 0;
  PyObject* const there = PyList_GET_ITEM(names.get(), at);
  const int same = there == scope_name ? 1 : PyObject_RichCompareBool(there, scope_name, Py_EQ);
  if (same <= 0) return same;
  // A null replacement deletes the one name in the slice. The list is changed in place, so the map
  // needs no new value unless the list is now empty.
  if (PyList_SetSlice(names.get(), at, at + 1, nullptr) < 0) return -1;
  if (PyList_GET_SIZE(names.get()) == 0) {
    const PyRef gone = PyRef::Steal(ordered->ops->pop(ordered, loc, Py_None));
    if (!gone) return -1;
  }
  return 1;
}

}  // namespace

// Works from the outside in: the waiting entry, then the location's pending map, then the single
// queue of the priority. The result is 1 when a request was taken from the waiting entry or from
// the single queue, 0 for neither, -1 for an error.
int RemoveTripleTallied(Q* self, PyObject* loc, PyObject* scope_name, const HashedKey& key, PyObject* priority,
                        ScanTally* tally) {
  // The caller may have borrowed the priority from a structure this removal changes.
  const PyRef hold_priority = PyRef::Borrow(priority);
  PyObject* const scan_name = tally->scan_name();
  const int waited = RemoveFromWaitingEntry(self, loc, scope_name, scan_name, priority);
  if (waited < 0) return -1;
  PyRef found;
  // Without a priority, the one the request is queued at is looked up, since it names the single
  // queue to search. If the request is not queued, only the waiting entry can have held it.
  if (priority == Py_None) {
    PyObject* const entry = LocationEntry(self, loc);
    const PyRef hold_entry = PyRef::Borrow(entry ? entry : Py_None);
    PyObject* const queued = PendingPriority(entry, key);
    if (!queued) return PyErr_Occurred() ? -1 : waited;
    // Removing the request from the map drops the map's reference to this priority, which is still
    // needed to find the single queue.
    found = PyRef::Borrow(queued);
    priority = found.get();
  }
  const int removed = RemoveFromMapTallied(self, loc, key, priority, tally);
  // A request that was not in the map at this priority leaves the single queues untouched.
  if (removed <= 0) return removed < 0 ? -1 : waited;
  const int taken = TakeFromSingleQueue(self, loc, scope_name, scan_name, priority);
  if (taken < 0) return -1;
  return taken ? 1 : waited;
}

PyObject* RemoveAllForLocations(Q* self, PyObject* loc_seq, PyObject* scan_name_set) {
  if (scan_name_set != Py_None && !PyAnySet_Check(scan_name_set)) {
    PyErr_Format(PyExc_TypeError, "Argument 'scan_name_set' has incorrect type (expected set, got %.200s)",
                 Py_TYPE(scan_name_set)->tp_name);
    return nullptr;
  }
  // The sequence may be an iterator that can be read once, and the locations are needed twice: for
  // the loop and for the set at the end.
  const PyRef locs = PyRef::Steal(PySequence_List(loc_seq));
  if (!locs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
    PyObject* const loc = PyList_GET_ITEM(locs.get(), i);
    PyObject* const entry = LocationEntry(self, loc);
    if (!entry) {
      if (PyErr_Occurred()) return nullptr;
      // A location with nothing queued may still have waiting requests; it stays in the list and
      // is handled after the loop.
      continue;
    }
    // A snapshot, because each removal below changes the pending map being walked.
    const PyRef items = PendingItems(entry);
    if (!items) return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); ++j) {
      PyObject* const key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), j), 0);
      PyObject* const priority = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), j), 1);
      if (scan_name_set != Py_None) {
        const int wanted = PySet_Contains(scan_name_set, PyTuple_GET_ITEM(key, 1));
        if (wanted < 0) return nullptr;
        if (!wanted) continue;
      }
      const PyRef triple = PyRef::Steal(PyTuple_Pack(3, loc, PyTuple_GET_ITEM(key, 0), PyTuple_GET_ITEM(key, 1)));
      if (!triple || RemoveScanTriple(self, triple.get(), priority) < 0) return nullptr;
    }
  }
  const PyRef loc_set = PyRef::Steal(PySet_New(locs.get()));
  // The loop removes requests at their queued priorities only; this takes out what the locations
  // still have waiting, at other priorities or with nothing queued, under the same scan name
  // filter.
  if (!loc_set || RemoveWaitingForLocations(self, loc_set.get(), scan_name_set) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Clear(Q* self) {
  // The locations are collected while the dict still has its keys; the pending sets are told of
  // them at the very end.
  const PyRef removed = PyRef::Steal(PySet_New(self->_fPerLocationInfo));
  if (!removed) return nullptr;
  const PyRef queues = PyRef::Borrow(self->_fOrderedQueues);
  // Made before any queue is destroyed, so that running out of memory here leaves everything as it
  // was.
  const PyRef fresh = PyRef::Steal(PyList_New(0));
  if (!fresh) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    const PyRef done =
        PyRef::Steal(PyObject_CallMethodNoArgs(PyList_GET_ITEM(queues.get(), i), gState->name_destroy.get()));
    if (!done) return nullptr;
  }
  vorn::SetRef(self->_fOrderedQueues, fresh.NewRef());
  // Raised before the dicts are emptied, since dropping their contents may run code that must
  // already see the entries as changed.
  ++self->book->entries_version;
  // A tally running now counts requests the clear drops (see ScanTally).
  ++self->book->clears;
  PyDict_Clear(self->_fPerLocationInfo);
  PyDict_Clear(self->_fPerScanNameCounts);
  PyDict_Clear(self->_fWaitingForInspectByLoc);
  PyDict_Clear(self->_fCompletedCount);
  // The dicts and the C tables are both emptied, so the clear works whichever form the bookkeeping
  // is in, and it leaves that form as it is.
  ClearBook(self);
  // A tally that read the counts while they went (finalizers) reads them
  // again.
  ++self->book->tally_stores;
  return UpdatePendingSets(self, Py_None, removed.get());
}

namespace {

PyObject* ClearOp(Q* self) { return Clear(self); }

constexpr vorn::Params kGetScanCountParams{"GetScanCount", {"scan_item"}};
constexpr vorn::Params kScanCompletedParams{"ScanCompleted", {"scan_item"}};
// Left out, the priority is None: the request is removed at the priority it is queued at and at
// every priority it is waiting with.
constexpr vorn::Params kRemoveScanTripleParams{"RemoveScanTriple", {"scan_triple", "priority=None"}, 1};
constexpr vorn::Params kRemoveAllParams{"RemoveAllForLocations", {"loc_seq", "scan_name_set=None"}, 1};

}  // namespace

PyMethodDef kRemovalRows[] = {
    QueueRow<&GetScanCount, kGetScanCountParams, true>(" Return number of times scan has been completed "),
    QueueRow<&ScanCompleted, kScanCompletedParams, true>("Counts one completion of the request and removes it."),
    QueueRow<&RemoveScanTriple, kRemoveScanTripleParams>(" Remove Scan "),
    QueueRow<&RemoveAllForLocations, kRemoveAllParams>(" Remove all scans for all locations is given sequence "),
    QueueNoArgsRow<&ClearOp>("Clear", "Empties the queue (requests waiting for data stay)."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
