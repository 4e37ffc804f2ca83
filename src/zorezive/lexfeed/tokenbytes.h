// The refill of a kept bytes object with a short token, inline where a
// token's bytes are asked for (tokenbytes.cpp has the rest).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

// Tokens up to this long are copied as one block.
inline constexpr Py_ssize_t kShortToken = 16;

// Bytes data stands at least sixteen bytes into its object (the header
// comes first), so the sixteen bytes that end at any byte of the data lie
// inside the object.
static_assert(offsetof(PyBytesObject, ob_sval) >= kShortToken);

// Copies the n bytes (1 to 16) that end at src_end to dst, which has room
// for sixteen: the block that ends there, shifted down, with no branch on n
// (a library copy branches on the size, which varies from token to token).
inline void CopyShort(char* dst, const char* src_end, Py_ssize_t n) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, src_end - 16, sizeof low);
  std::memcpy(&high, src_end - 8, sizeof high);
  const auto block = (static_cast<unsigned __int128>(high) << 64 | low) >> ((16 - n) * 8);
  std::memcpy(dst, &block, sizeof block);
}

// The hash the object cached for the bytes it held before goes. (The field
// is deprecated for reading; it is still what the hash of bytes caches.)
inline void ForgetHash(PyBytesObject* bytes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  bytes->ob_shash = -1;
#pragma GCC diagnostic pop
}

// Fills a kept object, with room for at least sixteen bytes, with the n
// bytes (1 to 16) at start.
inline void RefillShort(PyBytesObject* bytes, const char* start, Py_ssize_t n) {
  Py_SET_SIZE(bytes, n);
  CopyShort(bytes->ob_sval, start + n, n);
  bytes->ob_sval[n] = '\0';
  ForgetHash(bytes);
}

// The header fields in front of the data that RefillUnseen may overwrite
// (it sets them afterwards); those before them it never reaches.
static_assert(offsetof(PyBytesObject, ob_sval) - offsetof(PyBytesObject, ob_base.ob_size) == 16);

// RefillShort for an object nobody else can see: the sixteen bytes that end
// at the token's end are stored as they are so that they end at the data's
// n-th byte, over the size and the cached hash when n is short, which are
// then set. One load and one store, with no shift by the length.
inline void RefillUnseen(PyBytesObject* bytes, const char* start, Py_ssize_t n) {
  char block[16];
  std::memcpy(block, start + n - 16, sizeof block);
  char* const data = reinterpret_cast<char*>(bytes) + offsetof(PyBytesObject, ob_sval);
  std::memcpy(data + n - 16, block, sizeof block);
  Py_SET_SIZE(bytes, n);
  bytes->ob_sval[n] = '\0';
  ForgetHash(bytes);
}

// The usual case of TokenBytes, in line where a token's bytes are asked
// for: a short token into the kept object handed out last, when nobody else
// holds it any more. A new reference, or nullptr (no error set) when the
// token takes TokenBytes' road.
inline PyObject* ReusedTokenBytes(PythonTokenizerObject* self, const char* start, Py_ssize_t n) {
  PyObject* const spare = self->spare_bytes[0];
  if (static_cast<std::size_t>(n - 1) < static_cast<std::size_t>(kShortToken) && spare && Py_REFCNT(spare) == 1) {
    RefillUnseen(reinterpret_cast<PyBytesObject*>(spare), start, n);
    return Py_NewRef(spare);
  }
  return nullptr;
}

}  // namespace zorezive::lexfeed
