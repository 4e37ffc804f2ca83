// Starting and stopping the trace, and the ways a thread the tracer has not
// seen yet gets the native trace function: the frame-evaluation hook, the
// debugger's thread hooks, the import hook and a stop asked for by the program.
#include "debug/tracer/breakpoints.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// Thread states of the calling thread's interpreter.
template <typename Visit>
void for_each_thread_state(Visit visit) {
  // PyThreadState_Get needs the interpreter lock, so callers must hold it. The list of states is
  // read in place, and the next entry is fetched only after visit has returned, so visit must
  // leave its entry linked.
  PyInterpreterState* interp = borrow_thread_state_interp(xpy.PyThreadState_Get());
  for (PyThreadState* ts = xpy.PyInterpreterState_ThreadHead(interp); ts != nullptr;
       ts = xpy.PyThreadState_Next(ts))
    visit(ts);
}

// Logs the pending interpreter error and then drops it, so that a failed scan costs some early
// registration but does not surface as an exception in the program being debugged.
void log_failure(const char* what) {
  do_dprintf(kLogInternalFailures, "%s", what);
  do_dlogexception();
  xpy.PyErr_Clear();
}

// Registers every module loaded so far; false when the scan failed.
bool scan_loaded_modules() {
  // PySys_GetObject returns a borrowed reference, so modules is not released here.
  PyObject* modules = xpy.PySys_GetObject("modules");
  if (modules == nullptr) return false;
  // PyMapping_Values is bound for generation 3 only; on generation 2 the member is null and the
  // dictionary's own values method is called instead.
  XPyRef values(xpy.PyMapping_Values != nullptr ? xpy.PyMapping_Values(modules)
                                                : xpy.PyObject_CallMethod(modules, "values", nullptr));
  if (!values) return false;
  const Py_ssize_t count = xpy.PySequence_Length(values.get());
  if (count < 0) return false;
  do_dprintf(kLogCore, "INITIAL MODULE SCAN: %i PREVIOUSLY LOADED MODULES", static_cast<int>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    XPyRef module(xpy.PySequence_GetItem(values.get(), i));
    if (!module) return false;
    // sys.modules may hold any object, None included, so entries that are not modules are passed
    // over without ending the scan.
    if (XPy_IsModule(module.get())) register_module_direct(module.get());
  }
  return true;
}

void register_main_script() {
  PyObject* argv = xpy.PySys_GetObject("argv");
  // An argv without entries gives 0 and one that is no sequence gives -1 with an error set. Both
  // mean there is no script to register, hence the clear.
  if (argv == nullptr || xpy.PySequence_Length(argv) <= 0) {
    xpy.PyErr_Clear();
    return;
  }
  XPyRef script(xpy.PySequence_GetItem(argv, 0));
  // The error is left set here on purpose of the caller's check: initial_module_scan looks at
  // PyErr_Occurred afterwards, logs it and clears it.
  if (!script) return;
  const char* name = __resolve_module_full_path(&gSelf.co_pathname_table, nullptr, script.get(), nullptr, 0);
  // Falls back to the script name as written in argv when no full path could be resolved for it.
  if (name == nullptr) name = _pystring_to_c_string(script.get());
  if (name != nullptr) __tracer_resolve_bp_filenames(&gSelf.bp_ops_data, name);
}

void initial_module_scan() {
  if (!scan_loaded_modules()) {
    log_failure("Failure in initial_module_scan\n");
    return;
  }
  register_main_script();
  // register_main_script has no result of its own, so a pending error is the only sign that it
  // failed.
  if (xpy.PyErr_Occurred()) log_failure("Failure in initial_module_scan\n");
}

// Walks each thread's stack from the innermost frame outwards and reports the module-level frames
// already running, whose start the tracer did not see. The first failure sets the flag shared
// through the capture, after which the remaining frames and threads are passed over.
void initial_frame_scan() {
  bool failed = false;
  for_each_thread_state([&failed](PyThreadState* ts) {
    for (PyFrameObject* f = borrow_thread_state_frame(ts); f != nullptr && !failed; f = frame_back(f)) {
      // Module-level code uses one dictionary as both locals and globals, while a function call
      // has locals of its own. Comparing the two pointers therefore picks out the top-level
      // frames.
      if (!IsFrame(f) || is_internal_frame(f) || borrow_frame_locals(f) != borrow_frame_globals(f)) continue;
      if (__tracer_top_level_call(f) != 0) {
        log_failure("Failure in initial_frame_scan\n");
        failed = true;
      }
    }
  });
}

bool ignored_by_policy(tThreadData* record) {
  // Without a callback no thread is ignored. With one, only a result of exactly 0 makes the thread
  // ignored.
  return gSelf.debug_thread_cb != nullptr && __should_debug_thread(record) == 0;
}

// Steps shared by every late start of tracing in the calling thread.
int start_tracing_calling_thread(PyThreadState* tstate) {
  // A nonzero tracing count in the thread state means the interpreter is inside a trace function
  // of this thread, where tracing must not be started anew. tstate has to belong to the calling
  // thread, because the record fetched next is the calling thread's.
  if (!gSelf.tracing || get_thread_state_tracing(tstate) != 0) return 0;
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr) {
    xpy.PyErr_Clear();
    return 0;
  }
  if (ignored_by_policy(record)) return 0;
  // The record is matched to tstate before frames and trace function are touched, since both steps
  // below work for that thread state. The result is 1 when the thread is now traced and 0 when it
  // was left alone, with no error set for a missing record.
  reinit_thread_data_for_tstate(record, tstate);
  install_tracer_into_frames(tstate);
  if (!record->tstate_trace_function_set) set_native_trace_function(record);
  return 1;
}

// The evaluation hooks' own work, for a bottom frame only; false with the
// interpreter error set when a C++ exception stopped it (the frame then
// fails with that error rather than run untraced without a word).
bool start_tracing_at_bottom_frame(PyThreadState* tstate) {
  try {
    // The result is not needed: a thread that stays untraced still has to evaluate its frame.
    ensure_tstate_tracing_function(tstate);
    return true;
  }
  VORN_PASS_FORCED_UNWIND
  catch (...) {
    XPy_SetErrorFromCppException();
    return false;
  }
}

// The evaluation hooks: the interpreter evaluates its own frames only, so
// the caller is read in place; only a bottom frame (no caller) goes out of
// line, every other one straight on to the interpreter's evaluator.
[[gnu::noinline]] PyObject* eval_bottom_frame(PyThreadState* tstate, PyFrameObject* frame, int throw_flag) {
  // A null result with the error set is how an evaluator reports a failed frame, so the
  // interpreter raises the error in the usual way.
  if (!start_tracing_at_bottom_frame(tstate)) return nullptr;
  return gSelf.default_eval_frame(tstate, frame, throw_flag);
}

[[gnu::noinline]] PyObject* eval_bottom_frame_no_thread_state(PyFrameObject* frame, int throw_flag) {
  // This form of the hook is not handed a thread state, so the current one is asked for.
  if (!start_tracing_at_bottom_frame(xpy.PyThreadState_Get())) return nullptr;
  return gSelf.default_eval_frame_no_thread_state(frame, throw_flag);
}

// Reads the frame's back pointer at its byte offset without taking a reference, which keeps the
// test cheap enough to run for every frame. Null means the frame has no caller.
bool has_caller(PyFrameObject* frame) { return XPy_FieldAt<PyObject*>(frame, xpy.frame_offsets.back) != nullptr; }

PyObject* vorndb_eval_frame(PyThreadState* tstate, PyFrameObject* frame, int throw_flag) {
  if (!has_caller(frame)) return eval_bottom_frame(tstate, frame, throw_flag);
  return gSelf.default_eval_frame(tstate, frame, throw_flag);
}

PyObject* vorndb_eval_frame_no_thread_state(PyFrameObject* frame, int throw_flag) {
  if (!has_caller(frame)) return eval_bottom_frame_no_thread_state(frame, throw_flag);
  return gSelf.default_eval_frame_no_thread_state(frame, throw_flag);
}

void install_eval_frame() {
  // A kept default evaluator doubles as the sign that the hook is in place, so a second call
  // changes nothing.
  if (gSelf.default_eval_frame != nullptr || gSelf.default_eval_frame_no_thread_state != nullptr) return;
  const _PyFrameEvalFunction with_tstate = XPy_GetEvalFrameFunction();
  const _PyFrameEvalFunctionNoThreadState without_tstate = XPy_GetEvalFrameFunctionNoThreadState();
  // If the interpreter already has the tracer's own function, keeping that as the default would
  // make the hook forward to itself without end.
  if (with_tstate == vorndb_eval_frame || without_tstate == vorndb_eval_frame_no_thread_state) return;
  // Neither form being available means this interpreter offers no evaluation hook to replace.
  if (with_tstate == nullptr && without_tstate == nullptr) return;
  if (with_tstate != nullptr) {
    if (XPy_SetEvalFrameFunction(vorndb_eval_frame) == 0) {
      // Stored only after the set succeeded, so a failed attempt leaves both defaults null and can
      // be repeated.
      gSelf.default_eval_frame = with_tstate;
      do_dprintf(kLogCore, "Succeeded to set eval_frame function\n");
    } else {
      do_dprintf(kLogCore, "Failed to set eval_frame function\n");
    }
  } else if (XPy_SetEvalFrameFunctionNoThreadState(vorndb_eval_frame_no_thread_state) == 0) {
    gSelf.default_eval_frame_no_thread_state = without_tstate;
    do_dprintf(kLogCore, "Succeeded to set eval_frame function (no tstate)\n");
  } else {
    do_dprintf(kLogCore, "Failed to set eval_frame function (no tstate)\n");
  }
}

void remove_eval_frame() {
  if (gSelf.default_eval_frame != nullptr) {
    // The interpreter gets its evaluator back before the kept pointer is cleared, because the hook
    // calls through that pointer. When the reset fails the pointer stays, so frames are still
    // forwarded and a later call can try again.
    if (XPy_SetEvalFrameFunction(gSelf.default_eval_frame) != 0) {
      do_dprintf(kLogCore, "Failed to reset eval_frame function back to the default\n");
      return;
    }
    gSelf.default_eval_frame = nullptr;
  }
  if (gSelf.default_eval_frame_no_thread_state != nullptr) {
    if (XPy_SetEvalFrameFunctionNoThreadState(gSelf.default_eval_frame_no_thread_state) != 0) {
      do_dprintf(kLogCore, "Failed to reset eval_frame function back to the default\n");
      return;
    }
    gSelf.default_eval_frame_no_thread_state = nullptr;
  }
}

// Breakpoints and the import callback for a module just imported, done
// under the debug-server lock so that they never interleave with a stop.
void process_imported_module(tThreadData* record, PyThreadState* tstate, PyObject* module) {
  const RecordInUse in_use(record);
  // A thread that already holds the lock goes on under that hold and neither takes it again nor
  // gives it up here.
  const bool take = !dbgserver_mutex_held(record);
  const ScopedLockShare lock(record, take);
  if (take && !lock.held()) do_dprintf(kLogCore, "Failed to acquire mutex in process_imported_module!");
  // Declared after the lock, so it is destroyed first: trace events are back to normal before the
  // lock is given up, and the record is released last.
  const TraceEventsOff events_off(tstate);
  __tracer_xfer_module_bps(&gSelf.bp_ops_data, module);
  // The import itself succeeded, so an error from setting breakpoints is dropped rather than left
  // pending beside a valid module.
  xpy.PyErr_Clear();
  // While import_cb_active is set, a further import does not call the callback. Null and None both
  // stand for no callback.
  if (!gSelf.import_cb_active && gSelf.import_cb != nullptr && gSelf.import_cb != xpy.Py_None)
    __call_import_cb(module);
}

}  // namespace

// Returns 1 whether it started tracing or found it running. The flag goes up before anything else,
// because update_eval_frame installs the hook only while tracing is 1 and a late start is refused
// while it is 0. An error may be left pending by the thread hooks, so callers look for one.
int __tracer_start_trace() {
  do_dprintf(kLogCore, "START TRACING\n");
  // A second start neither scans again nor resets the instruction count.
  if (gSelf.tracing == 1) return 1;
  gSelf.tracing = 1;
  refresh_quiet_events_gate();
  gSelf.stat_instructions = 0;
  // Loaded modules and running top-level frames are registered before the tracer goes into the
  // frames.
  initial_module_scan();
  initial_frame_scan();
  for_each_thread_state([](PyThreadState* ts) { install_tracer_into_frames(ts); });
  // The frames of all the interpreter's threads have the tracer by now, but the native trace
  // function is set here for the calling thread alone. Other threads get it when they start late,
  // for example at their next import through import_hook.
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr)
    xpy.PyErr_Clear();
  else if (!record->tstate_trace_function_set)
    set_native_trace_function(record);
  install_start_thread_hooks(1);
  update_eval_frame();
  CountProgramSignals();
  return 1;
}

void __tracer_stop_trace() {
  do_dprintf(kLogCore, "in __tracer_stop_trace()\n");
  // Lowered first, so that no late start can bring a thread back while the tracer is being taken
  // out of the frames. The evaluation hook is left as it is; with tracing at 0 it just forwards
  // each frame.
  gSelf.tracing = 0;
  refresh_quiet_events_gate();
  for_each_thread_state([](PyThreadState* ts) { remove_tracer_from_frames(ts); });
  tThreadData* record = find_thread_data(&gSelf.thread_data, xpy.PyThreadState_Get());
  // Covers the calling thread only, and only if the record says the function was set.
  if (record != nullptr && record->tstate_trace_function_set) unset_native_trace_function(record);
  install_start_thread_hooks(0);
}

int ensure_tstate_tracing_function(PyThreadState* tstate) {
  // Any trace object counts as the thread being traced already, and its owner is not checked.
  if (borrow_thread_state_traceobj(tstate) != nullptr) return 1;
  return start_tracing_calling_thread(tstate);
}

void update_eval_frame() {
  // Brings the hook in line with both settings and may be called at any time. Setting
  // use_eval_frame to 1 before the start installs nothing yet; the start then raises tracing to 1
  // and calls this again, which installs it. A value such as 2 counts as off.
  if (gSelf.use_eval_frame == 1 && gSelf.tracing == 1)
    install_eval_frame();
  else
    remove_eval_frame();
}

void tracer_set_use_eval_frame(int use) {
  gSelf.use_eval_frame = use;
  update_eval_frame();
}

void install_start_thread_hooks(int install) {
  if (gSelf.install_thread_hooks_cb == nullptr) return;
  XPyRef flag(XPy_FromSsize_t(install));
  // A flag that could not be made leaves args null as well, so one test covers both failures.
  PyObject* args = flag ? xpy.PyTuple_New(1) : nullptr;
  if (args == nullptr) {
    xpy.PyErr_Clear();
    xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    return;
  }
  // PyTuple_SetItem takes over the reference, so the flag gives up its own; otherwise it would be
  // released twice.
  xpy.PyTuple_SetItem(args, 0, flag.release());
  XPyRef result(xpy.PyObject_CallObject(gSelf.install_thread_hooks_cb, args));
  XPy_DECREF(args);
  // Tracing goes on without the hooks; their failure is only logged.
  if (!result) DropCallbackError("install_thread_hooks_cb");
}

// Calls line_cb for the calling thread's current frame; the caller makes sure that line_cb is set.
// Returns 0 once the callback has returned a value and -1 when there is no thread record or the
// callback failed.
int tracer_break_at_current_line(int obtain_mutex) {
  PyThreadState* tstate = xpy.PyThreadState_Get();
  // The outcome is not looked at: a stop the program asks for goes ahead even in a thread that the
  // policy leaves untraced.
  if (borrow_thread_state_traceobj(tstate) == nullptr) start_tracing_calling_thread(tstate);
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr) return -1;
  const RecordInUse in_use(record);
  // Declared outside the block so that the lock is given up and trace events are restored before
  // the result is judged and released.
  PyObject* result;
  {
    const ScopedLockShare lock(record, obtain_mutex != 0);
    const TraceEventsOff events_off(tstate);
    DebuggerCodeBegins();
    result = do_one_arg_call(gSelf.line_cb, borrow_thread_state_frame(tstate));
  }
  if (result == nullptr) return -1;
  XPy_DECREF(result);
  ClearStrayError("line_cb");
  return 0;
}

// ---- Module functions ----

namespace {

// Reads its arguments as trace_dispatch does, once the thread is set up.
constexpr XParams kBootstrapNewThreadParams{"bootstrap_new_thread", {"frame", "event", "arg"}};

PyObject* bootstrap_new_thread(PyObject*, PyObject* args) {
  PyThreadState* tstate = xpy.PyThreadState_Get();
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr) xpy.PyErr_Clear();
  // Done before the policy is asked, because the policy callback is given this record.
  if (record != nullptr) reinit_thread_data_for_tstate(record, tstate);
  if (record != nullptr && gSelf.trace_function != nullptr && !ignored_by_policy(record)) {
    install_tracer_into_frames(tstate);
    if (!record->tstate_trace_function_set) set_native_trace_function(record);
    // The event that led here is passed on, so the thread's first event is not lost to the setup.
    return dispatch_trace_call(args);
  }
  // An ignored thread loses the trace function it was started with, so it is not called for
  // further events.
  xpy.PyEval_SetTrace(nullptr, nullptr);
  // The flag has to match the interpreter, since a later start sets the native function only when
  // the flag is 0.
  if (record != nullptr) record->tstate_trace_function_set = 0;
  return XPy_NewNone();
}

// Forwards every argument to the import it replaced.
constexpr XParams kImportHookParams{"__import__", {"*args", "**kwargs"}};

PyObject* import_hook(PyObject*, PyObject* args, PyObject* kwargs) {
  ErrnoKeeper keep_errno;
  PyThreadState* tstate = xpy.PyThreadState_Get();
  bool traced = false;
  if (borrow_thread_state_traceobj(tstate) != nullptr)
    traced = true;
  else if (gSelf.tracing == 1 && get_thread_state_tracing(tstate) == 0)
    traced = start_tracing_calling_thread(tstate) == 1;
  // Stays null for an untraced thread, whose import is then forwarded without any work on the
  // module.
  tThreadData* record = traced ? get_current_thread_data(&gSelf.thread_data) : nullptr;
  if (traced && record == nullptr) xpy.PyErr_Clear();
  const RecordInUse in_use(record);  // the import runs Python code that may reset the tracer

  if (gSelf.default_import == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "stepcore has no import function to forward to");
    return nullptr;
  }
  gSelf.stat_imports += 1;
  // Counts nesting: when a module imports another while it loads, the level is 1 for the outer
  // import and 2 for the inner one. It is lowered before the result is looked at, so a failed
  // import does not leave it raised.
  gSelf.import_level += 1;
  PyObject* module = xpy.PyEval_CallObjectWithKeywords(gSelf.default_import, args, kwargs);
  gSelf.import_level -= 1;

  // Tracing is tested again because the code run by the import may have stopped it.
  if (gSelf.tracing == 1 && record != nullptr) {
    if (module != nullptr) {
      process_imported_module(record, tstate, module);
      // A Ctrl-C, or what the program's signal handler raised, while the
      // callback ran reaches the program in its import.
      if (raise_kept_program_error(record)) XPy_CLEAR(module);
    } else {
      // Unlike log_failure, this path does not clear the error: it must reach the program together
      // with the null result.
      do_dprintf(kLogInternalFailures, "IMPORT HOOK returning NULL\n");
      do_dlogexception();
      do_dprintf(kLogInternalFailures, "\n");
    }
  }
  return module;
}

constexpr XParams<0> kStartTraceParams{"start_trace"};

PyObject* tracer_start_trace(PyObject*, PyObject*) {
  if (gSelf.trace_function == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "init must be called before start_trace");
    return nullptr;
  }
  __tracer_start_trace();
  // The start itself reports 1 in every case; what can remain is an error such as the MemoryError
  // set by install_start_thread_hooks.
  if (xpy.PyErr_Occurred()) return nullptr;
  return XPy_NewNone();
}

constexpr XParams<0> kStopTraceParams{"stop_trace", "", XErrorName::kTracerPrefixed};

PyObject* tracer_stop_trace(PyObject*, PyObject* args) {
  do_dprintf(kLogCore, "STOP TRACE AFTER %i INSTRUCTIONS\n", gSelf.stat_instructions);
  do_dprintf(kLogCore, "%i IMPORT HOOK CALLS WERE MADE\n", gSelf.stat_imports);
  do_dprintf(kLogCore, "%i UNIQUE IMPORTS WERE MADE\n", gSelf.bp_ops_data.unique_import_count);
  if (!kStopTraceParams.Parse(args)) return nullptr;
  __tracer_stop_trace();
  return XPy_NewNone();
}

constexpr XParams kSetUseEvalFrameParams{"set_use_eval_frame", {"flag"}, "i"};

PyObject* tracer_set_use_eval_frame_fn(PyObject*, PyObject* args) {
  int use = 0;
  if (!kSetUseEvalFrameParams.Parse(args, &use)) return nullptr;
  tracer_set_use_eval_frame(use);
  return XPy_NewNone();
}

constexpr XParams<0> kGetUseEvalFrameParams{"get_use_eval_frame", ""};

PyObject* tracer_get_use_eval_frame(PyObject*, PyObject* args) {
  if (!kGetUseEvalFrameParams.Parse(args)) return nullptr;
  // Gives the setting, not whether the hook is in place; the two differ while tracing is off.
  return XPy_FromSsize_t(gSelf.use_eval_frame);
}

constexpr XParams<0> kBreakpointhookParams{"breakpointhook", ""};

PyObject* tracer_breakpointhook(PyObject*, PyObject* args) {
  if (!kBreakpointhookParams.Parse(args)) return nullptr;
  // Without a line callback the call quietly does nothing. A failed stop is logged and cleared, so
  // the program's breakpoint call does not raise because of the debugger.
  if (gSelf.line_cb != nullptr && tracer_break_at_current_line(1) != 0) {
    do_dprintf(kLogInternalFailures, "Exception in breakpointhook");
    do_dlogexception();
    xpy.PyErr_Clear();
  }
  return XPy_NewNone();
}

}  // namespace

const XPyMethodDef kTraceControlRows[] = {
    XMethod<&tracer_start_trace>(kStartTraceParams, "Starts tracing every thread of the process."),
    XMethod<&tracer_stop_trace>(kStopTraceParams, "Stops tracing every thread."),
    XMethod<&tracer_set_use_eval_frame_fn>(kSetUseEvalFrameParams,
                                           "1 uses the interpreter's frame-evaluation hook to trace new threads."),
    XMethod<&tracer_get_use_eval_frame>(kGetUseEvalFrameParams,
                                        "1 when the frame-evaluation hook is to be used."),
    XMethod<&tracer_breakpointhook>(kBreakpointhookParams, "Stops the calling thread at its current line."),
    XMethod<&bootstrap_new_thread>(kBootstrapNewThreadParams,
                                   "The first trace function of a thread started while tracing: sets the thread "
                                   "up, then handles the event as trace_dispatch does."),
    XMethod<&import_hook>(kImportHookParams,
                          "The import the tracer puts in the builtins: imports through the import it replaced, "
                          "then registers the modules loaded."),
    kXMethodsEnd,
};
