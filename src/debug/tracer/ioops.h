// File-buffer and descriptor utilities.
#pragma once

#include <cstdio>

#include "debug/tracer/xpy_api.h"

// Bytes read into the stream's buffer and not yet consumed.
int GetFileBufferCount(FILE* stream);
// One descriptor per item of the list (its fileno()); a one-slot array holding
// -1 for an empty list. The caller frees the result; null with an error set.
extern "C" int* CreateFDArray(PyObject* list);
