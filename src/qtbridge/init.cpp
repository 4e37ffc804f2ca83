// The module's import. The generated initialisation (renamed by the build
// to SipInitQtbridge) creates the module, takes sip's programming interface
// from PyQt5.sip, registers the module with sip, which imports PyQt5's
// QtCore, QtGui and QtWidgets, and looks up QtCore's meta-object functions.
// It aborts the process when QtCore lacks "qtcore_qt_metacast"; checked
// here first, that is an ImportError the environment can report and go on.
#include <Python.h>

#include "common/pyref.h"
#include "sip.h"

using vorn::PyRef;

extern "C" PyObject* SipInitQtbridge();

namespace {

// sip's programming interface, or nullptr with an error set.
const sipAPIDef* SipInterface() {
  const PyRef sip = PyRef::Steal(PyImport_ImportModule("PyQt5.sip"));
  if (!sip) return nullptr;
  const PyRef capsule = PyRef::Steal(PyObject_GetAttrString(sip.get(), "_C_API"));
  if (!capsule || !PyCapsule_CheckExact(capsule.get())) {
    PyErr_SetString(PyExc_AttributeError, "PyQt5.sip._C_API is missing or has the wrong type");
    return nullptr;
  }
  return static_cast<const sipAPIDef*>(PyCapsule_GetPointer(capsule.get(), "PyQt5.sip._C_API"));
}

bool QtCoreHasMetacast() {
  const sipAPIDef* const sip = SipInterface();
  if (!sip) return false;
  const PyRef qtcore = PyRef::Steal(PyImport_ImportModule("PyQt5.QtCore"));
  if (!qtcore) return false;
  if (sip->api_import_symbol("qtcore_qt_metacast")) return true;
  PyErr_SetString(PyExc_ImportError, "Unable to import qtcore_qt_metacast");
  return false;
}

}  // namespace

PyMODINIT_FUNC PyInit_qtbridge() {
  if (!QtCoreHasMetacast()) return nullptr;
  return SipInitQtbridge();
}
