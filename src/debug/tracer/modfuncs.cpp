// Module functions of the tracer's surface: settings of `init`, the debug
// log, breakpoints, file names, module registration, thread-state counters
// and the file utilities, with their rows. Each converts its arguments, calls
// one operation and converts the result.

#include <unistd.h>

#include <cstdio>

#include "debug/tracer/breakpoints.h"
#include "debug/tracer/core.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/tracer_state.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// The breakpoint tables, or null with RuntimeError set while `init` has not
// made them yet.
tBpOpsData* Breakpoints() {
  tBpOpsData* const bps = &gSelf.bp_ops_data;
  // A next_bp_id of zero serves as the sign of tables not yet made. Each breakpoint function makes
  // this test before parsing, so an early call gets the RuntimeError even when its arguments are
  // wrong too.
  if (bps->next_bp_id == 0) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "stepcore.init() must be called first");
    return nullptr;
  }
  return bps;
}

PyObject* IntResult(Py_ssize_t value) { return XPy_FromSsize_t(value); }

// A success that left an interpreter error pending: the error would surface
// later in unrelated code, so it is logged and cleared here.
void ClearStrayError(const char* where) {
  if (xpy.PyErr_Occurred() == nullptr) return;
  // Without an open log the error is just dropped. Logging has to come before the clear, because
  // do_dlogexception works on the pending exception.
  if (dlog_open()) {
    do_dprintf(kLogInternalFailures, "%s left an exception pending; cleared\n", where);
    do_dlogexception();
  }
  xpy.PyErr_Clear();
}

// After a breakpoint change: the trace functions of all frames are refreshed.
PyObject* RefreshAfterChange() {
  if (schedule_f_trace_update() != 0) {
    // An exception raised by the scheduling itself is more precise, so the general message is used
    // only when there is none.
    if (xpy.PyErr_Occurred() == nullptr) {
      xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Failed to schedule_f_trace_update");
    }
    return nullptr;
  }
  return XPy_NewNone();
}

// ---- Lifecycle ----

// The first failing check of `init`'s arguments, or null.
const char* FirstInitArgumentError(PyObject* const callbacks[7], PyObject* import_cb, PyObject* default_import,
                                   PyObject* internal_modules_map) {
  // Entry i belongs to callbacks[i], in the order Init fills the array: index 3, for example, is
  // line_cb in both. A new callback has to be added at the same position in each.
  static const char* const kCallbackErrors[7] = {
      "install_thread_hooks_cb must be callable", "get_checksum_cb must be callable", "idle_cb must be callable",
      "line_cb must be callable",                 "return_cb must be callable",       "exception_cb must be callable",
      "quit_cb must be callable",
  };
  for (int i = 0; i < 7; ++i) {
    if (!xpy.PyCallable_Check(callbacks[i])) return kCallbackErrors[i];
  }
  // This is the one callback that may be None; the seven checked above must all be callable.
  if (import_cb != xpy.Py_None && !xpy.PyCallable_Check(import_cb)) return "import_cb must be None or callable";
  if (!xpy.PyCallable_Check(default_import)) return "default_import must be callable";
  if (!XPy_IsDict(internal_modules_map)) return "internal_modules_map must be a dict";
  return nullptr;
}

// Names and format letters correspond one to one, and Init passes its variables in the same order.
// A change to one of the three has to be made in all of them.
constexpr XParams kInitParams{"init",
                              {"idle_period", "exception_mode", "install_thread_hooks_cb", "get_checksum_cb",
                               "idle_cb", "line_cb", "return_cb", "exception_cb", "quit_cb", "import_cb",
                               "default_import", "log_file", "internal_modules_map"},
                              "fiOOOOOOOOOOO",
                              XErrorName::kTracerPrefixed};

// Parses, checks types, then hands everything to __tracer_init. The objects are borrowed from the
// argument tuple, which keeps them alive during the call.
PyObject* Init(PyObject*, PyObject* args) {
  do_dprintf(kLogCore, "STARTING CORESTEP INIT\n");
  // Output still held in the C stdio buffers is written out before anything is set up.
  std::fflush(stdout);
  std::fflush(stderr);
  // Has to be a float, not a double: the "f" format writes exactly a float through the pointer.
  float idle_period = 0;
  int exception_mode = 0;
  PyObject* callbacks[7] = {};
  PyObject* import_cb = nullptr;
  PyObject* default_import = nullptr;
  PyObject* log_file = nullptr;
  PyObject* internal_modules_map = nullptr;
  if (!kInitParams.Parse(args, &idle_period, &exception_mode, &callbacks[0], &callbacks[1], &callbacks[2],
                         &callbacks[3], &callbacks[4], &callbacks[5], &callbacks[6], &import_cb, &default_import,
                         &log_file, &internal_modules_map)) {
    return nullptr;
  }
  // Checked before __tracer_init touches the record, so a wrong argument leaves the settings of an
  // earlier init as they were. log_file is not among the checked arguments.
  if (const char* const error = FirstInitArgumentError(callbacks, import_cb, default_import, internal_modules_map)) {
    xpy.PyErr_SetString(xpy.PyExc_TypeError, error);
    return nullptr;
  }
  // A zero result comes with an exception already set, so null is enough to pass it on.
  if (!__tracer_init(gSelf.module, idle_period, exception_mode, callbacks[0], callbacks[1], callbacks[2],
                     callbacks[3], callbacks[4], callbacks[5], callbacks[6], import_cb, default_import, log_file,
                     internal_modules_map)) {
    return nullptr;
  }
  ClearStrayError("init");
  do_dprintf(kLogCore, "DONE WITH INIT CORESTEP\n");
  return XPy_NewNone();
}

constexpr XParams<0> kResetParams{"reset"};

// There is no test for an earlier init: __tracer_reset itself skips breakpoint tables that were
// never filled.
PyObject* Reset(PyObject*, PyObject*) {
  do_dprintf(kLogCore, "RESET REACHED\n");
  __tracer_reset();
  return XPy_NewNone();
}

constexpr XParams<0> kDestroyParams{"destroy"};

// Cannot fail from the caller's side, since __tracer_destroy returns nothing; the result is None
// in every case.
PyObject* Destroy(PyObject*, PyObject*) {
  do_dprintf(kLogCore, "DESTROY REACHED\n");
  __tracer_destroy();
  return XPy_NewNone();
}

constexpr XParams<0> kGetpidParams{"getpid"};

// Asked from the operating system at each call rather than stored, so a forked child gets its own
// id.
PyObject* Getpid(PyObject*, PyObject*) { return IntResult(::getpid()); }

// ---- Debug log ----

constexpr XParams kSetDprintfMaskParams{"set_dprintf_mask", {"mask"}, "i"};

// The mask is a sum of category bits: 12 selects core (4) and breakpoints (8). It is parsed as a
// signed int, so -1 turns every bit on.
PyObject* SetDprintfMask(PyObject*, PyObject* args) {
  int mask = 0;
  if (!kSetDprintfMaskParams.Parse(args, &mask)) return nullptr;
  set_dprintf_mask(static_cast<unsigned>(mask));
  return XPy_NewNone();
}

constexpr XParams<0> kGetDprintfMaskParams{"get_dprintf_mask", ""};

// The value returned can be handed back to set_dprintf_mask, which lets a caller change the mask
// for a while and restore it.
PyObject* GetDprintfMask(PyObject*, PyObject* args) {
  if (!kGetDprintfMaskParams.Parse(args)) return nullptr;
  return IntResult(static_cast<Py_ssize_t>(get_dprintf_mask()));
}

// ---- Breakpoints ----

constexpr XParams kSetBreakParams{"set_break",
                                  {"file", "checksum", "line", "enabled", "temporary", "cond", "ignore_count"},
                                  "ssiiiOi",
                                  XErrorName::kTracerPrefixed};

// Returns the new id only after the breakpoint is stored and the frames' trace functions are
// scheduled for refresh. The file and checksum pointers belong to the argument objects and last
// only as long as the call.
PyObject* SetBreak(PyObject*, PyObject* args) {
  do_dprintf(kLogCore, "SETTING BREAK\n");
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  const char* checksum = nullptr;
  int line = 0;
  int enabled = 0;
  int temporary = 0;
  PyObject* cond = nullptr;
  int ignore_count = 0;
  if (!kSetBreakParams.Parse(args, &file, &checksum, &line, &enabled, &temporary, &cond, &ignore_count)) {
    return nullptr;
  }
  // The level is tested first so that dprint_check_str does no work while this category is off.
  if (dlog_enabled(kLogCore)) do_dprintf(kLogCore, "  line = %d, filename = %s\n", line, dprint_check_str(file));
  // Accepts None, a Python 2 byte string or a unicode string; everything else is refused before
  // the tables are touched.
  if (cond != xpy.Py_None && !XPy_IsString2(cond) && !XPy_IsUnicode(cond)) {
    // Refused here: the breakpoint's creation would otherwise fail as if
    // memory had run out.
    xpy.PyErr_SetString(xpy.PyExc_TypeError, "tracer_set_break() condition must be None or a str");
    return nullptr;
  }
  const int id = __tracer_set_break(bps, file, checksum, line, enabled, temporary, cond, ignore_count);
  // An exception set during creation is kept; a bare -1 is reported as lack of memory.
  if (id == -1) {
    if (xpy.PyErr_Occurred() == nullptr) xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    return nullptr;
  }
  // The breakpoint is already in the tables here. The None that signals a scheduled refresh is
  // released, since the caller is to get the id instead.
  PyObject* const done = RefreshAfterChange();
  if (done == nullptr) return nullptr;
  XPy_DECREF(done);
  return IntResult(id);
}

constexpr XParams kClearBreaksParams{"clear_breaks", {"file", "line"}, "si", XErrorName::kTracerPrefixed};

// The None returned says that the refresh was scheduled, not that a breakpoint matched the file
// and line.
PyObject* ClearBreaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  if (!kClearBreaksParams.Parse(args, &file, &line)) return nullptr;
  __tracer_clear_breaks(bps, file, line);
  return RefreshAfterChange();
}

constexpr XParams kEnableBreaksParams{"enable_breaks", {"file", "line", "enabled"}, "sii",
                                      XErrorName::kTracerPrefixed};

// One call covers all breakpoints on that file name and line; single ids cannot be addressed here.
// Disabling also needs the refresh, because it can change which frames have to be traced.
PyObject* EnableBreaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  int enabled = 0;
  if (!kEnableBreaksParams.Parse(args, &file, &line, &enabled)) return nullptr;
  __tracer_enable_breaks(bps, file, line, enabled);
  return RefreshAfterChange();
}

constexpr XParams kIgnoreBreaksParams{"ignore_breaks", {"file", "line", "ignore_count"}, "sii",
                                      XErrorName::kTracerPrefixed};

// Takes effect on the same group as enable_breaks, everything on that file name and line, and
// schedules the same refresh.
PyObject* IgnoreBreaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  int ignore_count = 0;
  if (!kIgnoreBreaksParams.Parse(args, &file, &line, &ignore_count)) return nullptr;
  __tracer_ignore_breaks(bps, file, line, ignore_count);
  return RefreshAfterChange();
}

constexpr XParams kSetBreaksCondParams{"set_breaks_cond", {"file", "line", "cond"}, "siO",
                                       XErrorName::kTracerPrefixed};

PyObject* SetBreaksCond(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  // Borrowed from the argument tuple, so it must not be released here.
  PyObject* cond = nullptr;
  if (!kSetBreaksCondParams.Parse(args, &file, &line, &cond)) return nullptr;
  __tracer_set_breaks_cond(bps, file, line, cond);
  return RefreshAfterChange();
}

constexpr XParams<0> kClearAllBreaksParams{"clear_all_breaks"};

// Needs initialized tables like the single-line variant, and raises RuntimeError rather than
// treating missing tables as empty.
PyObject* ClearAllBreaks(PyObject*, PyObject*) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  __tracer_clear_all_breaks(bps);
  return RefreshAfterChange();
}

constexpr XParams kGetBreaksParams{"get_breaks", {"file", "line"}, "si", XErrorName::kTracerPrefixed};

// Only reads the tables, so no refresh follows. The result is passed on as it is, including a null
// with its exception.
PyObject* GetBreaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  if (!kGetBreaksParams.Parse(args, &file, &line)) return nullptr;
  return __tracer_get_breaks(bps, file, line);
}

constexpr XParams kGetFileBreaksParams{"get_file_breaks", {"file"}, "s", XErrorName::kTracerPrefixed};

// Differs from get_breaks in taking no line, which is why each returned tuple starts with the line
// number.
PyObject* GetFileBreaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  if (!kGetFileBreaksParams.Parse(args, &file)) return nullptr;
  return __tracer_get_file_breaks(bps, file);
}

constexpr XParams<0> kGetChangedBpsListsParams{"get_changed_bps_lists", ""};

// The report covers the time since the previous call, so a caller has to keep what it receives:
// the next call will not repeat it.
PyObject* GetChangedBpsLists(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  if (!kGetChangedBpsListsParams.Parse(args)) return nullptr;
  return __tracer_get_changed_bps_lists(bps);
}

constexpr XParams kEnableChecksumsParams{"enable_checksums", {"flag"}, "i"};

// Returns None directly: unlike the calls that edit breakpoints, this one schedules no refresh of
// the frames' trace functions.
PyObject* EnableChecksums(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  int enabled = 0;
  if (!kEnableChecksumsParams.Parse(args, &enabled)) return nullptr;
  __tracer_enable_checksums(bps, enabled);
  return XPy_NewNone();
}

// ---- Files and modules ----

constexpr XParams kGetFrameFileParams{"get_frame_file", {"frame"}, "O!"};

PyObject* GetFrameFile(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  // The "O!" format takes two arguments, the required type and then the slot, so the type pointer
  // must come right before &frame. Any other object gets a TypeError from the parser.
  if (!kGetFrameFileParams.Parse(args, xpy.PyFrame_Type_ptr, &frame)) return nullptr;
  const char* const path = __tracer_get_full_path(&gSelf.co_pathname_table, frame);
  if (path == nullptr) return XPy_NewNone();  // no name can be had for the frame
  // Builds a new string object from the path; the path itself is not freed here.
  return XPy_TextFromString(path);
}

constexpr XParams kRegisterModuleParams{"register_module", {"module"}, "O"};

PyObject* RegisterModule(PyObject*, PyObject* args) {
  // Used only as the test for init; the tables are not needed here directly.
  if (Breakpoints() == nullptr) return nullptr;
  PyObject* module = nullptr;
  if (!kRegisterModuleParams.Parse(args, &module)) return nullptr;
  // register_module_direct is reached only with a real module object, so an object that merely
  // resembles one is refused with a TypeError.
  if (!XPy_IsModule(module)) {
    xpy.PyErr_SetString(xpy.PyExc_TypeError, "object is not a module instance");
    return nullptr;
  }
  const char* const path = register_module_direct(module);
  // The registration counts as done even if it left an exception, which is logged and cleared
  // before a normal result is built. A null path then becomes None.
  ClearStrayError("register_module");
  if (path == nullptr) return XPy_NewNone();
  return XPy_TextFromString(path);
}

constexpr XParams kLocalsToFastParams{"locals_to_fast", {"frame"}, "O!"};

PyObject* LocalsToFast(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  if (!kLocalsToFastParams.Parse(args, xpy.PyFrame_Type_ptr, &frame)) return nullptr;
  // With 0 as the second argument, variables missing from the dictionary keep their current
  // values. If the dictionary holds x = 5, the frame's x becomes 5, while a y deleted from the
  // dictionary stays set.
  xpy.PyFrame_LocalsToFast(frame, 0);
  return XPy_NewNone();
}

constexpr XParams kPyFrameLocalsToFastParams{"PyFrame_LocalsToFast", {"frame", "clear"}, "O!i"};

PyObject* PyFrameLocalsToFast(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  int clear = 0;
  if (!kPyFrameLocalsToFastParams.Parse(args, xpy.PyFrame_Type_ptr, &frame, &clear)) return nullptr;
  // A nonzero clear also unsets variables that are missing from the dictionary, which
  // locals_to_fast never does.
  xpy.PyFrame_LocalsToFast(frame, clear);
  return XPy_NewNone();
}

// ---- The calling thread's tracing counters ----

constexpr XParams kAddToTstateTracingParams{"add_to_tstate_tracing", {"amount"}, "i"};

// The amount may be negative, so a caller can add 1 and later undo exactly its own change with -1,
// whatever others added in between.
PyObject* AddToTstateTracing(PyObject*, PyObject* args) {
  int amount = 0;
  if (!kAddToTstateTracingParams.Parse(args, &amount)) return nullptr;
  add_to_thread_state_tracing(xpy.PyThreadState_Get(), amount);
  return XPy_NewNone();
}

constexpr XParams<0> kGetTstateTracingParams{"get_tstate_tracing", ""};

PyObject* GetTstateTracing(PyObject*, PyObject* args) {
  if (!kGetTstateTracingParams.Parse(args)) return nullptr;
  // PyThreadState_Get gives the state of the thread making the call, so a thread can read only its
  // own counter this way.
  return IntResult(get_thread_state_tracing(xpy.PyThreadState_Get()));
}

constexpr XParams kSetTstateUseTracingParams{"set_tstate_use_tracing", {"value"}, "i"};

// Overwrites the flag instead of adding to it, so a caller that wants the old value back has to
// read it first with get_tstate_use_tracing.
PyObject* SetTstateUseTracing(PyObject*, PyObject* args) {
  int use = 0;
  if (!kSetTstateUseTracingParams.Parse(args, &use)) return nullptr;
  set_thread_state_use_tracing(xpy.PyThreadState_Get(), use);
  return XPy_NewNone();
}

constexpr XParams<0> kGetTstateUseTracingParams{"get_tstate_use_tracing", ""};

PyObject* GetTstateUseTracing(PyObject*, PyObject* args) {
  if (!kGetTstateUseTracingParams.Parse(args)) return nullptr;
  // Reads the same thread state that set_tstate_use_tracing writes, provided both calls come from
  // the same thread.
  return IntResult(get_thread_state_use_tracing(xpy.PyThreadState_Get()));
}

// ---- Files ----

constexpr XParams kPyFileSetEncodingParams{"PyFile_SetEncoding", {"file", "encoding"}, "Os", XErrorName::kNone};

// TypeError in the interpreter's own wording for a file argument.
PyObject* RefuseNonFile(PyObject* object) {
  // Held until the function returns, because the text taken from it is still needed when the
  // message is formatted.
  const XPyRef name(xpy.PyObject_GetAttrString(XPy_TYPE(object), "__name__"));
  const char* const text = name ? _pystring_to_c_string(name.get()) : nullptr;
  // Drops an error from reading or converting the type name, so that only the TypeError below
  // remains. For a list it reads "PyFile_SetEncoding() argument 1 must be file, not list"; without
  // a name, "?" is shown.
  xpy.PyErr_Clear();
  xpy.PyErr_Format(xpy.PyExc_TypeError, "%s() argument 1 must be file, not %.200s", kPyFileSetEncodingParams.name,
                   text != nullptr ? text : "?");
  return nullptr;
}

// Checks in order: the arguments, whether the interpreter has the function at all, and the
// object's type. The call is made only when all three hold.
PyObject* PyFileSetEncoding(PyObject*, PyObject* args) {
  PyObject* file = nullptr;
  const char* encoding = nullptr;
  if (!kPyFileSetEncodingParams.Parse(args, &file, &encoding)) return nullptr;
  if (xpy.PyFile_SetEncoding == nullptr) {
    // 3.x file objects carry their encoding themselves.
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "PyFile_SetEncoding is not available under Python 3");
    return nullptr;
  }
  // The interpreter's function writes into the object as a file object
  // without checking what it is.
  if (!XPy_PyObject_TypeCheck(file, xpy.PyFile_Type_ptr)) return RefuseNonFile(file);
  // This function reports success with a nonzero result and failure with 0, the reverse of
  // PyFile_WriteObject below.
  if (!xpy.PyFile_SetEncoding(file, encoding)) return nullptr;
  return XPy_NewNone();
}

constexpr XParams kPyFileWriteObjectParams{"PyFile_WriteObject", {"object", "file", "flags"}, "OOi",
                                           XErrorName::kNone};

PyObject* PyFileWriteObject(PyObject*, PyObject* args) {
  PyObject* object = nullptr;
  PyObject* file = nullptr;
  int flags = 0;
  if (!kPyFileWriteObjectParams.Parse(args, &object, &file, &flags)) return nullptr;
  // Here 0 means success. The flags go to the interpreter unchanged; its raw-print flag selects
  // str() of the object instead of repr(). No type check is needed, as any object with a write
  // method will do.
  if (xpy.PyFile_WriteObject(object, file, flags) != 0) return nullptr;
  return XPy_NewNone();
}

}  // namespace

// The wrappers above are local to this source, so a row here is what makes one callable from
// Python. A new function needs its parameter description, its wrapper and a row joining the two.
// The end marker has to stay last, since the table carries no length.
const XPyMethodDef kSurfaceRows[] = {
    XMethod<&Init>(kInitParams,
                   "Stores the tracer's settings and callbacks, sets the debug-log file and installs the import "
                   "hook. Must be called before any other function."),
    XMethod<&Reset>(kResetParams,
                    "Stops tracing and empties the thread, breakpoint and exception tables; settings and callbacks "
                    "stay."),
    XMethod<&Destroy>(kDestroyParams, "As reset(), and also releases what only destruction releases."),
    XMethod<&SetDprintfMask>(kSetDprintfMaskParams,
                             "Sets the categories of the debug log (other 1, file names 2, core 4, breakpoints 8, "
                             "exceptions 16, input and output 32, internal failures 64)."),
    XMethod<&GetDprintfMask>(kGetDprintfMaskParams, "The categories of the debug log, an int."),
    XMethod<&SetBreak>(kSetBreakParams, "Adds a breakpoint and returns its id, an int."),
    XMethod<&ClearBreaks>(kClearBreaksParams, "Removes the breakpoints set on that file name and line."),
    XMethod<&EnableBreaks>(kEnableBreaksParams,
                           "Enables or disables the breakpoints set on that file name and line."),
    XMethod<&IgnoreBreaks>(kIgnoreBreaksParams, "Sets how many further hits the breakpoints there let pass."),
    XMethod<&SetBreaksCond>(kSetBreaksCondParams,
                            "Sets the condition (a str, or None for none) of the breakpoints there."),
    XMethod<&ClearAllBreaks>(kClearAllBreaksParams, "Removes every breakpoint."),
    XMethod<&GetBreaks>(kGetBreaksParams,
                        "A list of (id, enabled, temporary, cond, ignore_count, hit_count) of each breakpoint set on "
                        "that file name and line, newest first."),
    XMethod<&GetFileBreaks>(kGetFileBreaksParams,
                            "A list of (lineno, id, enabled, temporary, cond, ignore_count, hit_count) of each "
                            "breakpoint set on that file name."),
    XMethod<&RegisterModule>(kRegisterModuleParams,
                             "Registers a loaded module's code and resolves breakpoints for its file; returns the "
                             "module's full file path, a str, or None."),
    XMethod<&AddToTstateTracing>(kAddToTstateTracingParams, "Adds to the calling thread state's tracing counter."),
    XMethod<&GetTstateTracing>(kGetTstateTracingParams, "The calling thread state's tracing counter, an int."),
    XMethod<&SetTstateUseTracing>(kSetTstateUseTracingParams, "Sets the calling thread state's use_tracing flag."),
    XMethod<&GetTstateUseTracing>(kGetTstateUseTracingParams,
                                  "The calling thread state's use_tracing flag, an int."),
    XMethod<&LocalsToFast>(kLocalsToFastParams, "Copies the frame's locals dictionary back into its fast locals."),
    XMethod<&GetFrameFile>(kGetFrameFileParams, "The full file path of the frame's code, a str."),
    XMethod<&Getpid>(kGetpidParams, "The process id, from the operating system, an int."),
    XMethod<&EnableChecksums>(kEnableChecksumsParams,
                              "Whether file checksums may tie breakpoints to loaded files."),
    XMethod<&GetChangedBpsLists>(kGetChangedBpsListsParams,
                                 "The breakpoints deleted or changed since the last call, as (deleted ids, changed "
                                 "breakpoints)."),
    XMethod<&PyFileSetEncoding>(kPyFileSetEncodingParams, "Sets a Python 2 file object's encoding."),
    XMethod<&PyFileWriteObject>(kPyFileWriteObjectParams, "Writes the object to the file object."),
    XMethod<&PyFrameLocalsToFast>(kPyFrameLocalsToFastParams,
                                  "Copies the frame's locals dictionary back into its fast locals."),
    kXMethodsEnd,
};
