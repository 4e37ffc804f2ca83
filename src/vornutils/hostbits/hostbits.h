// Internal declarations of vornutils.hostbits, shared by its source files.
#pragma once

#include <Python.h>

namespace vornutils::hostbits {

// The script-visible functions (descriptors.cpp, pasteboard.cpp), called by
// the method table with the module first.
PyObject* GetAllOpenFDs(PyObject* module, PyObject* unused);
PyObject* WriteGeneralPasteboard(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* ReadGeneralPasteboard(PyObject* module, PyObject* typed_data);
PyObject* GetGeneralPasteboardTypes(PyObject* module, PyObject* unused);

}  // namespace vornutils::hostbits
