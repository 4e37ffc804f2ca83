// Module functions of the tracing core that only read or set a field, look
// up a thread's record, or tell whether the program's signal handler raised
// an exception, with their rows.
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// Gives Python callers access to the state of the tracing core, and lists the callable functions
// in kCoreRows, which ties each to its XParams and its help text. A call usually checks its
// arguments against the XParams declared just above the function, then reads or writes the shared
// gSelf or one thread's tThreadData record. A record is reached either from a thread id through
// record_for_id, whose null carries no Python error, or for the calling thread through
// calling_record_or_error, whose null does. A null result to Python means an exception is set, so
// helpers that clear errors leave it to their caller to choose between raising and returning None.
PyObject* NewInt(Py_ssize_t value) { return XPy_FromSsize_t(value); }

// The item of a function's argument tuple that it reads by position.
PyObject* positional(PyObject* args, Py_ssize_t index, const char* function) {
  // A null tuple counts as an empty one. The message counts from one: index 0 on an empty tuple
  // reports "at least 1 argument(s)".
  if (args == nullptr || xpy.PyTuple_Size(args) <= index) {
    xpy.PyErr_Format(xpy.PyExc_TypeError, "%s() takes at least %d argument(s)", function,
                     static_cast<int>(index + 1));
    return nullptr;
  }
  // The item is borrowed from args, so it lives only as long as the tuple does and callers must
  // not release it.
  return xpy.PyTuple_GetItem(args, index);
}

// Returns null alike for an id that cannot be converted, a thread without a record, and a record
// already flagged removed_from_table. No error is left set: get_curr_frame and raise_exception
// turn the null into an IndexError, while get_thread_name and get_thread_ident_for_tstate_id
// answer None.
tThreadData* record_for_id(PyObject* id) {
  PyThreadState* tstate = tstate_ptr_for_id(id);
  // A failed conversion shows in the error indicator, so it is tested before tstate is used. Left
  // pending, the error would clash with the callers that go on to return None.
  if (xpy.PyErr_Occurred()) {
    xpy.PyErr_Clear();
    return nullptr;
  }
  tThreadData* record = find_thread_data(&gSelf.thread_data, tstate);
  return record != nullptr && !record->removed_from_table ? record : nullptr;
}

tThreadData* calling_record_or_error() {
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  // An error the lookup set itself is kept; the RuntimeError covers only a null that came without
  // one. Callers can therefore return null at once, knowing an exception is set.
  if (record == nullptr && !xpy.PyErr_Occurred())
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Unable to get debugger per-thread data");
  return record;
}

// The format decides the type of the variable handed to Parse: "i" needs an int, "f" a float and
// "O" a PyObject pointer. Changing one without the other would write through a pointer of the
// wrong type.
constexpr XParams kSetAutoquitParams{"set_autoquit", {"flag"}, "i"};

PyObject* set_autoquit(PyObject*, PyObject* args) {
  int flag = 0;
  if (!kSetAutoquitParams.Parse(args, &flag)) return nullptr;
  gSelf.autoquit = flag;
  return XPy_NewNone();
}

constexpr XParams kSetIdlePeriodParams{"set_idle_period", {"seconds"}, "f", XErrorName::kTracerPrefixed};

PyObject* set_idle_period(PyObject*, PyObject* args) {
  float seconds = 0;
  if (!kSetIdlePeriodParams.Parse(args, &seconds)) return nullptr;
  // Stored in ticks of get_ticks, not in seconds. A period of 2.5 becomes 2500000000 on the
  // nanosecond clock, and 2 on the clock of whole seconds; zero, negative and NaN periods become
  // 0.
  gSelf.idle_period = idle_period_ticks(seconds);
  return XPy_NewNone();
}

constexpr XParams kSetDebugAllThreadsParams{"set_debug_all_threads", {"flag"}, "i"};

PyObject* set_debug_all_threads(PyObject*, PyObject* args) {
  int flag = 0;
  if (!kSetDebugAllThreadsParams.Parse(args, &flag)) return nullptr;
  gSelf.debug_all_threads = flag;
  return XPy_NewNone();
}

constexpr XParams kSetDebugThreadCbParams{"set_debug_thread_cb", {"cb"}, "O"};

PyObject* set_debug_thread_cb(PyObject*, PyObject* args) {
  PyObject* callback = nullptr;
  if (!kSetDebugThreadCbParams.Parse(args, &callback)) return nullptr;
  XPy_Replace(gSelf.debug_thread_cb, callback);
  CUt_HashSearch search;
  // Answers cached from the previous callback must not outlive it, so every record's policy goes
  // back to -1, the unset value.
  for (CUt_HashEntry* e = CU_FirstHashEntry(&gSelf.thread_data, &search); e != nullptr; e = CU_NextHashEntry(&search))
    if (auto* record = static_cast<tThreadData*>(e->clientData)) record->debug_thread_policy = -1;
  return XPy_NewNone();
}

constexpr XParams<0> kGetThreadsParams{"get_threads"};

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
    // PyList_Append takes its own reference, so this one is dropped at the end of each turn. On
    // the early return, list likewise frees the partly filled result.
    XPyRef id(xpy.PyLong_FromSsize_t(record->tstate_id));
    if (!id || xpy.PyList_Append(list.get(), id.get()) != 0) {
      xpy.PyErr_Clear();
      xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
      return nullptr;
    }
  }
  // Hands the reference to the caller; with get() the list would be freed on leaving the function.
  return list.release();
}

// Read by position: a surplus argument is not looked at.
constexpr XParams kGetCurrFrameParams{"get_curr_frame", {"thread_id"}};

PyObject* get_curr_frame(PyObject*, PyObject* args) {
  PyObject* id = positional(args, 0, kGetCurrFrameParams.name);
  if (id == nullptr) return nullptr;
  tThreadData* record = record_for_id(id);
  if (record == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_IndexError, "get_curr_frame called for unknown or terminated thread");
    return nullptr;
  }
  // A known thread with no current frame gives None, which lets callers tell it from an unknown
  // thread, an IndexError above.
  return XPy_NewRefOrNone(record->curr_frame);
}

constexpr XParams kGetThreadNameParams{"get_thread_name", {"thread_id"}};

PyObject* get_thread_name(PyObject*, PyObject* args) {
  PyObject* id = positional(args, 0, kGetThreadNameParams.name);
  if (id == nullptr) return nullptr;
  tThreadData* record = record_for_id(id);
  // Unlike get_curr_frame, an unknown thread is no error here: it gives None, just as a record
  // without a name does.
  return XPy_NewRefOrNone(record != nullptr ? record->thread_name : nullptr);
}

constexpr XParams kIsBotframeParams{"is_botframe", {"frame"}};

PyObject* is_botframe(PyObject*, PyObject* args) {
  PyObject* frame = positional(args, 0, kIsBotframeParams.name);
  if (frame == nullptr) return nullptr;
  tThreadData* record = find_thread_data(&gSelf.thread_data, xpy.PyThreadState_Get());
  // Compared by identity, so an object of any type may be passed. A missing record gives 0 rather
  // than an error, and a null bot_frame matches nothing because frame is not null here.
  return NewInt(record != nullptr && record->bot_frame == frame ? 1 : 0);
}

constexpr XParams<0> kGetTracingParams{"get_tracing", ""};

PyObject* get_tracing(PyObject*, PyObject* args) {
  if (!kGetTracingParams.Parse(args)) return nullptr;
  return NewInt(gSelf.thread_data.numEntries > 0 ? 1 : 0);
}

constexpr XParams<0> kGetCurrentTstateIdParams{"get_current_tstate_id", ""};

PyObject* get_current_tstate_id(PyObject*, PyObject* args) {
  if (!kGetCurrentTstateIdParams.Parse(args)) return nullptr;
  return id_for_tstate_ptr(xpy.PyThreadState_Get());
}

constexpr XParams kGetThreadIdentForTstateIdParams{"get_thread_ident_for_tstate_id", {"thread_id"}, "O"};

PyObject* get_thread_ident_for_tstate_id(PyObject*, PyObject* args) {
  PyObject* id = nullptr;
  if (!kGetThreadIdentForTstateIdParams.Parse(args, &id)) return nullptr;
  tThreadData* record = record_for_id(id);
  if (record == nullptr) return XPy_NewNone();
  // Two kinds of id meet here: the argument names the interpreter's thread state, as get_threads
  // lists it, and the result is the record's separate thread_id.
  return NewInt(record->thread_id);
}

constexpr XParams<0> kAcquireDbgserverMutexParams{"acquire_dbgserver_mutex", ""};

PyObject* acquire_dbgserver_mutex_fn(PyObject*, PyObject* args) {
  if (!kAcquireDbgserverMutexParams.Parse(args)) return nullptr;
  tThreadData* record = calling_record_or_error();
  if (record == nullptr) return nullptr;
  return NewInt(acquire_dbgserver_mutex(record));
}

constexpr XParams<0> kReleaseDbgserverMutexParams{"release_dbgserver_mutex", ""};

// A call while the thread's acquired count is zero does nothing and still returns None, so a
// surplus release raises no error.
PyObject* release_dbgserver_mutex_fn(PyObject*, PyObject* args) {
  if (!kReleaseDbgserverMutexParams.Parse(args)) return nullptr;
  tThreadData* record = calling_record_or_error();
  if (record == nullptr) return nullptr;
  // Releasing a lock this thread does not hold would free it for a holder.
  if (record->dbgserver_mutex_acquired_count > 0) release_dbgserver_mutex(record);
  return XPy_NewNone();
}

constexpr XParams<0> kDbgserverMutexHeldParams{"dbgserver_mutex_held", ""};

PyObject* dbgserver_mutex_held_fn(PyObject*, PyObject* args) {
  if (!kDbgserverMutexHeldParams.Parse(args)) return nullptr;
  tThreadData* record = calling_record_or_error();
  if (record == nullptr) return nullptr;
  return NewInt(dbgserver_mutex_held(record));
}

constexpr XParams kRaiseExceptionParams{"raise_exception", {"thread_id", "exc"}, "OO"};

PyObject* raise_exception(PyObject*, PyObject* args) {
  // Only checks that the calling thread has a record; the exception itself goes to the record
  // found from id below. Coming before Parse, this failure is reported ahead of bad arguments.
  tThreadData* own = calling_record_or_error();
  if (own == nullptr) return nullptr;
  PyObject* id = nullptr;
  PyObject* exc = nullptr;
  if (!kRaiseExceptionParams.Parse(args, &id, &exc)) return nullptr;
  // The exception goes to the thread the id names.
  tThreadData* record = record_for_id(id);
  if (record == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_IndexError, "raise_exception called for unknown or terminated thread");
    return nullptr;
  }
  // Dropping first keeps pending_exc_count equal to the exceptions waiting: replacing one takes
  // the count from 1 to 0 and back to 1, where skipping the drop would leave 2. It also discards
  // the old exception's saved traceback and kept flag, which must not be applied to the new one.
  // With None, the drop is the whole job.
  drop_pending_exception(record);
  if (exc == xpy.Py_None) {
    do_dprintf(kLogCore, "Clearing pending exception\n");
  } else {
    do_dprintf(kLogCore, "Setting pending exception to %p\n", static_cast<void*>(exc));
    XPy_Replace(record->pending_exc, exc);
    gSelf.pending_exc_count += 1;
  }
  // The drop refreshes the gate only when something was pending, and before the new exception is
  // counted, so it is refreshed again here.
  refresh_quiet_events_gate();
  return XPy_NewNone();
}

constexpr XParams kIsInternalFrameParams{"is_internal_frame", {"frame"}, "O!"};

PyObject* is_internal_frame_fn(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  // "O!" takes the required type ahead of the destination; anything but a frame raises TypeError
  // before is_internal_frame sees it.
  if (!kIsInternalFrameParams.Parse(args, xpy.PyFrame_Type_ptr, &frame)) return nullptr;
  return NewInt(is_internal_frame(frame) ? 1 : 0);
}

constexpr XParams kRaisedBySignalHandlerParams{"raised_by_signal_handler", {"traceback"}, "O"};

PyObject* raised_by_signal_handler_fn(PyObject*, PyObject* args) {
  PyObject* traceback = nullptr;
  if (!kRaisedBySignalHandlerParams.Parse(args, &traceback)) return nullptr;
  // The answer is also True whenever SignalCameInDebuggerCode() holds, whatever the traceback.
  // Otherwise an object that is not a traceback gives False.
  return XPy_NewBool(raised_by_signal_handler(traceback));
}

constexpr XParams<0> kForkOkParams{"fork_ok"};

PyObject* fork_ok(PyObject*, PyObject*) {
  __tracer_fork_ok();
  return XPy_NewNone();
}

constexpr XParams<0> kGetNewImportsParams{"get_new_imports"};

PyObject* get_new_imports(PyObject*, PyObject*) {
  // The replacement is made before anything is swapped, so when memory runs out the collected
  // names stay in gSelf for the next call.
  PyObject* fresh = xpy.PyList_New(0);
  if (fresh == nullptr) return nullptr;
  PyObject* list = gSelf.newly_imported_module_files;
  gSelf.newly_imported_module_files = fresh;
  // The reference gSelf held passes to the caller, so no count changes. When there was no list, a
  // second empty one is returned, since fresh now belongs to gSelf.
  return list != nullptr ? list : xpy.PyList_New(0);
}

constexpr XParams kSetImportCbParams{"set_import_cb", {"cb"}};

PyObject* set_import_cb(PyObject*, PyObject* args) {
  PyObject* callback = positional(args, 0, kSetImportCbParams.name);
  if (callback == nullptr) return nullptr;
  XPy_Replace(gSelf.import_cb, callback);
  return XPy_NewNone();
}

}  // namespace

// Each row takes the same XParams its function uses, which keeps the exported name and the one in
// error messages the same. A new function needs a row here, before kXMethodsEnd, which must stay
// last.
const XPyMethodDef kCoreRows[] = {
    XMethod<&set_autoquit>(kSetAutoquitParams,
                           "1 calls quit_cb when a thread's bottom frame is left; 0 keeps the debug connection."),
    XMethod<&set_idle_period>(kSetIdlePeriodParams, "Minimum time between idle callbacks; 0 turns them off."),
    XMethod<&set_debug_all_threads>(kSetDebugAllThreadsParams,
                                    "1 debugs every thread; 0 ignores other threads while one is stopped."),
    XMethod<&set_debug_thread_cb>(kSetDebugThreadCbParams,
                                  "cb(thread id) gives a thread's debug policy (0 ignore it); forgets cached "
                                  "policies."),
    XMethod<&get_threads>(kGetThreadsParams, "The thread ids of all known threads."),
    XMethod<&get_curr_frame>(kGetCurrFrameParams, "The frame where the thread is stopped, or None."),
    XMethod<&get_thread_name>(kGetThreadNameParams, "The name of the thread's main function, or None."),
    XMethod<&is_botframe>(kIsBotframeParams, "1 when frame is the calling thread's bottom frame, else 0."),
    XMethod<&get_tracing>(kGetTracingParams, "1 once any thread is known, else 0."),
    XMethod<&acquire_dbgserver_mutex_fn>(kAcquireDbgserverMutexParams,
                                         "Takes the debug-server lock for the calling thread (recursive); 1 on "
                                         "success."),
    XMethod<&release_dbgserver_mutex_fn>(kReleaseDbgserverMutexParams,
                                         "Releases the calling thread's share of the debug-server lock."),
    XMethod<&dbgserver_mutex_held_fn>(kDbgserverMutexHeldParams,
                                      "1 when the calling thread holds the debug-server lock."),
    XMethod<&raise_exception>(kRaiseExceptionParams,
                              "Raises exc in that thread at its next event; None clears it."),
    XMethod<&get_current_tstate_id>(kGetCurrentTstateIdParams, "The calling thread's thread id."),
    XMethod<&get_thread_ident_for_tstate_id>(kGetThreadIdentForTstateIdParams,
                                             "The thread's identifier as thread.get_ident gives it, or None."),
    XMethod<&is_internal_frame_fn>(kIsInternalFrameParams, "1 when the frame runs the debugger's own code."),
    XMethod<&raised_by_signal_handler_fn>(kRaisedBySignalHandlerParams,
                                          "True when a frame of the traceback runs the code of one of the "
                                          "program's current signal handlers, else False."),
    XMethod<&fork_ok>(kForkOkParams, "The current process is the one to debug."),
    XMethod<&get_new_imports>(kGetNewImportsParams,
                              "Full paths of modules loaded or reloaded since the last call."),
    XMethod<&set_import_cb>(kSetImportCbParams,
                            "cb(module) is called for every imported module; None for no callback."),
    kXMethodsEnd,
};
