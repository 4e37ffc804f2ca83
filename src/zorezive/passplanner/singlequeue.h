// A single queue's locations kept in C until a script reads its map.
//
// The queue's own operations (adding, First, removals, the visible
// documents' moves, the status and the dump) read and change a single
// queue's map far more often than scripts do. Until a script reads
// fOrderedDict, the locations live here: each with its sorted scope names,
// in one chain from the front (served first) to the back, found through an
// index by location. No map entry, list or index insertion of the
// interpreter's is made per location, and none of them counts toward a
// collection. The first read builds the CRecencyMap the plain operations
// would have built (the same keys, names and order), and from then on the
// queue keeps the map.
//
// Only what compares and hashes without running code is kept here: keys
// that are exact texts or objects compared by identity, and names that are
// exact texts. So no operation on this form runs code while it holds a
// location's node; an operation that meets anything else builds the map
// first and works on it.
#pragma once

#include <Python.h>

#include <cstdint>

#include "zorezive/passplanner/passplanner.h"

namespace zorezive::passplanner {

struct LocNode {
  PyObject* loc;  // the key as it was given when the location came
  Py_hash_t hash;
  LocNode* prev;  // toward the front, or nullptr
  LocNode* next;  // toward the back, or nullptr
  Py_ssize_t size;
  Py_ssize_t allocated;
  // Sorted exact texts, owned: in the node's own block (right after it)
  // until they outgrow the room made there.
  PyObject** names;
  // keys[i] is NameOrderKey(names[i]); the keys follow the names in the
  // same block, so that a bisection reads the texts only on a tie.
  uint64_t* keys;
};

// A key that orders texts as their code points do wherever two keys
// differ: their first eight code points, one byte each, the text's end and
// everything after a code point above 254 read as zero (such a code point
// reads as 255). Equal texts have equal keys; equal keys say nothing.
uint64_t NameOrderKey(PyObject* name);

class LocOrder {
 public:
  LocOrder() = default;
  LocOrder(const LocOrder&) = delete;
  LocOrder& operator=(const LocOrder&) = delete;
  ~LocOrder() { Clear(); }

  Py_ssize_t size() const { return live_; }
  LocNode* front() const { return front_; }

  // The node of loc (a key Fits accepts), or nullptr.
  LocNode* Find(PyObject* loc, Py_hash_t hash) const;
  // A new node for an absent loc holding the one name, at the front or the
  // back: nullptr with MemoryError.
  LocNode* Add(PyObject* loc, Py_hash_t hash, PyObject* name, bool first);
  void MoveToFront(LocNode* node);
  // Takes the node out and frees it; its references go last, once the
  // order is whole again.
  void Remove(LocNode* node);
  // Drops every node (references last).
  void Clear();
  int Traverse(visitproc visit, void* arg) const;

 private:
  static void FreeNode(LocNode* node);
  void Link(LocNode* node, bool first);
  void Unlink(LocNode* node);
  bool Reserve();
  void Place(LocNode* node);

  LocNode* front_ = nullptr;
  LocNode* back_ = nullptr;
  LocNode** index_ = nullptr;  // nullptr empty, Gone() a removed node
  std::size_t mask_ = 0;
  Py_ssize_t live_ = 0;
  Py_ssize_t filled_ = 0;  // live and removed slots
};

// The names of a node (never empty): inserting one with its key (0, or -1
// with MemoryError), erasing (the node keeps at least one) and replacing
// every name by the wildcard.
int InsertName(LocNode* node, Py_ssize_t at, PyObject* name, uint64_t key);
void EraseName(LocNode* node, Py_ssize_t at);
void OnlyWildcard(LocNode* node);

// Whether a key / a name may be kept in the C form.
bool FitsKey(PyObject* loc);
inline bool FitsName(PyObject* name) {
#if PY_VERSION_HEX >= 0x030C0000
  return PyUnicode_CheckExact(name);
#else
  return PyUnicode_CheckExact(name) && PyUnicode_IS_READY(name);
#endif
}

// Whether a name kept in the C form is the wildcard scope.
bool IsWildcardText(PyObject* name);

// Takes a node out of the queue's C form.
inline void RemoveNode(SingleQueueObject* queue, LocNode* node) {
  ++queue->changes;
  queue->native->Remove(node);
}

// Leftmost insertion point of an exact text among a node's names, key
// being its NameOrderKey.
Py_ssize_t BisectNames(const LocNode* node, PyObject* name, uint64_t key);

// Builds the map from the C form and keeps it from then on: 0, or -1
// (the C form kept).
int MaterializeSingle(SingleQueueObject* queue);
// The number of locations queued.
Py_ssize_t SingleLength(SingleQueueObject* queue);
// The locations from the front, a new list; empty with an error set.
PyRef QueueKeys(SingleQueueObject* queue);
// loc's names, as the map's get without moving gives them (None when loc
// has none): a copy from the C form; empty with an error set.
PyRef QueuedNamesOf(SingleQueueObject* queue, PyObject* loc);
// Leaves the wildcard alone in loc's names after work that may have run
// code: in place in the node found before when the queue has not changed
// since (`changes` then), else in whichever form the queue has now
// (nothing when loc has left it). 0, or -1.
int KeepOnlyWildcard(SingleQueueObject* queue, PyObject* loc, LocNode* node, uint64_t changes);

}  // namespace zorezive::passplanner
