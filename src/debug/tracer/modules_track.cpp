// Module tracking: the import callback, module registration and the
// bookkeeping of module-level code starting to run.
#include <cstring>

#include "debug/tracer/breakpoints.h"
#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/pyaccess.h"

namespace {

// A null name, as a failed text conversion gives, counts as not being module code.
bool is_module_code_name(const char* name) {
  return name != nullptr && (std::strcmp(name, "<module>") == 0 || std::strcmp(name, "?") == 0);
}

// A name such as <string> matches, having no file behind it. <ipython-input-3-ab> has the same
// brackets but is let through, because its first 15 characters equal the prefix. The length test
// comes first, as name[len - 1] needs a non-empty text.
bool is_pseudo_file_name(const char* name) {
  const size_t len = std::strlen(name);
  return len > 0 && name[0] == '<' && name[len - 1] == '>' &&
         std::strncmp(name, "<ipython-input-", 15) != 0;
}

}  // namespace

// Without an argument tuple or a thread record the callback is skipped and the error cleared, so
// the import itself goes on.
void __call_import_cb(PyObject* module) {
  PyObject* args = xpy.PyTuple_New(1);
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (args == nullptr || record == nullptr) {
    XPy_XDECREF(args);
    xpy.PyErr_Clear();
    return;
  }
  // PyTuple_SetItem takes over a reference, so one is added first; releasing args gives it back.
  XPy_INCREF(module);
  xpy.PyTuple_SetItem(args, 0, module);
  const RecordInUse in_use(record);  // the callback may reset the tracer
  // While this is set, register_module_direct skips the callback, so a module registered from
  // inside it does not start it again. It stays set through the sub-language load below.
  gSelf.import_cb_active = 1;
  DebuggerCodeBegins();
  PyObject* result = xpy.PyObject_CallObject(gSelf.import_cb, args);
  XPy_XDECREF(result);
  XPy_DECREF(args);
  // The module is handed back to the importer: an error of the callback
  // must not ride along with it.
  ClearStrayError("import_cb");
  if (record->sub_language_hook != nullptr) __tracer_load_sub_language_frames(record->sub_language_hook);
  gSelf.import_cb_active = 0;
}

const char* register_module_direct(PyObject* module) {
  // The callback runs first, so the path lookup and the breakpoint transfer work on the module as
  // the callback left it.
  if (!gSelf.import_cb_active && gSelf.import_cb != nullptr && gSelf.import_cb != xpy.Py_None)
    __call_import_cb(module);
  const char* name = __resolve_module_full_path(&gSelf.co_pathname_table, xpy.PyModule_GetDict(module),
                                                nullptr, nullptr, 1);
  __tracer_xfer_module_bps(&gSelf.bp_ops_data, module);
  return name;
}

// Returns -1 only with an exception pending; a skipped frame and a listed file both give 0.
int __tracer_top_level_call(PyFrameObject* frame) {
  if (!IsFrame(frame)) return 0;
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr) return 0;
  // On a miss the path is resolved and the table asked again below. An error from resolving is
  // dropped and shows up only as a missing name.
  if (LookupCOPathname(&gSelf.co_pathname_table, code) == nullptr) {
    if (xpy.PyErr_Occurred()) return -1;
    __resolve_module_full_path(&gSelf.co_pathname_table, borrow_frame_globals(frame),
                               borrow_code_filename(code), code, 1);
    if (xpy.PyErr_Occurred()) xpy.PyErr_Clear();
  }
  const char* name = LookupCOPathname(&gSelf.co_pathname_table, code);
  do_dprintf(kLogCore, "MODULE RELOAD DETECTION: %s\n", dprint_check_str(name));
  PyObject* code_name_obj = borrow_code_name(code);
  const char* code_name = code_name_obj != nullptr ? _pystring_to_c_string(code_name_obj) : nullptr;
  if (name == nullptr) {
    if (xpy.PyErr_Occurred()) {
      do_dprintf(kLogCore, "Exception occurred in __tracer_detect_module_reloads\n");
      return -1;
    }
    if (is_module_code_name(code_name))
      do_dprintf(kLogCore, "NULL FILE NAME\n");
    else
      do_dprintf(kLogCore, "NON-BLANK/UNKNOWN CODE NAME: %s\n", dprint_check_str(code_name));
    return 0;
  }
  if (!is_module_code_name(code_name)) {
    do_dprintf(kLogCore, "NON-BLANK/UNKNOWN CODE NAME: %s\n", dprint_check_pystr(code_name_obj));
    return 0;
  }
  if (is_pseudo_file_name(name)) {
    do_dprintf(kLogCore, "PSEUDO FILE NAME\n");
    return 0;
  }
  if (__is_special_filename(name)) {
    do_dprintf(kLogCore, "SPECIAL FILE NAME\n");
    return 0;
  }
  PyObject* text = XPy_TextFromString(name);
  if (text == nullptr) {
    xpy.PyErr_Clear();
    return 0;
  }
  // The list takes its own reference, so text is released either way. Repeats are not filtered
  // here: a file whose module code runs twice is appended twice.
  if (xpy.PyList_Append(gSelf.newly_imported_module_files, text) != 0) xpy.PyErr_Clear();
  XPy_DECREF(text);
  do_dprintf(kLogCore, "ADDED TO MODULE LIST\n");
  return 0;
}
