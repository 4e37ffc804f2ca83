// Operations of the tracing core that the module surface calls.
#pragma once

#include "debug/tracer/xpy_api.h"

int init_threadops();
int init_tracercore();
// 1 on success, 0 with an interpreter error set.
int __tracer_init(PyObject* module, float idle_period, int exception_mode, PyObject* install_thread_hooks_cb,
                  PyObject* get_checksum_cb, PyObject* idle_cb, PyObject* line_cb, PyObject* return_cb,
                  PyObject* exception_cb, PyObject* quit_cb, PyObject* import_cb, PyObject* default_import,
                  PyObject* log_file, PyObject* internal_modules_map);
void __tracer_reset();
void __tracer_destroy();
// Asks for a refresh of the trace functions of all frames: 0, or -1 (with an
// interpreter error set when there is one to tell).
int schedule_f_trace_update();
// The module's full file name (owned by the code-object table) or null.
const char* register_module_direct(PyObject* module);
