// Attribute look-ups where a missing attribute is an ordinary answer.
#pragma once

#include <Python.h>

#include "common/pyref.h"

namespace vorn {

// obj.name into `found`: 1 found, 0 missing (no error set), -1 with an error.
// Same answers as PyObject_GetAttr with AttributeError taken as missing, but
// the ordinary look-up never builds the AttributeError it would then drop;
// an overridden look-up still runs and only its AttributeError is dropped.
inline int LookupOptionalAttr(PyObject* obj, PyObject* name, PyRef& found) {
  PyObject* value = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int result = PyObject_GetOptionalAttr(obj, name, &value);
#else
  const int result = _PyObject_LookupAttr(obj, name, &value);
#endif
  found = PyRef::Steal(value);
  return result;
}

}  // namespace vorn
