// Public interface of zorezive.octetpool: the growable byte buffer
// CWritableOctetPool and the reader of the encoded byte format,
// CEncodedOctetPoolReader.
//
// octetpool exports no native functions; importers bind its two classes by
// name, with a check of their object size, and call them through their
// operation tables. Bind() does both.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "common/binding.h"

namespace zorezive::octetpool_api {

inline constexpr char kModuleName[] = "zorezive.octetpool";
inline constexpr char kWritableOctetPoolClass[] = "CWritableOctetPool";
inline constexpr char kEncodedOctetPoolReaderClass[] = "CEncodedOctetPoolReader";

// Inline storage of a buffer, and the slack added at each growth.
inline constexpr size_t kStaticBufferSize = 4096;

// ---- CWritableOctetPool ----

struct WritableOctetPoolObject;

// Operation table of CWritableOctetPool, in slot order. Operations that can
// fail return 0, or -1 with an exception set.
struct WritableOctetPoolOps {
  int (*WriteByte)(WritableOctetPoolObject* self, unsigned char b);
  // Appends the bytes of s (a bytes object), without a terminating zero.
  int (*WriteStr)(WritableOctetPoolObject* self, PyObject* s);
  // Private to the class: makes the capacity exceed needed; MemoryError
  // "malloc failed" leaves the buffer as it was. (Grow is the class's __Grow.)
  int (*Grow)(WritableOctetPoolObject* self, size_t needed);
  // Empties the buffer, keeping its storage.
  void (*Reset)(WritableOctetPoolObject* self);
  // A new bytes object holding a copy of the contents.
  PyObject* (*ToString)(WritableOctetPoolObject* self);
};

struct WritableOctetPoolObject {
  PyObject_HEAD
  const WritableOctetPoolOps* ops;
  unsigned char* fBuffer;  // fStaticBuffer, or a heap block the object owns
  unsigned char fStaticBuffer[kStaticBufferSize];
  size_t fAllocatedSize;  // capacity of fBuffer
  size_t fLength;         // bytes written; always below fAllocatedSize
};

// ---- CEncodedOctetPoolReader ----

struct EncodedOctetPoolReaderObject;

// Operation table of CEncodedOctetPoolReader, in slot order. ReadInt returns
// UINT64_MAX on failure; since that is also a value an input may hold, a
// caller tells them apart with PyErr_Occurred().
struct EncodedOctetPoolReaderOps {
  int (*SetStr)(EncodedOctetPoolReaderObject* self, PyObject* s);
  uint64_t (*ReadInt)(EncodedOctetPoolReaderObject* self);
  int (*ReadTokens)(EncodedOctetPoolReaderObject* self);
  PyObject* (*ReadTokenizedStr)(EncodedOctetPoolReaderObject* self);
  PyObject* (*ReadBytes)(EncodedOctetPoolReaderObject* self, uint64_t n);
  PyObject* (*ReadStrDictInto)(EncodedOctetPoolReaderObject* self, PyObject* d, int str_keys);
};

struct EncodedOctetPoolReaderObject {
  PyObject_HEAD
  const EncodedOctetPoolReaderOps* ops;
  PyObject* _fStr;  // the input (bytes), kept alive while it is read
  const unsigned char* _fStartPtr;
  const unsigned char* _fEndPtr;
  const unsigned char* _fCurrPtr;  // next byte to decode
  WritableOctetPoolObject* _fTempStrBuffer;  // scratch space for joined strings
  PyObject* _fTokenList;  // list of bytes: the token table
};

// ---- what Bind() fills (new references kept for the life of the process) ----

inline PyTypeObject* WritableOctetPoolClass = nullptr;
inline const WritableOctetPoolOps* WritableOctetPoolTable = nullptr;
inline PyTypeObject* EncodedOctetPoolReaderClass = nullptr;
inline const EncodedOctetPoolReaderOps* EncodedOctetPoolReaderTable = nullptr;

// Imports zorezive.octetpool and binds both classes with their tables.
// Returns 0, or -1 with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  PyTypeObject* const pool =
      importer.TypeWithTable(kWritableOctetPoolClass, sizeof(WritableOctetPoolObject), WritableOctetPoolTable);
  if (!pool) return -1;
  Py_XSETREF(WritableOctetPoolClass, pool);
  PyTypeObject* const reader = importer.TypeWithTable(
      kEncodedOctetPoolReaderClass, sizeof(EncodedOctetPoolReaderObject), EncodedOctetPoolReaderTable);
  if (!reader) return -1;
  Py_XSETREF(EncodedOctetPoolReaderClass, reader);
  return 0;
}

}  // namespace zorezive::octetpool_api
