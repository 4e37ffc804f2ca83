// The bytes of the current token as an object. A script loop drops each
// token's bytes before it asks for the next, so the tokenizer keeps the
// objects it handed out last: one that nobody else holds any more is filled
// with the next token's bytes in place of a new object, which spares an
// allocation and a free per token. (A bytes object only the tokenizer
// holds cannot be seen by anyone, so refilling it changes nothing anyone
// can observe.)
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

namespace {

// Room of each kept object: the tokens of most names, numbers and
// operators fit; longer ones are made as they come.
constexpr Py_ssize_t kSpareRoom = 32;

// A kept object that only the tokenizer holds, making one (in the place
// of one that is held elsewhere) when none is free; nullptr with an error
// set. Two are kept: a loop that holds each token's bytes until it has
// the next one still finds one free.
PyObject* FreeSpare(PythonTokenizerObject* self) {
  for (PyObject* const spare : self->spare_bytes) {
    if (spare && Py_REFCNT(spare) == 1) return spare;
  }
  PyObject* const made = PyBytes_FromStringAndSize(nullptr, kSpareRoom);
  if (!made) return nullptr;
  // The older one goes: the holder keeps it as it is.
  PyObject* const dropped = self->spare_bytes[1];
  self->spare_bytes[1] = self->spare_bytes[0];
  self->spare_bytes[0] = made;
  Py_XDECREF(dropped);
  return made;
}

// Bytes data stands at least sixteen bytes into its object (the header
// comes first), so the sixteen bytes that end at any byte of the data lie
// inside the object.
static_assert(offsetof(PyBytesObject, ob_sval) >= 16);

// Copies the n bytes (1 to 16) that end at src_end to dst, which has room
// for sixteen: the block that ends there, shifted down, with no branch on n
// (a library copy branches on the size, which varies from token to token).
void CopyShort(char* dst, const char* src_end, Py_ssize_t n) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, src_end - 16, sizeof low);
  std::memcpy(&high, src_end - 8, sizeof high);
  const auto block = (static_cast<unsigned __int128>(high) << 64 | low) >> ((16 - n) * 8);
  std::memcpy(dst, &block, sizeof block);
}

}  // namespace

PyObject* TokenBytes(PythonTokenizerObject* self, const char* start, Py_ssize_t n) {
  // One byte (a line end, a one-letter name) is the interpreter's shared
  // object for that byte: nothing to fill.
  if (n < 2 || n > kSpareRoom) return PyBytes_FromStringAndSize(start, n);
  PyObject* spare = self->spare_bytes[0];
  if (!spare || Py_REFCNT(spare) != 1) {
    spare = FreeSpare(self);
    if (!spare) return nullptr;
  }
  auto* const bytes = reinterpret_cast<PyBytesObject*>(spare);
  Py_SET_SIZE(bytes, n);
  if (n <= 16) {
    CopyShort(bytes->ob_sval, start + n, n);
  } else {
    std::memcpy(bytes->ob_sval, start, static_cast<std::size_t>(n));
  }
  bytes->ob_sval[n] = '\0';
  // The hash it cached for the bytes it held before goes. (The field is
  // deprecated for reading; it is still what the hash of bytes caches.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  bytes->ob_shash = -1;
#pragma GCC diagnostic pop
  return Py_NewRef(spare);
}

void ReleaseTokenBytes(PythonTokenizerObject* self) noexcept {
  for (PyObject*& spare : self->spare_bytes) Py_CLEAR(spare);
}

}  // namespace zorezive::lexfeed
