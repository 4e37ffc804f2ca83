// Equality, order and hash of the value classes (CSingleResolvedInfo,
// CFullyScopedName) by their fields, exactly as the tuple of those fields
// would compare and hash, without making the tuple.
#pragma once

#include <Python.h>

#include <cstddef>

namespace zorezive::namefacts {

template <std::size_t N>
using Fields = PyObject* const (&)[N];

// 1 when every pair of fields is equal (the interpreter's ==, identity
// first), 0 from the first pair that is not, -1 with an exception set.
template <std::size_t N>
int FieldsEqual(Fields<N> a, Fields<N> b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] == b[i]) continue;  // the common case, without a call
    const int equal = PyObject_RichCompareBool(a[i], b[i], Py_EQ);
    if (equal <= 0) return equal;
  }
  return 1;
}

// a < b in tuple order: the first pair of fields that differ decides by its
// own <, so two values are never each less than the other. False when all
// fields are equal; nullptr with an exception set.
template <std::size_t N>
PyObject* FieldsLess(Fields<N> a, Fields<N> b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] == b[i]) continue;
    const int equal = PyObject_RichCompareBool(a[i], b[i], Py_EQ);
    if (equal < 0) return nullptr;
    if (!equal) return PyObject_RichCompare(a[i], b[i], Py_LT);
  }
  Py_RETURN_FALSE;
}

// The interpreter's hash of the tuple of the fields (its xxHash-based tuple
// hash, the same from 3.8 on); -1 with an exception set.
template <std::size_t N>
Py_hash_t HashFields(Fields<N> items) {
  constexpr bool kWide = sizeof(Py_uhash_t) > 4;
  constexpr Py_uhash_t kPrime1 = kWide ? static_cast<Py_uhash_t>(11400714785074694791ULL) : 2654435761UL;
  constexpr Py_uhash_t kPrime2 = kWide ? static_cast<Py_uhash_t>(14029467366897019727ULL) : 2246822519UL;
  constexpr Py_uhash_t kPrime5 = kWide ? static_cast<Py_uhash_t>(2870177450012600261ULL) : 374761393UL;
  constexpr int kRotate = kWide ? 31 : 13;
  Py_uhash_t acc = kPrime5;
  for (PyObject* item : items) {
    const Py_hash_t lane = PyObject_Hash(item);
    if (lane == -1) return -1;
    acc += static_cast<Py_uhash_t>(lane) * kPrime2;
    acc = (acc << kRotate) | (acc >> (8 * sizeof(Py_uhash_t) - kRotate));
    acc *= kPrime1;
  }
  acc += N ^ (kPrime5 ^ 3527539UL);
  if (acc == static_cast<Py_uhash_t>(-1)) return 1546275796;
  return static_cast<Py_hash_t>(acc);
}

}  // namespace zorezive::namefacts
