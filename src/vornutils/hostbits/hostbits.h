// Internal declarations of vornutils.hostbits, shared by its source files.
#pragma once

#include <Python.h>

namespace vornutils::hostbits {

// The script-visible functions (descriptors.cpp, pasteboard.cpp).
PyObject* GetAllOpenFDs();
PyObject* WriteGeneralPasteboard(PyObject* text, PyObject* typed_data);
PyObject* ReadGeneralPasteboard(PyObject* typed_data);
PyObject* GetGeneralPasteboardTypes();

}  // namespace vornutils::hostbits
