// Break decision: may a frame's code hold a breakpoint, may its current line,
// and does a breakpoint stop it here now.
#include <cstring>
#include <string>
#include <vector>

#include "debug/tracer/breakpoints.h"
#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/pyaccess.h"

namespace {

// The frame's file, determined at most once per decision.
struct FrameFileSlot {
  bool determined = false;
  bool found = false;
  std::string path;
};

// The frame's full path; waiting breakpoints are resolved against it on the way.
void determine_frame_file(tBpOpsData* tables, PyFrameObject* frame, FrameFileSlot* slot) {
  if (slot->determined) return;
  slot->determined = true;
  XPySavedError keep_error;
  const char* path = __tracer_get_full_path(tables->co_pathname_table, frame);
  if (path == nullptr) {
    xpy.PyErr_Clear();
    return;
  }
  slot->path = path;
  slot->found = true;
  do_dprintf(kLogBreakpoints, "CODE FILE %s\n", dprint_check_str(slot->path.c_str()));
  __tracer_resolve_bp_filenames(tables, slot->path.c_str());
  xpy.PyErr_Clear();
}

bool bp_files_match(tBpOpsData* tables, const tBp* bp, const char* file, bool in_sub_language) {
  if (file == nullptr) return false;
  if (in_sub_language) {
    do_dprintf(kLogBreakpoints, "sub_language bp codefile = %s, bp->user_filename = %s\n",
               dprint_check_str(file), dprint_check_str(bp->user_filename));
    if (std::strcmp(file, bp->user_filename) == 0) {
      do_dprintf(kLogBreakpoints, "  filename match\n");
      return true;
    }
    if (tables->checksums_enabled && bp->user_checksum != nullptr && bp->user_checksum[0] != '\0' &&
        file_matches_checksum(tables, file, bp->user_checksum)) {
      do_dprintf(kLogBreakpoints, "  checksum match\n");
      return true;
    }
    return false;
  }
  if (bp->module_filename == nullptr) return false;
  const char* modfile = __tracer_find_module(tables, file, nullptr);
  do_dprintf(kLogBreakpoints, "modfile = %s, bp->module_filename = %s\n", dprint_check_str(modfile),
             dprint_check_str(bp->module_filename));
  const bool match = modfile != nullptr && std::strcmp(modfile, bp->module_filename) == 0;
  do_dprintf(kLogBreakpoints, "files_match = %d\n", match ? 1 : 0);
  return match;
}

int any_bp_on_line(tBpOpsData* tables, int line, FrameFileSlot* slot, PyFrameObject* frame) {
  tBp* head = __tracer_line_bps(tables, line);
  if (head == nullptr) return 0;
  do_dprintf(kLogBreakpoints, "breakpoints found for line %d\n", line);
  determine_frame_file(tables, frame, slot);
  if (!slot->found) return -1;
  const char* modfile = __tracer_find_module(tables, slot->path.c_str(), nullptr);
  if (modfile == nullptr) return 0;
  for (const tBp* bp = head; bp != nullptr; bp = bp->next_user) {
    if (bp->module_filename != nullptr && std::strcmp(bp->module_filename, modfile) == 0) return 1;
  }
  return 0;
}

tBp* find_bp_on_line(tBpOpsData* tables, int line, int id) {
  for (tBp* bp = __tracer_line_bps(tables, line); bp != nullptr; bp = bp->next_user)
    if (bp->id == id) return bp;
  return nullptr;
}

// A sub-language key frame asks its hook where it is: file name and line.
bool translate_sub_language_frame(tThreadData* record, PyFrameObject* frame, int stop_code,
                                  std::string* file, int* line) {
  XPySavedError keep_error;
  XPyRef answer(xpy.PyObject_CallMethod(record->sub_language_hook, "_StopHere", "Oii", frame, stop_code, 1));
  if (!answer) {
    do_dprintf(kLogCore, "Exception from _StopHere in __tracer_sub_language_get_frame_category\n");
    xpy.PyErr_Clear();
    return false;
  }
  const int wanted = xpy.PyObject_IsTrue(answer.get());
  if (wanted <= 0) {
    xpy.PyErr_Clear();
    return false;
  }
  XPyRef where(xpy.PyObject_CallMethod(record->sub_language_hook, "_TranslateFrame", "Oi", frame, 0));
  if (!where) {
    do_dprintf(kLogCore, "Exception from _TranslateFrame in __tracer_sub_language_get_frame_category\n");
    xpy.PyErr_Clear();
    return false;
  }
  PyObject* name = XPy_IsTuple(where.get()) && xpy.PyTuple_Size(where.get()) >= 2
                       ? xpy.PyTuple_GetItem(where.get(), 0)
                       : nullptr;
  const char* text = name != nullptr && XPy_IsText(name) ? _pystring_to_c_string(name) : nullptr;
  if (text == nullptr) {
    xpy.PyErr_Clear();
    return false;
  }
  const Py_ssize_t lineno = XPy_AsSsize_t(xpy.PyTuple_GetItem(where.get(), 1));
  if (lineno == -1 && xpy.PyErr_Occurred()) {
    xpy.PyErr_Clear();
    return false;
  }
  *file = text;
  *line = static_cast<int>(lineno);
  return true;
}

enum class CondOutcome { kFalse, kTrue, kStopNow };

// A condition that fails stops, so that the user sees why; one cut short by
// the program's own exception (a Ctrl-C, or what its signal handler raised,
// while it ran) is not met: the exception is the program's, raised as the
// event ends.
CondOutcome outcome_of(const XPyRef& value) {
  if (!value || xpy.PyErr_Occurred()) {
    if (KeepProgramError()) return CondOutcome::kFalse;
    xpy.PyErr_Clear();
    return CondOutcome::kStopNow;
  }
  const int truth = xpy.PyObject_IsTrue(value.get());
  if (truth == -1 && KeepProgramError()) return CondOutcome::kFalse;
  xpy.PyErr_Clear();
  return truth == 0 ? CondOutcome::kFalse : CondOutcome::kTrue;
}

CondOutcome evaluate_condition(tThreadData* record, PyFrameObject* frame, const char* cond,
                               bool in_sub_language) {
  XPySavedError keep_error;
  xpy.PyFrame_FastToLocals(frame);
  if (in_sub_language) {
    // The hook is the debugger's code: it runs with the lock held.
    const XPyRef text(XPy_TextFromString(cond));
    if (!text) {
      xpy.PyErr_Clear();
      return CondOutcome::kStopNow;
    }
    const XPyRef value(xpy.PyObject_CallMethod(record->sub_language_hook, "_Eval", "OO", text.get(), frame));
    return outcome_of(value);
  }
  // The value's truth test and release are the program's code too.
  const ProgramCodeRun program_code(record);
  // Cut short before it began: the program meets its handler's exception.
  if (DebuggerCodeBegins()) return CondOutcome::kFalse;
  PyObject* globals = borrow_frame_globals(frame);
  PyObject* locals = borrow_frame_locals(frame);
  // Compiled and run apart rather than through PyRun_String, which takes a
  // KeyboardInterrupt escaping the condition for the program's own and has
  // the interpreter end with SIGINT after the program finishes.
  const XPyRef code(xpy.Py_CompileString(cond, "<string>", kPyEvalInput));
  if (!code) return outcome_of(code);
  const XPyRef value(xpy.PyEval_EvalCode(code.get(), globals, locals != nullptr ? locals : globals));
  return outcome_of(value);
}

int calculate_any_bps(tBpOpsData* tables, PyObject* code, PyFrameObject* frame) {
  do_dprintf_repr(kLogBreakpoints, "calculate_any_bps: co = ", code, "\n");
  XPyRef lnotab(xpy.PyObject_GetAttrString(code, "co_lnotab"));
  const int first_line = get_code_firstlineno(code);
  if (!lnotab || first_line == -1) return -1;
  const Py_ssize_t size = xpy.PyBytes_Size(lnotab.get());
  const char* bytes = xpy.PyBytes_AsString(lnotab.get());
  if (size < 0 || bytes == nullptr) return -1;
  // Line steps are signed bytes since 3.6 (when negative steps appeared).
  const bool signed_steps = xpy.major_version > 3 || (xpy.major_version == 3 && xpy.minor_version >= 6);
  FrameFileSlot slot;
  int line = first_line;
  int found = any_bp_on_line(tables, line, &slot, frame);
  for (Py_ssize_t i = 0; found == 0 && i + 1 < size; i += 2) {
    const unsigned char raw = static_cast<unsigned char>(bytes[i + 1]);
    line += signed_steps ? static_cast<signed char>(raw) : raw;
    found = any_bp_on_line(tables, line, &slot, frame);
  }
  if (found == 1) do_dprintf(kLogBreakpoints, "  bp found on line %d\n", line);
  return found;
}

int report_any_bps_failure(bool calculating) {
  if (calculating) {
    do_dprintf(kLogInternalFailures, "calculate_any_bps failed\n");
    do_dlogexception();
  }
  do_dprintf(kLogInternalFailures, "tracer_any_bps failed\n");
  do_dlogexception();
  xpy.PyErr_Clear();
  return -1;
}

}  // namespace

int tracer_any_bps(tBpOpsData* tables, PyFrameObject* frame) {
  // No breakpoint anywhere: nothing to look up.
  if (tables->userbps.numEntries == 0) return 0;
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr) {
    xpy.PyErr_Clear();
    return 0;
  }
  if (dlog_enabled(kLogBreakpoints))
    do_dprintf(kLogBreakpoints, "tracer_any_bps() called for name = %s, lineno = %d\n",
               dprint_check_pystr(borrow_code_name(code)), get_frame_lineno(frame));
  XPyRef flag(GetAnyBpsInCodeObject(tables->co_pathname_table, code));
  if (!flag) return report_any_bps_failure(false);
  if (flag.get() == xpy.Py_True) return 1;
  if (flag.get() == xpy.Py_False) return 0;
  do_dprintf(kLogBreakpoints, "  no cached value\n");
  const int found = calculate_any_bps(tables, code, frame);
  if (found == -1) return report_any_bps_failure(true);
  if (SetAnyBpsInCodeObject(tables->co_pathname_table, code, found ? xpy.Py_True : xpy.Py_False) != 0)
    return report_any_bps_failure(false);
  do_dprintf(kLogBreakpoints, "  tracer_any_bps() returning %s\n", found ? "True" : "False");
  return found;
}

int tracer_maybe_break_here_without_mutex(tBpOpsData* tables, tThreadData* record, PyFrameObject* frame) {
  if (record->sub_language_hook != nullptr) return 1;
  FrameFileSlot slot;
  return any_bp_on_line(tables, get_frame_lineno(frame), &slot, frame);
}

int __tracer_break_here(tBpOpsData* tables, int stop_code, tThreadData* record, PyFrameObject* frame,
                        int update_bps) {
  (void)update_bps;  // every caller updates the counts
  if (!IsFrame(frame)) return 0;
  bool in_sub_language = false;
  std::string sub_file;
  int line = 0;
  if (record->sub_language_hook != nullptr &&
      __tracer_sub_language_get_frame_category(record, frame) == 1) {
    if (!translate_sub_language_frame(record, frame, stop_code, &sub_file, &line)) return 0;
    in_sub_language = true;
  } else {
    line = get_frame_lineno(frame);
  }
  if (__tracer_line_bps(tables, line) == nullptr) return 0;
  do_dprintf(kLogBreakpoints, "Found bp table entry for lineno %d\n", line);
  FrameFileSlot slot;
  if (!in_sub_language) determine_frame_file(tables, frame, &slot);
  const char* file = in_sub_language ? sub_file.c_str() : (slot.found ? slot.path.c_str() : nullptr);

  // Conditions run Python code that may change the breakpoints of this line:
  // visit them by id, each looked up again before it is touched.
  std::vector<int> ids;
  for (const tBp* bp = __tracer_line_bps(tables, line); bp != nullptr; bp = bp->next_user)
    ids.push_back(bp->id);
  bool stop = false;
  for (const int id : ids) {
    tBp* bp = find_bp_on_line(tables, line, id);
    if (bp == nullptr || !bp->enabled || !bp_files_match(tables, bp, file, in_sub_language)) continue;
    bp->hit_count += 1;
    __tracer_add_changed_bp(tables, bp);
    if (bp->cond != nullptr) {
      const std::string cond = bp->cond;
      const CondOutcome outcome = evaluate_condition(record, frame, cond.c_str(), in_sub_language);
      if (outcome == CondOutcome::kStopNow) {
        stop = true;
        continue;
      }
      if (outcome == CondOutcome::kFalse) continue;
      bp = find_bp_on_line(tables, line, id);
      if (bp == nullptr) continue;
    }
    if (bp->ignore_count >= 1) {
      bp->ignore_count -= 1;
      __tracer_add_changed_bp(tables, bp);
      continue;
    }
    stop = true;
    if (bp->temporary) {
      // Off its chain at once, not when the decision ends: while a later
      // condition of the line runs, another thread's decision must not fire
      // it again, and a report of the changed list made meanwhile frees it.
      bp->deleted = 1;
      __tracer_del_userbp(tables, bp);
    }
  }
  return stop ? 1 : 0;
}
