// Frame trace functions: which frames carry the tracer's trace function, so
// that line events in every other frame take the dispatcher's fast path.
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"

void install_tracer_into_frames(PyThreadState* tstate) {
  tThreadData* record = get_other_thread_data(&gSelf.thread_data, tstate);
  if (record == nullptr) {
    xpy.PyErr_Clear();
    return;
  }
  // Both frames are reset to None first, so nothing from an earlier tracing session remains if the
  // walk below meets no real frame.
  XPy_Replace(record->curr_frame, xpy.Py_None);
  XPy_Replace(record->bot_frame, xpy.Py_None);
  XPy_CLEAR(record->thread_name);
  for (PyFrameObject* f = borrow_thread_state_frame(tstate); f != nullptr; f = frame_back(f)) {
    do_dprintf(kLogCore, "\tinserting into thread state %p; frame = %p\n", static_cast<void*>(tstate),
               static_cast<void*>(f));
    // The walk runs from the innermost frame outwards and overwrites each time, so the outermost
    // real frame is what stays.
    if (IsFrame(f)) XPy_Replace(record->bot_frame, f);
  }
  update_all_f_trace_in_thread(tstate, record);
  record->tracing = 1;
}

void remove_tracer_from_frames(PyThreadState* tstate) {
  if (tThreadData* record = find_thread_data(&gSelf.thread_data, tstate)) record->tracing = 0;
  for (PyFrameObject* f = borrow_thread_state_frame(tstate); f != nullptr; f = frame_back(f)) {
    // Frames that carry some other trace function keep it.
    if (!IsFrame(f) || borrow_frame_trace(f) != gSelf.trace_function) continue;
    do_dprintf(kLogCore, "\tremoving from thread state; frame = %p\n", static_cast<void*>(f));
    set_frame_trace(f, nullptr);
  }
}

int update_f_trace(PyFrameObject* frame, tThreadData* record) {
  if (!IsFrame(frame)) return 0;
  PyObject* trace = nullptr;
  // The frame needs tracing without a breakpoint check if it is the stop frame, if None stands for
  // any frame, or if the stop frame has already been left.
  if (frame == record->stop_frame || record->stop_frame == xpy.Py_None || record->stop_frame_left) {
    trace = gSelf.trace_function;
  } else {
    const int any = tracer_any_bps(&gSelf.bp_ops_data, frame);
    // On an error the frame keeps the trace function it had.
    if (any == -1) return -1;
    if (any == 1) {
      trace = gSelf.trace_function;
    } else if (record->sub_language_hook != nullptr) {
      const int category = __tracer_sub_language_get_frame_category(record, frame);
      if (category == 0 || category == 1) trace = gSelf.trace_function;
    }
  }
  do_dprintf(kLogCore, "Setting f_trace in frame %p to %p\n", static_cast<void*>(frame),
             static_cast<void*>(trace));
  // A null `trace` clears the frame's trace function, which puts it back on the fast path.
  set_frame_trace(frame, trace);
  return 0;
}

int update_all_f_trace_in_thread(PyThreadState* tstate, tThreadData* record) {
  int failed = 0;
  for (PyFrameObject* f = borrow_thread_state_frame(tstate); f != nullptr; f = frame_back(f)) {
    // One failing frame does not end the walk; the frames beyond it are still updated.
    if (update_f_trace(f, record) != 0) failed = 1;
  }
  record->need_f_trace_update = 0;
  return failed;
}

int schedule_f_trace_update() {
  PyThreadState* tstate = xpy.PyThreadState_Get();
  tThreadData* own = find_thread_data(&gSelf.thread_data, tstate);
  // The calling thread is updated at once. If that fails, the other threads are not marked at all.
  if (own != nullptr && update_all_f_trace_in_thread(tstate, own) != 0) return -1;
  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&gSelf.thread_data, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    auto* record = static_cast<tThreadData*>(entry->clientData);
    // Records already marked are skipped, so `thread_f_trace_update_count` goes up once per newly
    // marked thread, however often this is called before the update happens.
    if (record == nullptr || record == own || record->removed_from_table || record->need_f_trace_update)
      continue;
    record->need_f_trace_update = 1;
    gSelf.thread_f_trace_update_count += 1;
  }
  return 0;
}
