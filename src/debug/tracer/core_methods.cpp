// Module functions of the tracing core: their rows of the method table with
// their docstrings, and the small functions that only read or set a field.
#include <unistd.h>

#include "debug/tracer/core.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_guard.h"

// Implemented with their areas.
PyObject* tracer_start_trace(PyObject*, PyObject*);
PyObject* tracer_stop_trace(PyObject*, PyObject*);
PyObject* tracer_set_use_eval_frame_fn(PyObject*, PyObject*);
PyObject* tracer_get_use_eval_frame(PyObject*, PyObject*);
PyObject* tracer_breakpointhook(PyObject*, PyObject*);
PyObject* tracer_stop(PyObject*, PyObject*);
PyObject* tracer_continue_run(PyObject*, PyObject*);
PyObject* tracer_step_into(PyObject*, PyObject*);
PyObject* tracer_step_over(PyObject*, PyObject*);
PyObject* tracer_step_over_line(PyObject*, PyObject*);
PyObject* tracer_step_over_line_range(PyObject*, PyObject*);
PyObject* tracer_step_out(PyObject*, PyObject*);
PyObject* tracer_step_out_to_frame(PyObject*, PyObject*);
PyObject* tracer_set_exception_mode(PyObject*, PyObject*);
PyObject* tracer_get_exception_mode(PyObject*, PyObject*);
PyObject* tracer_set_always_stop_excepts(PyObject*, PyObject*);
PyObject* tracer_get_always_stop_excepts(PyObject*, PyObject*);
PyObject* tracer_set_never_stop_excepts(PyObject*, PyObject*);
PyObject* tracer_get_never_stop_excepts(PyObject*, PyObject*);
PyObject* tracer_ignore_exception_loc(PyObject*, PyObject*);
PyObject* tracer_exception_loc_ignored(PyObject*, PyObject*);
PyObject* tracer_clear_exception_ignores(PyObject*, PyObject*);
PyObject* tracer_exiting_on_exception(PyObject*, PyObject*);
PyObject* tracer_set_ignored_exception_handlers(PyObject*, PyObject*);
PyObject* tracer_set_exc_catch_info_list(PyObject*, PyObject*);
PyObject* tracer_register_sub_language_hook(PyObject*, PyObject*);
PyObject* tracer_sub_language_get_active_hook(PyObject*, PyObject*);
PyObject* tracer_sub_language_get_frame_category(PyObject*, PyObject*);

namespace {

PyObject* NewInt(Py_ssize_t value) { return XPy_FromSsize_t(value); }

// The item of a function's argument tuple that it reads by position.
PyObject* positional(PyObject* args, Py_ssize_t index, const char* function) {
  if (args == nullptr || xpy.PyTuple_Size(args) <= index) {
    xpy.PyErr_Format(xpy.PyExc_TypeError, "%s() takes at least %d argument(s)", function,
                     static_cast<int>(index + 1));
    return nullptr;
  }
  return xpy.PyTuple_GetItem(args, index);
}

tThreadData* record_for_id(PyObject* id) {
  PyThreadState* tstate = tstate_ptr_for_id(id);
  if (xpy.PyErr_Occurred()) {
    xpy.PyErr_Clear();
    return nullptr;
  }
  tThreadData* record = find_thread_data(&gSelf.thread_data, tstate);
  return record != nullptr && !record->removed_from_table ? record : nullptr;
}

tThreadData* calling_record_or_error() {
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr && !xpy.PyErr_Occurred())
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Unable to get debugger per-thread data");
  return record;
}

PyObject* set_autoquit(PyObject*, PyObject* args) {
  int flag = 0;
  if (!xpy.PyArg_ParseTuple(args, "i:set_autoquit", &flag)) return nullptr;
  gSelf.autoquit = flag;
  return XPy_NewNone();
}

PyObject* set_idle_period(PyObject*, PyObject* args) {
  float seconds = 0;
  if (!xpy.PyArg_ParseTuple(args, "f:tracer_set_idle_period", &seconds)) return nullptr;
  gSelf.idle_period = idle_period_ticks(seconds);
  return XPy_NewNone();
}

PyObject* set_debug_all_threads(PyObject*, PyObject* args) {
  int flag = 0;
  if (!xpy.PyArg_ParseTuple(args, "i:set_debug_all_threads", &flag)) return nullptr;
  gSelf.debug_all_threads = flag;
  return XPy_NewNone();
}

PyObject* set_debug_thread_cb(PyObject*, PyObject* args) {
  PyObject* callback = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "O:set_debug_thread_cb", &callback)) return nullptr;
  XPy_Replace(gSelf.debug_thread_cb, callback);
  CUt_HashSearch search;
  for (CUt_HashEntry* e = CU_FirstHashEntry(&gSelf.thread_data, &search); e != nullptr; e = CU_NextHashEntry(&search))
    if (auto* record = static_cast<tThreadData*>(e->clientData)) record->debug_thread_policy = -1;
  return XPy_NewNone();
}

PyObject* get_threads(PyObject*, PyObject*) {
  XPyRef list(xpy.PyList_New(0));
  if (!list) {
    xpy.PyErr_Clear();
    xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    return nullptr;
  }
  CUt_HashSearch search;
  for (CUt_HashEntry* e = CU_FirstHashEntry(&gSelf.thread_data, &search); e != nullptr; e = CU_NextHashEntry(&search)) {
    auto* record = static_cast<tThreadData*>(e->clientData);
    if (record == nullptr) continue;
    XPyRef id(xpy.PyLong_FromSsize_t(record->tstate_id));
    if (!id || xpy.PyList_Append(list.get(), id.get()) != 0) {
      xpy.PyErr_Clear();
      xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
      return nullptr;
    }
  }
  return list.release();
}

PyObject* get_curr_frame(PyObject*, PyObject* args) {
  PyObject* id = positional(args, 0, "get_curr_frame");
  if (id == nullptr) return nullptr;
  tThreadData* record = record_for_id(id);
  if (record == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_IndexError, "get_curr_frame called for unknown or terminated thread");
    return nullptr;
  }
  PyObject* frame = record->curr_frame != nullptr ? record->curr_frame : xpy.Py_None;
  XPy_INCREF(frame);
  return frame;
}

PyObject* get_thread_name(PyObject*, PyObject* args) {
  PyObject* id = positional(args, 0, "get_thread_name");
  if (id == nullptr) return nullptr;
  tThreadData* record = record_for_id(id);
  PyObject* name = record != nullptr && record->thread_name != nullptr ? record->thread_name : xpy.Py_None;
  XPy_INCREF(name);
  return name;
}

PyObject* is_botframe(PyObject*, PyObject* args) {
  PyObject* frame = positional(args, 0, "is_botframe");
  if (frame == nullptr) return nullptr;
  tThreadData* record = find_thread_data(&gSelf.thread_data, xpy.PyThreadState_Get());
  return NewInt(record != nullptr && record->bot_frame == frame ? 1 : 0);
}

PyObject* get_tracing(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":get_tracing")) return nullptr;
  return NewInt(gSelf.thread_data.numEntries > 0 ? 1 : 0);
}

PyObject* get_current_tstate_id(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":get_current_tstate_id")) return nullptr;
  return id_for_tstate_ptr(xpy.PyThreadState_Get());
}

PyObject* get_thread_ident_for_tstate_id(PyObject*, PyObject* args) {
  PyObject* id = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "O:get_thread_ident_for_tstate_id", &id)) return nullptr;
  tThreadData* record = record_for_id(id);
  if (record == nullptr) return XPy_NewNone();
  return NewInt(record->thread_id);
}

PyObject* acquire_dbgserver_mutex_fn(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":acquire_dbgserver_mutex")) return nullptr;
  tThreadData* record = calling_record_or_error();
  if (record == nullptr) return nullptr;
  return NewInt(acquire_dbgserver_mutex(record));
}

PyObject* release_dbgserver_mutex_fn(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":release_dbgserver_mutex")) return nullptr;
  tThreadData* record = calling_record_or_error();
  if (record == nullptr) return nullptr;
  // Releasing a lock this thread does not hold would free it for a holder.
  if (record->dbgserver_mutex_acquired_count > 0) release_dbgserver_mutex(record);
  return XPy_NewNone();
}

PyObject* dbgserver_mutex_held_fn(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":dbgserver_mutex_held")) return nullptr;
  tThreadData* record = calling_record_or_error();
  if (record == nullptr) return nullptr;
  return NewInt(dbgserver_mutex_held(record));
}

PyObject* raise_exception(PyObject*, PyObject* args) {
  tThreadData* own = calling_record_or_error();
  if (own == nullptr) return nullptr;
  PyObject* id = nullptr;
  PyObject* exc = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "OO:raise_exception", &id, &exc)) return nullptr;
  // The exception goes to the thread the id names.
  tThreadData* record = record_for_id(id);
  if (record == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_IndexError, "raise_exception called for unknown or terminated thread");
    return nullptr;
  }
  if (record->pending_exc != nullptr) {
    XPy_CLEAR(record->pending_exc);
    gSelf.pending_exc_count -= 1;
  }
  if (exc == xpy.Py_None) {
    do_dprintf(kLogCore, "Clearing pending exception\n");
  } else {
    do_dprintf(kLogCore, "Setting pending exception to %p\n", static_cast<void*>(exc));
    XPy_Replace(record->pending_exc, exc);
    gSelf.pending_exc_count += 1;
  }
  refresh_quiet_events_gate();
  return XPy_NewNone();
}

PyObject* is_internal_frame_fn(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "O!:is_internal_frame", xpy.PyFrame_Type_ptr, &frame)) return nullptr;
  return NewInt(is_internal_frame(frame) ? 1 : 0);
}

PyObject* fork_ok(PyObject*, PyObject*) {
  __tracer_fork_ok();
  return XPy_NewNone();
}

PyObject* get_new_imports(PyObject*, PyObject*) {
  PyObject* fresh = xpy.PyList_New(0);
  if (fresh == nullptr) return nullptr;
  PyObject* list = gSelf.newly_imported_module_files;
  gSelf.newly_imported_module_files = fresh;
  return list != nullptr ? list : xpy.PyList_New(0);
}

PyObject* set_import_cb(PyObject*, PyObject* args) {
  PyObject* callback = positional(args, 0, "set_import_cb");
  if (callback == nullptr) return nullptr;
  XPy_Replace(gSelf.import_cb, callback);
  return XPy_NewNone();
}

PyObject* thread_exiting(PyObject* self, PyObject* args) { return _tracer_thread_exiting(self, args); }

PyObject* trace_dispatch(PyObject* self, PyObject* args) {
  if (gSelf.trace_function == nullptr) return XPy_NewNone();
  return _tracer_trace_dispatch(self, args);
}

PyObject* bootstrap_new_thread(PyObject* self, PyObject* args) { return _tracer_bootstrap_new_thread(self, args); }

PyObject* import_hook(PyObject* self, PyObject* args, PyObject* kwargs) {
  return _tracer_import_hook(self, args, kwargs);
}

// A row's function, guarded (xpy_guard.h) and in the table's type.
template <auto Fn>
PyCFunction Varargs() {
  return reinterpret_cast<PyCFunction>(XPyGuard<Fn>);
}

}  // namespace

const XPyMethodDef kCoreMethods[] = {
    {"set_autoquit", Varargs<set_autoquit>(), kMethVarargs,
     "set_autoquit(flag): 1 calls quit_cb when a thread's bottom frame is left; 0 keeps the debug connection."},
    {"set_idle_period", Varargs<set_idle_period>(), kMethVarargs,
     "set_idle_period(seconds): minimum time between idle callbacks; 0 turns them off."},
    {"set_debug_all_threads", Varargs<set_debug_all_threads>(), kMethVarargs,
     "set_debug_all_threads(flag): 1 debugs every thread; 0 ignores other threads while one is stopped."},
    {"set_debug_thread_cb", Varargs<set_debug_thread_cb>(), kMethVarargs,
     "set_debug_thread_cb(cb): cb(thread id) gives a thread's debug policy (0 ignore it); forgets cached policies."},
    {"start_trace", Varargs<tracer_start_trace>(), kMethVarargs,
     "start_trace(): starts tracing every thread of the process."},
    {"stop_trace", Varargs<tracer_stop_trace>(), kMethVarargs, "stop_trace(): stops tracing every thread."},
    {"step_into", Varargs<tracer_step_into>(), kMethVarargs,
     "step_into(): the calling thread stops at its next event, also inside called functions."},
    {"step_over", Varargs<tracer_step_over>(), kMethVarargs,
     "step_over(): the calling thread stops at the next line or the return of its current frame."},
    {"step_over_line", Varargs<tracer_step_over_line>(), kMethVarargs,
     "step_over_line(): as step_over, but runs through the current line of the current frame."},
    {"step_over_line_range", Varargs<tracer_step_over_line_range>(), kMethVarargs,
     "step_over_line_range(first, last): as step_over, but runs through those lines of the current frame."},
    {"step_out", Varargs<tracer_step_out>(), kMethVarargs,
     "step_out(): the calling thread stops at the return of its current frame, then in the caller."},
    {"step_out_to_frame", Varargs<tracer_step_out_to_frame>(), kMethVarargs,
     "step_out_to_frame(frame): the calling thread stops at the next event in frame or outside it."},
    {"continue_run", Varargs<tracer_continue_run>(), kMethVarargs,
     "continue_run(): the calling thread runs until a breakpoint or an exception stops it."},
    {"stop", Varargs<tracer_stop>(), kMethVarargs, "stop(): the calling thread stops at its next event."},
    {"get_threads", Varargs<get_threads>(), kMethVarargs, "get_threads(): the thread ids of all known threads."},
    {"get_curr_frame", Varargs<get_curr_frame>(), kMethVarargs,
     "get_curr_frame(thread id): the frame where the thread is stopped, or None."},
    {"get_thread_name", Varargs<get_thread_name>(), kMethVarargs,
     "get_thread_name(thread id): the name of the thread's main function, or None."},
    {"is_botframe", Varargs<is_botframe>(), kMethVarargs,
     "is_botframe(frame): 1 when frame is the calling thread's bottom frame, else 0."},
    {"get_tracing", Varargs<get_tracing>(), kMethVarargs, "get_tracing(): 1 once any thread is known, else 0."},
    {"set_exception_mode", Varargs<tracer_set_exception_mode>(), kMethVarargs,
     "set_exception_mode(mode): kExcNeverStop 0, kExcAlwaysStop 1, kExcUnhandledStop 2; 4 and 5 also stop "
     "where a handler prints the exception."},
    {"get_exception_mode", Varargs<tracer_get_exception_mode>(), kMethVarargs,
     "get_exception_mode(): the exception mode."},
    {"ignore_exception_loc", Varargs<tracer_ignore_exception_loc>(), kMethVarargs,
     "ignore_exception_loc(file, line or (line, column), flag): ignore (flag 1) or no longer ignore (0) "
     "exceptions at that location."},
    {"exception_loc_ignored", Varargs<tracer_exception_loc_ignored>(), kMethVarargs,
     "exception_loc_ignored(file, line or (line, column)): 1 when exceptions there are ignored."},
    {"clear_exception_ignores", Varargs<tracer_clear_exception_ignores>(), kMethVarargs,
     "clear_exception_ignores(): forgets every ignored exception location."},
    {"exiting_on_exception", Varargs<tracer_exiting_on_exception>(), kMethVarargs,
     "exiting_on_exception(): 1 when an exception has left the calling thread's bottom frame."},
    {"set_always_stop_excepts", Varargs<tracer_set_always_stop_excepts>(), kMethVarargs,
     "set_always_stop_excepts(types): exception types that stop in every mode."},
    {"get_always_stop_excepts", Varargs<tracer_get_always_stop_excepts>(), kMethVarargs,
     "get_always_stop_excepts(): the tuple of always-stop exception types."},
    {"set_never_stop_excepts", Varargs<tracer_set_never_stop_excepts>(), kMethVarargs,
     "set_never_stop_excepts(types): exception types that never stop unless the mode is kExcAlwaysStop."},
    {"get_never_stop_excepts", Varargs<tracer_get_never_stop_excepts>(), kMethVarargs,
     "get_never_stop_excepts(): the tuple of never-stop exception types."},
    {"set_ignored_exception_handlers", Varargs<tracer_set_ignored_exception_handlers>(), kMethVarargs,
     "set_ignored_exception_handlers(obj): keeps the debugger's ignored exception handlers."},
    {"set_exc_catch_info_list", Varargs<tracer_set_exc_catch_info_list>(), kMethVarargs,
     "set_exc_catch_info_list(list): describes functions that catch and print exceptions."},
    {"get_new_imports", Varargs<get_new_imports>(), kMethVarargs,
     "get_new_imports(): full paths of modules loaded or reloaded since the last call."},
    {"set_import_cb", Varargs<set_import_cb>(), kMethVarargs,
     "set_import_cb(cb): cb(module) is called for every imported module; None for no callback."},
    {"register_sub_language_hook", Varargs<tracer_register_sub_language_hook>(), kMethVarargs,
     "register_sub_language_hook(hook): registers a sub-language hook; it is loaded at the next event."},
    {"sub_language_get_active_hook", Varargs<tracer_sub_language_get_active_hook>(), kMethVarargs,
     "sub_language_get_active_hook(thread id): the thread's active sub-language hook, or None."},
    {"sub_language_get_frame_category", Varargs<tracer_sub_language_get_frame_category>(), kMethVarargs,
     "sub_language_get_frame_category(thread id, frame): 1 key frame, 0 hidden frame, -1 other frame."},
    {"set_use_eval_frame", Varargs<tracer_set_use_eval_frame_fn>(), kMethVarargs,
     "set_use_eval_frame(flag): 1 uses the interpreter's frame-evaluation hook to trace new threads."},
    {"get_use_eval_frame", Varargs<tracer_get_use_eval_frame>(), kMethVarargs,
     "get_use_eval_frame(): 1 when the frame-evaluation hook is to be used."},
    {"acquire_dbgserver_mutex", Varargs<acquire_dbgserver_mutex_fn>(), kMethVarargs,
     "acquire_dbgserver_mutex(): takes the debug-server lock for the calling thread (recursive); 1 on success."},
    {"release_dbgserver_mutex", Varargs<release_dbgserver_mutex_fn>(), kMethVarargs,
     "release_dbgserver_mutex(): releases the calling thread's share of the debug-server lock."},
    {"dbgserver_mutex_held", Varargs<dbgserver_mutex_held_fn>(), kMethVarargs,
     "dbgserver_mutex_held(): 1 when the calling thread holds the debug-server lock."},
    {"raise_exception", Varargs<raise_exception>(), kMethVarargs,
     "raise_exception(thread id, exc): raises exc in that thread at its next event; None clears it."},
    {"get_current_tstate_id", Varargs<get_current_tstate_id>(), kMethVarargs,
     "get_current_tstate_id(): the calling thread's thread id."},
    {"get_thread_ident_for_tstate_id", Varargs<get_thread_ident_for_tstate_id>(), kMethVarargs,
     "get_thread_ident_for_tstate_id(thread id): the thread's identifier as thread.get_ident gives it, or None."},
    {"is_internal_frame", Varargs<is_internal_frame_fn>(), kMethVarargs,
     "is_internal_frame(frame): 1 when the frame runs the debugger's own code."},
    {"fork_ok", Varargs<fork_ok>(), kMethVarargs, "fork_ok(): the current process is the one to debug."},
    {"breakpointhook", Varargs<tracer_breakpointhook>(), kMethVarargs,
     "breakpointhook(): stops the calling thread at its current line."},
    {"trace_dispatch", Varargs<trace_dispatch>(), kMethVarargs, nullptr},
    {"bootstrap_new_thread", Varargs<bootstrap_new_thread>(), kMethVarargs, nullptr},
    {"thread_exiting", Varargs<thread_exiting>(), kMethVarargs, nullptr},
    {"__import__", Varargs<import_hook>(), kMethVarargs | kMethKeywords, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const size_t kCoreMethodCount = sizeof(kCoreMethods) / sizeof(kCoreMethods[0]) - 1;
