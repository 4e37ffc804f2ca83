// Tracer lifecycle: filling and emptying the tracer record at import, init,
// reset and destroy, and placing the tracer's __import__ in the builtins.
#include "debug/tracer/breakpoints.h"
#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/pyaccess.h"

namespace {

// Fills and empties the single tracer record gSelf that the rest of the tracer works from. At
// import, init_tracercore makes the file-name, thread, exception-filter and cache tables, which
// have to exist before __tracer_init runs. __tracer_init then stores settings and callbacks,
// renews the tables and places the import hook; it can run again, recognizing an earlier run by
// the stored trace_module. __tracer_reset stops tracing and empties the tables but keeps the
// callbacks, and __tracer_destroy adds one more release to that. A hash table counts as made once
// its findProc is set.
bool table_ready(const CUt_HashTable& table) { return table.findProc != nullptr; }

// Errors are left pending for __tracer_init to log. An import_hook that is already set ends the
// call early, so it has to be cleared before a new installation.
void install_import_hook(PyObject* module) {
  do_dprintf(kLogCore, "********************* INSTALLING TRACE HOOK ***********************\n");
  if (gSelf.import_hook != nullptr) {
    do_dprintf(kLogCore, "NOT INSTALLING TRACE HOOK\n");
    return;
  }
  XPyRef hook(xpy.PyObject_GetAttrString(module, "__import__"));
  if (!hook) return;
  XPyRef module_name(XPy_TextFromString(xpy.major_version <= 2 ? "__builtin__" : "builtins"));
  if (!module_name)
    xpy.PyErr_Clear();
  else if (xpy.PyObject_SetAttrString(hook.get(), "__module__", module_name.get()) != 0)
    return;
  // The replaced import function must be known and must differ from the hook, or the hook would
  // forward each import to itself.
  if (gSelf.default_import == nullptr || pyobjects_equal(hook.get(), gSelf.default_import) == 1) {
    xpy.PyErr_SetString(xpy.PyExc_AssertionError, "The default import hook cannot be equal to our import hook");
    return;
  }
  // Kept in the record before it is placed, so it stays stored even when no frame is found below.
  gSelf.import_hook = hook.release();
  // The builtins are reached through a running frame: the walk goes outward from the current one
  // until IsFrame accepts a frame.
  PyFrameObject* frame = borrow_thread_state_frame(xpy.PyThreadState_Get());
  while (frame != nullptr && !IsFrame(frame)) frame = frame_back(frame);
  PyObject* builtins = frame != nullptr ? borrow_frame_builtins(frame) : nullptr;
  if (builtins == nullptr) {
    xpy.PyErr_Clear();
    do_dprintf(kLogCore, "Did not install __import__ hook: no PyFrame found\n");
  } else if (xpy.PyDict_SetItemString(builtins, "__import__", gSelf.import_hook) != 0) {
    return;
  }
  do_dprintf(kLogCore, "********************* DONE INSTALLING TRACE HOOK ***********************\n");
}

// The hash tables are made at import so that every module function finds
// them in a usable state, init or not.
void init_tables() {
  init_thread_table(&gSelf.thread_data);
  __tracer_init_exception_filters(&gSelf.exception_filters);
  // Keys are the pointer values themselves, so lookups pass the address of a PyObject* variable
  // and compare sizeof(PyObject*) bytes.
  CU_InitHashTable(&gSelf.sub_language_cache, sizeof(PyObject*));
}

void store(PyObject** slot, PyObject* value) { XPy_Replace(*slot, value); }

// Any failure on the way counts as "not ours" and is cleared, so the caller gets a plain yes or no
// with no exception left behind.
bool is_our_import_hook(PyObject* module, PyObject* candidate) {
  XPyRef hook(xpy.PyObject_GetAttrString(module, "__import__"));
  if (!hook) {
    xpy.PyErr_Clear();
    return false;
  }
  const int same = pyobjects_equal(hook.get(), candidate);
  if (same < 0) xpy.PyErr_Clear();
  return same == 1;
}

}  // namespace

int init_tracercore() {
  do_dprintf(kLogCore, "In init_tracercore()\n");
  init_current_pid();
  gSelf.file_ops_data = create_file_ops_data();
  if (gSelf.file_ops_data == nullptr) return -1;
  // Takes the file operations created above, which is why their failure ends the function first.
  InitCOPathnameTable(&gSelf.co_pathname_table, gSelf.file_ops_data);
  init_tables();
  gSelf.mutex_thread_id = -1;
  return 0;
}

// Returns 1 on success and 0 with an exception set. Values stored before a failing step are not
// rolled back.
int __tracer_init(PyObject* module, float idle_period, int exception_mode, PyObject* install_thread_hooks_cb,
                  PyObject* get_checksum_cb, PyObject* idle_cb, PyObject* line_cb, PyObject* return_cb,
                  PyObject* exception_cb, PyObject* quit_cb, PyObject* import_cb, PyObject* default_import,
                  PyObject* log_file, PyObject* internal_modules_map) {
  set_dprintf_file(log_file);
  do_dprintf(kLogCore, "INIT CORE\n");
  // Must be read before the module is stored further down, since afterwards every run would look
  // like a repeated one.
  const bool again = gSelf.trace_module != nullptr;
  if (again && gSelf.tracing) __tracer_stop_trace();
  gSelf.tracing = 0;
  // Called after tracing has been set to 0, and again near the end once the counters are zero, so
  // the gate follows the new values.
  refresh_quiet_events_gate();
  gSelf.idle_period = idle_period_ticks(idle_period);
  gSelf.idling = 0;
  gSelf.exception_mode = exception_mode;

  store(&gSelf.install_thread_hooks_cb, install_thread_hooks_cb);
  store(&gSelf.get_checksum_cb, get_checksum_cb);
  store(&gSelf.idle_cb, idle_cb);
  store(&gSelf.line_cb, line_cb);
  store(&gSelf.return_cb, return_cb);
  store(&gSelf.exception_cb, exception_cb);
  store(&gSelf.quit_cb, quit_cb);
  store(&gSelf.import_cb, import_cb);
  // A second init usually finds our own hook in the builtins: forwarding to
  // it would recurse on every import, so the one it replaced is kept.
  const bool given_our_hook = is_our_import_hook(module, default_import);
  if (!given_our_hook) store(&gSelf.default_import, default_import);
  store(&gSelf.internal_modules_map, internal_modules_map);

  // Contents from an earlier run are released before the table is initialized, because
  // initializing alone would forget them.
  if (table_ready(gSelf.thread_data)) clear_thread_table(&gSelf.thread_data);
  init_thread_table(&gSelf.thread_data);
  // The mutex is allocated once and reused by later runs.
  if (gSelf.mutex == nullptr) gSelf.mutex = allocate_thread_mutex();
  gSelf.mutex_thread_id = -1;

  store(&gSelf.trace_module, module);
  // The slot is emptied first because the assignment below overwrites it without releasing the old
  // function.
  XPy_CLEAR(gSelf.trace_function);
  gSelf.trace_function = xpy.PyObject_GetAttrString(module, "trace_dispatch");
  if (gSelf.trace_function == nullptr) return 0;

  // PySys_GetObject returns a borrowed reference and sets no exception when the name is missing,
  // so the error is raised by hand below.
  PyObject* settrace = xpy.PySys_GetObject("settrace");
  store(&gSelf.sys_settrace, settrace);
  if (settrace == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Missing sys attribute: settrace");
    return 0;
  }

  gSelf.autoquit = 1;
  gSelf.debug_all_threads = 1;
  XPy_CLEAR(gSelf.debug_thread_cb);
  XPy_CLEAR(gSelf.ignored_handlers);
  gSelf.idle_instruction_count = 0;
  gSelf.idle_instruction_threshold = 10;
  gSelf.idle_time_threshold = 0;
  XPy_CLEAR(gSelf.always_stop_excepts);
  XPy_CLEAR(gSelf.never_stop_excepts);
  XPy_CLEAR(gSelf.catch_all_code_objects);

  // A repeated run empties the existing breakpoint tables and turns checksums back on; only a
  // first run creates them.
  if (again) {
    __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb);
    __tracer_enable_checksums(&gSelf.bp_ops_data, 1);
  } else {
    __tracer_init_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, get_checksum_cb, 1);
  }
  __tracer_clear_exception_filters(&gSelf.exception_filters);

  XPy_CLEAR(gSelf.newly_imported_module_files);
  gSelf.newly_imported_module_files = xpy.PyList_New(0);
  if (gSelf.newly_imported_module_files == nullptr) return 0;
  // Without this, a repeated run would find the old hook and install_import_hook would return
  // without placing anything.
  XPy_CLEAR(gSelf.import_hook);
  gSelf.import_cb_active = 0;
  gSelf.import_level = 0;
  install_import_hook(module);
  // An installation error that is already pending takes precedence. Either way the error is only
  // logged, so passing the tracer's own hook does not make init fail.
  if (given_our_hook && !xpy.PyErr_Occurred())
    xpy.PyErr_SetString(xpy.PyExc_AssertionError, "The default import hook cannot be equal to our import hook");
  // A failed hook installation does not fail init; its error is logged here
  // rather than left pending behind a successful result.
  ClearStrayError("__import__ hook installation");

  gSelf.sub_language_hooks = 0;
  XPy_CLEAR(gSelf.sub_language_pending_hooks);
  XPy_CLEAR(gSelf.sub_language_markers);
  XPy_CLEAR(gSelf.sub_language_module_paths);
  XPy_CLEAR(gSelf.sub_language_code_objects);
  clear_sub_language_cache();

  gSelf.stat_instructions = 0;
  gSelf.stat_imports = 0;
  __tracer_fork_ok();
  reset_exc_data(&gSelf.exc_data);
  XPy_CLEAR(gSelf.exc_data.catch_info_dict);
  init_exc_data(&gSelf.exc_data);

  gSelf.pending_exc_count = 0;
  gSelf.thread_f_trace_update_count = 0;
  refresh_quiet_events_gate();
  // Tracing is off: a hook left by an earlier init is taken out before its
  // saved evaluator is forgotten.
  update_eval_frame();
  gSelf.use_eval_frame = 1;
  return 1;
}

void __tracer_reset() {
  // Tracing stops first, so the tables are emptied only after the trace has been taken down.
  __tracer_stop_trace();
  do_dprintf(kLogCore, "RESET THREAD TABLE\n");
  clear_thread_table(&gSelf.thread_data);
  gSelf.pending_exc_count = 0;
  gSelf.thread_f_trace_update_count = 0;
  refresh_quiet_events_gate();
  __tracer_clear_exception_filters(&gSelf.exception_filters);
  // Reset can be called before any init, when the breakpoint tables have not been filled;
  // filestring tells the two cases apart.
  if (gSelf.bp_ops_data.filestring != nullptr)
    __tracer_clear_bp_ops_data(&gSelf.bp_ops_data, &gSelf.co_pathname_table, gSelf.get_checksum_cb);
  XPy_CLEAR(gSelf.newly_imported_module_files);
  gSelf.newly_imported_module_files = xpy.PyList_New(0);
  // Reset has no way to report failure, so running out of memory here leaves the list null and no
  // exception pending.
  if (gSelf.newly_imported_module_files == nullptr) xpy.PyErr_Clear();
  gSelf.autoquit = 1;
  gSelf.debug_all_threads = 1;
  XPy_CLEAR(gSelf.debug_thread_cb);
  XPy_CLEAR(gSelf.always_stop_excepts);
  XPy_CLEAR(gSelf.never_stop_excepts);
  XPy_CLEAR(gSelf.ignored_handlers);
  reset_exc_data(&gSelf.exc_data);
  update_eval_frame();
}

void __tracer_destroy() {
  do_dprintf(kLogCore, "DESTROY REACHED\n");
  __tracer_reset();
  // Only destroy drops these code objects; a plain reset keeps them. The callbacks, the trace
  // module and the import hook stay stored in both cases.
  XPy_CLEAR(gSelf.catch_all_code_objects);
}
