// The hash of a tuple of items, computed over the items where they lie: the
// interpreter's own tuple hash (its 64-bit xxHash lanes), so that a key kept
// as separate fields hashes as the tuple of those fields would, with no
// tuple made for it.
#pragma once

#include <Python.h>

namespace vorn {

// An item's hash: an exact text's as the interpreter keeps it once made,
// read in place; anything else's through its class.
inline Py_hash_t ItemHash(PyObject* item) {
  if (PyUnicode_CheckExact(item)) {
#if PY_VERSION_HEX >= 0x030E0000
    const Py_hash_t kept = PyUnstable_Unicode_GET_CACHED_HASH(item);
#else
    const Py_hash_t kept = reinterpret_cast<PyASCIIObject*>(item)->hash;
#endif
    if (kept != -1) return kept;
  }
  return PyObject_Hash(item);
}

// The hash of the tuple of the n items; -1 with the error of an item's hash.
inline Py_hash_t ItemsHash(PyObject* const* items, Py_ssize_t n) {
  static_assert(sizeof(Py_uhash_t) == 8, "the 64-bit lanes of the tuple hash");
  constexpr Py_uhash_t kPrime1 = 11400714785074694791ULL;
  constexpr Py_uhash_t kPrime2 = 14029467366897019727ULL;
  constexpr Py_uhash_t kPrime5 = 2870177450012600261ULL;
  Py_uhash_t acc = kPrime5;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_uhash_t lane = static_cast<Py_uhash_t>(ItemHash(items[i]));
    if (lane == static_cast<Py_uhash_t>(-1)) return -1;
    acc += lane * kPrime2;
    acc = (acc << 31) | (acc >> 33);
    acc *= kPrime1;
  }
  acc += static_cast<Py_uhash_t>(n) ^ (kPrime5 ^ 3527539UL);
  return acc == static_cast<Py_uhash_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(acc);
}

}  // namespace vorn
