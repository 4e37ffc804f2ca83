// Internal declarations of zorezive.octetpool, shared by its source files.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "zorezive/octetpool/octetpool_api.h"

namespace zorezive::octetpool {

using octetpool_api::EncodedOctetPoolReaderObject;
using octetpool_api::WritableOctetPoolObject;

// What the module owns.
struct State {
  vorn::PyRef writable_class;  // CWritableOctetPool
  vorn::PyRef reader_class;    // CEncodedOctetPoolReader
};
extern vorn::ModuleState<State> gState;

// The buffer's operations (writable.cpp) that the reader calls directly.
int WriteStr(WritableOctetPoolObject* self, PyObject* s);
void Reset(WritableOctetPoolObject* self);
PyObject* ToString(WritableOctetPoolObject* self);

// A new empty buffer, or nullptr with an exception set.
WritableOctetPoolObject* NewWritableOctetPool();

// Make each class, publish its table and add it to the module; 0 or -1.
int AddWritableOctetPoolClass(PyObject* module);
int AddEncodedOctetPoolReaderClass(PyObject* module);

}  // namespace zorezive::octetpool
