// Internal declarations of zorezive.octetpool, shared by its source files.
#pragma once

#include <Python.h>

#include "zorezive/octetpool/octetpool_api.h"

namespace zorezive::octetpool {

using octetpool_api::EncodedOctetPoolReaderObject;
using octetpool_api::WritableOctetPoolObject;

// The buffer's operations (writable.cpp); the reader calls them directly.
int WriteByte(WritableOctetPoolObject* self, unsigned char b);
int WriteStr(WritableOctetPoolObject* self, PyObject* s);
int Grow(WritableOctetPoolObject* self, size_t needed);
void Reset(WritableOctetPoolObject* self);
PyObject* ToString(WritableOctetPoolObject* self);

// A new empty buffer, or nullptr with an exception set.
WritableOctetPoolObject* NewWritableOctetPool();

// Make each class ready, publish its table and add it to the module.
int AddWritableOctetPoolClass(PyObject* module);
int AddEncodedOctetPoolReaderClass(PyObject* module);

}  // namespace zorezive::octetpool
