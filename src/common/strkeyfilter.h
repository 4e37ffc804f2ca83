// A filter of a dict's str keys by their hashes, one bit each: most texts
// are told to be no key without a dict lookup.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vorn {

// A plain aggregate, so that it can sit in an object's struct (all zero:
// made over nothing, not usable).
struct StrKeyFilter {
  bool usable;  // every key was exactly str: a str key sits only under the text's own hash
  uint64_t bits[16];

  // Made over the dict's keys; left unusable when any key is not exactly str.
  void Make(PyObject* dict) {
    usable = true;
    for (uint64_t& word : bits) word = 0;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) {
        usable = false;
        return;
      }
      size_t word;
      const uint64_t bit = Bit(PyObject_Hash(key), word);  // an exact str: cached, never fails
      bits[word] |= bit;
    }
  }

  // Whether an exact str may be a key of the dict the filter was made over
  // (always, when the filter is not usable).
  bool MayHold(PyObject* text) const {
    if (!usable) return true;
    size_t word;
    const uint64_t bit = Bit(PyObject_Hash(text), word);  // an exact str: kept in the text, never fails
    return (bits[word] & bit) != 0;
  }

  static uint64_t Bit(Py_hash_t hash, size_t& word) {
    const auto h = static_cast<uint64_t>(hash);
    const uint64_t bit = (h ^ (h >> 17)) % (sizeof(bits) * 8);
    word = static_cast<size_t>(bit / 64);
    return uint64_t{1} << (bit % 64);
  }
};

}  // namespace vorn
