// The stepcore module: its entry points, and its method table joined from
// the rows of the area files (module_rows.h).

#include "debug/tracer/core.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/tracer_state.h"
#include "debug/tracer/xpy_guard.h"
#include "debug/tracer/xpy_rows.h"

namespace {

#if defined(__APPLE__) && defined(__x86_64__)
constexpr char kModuleName[] = "stepcorex64";
#else
constexpr char kModuleName[] = "stepcore";
#endif

// The module's rows, joined once: the module is made once per process.
XPyMethodDef* ModuleRows() {
  static XPyMethodDef* const rows =
      XJoinRows({kSurfaceRows, kCoreRows, kSteppingRows, kExceptionRows, kSubLanguageRows, kTraceControlRows,
                 kDispatchRows, kThreadRows, kBufferRows});
  return rows;
}

PyObject* InitModule() {
  PyObject* const module = XPy_InitModule(kModuleName, ModuleRows());
  if (module == nullptr) return nullptr;
  gSelf.module = module;
  do_dprintf(kLogCore, "Initialize corestep module started\n");
  if (xpy.major_version == 2 && xpy.minor_version <= 3) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Python 2.3 and before are not supported");
    return nullptr;
  }
  init_threadops();
  if (init_tracercore() != 0) {
    // Without the file caches nothing can be traced.
    if (xpy.PyErr_Occurred() == nullptr) xpy.PyErr_NoMemory();
    return nullptr;
  }
  do_dprintf(kLogCore, "Initialize corestep module complete\n");
  return module;
}

}  // namespace

// Entry points: 3.x imports call PyInit_<name>, 2.x imports init<name>.
#if defined(__APPLE__) && defined(__x86_64__)
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_stepcorex64() { return XPyGuard<InitModule>(); }
extern "C" __attribute__((visibility("default"))) void initstepcorex64() { XPyGuard<InitModule>(); }
#else
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_stepcore() { return XPyGuard<InitModule>(); }
extern "C" __attribute__((visibility("default"))) void initstepcore() { XPyGuard<InitModule>(); }
#endif
