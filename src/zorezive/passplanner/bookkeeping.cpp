// Per-location bookkeeping beside the single queues (what each location has
// queued, at which priority; counts per scan name) and the batched
// "locations-added" / "locations-removed" signals, emitted from one idle call.
#include <Python.h>

#include <utility>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/records.h"
#include "zorezive/passplanner/singlequeue.h"
#include "zorezive/passplanner/wrap.h"

namespace zorezive::passplanner {

namespace {

// counts[name] += delta, deleting the name at 0; the new count, or -1.
long long Bump(PyObject* counts, PyObject* name, long long delta) {
  PyObject* const old = PyDict_GetItemWithError(counts, name);
  if (!old && PyErr_Occurred()) return -1;
  long long value = old ? PyLong_AsLongLong(old) : 0;
  if (value == -1 && PyErr_Occurred()) return -1;
  value += delta;
  if (value == 0) return PyDict_DelItem(counts, name) < 0 ? -1 : 0;
  const PyRef stored = PyRef::Steal(PyLong_FromLongLong(value));
  if (!stored || PyDict_SetItem(counts, name, stored.get()) < 0) return -1;
  return value;
}

// (scan count, location count) of scan_name, of the given hash; false with
// an error set. The stored pair is kept in *held (empty when there is none).
bool ReadPair(Q* self, PyObject* scan_name, Py_hash_t hash, long long* scans, long long* locs, bool* present,
              PyRef* held) {
  PyObject* const pair = DictGet(self->_fPerScanNameCounts, scan_name, hash);
  *present = pair != nullptr;
  *scans = *locs = 0;
  *held = PyRef();
  if (!pair) return !PyErr_Occurred();
  *held = PyRef::Borrow(pair);
  *scans = PyLong_AsLongLong(PyTuple_GET_ITEM(pair, 0));
  *locs = PyLong_AsLongLong(PyTuple_GET_ITEM(pair, 1));
  return !PyErr_Occurred();
}

// Puts value into slot i of the pair, keeping an equal number already there.
bool SetCount(PyObject* pair, Py_ssize_t i, long long value) {
  PyObject* const old = PyTuple_GET_ITEM(pair, i);
  if (old && PyLong_CheckExact(old)) {
    int overflow = 0;
    const long long there = PyLong_AsLongLongAndOverflow(old, &overflow);
    if (!overflow && there == value) return true;
  }
  PyObject* const fresh = PyLong_FromLongLong(value);
  if (!fresh) return false;
  PyTuple_SET_ITEM(pair, i, fresh);
  Py_XDECREF(old);
  return true;
}

}  // namespace

// The map itself is what a script gets, so the plain structures are built.
PyObject* GetPendingDictForLoc(Q* self, PyObject* loc) {
  if (MaterializeEntries(self) < 0) return nullptr;
  PyObject* const entry = LocationEntry(self, loc);
  if (!entry) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  return vorn::NewRef(PyTuple_GET_ITEM(entry, 1));
}

PyObject* GetFileCount(Q* self, PyObject* scan_name, PyObject* priority) {
  int64_t wanted = 0;
  if (priority != Py_None && !PriorityValue(priority, &wanted)) return nullptr;
  Py_ssize_t total = 0;
  const PyRef queues = PyRef::Borrow(self->_fOrderedQueues);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueueObject* const queue = vorn::As<SingleQueueObject>(PyList_GET_ITEM(queues.get(), i));
    if (priority != Py_None && queue->fPriority != wanted) continue;
    if (scan_name != Py_None) {
      const int same = PyObject_RichCompareBool(queue->fScanName, scan_name, Py_EQ);
      if (same < 0) return nullptr;
      if (!same) continue;
    }
    total += SingleLength(queue);
  }
  return PyLong_FromSsize_t(total);
}

PyObject* AddScanToPerLocationMap(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                  PyObject* priority) {
  if (AddToMapKeyed(self, loc, scope_name, scan_name, priority) < 0) return nullptr;
  Py_RETURN_NONE;
}

bool HashedKey::Make(PyObject* scope_name, PyObject* scan_name) {
  items[0] = scope_name;
  items[1] = scan_name;
  tuple = PyRef();
  hash = vorn::ItemsHash(items, 2);  // the tuple's own hash
  return hash != -1;
}

// A key of two texts is left to the collector untracked, as it would untrack
// it at its first pass: the pending maps holding only such keys and
// priorities then stay out of the collector's lists altogether.
bool HashedKey::MakeTuple() const {
  if (tuple) return true;
  PyRef made = PendingKey(items[0], items[1]);
  if (!made) return false;
  if (!vorn::MayHoldCycle(items[0]) && !vorn::MayHoldCycle(items[1])) PyObject_GC_UnTrack(made.get());
  tuple = std::move(made);
  return true;
}

PyObject* PendingPriority(PyObject* entry, const HashedKey& key) {
  if (!entry) return nullptr;
  if (IsRecord(entry)) {
    auto& table = vorn::As<LocRecord>(entry)->pending;
    const Py_ssize_t at = table.Find(key.hash, key.items);
    return at >= 0 ? table.at(at).value.obj : nullptr;
  }
  if (!key.MakeTuple()) return nullptr;
  return DictGet(PyTuple_GET_ITEM(entry, 1), key.tuple.get(), key.hash);
}

namespace {

// How often a tally reads or stores the pair again because code that a
// comparison ran stored one meanwhile, before it goes on with what it has.
constexpr int kMaxRereads = 16;

}  // namespace

ScanTally::~ScanTally() {
  if (!dirty_) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (Finish() < 0) PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

bool ScanTally::Cleared() {
  if (clears_ == self_->book->clears) return false;
  dirty_ = false;
  seen_stores_ = UINT64_MAX;  // never read again
  return true;
}

int ScanTally::ReadyAgain() {
  if (Cleared()) return 0;
  if (!Load()) return -1;
  return Cleared() ? 0 : 1;  // (the read may have run code that cleared)
}

bool ScanTally::Load() {
  if (Fresh()) return true;
  NativeBook* const book = self_->book;
  // What this tally changed since it last read or stored the pair.
  const long long scans_change = scans_ - read_scans_;
  const long long locs_change = locs_ - read_locs_;
  // Read aside: a read that fails leaves the tally (and its changes) as it
  // was. The lookup may run code that stores a pair: the read is made again.
  long long scans = 0, locs = 0;
  bool present = false;
  uint64_t stores;
  int rereads = 0;
  do {
    stores = book->tally_stores;
    if (book->entries_native) {
      const auto& counts = book->scan_counts;
      Py_ssize_t at = held_name_ ? FindHeldName(counts, held_name_.get()) : -1;
      if (at < 0) at = FindName(counts, scan_name_);
      if (at == -2) return false;
      present = at >= 0;
      scans = present ? counts[at].scans : 0;
      locs = present ? counts[at].locs : 0;
      // (Kept only when it is another object than the scan name.)
      held_name_ = present && counts[at].name != scan_name_ ? PyRef::Borrow(counts[at].name) : PyRef();
    } else {
      PyRef pair;
      if (hash_ == -1 && (hash_ = PyObject_Hash(scan_name_)) == -1) return false;
      if (!ReadPair(self_, scan_name_, hash_, &scans, &locs, &present, &pair)) return false;
      pair_ = std::move(pair);
    }
  } while (stores != book->tally_stores && ++rereads < kMaxRereads);
  scans_ = scans;
  locs_ = locs;
  present_ = present;
  read_scans_ = scans_;
  read_locs_ = locs_;
  seen_stores_ = stores;
  if (dirty_) {
    scans_ += scans_change;
    locs_ += locs_change;
    present_ = scans_ != 0;
  }
  return true;
}

int ScanTally::Add(bool new_loc) {
  const int ready = Ready();
  if (ready <= 0) return ready;
  const long long scans = scans_ + 1;
  const long long locs = locs_ + (new_loc ? 1 : 0);
  if (vorn::AssertionsEnabled() && scans < locs) {
    PyErr_SetString(PyExc_AssertionError, "more locations than scans");
    return -1;
  }
  scans_ = scans;
  locs_ = locs;
  present_ = dirty_ = true;
  return 1;
}

int ScanTally::Remove(bool loc_gone) {
  const int ready = Ready();
  if (ready <= 0) return ready < 0 ? -1 : 1;
  if (!present_) {
    if (vorn::AssertionsEnabled()) {
      PyErr_Format(PyExc_AssertionError, "no counts for scan name %R", scan_name_);
      return -1;
    }
    return 1;
  }
  const long long scans = scans_ - 1;
  const long long locs = locs_ - (loc_gone ? 1 : 0);
  if (vorn::AssertionsEnabled() && (scans == 0 ? locs != 0 : scans < locs)) {
    PyErr_SetString(PyExc_AssertionError, scans == 0 ? "locations left without scans" : "more locations than scans");
    return -1;
  }
  scans_ = scans;
  locs_ = locs;
  present_ = scans != 0;
  dirty_ = true;
  return 1;
}

int ScanTally::Finish() {
  for (int rereads = 0; dirty_; ++rereads) {
    const int ready = Ready();
    if (ready <= 0) return ready;
    const int stored = StoreOnce(rereads + 1 >= kMaxRereads);
    if (stored != 0) return stored < 0 ? -1 : 0;
  }
  return 0;
}

int ScanTally::StoreOnce(bool last) {
  // (The plain store keeps the pair it leaves for the next.)
  return self_->book->entries_native ? StoreNativeOnce(last) : StorePlainOnce(last);
}

void ScanTally::MarkStored() {
  dirty_ = false;
  read_scans_ = scans_;
  read_locs_ = locs_;
  seen_stores_ = ++self_->book->tally_stores;
}

int ScanTally::StoreNativeOnce(bool last) {
  NativeBook* const book = self_->book;
  auto& counts = book->scan_counts;
  Py_ssize_t at = held_name_ ? FindHeldName(counts, held_name_.get()) : -1;
  if (at < 0) {
    const uint64_t stores = book->tally_stores;
    at = FindName(counts, scan_name_);
    if (at == -2) return -1;
    if (Cleared()) return 1;  // the requests counted went with the clear
    if (stores != book->tally_stores && !last) return 0;
  }
  // No code has run since the lookup.
  MarkStored();
  if (!present_) {
    if (at >= 0) {
      PyObject* const name = counts[at].name;
      counts.erase(static_cast<std::size_t>(at));
      Py_DECREF(name);
    }
    held_name_ = PyRef();
    return 1;
  }
  if (at >= 0) {
    counts[at].scans = scans_;
    counts[at].locs = locs_;
  } else {
    counts.push_back({vorn::NewRef(scan_name_), scans_, locs_});
  }
  return 1;
}

namespace {

// The key object the dict holds for the value found at it (which a lookup
// by that very key finds without running a comparison); borrowed.
PyObject* KeyHolding(PyObject* dict, PyObject* value) {
  Py_ssize_t pos = 0;
  PyObject *key, *there;
  while (PyDict_Next(dict, &pos, &key, &there)) {
    if (there == value) return key;
  }
  return nullptr;
}

}  // namespace

int ScanTally::StorePlainOnce(bool last) {
  NativeBook* const book = self_->book;
  PyObject* const dict = self_->_fPerScanNameCounts;
  const uint64_t stores = book->tally_stores;
  // The scan name is hashed once, before any read: the write below runs no
  // hash, so whatever code a script's hash runs comes before the check that
  // no store was made meanwhile. (A key found has this very hash stored
  // with it.)
  if (hash_ == -1 && (hash_ = PyObject_Hash(scan_name_)) == -1) return -1;
  const Py_hash_t hash = hash_;
  // The pair read or stored last, while no store came since, is found by
  // identity, with no code run: a store by code run here would come between
  // the requests' counts in their entries and the pair's.
  PyObject* now = stores == seen_stores_ && pair_ && KeyHolding(dict, pair_.get()) ? pair_.get() : nullptr;
  if (!now) {
    now = DictGet(dict, scan_name_, hash);
    if (!now && PyErr_Occurred()) return -1;
    if (Cleared()) return 1;  // the requests counted went with the clear
    if (stores != book->tally_stores && !last) return 0;
  }
  PyObject* const pair = pair_.get();
  if (present_ && pair && now == pair && PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2 &&
      Py_REFCNT(pair) == 2) {  // the dict's and the tally's: nobody sees it change
    MarkStored();
    return SetCount(pair, 0, scans_) && SetCount(pair, 1, locs_) ? 1 : -1;
  }
  const PyRef hold = PyRef::Borrow(now ? now : Py_None);
  // The lookup ran whatever code it ran: the write goes to the key found,
  // which the dict finds by its hash and identity.
  PyObject* const key = now ? KeyHolding(dict, now) : scan_name_;
  if (!key) {  // (no code ran since the lookup)
    PyErr_SetString(PyExc_RuntimeError, "scan counts changed while stored");
    return -1;
  }
  const PyRef held_key = PyRef::Borrow(key);
  if (!present_) {
    const bool had = now != nullptr;
    MarkStored();
    pair_ = PyRef();
    return !had || DictDel(dict, key, hash) == 0 ? 1 : -1;
  }
  PyRef made = PyRef::Steal(Py_BuildValue("(LL)", scans_, locs_));
  if (!made) return -1;
  MarkStored();
  if (DictSet(dict, key, made.get(), hash) < 0) return -1;
  pair_ = std::move(made);  // (what the next store finds by identity)
  return 1;
}

namespace {

// The bound _SignalEmitIdle goes to the main loop unless an emission is
// scheduled already: 0, or -1.
int ScheduleSignalEmit(Q* self) {
  if (self->_fSignalEmitIdle != Py_None) return 0;
  const PyRef callback =
      PyRef::Steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(self), gState->name_signal_emit_idle.get()));
  if (!callback) return -1;
  PyObject* const id = PyObject_CallMethodOneArg(gState->vgtk.get(), gState->name_idle_add.get(), callback.get());
  if (!id) return -1;
  vorn::SetRef(self->_fSignalEmitIdle, id);
  return 0;
}

// _UpdatePendingSets({loc}, set()) without the sets: a location removed
// since the last emission and back now is announced neither way.
int NoteLocationAdded(Q* self, PyObject* loc) {
  const int was_removed = PySet_Contains(self->_fPendingLocationsRemoved, loc);
  if (was_removed < 0) return -1;
  const int noted = was_removed ? PySet_Discard(self->_fPendingLocationsRemoved, loc)
                                : PySet_Add(self->_fPendingLocationsAdded, loc);
  if (noted < 0) return -1;
  return ScheduleSignalEmit(self);
}

// _UpdatePendingSets(None, {loc}) without the set.
int NoteLocationRemoved(Q* self, PyObject* loc) {
  if (PySet_Add(self->_fPendingLocationsRemoved, loc) < 0) return -1;
  return ScheduleSignalEmit(self);
}

// A new location entry (empty counts, empty pending map) for loc, stored
// and announced; empty on error. (Inline at each caller, as the add's own.)
[[gnu::always_inline]] inline PyRef NewLocationEntry(Q* self, PyObject* loc) {
  if (self->book->entries_native) {
    const PyRef record = PyRef::Steal(reinterpret_cast<PyObject*>(NewLocRecord()));
    ++self->book->entries_version;
    if (!record || PyDict_SetItem(self->_fPerLocationInfo, loc, record.get()) < 0) return PyRef();
    if (NoteLocationAdded(self, loc) < 0) return PyRef();
    return record;
  }
  const PyRef counts = PyRef::Steal(PyDict_New());
  const PyRef pending = PyRef::Steal(PyDict_New());
  if (!counts || !pending) return PyRef();
  PyRef made = PyRef::Steal(PyTuple_Pack(2, counts.get(), pending.get()));
  ++self->book->entries_version;
  if (!made || PyDict_SetItem(self->_fPerLocationInfo, loc, made.get()) < 0) return PyRef();
  if (NoteLocationAdded(self, loc) < 0) return PyRef();
  return made;
}

}  // namespace

int AddToMapKeyed(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  HashedKey hashed;
  if (!hashed.Make(scope_name, scan_name)) return -1;
  ScanTally tally(self, scan_name);
  const int filed = TextKey(hashed) ? AddToMapTallied(self, loc, hashed, priority, &tally)
                                    : AddToMapCarefully(self, loc, hashed, priority, &tally, nullptr);
  if (filed < 0) return -1;
  return tally.Finish();
}

namespace {

// Files the request in the record's table, its items and priority held
// there: 0, or -1.
[[gnu::always_inline]] inline int FileInRecord(LocRecord* record, const HashedKey& key, PyObject* priority) {
  if (record->pending.Insert(key.hash, key.items, priority) < 0) return -1;
  NoteStored(record, key.items);
  NoteHeld(record, key.items[0]);
  NoteHeld(record, key.items[1]);
  NoteHeld(record, priority);
  return 0;
}

// Counts the request under the tally's scan name, whose count is at `at`
// in the record's counts (-1: none yet, a new one is made).
int CountInRecord(LocRecord* record, Py_ssize_t at, ScanTally* tally) {
  if (at >= 0) {
    ++record->counts[at].scans;
    return tally->Add(false);
  }
  record->counts.push_back({vorn::NewRef(tally->scan_name()), 1, 0});
  return tally->Add(true);
}

// The record's part of AddToMapTallied.
int AddToRecord(LocRecord* record, const HashedKey& key, PyObject* priority, ScanTally* tally) {
  if (FileInRecord(record, key, priority) < 0) return -1;
  const Py_ssize_t at = FindName(record->counts, tally->scan_name());
  return at == -2 ? -1 : CountInRecord(record, at, tally);
}

// The record's part of RemoveFromMapTallied: 1 removed, 0 not there, -1.
int RemoveFromRecord(Q* self, PyObject* loc, LocRecord* record, const HashedKey& key, PyObject* priority,
                     ScanTally* tally) {
  auto& table = record->pending;
  Py_ssize_t at = table.Find(key.hash, key.items);
  if (at < 0) return at == -2 ? -1 : 0;
  PyObject* const stored = table.at(at).value.obj;
  if (stored != priority) {
    if (PyLong_CheckExact(stored) && PyLong_CheckExact(priority)) {
      const int same = PyObject_RichCompareBool(stored, priority, Py_EQ);
      if (same <= 0) return same;
    } else {
      const PyRef hold = PyRef::Borrow(stored);
      const int same = PyObject_RichCompareBool(stored, priority, Py_EQ);
      if (same <= 0) return same;
      // The comparison may have run code that changed the table.
      at = table.Find(key.hash, key.items);
      if (at < 0) return at == -2 ? -1 : 0;
    }
  }
  NoteChange(record, table.at(at).key[0]);
  table.Erase(at);
  if (table.size() == 0) {
    ++self->book->entries_version;
    if (PyDict_DelItem(self->_fPerLocationInfo, loc) < 0 || NoteLocationRemoved(self, loc) < 0) return -1;
  }
  const Py_ssize_t name_at = FindName(record->counts, tally->scan_name());
  if (name_at == -2) return -1;
  if (name_at < 0) return tally->Remove(false);
  if (--record->counts[name_at].scans > 0) return tally->Remove(false);
  PyObject* const name = record->counts[name_at].name;
  record->counts.erase(static_cast<std::size_t>(name_at));
  Py_DECREF(name);
  return tally->Remove(true);
}

}  // namespace

namespace {

// The key object a dict holds for key, found as the dict finds it (the very
// object, or one of the same stored hash that compares equal), held; empty
// when there is none, with an error set when a comparison failed. The
// comparisons may run code.
PyRef HeldKey(PyObject* dict, PyObject* key, Py_hash_t hash) {
  Py_ssize_t pos = 0;
  PyObject *there, *value;
  Py_hash_t there_hash;
  while (vorn::DictNextWithHash(dict, &pos, &there, &value, &there_hash)) {
    if (there == key) return PyRef::Borrow(there);
    if (there_hash != hash && there_hash != -1) continue;
    PyRef held = PyRef::Borrow(there);
    const int same = SameItem(held.get(), key);
    if (same < 0) return PyRef();
    if (same) return held;
  }
  return PyRef();
}

// Whether no tally stored and no entry changed since the book's counts were
// taken.
bool BookAsThen(const Q* self, uint64_t stores, uint64_t version) {
  return stores == self->book->tally_stores && version == self->book->entries_version;
}

// With assertions on, -1 (AssertionError) when the entry holds the key's
// request already; else 0.
int CheckNotQueued(PyObject* entry, const HashedKey& key, PyObject* loc) {
  if (!vorn::AssertionsEnabled()) return 0;
  PyObject* const there = PendingPriority(entry, key);
  if (!there && !PyErr_Occurred()) return 0;
  if (there && key.MakeTuple()) {
    PyErr_Format(PyExc_AssertionError, "scan %R of %R is queued already", key.tuple.get(), loc);
  }
  return -1;
}

}  // namespace

int FindCountSlot(Q* self, PyObject* loc, const HashedKey& key, ScanTally* tally, CountSlot* slot) {
  NativeBook* const book = self->book;
  PyObject* const scan_name = tally->scan_name();
  for (int tries = 0; tries < kMaxRereads; ++tries) {
    if (!book->entries_native && slot->hash == -1 && (slot->hash = PyObject_Hash(scan_name)) == -1) return -1;
    slot->stores = book->tally_stores;
    slot->version = book->entries_version;
    const int ready = tally->Ready();
    if (ready <= 0) return ready;
    PyObject* const entry = LocationEntry(self, loc);
    if (!entry && PyErr_Occurred()) return -1;
    slot->entry = entry ? PyRef::Borrow(entry) : PyRef();
    slot->name = PyRef();
    slot->key = PyRef();
    if (entry) {
      if (CheckNotQueued(entry, key, loc) < 0) return -1;
      if (IsRecord(entry)) {
        const auto& counts = vorn::As<LocRecord>(entry)->counts;
        const Py_ssize_t at = FindName(counts, scan_name);
        if (at == -2) return -1;
        if (at >= 0) slot->name = PyRef::Borrow(counts[at].name);
      } else {
        if (slot->hash == -1) continue;  // (the entries were made plain by the read)
        slot->key = HeldKey(PyTuple_GET_ITEM(entry, 0), scan_name, slot->hash);
        if (!slot->key && PyErr_Occurred()) return -1;
      }
    }
    // (Code the lookups ran may have changed the entry or the counts.)
    if (BookAsThen(self, slot->stores, slot->version)) return 1;
  }
  PyErr_SetString(PyExc_RuntimeError, "the scan counts changed during every lookup of a request's count");
  return -1;
}

namespace {

// The location's entry for the request of the slot, made when it has none:
// empty with an error set, or (the queue cleared) without. Storing and
// announcing a new entry may run code (the location's hash and
// comparisons, the idle call) that files a request of the scan name there:
// the slot is then found again.
PyRef SlotEntry(Q* self, PyObject* loc, const HashedKey& key, ScanTally* tally, CountSlot* slot, bool find) {
  NativeBook* const book = self->book;
  for (int tries = 0; tries < kMaxRereads; ++tries) {
    if (find || !BookAsThen(self, slot->stores, slot->version)) {
      const int found = FindCountSlot(self, loc, key, tally, slot);
      if (found <= 0) return PyRef();
    }
    if (slot->entry) return slot->entry;
    const uint64_t stores = book->tally_stores;
    const uint64_t version = book->entries_version;
    PyRef made = NewLocationEntry(self, loc);
    if (!made) return made;
    // (The entry's own store is one change of the entries.)
    if (BookAsThen(self, stores, version + 1)) return made;
    find = true;
  }
  PyErr_SetString(PyExc_RuntimeError, "the scan counts changed during every lookup of a request's count");
  return PyRef();
}

}  // namespace

int AddToMapCarefully(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally,
                      CountSlot* slot) {
  CountSlot own;
  const bool find = !slot;
  if (find) slot = &own;
  const PyRef entry = SlotEntry(self, loc, key, tally, slot, find);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  // The request is filed and counted in one step: on the record's road no
  // code runs from here on; on the plain road only the dicts' own comparison
  // of a stored key of the same full hash can (names of a class whose hash
  // makes unequal names collide).
  PyObject* const scan_name = tally->scan_name();
  if (IsRecord(entry.get())) {
    LocRecord* const record = vorn::As<LocRecord>(entry.get());
    // (Found by identity: a count taken out meanwhile moved the later ones.)
    const Py_ssize_t at = slot->name ? FindHeldName(record->counts, slot->name.get()) : -1;
    return FileInRecord(record, key, priority) < 0 ? -1 : CountInRecord(record, at, tally);
  }
  if (!key.MakeTuple()) return -1;
  PyObject* const counts = PyTuple_GET_ITEM(entry.get(), 0);
  // (A stored key of the same hash is compared, as by any store.)
  if (DictSet(PyTuple_GET_ITEM(entry.get(), 1), key.tuple.get(), priority, key.hash) < 0) return -1;
  // The key object found is looked up again (by identity, unless a stored
  // key of the same full hash is compared on the way); a count taken out
  // meanwhile is made anew under the scan name, as by a store of it.
  PyObject* const old = slot->key ? DictGet(counts, slot->key.get(), slot->hash) : nullptr;
  if (!old && PyErr_Occurred()) return -1;
  PyObject* const name = old ? slot->key.get() : scan_name;
  const long long here = (old ? PyLong_AsLongLong(old) : 0) + 1;
  if (here == 0 && PyErr_Occurred()) return -1;
  const PyRef stored = PyRef::Steal(PyLong_FromLongLong(here));
  if (!stored || DictSet(counts, name, stored.get(), slot->hash) < 0) return -1;
  return tally->Add(here == 1);
}

int AddToMapTallied(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally,
                    PyObject* entry_known) {
  // The counts are read before the request is filed: a read that fails (a
  // comparison raising) leaves no request filed behind them.
  const int ready = tally->Ready();
  if (ready <= 0) return ready;
  PyObject* const found = entry_known ? entry_known : LocationEntry(self, loc);
  if (!found && PyErr_Occurred()) return -1;
  const PyRef hold = found ? PyRef::Borrow(found) : NewLocationEntry(self, loc);
  if (!hold) return -1;
  PyObject* const entry = hold.get();
  if (CheckNotQueued(entry, key, loc) < 0) return -1;
  if (IsRecord(entry)) return AddToRecord(vorn::As<LocRecord>(entry), key, priority, tally);
  if (!key.MakeTuple()) return -1;
  PyObject* const pending = PyTuple_GET_ITEM(entry, 1);
  if (DictSet(pending, key.tuple.get(), priority, key.hash) < 0) return -1;
  const long long here = Bump(PyTuple_GET_ITEM(entry, 0), tally->scan_name(), 1);
  if (here < 0) return -1;
  return tally->Add(here == 1);
}

int RemoveScanFromPerLocationMap(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                 PyObject* priority) {
  return RemoveFromMapKeyed(self, loc, scope_name, scan_name, priority);
}

int RemoveFromMapKeyed(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  HashedKey hashed;
  if (!hashed.Make(scope_name, scan_name)) return -1;
  ScanTally tally(self, scan_name);
  const int removed = RemoveFromMapTallied(self, loc, hashed, priority, &tally);
  if (removed < 0) return -1;
  return tally.Finish() < 0 ? -1 : removed;
}

namespace {

// What a request removed and its count held, released only once the
// removal's bookkeeping is done: a finalizer run by the last release may
// change the counts. On the record's road: the key's items, the priority,
// the count's name; on the plain road: the priority, the pending key, the
// count's key.
struct Released {
  PyRef refs[4];
};

// The removal's record part once its lookups are done: no code runs.
void TakeFromRecord(LocRecord* record, Py_ssize_t at, Py_ssize_t name_at, bool* loc_gone, Released* released) {
  auto& table = record->pending;
  NoteChange(record, table.at(at).key[0]);
  PyObject* held[3];
  table.Take(at, held);
  for (int k = 0; k < 3; ++k) released->refs[k] = PyRef::Steal(held[k]);
  *loc_gone = false;
  if (name_at < 0 || --record->counts[name_at].scans > 0) return;
  released->refs[3] = PyRef::Steal(record->counts[name_at].name);
  record->counts.erase(static_cast<std::size_t>(name_at));
  *loc_gone = true;
}

// The same for a plain entry, at the keys its dicts hold (the caller holds
// the pending key; the priority is held here). A count that is gone by
// then went without its request: the counts disagree.
int TakeFromPlain(PyObject* entry, PyObject* pending_key, Py_hash_t key_hash, PyObject* count_key,
                  Py_hash_t name_hash, bool* loc_gone, Released* released) {
  PyObject* const pending = PyTuple_GET_ITEM(entry, 1);
  released->refs[0] = PyRef::Borrow(DictGet(pending, pending_key, key_hash));
  if (!released->refs[0] && PyErr_Occurred()) return -1;
  if (DictDel(pending, pending_key, key_hash) < 0) return -1;
  *loc_gone = false;
  if (!count_key) return 0;
  PyObject* const counts = PyTuple_GET_ITEM(entry, 0);
  PyObject* const old = DictGet(counts, count_key, name_hash);
  if (!old) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "a location's scan counts changed unseen");
    return -1;
  }
  const long long here = PyLong_AsLongLong(old) - 1;
  if (here == -2 && PyErr_Occurred()) return -1;
  if (here == 0) {
    *loc_gone = true;
    return DictDel(counts, count_key, name_hash);
  }
  const PyRef stored = PyRef::Steal(PyLong_FromLongLong(here));
  return stored ? DictSet(counts, count_key, stored.get(), name_hash) : -1;
}

// How many requests a location entry holds.
Py_ssize_t PendingCount(PyObject* entry) {
  return IsRecord(entry) ? vorn::As<LocRecord>(entry)->pending.size() : PyDict_GET_SIZE(PyTuple_GET_ITEM(entry, 1));
}

// Whether the priority stored is the one asked for (compared as before): 1, 0, -1.
int SamePriority(PyObject* stored, PyObject* priority) {
  if (stored == priority) return 1;
  const PyRef hold = PyRef::Borrow(stored);
  return PyObject_RichCompareBool(stored, priority, Py_EQ);
}

// RemoveFromMapTallied for a key whose items may run code: every lookup is
// made first (again while a tally stores or an entry changes meanwhile),
// then the request is taken out and uncounted in one step.
int RemoveFromMapCarefully(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally) {
  NativeBook* const book = self->book;
  PyObject* const scan_name = tally->scan_name();
  Py_hash_t name_hash = -1;
  for (int tries = 0; tries < kMaxRereads; ++tries) {
    if (!book->entries_native && name_hash == -1 && (name_hash = PyObject_Hash(scan_name)) == -1) return -1;
    const uint64_t stores = book->tally_stores;
    const uint64_t version = book->entries_version;
    const int ready = tally->Ready();
    if (ready <= 0) return ready;  // (cleared: nothing is left to take out)
    PyObject* const entry = LocationEntry(self, loc);
    if (!entry) return PyErr_Occurred() ? -1 : 0;
    const PyRef hold = PyRef::Borrow(entry);
    bool loc_gone = false;
    Released released;
    if (IsRecord(entry)) {
      LocRecord* const record = vorn::As<LocRecord>(entry);
      const Py_ssize_t at = record->pending.Find(key.hash, key.items);
      if (at < 0) return at == -2 ? -1 : 0;
      const int same = SamePriority(record->pending.at(at).value.obj, priority);
      if (same <= 0) return same;
      const Py_ssize_t name_at = FindName(record->counts, scan_name);
      if (name_at == -2) return -1;
      // (Positions out of reach after a change that moved no count of the
      // book's are looked up again.)
      if (!BookAsThen(self, stores, version) || at >= record->pending.end() || !record->pending.live(at) ||
          name_at >= static_cast<Py_ssize_t>(record->counts.size())) {
        continue;
      }
      TakeFromRecord(record, at, name_at, &loc_gone, &released);
    } else {
      if (name_hash == -1 || !key.MakeTuple()) {
        if (PyErr_Occurred()) return -1;
        continue;
      }
      PyRef& pending_key = released.refs[1];
      pending_key = HeldKey(PyTuple_GET_ITEM(entry, 1), key.tuple.get(), key.hash);
      if (!pending_key) {
        if (PyErr_Occurred()) return -1;
        // (A comparison that changed the map may have cut its walk short.)
        if (!BookAsThen(self, stores, version)) continue;
        return 0;
      }
      PyObject* const stored = DictGet(PyTuple_GET_ITEM(entry, 1), pending_key.get(), key.hash);
      if (!stored) {
        if (PyErr_Occurred()) return -1;
        continue;
      }
      const int same = SamePriority(stored, priority);
      if (same <= 0) return same;
      // Held to the removal's end, as the record's road holds the count's name.
      PyRef& count_key = released.refs[3];
      count_key = HeldKey(PyTuple_GET_ITEM(entry, 0), scan_name, name_hash);
      if (!count_key && PyErr_Occurred()) return -1;
      if (!BookAsThen(self, stores, version)) continue;
      if (TakeFromPlain(entry, pending_key.get(), key.hash, count_key.get(), name_hash, &loc_gone, &released) < 0) {
        return -1;
      }
    }
    // Counted before the entry goes: dropping it announces the location.
    if (tally->Remove(loc_gone) < 0) return -1;
    if (PendingCount(entry) == 0) {
      ++book->entries_version;
      if (PyDict_DelItem(self->_fPerLocationInfo, loc) < 0 || NoteLocationRemoved(self, loc) < 0) return -1;
    }
    return 1;
  }
  PyErr_SetString(PyExc_RuntimeError, "the scan counts changed during every lookup of a request's count");
  return -1;
}

}  // namespace

int RemoveFromMapTallied(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally) {
  if (!TextKey(key)) return RemoveFromMapCarefully(self, loc, key, priority, tally);
  PyObject* const entry = LocationEntry(self, loc);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  const PyRef hold = PyRef::Borrow(entry);
  if (IsRecord(entry)) return RemoveFromRecord(self, loc, vorn::As<LocRecord>(entry), key, priority, tally);
  if (!key.MakeTuple()) return -1;
  PyObject* const pending = PyTuple_GET_ITEM(entry, 1);
  PyObject* const stored = DictGet(pending, key.tuple.get(), key.hash);
  if (!stored) return PyErr_Occurred() ? -1 : 0;
  if (stored != priority) {
    const int same = PyObject_RichCompareBool(stored, priority, Py_EQ);
    if (same <= 0) return same;
  }
  if (DictDel(pending, key.tuple.get(), key.hash) < 0) return -1;
  if (PyDict_GET_SIZE(pending) == 0) {
    ++self->book->entries_version;
    if (PyDict_DelItem(self->_fPerLocationInfo, loc) < 0 || NoteLocationRemoved(self, loc) < 0) return -1;
  }
  const long long here = Bump(PyTuple_GET_ITEM(entry, 0), tally->scan_name(), -1);
  if (here < 0) return -1;
  return tally->Remove(here == 0);
}

PyObject* UpdatePendingSets(Q* self, PyObject* added_set, PyObject* removed_set) {
  if (added_set != Py_None && PyObject_Length(added_set) > 0) {
    const PyRef back = PyRef::Steal(PyNumber_And(added_set, self->_fPendingLocationsRemoved));
    if (!back) return nullptr;
    PyRef remaining = PyRef::Borrow(added_set);
    if (PySet_GET_SIZE(back.get()) > 0) {
      const PyRef left = PyRef::Steal(PyNumber_InPlaceSubtract(self->_fPendingLocationsRemoved, back.get()));
      remaining = PyRef::Steal(PyNumber_Subtract(added_set, back.get()));
      if (!left || !remaining) return nullptr;
    }
    const PyRef grown = PyRef::Steal(PyNumber_InPlaceOr(self->_fPendingLocationsAdded, remaining.get()));
    if (!grown) return nullptr;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  if (removed_set != Py_None && PyObject_Length(removed_set) > 0) {
    const PyRef grown = PyRef::Steal(PyNumber_InPlaceOr(self->_fPendingLocationsRemoved, removed_set));
    if (!grown) return nullptr;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  if (self->_fSignalEmitIdle == Py_None) {
    const PyRef callback = PyRef::Steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(self),
                                                         gState->name_signal_emit_idle.get()));
    if (!callback) return nullptr;
    PyObject* const id =
        PyObject_CallMethodOneArg(gState->vgtk.get(), gState->name_idle_add.get(), callback.get());
    if (!id) return nullptr;
    vorn::SetRef(self->_fSignalEmitIdle, id);
  }
  Py_RETURN_NONE;
}

PyObject* SignalEmitIdle(Q* self) {
  PyObject* const fresh_added = PySet_New(nullptr);
  if (!fresh_added) return nullptr;
  PyObject* const fresh_removed = PySet_New(nullptr);
  if (!fresh_removed) {
    Py_DECREF(fresh_added);
    return nullptr;
  }
  const PyRef added = PyRef::Steal(self->_fPendingLocationsAdded);
  self->_fPendingLocationsAdded = fresh_added;
  const PyRef removed = PyRef::Steal(self->_fPendingLocationsRemoved);
  self->_fPendingLocationsRemoved = fresh_removed;
  vorn::SetRef(self->_fSignalEmitIdle, vorn::NewNone());
  PyObject* const queue = reinterpret_cast<PyObject*>(self);
  const std::pair<const PyRef*, PyObject*> emissions[] = {{&added, gState->name_locations_added.get()},
                                                          {&removed, gState->name_locations_removed.get()}};
  for (const auto& [set, signal] : emissions) {
    if (PyObject_Length(set->get()) <= 0) continue;
    PyObject* const args[] = {queue, signal, queue, set->get()};
    const PyRef emitted = PyRef::Steal(
        PyObject_VectorcallMethod(gState->name_emit.get(), args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!emitted) return nullptr;
  }
  Py_RETURN_NONE;
}

namespace {

constexpr vorn::Params kPendingDictParams{"GetPendingDictForLoc", {"loc"}};
constexpr vorn::Params kFileCountParams{"GetFileCount", {"scan_name", "priority"}};
constexpr vorn::Params kAddToMapParams{"_AddScanToPerLocationMap", {"loc", "scope_name", "scan_name", "priority"}};
constexpr vorn::Params kRemoveFromMapParams{"_RemoveScanFromPerLocationMap",
                                            {"loc", "scope_name", "scan_name", "priority"}};
constexpr vorn::Params kUpdateSetsParams{"_UpdatePendingSets", {"added_set", "removed_set"}};

}  // namespace

PyMethodDef kBookkeepingRows[] = {
    QueueRow<&GetPendingDictForLoc, kPendingDictParams, true>("The location's pending map (not a copy), or None."),
    QueueRow<&GetFileCount, kFileCountParams>("Locations in the matching single queues (None matches all)."),
    QueueRow<&AddScanToPerLocationMap, kAddToMapParams>("Records the triple as queued at the priority."),
    QueueRow<&RemoveScanFromPerLocationMap, kRemoveFromMapParams>("Forgets the triple queued at the priority."),
    QueueRow<&UpdatePendingSets, kUpdateSetsParams>("Collects locations for the next batched signals."),
    QueueNoArgsRow<&SignalEmitIdle>("_SignalEmitIdle", "Emits the batched locations-added and locations-removed."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
