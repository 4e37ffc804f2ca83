// Module functions of the tracer's surface: settings of `init`, the debug
// log, breakpoints, file names, module registration, thread-state counters
// and the buffer utilities. Each converts its arguments, calls one operation
// and converts the result.

#include "debug/tracer/modfuncs.h"

#include <unistd.h>

#include <cstdio>

#include "debug/tracer/breakpoints.h"
#include "debug/tracer/core.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/ioops.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/tracer_state.h"
#include "debug/tracer/xpy_guard.h"

namespace {

// The interpreter's types for "O!" conversions, copied at import.
PyTypeObject* gTupleType = nullptr;
PyTypeObject* gFrameType = nullptr;
PyTypeObject* gListType = nullptr;

// The breakpoint tables, or null with RuntimeError set while `init` has not
// made them yet.
tBpOpsData* Breakpoints() {
  tBpOpsData* const bps = &gSelf.bp_ops_data;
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
  if (dlog_open()) {
    do_dprintf(kLogInternalFailures, "%s left an exception pending; cleared\n", where);
    do_dlogexception();
  }
  xpy.PyErr_Clear();
}

// After a breakpoint change: the trace functions of all frames are refreshed.
PyObject* RefreshAfterChange() {
  if (schedule_f_trace_update() != 0) {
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
  static const char* const kCallbackErrors[7] = {
      "install_thread_hooks_cb must be callable", "get_checksum_cb must be callable", "idle_cb must be callable",
      "line_cb must be callable",                 "return_cb must be callable",       "exception_cb must be callable",
      "quit_cb must be callable",
  };
  for (int i = 0; i < 7; ++i) {
    if (!xpy.PyCallable_Check(callbacks[i])) return kCallbackErrors[i];
  }
  if (import_cb != xpy.Py_None && !xpy.PyCallable_Check(import_cb)) return "import_cb must be None or callable";
  if (!xpy.PyCallable_Check(default_import)) return "default_import must be callable";
  if (!XPy_IsDict(internal_modules_map)) return "internal_modules_map must be a dict";
  return nullptr;
}

PyObject* tracer_init(PyObject*, PyObject* args) {
  do_dprintf(kLogCore, "STARTING CORESTEP INIT\n");
  std::fflush(stdout);
  std::fflush(stderr);
  float idle_period = 0;
  int exception_mode = 0;
  PyObject* callbacks[7] = {};
  PyObject* import_cb = nullptr;
  PyObject* default_import = nullptr;
  PyObject* log_file = nullptr;
  PyObject* internal_modules_map = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "fiOOOOOOOOOOO:tracer_init", &idle_period, &exception_mode, &callbacks[0],
                            &callbacks[1], &callbacks[2], &callbacks[3], &callbacks[4], &callbacks[5],
                            &callbacks[6], &import_cb, &default_import, &log_file, &internal_modules_map)) {
    return nullptr;
  }
  if (const char* const error = FirstInitArgumentError(callbacks, import_cb, default_import, internal_modules_map)) {
    xpy.PyErr_SetString(xpy.PyExc_TypeError, error);
    return nullptr;
  }
  if (!__tracer_init(gModuleSelf, idle_period, exception_mode, callbacks[0], callbacks[1], callbacks[2], callbacks[3],
                     callbacks[4], callbacks[5], callbacks[6], import_cb, default_import, log_file,
                     internal_modules_map)) {
    return nullptr;
  }
  ClearStrayError("init");
  do_dprintf(kLogCore, "DONE WITH INIT CORESTEP\n");
  return XPy_NewNone();
}

PyObject* tracer_reset(PyObject*, PyObject*) {
  do_dprintf(kLogCore, "RESET REACHED\n");
  __tracer_reset();
  return XPy_NewNone();
}

PyObject* tracer_destroy(PyObject*, PyObject*) {
  do_dprintf(kLogCore, "DESTROY REACHED\n");
  __tracer_destroy();
  return XPy_NewNone();
}

PyObject* tracer_getpid(PyObject*, PyObject*) { return IntResult(::getpid()); }

// ---- Debug log ----

PyObject* tracer_set_dprintf_mask(PyObject*, PyObject* args) {
  int mask = 0;
  if (!xpy.PyArg_ParseTuple(args, "i:set_dprintf_mask", &mask)) return nullptr;
  set_dprintf_mask(static_cast<unsigned>(mask));
  return XPy_NewNone();
}

PyObject* tracer_get_dprintf_mask(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":get_dprintf_mask")) return nullptr;
  return IntResult(static_cast<Py_ssize_t>(get_dprintf_mask()));
}

// ---- Breakpoints ----

PyObject* tracer_set_break(PyObject*, PyObject* args) {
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
  if (!xpy.PyArg_ParseTuple(args, "ssiiiOi:tracer_set_break", &file, &checksum, &line, &enabled, &temporary, &cond,
                            &ignore_count)) {
    return nullptr;
  }
  if (dlog_enabled(kLogCore)) do_dprintf(kLogCore, "  line = %d, filename = %s\n", line, dprint_check_str(file));
  if (cond != xpy.Py_None && !XPy_IsString2(cond) && !XPy_IsUnicode(cond)) {
    // Refused here: the breakpoint's creation would otherwise fail as if
    // memory had run out.
    xpy.PyErr_SetString(xpy.PyExc_TypeError, "tracer_set_break() condition must be None or a str");
    return nullptr;
  }
  const int id = __tracer_set_break(bps, file, checksum, line, enabled, temporary, cond, ignore_count);
  if (id == -1) {
    if (xpy.PyErr_Occurred() == nullptr) xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    return nullptr;
  }
  PyObject* const done = RefreshAfterChange();
  if (done == nullptr) return nullptr;
  XPy_DECREF(done);
  return IntResult(id);
}

PyObject* tracer_clear_breaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  if (!xpy.PyArg_ParseTuple(args, "si:tracer_clear_breaks", &file, &line)) return nullptr;
  __tracer_clear_breaks(bps, file, line);
  return RefreshAfterChange();
}

PyObject* tracer_enable_breaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  int enabled = 0;
  if (!xpy.PyArg_ParseTuple(args, "sii:tracer_enable_breaks", &file, &line, &enabled)) return nullptr;
  __tracer_enable_breaks(bps, file, line, enabled);
  return RefreshAfterChange();
}

PyObject* tracer_ignore_breaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  int ignore_count = 0;
  if (!xpy.PyArg_ParseTuple(args, "sii:tracer_ignore_breaks", &file, &line, &ignore_count)) return nullptr;
  __tracer_ignore_breaks(bps, file, line, ignore_count);
  return RefreshAfterChange();
}

PyObject* tracer_set_breaks_cond(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  PyObject* cond = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "siO:tracer_set_breaks_cond", &file, &line, &cond)) return nullptr;
  __tracer_set_breaks_cond(bps, file, line, cond);
  return RefreshAfterChange();
}

PyObject* tracer_clear_all_breaks(PyObject*, PyObject*) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  __tracer_clear_all_breaks(bps);
  return RefreshAfterChange();
}

PyObject* tracer_get_breaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  int line = 0;
  if (!xpy.PyArg_ParseTuple(args, "si:tracer_get_breaks", &file, &line)) return nullptr;
  return __tracer_get_breaks(bps, file, line);
}

PyObject* tracer_get_file_breaks(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  const char* file = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "s:tracer_get_file_breaks", &file)) return nullptr;
  return __tracer_get_file_breaks(bps, file);
}

PyObject* tracer_get_changed_bps_lists(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  if (!xpy.PyArg_ParseTuple(args, ":get_changed_bps_lists")) return nullptr;
  return __tracer_get_changed_bps_lists(bps);
}

PyObject* tracer_enable_checksums(PyObject*, PyObject* args) {
  tBpOpsData* const bps = Breakpoints();
  if (bps == nullptr) return nullptr;
  int enabled = 0;
  if (!xpy.PyArg_ParseTuple(args, "i:enable_checksums", &enabled)) return nullptr;
  __tracer_enable_checksums(bps, enabled);
  return XPy_NewNone();
}

// ---- Files and modules ----

PyObject* tracer_get_frame_file(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "O!:get_frame_file", gFrameType, &frame)) return nullptr;
  const char* const path = __tracer_get_full_path(&gSelf.co_pathname_table, frame);
  if (path == nullptr) return XPy_NewNone();  // no name can be had for the frame
  return XPy_TextFromString(path);
}

PyObject* tracer_register_module(PyObject*, PyObject* args) {
  if (Breakpoints() == nullptr) return nullptr;
  PyObject* module = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "O:register_module", &module)) return nullptr;
  if (!XPy_IsModule(module)) {
    xpy.PyErr_SetString(xpy.PyExc_TypeError, "object is not a module instance");
    return nullptr;
  }
  const char* const path = register_module_direct(module);
  ClearStrayError("register_module");
  if (path == nullptr) return XPy_NewNone();
  return XPy_TextFromString(path);
}

PyObject* tracer_locals_to_fast(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "O!:locals_to_fast", gFrameType, &frame)) return nullptr;
  xpy.PyFrame_LocalsToFast(frame, 0);
  return XPy_NewNone();
}

PyObject* tracer_PyFrame_LocalsToFast(PyObject*, PyObject* args) {
  PyObject* frame = nullptr;
  int clear = 0;
  if (!xpy.PyArg_ParseTuple(args, "O!i:PyFrame_LocalsToFast", gFrameType, &frame, &clear)) return nullptr;
  xpy.PyFrame_LocalsToFast(frame, clear);
  return XPy_NewNone();
}

// ---- The calling thread's tracing counters ----

PyObject* tracer_add_to_tstate_tracing(PyObject*, PyObject* args) {
  int amount = 0;
  if (!xpy.PyArg_ParseTuple(args, "i:add_to_tstate_tracing", &amount)) return nullptr;
  add_to_thread_state_tracing(xpy.PyThreadState_Get(), amount);
  return XPy_NewNone();
}

PyObject* tracer_get_tstate_tracing(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":get_tstate_tracing")) return nullptr;
  return IntResult(get_thread_state_tracing(xpy.PyThreadState_Get()));
}

PyObject* tracer_set_tstate_use_tracing(PyObject*, PyObject* args) {
  int use = 0;
  if (!xpy.PyArg_ParseTuple(args, "i:set_tstate_use_tracing", &use)) return nullptr;
  set_thread_state_use_tracing(xpy.PyThreadState_Get(), use);
  return XPy_NewNone();
}

PyObject* tracer_get_tstate_use_tracing(PyObject*, PyObject* args) {
  if (!xpy.PyArg_ParseTuple(args, ":get_tstate_use_tracing")) return nullptr;
  return IntResult(get_thread_state_use_tracing(xpy.PyThreadState_Get()));
}

// ---- Files ----

// TypeError in the interpreter's own wording for a file argument.
PyObject* RefuseNonFile(PyObject* object) {
  const XPyRef name(xpy.PyObject_GetAttrString(XPy_TYPE(object), "__name__"));
  const char* const text = name ? _pystring_to_c_string(name.get()) : nullptr;
  xpy.PyErr_Clear();
  xpy.PyErr_Format(xpy.PyExc_TypeError, "PyFile_SetEncoding() argument 1 must be file, not %.200s",
                   text != nullptr ? text : "?");
  return nullptr;
}

PyObject* tracer_PyFile_SetEncoding(PyObject*, PyObject* args) {
  PyObject* file = nullptr;
  const char* encoding = nullptr;
  if (!xpy.PyArg_ParseTuple(args, "Os", &file, &encoding)) return nullptr;
  if (xpy.PyFile_SetEncoding == nullptr) {
    // 3.x file objects carry their encoding themselves.
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "PyFile_SetEncoding is not available under Python 3");
    return nullptr;
  }
  // The interpreter's function writes into the object as a file object
  // without checking what it is.
  if (!XPy_PyObject_TypeCheck(file, xpy.PyFile_Type_ptr)) return RefuseNonFile(file);
  if (!xpy.PyFile_SetEncoding(file, encoding)) return nullptr;
  return XPy_NewNone();
}

PyObject* tracer_PyFile_WriteObject(PyObject*, PyObject* args) {
  PyObject* object = nullptr;
  PyObject* file = nullptr;
  int flags = 0;
  if (!xpy.PyArg_ParseTuple(args, "OOi", &object, &file, &flags)) return nullptr;
  if (xpy.PyFile_WriteObject(object, file, flags) != 0) return nullptr;
  return XPy_NewNone();
}

}  // namespace

void InitializeTypePtrs() {
  gTupleType = xpy.PyTuple_Type_ptr;
  gFrameType = xpy.PyFrame_Type_ptr;
  gListType = xpy.PyList_Type_ptr;
}

const XPyMethodDef kSurfaceMethods[] = {
    {"init", XPyGuard<tracer_init>, kMethVarargs,
     "init(idle_period, exception_mode, install_thread_hooks_cb, get_checksum_cb, idle_cb, line_cb, return_cb, "
     "exception_cb, quit_cb, import_cb, default_import, log_file, internal_modules_map)\n\n"
     "Stores the tracer's settings and callbacks, sets the debug-log file and installs the import hook. "
     "Must be called before any other function."},
    {"reset", XPyGuard<tracer_reset>, kMethVarargs, "reset()\n\nStops tracing and empties the thread, breakpoint and "
                                          "exception tables; settings and callbacks stay."},
    {"destroy", XPyGuard<tracer_destroy>, kMethVarargs, "destroy()\n\nAs reset(), and also releases what only destruction "
                                              "releases."},
    {"set_dprintf_mask", XPyGuard<tracer_set_dprintf_mask>, kMethVarargs,
     "set_dprintf_mask(mask)\n\nSets the categories of the debug log (other 1, file names 2, core 4, "
     "breakpoints 8, exceptions 16, input and output 32, internal failures 64)."},
    {"get_dprintf_mask", XPyGuard<tracer_get_dprintf_mask>, kMethVarargs,
     "get_dprintf_mask() -> int\n\nThe categories of the debug log."},
    {"set_break", XPyGuard<tracer_set_break>, kMethVarargs,
     "set_break(file, checksum, line, enabled, temporary, cond, ignore_count) -> int\n\n"
     "Adds a breakpoint and returns its id."},
    {"clear_breaks", XPyGuard<tracer_clear_breaks>, kMethVarargs,
     "clear_breaks(file, line)\n\nRemoves the breakpoints set on that file name and line."},
    {"enable_breaks", XPyGuard<tracer_enable_breaks>, kMethVarargs,
     "enable_breaks(file, line, enabled)\n\nEnables or disables the breakpoints set on that file name and line."},
    {"ignore_breaks", XPyGuard<tracer_ignore_breaks>, kMethVarargs,
     "ignore_breaks(file, line, ignore_count)\n\nSets how many further hits the breakpoints there let pass."},
    {"set_breaks_cond", XPyGuard<tracer_set_breaks_cond>, kMethVarargs,
     "set_breaks_cond(file, line, cond)\n\nSets the condition (a str, or None for none) of the breakpoints there."},
    {"clear_all_breaks", XPyGuard<tracer_clear_all_breaks>, kMethVarargs, "clear_all_breaks()\n\nRemoves every breakpoint."},
    {"get_breaks", XPyGuard<tracer_get_breaks>, kMethVarargs,
     "get_breaks(file, line) -> list\n\n(id, enabled, temporary, cond, ignore_count, hit_count) of each "
     "breakpoint set on that file name and line, newest first."},
    {"get_file_breaks", XPyGuard<tracer_get_file_breaks>, kMethVarargs,
     "get_file_breaks(file) -> list\n\n(lineno, id, enabled, temporary, cond, ignore_count, hit_count) of each "
     "breakpoint set on that file name."},
    {"register_module", XPyGuard<tracer_register_module>, kMethVarargs,
     "register_module(module) -> str or None\n\nRegisters a loaded module's code and resolves breakpoints for "
     "its file; returns the module's full file path."},
    {"add_to_tstate_tracing", XPyGuard<tracer_add_to_tstate_tracing>, kMethVarargs,
     "add_to_tstate_tracing(amount)\n\nAdds to the calling thread state's tracing counter."},
    {"get_tstate_tracing", XPyGuard<tracer_get_tstate_tracing>, kMethVarargs,
     "get_tstate_tracing() -> int\n\nThe calling thread state's tracing counter."},
    {"set_tstate_use_tracing", XPyGuard<tracer_set_tstate_use_tracing>, kMethVarargs,
     "set_tstate_use_tracing(value)\n\nSets the calling thread state's use_tracing flag."},
    {"get_tstate_use_tracing", XPyGuard<tracer_get_tstate_use_tracing>, kMethVarargs,
     "get_tstate_use_tracing() -> int\n\nThe calling thread state's use_tracing flag."},
    {"locals_to_fast", XPyGuard<tracer_locals_to_fast>, kMethVarargs,
     "locals_to_fast(frame)\n\nCopies the frame's locals dictionary back into its fast locals."},
    {"get_frame_file", XPyGuard<tracer_get_frame_file>, kMethVarargs,
     "get_frame_file(frame) -> str\n\nThe full file path of the frame's code."},
    {"getpid", XPyGuard<tracer_getpid>, kMethVarargs, "getpid() -> int\n\nThe process id, from the operating system."},
    {"enable_checksums", XPyGuard<tracer_enable_checksums>, kMethVarargs,
     "enable_checksums(flag)\n\nWhether file checksums may tie breakpoints to loaded files."},
    {"get_changed_bps_lists", XPyGuard<tracer_get_changed_bps_lists>, kMethVarargs,
     "get_changed_bps_lists() -> (deleted ids, changed breakpoints)\n\nThe breakpoints deleted or changed since "
     "the last call."},
    {"PyFile_SetEncoding", XPyGuard<tracer_PyFile_SetEncoding>, kMethVarargs,
     "PyFile_SetEncoding(file, encoding)\n\nSets a Python 2 file object's encoding."},
    {"PyFile_WriteObject", XPyGuard<tracer_PyFile_WriteObject>, kMethVarargs,
     "PyFile_WriteObject(object, file, flags)\n\nWrites the object to the file object."},
    {"GetFileBufferCount", XPyGuard<WrapGetFileBufferCount>, kMethVarargs,
     "GetFileBufferCount(file) -> int\n\nBytes read ahead into the file's stdio buffer; -1 when unknown."},
    {"CopyIntoBuffer", XPyGuard<WrapCopyIntoBuffer>, kMethVarargs,
     "CopyIntoBuffer(buffer, offset, data) -> int\n\nCopies data into the writable buffer at the offset, as much "
     "as fits; returns the number of bytes copied."},
    {"PyFrame_LocalsToFast", XPyGuard<tracer_PyFrame_LocalsToFast>, kMethVarargs,
     "PyFrame_LocalsToFast(frame, clear)\n\nCopies the frame's locals dictionary back into its fast locals."},
};
const size_t kSurfaceMethodCount = sizeof kSurfaceMethods / sizeof kSurfaceMethods[0];
