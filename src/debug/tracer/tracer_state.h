// The tracer's process-wide state: one record, `gSelf`. Each area of the
// tracer owns some of its fields and says what they hold; the lifecycle
// operations give every field its value at `init` and `reset`.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "debug/tracer/breakpoints.h"
#include "debug/tracer/conames.h"
#include "debug/tracer/exc_types.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/hashtable.h"
#include "debug/tracer/xpy_api.h"

struct tTracerData {
  PyObject* module;  // the module object, made at import and kept until the process ends
  PyObject* dprintf_file;  // the debug log's file (dlog.h), or null
  int tracing;
  uint64_t idle_period;
  int idling;
  int exception_mode;
  int autoquit;
  int debug_all_threads;
  PyObject* debug_thread_cb;
  CUt_HashTable thread_data;
  void* mutex;  // the interpreter's thread lock
  Py_ssize_t mutex_thread_id;
  PyObject* install_thread_hooks_cb;
  PyObject* get_checksum_cb;
  PyObject* idle_cb;
  PyObject* line_cb;
  PyObject* return_cb;
  PyObject* exception_cb;
  PyObject* quit_cb;
  PyObject* internal_modules_map;
  PyObject* trace_module;
  PyObject* trace_function;
  PyObject* sys_settrace;
  int idle_instruction_count;
  int idle_instruction_threshold;
  uint64_t idle_time_threshold;
  CUt_HashTable exception_filters;
  PyObject* catch_all_code_objects;
  tFileOpsData* file_ops_data;
  tBpOpsData bp_ops_data;
  PyObject* newly_imported_module_files;
  PyObject* import_hook;
  PyObject* default_import;
  PyObject* import_cb;
  boolean import_cb_active;
  int import_level;
  tCOPathnameTable co_pathname_table;
  PyObject* always_stop_excepts;
  PyObject* never_stop_excepts;
  PyObject* ignored_handlers;
  int sub_language_hooks;
  PyObject* sub_language_pending_hooks;
  PyObject* sub_language_markers;
  PyObject* sub_language_module_paths;
  PyObject* sub_language_code_objects;
  CUt_HashTable sub_language_cache;
  int stat_instructions;
  int stat_imports;
  pid_t pid;
  tExcData exc_data;
  int pending_exc_count;
  int thread_f_trace_update_count;
  int use_eval_frame;
  _PyFrameEvalFunctionNoThreadState default_eval_frame_no_thread_state;
  _PyFrameEvalFunction default_eval_frame;
};

// Hidden, like every symbol of the module but its init function: read at
// every trace event, it is addressed directly, not through the offset table.
[[gnu::visibility("hidden")]] extern tTracerData gSelf;
