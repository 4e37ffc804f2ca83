// The stepcore module: its entry points and method table.
//
// The table lists the module's functions in their fixed order; each row comes
// either from the module surface (modfuncs.cpp) or from the tracing core
// (core_methods.cpp), found by name.

#include <cstring>

#include "debug/tracer/core.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/modfuncs.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_guard.h"

namespace {

#if defined(__APPLE__) && defined(__x86_64__)
constexpr char kModuleName[] = "stepcorex64";
#else
constexpr char kModuleName[] = "stepcore";
#endif

constexpr const char* kMethodOrder[] = {
    "init", "reset", "destroy", "set_autoquit", "set_idle_period", "set_debug_all_threads",
    "set_debug_thread_cb", "set_dprintf_mask", "get_dprintf_mask", "start_trace", "stop_trace",
    "step_into", "step_over", "step_over_line", "step_over_line_range", "step_out", "step_out_to_frame",
    "continue_run", "stop", "get_threads", "get_curr_frame", "get_thread_name", "is_botframe",
    "get_tracing", "set_break", "clear_breaks", "enable_breaks", "ignore_breaks", "set_breaks_cond",
    "clear_all_breaks", "get_breaks", "get_file_breaks", "set_exception_mode", "get_exception_mode",
    "ignore_exception_loc", "exception_loc_ignored", "clear_exception_ignores", "exiting_on_exception",
    "set_always_stop_excepts", "get_always_stop_excepts", "set_never_stop_excepts",
    "get_never_stop_excepts", "set_ignored_exception_handlers", "set_exc_catch_info_list",
    "get_new_imports", "set_import_cb", "register_module", "register_sub_language_hook",
    "sub_language_get_active_hook", "sub_language_get_frame_category", "add_to_tstate_tracing",
    "get_tstate_tracing", "set_tstate_use_tracing", "get_tstate_use_tracing", "set_use_eval_frame",
    "get_use_eval_frame", "acquire_dbgserver_mutex", "release_dbgserver_mutex", "dbgserver_mutex_held",
    "raise_exception", "locals_to_fast", "get_frame_file", "get_current_tstate_id",
    "get_thread_ident_for_tstate_id", "is_internal_frame", "fork_ok", "getpid", "enable_checksums",
    "get_changed_bps_lists", "PyFile_SetEncoding", "PyFile_WriteObject", "GetFileBufferCount",
    "CopyIntoBuffer", "PyFrame_LocalsToFast", "breakpointhook", "trace_dispatch", "bootstrap_new_thread",
    "thread_exiting", "__import__",
};
constexpr size_t kMethodCount = sizeof kMethodOrder / sizeof kMethodOrder[0];
static_assert(kMethodCount == 79);

// The rows in order, then the all-zero end row.
XPyMethodDef TracerMethods[kMethodCount + 1];

const XPyMethodDef* FindRow(const char* name, const XPyMethodDef* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].ml_name != nullptr && std::strcmp(rows[i].ml_name, name) == 0) return &rows[i];
  }
  return nullptr;
}

// Fills TracerMethods in the fixed order; a function that neither part
// provides is left out.
void BuildMethodTable() {
  size_t filled = 0;
  for (const char* name : kMethodOrder) {
    const XPyMethodDef* row = FindRow(name, kSurfaceMethods, kSurfaceMethodCount);
    if (row == nullptr) row = FindRow(name, kCoreMethods, kCoreMethodCount);
    if (row != nullptr) TracerMethods[filled++] = *row;
  }
  TracerMethods[filled] = XPyMethodDef{nullptr, nullptr, 0, nullptr};
}

}  // namespace

PyObject* gModuleSelf = nullptr;

namespace {

PyObject* InitModule() {
  BuildMethodTable();
  PyObject* const module = XPy_InitModule(kModuleName, TracerMethods);
  if (module == nullptr) return nullptr;
  gModuleSelf = module;
  do_dprintf(kLogCore, "Initialize corestep module started\n");
  InitializeTypePtrs();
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
