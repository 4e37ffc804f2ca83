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
#include "zorezive/lexfeed/tokenbytes.h"

namespace zorezive::lexfeed {

namespace {

// Room of each kept object: the tokens of most names, numbers and
// operators fit; longer ones are made as they come. A caller that keeps
// every token's bytes gets a new kept object per token, each this size:
// more room would make such a caller's tokens that much bigger.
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

}  // namespace

PyObject* TokenBytes(PythonTokenizerObject* self, const char* start, Py_ssize_t n) {
  if (n < 1 || n > kSpareRoom) return PyBytes_FromStringAndSize(start, n);
  PyObject* const spare = FreeSpare(self);
  if (!spare) return nullptr;
  auto* const bytes = reinterpret_cast<PyBytesObject*>(spare);
  if (n <= kShortToken) {
    RefillShort(bytes, start, n);
  } else {
    Py_SET_SIZE(bytes, n);
    std::memcpy(bytes->ob_sval, start, static_cast<std::size_t>(n));
    bytes->ob_sval[n] = '\0';
    ForgetHash(bytes);
  }
  return Py_NewRef(spare);
}

void ReleaseTokenBytes(PythonTokenizerObject* self) noexcept {
  for (PyObject*& spare : self->spare_bytes) Py_CLEAR(spare);
}

}  // namespace zorezive::lexfeed
