// Open-addressed slots that find, by their key objects, entries a vector
// keeps in the order they came: a file's stored rows by scope (storedrows.h),
// an index's files and a file's scopes (keyindex.h). A slot holds an entry's
// index + 1 (0 when empty) and the slots are at most half full. Each entry
// keeps its key's hash in `hash`; keys match as a dict's do (the same object,
// or equal hashes and ==). The keys held are inert, and so must be the key
// looked up (callers take the plain road for any other): then a hash or a
// compare runs no code of a script and the entries stay where they are. An
// entry whose key is nullptr was removed: no lookup finds it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

namespace zorezive::nestrecord {

template <class Entry, PyObject* Entry::*kKey>
class KeySlots {
 public:
  bool Empty() const { return slots_.empty(); }
  void Clear() { slots_.clear(); }

  // The place in entries of the entry whose key is key (of this hash): -1
  // when there is none, -2 with an error set.
  int64_t Find(const std::vector<Entry>& entries, PyObject* key, Py_hash_t hash) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const uint32_t i = slots_[slot] - 1;
      PyObject* const held = entries[i].*kKey;
      if (held == key) return i;
      if (!held || entries[i].hash != hash) continue;  // (a removed entry has no key)
      const int same = PyObject_RichCompareBool(held, key, Py_EQ);
      if (same < 0) return -2;
      if (same) return i;
    }
    return -1;
  }

  // Takes in the entries anew (after the caller took out removed ones and
  // the later ones moved down).
  void Rebuilt(const std::vector<Entry>& entries) {
    if (entries.empty()) {
      slots_.clear();
    } else {
      Rehash(entries);
    }
  }

  // Takes in entries.back(), just appended; the caller keeps fewer than
  // UINT32_MAX entries.
  void Added(const std::vector<Entry>& entries) {
    if (2 * entries.size() > slots_.size()) {
      Rehash(entries);
    } else {
      Place(entries.back().hash, entries.size());
    }
  }

 private:
  void Place(Py_hash_t hash, size_t number) {
    const size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>(hash) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(number);
  }

  // Room for the entries and as many again.
  void Rehash(const std::vector<Entry>& entries) {
    size_t size = 8;
    while (size < 2 * (entries.size() + 1)) size *= 2;
    slots_.assign(size, 0);
    for (size_t i = 0; i < entries.size(); ++i) Place(entries[i].hash, i + 1);
  }

  std::vector<uint32_t> slots_;
};

}  // namespace zorezive::nestrecord
