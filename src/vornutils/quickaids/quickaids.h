// Shared declarations of the quickaids module's own files.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "common/pyref.h"

namespace vornutils::quickaids {

// What the module owns.
struct State {
  vorn::PyRef chained_class;      // made only here
  vorn::PyRef or_callable_class;  // made only here
};
extern vorn::ModuleState<State> gState;

// combinators.cpp; `callables` is the argument tuple of the call.
int MakeCombinatorClasses(PyObject* module);
PyObject* ChainSingleArgCallables(PyObject* module, PyObject* callables, PyObject* kwargs);
PyObject* AnyTestCallableFromCallables(PyObject* module, PyObject* callables, PyObject* kwargs);

}  // namespace vornutils::quickaids
