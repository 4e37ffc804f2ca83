// Stepping and run control: the commands a stopped thread is given, and the
// stop rule the dispatcher asks at every event.
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// A stop decided by stepping still counts as a visit of a breakpoint on
// that line. Only line events count, and always for the event's own frame:
// a line is then counted once however the stop came about.
void count_breakpoint_visit(tDispatchCtx* ctx, int stop_code) {
  if (stop_code != kStopLine || !dispatch_ctx_acquire_mutex(ctx)) return;
  __tracer_break_here(&gSelf.bp_ops_data, stop_code, ctx->thread_data, ctx->frame, 1);
}

bool outside_line_range(const tThreadData* record, PyFrameObject* frame) {
  if (record->step_over_lineno_start == -1 && record->step_over_lineno_end == -1) return true;
  const int line = get_frame_lineno(frame);
  return line < record->step_over_lineno_start || line > record->step_over_lineno_end;
}

// Whether the event's frame is below the stop frame on the stack (0), or the
// stop frame is no longer between it and the bottom frame (1). A suspended
// stop frame is not left behind: the step ends when it is resumed.
int stop_frame_left_behind(const tThreadData* record, PyFrameObject* frame) {
  if (record->stop_frame_suspended) return 0;
  for (PyFrameObject* f = frame; f != nullptr; f = frame_back(f)) {
    if (f == record->stop_frame) return 0;
    if (f == record->bot_frame) {
      do_dprintf(kLogCore, "Stopping because bot_frame is found before the stop frame\n");
      return 1;
    }
  }
  return 0;
}

struct StepState {
  PyObject* stop_frame;    // nullptr: run freely
  PyObject* return_frame;  // None: no return stop
  int first_line;
  int last_line;
};

// Whether target is the thread's current frame or one of its callers.
bool on_current_stack(const tThreadData* record, PyObject* target) {
  if (!IsFrame(record->curr_frame)) return false;
  for (PyFrameObject* f = record->curr_frame; f != nullptr; f = frame_back(f)) {
    if (f == target) return true;
  }
  return false;
}

void set_step_state(tThreadData* record, const StepState& state) {
  XPy_Replace(record->stop_frame, state.stop_frame);
  XPy_Replace(record->return_frame, state.return_frame);
  record->step_over_lineno_start = state.first_line;
  record->step_over_lineno_end = state.last_line;
  record->stop_frame_suspended = 0;
  // A stop frame away from the stack (step_out_to_frame, a sub-language's
  // step-out frame) lets the next event of any frame stop.
  record->stop_frame_left = state.stop_frame != nullptr && state.stop_frame != xpy.Py_None &&
                            !on_current_stack(record, state.stop_frame);
}

tThreadData* calling_thread_record() { return get_current_thread_data(&gSelf.thread_data); }

// Every command ends by recomputing the trace functions of the thread's frames.
PyObject* refresh_frames(tThreadData* record) {
  if (update_all_f_trace_in_thread(xpy.PyThreadState_Get(), record) != 0) {
    if (!xpy.PyErr_Occurred())
      xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Failed to set update_all_f_ftrace_in_thread");
    return nullptr;
  }
  return XPy_NewNone();
}

int current_line(PyObject* frame) { return IsFrame(frame) ? get_frame_lineno(frame) : -1; }

}  // namespace

int __tracer_stop_here_without_mutex(tDispatchCtx* ctx, int stop_code) {
  if (gSelf.import_cb_active) {
    do_dprintf(kLogCore, "Not stopping here because import callback is active\n");
    return 0;
  }
  if (!gSelf.tracing) {
    do_dprintf(kLogCore, "Not stopping here because no longer tracing\n");
    return 0;
  }
  tThreadData* record = ctx->thread_data;
  if (record == nullptr) {
    do_dprintf(kLogCore, "ERROR: UNEXPECTED thread_data == NULL (while still tracing)!\n");
    return 0;
  }
  PyFrameObject* frame = ctx->frame;
  if (record->sub_language_hook != nullptr) {
    if (!dispatch_ctx_acquire_mutex(ctx)) return 0;
    if (gSelf.tracing && record->sub_language_hook != nullptr &&
        __tracer_sub_language_stop_here(ctx, frame, stop_code)) {
      do_dprintf(kLogCore, "Stopping here for sub-language\n");
      return 1;
    }
    if (record->sub_language_hook != nullptr && __tracer_sub_language_in_impl(record, frame) != 0)
      return 0;
  }
  if (record->stop_frame == nullptr) {
    do_dprintf(kLogCore, "Not stopping here because stop_frame == NULL\n");
    return 0;
  }
  if (record->stop_frame == xpy.Py_None) {
    do_dprintf(kLogCore, "Stopping here because stop_frame == None\n");
  } else if (frame == record->stop_frame) {
    if (!outside_line_range(record, frame)) return 0;
    do_dprintf(kLogCore, "Stopping here because stop_frame == current frame\n");
  } else if (!stop_frame_left_behind(record, frame)) {
    return 0;
  }
  count_breakpoint_visit(ctx, stop_code);
  return 1;
}

// The stop rule lets an event stop once the stop frame is gone, wherever
// the event is. Until then only the stop frame and the frames with
// breakpoints carry the trace function; from now on every frame does, the
// callers that are on the stack already and the frames called later
// (update_f_trace), so that none of their line events is skipped. A frame
// that could not be given its trace function (the interpreter out of
// memory) fails the event, as a line event's refresh does: -1 with the
// error pending.
int note_return_of_stop_frame(tThreadData* record, PyFrameObject* frame) {
  if (frame != record->stop_frame || record->stop_frame_left) return 0;
  record->stop_frame_left = 1;
  if (update_all_f_trace_in_thread(xpy.PyThreadState_Get(), record) != 0 && xpy.PyErr_Occurred()) return -1;
  return 0;
}

namespace {

// Code flags of the functions whose frames can suspend: generators,
// coroutines (also those of types.coroutine) and asynchronous generators.
constexpr Py_ssize_t kSuspendingCodeFlags = 0x20 | 0x80 | 0x100 | 0x200;
// The opcodes a frame suspends at, the same from 2.7 to 3.10 (yield from
// and await wait at YIELD_FROM from 3.3 on, the frame's last instruction
// then being the one before it).
constexpr unsigned char kYieldValue = 86;
constexpr unsigned char kYieldFrom = 72;
constexpr unsigned char kReturnValue = 83;

// A whole-number attribute of an object; -1 with an error pending when it fails.
Py_ssize_t whole_attribute(PyObject* object, const char* name) {
  const XPyRef value(xpy.PyObject_GetAttrString(object, name));
  return value ? XPy_AsSsize_t(value.get()) : -1;
}

}  // namespace

int frame_is_suspending(PyFrameObject* frame) {
  PyObject* const code = borrow_frame_code(frame);
  if (code == nullptr) return 0;
  const Py_ssize_t flags = whole_attribute(code, "co_flags");
  if (flags == -1) return xpy.PyErr_Occurred() ? -1 : 0;
  if ((flags & kSuspendingCodeFlags) == 0) return 0;
  const Py_ssize_t at = whole_attribute(frame, "f_lasti");
  if (at == -1 && xpy.PyErr_Occurred()) return -1;
  const XPyRef ops(xpy.PyObject_GetAttrString(code, "co_code"));
  if (!ops) return -1;
  const Py_ssize_t size = xpy.PyBytes_Size(ops.get());
  const char* const bytes = xpy.PyBytes_AsString(ops.get());
  if (size < 0 || bytes == nullptr) return -1;
  if (at < 0 || at >= size) return 0;
  const auto op = static_cast<unsigned char>(bytes[at]);
  if (op == kYieldValue) return 1;
  if (op == kReturnValue || xpy.major_version < 3) return 0;
  const Py_ssize_t next = at + 2;  // word code
  return next < size && static_cast<unsigned char>(bytes[next]) == kYieldFrom ? 1 : 0;
}

// ---- Module functions ----

namespace {

constexpr XParams<0> kStopParams{"stop"};

PyObject* tracer_stop(PyObject*, PyObject*) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  XPy_Replace(record->stop_frame, xpy.Py_None);
  record->step_over_lineno_start = record->step_over_lineno_end = -1;
  record->stop_frame_left = 0;
  record->stop_frame_suspended = 0;
  return refresh_frames(record);
}

constexpr XParams<0> kContinueRunParams{"continue_run"};

PyObject* tracer_continue_run(PyObject*, PyObject*) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  set_step_state(record, {nullptr, xpy.Py_None, -1, -1});
  return refresh_frames(record);
}

constexpr XParams<0> kStepIntoParams{"step_into"};

PyObject* tracer_step_into(PyObject*, PyObject*) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  set_step_state(record, {xpy.Py_None, xpy.Py_None, -1, -1});
  return refresh_frames(record);
}

constexpr XParams<0> kStepOverParams{"step_over"};

PyObject* tracer_step_over(PyObject*, PyObject*) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  set_step_state(record, {record->curr_frame, record->curr_frame, -1, -1});
  return refresh_frames(record);
}

constexpr XParams<0> kStepOverLineParams{"step_over_line"};

PyObject* tracer_step_over_line(PyObject*, PyObject*) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  const int line = current_line(record->curr_frame);
  set_step_state(record, {record->curr_frame, record->curr_frame, line, line});
  return refresh_frames(record);
}

constexpr XParams kStepOverLineRangeParams{"step_over_line_range", {"first", "last"}, "ii", XErrorName::kNone};

PyObject* tracer_step_over_line_range(PyObject*, PyObject* args) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  int first = 0;
  int last = 0;
  if (!kStepOverLineRangeParams.Parse(args, &first, &last)) return nullptr;
  set_step_state(record, {record->curr_frame, record->curr_frame, first, last});
  return refresh_frames(record);
}

constexpr XParams<0> kStepOutParams{"step_out"};

PyObject* tracer_step_out(PyObject*, PyObject*) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  XPyRef target;
  if (record->sub_language_hook != nullptr) {
    target.reset(xpy.PyObject_CallMethod(record->sub_language_hook, "_GetStepOutFrame", "O",
                                         record->curr_frame));
    if (!target) return nullptr;
  } else {
    PyObject* caller = IsFrame(record->curr_frame) ? frame_back(record->curr_frame) : nullptr;
    target = XPyRef::Borrowed(caller != nullptr ? caller : xpy.Py_None);
  }
  set_step_state(record, {target.get(), record->curr_frame, -1, -1});
  return refresh_frames(record);
}

constexpr XParams kStepOutToFrameParams{"step_out_to_frame", {"frame"}, "O"};

PyObject* tracer_step_out_to_frame(PyObject*, PyObject* args) {
  tThreadData* record = calling_thread_record();
  if (record == nullptr) return nullptr;
  PyObject* frame = nullptr;
  if (!kStepOutToFrameParams.Parse(args, &frame)) return nullptr;
  set_step_state(record, {frame, xpy.Py_None, -1, -1});
  return refresh_frames(record);
}

}  // namespace

const XPyMethodDef kSteppingRows[] = {
    XMethod<&tracer_step_into>(kStepIntoParams,
                               "The calling thread stops at its next event, also inside called functions."),
    XMethod<&tracer_step_over>(kStepOverParams,
                               "The calling thread stops at the next line or the return of its current frame."),
    XMethod<&tracer_step_over_line>(kStepOverLineParams,
                                    "As step_over, but runs through the current line of the current frame."),
    XMethod<&tracer_step_over_line_range>(kStepOverLineRangeParams,
                                          "As step_over, but runs through those lines of the current frame."),
    XMethod<&tracer_step_out>(kStepOutParams,
                              "The calling thread stops at the return of its current frame, then in the caller."),
    XMethod<&tracer_step_out_to_frame>(kStepOutToFrameParams,
                                       "The calling thread stops at the next event in frame or outside it."),
    XMethod<&tracer_continue_run>(kContinueRunParams,
                                  "The calling thread runs until a breakpoint or an exception stops it."),
    XMethod<&tracer_stop>(kStopParams, "The calling thread stops at its next event."),
    kXMethodsEnd,
};
