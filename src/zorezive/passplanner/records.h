// The scan queue's bookkeeping kept in C until a script asks to see it.
//
// What a request leaves in the bookkeeping (its location's pending map and
// scan-name counts, the counts per scan name, the completion counts) is read
// by the queue's own operations far more often than by scripts. Until a
// script reads one of those fields, a location's entry in _fPerLocationInfo
// is one record (its pending requests in one insertion-ordered table, its
// counts as C integers), the counts per scan name are C integers and the
// completion counts one table without a key object per completion. The
// first read of a field builds the dicts and tuples the script expects, in
// the order the plain structures would have them, and from then on the
// queue keeps them as plain structures.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/itemshash.h"
#include "common/types.h"
#include "zorezive/passplanner/passplanner.h"

namespace zorezive::passplanner {

// Whether two exact texts are equal: -1 with an error set, which only a
// text the interpreter cannot read gives. Texts of different lengths are
// told apart at once.
inline int SameText(PyObject* a, PyObject* b) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_IS_READY(a) && PyUnicode_IS_READY(b) && PyUnicode_GET_LENGTH(a) != PyUnicode_GET_LENGTH(b)) return 0;
#else
  if (PyUnicode_GET_LENGTH(a) != PyUnicode_GET_LENGTH(b)) return 0;
#endif
  const int order = PyUnicode_Compare(a, b);
  if (order == -1 && PyErr_Occurred()) return -1;
  return order == 0;
}

// Whether two key items are equal as a dict compares them (identity, then
// ==): 1, 0 or -1. Exact texts are compared without running any code.
int SameItem(PyObject* a, PyObject* b);

// An insertion-ordered hash table of keys of N items, each with a value:
// the entries in insertion order (deletions leave holes until the next
// resize) and an index of positions, in one block. Keys compare as tuples
// of their items do in a dict, so the table answers what a dict of those
// tuples would, in the same order. Each index slot also holds part of its
// entry's hash, so that a probe reads an entry only when that part matches.
template <int N, bool kObjectValue>
class OrderedTable {
 public:
  struct Entry {
    Py_hash_t hash;
    PyObject* key[N];  // key[0] nullptr: a hole
    union {
      PyObject* obj;
      long long count;
    } value;
  };

  OrderedTable() = default;
  OrderedTable(const OrderedTable&) = delete;
  OrderedTable& operator=(const OrderedTable&) = delete;
  ~OrderedTable() { Clear(); }

  Py_ssize_t size() const { return live_; }
  Py_ssize_t end() const { return used_; }
  Entry& at(Py_ssize_t i) { return entries_[i]; }
  bool live(Py_ssize_t i) const { return entries_[i].key[0] != nullptr; }

  // The position of the entry with these key items: -1 for none, -2 with
  // an error set.
  Py_ssize_t Find(Py_hash_t hash, PyObject* const* key) {
    const uint64_t tag = Tag(hash);
  restart:
    if (!index_) return -1;  // emptied, perhaps by a comparison's code
    const uint64_t version = version_;
    const std::size_t mask = isize_ - 1;
    for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const uint64_t there = index_[slot];
      if (there == kEmpty) return -1;
      if (there == kDummy || (there & kTagMask) != tag) continue;
      const Py_ssize_t at = static_cast<Py_ssize_t>(there & kPosMask);
      Entry& entry = entries_[at];
      if (entry.hash != hash) continue;
      int same = 1;
      for (int k = 0; k < N && same == 1; ++k) {
        if (entry.key[k] == key[k]) continue;
        PyObject* const held = entry.key[k];
        Py_INCREF(held);
        same = SameItem(held, key[k]);
        Py_DECREF(held);
        if (same < 0) return -2;
        // A comparison that ran code may have changed the table, and moved
        // `entry` with it: nothing more is read from there.
        if (version != version_) goto restart;
      }
      if (same) return at;
    }
  }

  // Appends an entry whose key is absent (references taken): its position,
  // or -1 with an error set. (Inline at each caller: the adds of a request
  // call it once per pair.)
  [[gnu::always_inline]] Py_ssize_t Insert(Py_hash_t hash, PyObject* const* key, PyObject* obj, long long count = 0) {
    if (used_ == capacity_ && !Resize()) return -1;
    Entry& entry = entries_[used_];
    entry.hash = hash;
    for (int k = 0; k < N; ++k) entry.key[k] = vorn::NewRef(key[k]);
    if constexpr (kObjectValue) {
      entry.value.obj = vorn::NewRef(obj);
    } else {
      entry.value.count = count;
    }
    Place(index_, isize_ - 1, hash, used_);
    ++live_;
    ++version_;
    return used_++;
  }

  // Replaces the value of a live entry.
  void SetObject(Py_ssize_t i, PyObject* obj) {
    PyObject* const old = entries_[i].value.obj;
    entries_[i].value.obj = vorn::NewRef(obj);
    Py_DECREF(old);
  }

  // Removes the entry at position i (from Find).
  void Erase(Py_ssize_t i) {
    PyObject* held[N + 1];
    Take(i, held);
    for (PyObject* obj : held) Py_XDECREF(obj);
  }

  // Erase, the entry's references (its key items, then its value or
  // nullptr) passed to held: their release, which may run a finalizer, is
  // left to the caller.
  void Take(Py_ssize_t i, PyObject** held) {
    Entry& entry = entries_[i];
    const std::size_t mask = isize_ - 1;
    const uint64_t wanted = Tag(entry.hash) | static_cast<uint64_t>(i);
    std::size_t slot = static_cast<std::size_t>(entry.hash) & mask;
    while (index_[slot] != wanted) slot = (slot + 1) & mask;
    index_[slot] = kDummy;
    for (int k = 0; k < N; ++k) held[k] = entry.key[k];
    held[N] = kObjectValue ? entry.value.obj : nullptr;
    entry.key[0] = nullptr;
    --live_;
    ++version_;
  }

  void Clear() {
    Entry* const entries = entries_;
    const Py_ssize_t used = used_;
    entries_ = nullptr;
    index_ = nullptr;
    void* const block = block_;
    block_ = nullptr;
    used_ = live_ = capacity_ = 0;
    isize_ = 0;
    ++version_;
    for (Py_ssize_t i = 0; i < used; ++i) {
      if (!entries[i].key[0]) continue;
      for (int k = 0; k < N; ++k) Py_DECREF(entries[i].key[k]);
      if constexpr (kObjectValue) Py_DECREF(entries[i].value.obj);
    }
    PyMem_Free(block);
  }

  int Traverse(visitproc visit, void* arg) const {
    for (Py_ssize_t i = 0; i < used_; ++i) {
      if (!entries_[i].key[0]) continue;
      for (int k = 0; k < N; ++k) Py_VISIT(entries_[i].key[k]);
      if constexpr (kObjectValue) Py_VISIT(entries_[i].value.obj);
    }
    return 0;
  }

 private:
  // A slot: the entry's position in the low half, the high half of its
  // hash in the high half; or one of two marks no position reaches.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr uint64_t kDummy = ~uint64_t{0} - 1;
  static constexpr uint64_t kPosMask = 0xffffffffu;
  static constexpr uint64_t kTagMask = ~kPosMask;

  static uint64_t Tag(Py_hash_t hash) {
    const uint64_t bits = static_cast<uint64_t>(hash);
    return ((bits >> 32) ^ bits) << 32;
  }

  // Puts position pos into the first free or dummy slot of its probe.
  static void Place(uint64_t* index, std::size_t mask, Py_hash_t hash, Py_ssize_t pos) {
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (index[slot] < kDummy) slot = (slot + 1) & mask;
    index[slot] = Tag(hash) | static_cast<uint64_t>(pos);
  }

  // Room for more entries: the live ones move to a new block, in order.
  bool Resize() {
    std::size_t isize = 8;
    while (isize * 2 < static_cast<std::size_t>(live_ + 1) * 3) isize *= 2;
    const std::size_t capacity = isize * 2 / 3;
    const std::size_t index_bytes = isize * sizeof(uint64_t);
    void* const block = PyMem_Malloc(index_bytes + capacity * sizeof(Entry));
    if (!block) {
      PyErr_NoMemory();
      return false;
    }
    uint64_t* const index = static_cast<uint64_t*>(block);
    std::memset(index, 0xff, index_bytes);  // kEmpty
    Entry* const entries = reinterpret_cast<Entry*>(static_cast<char*>(block) + index_bytes);
    Py_ssize_t n = 0;
    const std::size_t mask = isize - 1;
    for (Py_ssize_t i = 0; i < used_; ++i) {
      if (!entries_[i].key[0]) continue;
      entries[n] = entries_[i];
      Place(index, mask, entries[n].hash, n);
      ++n;
    }
    PyMem_Free(block_);
    block_ = block;
    index_ = index;
    entries_ = entries;
    isize_ = isize;
    capacity_ = static_cast<Py_ssize_t>(capacity);
    used_ = n;
    ++version_;
    return true;
  }

  void* block_ = nullptr;
  uint64_t* index_ = nullptr;
  Entry* entries_ = nullptr;
  std::size_t isize_ = 0;
  Py_ssize_t capacity_ = 0;
  Py_ssize_t used_ = 0;
  Py_ssize_t live_ = 0;
  uint64_t version_ = 0;
};

// A count by scan name, in the order the names came (as a dict keeps them).
struct NameCount {
  PyObject* name;
  long long scans;
  long long locs;  // for the counts per scan name; unused in a location's
};

// Counts by scan name, in order; the first few inside the owner (a
// location has one or two scan names), so that reading them touches no
// other block.
class NameCounts {
 public:
  std::size_t size() const { return size_; }
  NameCount& operator[](std::size_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }
  const NameCount& operator[](std::size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  void push_back(const NameCount& count) {
    if (size_ < kInline) {
      inline_[size_] = count;
    } else {
      more_.push_back(count);
    }
    ++size_;
  }
  // Removes entry i, keeping the order of the others (the name's
  // reference passes to the caller).
  void erase(std::size_t i) {
    for (std::size_t j = i; j + 1 < size_; ++j) (*this)[j] = (*this)[j + 1];
    if (size_ > kInline) more_.pop_back();
    --size_;
  }
  static constexpr std::size_t kInline = 2;

  // Moves every entry out (their names' references with them): the first
  // kInline to `first`, the others to `rest` (given empty), so that no
  // block is made on the way. Returns how many went to `first`.
  std::size_t TakeAll(NameCount* first, std::vector<NameCount>* rest) {
    const std::size_t n = size_ < kInline ? size_ : kInline;
    for (std::size_t i = 0; i < n; ++i) first[i] = inline_[i];
    rest->swap(more_);
    size_ = 0;
    return n;
  }

 private:
  NameCount inline_[kInline] = {};
  std::vector<NameCount> more_;
  std::size_t size_ = 0;
};

// Position of name in counts compared as dict keys (after identity, which
// FindName tries first), -1 for none, -2 with an error set.
Py_ssize_t FindNameCompared(const NameCounts& counts, PyObject* name);
// Where the very object name is among the counts, or -1 (runs no code).
inline Py_ssize_t FindHeldName(const NameCounts& counts, PyObject* name) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i].name == name) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

// Position of name in counts (compared as dict keys), -1 for none, -2 with
// an error set. The name object itself is what the queue's own paths pass.
inline Py_ssize_t FindName(const NameCounts& counts, PyObject* name) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i].name == name) return static_cast<Py_ssize_t>(i);
  }
  return FindNameCompared(counts, name);
}

// One location's entry while the bookkeeping is kept in C: its pending
// requests (scope name, scan name) -> priority and its counts by scan name.
struct LocRecord {
  PyObject_HEAD
  OrderedTable<2, true> pending;
  NameCounts counts;
  // Counts the changes of pending that may concern a whole-file request:
  // while it stays, an add need not look that request up again, unless a
  // key item whose comparison may run code was ever stored (odd_keys).
  uint64_t whole_changes;
  bool odd_keys;
};

// Whether a scope name may be the wildcard: anything but an exact text
// other than "*" (which a change of a scope's request cannot concern).
inline bool MayBeWildcard(PyObject* scope_name) {
  if (!PyUnicode_CheckExact(scope_name)) return true;
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(scope_name)) return true;
#endif
  return PyUnicode_GET_LENGTH(scope_name) == 1 && PyUnicode_READ_CHAR(scope_name, 0) == '*';
}

// Notes a change of the record's request of scope_name.
inline void NoteChange(LocRecord* record, PyObject* scope_name) {
  if (MayBeWildcard(scope_name)) ++record->whole_changes;
}

// Notes a new request's key (scope name, scan name).
inline void NoteStored(LocRecord* record, PyObject* const* key) {
  if (!PyUnicode_CheckExact(key[0]) || !PyUnicode_CheckExact(key[1])) record->odd_keys = true;
  NoteChange(record, key[0]);
}

// What the queue keeps in C (owned by the queue, made with it).
struct NativeBook {
  bool entries_native = true;    // _fPerLocationInfo holds LocRecords, _fPerScanNameCounts is in scan_counts
  bool completed_native = true;  // _fCompletedCount is in completed
  uint64_t entries_version = 0;  // changes whenever a location gains, loses or changes its entry
  uint64_t tally_stores = 0;     // changes whenever a tally stores the counts of a scan name
  uint64_t clears = 0;           // changes whenever the queue is cleared
  NameCounts scan_counts;
  OrderedTable<3, false> completed;  // (loc, scope name, scan name) -> completions
};

inline ScanTally::ScanTally(Q* self, PyObject* scan_name)
    : self_(self), scan_name_(scan_name), clears_(self->book->clears) {}
inline bool ScanTally::Fresh() const { return seen_stores_ == self_->book->tally_stores; }
inline int ScanTally::Ready() { return Fresh() ? 1 : ReadyAgain(); }

int AddLocRecordClass(PyObject* module);
// A new empty record; nullptr with an error set.
LocRecord* NewLocRecord();
inline bool IsRecord(PyObject* entry) {
  return Py_TYPE(entry) == reinterpret_cast<PyTypeObject*>(gState->loc_record_class.get());
}
// Notes that the record holds obj: a value the collector may need to
// follow makes it walk the record.
inline void NoteHeld(LocRecord* record, PyObject* obj) {
  // Texts and integers, what a record holds nearly always, settle it at once.
  if (PyUnicode_CheckExact(obj) || PyLong_CheckExact(obj)) return;
  PyObject* const self = reinterpret_cast<PyObject*>(record);
  if (!PyObject_GC_IsTracked(self) && vorn::MayHoldCycle(obj)) PyObject_GC_Track(self);
}

// Builds the plain structures from the records and keeps them from then on:
// 0, or -1 (nothing changed).
int MaterializeEntries(Q* self);
int MaterializeCompleted(Q* self);

// A snapshot of a location entry's pending map (a record or the plain
// pair), ((scope name, scan name), priority) pairs in the map's order;
// empty with an error set.
PyRef PendingItems(PyObject* entry);

// The queue's C part for its collector slots and its end.
int TraverseBook(Q* self, visitproc visit, void* arg);
void ClearBook(Q* self);

}  // namespace zorezive::passplanner
