// _CScanQueue: its fields and construction, the scan order and the finding
// of single queues, the adding path, First and the lookups. Requests are
// served by priority, then scan order, then recency of their location, then
// scope name.
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/records.h"
#include "zorezive/passplanner/singlequeue.h"
#include "zorezive/passplanner/wrap.h"

namespace zorezive::passplanner {

// ---- helpers shared by the areas ----

// A request is immutable: one of plain values (texts, numbers, None) can
// never be part of a cycle, so the collector need not walk it, as it does
// not walk such tuples. Queues and completion counts hold many of them.
//
// The record is made directly rather than through the class's allocator:
// every slot is set at once (nothing to clear first), and the collector
// hears of it only when one of its values may need following.
PyRef NewScanItem(PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  PyTypeObject* const type = vorn::AsType(gState->scan_item_class);
#if PY_VERSION_HEX < 0x030E0000
  PyRef item = PyRef::Steal(reinterpret_cast<PyObject*>(PyObject_GC_NewVar(PyTupleObject, type, 4)));
#else
  // Tuples keep more than their items from here on: the class allocator sets it up.
  PyRef item = PyRef::Steal(type->tp_alloc(type, 4));
  if (item && PyObject_GC_IsTracked(item.get())) PyObject_GC_UnTrack(item.get());
#endif
  if (!item) return item;
  PyObject* const values[4] = {loc, scope_name, scan_name, priority};
  bool plain = true;
  for (Py_ssize_t i = 0; i < 4; ++i) {
    PyTuple_SET_ITEM(item.get(), i, vorn::NewRef(values[i]));
    plain = plain && !vorn::MayHoldCycle(values[i]);
  }
  if (!plain) PyObject_GC_Track(item.get());
  return item;
}

PyObject* ItemField(PyObject* item, Py_ssize_t i) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 4) {
    PyErr_Format(PyExc_TypeError, "expected a CScanItem, got %R", item);
    return nullptr;
  }
  return PyTuple_GET_ITEM(item, i);
}

bool PriorityValue(PyObject* priority, int64_t* out) {
  if (!PyLong_Check(priority)) {
    PyErr_Format(PyExc_TypeError, "priority must be an integer, not %.200s", Py_TYPE(priority)->tp_name);
    return false;
  }
  const long long value = PyLong_AsLongLong(priority);
  if (value == -1 && PyErr_Occurred()) return false;
  *out = value;
  return true;
}

namespace {

// a < b for two exact texts: their order, by their bytes when both have one
// byte per character (the interpreter's own order for them).
int TextLess(PyObject* a, PyObject* b) {
#if PY_VERSION_HEX >= 0x030C0000
  constexpr bool kReady = true;
#else
  const bool kReady = PyUnicode_IS_READY(a) && PyUnicode_IS_READY(b);
#endif
  if (kReady && PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
    const Py_ssize_t len_a = PyUnicode_GET_LENGTH(a);
    const Py_ssize_t len_b = PyUnicode_GET_LENGTH(b);
    // Most names differ in their first character.
    const Py_UCS1* const da = PyUnicode_1BYTE_DATA(a);
    const Py_UCS1* const db = PyUnicode_1BYTE_DATA(b);
    if (len_a > 0 && len_b > 0 && da[0] != db[0]) return da[0] < db[0];
    const int order = std::memcmp(da, db, static_cast<std::size_t>(std::min(len_a, len_b)));
    return order < 0 || (order == 0 && len_a < len_b);
  }
  const int order = PyUnicode_Compare(a, b);
  if (order == -1 && PyErr_Occurred()) return -1;
  return order < 0;
}

// a < b, by the text order alone when both are exact strings: 1, 0 or -1.
int Less(PyObject* a, PyObject* b) {
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return TextLess(a, b);
  return PyObject_RichCompareBool(a, b, Py_LT);
}

}  // namespace

namespace {

// The first of keys[lo, lo + size) not below `key` (above it for `after`),
// found without branching on the keys: their order is as good as random.
Py_ssize_t KeyBound(const uint64_t* keys, Py_ssize_t lo, Py_ssize_t size, uint64_t key, bool after) {
  if (size == 0) return lo;
  const uint64_t* base = keys + lo;
  while (size > 1) {
    const Py_ssize_t half = size / 2;
    const uint64_t there = base[half - 1];
    base += static_cast<Py_ssize_t>(after ? there <= key : there < key) * half;
    size -= half;
  }
  return (base - keys) + static_cast<Py_ssize_t>(after ? *base <= key : *base < key);
}

}  // namespace

// The names are exact texts, ready ones (FitsName): comparing them cannot
// fail. The keys place the name among those of other keys; only names of
// the same key are compared as texts.
Py_ssize_t BisectNames(const LocNode* node, PyObject* name, uint64_t key) {
  Py_ssize_t lo = KeyBound(node->keys, 0, node->size, key, false);
  if (lo == node->size || node->keys[lo] != key) return lo;
  Py_ssize_t hi = KeyBound(node->keys, lo, node->size - lo, key, true);
  while (lo < hi) {
    const Py_ssize_t mid = (lo + hi) / 2;
    if (TextLess(node->names[mid], name) > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

Py_ssize_t BisectLeft(PyObject* list, PyObject* name) {
  Py_ssize_t lo = 0;
  Py_ssize_t hi = PyList_GET_SIZE(list);
  while (lo < hi) {
    const Py_ssize_t mid = (lo + hi) / 2;
    const int less = Less(PyList_GET_ITEM(list, mid), name);
    if (less < 0) return -1;
    if (less) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
    // A comparison may have run code that shortened the list.
    hi = std::min(hi, PyList_GET_SIZE(list));
  }
  return lo;
}

int PrintLine(const char* prefix, PyObject* value) {
  const PyRef text = PyRef::Steal(PyUnicode_FromFormat("%s%R\n", prefix, value));
  if (!text) return -1;
  PyObject* const out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return 0;
  const PyRef written = PyRef::Steal(PyObject_CallMethodOneArg(out, gState->name_write.get(), text.get()));
  return written ? 0 : -1;
}

PyRef IsLocationReady(Q* self, PyObject* loc) {
  return PyRef::Steal(
      PyObject_CallMethodOneArg(self->_fLocationDataCache, gState->name_is_location_ready.get(), loc));
}

PyRef Pair(PyObject* first, PyObject* second) {
  PyRef pair = PyRef::Steal(PyTuple_New(2));
  if (!pair) return pair;
  PyTuple_SET_ITEM(pair.get(), 0, vorn::NewRef(first));
  PyTuple_SET_ITEM(pair.get(), 1, vorn::NewRef(second));
  return pair;
}

PyRef PendingKey(PyObject* scope_name, PyObject* scan_name) { return Pair(scope_name, scan_name); }

PyObject* LocationEntry(Q* self, PyObject* loc) { return PyDict_GetItemWithError(self->_fPerLocationInfo, loc); }

namespace {

PyObject* AsObj(void* self) { return reinterpret_cast<PyObject*>(self); }

// Unpacks seq into exactly n new references, with the interpreter's
// unpacking errors.
bool UnpackExactly(PyObject* seq, PyRef* out, Py_ssize_t n) {
  const PyRef fast = PyRef::Steal(PySequence_Fast(seq, "cannot unpack non-iterable object"));
  if (!fast) return false;
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.get());
  if (size != n) {
    if (size > n) {
      PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
    } else {
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, size);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = PyRef::Borrow(PySequence_Fast_GET_ITEM(fast.get(), i));
  return true;
}

SingleQueueObject* AsSingle(PyObject* queue) { return vorn::As<SingleQueueObject>(queue); }

}  // namespace

bool UnpackPair(PyObject* seq, PyRef* out) { return UnpackExactly(seq, out, 2); }
bool UnpackTriple(PyObject* seq, PyRef* out) { return UnpackExactly(seq, out, 3); }

// ---- operations ----

PyObject* DestroyImpl(Q* self) {
  const PyRef cleared = PyRef::Steal(Clear(self));
  if (!cleared) return nullptr;
  if (self->_fSignalEmitIdle != Py_None) {
    const PyRef removed = PyRef::Steal(
        PyObject_CallMethodOneArg(gState->vgtk.get(), gState->name_idle_remove.get(), self->_fSignalEmitIdle));
    if (!removed) return nullptr;
  }
  Py_RETURN_NONE;
}

int Empty(Q* self, int include_waiting) {
  if (PyDict_GET_SIZE(self->_fPerLocationInfo) > 0) return 0;
  if (!include_waiting) return 1;
  return PyDict_GET_SIZE(self->_fWaitingForInspectByLoc) == 0 && PySet_GET_SIZE(self->_fScanItemsWaitingForData) == 0;
}

int LocationInQueue(Q* self, PyObject* loc, PyObject* scan_name) {
  PyObject* const entry = LocationEntry(self, loc);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  if (scan_name == Py_None) return 1;
  if (IsRecord(entry)) {
    const PyRef hold = PyRef::Borrow(entry);
    const Py_ssize_t at = FindName(vorn::As<LocRecord>(entry)->counts, scan_name);
    return at == -2 ? -1 : at >= 0;
  }
  return PyDict_Contains(PyTuple_GET_ITEM(entry, 0), scan_name);
}

PyObject* QueuedPriority(Q* self, PyObject* loc, const HashedKey& key) {
  PyObject* const entry = LocationEntry(self, loc);
  if (!entry) return nullptr;
  const PyRef hold = PyRef::Borrow(entry);
  return PendingPriority(entry, key);
}

PyObject* FindScanPriority(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  HashedKey key;
  if (!key.Make(scope_name, scan_name)) return nullptr;
  PyObject* const priority = QueuedPriority(self, loc, key);
  if (!priority) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  return vorn::NewRef(priority);
}

PyObject* SetScansToOrder(Q* self, PyObject* scans_to_order) {
  if (!PyDict_Check(scans_to_order)) {
    PyErr_Format(PyExc_TypeError, "scans_to_order must be a dict, not %.200s", Py_TYPE(scans_to_order)->tp_name);
    return nullptr;
  }
  vorn::SetRef(self->_fScansToOrder, vorn::NewRef(scans_to_order));
  Py_RETURN_NONE;
}

SingleQueueObject* FindSingleQueue(Q* self, PyObject* scan_name, int64_t priority) {
  PyObject* const order_obj = PyDict_GetItemWithError(self->_fScansToOrder, scan_name);
  if (!order_obj && PyErr_Occurred()) return nullptr;
  if (!order_obj && vorn::AssertionsEnabled()) {
    const PyRef text = PyRef::Steal(PyObject_Str(scan_name));
    if (!text) return nullptr;
    const PyRef line = PyRef::Steal(PyUnicode_FromFormat("Scan without order: %U\n", text.get()));
    PyObject* const out = PySys_GetObject("stdout");
    if (!line) return nullptr;
    if (out && out != Py_None) {
      const PyRef written = PyRef::Steal(PyObject_CallMethodOneArg(out, gState->name_write.get(), line.get()));
      if (!written) return nullptr;
    }
  }
  int64_t order = 0;
  if (order_obj) {
    const long long value = PyLong_AsLongLong(order_obj);
    if (value == -1 && PyErr_Occurred()) return nullptr;
    order = value;
  }
  PyObject* const queues = self->_fOrderedQueues;
  const Py_ssize_t count = PyList_GET_SIZE(queues);
  Py_ssize_t insert_at = count;
  for (Py_ssize_t i = 0; i < count; ++i) {
    SingleQueueObject* const queue = AsSingle(PyList_GET_ITEM(queues, i));
    if (queue->fPriority == priority && queue->fOrder == order) return queue;
    if (queue->fPriority > priority || (queue->fPriority == priority && queue->fOrder > order)) {
      insert_at = i;
      break;
    }
  }
  const PyRef made = NewSingleQueue(scan_name, priority, order);
  if (!made || PyList_Insert(queues, insert_at, made.get()) < 0) return nullptr;
  return AsSingle(made.get());
}

PyObject* GetSingleQueue(Q* self, PyObject* scan_name, PyObject* priority_obj) {
  int64_t priority = 0;
  if (!PriorityValue(priority_obj, &priority)) return nullptr;
  SingleQueueObject* const queue = FindSingleQueue(self, scan_name, priority);
  return queue ? vorn::NewRef(AsObj(queue)) : nullptr;
}

namespace {

// The two items of a pair, borrowed from the element (held by the caller)
// when it is a tuple of two, else unpacked into holds: false with the
// interpreter's unpacking error.
bool PairItems(PyObject* element, PyRef* holds, PyObject** loc, PyObject** scope_name) {
  if (PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) == 2) {
    *loc = PyTuple_GET_ITEM(element, 0);
    *scope_name = PyTuple_GET_ITEM(element, 1);
    return true;
  }
  if (!UnpackPair(element, holds)) return false;
  *loc = holds[0].get();
  *scope_name = holds[1].get();
  return true;
}

}  // namespace

namespace {

// The items of an iterable in order, a new reference each; empty at the end
// or with an error set. An exact list is read in place, its size read again
// at every step, as the list's own iterator reads it. Items the caller holds
// in C (held) are read from there instead.
class ItemReader {
 public:
  ItemReader(PyObject* seq, const std::vector<PyRef>* held)
      : held_(held),
        list_(!held && PyList_CheckExact(seq) ? PyRef::Borrow(seq) : PyRef()),
        iter_(held || list_ ? PyRef() : PyRef::Steal(PyObject_GetIter(seq))) {}
  // False with the error of an object that cannot be iterated.
  bool ok() const { return held_ || list_ || iter_; }
  PyRef Next() {
    if (held_) {
      if (static_cast<std::size_t>(next_) >= held_->size()) return PyRef();
      return PyRef::Borrow((*held_)[static_cast<std::size_t>(next_++)].get());
    }
    if (!list_) return PyRef::Steal(PyIter_Next(iter_.get()));
    if (next_ >= PyList_GET_SIZE(list_.get())) return PyRef();
    return PyRef::Borrow(PyList_GET_ITEM(list_.get(), next_++));
  }

 private:
  const std::vector<PyRef>* held_;
  PyRef list_;
  PyRef iter_;
  Py_ssize_t next_ = 0;
};

PyObject* AddReady(Q* self, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority, PyObject* to_check,
                   std::vector<PyRef>* noted, const std::vector<PyRef>* held = nullptr);

// The cache's IsLocationReady is looked up once per call.
PyObject* AddPairs(Q* self, PyObject* pair_seq, PyObject* scan_name, PyObject* priority, PyObject* to_check,
                   std::vector<PyRef>* noted) {
  PyRef background;
  if (priority == Py_None) {
    background = PyRef::Steal(PyLong_FromLongLong(kBackgroundPriority));
    if (!background) return nullptr;
    priority = background.get();
  }
  // The ready pairs, held here until they are queued.
  std::vector<PyRef> ready;
  if (PyList_CheckExact(pair_seq)) ready.reserve(static_cast<std::size_t>(PyList_GET_SIZE(pair_seq)));
  ItemReader items(pair_seq, nullptr);
  if (!items.ok()) return nullptr;
  PyRef is_ready_fn;
  while (PyRef element = items.Next()) {
    PyRef pair[2];
    PyObject* loc;
    PyObject* scope_name;
    if (!PairItems(element.get(), pair, &loc, &scope_name)) return nullptr;
    if (!is_ready_fn) {
      is_ready_fn = PyRef::Steal(PyObject_GetAttr(self->_fLocationDataCache, gState->name_is_location_ready.get()));
      if (!is_ready_fn) return nullptr;
    }
    const PyRef answer = PyRef::Steal(PyObject_CallOneArg(is_ready_fn.get(), loc));
    if (!answer) return nullptr;
    if (answer.get() == Py_None) {
      if (PrintLine("Not queuing scan because inspection failed: ", loc) < 0) return nullptr;
      continue;
    }
    const int is_ready = answer.get() == Py_True ? 1 : PyObject_IsTrue(answer.get());
    if (is_ready < 0) return nullptr;
    if (is_ready) {
      ready.push_back(std::move(element));
      continue;
    }
    const PyRef item = NewScanItem(loc, scope_name, scan_name, priority);
    if (!item) return nullptr;
    const PyRef waiting = PyRef::Steal(AddItemWaitingForInspect(self, loc, item.get(), 1));
    if (!waiting) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (!ready.empty()) return AddReady(self, nullptr, scan_name, priority, to_check, noted, &ready);
  Py_RETURN_NONE;
}

}  // namespace

PyObject* AddScanPairs(Q* self, PyObject* pair_seq, PyObject* scan_name, PyObject* priority, PyObject* to_check) {
  return AddPairs(self, pair_seq, scan_name, priority, to_check, nullptr);
}

PyObject* AddScanPairsNoting(Q* self, PyObject* pair_seq, PyObject* scan_name, PyObject* priority,
                             std::vector<PyRef>* noted) {
  return AddPairs(self, pair_seq, scan_name, priority, Py_None, noted);
}

namespace {

// Compares two priorities (op as for rich comparison), by their C values
// when both are plain integers: 1, 0 or -1.
int ComparePriorities(PyObject* a, PyObject* b, int op) {
  if (PyLong_CheckExact(a) && PyLong_CheckExact(b)) {
    int overflow_a = 0;
    int overflow_b = 0;
    const long long x = PyLong_AsLongLongAndOverflow(a, &overflow_a);
    const long long y = PyLong_AsLongLongAndOverflow(b, &overflow_b);
    if (!overflow_a && !overflow_b) return op == Py_GT ? x > y : x <= y;
  }
  return PyObject_RichCompareBool(a, b, op);
}

// What one call of _AddReadyScanPairs works with.
struct AddContext {
  Q* self;
  SingleQueueObject* queue;
  PyObject* scan_name;
  PyObject* priority;
  HashedKey whole_key;
  ScanTally* tally;
  // The entry last looked up, while the records are kept in C and no entry
  // has changed since (so the dict still holds it): the pairs of one file
  // often come together.
  mutable PyRef last_loc;
  mutable PyObject* last_entry = nullptr;  // none for a location without an entry
  mutable uint64_t last_version = 0;
  // The same in the queue's C form: the node last found, valid while the
  // queue's count of changes stays.
  mutable LocNode* last_node = nullptr;
  mutable uint64_t last_changes = 0;
  // Whether the whole-file request of the record last checked covers the
  // call's priority, while the record's whole_changes stays (the record is
  // held, so that no other can take its place).
  mutable PyRef whole_record;
  mutable uint64_t whole_changes = 0;
  mutable int whole_covers = 0;
  // Where the planner's own feeding notes the newly queued locations
  // instead of a to-check list (nullptr otherwise).
  std::vector<PyRef>* noted = nullptr;
  // The book's clears when the call began: once code run in the middle of
  // the call has cleared the queue, the call files nothing more (what it
  // filed went with the clear, as when the clear follows the call).
  uint64_t clears = 0;
};

// Whether the queue was cleared since the call began.
bool ClearedSince(const AddContext& c) { return c.self->book->clears != c.clears; }

// The location's entry (borrowed), as LocationEntry, taken from the last
// lookup when that is still what the dict holds.
PyObject* EntryOf(const AddContext& c, PyObject* loc) {
  const NativeBook* const book = c.self->book;
  if (book->entries_native && c.last_loc.get() == loc && c.last_version == book->entries_version) {
    return c.last_entry;
  }
  if (ClearedSince(c)) return nullptr;
  PyObject* const entry = LocationEntry(c.self, loc);
  if (!entry && PyErr_Occurred()) return nullptr;
  if (book->entries_native && c.last_loc.get() != loc) c.last_loc = PyRef::Borrow(loc);
  c.last_entry = entry;
  c.last_version = book->entries_version;
  return entry;
}

// Whether an existing request of the triple keeps the pair out: 1 skip,
// 0 go on (an old request at a worse priority is taken out first, after
// which *entry is the location's entry anew), -1.
int SkipForQueued(const AddContext& c, PyObject* loc, PyObject* scope_name, const HashedKey& key, PyObject** entry) {
  PyObject* const current = PendingPriority(*entry, key);
  if (!current) return PyErr_Occurred() ? -1 : 0;
  const PyRef hold = PyRef::Borrow(current);
  const int worse = ComparePriorities(current, c.priority, Py_GT);
  if (worse <= 0) return worse < 0 ? -1 : 1;
  if (RemoveTripleTallied(c.self, loc, scope_name, key, current, c.tally) < 0) return -1;
  *entry = LocationEntry(c.self, loc);
  return *entry || !PyErr_Occurred() ? 0 : -1;
}

// Whether the file's whole-file request at the same or a better priority
// covers the scope: 1, 0 or -1. The answer is kept for the record while
// nothing changes that may concern its whole-file request, where finding
// that request and comparing the priorities can run no code (texts as key
// items, the call's scan name among them; plain integers).
int CoveredByWholeFile(const AddContext& c, PyObject* entry) {
  LocRecord* const record =
      entry && IsRecord(entry) && !vorn::As<LocRecord>(entry)->odd_keys ? vorn::As<LocRecord>(entry) : nullptr;
  if (record && c.whole_record.get() == entry && c.whole_changes == record->whole_changes) return c.whole_covers;
  const PyRef hold = PyRef::Borrow(entry ? entry : Py_None);
  PyObject* const whole = PendingPriority(entry, c.whole_key);
  if (!whole && PyErr_Occurred()) return -1;
  const bool plain = !whole || (PyLong_CheckExact(whole) && PyLong_CheckExact(c.priority));
  const int covers = whole ? ComparePriorities(whole, c.priority, Py_LE) : 0;
  if (covers >= 0 && record && plain && !record->odd_keys && PyUnicode_CheckExact(c.scan_name)) {
    c.whole_record = PyRef::Borrow(entry);
    c.whole_changes = record->whole_changes;
    c.whole_covers = covers;
  }
  return covers;
}

// The whole file replaces the scopes of the list, in place.
int ReplaceScopes(const AddContext& c, PyObject* loc, PyObject* list) {
  const PyRef old = PyRef::Steal(PyList_GetSlice(list, 0, PyList_GET_SIZE(list)));
  if (!old) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(old.get()); ++i) {
    HashedKey key;
    if (!key.Make(PyList_GET_ITEM(old.get(), i), c.scan_name) ||
        RemoveFromMapTallied(c.self, loc, key, c.priority, c.tally) < 0) {
      return -1;
    }
  }
  if (PyList_SetSlice(list, 0, PyList_GET_SIZE(list), nullptr) < 0) return -1;
  return PyList_Append(list, gState->wildcard.get());
}

// Whether name is the wildcard scope: 1, 0 or -1.
int IsWildcard(PyObject* name) { return SameItem(name, gState->wildcard.get()); }

// The location's node in the queue's C form (nullptr when it has none, its
// hash then in *hash), moved to the front for first. The node found for the
// last pair serves again while the queue has lost none.
LocNode* QueuedNode(const AddContext& c, LocOrder* order, PyObject* loc, int first, Py_hash_t* hash) {
  LocNode* node = c.last_node;
  if (!node || c.last_changes != c.queue->changes || node->loc != loc) {
    *hash = PyObject_Hash(loc);
    if (*hash == -1) return nullptr;
    node = order->Find(loc, *hash);
    c.last_node = node;
    c.last_changes = c.queue->changes;
  }
  if (node && first) order->MoveToFront(node);
  return node;
}

// The whole file replaces the scopes of the node. Taking the scopes out of
// the bookkeeping may run code, so the node is trusted again only while the
// queue has not changed.
int ReplaceScopesInNode(const AddContext& c, PyObject* loc, LocNode* node) {
  std::vector<PyRef> old;
  old.reserve(static_cast<std::size_t>(node->size));
  for (Py_ssize_t i = 0; i < node->size; ++i) old.push_back(PyRef::Borrow(node->names[i]));
  const uint64_t changes = c.queue->changes;
  for (const PyRef& name : old) {
    HashedKey key;
    if (!key.Make(name.get(), c.scan_name) || RemoveFromMapTallied(c.self, loc, key, c.priority, c.tally) < 0) {
      return -1;
    }
  }
  return KeepOnlyWildcard(c.queue, loc, node, changes);
}

// PutInQueue on the queue's C form: the same steps on the node.
int PutInNode(const AddContext& c, LocOrder* order, PyObject* loc, PyObject* scope_name, int is_whole, int first) {
  Py_hash_t hash = -1;
  LocNode* const node = QueuedNode(c, order, loc, first, &hash);
  if (!node) {
    if (hash == -1) return -1;
    c.last_node = order->Add(loc, hash, scope_name, first);
    return c.last_node ? 1 : -1;
  }
  if (IsWildcardText(node->names[0])) return 0;
  if (is_whole) return ReplaceScopesInNode(c, loc, node) < 0 ? -1 : 1;
  const uint64_t key = NameOrderKey(scope_name);
  const Py_ssize_t at = BisectNames(node, scope_name, key);
  if (at < node->size && node->keys[at] == key && SameItem(node->names[at], scope_name)) return 0;
  return InsertName(node, at, scope_name, key) < 0 ? -1 : 1;
}

// How often a name looks its location's list up again, when comparisons
// ran code that took the location out of the queue.
constexpr int kMaxListLookups = 8;

int PutInList(const AddContext& c, PyObject* loc, PyObject* scope_name, int is_whole, int first, int tries);

// Puts scope_name into the location's list of the single queue: 1 added,
// 0 nothing to add, -1. tries counts the times comparisons ran code that
// changed the queue under the add.
int PutInQueueTry(const AddContext& c, PyObject* loc, PyObject* scope_name, int is_whole, int tries) {
  Q* const self = c.self;
  const int first = PySet_GET_SIZE(self->_fVisibleDocLocs) == 0 ? 0 : PySet_Contains(self->_fVisibleDocLocs, loc);
  if (first < 0) return -1;
  if (LocOrder* const order = c.queue->native) {
    // The location of the last pair is one the C form holds already.
    const bool held = c.last_node && c.last_changes == c.queue->changes && c.last_node->loc == loc;
    if (FitsName(scope_name) && (held || FitsKey(loc))) return PutInNode(c, order, loc, scope_name, is_whole, first);
    if (MaterializeSingle(c.queue) < 0) return -1;
  }
  return PutInList(c, loc, scope_name, is_whole, first, tries);
}

int PutInQueue(const AddContext& c, PyObject* loc, PyObject* scope_name, int is_whole) {
  return PutInQueueTry(c, loc, scope_name, is_whole, 0);
}

// Whether comparing name with the names of the list may run code.
bool ComparisonsMayRunCode(PyObject* list, PyObject* name) {
  if (!PyUnicode_CheckExact(name)) return true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(list, i))) return true;
  }
  return false;
}

// PutInQueue on the queue's plain form. A comparison of names may run code
// that takes the location out of the queue, or gives the queue another form:
// the name then goes where the queue holds the location after it.
int PutInList(const AddContext& c, PyObject* loc, PyObject* scope_name, int is_whole, int first, int tries) {
  rm::CRecencyMap* const ordered = Ordered(c.queue);
  const PyRef names = PyRef::Steal(ordered->ops->get(ordered, loc, Py_None, first));
  if (!names) return -1;
  if (names.get() == Py_None) {
    const PyRef fresh = PyRef::Steal(PyList_New(1));
    if (!fresh) return -1;
    PyList_SET_ITEM(fresh.get(), 0, vorn::NewRef(scope_name));
    return ordered->ops->Set(ordered, loc, fresh.get(), first) < 0 ? -1 : 1;
  }
  PyObject* const list = names.get();
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "a single queue's entry must be a list");
    return -1;
  }
  if (PyList_GET_SIZE(list) > 0) {
    const int whole = IsWildcard(PyList_GET_ITEM(list, 0));
    if (whole) return whole < 0 ? -1 : 0;
  }
  if (is_whole) return ReplaceScopes(c, loc, list) < 0 ? -1 : 1;
  const bool may_run_code = ComparisonsMayRunCode(list, scope_name);
  const Py_ssize_t at = BisectLeft(list, scope_name);
  if (at < 0) return -1;
  if (at < PyList_GET_SIZE(list)) {
    const int same = SameItem(PyList_GET_ITEM(list, at), scope_name);
    if (same) return same < 0 ? -1 : 0;
  }
  if (may_run_code) {
    // The map read above may be gone: only the queue's present one is read.
    rm::CRecencyMap* const present = c.queue->native ? nullptr : Ordered(c.queue);
    PyRef now;
    if (present == ordered) {
      now = PyRef::Steal(present->ops->get(present, loc, Py_None, 0));
      if (!now) return -1;
    }
    if (now.get() != list) {
      if (tries + 1 >= kMaxListLookups) {
        PyErr_SetString(PyExc_RuntimeError, "a single queue changed during every add of a name");
        return -1;
      }
      return PutInQueueTry(c, loc, scope_name, is_whole, tries + 1);
    }
  }
  if (at < PyList_GET_SIZE(list)) return PyList_Insert(list, at, scope_name) < 0 ? -1 : 1;
  return PyList_Append(list, scope_name) < 0 ? -1 : 1;
}

// Queues and files the request of names that may run code: 1 filed, 0
// not, -1. Where the request is counted in its entry is found before it is
// queued, so that no comparison comes between filing the request and
// counting it, nor a failing one between queuing and filing it. Nothing is
// filed once code run meanwhile cleared the queue.
int QueueCarefully(const AddContext& c, PyObject* loc, PyObject* scope_name, int is_whole, const HashedKey& key) {
  CountSlot slot;
  const int found = FindCountSlot(c.self, loc, key, c.tally, &slot);
  if (found <= 0) return found;
  const int added = PutInQueue(c, loc, scope_name, is_whole);
  if (added <= 0) return added;
  return AddToMapCarefully(c.self, loc, key, c.priority, c.tally, &slot);
}

// One ready pair: 0 (queued or skipped), or -1. The location's entry is
// looked up once, and again only when something may have dropped it from
// the dict since: a removal, or code that a comparison ran (the scope
// name's own is done before the lookup).
int AddReadyPair(const AddContext& c, PyObject* loc, PyObject* scope_name, PyObject* to_check) {
  // Code a script's name runs from here on may read or change the counts:
  // they are stored first, with every request filed so far.
  const bool may_run_code = !PyUnicode_CheckExact(scope_name) || !PyUnicode_CheckExact(c.scan_name);
  if (may_run_code && c.tally->Finish() < 0) return -1;
  HashedKey key;
  if (!key.Make(scope_name, c.scan_name)) return -1;
  const int is_whole = IsWildcard(scope_name);
  if (is_whole < 0) return -1;
  PyObject* entry = EntryOf(c, loc);
  if (!entry) {
    if (PyErr_Occurred()) return -1;
    if (ClearedSince(c)) return 0;
  }
  // Held while the lookup of the pair's request reads it: the comparisons
  // of keys may run code that drops it from the dict (it is empty then).
  const PyRef hold_entry = PyRef::Borrow(entry ? entry : Py_None);
  const int skip = SkipForQueued(c, loc, scope_name, key, &entry);
  if (skip) return skip < 0 ? -1 : 0;
  if (!is_whole) {
    const int covered = CoveredByWholeFile(c, entry);
    if (covered) return covered < 0 ? -1 : 0;
  }
  // The counts are read before the request is queued (a read that fails
  // leaves nothing queued or filed behind them).
  int filed;
  if (may_run_code) {
    filed = QueueCarefully(c, loc, scope_name, is_whole, key);
  } else {
    const int ready = c.tally->Ready();
    if (ready <= 0) return ready;
    const int added = PutInQueue(c, loc, scope_name, is_whole);
    if (added <= 0) return added;
    // (EntryOf noted the version it found the entry at.)
    PyObject* known = entry;
    if (c.self->book->entries_version != c.last_version) {
      if (ClearedSince(c)) return 0;
      known = nullptr;
    }
    filed = AddToMapTallied(c.self, loc, key, c.priority, c.tally, known);
  }
  // (Nothing is noted when nothing was filed.)
  if (filed <= 0) return filed;
  if (c.noted) {
    c.noted->push_back(PyRef::Borrow(loc));
    return 0;
  }
  if (to_check == Py_None) return 0;
  const PyRef check = Pair(loc, c.priority);
  return check ? PyList_Append(to_check, check.get()) : -1;
}

}  // namespace

namespace {

// Every pair of one call has the same scan name: its pair of counts is
// stored when the call ends, and before each pair whose names may run code.
PyObject* AddReady(Q* self, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority, PyObject* to_check,
                   std::vector<PyRef>* noted, const std::vector<PyRef>* held) {
  if (to_check != Py_None && !PyList_Check(to_check)) {
    PyErr_SetString(PyExc_TypeError, "to_check must be a list or None");
    return nullptr;
  }
  const PyRef queue_obj = PyRef::Steal(GetSingleQueue(self, scan_name, priority));
  if (!queue_obj) return nullptr;
  ScanTally tally(self, scan_name);
  AddContext c{self, AsSingle(queue_obj.get()), scan_name, priority, {}, &tally};
  c.noted = noted;
  c.clears = self->book->clears;
  ItemReader items(ready_pair_list, held);
  if (!items.ok() || !c.whole_key.Make(gState->wildcard.get(), scan_name)) return nullptr;
  while (PyRef element = items.Next()) {
    PyRef pair[2];
    PyObject* loc;
    PyObject* scope_name;
    if (!PairItems(element.get(), pair, &loc, &scope_name)) return nullptr;
    if (AddReadyPair(c, loc, scope_name, to_check) < 0) return nullptr;
  }
  if (PyErr_Occurred() || tally.Finish() < 0) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

PyObject* AddReadyScanPairs(Q* self, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority,
                            PyObject* to_check) {
  return AddReady(self, ready_pair_list, scan_name, priority, to_check, nullptr);
}

namespace {

// The request at the front of a single queue. What it is made of is held
// first: making the item may run a collection, whose finalizers may take
// the request out of the queue.
PyObject* FrontItem(SingleQueueObject* queue, PyObject* loc, PyObject* scope_name) {
  const PyRef held_loc = PyRef::Borrow(loc), held_name = PyRef::Borrow(scope_name);
  const PyRef scan_name = PyRef::Borrow(queue->fScanName);
  const PyRef priority = PyRef::Steal(PyLong_FromLongLong(queue->fPriority));
  if (!priority) return nullptr;
  return NewScanItem(held_loc.get(), held_name.get(), scan_name.get(), priority.get()).release();
}

}  // namespace

PyObject* First(Q* self) {
  PyObject* const queues = self->_fOrderedQueues;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues); ++i) {
    SingleQueueObject* const queue = AsSingle(PyList_GET_ITEM(queues, i));
    if (const LocOrder* const order = queue->native) {
      const LocNode* const front = order->front();
      if (!front) continue;
      return FrontItem(queue, front->loc, front->names[0]);
    }
    rm::CRecencyMap* const ordered = Ordered(queue);
    if (ordered->first == Py_None) continue;
    const rm::CRecencyMapItem* const front = reinterpret_cast<const rm::CRecencyMapItem*>(ordered->first);
    PyObject* const names = front->val;
    PyObject* const scope_name =
        PyList_Check(names) && PyList_GET_SIZE(names) > 0 ? PyList_GET_ITEM(names, 0) : Py_None;
    return FrontItem(queue, front->key, scope_name);
  }
  return vorn::NewRef(gState->empty_scan_item.get());
}

// ---- the class ----

namespace {

// The bound base's part, and what the queue keeps in C.
struct QueueBase : vorn::DeletesOwned<vorn::BoundBase<&ds::CDestroyableType>, &Q::book> {
  static int VisitFields(PyObject* self, visitproc visit, void* arg) {
    if (const int r = BoundBase::VisitFields(self, visit, arg)) return r;
    return TraverseBook(vorn::As<Q>(self), visit, arg);
  }
  static void ClearFields(PyObject* self) {
    ClearBook(vorn::As<Q>(self));
    BoundBase::ClearFields(self);
  }
};

using QueueRefs =
    vorn::RefFieldsOver<Q, QueueBase, &Q::_fScansToOrder, &Q::_fOrderedQueues,
                        &Q::_fPerLocationInfo, &Q::_fPerScanNameCounts, &Q::_fCompletedCount,
                        &Q::_fPendingLocationsAdded, &Q::_fPendingLocationsRemoved, &Q::_fSignalEmitIdle,
                        &Q::_fLocationDataCache, &Q::_fWaitingForInspectByLoc, &Q::_fScanItemsWaitingForData,
                        &Q::_fActiveDocLoc, &Q::_fVisibleDocLocs, &Q::_fGuiMgr>;

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

PyObject* QueueNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  Q* const queue = vorn::As<Q>(self);
  queue->base.ops = &kScanQueueOps.base;
  for (PyObject** field :
       {&queue->_fScansToOrder, &queue->_fOrderedQueues, &queue->_fPerLocationInfo, &queue->_fPerScanNameCounts,
        &queue->_fCompletedCount, &queue->_fPendingLocationsAdded, &queue->_fPendingLocationsRemoved,
        &queue->_fSignalEmitIdle, &queue->_fLocationDataCache, &queue->_fWaitingForInspectByLoc,
        &queue->_fScanItemsWaitingForData, &queue->_fActiveDocLoc, &queue->_fVisibleDocLocs, &queue->_fGuiMgr}) {
    *field = vorn::NewNone();
  }
  queue->fAnyRemoteLocs = false;
  queue->initialized = false;
  queue->book = new (std::nothrow) NativeBook();
  if (!queue->book) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return self;
}

// obj.connect_while_alive(signal, handler, owner).
int ConnectWhileAlive(PyObject* obj, PyObject* signal, PyObject* handler, PyObject* owner) {
  PyObject* const args[] = {obj, signal, handler, owner};
  const PyRef record = PyRef::Steal(PyObject_VectorcallMethod(gState->name_connect_while_alive.get(), args,
                                                              4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  return record ? 0 : -1;
}

// vgtk.NoArgCallback(self.<name>).
PyRef NoArgHandler(PyObject* self, PyObject* name) {
  const PyRef bound = PyRef::Steal(PyObject_GetAttr(self, name));
  if (!bound) return bound;
  return PyRef::Steal(PyObject_CallMethodOneArg(gState->vgtk.get(), gState->name_no_arg_callback.get(), bound.get()));
}

PyRef NewDefaultDict(PyObject* factory) {
  const PyRef cls = PyRef::Steal(PyObject_GetAttrString(gState->collections.get(), "defaultdict"));
  if (!cls) return cls;
  return PyRef::Steal(PyObject_CallOneArg(cls.get(), factory));
}

constexpr vorn::Params kInitParams{"_CScanQueue", {"location_data_cache"}};

int SetFields(Q* queue, PyObject* cache) {
  PyObject* const fresh[] = {PyDict_New(), PyList_New(0), PyDict_New(), PyDict_New(), PySet_New(nullptr),
                             PySet_New(nullptr)};
  PyObject** const slots[] = {&queue->_fScansToOrder,     &queue->_fOrderedQueues,
                              &queue->_fPerLocationInfo,  &queue->_fPerScanNameCounts,
                              &queue->_fPendingLocationsAdded, &queue->_fPendingLocationsRemoved};
  bool ok = true;
  for (std::size_t i = 0; i < std::size(fresh); ++i) {
    if (!fresh[i]) {
      ok = false;
      continue;
    }
    vorn::SetRef(*slots[i], fresh[i]);
  }
  if (!ok) return -1;
  const PyRef counts = NewDefaultDict(reinterpret_cast<PyObject*>(&PyLong_Type));
  if (!counts) return -1;
  vorn::SetRef(queue->_fCompletedCount, counts.NewRef());
  vorn::SetRef(queue->_fSignalEmitIdle, vorn::NewNone());
  vorn::SetRef(queue->_fLocationDataCache, vorn::NewRef(cache));
  return 0;
}

int QueueInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  Q* const queue = vorn::As<Q>(self);
  if (queue->initialized) {
    PyErr_SetString(PyExc_RuntimeError, "_CScanQueue is already initialized");
    return -1;
  }
  State& s = *gState;
  const PyRef signals = PyRef::Steal(PyList_New(2));
  if (!signals) return -1;
  PyList_SET_ITEM(signals.get(), 0, s.name_locations_added.NewRef());
  PyList_SET_ITEM(signals.get(), 1, s.name_locations_removed.NewRef());
  const PyRef base_args = PyRef::Steal(PyTuple_Pack(1, signals.get()));
  if (!base_args || ds::CDestroyableType->tp_init(self, base_args.get(), nullptr) < 0) return -1;
  PyObject* const cache = arg[0];
  if (SetFields(queue, cache) < 0) return -1;
  // Both connections end with the queue, so that the cache never keeps a
  // destroyed queue alive nor calls into it.
  const PyRef now_ready = PyRef::Steal(PyObject_GetAttr(self, s.name_cb_now_ready.get()));
  const PyRef failed = PyRef::Steal(PyObject_GetAttr(self, s.name_cb_inspect_failed.get()));
  if (!now_ready || !failed) return -1;
  // (The handlers run only once the queue is ready.)
  PyObject* const visible = PySet_New(nullptr);
  PyObject* const data_waits = PySet_New(nullptr);
  const PyRef waiting = NewDefaultDict(reinterpret_cast<PyObject*>(rm::CRecencyMapType));
  if (!visible || !data_waits || !waiting) {
    Py_XDECREF(visible);
    Py_XDECREF(data_waits);
    return -1;
  }
  vorn::SetRef(queue->_fActiveDocLoc, vorn::NewNone());
  vorn::SetRef(queue->_fVisibleDocLocs, visible);
  vorn::SetRef(queue->_fWaitingForInspectByLoc, waiting.NewRef());
  vorn::SetRef(queue->_fScanItemsWaitingForData, data_waits);
  vorn::SetRef(queue->_fGuiMgr, vorn::NewNone());
  queue->initialized = true;
  if (ConnectWhileAlive(cache, s.name_now_ready.get(), now_ready.get(), self) < 0 ||
      ConnectWhileAlive(cache, s.name_inspect_failed.get(), failed.get(), self) < 0) {
    return -1;
  }
  const PyRef registry = PyRef::Steal(PyObject_CallMethodNoArgs(s.singleton.get(), s.name_get_singletons.get()));
  if (!registry) return -1;
  const PyRef changed = NoArgHandler(self, s.name_cb_singleton_changed.get());
  if (!changed) return -1;
  return ConnectWhileAlive(registry.get(), s.name_changed.get(), changed.get(), self);
}

// ---- script-visible rows of this area ----

PyObject* DestroyImplNone(Q* self) { return DestroyImpl(self); }

constexpr vorn::Params kEmptyParams{"Empty", {"include_waiting=True"}, 0};

PyObject* PyEmpty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kEmptyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  Q* const queue = ReadyQueue(self);
  if (!queue) return nullptr;
  int include_waiting = 1;
  if (arg[0]) {
    include_waiting = PyObject_IsTrue(arg[0]);
    if (include_waiting < 0) return nullptr;
  }
  return PyBool_FromLong(Empty(queue, include_waiting));
}

constexpr vorn::Params kLocationInQueueParams{"LocationInQueue", {"loc", "scan_name=None"}, 1};
constexpr vorn::Params kFindScanPriorityParams{"_FindScanPriority", {"loc", "scope_name", "scan_name"}};
constexpr vorn::Params kSetScansToOrderParams{"SetScansToOrder", {"scans_to_order"}};
constexpr vorn::Params kGetSingleQueueParams{"_GetSingleQueue", {"scan_name", "priority"}};
constexpr vorn::Params kAddScanPairsParams{"AddScanPairs",
                                           {"pair_seq", "scan_name", "priority=None", "to_check=None"}, 2};
constexpr vorn::Params kAddReadyParams{"_AddReadyScanPairs", {"ready_pair_list", "scan_name", "priority", "to_check"}};

}  // namespace

PyMethodDef kCoreRows[] = {
    QueueNoArgsRow<&DestroyImplNone>("_destroy_impl", "Run by destroy: clears the queue and drops its idle call."),
    vorn::Method<&PyEmpty>(kEmptyParams, "Whether nothing is queued (nor waiting, with include_waiting)."),
    QueueRow<&LocationInQueue, kLocationInQueueParams>("Whether the location has a queued scan (of scan_name)."),
    QueueRow<&FindScanPriority, kFindScanPriorityParams>("The priority the triple is queued at, or None."),
    QueueRow<&SetScansToOrder, kSetScansToOrderParams, true>("Sets the map scan name -> scan order."),
    QueueRow<&GetSingleQueue, kGetSingleQueueParams>("The single queue of the priority and the scan's order."),
    QueueRow<&AddScanPairs, kAddScanPairsParams>("Queues scan_name for each (location, scope name) pair."),
    QueueRow<&AddReadyScanPairs, kAddReadyParams>("Queues pairs whose locations are ready."),
    QueueNoArgsRow<&First>("First", "The request to serve next (not removed), as a CScanItem."),
    vorn::kMethodsEnd};

namespace {

PyMemberDef kQueueMembers[] = {
    vorn::Member<&Q::fAnyRemoteLocs>("fAnyRemoteLocs", "Always false."),
    vorn::Member<&Q::_fScansToOrder>("_fScansToOrder", "Scan name -> scan order."),
    vorn::Member<&Q::_fOrderedQueues>("_fOrderedQueues", "The single queues by priority, then scan order."),
    vorn::Member<&Q::_fPendingLocationsAdded>("_fPendingLocationsAdded", "Locations for the next locations-added."),
    vorn::Member<&Q::_fPendingLocationsRemoved>("_fPendingLocationsRemoved",
                                                 "Locations for the next locations-removed."),
    vorn::Member<&Q::_fSignalEmitIdle>("_fSignalEmitIdle", "The idle call that emits the two signals, or None."),
    vorn::Member<&Q::_fLocationDataCache>("_fLocationDataCache", "The location data cache."),
    vorn::Member<&Q::_fWaitingForInspectByLoc>("_fWaitingForInspectByLoc",
                                                "Location under inspection -> requests waiting for it."),
    vorn::Member<&Q::_fScanItemsWaitingForData>("_fScanItemsWaitingForData", "Requests waiting for remote data."),
    vorn::Member<&Q::_fActiveDocLoc>("_fActiveDocLoc", "Location of the active document, or None."),
    vorn::Member<&Q::_fVisibleDocLocs>("_fVisibleDocLocs", "Locations of the visible documents."),
    vorn::Member<&Q::_fGuiMgr>("_fGuiMgr", "The GUI manager, once known."),
    vorn::kMembersEnd};

// The fields kept in C until a script reads them.

PyGetSetDef kQueueGetSet[] = {
    vorn::GetSet<&vorn::BuiltField<&MaterializeEntries, &Q::_fPerLocationInfo>>("_fPerLocationInfo", "Location -> (scan-name counts, pending map)."),
    vorn::GetSet<&vorn::BuiltField<&MaterializeEntries, &Q::_fPerScanNameCounts>>("_fPerScanNameCounts", "Scan name -> (scan count, location count)."),
    vorn::GetSet<&vorn::BuiltField<&MaterializeCompleted, &Q::_fCompletedCount>>("_fCompletedCount", "Completed scan -> number of completions."),
    vorn::kGetSetEnd};

PyType_Slot kQueueSlots[] = {
    vorn::DocSlot("_CScanQueue", kInitParams, "The scan requests waiting to run, in the order they are served."),
    {Py_tp_new, vorn::SlotFn<&QueueNew>},
    {Py_tp_init, vorn::SlotFn<&QueueInit>},
    {Py_tp_dealloc, vorn::SlotFn<&QueueRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&QueueRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&QueueRefs::Clear>},
    {Py_tp_members, kQueueMembers},
    {Py_tp_getset, kQueueGetSet},
    {0, nullptr}};

PyType_Spec kQueueSpec{.name = "zorezive.passplanner._CScanQueue",
                       .basicsize = sizeof(Q),
                       .flags = vorn::kGcTypeFlags,
                       .slots = kQueueSlots};

}  // namespace

const ScanQueueOps kScanQueueOps{{InheritedDestroy},
                                 DestroyImpl,
                                 UpdateForVisibleDocuments,
                                 MoveScansBetweenQueues,
                                 CBActiveDocChanged,
                                 CBSingletonChanged,
                                 Empty,
                                 LocationInQueue,
                                 GetPendingDictForLoc,
                                 GetFileCount,
                                 GetWaitingCount,
                                 AddScanToPerLocationMap,
                                 RemoveScanFromPerLocationMap,
                                 FindScanPriority,
                                 SetScansToOrder,
                                 GetSingleQueue,
                                 AddScanPairs,
                                 AddItemWaitingForInspect,
                                 AddReadyScanPairs,
                                 First,
                                 GetScanCount,
                                 ScanCompleted,
                                 RemoveScanTriple,
                                 RemoveAllForLocations,
                                 Clear,
                                 CBLocationsNowReady,
                                 CBInspectFailed,
                                 StartWaitingForData,
                                 FinishedWaitingForData,
                                 UpdatePendingSets,
                                 SignalEmitIdle};

int AddScanQueueClass(PyObject* module) {
  // The rows of every area, in the table's order.
  kQueueSlots[std::size(kQueueSlots) - 1] = {0, nullptr};
  static PyType_Slot slots[std::size(kQueueSlots) + 1];
  std::size_t n = 0;
  for (const PyType_Slot& slot : kQueueSlots) {
    if (slot.slot == 0) break;
    slots[n++] = slot;
  }
  slots[n++] = {Py_tp_methods, vorn::JoinRows({kCoreRows, kVisibleRows, kBookkeepingRows, kRemovalRows, kWaitingRows,
                                               kDumpRows})};
  slots[n] = {0, nullptr};
  kQueueSpec.slots = slots;
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kQueueSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  gState->scan_queue_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kScanQueueOps);
}

}  // namespace zorezive::passplanner
