// Shared declarations of the quickaids module's own files.
#pragma once

#include <Python.h>
#include <structmember.h>

namespace vornutils::quickaids {

// combinators.cpp; `callables` is the argument tuple of the call.
int InitCombinatorTypes(PyObject* module);
PyObject* ChainSingleArgCallables(PyObject* module, PyObject* callables);
PyObject* AnyTestCallableFromCallables(PyObject* module, PyObject* callables);

}  // namespace vornutils::quickaids
