// The scan queue's bookkeeping kept in C (see records.h): the location
// record, the tables' shared helpers, and the building of the plain
// structures when a script first reads them.
#include "zorezive/passplanner/records.h"

#include <new>

#include "common/methods.h"
#include "common/types.h"

namespace zorezive::passplanner {

int SameItem(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return SameText(a, b);
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

Py_ssize_t FindNameCompared(const NameCounts& counts, PyObject* name) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const PyRef held = PyRef::Borrow(counts[i].name);
    const int same = SameItem(held.get(), name);
    if (same < 0) return -2;
    // The comparison may have run code that changed the counts: the name
    // found equal is looked for again by identity (which runs no code).
    if (same) return FindHeldName(counts, held.get());
    if (i >= counts.size()) return -1;
  }
  return -1;
}

// ---- the record ----

namespace {

int RecordTraverse(PyObject* self, visitproc visit, void* arg) {
  LocRecord* const record = vorn::As<LocRecord>(self);
  for (std::size_t i = 0; i < record->counts.size(); ++i) Py_VISIT(record->counts[i].name);
  Py_VISIT(Py_TYPE(self));
  return record->pending.Traverse(visit, arg);
}

// The counts are empty before any name goes: letting go of one may run code.
void ReleaseCounts(NameCounts* counts) {
  NameCount first[NameCounts::kInline];
  std::vector<NameCount> rest;
  const std::size_t n = counts->TakeAll(first, &rest);
  for (std::size_t i = 0; i < n; ++i) Py_DECREF(first[i].name);
  for (const NameCount& count : rest) Py_DECREF(count.name);
}

int RecordClear(PyObject* self) {
  LocRecord* const record = vorn::As<LocRecord>(self);
  ++record->whole_changes;
  record->pending.Clear();
  ReleaseCounts(&record->counts);
  return 0;
}

void RecordDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  LocRecord* const record = vorn::As<LocRecord>(self);
  RecordClear(self);
  record->pending.~OrderedTable();
  record->counts.~NameCounts();
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

PyType_Slot kRecordSlots[] = {{Py_tp_doc, const_cast<char*>("A location's queued requests and counts.")},
                              {Py_tp_dealloc, vorn::SlotFn<&RecordDealloc>},
                              {Py_tp_traverse, vorn::SlotFn<&RecordTraverse>},
                              {Py_tp_clear, vorn::SlotFn<&RecordClear>},
                              {0, nullptr}};

PyType_Spec kRecordSpec{.name = "zorezive.passplanner._CLocationRecord",
                        .basicsize = sizeof(LocRecord),
                        .flags = vorn::kFinalGcTypeFlags,
                        .slots = kRecordSlots};

}  // namespace

int AddLocRecordClass(PyObject* module) {
  PyTypeObject* const type = vorn::NewInternalHeapType(module, &kRecordSpec);
  if (!type) return -1;
  gState->loc_record_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return 0;
}

// Left out of the collector until it holds something the collector must
// follow (NoteHeld), like the tuples of plain values the plain entry would
// be made of.
LocRecord* NewLocRecord() {
  PyTypeObject* const type = vorn::AsType(gState->loc_record_class);
  LocRecord* const record = PyObject_GC_New(LocRecord, type);
  if (!record) return nullptr;  // holds its class: the allocator took the reference
  new (&record->pending) OrderedTable<2, true>();
  new (&record->counts) NameCounts();
  record->whole_changes = 0;
  record->odd_keys = false;
  return record;
}

// ---- the plain structures ----

namespace {

// (counts, pending) of a record, as the plain entry holds them.
PyRef PlainEntry(LocRecord* record) {
  const PyRef counts = PyRef::Steal(PyDict_New());
  const PyRef pending = PyRef::Steal(PyDict_New());
  if (!counts || !pending) return PyRef();
  for (std::size_t i = 0; i < record->counts.size(); ++i) {
    const NameCount& count = record->counts[i];
    const PyRef n = PyRef::Steal(PyLong_FromLongLong(count.scans));
    if (!n || PyDict_SetItem(counts.get(), count.name, n.get()) < 0) return PyRef();
  }
  auto& table = record->pending;
  for (Py_ssize_t i = 0; i < table.end(); ++i) {
    if (!table.live(i)) continue;
    auto& entry = table.at(i);
    HashedKey key;
    if (!key.Make(entry.key[0], entry.key[1]) || !key.MakeTuple() ||
        PyDict_SetItem(pending.get(), key.tuple.get(), entry.value.obj) < 0) {
      return PyRef();
    }
  }
  return PyRef::Steal(PyTuple_Pack(2, counts.get(), pending.get()));
}

}  // namespace

int MaterializeEntries(Q* self) {
  NativeBook* const book = self->book;
  // Before __init__ (or after the collector cleared the queue) there is
  // nothing to build.
  if (!book || !book->entries_native || !self->_fPerLocationInfo || !PyDict_Check(self->_fPerLocationInfo) ||
      !self->_fPerScanNameCounts || !PyDict_Check(self->_fPerScanNameCounts)) {
    return 0;
  }
  PyObject* const info = self->_fPerLocationInfo;
  // Every plain entry is made before any is stored, so that a failure
  // leaves the records as they were.
  // (The entries are walked in a copy: making objects may run code.)
  const PyRef items = PyRef::Steal(PyDict_Items(info));
  const PyRef made = PyRef::Steal(PyList_New(0));
  if (!items || !made) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* const value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    if (!IsRecord(value)) continue;
    const PyRef entry = PlainEntry(vorn::As<LocRecord>(value));
    const PyRef pair = entry ? Pair(loc, entry.get()) : PyRef();
    if (!pair || PyList_Append(made.get(), pair.get()) < 0) return -1;
  }
  const PyRef counts = PyRef::Steal(PyDict_New());
  if (!counts) return -1;
  for (std::size_t i = 0; i < book->scan_counts.size(); ++i) {
    const NameCount& count = book->scan_counts[i];
    const PyRef pair = PyRef::Steal(Py_BuildValue("(LL)", count.scans, count.locs));
    if (!pair || PyDict_SetItem(counts.get(), count.name, pair.get()) < 0) return -1;
  }
  // Each entry answers for itself (a record or a plain pair), so one that
  // fails to go in leaves a queue that still works.
  ++book->entries_version;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(made.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(made.get(), i);
    if (PyDict_SetItem(info, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0) return -1;
  }
  if (PyDict_Update(self->_fPerScanNameCounts, counts.get()) < 0) return -1;
  ReleaseCounts(&book->scan_counts);
  book->entries_native = false;
  return 0;
}

int MaterializeCompleted(Q* self) {
  NativeBook* const book = self->book;
  if (!book || !book->completed_native || !self->_fCompletedCount || !PyDict_Check(self->_fCompletedCount)) return 0;
  const PyRef plain = PyRef::Steal(PyDict_New());
  if (!plain) return -1;
  auto& table = book->completed;
  for (Py_ssize_t i = 0; i < table.end(); ++i) {
    if (!table.live(i)) continue;
    auto& entry = table.at(i);
    const PyRef key = NewScanItem(entry.key[0], entry.key[1], entry.key[2], Py_None);
    const PyRef count = PyRef::Steal(PyLong_FromLongLong(entry.value.count));
    if (!key || !count || PyDict_SetItem(plain.get(), key.get(), count.get()) < 0) return -1;
  }
  if (PyDict_Update(self->_fCompletedCount, plain.get()) < 0) {
    PyDict_Clear(self->_fCompletedCount);
    return -1;
  }
  table.Clear();
  book->completed_native = false;
  return 0;
}

PyRef PendingItems(PyObject* entry) {
  if (!IsRecord(entry)) return PyRef::Steal(PyDict_Items(PyTuple_GET_ITEM(entry, 1)));
  const PyRef hold = PyRef::Borrow(entry);
  auto& table = vorn::As<LocRecord>(entry)->pending;
  PyRef items = PyRef::Steal(PyList_New(0));
  if (!items) return items;
  for (Py_ssize_t i = 0; i < table.end(); ++i) {
    if (!table.live(i)) continue;
    const auto& pending = table.at(i);
    const PyRef key = Pair(pending.key[0], pending.key[1]);
    const PyRef item = key ? Pair(key.get(), pending.value.obj) : PyRef();
    if (!item || PyList_Append(items.get(), item.get()) < 0) return PyRef();
  }
  return items;
}

int TraverseBook(Q* self, visitproc visit, void* arg) {
  NativeBook* const book = self->book;
  if (!book) return 0;
  for (std::size_t i = 0; i < book->scan_counts.size(); ++i) Py_VISIT(book->scan_counts[i].name);
  return book->completed.Traverse(visit, arg);
}

void ClearBook(Q* self) {
  NativeBook* const book = self->book;
  if (!book) return;
  ReleaseCounts(&book->scan_counts);
  book->completed.Clear();
}

}  // namespace zorezive::passplanner
