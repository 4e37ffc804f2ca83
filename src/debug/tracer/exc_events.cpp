// Exception events: whether the debugger hears of an exception raised or
// passing through a frame, and of one leaving a frame.
#include <cstring>
#include <string>

#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/pyaccess.h"

namespace {

// Decides, for an exception event, whether the debugger's exception callback is called.
// dispatch_exception settles whether the exception is to be ignored, asks the stop test and the
// stop policy, lets the location filters have the last word, and then records the exception for
// the frame. dispatch_exception_return later reads that record, or failing that the pending
// exception, when the frame is left. Both work on gSelf.exc_data, whose to_be_ignored flag is set
// by the exception event and read by the return event, so their order matters.
bool text_equals(PyObject* text, const char* expected) {
  const char* s = text != nullptr ? _pystring_to_c_string(text) : nullptr;
  if (s == nullptr) {
    xpy.PyErr_Clear();
    return false;
  }
  return std::strcmp(s, expected) == 0;
}

// Follows the links to the last entry, the one nearest the raise; the result is borrowed.
PyObject* innermost_traceback(PyObject* tb) {
  for (PyObject* next = borrow_traceback_next(tb); next != nullptr; next = borrow_traceback_next(tb)) tb = next;
  return tb;
}

// Where a key frame of a sub-language says the exception is, when its hook
// wants it reported. Returns 0: not reported; 1: file and location given;
// 2: use the Python location.
int sub_language_exception_location(tThreadData* record, PyFrameObject* inner, std::string* file,
                                    XPyRef* location) {
  // The hook calls below run Python code and clear their own failures, so an error already pending
  // is set aside first.
  XPySavedError keep_error;
  XPyRef answer(xpy.PyObject_CallMethod(record->sub_language_hook, "_StopHere", "Oii", inner, -1, -1));
  if (!answer) {
    do_dprintf(kLogCore, "Exception from _StopHere in __tracer_sub_language_get_frame_category\n");
    xpy.PyErr_Clear();
    return 0;
  }
  // A negative result is an error raised by the truth test; it counts as a no.
  if (xpy.PyObject_IsTrue(answer.get()) <= 0) {
    xpy.PyErr_Clear();
    return 0;
  }
  // By now the hook wants the exception reported, so a failed or malformed translation falls back
  // to the Python location (2) and does not suppress the report (0).
  XPyRef where(xpy.PyObject_CallMethod(record->sub_language_hook, "_TranslateFrame", "Oi", inner, 1));
  if (!where) {
    do_dprintf(kLogCore, "Exception from _TranslateFrame in __tracer_sub_language_get_frame_category\n");
    xpy.PyErr_Clear();
    return 2;
  }
  if (!XPy_IsTuple(where.get()) || xpy.PyTuple_Size(where.get()) < 2) return 2;
  const char* text = _pystring_to_c_string(xpy.PyTuple_GetItem(where.get(), 0));
  if (text == nullptr) {
    xpy.PyErr_Clear();
    return 2;
  }
  *file = text;
  *location = XPyRef::Borrowed(xpy.PyTuple_GetItem(where.get(), 1));
  return 1;
}

void end_frame_after_failure(tThreadData* record, PyFrameObject* frame) {
  forget_frame_exc_info(&gSelf.exc_data, frame);
  __tracer_sub_language_dispatch_return(record, frame);
}

}  // namespace

int ignored_top_level_exception(PyFrameObject* frame, PyObject*) {
  do_dprintf(kLogExceptions, "ignored_top_level_exception\n");
  if (!IsFrame(frame)) return 0;
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr) {
    xpy.PyErr_Clear();
    return 0;
  }
  const bool lone = frame_back(frame) == nullptr;
  if (lone && text_equals(borrow_code_filename(code), "<frozen zipimport>")) {
    do_dprintf(kLogExceptions, "  NOT STOPPING - single frame with <frozen zipimport>\n");
    return 1;
  }
  PyObject* name = borrow_code_name(code);
  // path_hook_for_FileFinder counts only in a frame without a caller, execusercustomize at any
  // depth; both log the same message.
  if ((lone && text_equals(name, "path_hook_for_FileFinder")) || text_equals(name, "execusercustomize")) {
    do_dprintf(kLogExceptions, "  NOT STOPPING - single frame in path_hook_for_FileFinder\n");
    return 1;
  }
  return 0;
}

int stop_at_exception_no_filters(tThreadData* record, PyFrameObject* frame, PyObject* exc_type) {
  do_dprintf(kLogExceptions, "stop_at_exception_no_filters\n");
  // The order of these tests is the policy. Mode 1 overrides the never-stop types, and in the
  // other modes those win over the always-stop types, so a type that matches both lists is not
  // reported.
  if (gSelf.exc_data.to_be_ignored) return 0;
  if (gSelf.exception_mode == 1) return 1;
  if (gSelf.never_stop_excepts != nullptr &&
      xpy.PyErr_GivenExceptionMatches(exc_type, gSelf.never_stop_excepts)) {
    do_dprintf(kLogExceptions, "  never stop\n");
    return 0;
  }
  // With a block index of 0 no block is open in the bottom frame, so nothing there can catch the
  // exception. The flag set here is what tracer_exiting_on_exception reads.
  if (IsFrame(frame) && frame == record->bot_frame && get_frame_iblock(frame) == 0) {
    do_dprintf(kLogExceptions, "  leaving bottom frame\n");
    record->exiting_on_exception = 1;
    return 1;
  }
  if (gSelf.always_stop_excepts != nullptr &&
      xpy.PyErr_GivenExceptionMatches(exc_type, gSelf.always_stop_excepts)) {
    do_dprintf(kLogExceptions, "  always stop\n");
    return 1;
  }
  if ((gSelf.exception_mode == 4 || gSelf.exception_mode == 5) && frame_prints_exc(&gSelf.exc_data, frame)) {
    do_dprintf(kLogExceptions, "  frame prints\n");
    return 1;
  }
  return 0;
}

// Returns 0 both when the callback succeeded and when the event was filtered out, and -1 when the
// callback or the line lookup failed; callers then pass the error to DropCallbackError.
int do_exception_callback_if_not_filtered(tThreadData* record, PyFrameObject* frame, PyObject* exc_info) {
  if (!IsFrame(frame) || exc_info == nullptr || !XPy_IsTuple(exc_info) || xpy.PyTuple_Size(exc_info) < 3)
    return 0;
  PyObject* tb = xpy.PyTuple_GetItem(exc_info, 2);
  if (tb == nullptr) return 0;
  XPyRef inner;
  if (tb == xpy.Py_None) {
    // Without a traceback, the event's own frame serves as the innermost one.
    inner = XPyRef::Borrowed(frame);
  } else {
    inner.reset(__find_inner_frame(tb));
    if (!inner || !IsFrame(inner.get())) {
      xpy.PyErr_Clear();
      return 0;
    }
  }

  std::string file;
  XPyRef location;
  int where = 2;
  // Category 0 drops the event and category 1 lets the hook refuse it or name a location; other
  // values leave where at 2, the Python path and line.
  switch (__tracer_sub_language_get_frame_category(record, inner.get())) {
    case 0:
      return 0;
    case 1:
      where = sub_language_exception_location(record, inner.get(), &file, &location);
      if (where == 0) return 0;
      break;
    default:
      break;
  }
  if (where == 2) {
    const char* path = __tracer_get_full_path(&gSelf.co_pathname_table, inner.get());
    if (path == nullptr) xpy.PyErr_Clear();
    file = path != nullptr ? path : "";
    // File and line both come from the innermost traceback entry.
    if (tb == xpy.Py_None) {
      location.reset(XPy_FromSsize_t(get_frame_lineno(inner.get())));
    } else {
      // tb_lineno keeps the line that was running when the exception passed, while the frame's own
      // line may since have moved into a handler or finally block.
      location.reset(xpy.PyObject_GetAttrString(innermost_traceback(tb), "tb_lineno"));
      if (!location) return -1;
    }
    if (!location) {
      xpy.PyErr_Clear();
      return 0;
    }
  }
  // A null result means either no match or a failed lookup, and both let the report go ahead.
  if (__tracer_exc_filtered(&gSelf.exception_filters, gSelf.file_ops_data, file.c_str(), location.get()) != nullptr ||
      __tracer_exc_filtered_hack(file.c_str(), get_frame_lineno(inner.get())))
    return 0;
  xpy.PyErr_Clear();  // a failed filter lookup is not the program's error

  RecursionHeadroom headroom(100);
  DebuggerCodeBegins();
  PyObject* result = do_two_arg_call(gSelf.exception_cb, frame, exc_info);
  if (result == nullptr) return -1;
  XPy_DECREF(result);
  ClearStrayError("exception_cb");
  return 0;
}

namespace {

// The StopIteration (StopAsyncIteration) in which a generator or coroutine
// hands its return value to the frame that iterates or awaits it (`yield
// from`, `await`, a for loop): the interpreter tells the tracer of it before
// it takes the value and clears it. No frame raised it, so it has no
// traceback; one the program raises or lets through always has one.
bool carries_return_value(PyObject* exc_info) {
  if (xpy.PyTuple_Size(exc_info) < 3 || xpy.PyTuple_GetItem(exc_info, 2) != xpy.Py_None) return false;
  PyObject* const type = xpy.PyTuple_GetItem(exc_info, 0);
  // The types are compared by identity, so an instance of a StopIteration subclass is still
  // treated as an exception.
  return type == xpy.PyExc_StopIteration ||
         (xpy.PyExc_StopAsyncIteration != nullptr && type == xpy.PyExc_StopAsyncIteration);
}

}  // namespace

int dispatch_exception(tDispatchCtx* ctx, PyObject* exc_info) {
  do_dprintf(kLogExceptions, "---EXCEPTION---\n");
  if (!gSelf.tracing) return 0;
  PyFrameObject* frame = ctx->frame;
  if (!IsFrame(frame) || !IsExactTuple(exc_info) || xpy.PyTuple_Size(exc_info) == 0) {
    do_dprintf(kLogExceptions, "  exit 0\n");
    return 1;
  }
  tThreadData* record = ctx->thread_data;
  // Set before the early exit below, because dispatch_exception_return reads the flag as well as
  // the stop policy, and a value from an earlier event must not linger.
  gSelf.exc_data.to_be_ignored = ignored_top_level_exception(frame, exc_info);
  if (carries_return_value(exc_info)) {
    do_dprintf(kLogExceptions, "  a return value, not an exception\n");
    return 1;
  }
  // The policy is asked only when the stop test says no. The location filters apply whichever of
  // the two said yes, since they sit in the callback step.
  const bool report = __tracer_stop_here_without_mutex(ctx, kStopException) ||
                      stop_at_exception_no_filters(record, frame, xpy.PyTuple_GetItem(exc_info, 0));
  if (report) {
    do_dprintf(kLogExceptions, "  dispatched=TRUE\n");
    // An error that DropCallbackError does not drop ends the event with 0, before the frame's
    // record is stored.
    if (do_exception_callback_if_not_filtered(record, frame, exc_info) != 0 &&
        !DropCallbackError("  exception callback", kLogExceptions))
      return 0;
  }
  if (set_frame_exc_info(&gSelf.exc_data, frame, exc_info) != 0) {
    do_dprintf(kLogExceptions, "  set_frame_exc_info failed\n");
    xpy.PyErr_Clear();
  }
  return 1;
}

int dispatch_exception_return(tThreadData* record, PyFrameObject* frame) {
  if (gSelf.exc_data.to_be_ignored) return 1;
  // Keeps its own hold on the tuple, since the callback can run code that removes the record from
  // the dictionary.
  XPyRef info = XPyRef::Borrowed(find_frame_exc_info(&gSelf.exc_data, frame));
  if (IsFrame(frame)) {
    bool report_failed = false;
    if ((gSelf.exception_mode == 4 || gSelf.exception_mode == 5) &&
        parent_frame_prints_exc(&gSelf.exc_data, frame)) {
      if (!info) {
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        xpy.PyErr_Fetch(&type, &value, &tb);
        PyObject* none = xpy.Py_None;
        // The O format takes new references and leaves the fetched ones to be handed back by
        // PyErr_Restore. Null parts become None, so the callback gets a full triple.
        info.reset(xpy.Py_BuildValue("OOO", type ? type : none, value ? value : none, tb ? tb : none));
        xpy.PyErr_Restore(type, value, tb);
        if (!info) {
          xpy.PyErr_Clear();
          end_frame_after_failure(record, frame);
          return 0;
        }
      }
      report_failed = do_exception_callback_if_not_filtered(record, frame, info.get()) != 0 &&
                      !DropCallbackError("exception callback", kLogExceptions);
    }
    // This comes before report_failed is acted on, so a failed callback does not keep the bottom
    // frame from being let go or the quit callback from running.
    if (frame == record->bot_frame) {
      XPy_Replace(record->bot_frame, xpy.Py_None);
      if (gSelf.autoquit && !gSelf.exc_data.to_be_ignored) call_without_arguments(gSelf.quit_cb, "quit_cb");
      record->debug_thread_policy = -1;
    }
    if (report_failed) {
      end_frame_after_failure(record, frame);
      return 0;
    }
  }
  if (borrow_frame_trace(frame) == nullptr && !gSelf.tracing) return 1;
  return 2;
}
