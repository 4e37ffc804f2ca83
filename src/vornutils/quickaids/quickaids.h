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

// The combinators (combinators.cpp): their classes, made at the module's
// set-up, and the rows of the functions that make them.
int MakeCombinatorClasses(PyObject* module);
extern PyMethodDef kCombinatorRows[];

}  // namespace vornutils::quickaids
