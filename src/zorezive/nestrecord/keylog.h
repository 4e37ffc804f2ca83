// The order in which keys joined a key set kept natively: the form the
// cross-file data's two big key sets (every known key, every key in the
// database) take while only the cache's own code adds to and asks them. A
// cold read puts every key it reads in both; as sets that is two tables of
// 16 bytes a slot, a quarter to a half full, touched at random for each
// add and each question. Kept natively, the members are the keys of the
// set's native index by for location (keyindex.h), which answers whether a
// key is among them where the row's other bookkeeping already looks, and
// this log keeps only the order they came in: 8 bytes a key, appended.
//
// The log holds a reference to each key. The keys are inert (untracked,
// holding interned locations and text), so there is nothing for the
// collector to walk. The first read by a script builds the plain set by
// adding the keys in the order logged: with no removal among the additions,
// a set gets the same table, and so the same order, from the same adds. A
// removal of a member hands over to the plain set first.
#pragma once

#include <Python.h>

#include <new>
#include <vector>

namespace zorezive::nestrecord {

class KeyLog {
 public:
  KeyLog() = default;
  KeyLog(const KeyLog&) = delete;
  KeyLog& operator=(const KeyLog&) = delete;
  ~KeyLog() { Clear(); }

  // Lets every key go (the set it stands for is empty again).
  void Clear() {
    std::vector<PyObject*> keys;
    keys.swap(keys_);
    for (PyObject* key : keys) Py_DECREF(key);
  }

  // The key appended last (a member: a member's removal makes the set
  // plain first), or nullptr.
  PyObject* Last() const { return keys_.empty() ? nullptr : keys_.back(); }

  // How many keys are logged (one a member).
  size_t Size() const { return keys_.size(); }

  // Makes room for one more key: 0, or -1 with MemoryError set.
  int Reserve() {
    if (keys_.size() < keys_.capacity()) return 0;
    try {
      keys_.reserve(keys_.empty() ? 64 : 2 * keys_.size());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return -1;
    }
    return 0;
  }

  // Appends key, a new member (after Reserve: cannot fail).
  void Append(PyObject* key) {
    Py_INCREF(key);
    keys_.push_back(key);
  }

  // Adds every key to set (an empty set) in the order logged; then the log
  // is empty. 0, or -1 with the set emptied again and every key still here,
  // so that a failure (out of memory) loses nothing and a later read tries
  // again. Adding inert keys runs no code of a script.
  int FillInto(PyObject* set) {
    for (PyObject* key : keys_) {
      if (PySet_Add(set, key) < 0) {
        PySet_Clear(set);
        return -1;
      }
    }
    Clear();
    return 0;
  }

 private:
  std::vector<PyObject*> keys_;
};

}  // namespace zorezive::nestrecord
