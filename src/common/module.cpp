#include "common/module.h"

#include <frameobject.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/guard.h"

namespace vorn {

PyObject* CreateModule(ModuleInfo& info, PyObject* spec, PyModuleDef* /*def*/) {
  if (info.slot) {
    Py_INCREF(info.slot);
    return info.slot;
  }
  const PyRef name = PyRef::Steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  return PyModule_NewObject(name.get());
}

// Reads "<major>.<minor>" from the front of a version text; false when it
// does not start so.
static bool ReadMajorMinor(const char* text, long& major, long& minor) {
  char* end = nullptr;
  major = std::strtol(text, &end, 10);
  if (end == text || *end != '.') return false;
  const char* const minor_text = end + 1;
  minor = std::strtol(minor_text, &end, 10);
  return end != minor_text;
}

bool VersionsDiffer(const char* built, const char* running) {
  long built_major, built_minor, running_major, running_minor;
  if (!ReadMajorMinor(built, built_major, built_minor) || !ReadMajorMinor(running, running_major, running_minor)) {
    return true;
  }
  return built_major != running_major || built_minor != running_minor;
}

// The running interpreter is compared with the one the module was built for
// on the major and minor numbers.
static int WarnOnVersionMismatch(const ModuleInfo& info) {
  char built[16];
  std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const char* const running = Py_GetVersion();
  if (!VersionsDiffer(built, running)) return 0;
  char message[200];
  std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                built, info.qualified_name, running);
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

// Makes the state and runs the module's set-up, C++ exceptions included.
static int RunSetUp(ModuleInfo& info, PyObject* module) {
  try {
    if (info.state) info.state->Make();
    return info.exec(module);
  }
  VORN_PASS_FORCED_UNWIND
  catch (...) {
    SetErrorFromCppException();
    return -1;
  }
}

int ExecModule(ModuleInfo& info, PyObject* module) {
  if (info.slot) {
    if (info.slot == module) return 0;
    PyErr_Format(PyExc_RuntimeError,
                 "Module '%s' has already been imported. Re-initialisation is not supported.", info.short_name);
    return -1;
  }
  if (WarnOnVersionMismatch(info) < 0) return -1;
  info.slot = module;
  if (RunSetUp(info, module) == 0) return 0;

  char where[128];
  std::snprintf(where, sizeof where, "init %s", info.qualified_name);
  if (PyErr_Occurred()) {
    AddTracebackEntry(where, info.qualified_name, 1);
  } else {
    PyErr_SetString(PyExc_ImportError, where);
  }
  if (info.state) {
    // Releasing may run destructors that look at the error indicator.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    info.state->Release();
    PyErr_Restore(type, value, traceback);
  }
  info.slot = nullptr;
  return -1;
}

void FreeModule(ModuleInfo& info, void* module) {
  if (module != info.slot) return;  // a module object whose set-up never ran or failed
  if (info.state) info.state->Release();
  info.slot = nullptr;
}

void AddTracebackEntry(const char* funcname, const char* filename, int lineno) {
  // The frame is made with no error pending (making it may check for one),
  // then the error comes back and the frame is added to its traceback.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* const globals = PyDict_New();
  PyCodeObject* const code = globals ? PyCode_NewEmpty(filename, funcname, lineno) : nullptr;
  PyFrameObject* const frame = code ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
  PyErr_Clear();  // a failure to make the entry leaves the original error alone
  PyErr_Restore(type, value, traceback);
  if (frame) PyTraceBack_Here(frame);  // a frame that never ran reports its code's first line
  Py_XDECREF(frame);
  Py_XDECREF(code);
  Py_XDECREF(globals);
}

int AddObject(PyObject* module, const char* name, PyObject* owned) {
  if (!owned) return -1;
  if (PyModule_AddObject(module, name, owned) < 0) {
    Py_DECREF(owned);
    return -1;
  }
  return 0;
}

int PublishFromModule(PyObject* dict, const char* home, std::initializer_list<const char*> names) {
  const PyRef home_module = Import(home);
  if (!home_module) return -1;
  for (const char* name : names) {
    const PyRef object = PyRef::Steal(PyObject_GetAttrString(home_module.get(), name));
    if (!object || PyDict_SetItemString(dict, name, object.get()) < 0) return -1;
  }
  return 0;
}

void SetErrorFromCppException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error: unknown C++ exception");
  }
}

}  // namespace vorn
