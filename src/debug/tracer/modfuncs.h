// Module functions of the tracer's surface that do not trace: breakpoints,
// file names, code names, logging, registration, buffer utilities and the
// argument checking of `init`.
#pragma once

#include <cstddef>

#include "debug/tracer/xpy_api.h"

extern const XPyMethodDef kSurfaceMethods[];
extern const size_t kSurfaceMethodCount;

// The module object made at import; lives until the process ends.
extern PyObject* gModuleSelf;

// Copies the interpreter's tuple, frame and list types for "O!" conversions.
void InitializeTypePtrs();
