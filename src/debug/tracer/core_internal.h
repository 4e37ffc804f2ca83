// The tracing core: thread records, the per-event context and the operations
// the core's areas share (dispatch, stepping, frame trace functions, module
// tracking, sub-language frames, exceptions, starting and stopping, the
// break decision). Everything runs with the interpreter lock held.
#pragma once

#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include "debug/tracer/core.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/tracer_state.h"

// Stop event codes shared by the dispatcher and the decisions.
inline constexpr int kStopException = -1;
inline constexpr int kStopCall = 0;
inline constexpr int kStopLine = 1;
inline constexpr int kStopReturn = 2;

// Trace event kinds in the interpreter's numbering.
inline constexpr int kWhatCall = 0;
inline constexpr int kWhatException = 1;
inline constexpr int kWhatLine = 2;
inline constexpr int kWhatReturn = 3;

struct tThreadData {
  int tracing;
  int tstate_trace_function_set;
  Py_ssize_t tstate_id;
  long thread_id;
  int debug_thread_policy;
  PyObject* thread_name;
  PyObject* bot_frame;
  PyObject* stop_frame;
  PyObject* return_frame;
  PyObject* curr_frame;
  int step_over_lineno_start;
  int step_over_lineno_end;
  // The stop frame is off the thread's stack: it has returned (or yielded),
  // or was elsewhere when the command was given. An event in any frame may
  // then stop, so every frame carries the trace function until the next
  // stepping command.
  int stop_frame_left;
  // The stop frame is a generator's or coroutine's that has suspended (a
  // yield, an await that waits): it is off the stack but not done with,
  // and its next line, once it is resumed, is where the step ends. Events
  // elsewhere meanwhile do not stop.
  int stop_frame_suspended;
  PyObject* sub_language_marker;
  PyObject* sub_language_hook;
  int exiting_on_exception;
  PyObject* pending_exc;
  // The pending exception is the program's own, kept while the debugger's
  // code ran (KeepProgramError), not one the debugger set for the thread;
  // the traceback is its part that the program met (null: none).
  int pending_exc_kept;
  PyObject* pending_exc_traceback;
  int dbgserver_mutex_acquired_count;
  int removed_from_table;
  int need_f_trace_update;
  // Events of this thread being dispatched: while above 0 the record is
  // only marked when it leaves the table, and freed when the last one ends.
  int dispatch_depth;
};

struct tDispatchCtx {
  PyFrameObject* frame;
  int what;
  PyObject* arg;
  tThreadData* thread_data;
  int mutex_acquired;
  int stop_trace;
  int propagate_exception;
};

// ---- Small helpers over the binding ----

// errno of the traced program, kept across a trace event.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// Raises the recursion limit for the duration of a callback so that the
// debugger has room even when the traced code is near the limit.
class RecursionHeadroom {
 public:
  explicit RecursionHeadroom(int extra);
  ~RecursionHeadroom();
  RecursionHeadroom(const RecursionHeadroom&) = delete;
  RecursionHeadroom& operator=(const RecursionHeadroom&) = delete;

 private:
  int saved_ = -1;
};

// A frame object (null is none).
inline bool IsFrame(PyObject* o) { return o != nullptr && XPy_IsFrame(o); }
inline bool IsExactTuple(PyObject* o) { return o != nullptr && XPy_TYPE(o) == xpy.PyTuple_Type_ptr; }
// An exception of the program's raised while the debugger's code ran (a
// callback, a breakpoint's condition): a KeyboardInterrupt, or whatever one
// of the program's own signal handlers raised, the handler having run there
// because the signal came then. Taken from the error state and kept as the
// thread's pending exception, with the handler's part of its traceback,
// raised in the traced code where the program would have met it alone: as
// the event (or the import) ends, else at the thread's next event. True when
// the pending error was one (and is no longer pending); any other error is
// left pending.
bool KeepProgramError();
// KeepProgramError for an error that a handler of the program's raised for
// certain (nothing else ran since the error state was clear).
void KeepHandlerError();
// Whether one of the program's signal handlers raised the exception of that
// traceback, the debugger's code running (the check KeepProgramError makes):
// a signal came meanwhile, or one of its frames runs a current handler's
// code. Call with no error pending; it leaves none.
bool raised_by_signal_handler(PyObject* traceback);

// ---- The program's signals (signal_notes.cpp) ----

// Counts from now on the signals that come for a handler of the program's:
// those it handles now, and each it sets a handler for later (through the
// signal module's signal function). The calling thread is the one that
// runs the handlers.
void CountProgramSignals();
// In a forked child: the forking thread runs the handlers now.
void HandlingThreadForked();
// The debugger's code (a callback, a breakpoint's condition) begins in the
// calling thread. A signal come before has its handler run first, where the
// program was: what it raises is kept for the program. One that comes from
// now on lands in the debugger's code. True when a handler raised.
bool DebuggerCodeBegins();
// Whether a signal came for a handler of the program's since the debugger's
// code last began in the calling thread (the one that runs the handlers):
// its handler ran in the debugger's code.
bool SignalCameInDebuggerCode();
// Raises the thread's pending exception in the traced code (the caller
// returns the event's or the call's failure), and forgets it.
void raise_pending_exception(tThreadData* record);
// Forgets the thread's pending exception, if any.
void drop_pending_exception(tThreadData* record);
// At the end of an event or an import: an exception of the program's kept
// meanwhile is raised there, where the program was when it came (true; the
// caller fails). Exceptions the debugger set wait for the thread's next event.
bool raise_kept_program_error(tThreadData* record);
// A failed callback's error: one of the program's is kept for it (true),
// any other is logged under category and cleared (false).
bool DropCallbackError(const char* where, unsigned category = kLogInternalFailures);
// Reports and clears an error a callback left pending while succeeding
// (an interrupt is kept for the program).
void ClearStrayError(const char* where);
// idle_cb and quit_cb: their results are dropped, their failures logged and cleared.
void call_without_arguments(PyObject* callback, const char* name);

// ---- Clock (tracer_state) ----
uint64_t get_ticks();
uint64_t get_ticks_per_second();
uint64_t idle_period_ticks(float seconds);
void __tracer_fork_ok();
// The process id, kept current across fork without a system call per event.
void init_current_pid();
[[gnu::visibility("hidden")]] extern pid_t gCurrentPid;  // 0 until init_current_pid
inline pid_t current_pid() { return gCurrentPid != 0 ? gCurrentPid : getpid(); }

// ---- Threads ----
long get_thread_ident();
// Once 2.x has begun to end (its threads joined, its exit functions run:
// Py_IsInitialized() is 0), it tears its modules down, their globals set to
// None, while the threads it did not wait for still run: their code then
// fails on those globals and prints tracebacks. 3.x never gives such a
// thread the interpreter lock again, and the tracer does the same for one
// that comes to it then: it parks the thread for good, without the
// interpreter's locks. The thread that ends the interpreter goes on, and so
// does one that holds the debug-server lock (the ending thread may wait for
// it), until it lets go of it.
[[gnu::cold]] void park_thread_if_left_running();
inline void park_thread_if_interpreter_ending() {
  if (xpy.major_version == 2 && xpy.Py_IsInitialized() == 0) park_thread_if_left_running();
}
// A thread that 2.x may leave running as it ends (any but the one that
// started it). Such a thread keeps the native trace function when the tracer
// stops (at the program's exit), so that it still comes to the tracer then.
bool thread_may_outlive_interpreter(PyThreadState* tstate);
tThreadData* new_thread_data(PyThreadState* state);
void clear_thread_data(tThreadData* record);
void reinit_thread_data_for_tstate(tThreadData* record, PyThreadState* tstate);
void free_thread_data(tThreadData* record);
tThreadData* find_thread_data(CUt_HashTable* thread_hash, PyThreadState* state);
void remove_thread_data(CUt_HashTable* thread_hash, PyThreadState* state);
void init_thread_table(CUt_HashTable* thread_hash);
void clear_thread_table(CUt_HashTable* thread_hash);
tThreadData* get_other_thread_data(CUt_HashTable* thread_hash, PyThreadState* tstate);
// The record found last: most events come from the thread of the event
// before. Emptied whenever a record leaves the table.
struct tLastThreadRecord {
  PyThreadState* state = nullptr;
  tThreadData* record = nullptr;
};
[[gnu::visibility("hidden")]] extern tLastThreadRecord gLastThreadRecord;
// get_current_thread_data for the calling thread's state, already at hand.
inline tThreadData* get_thread_data_of_caller(CUt_HashTable* thread_hash, PyThreadState* state) {
  tThreadData* const record = state == gLastThreadRecord.state && thread_hash == &gSelf.thread_data
                                  ? gLastThreadRecord.record
                                  : get_other_thread_data(thread_hash, state);
  if (record != nullptr) record->thread_id = get_thread_state_thread_id(state);
  return record;
}
inline tThreadData* get_current_thread_data(CUt_HashTable* thread_hash) {
  return get_thread_data_of_caller(thread_hash, xpy.PyThreadState_Get());
}
// In a forked child, at once (the fork handler): only the forking thread
// lives on, so the other threads' records leave the table and the
// debug-server lock is free unless the forking thread holds it.
void forget_other_threads_after_fork();
// The records the above took out, released (their objects may run code).
void release_records_left_by_fork();
PyObject* id_for_tstate_ptr(PyThreadState* state);
PyThreadState* tstate_ptr_for_id(PyObject* id);
void* allocate_thread_mutex();
int acquire_thread_mutex(void* mutex, int wait_flag);
void release_thread_mutex(void* mutex);
int acquire_dbgserver_mutex(tThreadData* record);
void release_dbgserver_mutex(tThreadData* record);
int dbgserver_mutex_held(tThreadData* record);
int dispatch_ctx_acquire_mutex(tDispatchCtx* ctx);
// Keeps a record alive while its thread may wait for the debug-server lock
// (the interpreter lock is released then, and another thread may reset).
class RecordInUse {
 public:
  explicit RecordInUse(tThreadData* record) : record_(record) {
    if (record_ != nullptr) record_->dispatch_depth += 1;
  }
  // Freeing the record releases its objects, which may end the thread.
  ~RecordInUse() noexcept(false) {
    if (record_ == nullptr || !XPy_ThreadHoldsInterpreter()) return;
    record_->dispatch_depth -= 1;
    if (record_->removed_from_table && record_->dispatch_depth == 0 &&
        record_->dbgserver_mutex_acquired_count == 0)
      free_thread_data(record_);
  }
  RecordInUse(const RecordInUse&) = delete;
  RecordInUse& operator=(const RecordInUse&) = delete;

 private:
  tThreadData* record_;
};
// The calling thread's trace events off for a scope (its thread state's
// tracing counter raised): the code run then is the tracer's business.
class TraceEventsOff {
 public:
  explicit TraceEventsOff(PyThreadState* tstate) : tstate_(tstate) { increment_thread_state_tracing(tstate_); }
  ~TraceEventsOff() {
    if (XPy_ThreadHoldsInterpreter()) decrement_thread_state_tracing(tstate_);
  }
  TraceEventsOff(const TraceEventsOff&) = delete;
  TraceEventsOff& operator=(const TraceEventsOff&) = delete;

 private:
  PyThreadState* tstate_;
};
// A share of the debug-server lock taken for a scope (when `take`) and given
// back at its end, also when a C++ exception passes.
class ScopedLockShare {
 public:
  ScopedLockShare(tThreadData* record, bool take) : record_(record), held_(take && acquire_dbgserver_mutex(record)) {}
  ~ScopedLockShare() noexcept(false) {
    if (held_ && XPy_ThreadHoldsInterpreter()) release_dbgserver_mutex(record_);
  }
  ScopedLockShare(const ScopedLockShare&) = delete;
  ScopedLockShare& operator=(const ScopedLockShare&) = delete;
  bool held() const { return held_; }

 private:
  tThreadData* record_;
  bool held_;
};
// A breakpoint condition is the traced program's own code, which may start
// threads or wait for them: while it runs, its thread gives up the share of
// the debug-server lock that its event holds, so that other threads reach the
// debugger (and can stop) as they would while the program runs, and its own
// trace events are off, as they are while it holds the lock. The share is
// taken back, waiting for it, before the decision goes on.
class ProgramCodeRun {
 public:
  explicit ProgramCodeRun(tThreadData* record);
  // Waits for the lock share with the interpreter lock released: taking it
  // back may end the thread at shutdown.
  ~ProgramCodeRun() noexcept(false);
  ProgramCodeRun(const ProgramCodeRun&) = delete;
  ProgramCodeRun& operator=(const ProgramCodeRun&) = delete;

 private:
  tThreadData* record_;
  TraceEventsOff events_off_;
  bool set_aside_ = false;
};
int __should_debug_thread(tThreadData* record);
PyObject* __get_thread_name(PyFrameObject* frame);
int __is_threading_frame(PyFrameObject* frame);
int is_internal_frame(PyFrameObject* frame);
void compute_thread_name(tThreadData* record, PyFrameObject* frame);
// False when a call event in this frame certainly cannot name its thread
// (found without file names and without running Python code).
bool thread_name_may_be_set(PyFrameObject* frame);

// ---- Dispatch ----
int c_dispatch(PyObject* obj, PyFrameObject* frame, int what, PyObject* arg);
// The quiet call and return events test three process-wide answers as one
// flag: this is the debugged process, tracing is on, and no exception waits
// to be raised. Every change of the process id, the debugged process's id,
// gSelf.tracing or gSelf.pending_exc_count is followed by this.
void refresh_quiet_events_gate();
int immediate_return_from_line_event(PyFrameObject* frame);
int inner_dispatch(tDispatchCtx* ctx);
void set_native_trace_function(tThreadData* record);
void unset_native_trace_function(tThreadData* record);
// One event given to the trace function as (frame, event, arg): the tracer's
// trace function itself, or None when the event ends tracing in the frame.
// Null with an error set.
PyObject* dispatch_trace_call(PyObject* args);

// ---- Stepping ----
int __tracer_stop_here_without_mutex(tDispatchCtx* ctx, int stop_code);
// At the end of a return event: when the frame is the thread's stop frame,
// it is now off the stack, and every frame of the thread gets the trace
// function. -1 with the error pending when a frame could not get it.
int note_return_of_stop_frame(tThreadData* record, PyFrameObject* frame);
// Whether the frame, at its return event, is a generator's or coroutine's
// that suspends (a yield, or an await or yield from that waits) rather than
// one that finishes: 1, 0, or -1 with an error pending.
int frame_is_suspending(PyFrameObject* frame);

// ---- Frame trace functions ----
void install_tracer_into_frames(PyThreadState* tstate);
void remove_tracer_from_frames(PyThreadState* tstate);
int update_f_trace(PyFrameObject* frame, tThreadData* record);
int update_all_f_trace_in_thread(PyThreadState* tstate, tThreadData* record);

// ---- Module tracking ----
void __call_import_cb(PyObject* module);
int __tracer_top_level_call(PyFrameObject* frame);

// ---- Sub-language frames ----
void __tracer_load_pending_sub_language_hooks();
int __tracer_load_sub_language_frames(PyObject* hook);
void __tracer_sub_language_dispatch_call(tThreadData* record, PyFrameObject* frame);
void __tracer_sub_language_dispatch_return(tThreadData* record, PyFrameObject* frame);
int __tracer_sub_language_get_frame_category(tThreadData* record, PyFrameObject* frame);
Py_ssize_t __tracer_sub_language_in_impl(tThreadData* record, PyFrameObject* frame);
int __tracer_sub_language_stop_here(tDispatchCtx* ctx, PyFrameObject* frame, int stop_code);
void clear_sub_language_cache();

// ---- Exceptions ----
int dispatch_exception(tDispatchCtx* ctx, PyObject* exc_info);
int ignored_top_level_exception(PyFrameObject* frame, PyObject* exc_info);
int stop_at_exception_no_filters(tThreadData* record, PyFrameObject* frame, PyObject* exc_type);
int do_exception_callback_if_not_filtered(tThreadData* record, PyFrameObject* frame,
                                          PyObject* exc_info);
// 1 or 0 ends the return handler with that result; 2 goes on to its stop decision.
int dispatch_exception_return(tThreadData* record, PyFrameObject* frame);

// ---- Exception stop policy ----
void init_exc_data(tExcData* data);
void reset_exc_data(tExcData* data);
void __tracer_init_exception_filters(CUt_HashTable* table);
void __tracer_clear_exception_filters(CUt_HashTable* table);
int __tracer_exc_filtered_hack(const char* filename, int lineno);
tExcFilter* __tracer_exc_filtered(CUt_HashTable* table, tFileOpsData* file_ops,
                                  const char* filename, PyObject* location);
int set_frame_exc_info(tExcData* data, PyFrameObject* frame, PyObject* exc_info);
PyObject* find_frame_exc_info(tExcData* data, PyFrameObject* frame);
int forget_frame_exc_info(tExcData* data, PyFrameObject* frame);
int frame_prints_exc(tExcData* data, PyFrameObject* frame);
int parent_frame_prints_exc(tExcData* data, PyFrameObject* frame);
PyObject* __find_inner_frame(PyObject* traceback);

// ---- Starting and stopping ----
int __tracer_start_trace();
void __tracer_stop_trace();
int ensure_tstate_tracing_function(PyThreadState* tstate);
void update_eval_frame();
void tracer_set_use_eval_frame(int use);
void install_start_thread_hooks(int install);
int tracer_break_at_current_line(int obtain_mutex);

// ---- Break decision ----
int tracer_any_bps(tBpOpsData* tables, PyFrameObject* frame);
int tracer_maybe_break_here_without_mutex(tBpOpsData* tables, tThreadData* record,
                                          PyFrameObject* frame);
int __tracer_break_here(tBpOpsData* tables, int stop_code, tThreadData* record,
                        PyFrameObject* frame, int update_bps);
