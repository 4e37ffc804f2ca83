// Weak stand-ins for the tracing core's operations, linked only until the
// core's own definitions (which take precedence) are part of the module.
// They keep exactly the state that the module surface needs: the file-name
// caches, the callbacks, the log file, the breakpoint tables and the module
// registration without import callback.

#include "debug/tracer/core.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/tracer_state.h"


[[gnu::weak]] int init_threadops() { return 0; }

[[gnu::weak]] int init_tracercore() {
  do_dprintf(kLogCore, "In init_tracercore()\n");
  gSelf.file_ops_data = create_file_ops_data();
  if (gSelf.file_ops_data == nullptr) return -1;
  InitCOPathnameTable(&gSelf.co_pathname_table, gSelf.file_ops_data);
  return 0;
}

[[gnu::weak]] int __tracer_init(PyObject* module, float, int exception_mode, PyObject* install_thread_hooks_cb,
                            PyObject* get_checksum_cb, PyObject* idle_cb, PyObject* line_cb, PyObject* return_cb,
                            PyObject* exception_cb, PyObject* quit_cb, PyObject* import_cb,
                            PyObject* default_import, PyObject* log_file, PyObject* internal_modules_map) {
  set_dprintf_file(log_file);
  do_dprintf(kLogCore, "INIT CORE\n");
  gSelf.exception_mode = exception_mode;
  XPy_Replace(gSelf.install_thread_hooks_cb, install_thread_hooks_cb);
  XPy_Replace(gSelf.get_checksum_cb, get_checksum_cb);
  XPy_Replace(gSelf.idle_cb, idle_cb);
  XPy_Replace(gSelf.line_cb, line_cb);
  XPy_Replace(gSelf.return_cb, return_cb);
  XPy_Replace(gSelf.exception_cb, exception_cb);
  XPy_Replace(gSelf.quit_cb, quit_cb);
  XPy_Replace(gSelf.import_cb, import_cb);
  XPy_Replace(gSelf.default_import, default_import);
  XPy_Replace(gSelf.internal_modules_map, internal_modules_map);
  XPy_Replace(gSelf.trace_module, module);
  __tracer_init_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb, 1);
  return 1;
}

[[gnu::weak]] void __tracer_reset() {
  __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, gSelf.get_checksum_cb);
}

[[gnu::weak]] void __tracer_destroy() { __tracer_reset(); }

[[gnu::weak]] int schedule_f_trace_update() { return 0; }

[[gnu::weak]] const char* register_module_direct(PyObject* module) {
  PyObject* const globals = xpy.PyModule_GetDict(module);
  const char* const name = __resolve_module_full_path(&gSelf.co_pathname_table, globals, nullptr, nullptr, 1);
  __tracer_xfer_module_bps(&gSelf.bp_ops_data, module);
  return name;
}
