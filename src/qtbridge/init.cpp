// The module's import. The generated initialisation (renamed by the build
// to SipInitQtbridge) creates the module, takes sip's programming interface
// from PyQt5.sip, registers the module with sip, which imports PyQt5's
// QtCore, QtGui and QtWidgets, and looks up QtCore's meta-object functions.
// It aborts the process when QtCore lacks "qtcore_qt_metacast"; checked
// here first, that is an ImportError the environment can report and go on.
#include <Python.h>

#include <cstring>

#include "common/pyref.h"
#include "common/types.h"
#include "qtbridge/pycall.h"
#include "sip.h"

using vorn::PyRef;

extern "C" PyObject* SipInitQtbridge();

namespace {

// sip's programming interface, or nullptr with an error set.
const sipAPIDef* SipInterface() {
  const PyRef sip = vorn::Import("PyQt5.sip");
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
  const PyRef qtcore = vorn::Import("PyQt5.QtCore");
  if (!qtcore) return false;
  if (sip->api_import_symbol("qtcore_qt_metacast")) return true;
  PyErr_SetString(PyExc_ImportError, "Unable to import qtcore_qt_metacast");
  return false;
}

// The key constants' class takes its ints as int() does.
constexpr char kKeyConstantsDoc[] =
    "MacModifierFlags(x=0, /, base=10)\n--\n\n"
    "Apple's virtual key codes, AppKit's modifier masks and key-event types,\n"
    "and IOKit's left-option mask: the ints of qtbridge's key constants.";

// Gives a class the generator made without a docstring (an enum's) `doc`,
// "Name(...)\n--\n\nsummary": the summary as its __doc__, and the whole as the
// type's own doc, where inspect.signature reads the signature. False with an
// error set.
bool SetClassSignature(PyObject* module, const char* name, const char* doc) {
  const PyRef cls = PyRef::Steal(PyObject_GetAttrString(module, name));
  if (!cls) return false;
  if (!PyType_Check(cls.get()) || !(vorn::As<PyTypeObject>(cls.get())->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
    PyErr_Format(PyExc_ImportError, "qtbridge.%s is not a class of the module's own", name);
    return false;
  }
  auto* const type = vorn::As<PyTypeObject>(cls.get());
  const char* const summary = std::strstr(doc, "\n--\n\n") + 5;
  const PyRef text = PyRef::Steal(PyUnicode_FromString(summary));
  if (!text || PyObject_SetAttrString(cls.get(), "__doc__", text.get()) < 0) return false;
  // A heap type frees its doc with PyObject_Free when it goes.
  const std::size_t size = std::strlen(doc) + 1;
  auto* const copy = static_cast<char*>(PyObject_Malloc(size));
  if (!copy) {
    PyErr_NoMemory();
    return false;
  }
  std::memcpy(copy, doc, size);
  PyObject_Free(const_cast<char*>(type->tp_doc));
  type->tp_doc = copy;
  PyType_Modified(type);
  return true;
}

bool gExitStarted = false;

PyObject* NoteExitStarted(PyObject*, PyObject*) {
  gExitStarted = true;
  Py_RETURN_NONE;
}

PyMethodDef kNoteExitStarted = {"_note_exit_started", NoteExitStarted, METH_NOARGS, nullptr};

// Registered once the module has imported QtCore, so that it runs before
// PyQt5's exit clean-up (atexit runs the last registered first). False with
// an error set.
bool RegisterExitHandler() {
  const PyRef atexit = vorn::Import("atexit");
  const PyRef handler = PyRef::Steal(PyCFunction_New(&kNoteExitStarted, nullptr));
  if (!atexit || !handler) return false;
  return bool(PyRef::Steal(PyObject_CallMethod(atexit.get(), "register", "O", handler.get())));
}

}  // namespace

bool qtbridge::ExitStarted() { return gExitStarted; }

PyMODINIT_FUNC PyInit_qtbridge() {
  if (!QtCoreHasMetacast()) return nullptr;
  PyRef module = PyRef::Steal(SipInitQtbridge());
  if (!module || !SetClassSignature(module.get(), "MacModifierFlags", kKeyConstantsDoc)) return nullptr;
  if (!RegisterExitHandler()) return nullptr;
  return module.release();
}
