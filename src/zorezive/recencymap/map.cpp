// CRecencyMap: a dictionary of entries kept in one chain by use, most
// recently used first. Every operation is one key lookup plus a fixed number
// of link changes.
#include "common/args.h"
#include "common/binding.h"
#include "common/knownhash.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/recencymap/recencymap.h"

#include <utility>

namespace zorezive::recencymap {

using vorn::PyRef;
namespace api = recencymap_api;
using api::FailLoopedChain;

namespace {

bool AssertionsOn() { return vorn::AssertionsEnabled(); }

int FailAssertion() {
  PyErr_SetNone(PyExc_AssertionError);
  return -1;
}

// ---- the collector ----
//
// While none of its entries has been handed out, a map holds every entry
// alone (in the index and through the links of the chain, three references
// each) and keeps them out of the collector's lists: the map visits their
// fields itself. Once an entry may be held from outside (the ends read, an
// iterator made), every entry of the map is tracked, as are the ones added
// later, until the map is empty again. So an entry is never linked to one in
// the other state.
constexpr Py_ssize_t kChainRefs = 3;

bool EntriesTracked(const CRecencyMap* self) { return self->first != Py_None && PyObject_GC_IsTracked(self->first); }

// Values adopted by the map (SetAdopted): an exact tuple that only its entry
// holds, and the exact tuples in it that only it holds, down to this depth
// (a value pair and the pair in it), may be left out of the collector's
// lists. The map then reports what they hold as it reports the fields of its
// untracked entries: the references are the entry's own, counted once, and
// nothing else can reach the tuples. Anything that may let them be held from
// elsewhere gives them back to the collector first.
constexpr int kOwnedDepth = 2;

bool IsOwnedTuple(PyObject* obj) {
  return PyTuple_CheckExact(obj) && Py_REFCNT(obj) == 1 && !PyObject_GC_IsTracked(obj);
}

int VisitOwned(PyObject* obj, visitproc visit, void* arg, int depth) {
  if (depth > 0 && IsOwnedTuple(obj)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) {
      if (const int stop = VisitOwned(PyTuple_GET_ITEM(obj, i), visit, arg, depth - 1)) return stop;
    }
    return 0;
  }
  Py_VISIT(obj);
  return 0;
}

// An untracked exact tuple that holds (through such tuples) anything the
// collector tracks goes back into the collector's lists, inner ones first.
// A tuple of plain values stays out, as the collector itself leaves it.
void TrackOwned(PyObject* obj, int depth) {
  if (depth <= 0 || !PyTuple_CheckExact(obj) || PyObject_GC_IsTracked(obj)) return;
  bool holds_tracked = false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) {
    PyObject* const item = PyTuple_GET_ITEM(obj, i);
    TrackOwned(item, depth - 1);
    holds_tracked = holds_tracked || PyObject_GC_IsTracked(item);
  }
  if (holds_tracked) PyObject_GC_Track(obj);
}

void UntrackOwned(PyObject* obj, int depth) {
  if (depth <= 0 || !PyTuple_CheckExact(obj) || Py_REFCNT(obj) != 1) return;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) UntrackOwned(PyTuple_GET_ITEM(obj, i), depth - 1);
  if (PyObject_GC_IsTracked(obj)) PyObject_GC_UnTrack(obj);
}

// The value of an entry of a map that holds its entries alone, held by
// nothing else, leaves the collector. `extra` counts the caller's own
// references to the entry.
void AdoptEntryValue(CRecencyMap* self, PyObject* entry, Py_ssize_t extra) {
  if (EntriesTracked(self) || PyObject_GC_IsTracked(entry) || Py_REFCNT(entry) != kChainRefs + extra) return;
  UntrackOwned(AsItem(entry)->val, kOwnedDepth);
}

void TrackEntries(CRecencyMap* self) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* obj;
  while (PyDict_Next(self->dict, &pos, &key, &obj)) {
    TrackOwned(AsItem(obj)->val, kOwnedDepth);
    TrackItem(obj);
  }
  // The collector untracks an index whose values all were untracked; its
  // references to tracked entries must count again.
  if (!PyObject_GC_IsTracked(self->dict)) PyObject_GC_Track(self->dict);
}

// Walks the chain rather than the index: a step is one load. Every entry of
// the chain is in the index, but for the moment between an entry leaving the
// index and leaving the chain, when the map is in use and so reachable
// anyway. The walk stops after as many steps as there can be entries.
int VisitEntries(CRecencyMap* self, visitproc visit, void* arg) {
  if (self->first == Py_None || EntriesTracked(self)) return 0;
  PyTypeObject* const item_type = vorn::AsType(gState->item_class);
  Py_ssize_t steps_left = PyDict_GET_SIZE(self->dict) + 1;
  for (PyObject* obj = self->first; obj != Py_None && steps_left > 0; --steps_left) {
    if (Py_TYPE(obj) != item_type) break;
    const CRecencyMapItem* const item = AsItem(obj);
    // An entry held by anything else as well is left to look held from
    // outside, which keeps what it holds alive. Its links lead only to
    // entries in the same untracked state, or to None, which the collector
    // does not follow: key and value are all.
    if (Py_REFCNT(obj) == kChainRefs && !PyObject_GC_IsTracked(obj)) {
      Py_VISIT(item->key);
      if (const int stop = VisitOwned(item->val, visit, arg, kOwnedDepth)) return stop;
    }
    obj = item->next;
  }
  return 0;
}

// What the map holds besides its three fields: the untracked entries.
struct UntrackedEntries : vorn::NoRefs {
  static int VisitFields(PyObject* self, visitproc visit, void* arg) { return VisitEntries(AsMap(self), visit, arg); }
};

using MapRefs = vorn::RefFieldsOver<CRecencyMap, UntrackedEntries, &CRecencyMap::dict, &CRecencyMap::first,
                                    &CRecencyMap::last>;

// Before the index lets go of its entries. Handed-out entries keep their
// links (running iterators walk on through them), so the chain becomes a
// cycle only the collector frees. Entries nobody else can reach drop their
// links instead and go at once.
void ReleaseEntries(CRecencyMap* self) {
  if (self->first == Py_None) return;
  if (EntriesTracked(self)) {
    TrackEntries(self);
    return;
  }
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* obj;
  while (PyDict_Next(self->dict, &pos, &key, &obj)) {
    if (PyObject_GC_IsTracked(obj)) continue;
    // The index still holds both neighbours: no entry goes during the walk.
    Assign(AsItem(obj)->next, Py_None);
    Assign(AsItem(obj)->prev, Py_None);
  }
}

// A new entry takes the state of the entries already there.
void MatchTracking(CRecencyMap* self, PyObject* entry) {
  if (self->first == Py_None) return;
  const bool chain_tracked = EntriesTracked(self);
  if (chain_tracked == static_cast<bool>(PyObject_GC_IsTracked(entry))) return;
  if (chain_tracked) {
    TrackItem(entry);
  } else {
    TrackEntries(self);
  }
}

// ---- the index ----

// Lookup with a hash the caller computed once: a borrowed entry, or nullptr
// (with an error set on failure).
PyObject* IndexGet(PyObject* dict, PyObject* key, Py_hash_t hash) { return vorn::DictGetKnownHash(dict, key, hash); }

// A new entry, untracked as NewItem makes it, joins the index unless the key
// is there already: one lookup, so that nothing the key's comparison runs
// (which may set the key itself) comes between finding no entry and adding
// this one. A borrowed entry: this one when it was added, else the key's.
PyObject* AddToIndex(CRecencyMap* self, PyObject* entry, PyObject* key) {
  if (EntriesTracked(self)) PyObject_GC_Track(entry);
  PyObject* const in_index = PyDict_SetDefault(self->dict, key, entry);
  // The comparison may have changed the entries' state meanwhile.
  if (in_index == entry) MatchTracking(self, entry);
  return in_index;
}

// Takes a key's entry out of the index in one lookup, for the same reason:
// the entry that comes out was in the index, and so in the chain, at the
// moment it left. A null reference when the key is absent (or on error).
PyRef PopFromIndex(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX < 0x030D0000
  // Entries are never None: None answers an absent key.
  PyRef entry = PyRef::Steal(_PyDict_Pop(dict, key, Py_None));
  return entry.get() == Py_None ? PyRef() : entry;
#else
  PyObject* entry = nullptr;
  return PyDict_Pop(dict, key, &entry) > 0 ? PyRef::Steal(entry) : PyRef();
#endif
}

// Takes `entry` out of the index under the key and hash the index keeps for
// it, for an entry its own key no longer finds (its key field replaced, or a
// key whose hash changed): a walk of the index, on that path only. A key the
// index cannot find even so stays; its entry is out of the chain regardless.
// 1 when the entry left the index, 0 when it did not (or was not there), -1.
int DropFromIndexByIdentity(PyObject* dict, PyObject* entry) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  Py_hash_t hash;
  while (vorn::DictNextWithHash(dict, &pos, &key, &value, &hash)) {
    if (value != entry) continue;
    const PyRef held_key = PyRef::Borrow(key);
    if (vorn::DictDelKnownHash(dict, held_key.get(), hash) == 0) return 1;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 0;
  }
  return 0;
}

// ---- the chain ----

int DbgValidate(CRecencyMap*) { return 1; }

// The map's own ends say where the chain ends, not the entry's links, which
// scripts may rewrite: the last entry leaves with whatever its `next` holds,
// and an entry in the middle whose `next` is None leaves the ends alone.
int Unlink(CRecencyMap* self, CRecencyMapItem* entry) {
  PyObject* const obj = reinterpret_cast<PyObject*>(entry);
  const bool at_back = obj == self->last;
  const bool at_front = obj == self->first;
  // Borrowed from the entry, which keeps its own links.
  PyObject* const next = at_back ? Py_None : entry->next;
  PyObject* const prev = at_front ? Py_None : entry->prev;
  if (at_back) {
    Assign(self->last, prev);
  } else if (next != Py_None) {
    Assign(AsItem(next)->prev, prev);
  }
  if (at_front) {
    Assign(self->first, next);
  } else if (prev != Py_None) {
    Assign(AsItem(prev)->next, next);
  }
  if (AssertionsOn() && !DbgValidate(self)) return FailAssertion();
  return 0;
}

// New entries go into the key index; existing ones leave their place.
int Place(CRecencyMap* self, CRecencyMapItem* entry, int is_new, PyObject* end) {
  PyObject* const obj = reinterpret_cast<PyObject*>(entry);
  if (is_new) {
    if (AssertionsOn()) {
      const int known = PyDict_Contains(self->dict, entry->key);
      if (known < 0) return -1;
      if (entry->next != Py_None || entry->prev != Py_None || known) return FailAssertion();
    }
    MatchTracking(self, obj);
    return PyDict_SetItem(self->dict, entry->key, obj);
  }
  if (obj == end) return 1;  // already there
  return Unlink(self, entry);
}

// Links an entry that is in no chain at the front.
int LinkFirst(CRecencyMap* self, CRecencyMapItem* entry) {
  PyObject* const obj = reinterpret_cast<PyObject*>(entry);
  Assign(entry->prev, Py_None);
  Assign(entry->next, self->first);
  if (self->first == Py_None) {
    if (AssertionsOn() && self->last != Py_None) return FailAssertion();
    Assign(self->last, obj);
  } else {
    if (AssertionsOn() && self->last == Py_None) return FailAssertion();
    Assign(AsItem(self->first)->prev, obj);
  }
  Assign(self->first, obj);
  return 0;
}

// Links an entry that is in no chain at the back.
int LinkLast(CRecencyMap* self, CRecencyMapItem* entry) {
  PyObject* const obj = reinterpret_cast<PyObject*>(entry);
  if (self->last != Py_None) Assign(AsItem(self->last)->next, obj);
  Assign(entry->prev, self->last);
  Assign(entry->next, Py_None);
  Assign(self->last, obj);
  if (self->first == Py_None) Assign(self->first, obj);
  return 0;
}

int MoveToFirst(CRecencyMap* self, CRecencyMapItem* entry, int is_new) {
  const int placed = Place(self, entry, is_new, self->first);
  if (placed != 0) return placed < 0 ? -1 : 0;
  return LinkFirst(self, entry);
}

int MoveToLast(CRecencyMap* self, CRecencyMapItem* entry, int is_new) {
  const int placed = Place(self, entry, is_new, self->last);
  if (placed != 0) return placed < 0 ? -1 : 0;
  return LinkLast(self, entry);
}

// Removes `key` from the index and unlinks its entry: 1 removed, 0 absent, -1.
int RemoveKey(CRecencyMap* self, PyObject* key, PyObject** value_out) {
  const PyRef entry = PopFromIndex(self->dict, key);
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  TrackItem(entry.get());
  TrackOwned(AsItem(entry.get())->val, kOwnedDepth);
  if (Unlink(self, AsItem(entry.get())) < 0) return -1;
  if (value_out) {
    *value_out = AsItem(entry.get())->val;
    Py_INCREF(*value_out);
  }
  return 1;
}

// ---- table operations ----

PyObject* Get(CRecencyMap* self, PyObject* key, PyObject* default_value, int move_to_first) {
  PyObject* const found = PyDict_GetItemWithError(self->dict, key);
  if (!found) {
    if (PyErr_Occurred()) return nullptr;
    Py_INCREF(default_value);
    return default_value;
  }
  if (AssertionsOn() && self->first == Py_None) {
    FailAssertion();
    return nullptr;
  }
  CRecencyMapItem* const entry = AsItem(found);
  if (move_to_first && found != self->first && MoveToFirst(self, entry, 0) < 0) return nullptr;
  TrackOwned(entry->val, kOwnedDepth);
  Py_INCREF(entry->val);
  return entry->val;
}

PyObject* GetInPlace(CRecencyMap* self, PyObject* key, int move_to_first) {
  PyObject* const found = PyDict_GetItemWithError(self->dict, key);
  if (!found) return nullptr;
  if (move_to_first && found != self->first && MoveToFirst(self, AsItem(found), 0) < 0) return nullptr;
  return AsItem(found)->val;
}

// The old value of an existing entry is released only once the entry sits at
// its new place: its destructor may change the map, which is then whole.
int SetExisting(CRecencyMap* self, PyObject* found, PyObject* value, int first) {
  const PyRef entry = PyRef::Borrow(found);
  CRecencyMapItem* const item = AsItem(found);
  const PyRef old_value = PyRef::Steal(std::exchange(item->val, vorn::NewRef(value)));
  return first ? MoveToFirst(self, item, 0) : MoveToLast(self, item, 0);
}

// The key is hashed once for the lookup. The entry is reserved before it, so
// that making the new one seldom runs the collector; whatever runs between
// the lookup that missed and the insertion (a finalizer, the comparison of
// keys) may store the key meanwhile, which the insertion then finds.
// *added, when given, gets the new entry (a new reference) when the key was
// new to the map. A key already there takes the value and moves, unless
// `keep_existing`, when it is left as it is. 1 when the key was new, 0 when
// it was there, -1.
int SetEntry(CRecencyMap* self, PyObject* key, PyObject* value, int first, PyRef* added, bool keep_existing) {
  const Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1 || !ReserveItem()) return -1;
  PyObject* found = IndexGet(self->dict, key, hash);
  if (!found && PyErr_Occurred()) return -1;
  if (!found) {
    PyRef entry = PyRef::Steal(NewItem(key, value));
    if (!entry) return -1;
    found = AddToIndex(self, entry.get(), key);
    if (!found) return -1;
    if (found == entry.get()) {
      CRecencyMapItem* const item = AsItem(entry.get());
      if ((first ? LinkFirst(self, item) : LinkLast(self, item)) < 0) return -1;
      if (added) *added = std::move(entry);
      return 1;
    }
  }
  if (keep_existing) return 0;
  return SetExisting(self, found, value, first) < 0 ? -1 : 0;
}

int Set(CRecencyMap* self, PyObject* key, PyObject* value, int first) {
  return SetEntry(self, key, value, first, nullptr, false) < 0 ? -1 : 0;
}

int SetIfAbsent(CRecencyMap* self, PyObject* key, PyObject* value, int first) {
  return SetEntry(self, key, value, first, nullptr, true);
}

// The value is the map's once its entry holds it; `keep_existing` leaves a
// key already there, and the value with the caller.
int SetAdoptedEntry(CRecencyMap* self, PyObject* key, PyObject* value, int first, bool keep_existing) {
  PyRef given = PyRef::Steal(value);
  PyRef added;
  const int result = SetEntry(self, key, value, first, &added, keep_existing);
  if (result < 0) return -1;
  if (result == 0 && keep_existing) {
    static_cast<void>(given.release());  // left with the caller
    return 0;
  }
  given = PyRef();  // the entry's reference is the caller's no more
  if (added) AdoptEntryValue(self, added.get(), 1);
  return result;
}

int SetAdopted(CRecencyMap* self, PyObject* key, PyObject* value, int first) {
  return SetAdoptedEntry(self, key, value, first, false) < 0 ? -1 : 0;
}

int SetAdoptedIfAbsent(CRecencyMap* self, PyObject* key, PyObject* value, int first) {
  return SetAdoptedEntry(self, key, value, first, true);
}

// A failing truth test leaves the new value in an existing entry at its old
// place, so the value goes in first. The test of anything but a bool may run
// code that changes the map, so the key is then looked up again.
int SetWithTruth(CRecencyMap* self, PyObject* key, PyObject* value, PyObject* first) {
  if (PyBool_Check(first)) return Set(self, key, value, first == Py_True);
  PyObject* const found = PyDict_GetItemWithError(self->dict, key);
  if (!found && PyErr_Occurred()) return -1;
  if (found) Assign(AsItem(found)->val, value);
  const int to_front = PyObject_IsTrue(first);
  if (to_front < 0) return -1;
  return Set(self, key, value, to_front);
}

PyObject* Pop(CRecencyMap* self, PyObject* key, PyObject* default_value) {
  PyObject* value = nullptr;
  const int removed = RemoveKey(self, key, &value);
  if (removed < 0) return nullptr;
  if (removed) return value;
  Py_INCREF(default_value);
  return default_value;
}

Py_ssize_t Length(CRecencyMap* self) { return PyDict_GET_SIZE(self->dict); }

const api::CRecencyMapOps kOps{Get,    Set,         Pop,        Unlink,     MoveToFirst, MoveToLast,        Length,
                               DbgValidate, SetAdopted, GetInPlace, SetIfAbsent, SetAdoptedIfAbsent};

// ---- script face ----

CRecencyMap* Self(PyObject* obj) { return AsMap(obj); }

constexpr vorn::Params kGetParams{"get", {"key", "default", "move_to_first=True"}, 1};
constexpr vorn::Params kSetParams{"Set", {"key", "value", "first=True"}, 2};
constexpr vorn::Params kPopParams{"pop", {"key", "default"}};

PyObject* GetMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kwnames && nargs == 1) return Get(Self(self), args[0], Py_None, 1);
  if (!kGetParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  int move = 1;
  if (a[2]) {
    move = PyObject_IsTrue(a[2]);
    if (move < 0) return nullptr;
  }
  return Get(Self(self), a[0], a[1] ? a[1] : Py_None, move);
}

PyObject* SetMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kSetParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (SetWithTruth(Self(self), a[0], a[1], a[2] ? a[2] : Py_True) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PopMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kPopParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return Pop(Self(self), a[0], a[1]);
}

PyObject* LengthMethod(PyObject* self, PyObject*) { return PyLong_FromSsize_t(Length(Self(self))); }

PyObject* Iter(PyObject* self) { return NewIter(self, 0, api::kKeyIterKind); }
PyObject* IterKeys(PyObject* self, PyObject*) { return NewIter(self, 0, api::kKeyIterKind); }
PyObject* IterItems(PyObject* self, PyObject*) { return NewIter(self, 0, api::kItemIterKind); }
PyObject* Reversed(PyObject* self, PyObject*) { return NewIter(self, 1, api::kKeyIterKind); }

// What the iterator yields, gathered. Its walk ends where the links lead,
// so the list stops growing, with an error, once it is longer than the
// chain can be (see WalkChain).
PyObject* ListOf(PyObject* self, int kind) {
  const PyRef it = PyRef::Steal(NewIter(self, 0, kind));
  PyRef list = PyRef::Steal(it ? PyList_New(0) : nullptr);
  if (!list) return nullptr;
  CRecencyMapIter* const iter = vorn::As<CRecencyMapIter>(it.get());
  while (const PyRef item = PyRef::Steal(iter->ops->nextimpl(iter))) {
    if (PyList_GET_SIZE(list.get()) > Length(Self(self))) {
      FailLoopedChain();
      return nullptr;
    }
    if (PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : list.release();
}

PyObject* Keys(PyObject* self, PyObject*) { return ListOf(self, api::kKeyIterKind); }
PyObject* Items(PyObject* self, PyObject*) { return ListOf(self, api::kItemIterKind); }

// Every entry leaves the map before anything is released: code a release
// runs (a value's __del__) finds the map empty and whole, and what it adds
// stays. Handed-out entries keep their links (iterators already running walk
// on through them).
void ClearEntries(CRecencyMap* self) {
  ReleaseEntries(self);  // the index still holds every entry: nothing goes
  const PyRef first = PyRef::Steal(std::exchange(self->first, vorn::NewNone()));
  const PyRef last = PyRef::Steal(std::exchange(self->last, vorn::NewNone()));
  PyDict_Clear(self->dict);  // empties the index before it releases anything
}

PyObject* ClearMethod(PyObject* self, PyObject*) {
  ClearEntries(Self(self));
  Py_RETURN_NONE;
}

constexpr vorn::Params kTrimParams{"Trim", {"count"}};

PyObject* Trim(PyObject* self, PyObject* arg) {
  int count;
  if (!AsInt(arg, &count)) return nullptr;
  // Nothing sensible keeps fewer than zero entries: refuse before any change.
  if (count < 0) {
    PyErr_Format(PyExc_ValueError, "Trim count must not be negative, got %d", count);
    return nullptr;
  }
  CRecencyMap* const map = Self(self);
  // Rounds that take no entry out of the index are bounded: rewritten links
  // may lead from the last entry to entries of no map, round and round.
  Py_ssize_t idle_rounds_left = PyDict_GET_SIZE(map->dict) + 1;
  while (PyDict_GET_SIZE(map->dict) > count) {
    const PyRef last = PyRef::Borrow(map->last);
    if (last.get() == Py_None) break;
    // The entry that leaves the index is the one unlinked: the comparison of
    // keys may have replaced the last one, or taken it out already.
    const PyRef entry = PopFromIndex(map->dict, AsItem(last.get())->key);
    if (!entry && PyErr_Occurred()) return nullptr;
    const bool replaced = !entry && map->last != last.get();
    // A last entry the index does not hold under its key leaves the index and
    // the chain all the same.
    const int dropped = entry ? 1 : replaced ? 0 : DropFromIndexByIdentity(map->dict, last.get());
    if (dropped < 0) return nullptr;
    if (dropped == 0 && --idle_rounds_left < 0) {
      FailLoopedChain();
      return nullptr;
    }
    if (replaced) continue;
    PyObject* const gone = entry ? entry.get() : last.get();
    TrackItem(gone);
    if (Unlink(map, AsItem(gone)) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

constexpr vorn::Params kDifferenceUpdateParams{"_DifferenceUpdate", {"key_seq"}};

PyObject* DifferenceUpdate(PyObject* self, PyObject* key_seq) {
  const PyRef it = PyRef::Steal(PyObject_GetIter(key_seq));
  if (!it) return nullptr;
  while (PyObject* const raw = PyIter_Next(it.get())) {
    const PyRef key = PyRef::Steal(raw);
    if (RemoveKey(Self(self), key.get(), nullptr) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params<0> kInitParams{"__init__", {}};

// Keywords are refused as "takes no keyword arguments", before the count.
int MapInit(PyObject*, PyObject* args, PyObject* kwargs) {
  return vorn::CheckPositional(kInitParams.fname, PyTuple_GET_SIZE(args), kwargs, 0, kInitParams.kCount) ? 0 : -1;
}

PyObject* InitMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (MapInit(self, args, kwargs) < 0) return nullptr;
  Py_RETURN_NONE;
}

int AssignSubscript(PyObject* self, PyObject* key, PyObject* value) {
  if (value) return Set(Self(self), key, value, 1);
  if (AssertionsOn() && !DbgValidate(Self(self))) return FailAssertion();
  return RemoveKey(Self(self), key, nullptr) < 0 ? -1 : 0;
}

constexpr vorn::Params kDelItemParams{"__delitem__", {"key"}};

PyObject* DelItemMethod(PyObject* self, PyObject* key) {
  if (AssignSubscript(self, key, nullptr) < 0) return nullptr;
  Py_RETURN_NONE;
}

Py_ssize_t MapLength(PyObject* self) { return Length(Self(self)); }

int Contains(PyObject* self, PyObject* key) { return PyDict_Contains(Self(self)->dict, key); }

PyObject* HandOut(CRecencyMap* self, PyObject* entry) {
  HandOutEntries(self);
  return vorn::NewRef(entry);
}

PyObject* GetFirst(PyObject* self, void*) { return HandOut(Self(self), Self(self)->first); }

PyObject* GetLast(PyObject* self, void*) { return HandOut(Self(self), Self(self)->last); }

PyObject* MapNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CRecencyMap* const map = Self(self);
  map->ops = &kOps;
  // The map is tracked already: the ends must be set before the allocation
  // of the index can run the collector, which walks from the first end.
  map->first = vorn::NewNone();
  map->last = vorn::NewNone();
  map->dict = PyDict_New();
  if (!map->dict) {
    Py_DECREF(self);
    return nullptr;
  }
  return self;
}

// Hand-written: the entries are released before the index lets go of them.
// Emptying the index breaks the cycles through the entries; the map stays
// usable (and empty) should anything still reach it.
int MapClear(PyObject* self) {
  ClearEntries(Self(self));
  return 0;
}

// Hand-written: the entries are released before the recipe drops the index.
void MapDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  if (Self(self)->dict) ReleaseEntries(Self(self));
  MapRefs::Dealloc(self);
}

PyMethodDef kMapRows[] = {
    vorn::Method<&InitMethod>(kInitParams, "Initialize to empty.", METH_COEXIST),
    vorn::Method<&GetMethod>(kGetParams, "Value for key, or default; moves the entry to the front unless told not to."),
    vorn::Method<&SetMethod>(kSetParams, "Store value under key at the front (or, with first false, at the back)."),
    vorn::Method<&PopMethod>(kPopParams, "Remove key and return its value, or default when absent."),
    vorn::MethodNoArgs<&LengthMethod>("length", "Number of entries."),
    vorn::MethodO<&DelItemMethod>(kDelItemParams, "Remove given key", METH_COEXIST),
    vorn::MethodNoArgs<&Reversed>("__reversed__", "Keys from the least recently used to the most."),
    vorn::MethodNoArgs<&IterKeys>("iterkeys", "Iterator of keys, most recently used first."),
    vorn::MethodNoArgs<&IterItems>("iteritems", "Iterator of (key, value), most recently used first."),
    vorn::MethodNoArgs<&Keys>("keys", "List of keys, most recently used first."),
    vorn::MethodNoArgs<&Items>("items", "List of (key, value), most recently used first."),
    vorn::MethodNoArgs<&ClearMethod>("Clear", "Clear all values from cache."),
    vorn::MethodNoArgs<&ClearMethod>("clear", "Clear all values from cache."),
    vorn::MethodO<&Trim>(kTrimParams, "Trim # of entries so they are no more than count."),
    vorn::MethodO<&DifferenceUpdate>(kDifferenceUpdateParams, "Remove all given keys"),
    vorn::kMethodsEnd};

PyGetSetDef kGetSet[] = {vorn::GetSet<&GetFirst>("_fFirst", "Most recently used entry, or None."),
                         vorn::GetSet<&GetLast>("_fLast", "Least recently used entry, or None."), vorn::kGetSetEnd};

constexpr char kDoc[] =
    "Map that keeps items ordered by when they were added or used, most recent first.\n\n"
    "Added items may be put at the front or at the end. Lower-case names correspond to the\n"
    "dictionary methods; MixedCase names are nonstandard methods.";

PyType_Slot kSlots[] = {vorn::DocSlot("CRecencyMap", kDoc),
                        {Py_tp_new, vorn::SlotFn<&MapNew>},
                        {Py_tp_init, vorn::SlotFn<&MapInit>},
                        {Py_tp_dealloc, vorn::SlotFn<&MapDealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&MapRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&MapClear>},
                        {Py_tp_iter, vorn::SlotFn<&Iter>},
                        {Py_tp_methods, kMapRows},
                        {Py_tp_getset, kGetSet},
                        {Py_mp_length, vorn::SlotFn<&MapLength>},
                        {Py_mp_ass_subscript, vorn::SlotFn<&AssignSubscript>},
                        {Py_sq_length, vorn::SlotFn<&MapLength>},
                        {Py_sq_contains, vorn::SlotFn<&Contains>},
                        {0, nullptr}};
PyType_Spec kSpec{.name = "zorezive.recencymap.CRecencyMap",
                  .basicsize = sizeof(CRecencyMap),
                  .flags = vorn::kFinalGcTypeFlags,
                  .slots = kSlots};

}  // namespace

void HandOutEntries(CRecencyMap* self) {
  if (self->first != Py_None && !EntriesTracked(self)) TrackEntries(self);
}

int AddMapClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  if (!type) return -1;
  gState->map_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kOps);
}

}  // namespace zorezive::recencymap
