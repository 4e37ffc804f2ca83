// Trace dispatch: the function the interpreter calls for every trace event
// of every traced thread, its Python-level twin, and the handlers of call,
// line and return events.
#include <cstring>

#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_guard.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// Calls a stop callback; a failure stops tracing in the thread, and the
// callback's error is logged and dropped rather than raised in the traced
// code. An interrupt is no failure of the callback's: it is kept for the
// program and tracing goes on.
bool call_stop_callback(PyObject* callback, PyObject* frame, PyObject* second = nullptr) {
  DebuggerCodeBegins();
  PyObject* result =
      second == nullptr ? do_one_arg_call(callback, frame) : do_two_arg_call(callback, frame, second);
  if (result == nullptr) return DropCallbackError("Stop callback");
  XPy_DECREF(result);
  ClearStrayError("stop callback");
  return true;
}

bool idle_due() {
  gSelf.idle_instruction_count += 1;
  return gSelf.idle_instruction_count > gSelf.idle_instruction_threshold &&
         get_ticks() >= gSelf.idle_time_threshold;
}

void run_idle_callback(tDispatchCtx* ctx) {
  if (gSelf.idling || gSelf.idle_period == 0) return;
  if (!idle_due() || !dispatch_ctx_acquire_mutex(ctx)) return;
  gSelf.idling = 1;
  do_dprintf(kLogCore, "Calling idle cb\n");
  call_without_arguments(gSelf.idle_cb, "idle_cb");
  gSelf.idling = 0;
  gSelf.idle_instruction_count = 0;
  gSelf.idle_time_threshold = get_ticks() + gSelf.idle_period;
}

int dispatch_call(tDispatchCtx* ctx) {
  if (!gSelf.tracing) return 0;
  PyFrameObject* frame = ctx->frame;
  if (!IsFrame(frame)) return 1;
  tThreadData* record = ctx->thread_data;
  PyObject* code = borrow_frame_code(frame);
  if (dlog_enabled(kLogCore)) {
    const char* name = code != nullptr ? _pystring_to_c_string(borrow_code_name(code)) : nullptr;
    do_dprintf(kLogCore, "in call: name = %s, lineno = %d, locals = %p, globals = %p, thread = %ld\n",
               name != nullptr ? name : "<null>", code != nullptr ? get_code_firstlineno(code) : -1,
               static_cast<void*>(borrow_frame_locals(frame)),
               static_cast<void*>(borrow_frame_globals(frame)), get_thread_ident());
    if (xpy.PyErr_Occurred()) xpy.PyErr_Clear();
  }
  if (record->thread_name == nullptr) compute_thread_name(record, frame);

  PyObject* globals = borrow_frame_globals(frame);
  if (borrow_frame_locals(frame) == globals) {
    if (__tracer_top_level_call(frame) != 0) {
      do_dprintf(kLogCore, "Exiting dispatch_call on error in __tracer_top_level_call\n");
      return -1;
    }
  } else if (code != nullptr && LookupCOPathname(&gSelf.co_pathname_table, code) == nullptr) {
    if (xpy.PyErr_Occurred()) return -1;
    if (__resolve_module_full_path(&gSelf.co_pathname_table, globals, borrow_code_filename(code),
                                   code, 0) == nullptr)
      xpy.PyErr_Clear();
  }

  if (record->bot_frame == xpy.Py_None) XPy_Replace(record->bot_frame, frame);

  if (gSelf.sub_language_pending_hooks != nullptr) __tracer_load_pending_sub_language_hooks();
  __tracer_sub_language_dispatch_call(record, frame);
  if (record->sub_language_hook != nullptr && gSelf.tracing &&
      __tracer_sub_language_stop_here(ctx, frame, kStopCall)) {
    if (!call_stop_callback(gSelf.line_cb, frame)) return 0;
  }

  if (borrow_thread_state_traceobj(xpy.PyThreadState_Get()) == gSelf.trace_function &&
      update_f_trace(frame, record) == -1) {
    xpy.PyErr_Clear();
    return 0;
  }
  return 1;
}

int dispatch_line_without_mutex(tDispatchCtx* ctx) {
  if (!gSelf.tracing) return 0;
  PyFrameObject* frame = ctx->frame;
  if (!IsFrame(frame)) return 1;
  tThreadData* record = ctx->thread_data;
  // The debugger's work must not disturb an exception the traced code is handling.
  XPySavedError keep_error;
  if (dlog_enabled(kLogCore))
    do_dprintf(kLogCore, "in dispatch_line: file=%s, lineno=%d\n",
               dprint_check_str(__tracer_get_full_path(&gSelf.co_pathname_table, frame)),
               get_frame_lineno(frame));
  if (!__tracer_stop_here_without_mutex(ctx, kStopLine)) {
    if (!tracer_maybe_break_here_without_mutex(&gSelf.bp_ops_data, record, frame)) return 1;
    if (!dispatch_ctx_acquire_mutex(ctx)) return 1;
    if (!__tracer_break_here(&gSelf.bp_ops_data, kStopLine, record, frame, 1)) return 1;
    do_dprintf(kLogCore, "Stopping here for breakpoint\n");
  }
  if (!dispatch_ctx_acquire_mutex(ctx)) return 1;
  return call_stop_callback(gSelf.line_cb, frame) ? 1 : 0;
}

int dispatch_return(tDispatchCtx* ctx) {
  if (!gSelf.tracing) return 0;
  PyFrameObject* frame = ctx->frame;
  tThreadData* record = ctx->thread_data;
  PyObject* result = ctx->arg;
  if (result == nullptr) {
    const int outcome = dispatch_exception_return(record, frame);
    if (outcome != 2) return outcome;
  }

  // A stepped generator or coroutine that suspends has not returned: no
  // stop, and the step ends at its next line once it is resumed. A frame
  // left by an exception has ended, even one thrown in at a yield.
  int suspending = 0;
  if (result != nullptr && (frame == record->stop_frame || frame == record->return_frame)) {
    suspending = frame_is_suspending(frame);
    if (suspending == -1) return -1;
  }
  if (frame == record->stop_frame) record->stop_frame_suspended = suspending;
  bool stop = false;
  if (suspending) {
    do_dprintf(kLogCore, "Not stopping at a suspension of the stepped frame\n");
  } else if (__tracer_sub_language_get_frame_category(record, frame) == -1) {
    if (frame == record->return_frame) {
      do_dprintf(kLogCore, "Stopping here because frame is return_frame\n");
      stop = true;
    } else if (__tracer_stop_here_without_mutex(ctx, kStopReturn)) {
      do_dprintf(kLogCore, "Stopping here on other stopping point\n");
      stop = true;
    }
  } else {
    stop = __tracer_stop_here_without_mutex(ctx, kStopReturn);
  }

  if (stop) {
    if (!call_stop_callback(gSelf.return_cb, frame, result != nullptr ? result : xpy.Py_None)) {
      forget_frame_exc_info(&gSelf.exc_data, frame);
      __tracer_sub_language_dispatch_return(record, frame);
      return 0;
    }
  } else if (frame == record->bot_frame) {
    XPy_Replace(record->bot_frame, xpy.Py_None);
    if (gSelf.autoquit && !gSelf.exc_data.to_be_ignored) call_without_arguments(gSelf.quit_cb, "quit_cb");
    gSelf.exc_data.to_be_ignored = 0;
    record->debug_thread_policy = -1;
    if (borrow_frame_trace(frame) == nullptr && !gSelf.tracing) return 1;
  }
  // Also after a stop whose command made this frame the stop frame.
  const int noted = suspending ? 0 : note_return_of_stop_frame(record, frame);
  {
    const XPySavedError keep_error;  // a failure above, past the bookkeeping
    forget_frame_exc_info(&gSelf.exc_data, frame);
    __tracer_sub_language_dispatch_return(record, frame);
  }
  return noted == -1 ? -1 : 1;
}

// ---- Quiet events ----
//
// Most events of a running program change nothing: line events in frames
// without the tracer's trace function, and call and return events where no
// stop is possible and nothing is to be registered (a call event at most
// decides the new frame's trace function). The native trace function answers
// these itself, ahead of the dispatcher's own steps (errno kept, the event's
// context, the record kept in use). A quiet event runs no Python code, calls
// nothing that can fail or change errno, and never lets go of the
// interpreter lock, so while the debug-server lock is free nobody can see it
// taken for the event, the recursion limit raised or the thread's current
// frame moved. Each test checks every condition under which the dispatcher
// would do more and changes nothing when it declines; the event then takes
// the dispatcher's road from its start.
//
// The interpreter hands the native trace function its own frame objects
// only: their fields are read in place, without a type test.

// A field of an object known to be a frame.
PyObject* frame_field(PyFrameObject* frame, Py_ssize_t offset) { return XPy_FieldAt<PyObject*>(frame, offset); }

// Whether events count toward the idle callback (the period first: it is
// most often 0).
[[gnu::always_inline]] inline bool counts_idle() { return gSelf.idle_period != 0 && gSelf.tracing == 1 && !gSelf.idling; }

// Whether the idle callback would be due at this event (counting it).
bool idle_due_at_next_event() {
  return gSelf.idle_instruction_count + 1 > gSelf.idle_instruction_threshold &&
         get_ticks() >= gSelf.idle_time_threshold;
}

// The line-event test's answer "skip" (skip_line_event, below) when it can
// be given at once: no thread is marked for a trace-function refresh, the
// frame has no trace function, no exception waits to be raised, no thread
// holds the lock, and the event does not bring the idle callback's clock
// check (the test itself reads the clock then).
bool line_event_is_quiet(PyFrameObject* frame) {
  if (gSelf.thread_f_trace_update_count != 0 || gSelf.pending_exc_count != 0 || gSelf.mutex_thread_id != -1)
    return false;
  if (frame_field(frame, xpy.frame_offsets.trace) != nullptr) return false;
  if (!counts_idle()) return true;
  if (gSelf.idle_instruction_count + 1 > gSelf.idle_instruction_threshold) return false;
  gSelf.idle_instruction_count += 1;
  return true;
}

// See refresh_quiet_events_gate.
bool gQuietEventsGate = false;

// Nothing process-wide sends the event down the dispatcher's road: this is
// the debugged process, tracing is on, no exception waits to be raised (the
// gate), no thread holds the lock (so none is stopped and the event is not
// the debugger's own) and the log does not want the event's lines.
[[gnu::always_inline]] inline bool process_allows_quiet_event() {
  return gQuietEventsGate && gSelf.mutex_thread_id == -1 && !dlog_enabled(kLogCore | kLogBreakpoints);
}

// The calling thread's record when the dispatcher would make callbacks for
// it (the lock's checks and its thread policy) and no sub-language hook is
// active in it; null otherwise. Only the record of the event before is
// looked at: any other thread takes the dispatcher's road, which finds its
// record and makes it the one of the event before. That record is in the
// table under this thread state (a record leaving the table empties
// gLastThreadRecord), so the lock's tests of the record's thread state and
// of its removal hold already, and its thread id is the thread state's
// (which does not change while the state lives).
[[gnu::always_inline]] inline const tThreadData* record_for_quiet_event(PyThreadState* tstate) {
  if (tstate != gLastThreadRecord.state) return nullptr;
  const tThreadData* const record = gLastThreadRecord.record;
  if (record->tracing != 1 || record->sub_language_hook != nullptr) return nullptr;
  if (gSelf.debug_thread_cb != nullptr && record->debug_thread_policy != 1) return nullptr;
  return record;
}

// The frame's trace function by the frame-trace rule, when it can be told
// from cached answers (the any-breakpoints flag of the code's entry); false
// when it cannot.
bool cached_frame_trace(PyFrameObject* frame, const tThreadData* record, PyObject* entry, PyObject** trace) {
  PyObject* const stop_frame = record->stop_frame;
  if (stop_frame != nullptr && (frame == stop_frame || stop_frame == xpy.Py_None || record->stop_frame_left)) {
    *trace = gSelf.trace_function;
    return true;
  }
  if (gSelf.bp_ops_data.userbps.numEntries == 0) {
    *trace = nullptr;
    return true;
  }
  PyObject* const flag = BorrowCOEntryFlag(entry);
  if (flag != xpy.Py_True && flag != xpy.Py_False) return false;
  *trace = flag == xpy.Py_True ? gSelf.trace_function : nullptr;
  return true;
}

// The call handler's road when the thread has its bottom frame and its name
// (or cannot get one here), the code is not module-level and has its
// pathname, and no sub-language is in play: only the frame's trace function
// is decided.
bool call_is_quiet(PyFrameObject* frame, const tThreadData* record, PyThreadState* tstate) {
  if (record->bot_frame == xpy.Py_None) return false;
  if (record->thread_name == nullptr && thread_name_may_be_set(frame)) return false;
  // Hooks waiting to be loaded, or markers to look for: only once a hook has been registered.
  if (gSelf.sub_language_hooks != 0 &&
      (gSelf.sub_language_pending_hooks != nullptr || gSelf.sub_language_markers != nullptr))
    return false;
  const XPyFrameOffsets& fields = xpy.frame_offsets;
  if (frame_field(frame, fields.locals) == frame_field(frame, fields.globals)) return false;
  PyObject* const code = frame_field(frame, fields.code);
  const tCOEntryCacheSlot& cached = COEntryCacheSlotFor(code);
  if (cached.code != code) return false;
  // A cached code object has its entry, whose items are always objects.
  PyObject* const entry = cached.entry;
  if (BorrowCOEntryPathname(entry) == xpy.Py_None) return false;
  if (borrow_thread_state_traceobj(tstate) != gSelf.trace_function) return true;
  PyObject* trace = nullptr;
  if (!cached_frame_trace(frame, record, entry, &trace)) return false;
  PyObject* const current = frame_field(frame, fields.trace);
  if (current == trace) return true;
  // Releasing a trace function of other code could run its finaliser.
  if (current != nullptr && current != gSelf.trace_function) return false;
  set_frame_trace(frame, trace);
  return true;
}

// The return handler's road when the frame returns a value, no stepping is
// under way and the frame is neither the bottom frame nor holds exception
// records: nothing happens.
bool return_is_quiet(PyFrameObject* frame, const tThreadData* record) {
  return record->stop_frame == nullptr && frame != record->return_frame && frame != record->bot_frame &&
         gSelf.exc_data.exc_info_for_frame == nullptr && record->sub_language_marker == nullptr;
}

// The steps every quiet call or return event shares: the process and the
// calling thread's record allow it, `is_quiet(record, tstate)` decides the
// rest. The event is counted as the dispatcher counts it. The thread state
// is asked for once the process-wide tests have passed, so that little has
// to be kept across that call.
template <typename EventTest>
bool handled_quietly(EventTest is_quiet) {
  if (!process_allows_quiet_event() || (counts_idle() && idle_due_at_next_event())) return false;
  PyThreadState* const tstate = xpy._PyThreadState_UncheckedGet();  // the interpreter calls with one
  const tThreadData* const record = record_for_quiet_event(tstate);
  if (record == nullptr || !is_quiet(record, tstate)) return false;
  gSelf.stat_instructions += 1;
  if (counts_idle()) gSelf.idle_instruction_count += 1;
  return true;
}

// inner_dispatch, whatever it throws: a C++ exception becomes the event's
// error, raised in the traced code, and the event's steps after it (the
// thread's current frame put back, the lock released) still run. A forced
// unwind (the thread ending at shutdown) passes and leaves them as they are.
void inner_dispatch_to_the_end(tDispatchCtx* ctx) {
  try {
    inner_dispatch(ctx);
  }
  VORN_PASS_FORCED_UNWIND
  catch (...) {
    XPy_SetErrorFromCppException();
    do_dprintf(kLogInternalFailures, "Internal failure in dispatch\n");
    ctx->propagate_exception = 1;
  }
}

// Once the tracer has stopped (at the program's end), a thread that 2.x may
// leave running as it ends keeps the native trace function, so that it still
// comes to the tracer, to be parked, if it runs on into the interpreter's
// end. Its events have nothing else to do then: its frames lost their trace
// function as the tracer stopped.
bool kept_for_interpreter_end(PyThreadState* tstate) {
  return !gSelf.tracing && thread_may_outlive_interpreter(tstate);
}

// Steps shared by both ways into the dispatcher, after the line-event fast
// path. Returns -1 when an error must be raised in the traced code.
int dispatch_event(tDispatchCtx* ctx) {
  if (current_pid() != gSelf.pid) return 0;
  PyThreadState* const tstate = xpy.PyThreadState_Get();
  if (gSelf.pending_exc_count == 0 && kept_for_interpreter_end(tstate)) return 0;
  tThreadData* record = get_thread_data_of_caller(&gSelf.thread_data, tstate);
  if (record == nullptr) {
    xpy.PyErr_Clear();
    return 0;
  }
  ctx->thread_data = record;
  const RecordInUse in_use(record);
  if (gSelf.pending_exc_count != 0 && record->pending_exc != nullptr) {
    raise_pending_exception(record);
    return -1;
  }
  if (record->thread_id == gSelf.mutex_thread_id) {
    do_dprintf(kLogCore, "recursive c_dispatch\n");
    return 0;
  }
  if (!gSelf.debug_all_threads && gSelf.mutex_thread_id != -1) {
    do_dprintf(kLogCore, "ignoring thread in c_dispatch\n");
    return 0;
  }
  if (gSelf.debug_thread_cb != nullptr && __should_debug_thread(record) == 0) {
    do_dprintf(kLogCore, "ignore thread by policy\n");
    return 0;
  }

  PyObject* saved_curr_frame = record->curr_frame;  // the reference moves here
  record->curr_frame = ctx->frame;
  XPy_INCREF(ctx->frame);
  {
    RecursionHeadroom headroom(50);
    inner_dispatch_to_the_end(ctx);
  }
  if (ctx->stop_trace || !gSelf.tracing) {
    remove_tracer_from_frames(tstate);
    if (record->tstate_trace_function_set && !kept_for_interpreter_end(tstate)) unset_native_trace_function(record);
  }
  PyObject* event_frame = record->curr_frame;
  record->curr_frame = saved_curr_frame;
  if (event_frame != nullptr) XPy_DECREF(event_frame);
  if (ctx->mutex_acquired) release_dbgserver_mutex(record);
  if (ctx->propagate_exception) return xpy.PyErr_Occurred() ? -1 : 0;
  return raise_kept_program_error(record) ? -1 : 0;
}

// dispatch_event, for a thread that 2.x may leave running as it ends: one
// that comes once the interpreter has begun to end is parked before the
// tracer runs anything for it, and one whose event outlasted that beginning
// (its callbacks let go of the interpreter lock) before it goes back to the
// program.
int dispatch_event_unless_ending(tDispatchCtx* ctx) {
  park_thread_if_interpreter_ending();
  const int result = dispatch_event(ctx);
  park_thread_if_interpreter_ending();
  return result;
}

int what_from_event_name(const char* event) {
  switch (event != nullptr ? event[0] : '\0') {
    case 'c': return kWhatCall;
    case 'e': return kWhatException;
    case 'l': return kWhatLine;
    case 'r': return kWhatReturn;
    default: return -1;
  }
}

// The dispatcher's road, out of line: the quiet tests end in a jump to it.
// Every function on the way has the trace function's own signature, so that
// the jump passes the interpreter's arguments on as they came.
[[gnu::noinline]] int dispatch_not_quiet(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg) {
  return XPyGuard<c_dispatch>(obj, frame, what, arg);
}

// One function per kind of event, so that the line events' test stays free
// of the others' register saves.
int line_event(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg) {
  return line_event_is_quiet(frame) ? 0 : dispatch_not_quiet(obj, frame, what, arg);
}

[[gnu::noinline]] int call_event(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg) {
  const auto quiet = [frame](const tThreadData* record, PyThreadState* tstate) {
    return call_is_quiet(frame, record, tstate);
  };
  return handled_quietly(quiet) ? 0 : dispatch_not_quiet(obj, frame, what, arg);
}

// A return event without a value (the frame left by an exception) is never quiet.
[[gnu::noinline]] int return_event(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg) {
  const auto quiet = [frame](const tThreadData* record, PyThreadState*) { return return_is_quiet(frame, record); };
  return arg != nullptr && handled_quietly(quiet) ? 0 : dispatch_not_quiet(obj, frame, what, arg);
}

// What the interpreter calls: quiet events are answered here, every other
// goes on to c_dispatch through its guard.
int native_trace_function(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg) {
  switch (what) {
    case kWhatLine: return line_event(obj, frame, what, arg);
    case kWhatCall: return call_event(obj, frame, what, arg);
    case kWhatReturn: return return_event(obj, frame, what, arg);
    default: return dispatch_not_quiet(obj, frame, what, arg);
  }
}
constexpr auto kNativeTraceFunction = XPyGuard<native_trace_function>;

}  // namespace

void refresh_quiet_events_gate() {
  gQuietEventsGate = gCurrentPid == gSelf.pid && gSelf.tracing == 1 && gSelf.pending_exc_count == 0;
}

void set_native_trace_function(tThreadData* record) {
  xpy.PyEval_SetTrace(kNativeTraceFunction, gSelf.trace_function);
  if (record != nullptr) record->tstate_trace_function_set = 1;
}

void unset_native_trace_function(tThreadData* record) {
  xpy.PyEval_SetTrace(nullptr, nullptr);
  if (record != nullptr) record->tstate_trace_function_set = 0;
}

namespace {

// The first thing the line-event test does, out of line: gives the frames of
// this thread their trace function again after a breakpoint change.
int refresh_frames_if_marked() {
  PyThreadState* tstate = xpy.PyThreadState_Get();
  tThreadData* record = find_thread_data(&gSelf.thread_data, tstate);
  if (record == nullptr || !record->need_f_trace_update || record->removed_from_table) return 0;
  int failed;
  {
    RecursionHeadroom headroom(50);
    failed = update_all_f_trace_in_thread(tstate, record);
  }
  gSelf.thread_f_trace_update_count -= 1;
  return failed && xpy.PyErr_Occurred() ? -1 : 0;
}

inline int skip_line_event(PyFrameObject* frame) {
  if (gSelf.thread_f_trace_update_count != 0 && refresh_frames_if_marked() == -1) return -1;
  if (borrow_frame_trace(frame) != nullptr || gSelf.pending_exc_count != 0) return 0;
  if (gSelf.tracing == 1 && !gSelf.idling && gSelf.idle_period != 0 && idle_due()) return 0;
  return gSelf.mutex_thread_id == -1 ? 1 : 0;
}

}  // namespace

int immediate_return_from_line_event(PyFrameObject* frame) { return skip_line_event(frame); }

int c_dispatch(PyObject*, PyFrameObject* frame, int what, PyObject* arg) {
  if (what == kWhatLine) {
    const int skip = skip_line_event(frame);
    if (skip == -1) return -1;
    if (skip == 1) return 0;
  }
  tDispatchCtx ctx{frame, what, arg, nullptr, 0, 0, 0};
  ErrnoKeeper keep_errno;
  return dispatch_event_unless_ending(&ctx);
}

int inner_dispatch(tDispatchCtx* ctx) {
  gSelf.stat_instructions += 1;
  if (!gSelf.tracing) {
    do_dprintf(kLogCore, "IDLE STOPPED TRACER\n");
    ctx->stop_trace = 1;
    return 0;
  }
  run_idle_callback(ctx);

  int result = 1;
  const char* stopped = nullptr;
  switch (ctx->what) {
    case kWhatCall:
      if (dispatch_ctx_acquire_mutex(ctx)) result = dispatch_call(ctx);
      stopped = "TRACER CALL STOPPED TRACER\n";
      break;
    case kWhatException:
      if (dispatch_ctx_acquire_mutex(ctx)) result = dispatch_exception(ctx, ctx->arg);
      stopped = "TRACER EXC STOPPED TRACER\n";
      break;
    case kWhatLine:
      result = dispatch_line_without_mutex(ctx);
      stopped = "TRACER LINE STOPPED TRACER\n";
      break;
    case kWhatReturn:
      if (dispatch_ctx_acquire_mutex(ctx)) result = dispatch_return(ctx);
      stopped = "TRACER RETURN STOPPED TRACER\n";
      break;
    default:
      return 0;
  }
  if (result == 0) {
    do_dprintf(kLogCore, "%s", stopped);
    ctx->stop_trace = 1;
  } else if (result == -1) {
    do_dprintf(kLogCore, "PROPAGATING EXCEPTION INTO USER CODE\n");
    ctx->propagate_exception = 1;
  }
  return 0;
}

namespace {

constexpr XParams kTraceDispatchParams{"trace_dispatch", {"frame", "event", "arg"}, "OOO", XErrorName::kNone};

}  // namespace

PyObject* dispatch_trace_call(PyObject* args) {
  PyObject* frame = nullptr;
  PyObject* event = nullptr;
  PyObject* arg = nullptr;
  if (!kTraceDispatchParams.Parse(args, &frame, &event, &arg)) return nullptr;
  const char* event_name = _pystring_to_c_string(event);
  if (event_name == nullptr) xpy.PyErr_Clear();
  const int what = what_from_event_name(event_name);
  ErrnoKeeper keep_errno;
  bool failed = false;
  if (what == kWhatLine) {
    const int skip = immediate_return_from_line_event(frame);
    if (skip == -1) failed = true;
    if (skip == 0) {
      tDispatchCtx ctx{frame, what, arg, nullptr, 0, 0, 0};
      failed = dispatch_event_unless_ending(&ctx) == -1;
    }
  } else if (what != -1) {
    tDispatchCtx ctx{frame, what, arg, nullptr, 0, 0, 0};
    failed = dispatch_event_unless_ending(&ctx) == -1;
  }
  if (failed) {
    if (xpy.PyErr_Occurred()) return nullptr;
    return XPy_NewNone();
  }
  if (borrow_thread_state_traceobj(xpy.PyThreadState_Get()) == gSelf.trace_function)
    xpy.PyEval_SetTrace(kNativeTraceFunction, gSelf.trace_function);
  return XPy_NewRef(gSelf.trace_function);
}

namespace {

PyObject* trace_dispatch(PyObject*, PyObject* args) {
  if (gSelf.trace_function == nullptr) return XPy_NewNone();
  return dispatch_trace_call(args);
}

}  // namespace

const XPyMethodDef kDispatchRows[] = {
    XMethod<&trace_dispatch>(kTraceDispatchParams,
                             "The tracer's trace function, as frames hold it: handles one trace event and returns "
                             "itself, or None once tracing has ended."),
    kXMethodsEnd,
};
