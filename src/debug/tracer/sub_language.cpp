// Sub-language frames: hooks registered by debugger extensions for languages
// run on top of Python (templates and the like), the classification of
// frames as key frames, hidden implementation frames or ordinary ones, and
// the stop question asked of the hook.
#include <cstdlib>
#include <cstring>

#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// One cached implementation value. The entry holds a reference to its code
// object, so the address it is keyed by cannot be reused while it is cached.
struct ImplCacheValue {
  // Owned reference, taken with XPy_INCREF when the entry is filled and given back in
  // clear_sub_language_cache.
  PyObject* code;
  // 0 for an ordinary frame; anything else, -1 included, marks a hidden implementation frame.
  Py_ssize_t value;
};

// The key is the pointer's own bytes, not what it points to. The parameter is a reference so that
// the address taken is that of the caller's variable; a by-value copy would be gone on return. The
// key is readable only as long as that variable lives.
const char* KeyOf(PyObject* const& code) { return reinterpret_cast<const char*>(&code); }

// A non-empty list from a hook method called without arguments, or null.
PyObject* call_for_nonempty_list(PyObject* hook, const char* method) {
  PyObject* result = xpy.PyObject_CallMethod(hook, method, nullptr);
  if (result == nullptr) return nullptr;
  // A wrong type or an empty list gives null with no error pending, while a failed call leaves its
  // error. Callers therefore cannot tell failure by PyErr_Occurred.
  if (!XPy_IsList(result) || xpy.PyList_Size(result) <= 0) {
    XPy_DECREF(result);
    return nullptr;
  }
  return result;
}

// Maps each key to the same value and stops at the first failure; keys stored before it stay. A
// key already present is overwritten, so of two hooks naming the same code object the one loaded
// last gets it.
bool store_each(PyObject* dict, PyObject* keys, PyObject* value) {
  const Py_ssize_t n = xpy.PyList_Size(keys);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (xpy.PyDict_SetItem(dict, xpy.PyList_GetItem(keys, i), value) != 0) return false;
  }
  return true;
}

// Succeeds only if all three hook methods deliver. A failure midway leaves the earlier entries in
// place; a later retry simply writes them again.
bool load_hook(PyObject* hook) {
  XPyRef markers(call_for_nonempty_list(hook, "_GetMarkerFrames"));
  if (!markers || !store_each(gSelf.sub_language_markers, markers.get(), hook)) return false;
  XPyRef paths(call_for_nonempty_list(hook, "_GetModulePaths"));
  if (!paths || xpy.PyDict_SetItem(gSelf.sub_language_module_paths, hook, paths.get()) != 0) return false;
  return __tracer_load_sub_language_frames(hook) == 1;
}

// The hook that claims the frame's code as a key frame, or null; the reference is borrowed from
// the dictionary.
PyObject* hook_of_key_frame(PyFrameObject* frame) {
  if (gSelf.sub_language_code_objects == nullptr) return nullptr;
  PyObject* code = borrow_frame_code(frame);
  return code == nullptr ? nullptr : xpy.PyDict_GetItem(gSelf.sub_language_code_objects, code);
}

// The first matching prefix decides, so a narrower path must come before a wider one: with
// ("/a/b", 0) then ("/a", 1), "/a/b/x.py" gives 0 and "/a/c.py" gives 1. No match gives 0. The
// hook must have an entry in sub_language_module_paths, which the caller checks.
Py_ssize_t implementation_value(tThreadData* record, const char* filename) {
  PyObject* paths = xpy.PyDict_GetItem(gSelf.sub_language_module_paths, record->sub_language_hook);
  const Py_ssize_t n = xpy.PyList_Size(paths);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = xpy.PyList_GetItem(paths, i);
    if (!XPy_IsTuple(item) || xpy.PyTuple_Size(item) < 2) continue;
    const char* prefix = _pystring_to_c_string(xpy.PyTuple_GetItem(item, 0));
    if (prefix == nullptr) {
      xpy.PyErr_Clear();
      continue;
    }
    if (std::strncmp(filename, prefix, std::strlen(prefix)) != 0) continue;
    const Py_ssize_t value = XPy_AsSsize_t(xpy.PyTuple_GetItem(item, 1));
    // A value that is no usable number stays -1 with its error cleared, and so still hides the
    // frame.
    if (value == -1 && xpy.PyErr_Occurred()) xpy.PyErr_Clear();
    return value;
  }
  return 0;
}

}  // namespace

// Tries every waiting hook once and keeps those that failed for the next call. With three hooks
// waiting and the second failing, the new pending list holds just that one. The list for failures
// is made first: if that fails, the pending hooks are left untouched.
void __tracer_load_pending_sub_language_hooks() {
  PyObject* failed = xpy.PyList_New(0);
  if (failed == nullptr) {
    xpy.PyErr_Clear();
    return;
  }
  // The list's reference moves to this function, so Python code run by a hook cannot change the
  // list being walked.
  PyObject* pending = gSelf.sub_language_pending_hooks;
  gSelf.sub_language_pending_hooks = nullptr;
  const Py_ssize_t n = pending != nullptr ? xpy.PyList_Size(pending) : 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* hook = xpy.PyList_GetItem(pending, i);
    if (!load_hook(hook)) {
      xpy.PyErr_Clear();
      xpy.PyList_Append(failed, hook);
    }
  }
  XPy_XDECREF(pending);
  if (xpy.PyList_Size(failed) > 0)
    gSelf.sub_language_pending_hooks = failed;
  else
    XPy_DECREF(failed);
}

// Returns 1 when the hook's key frames are stored, 0 otherwise, with its own errors cleared.
// Entries are only added: code objects a hook named earlier stay its key frames.
int __tracer_load_sub_language_frames(PyObject* hook) {
  XPySavedError keep_error;
  if (gSelf.sub_language_code_objects == nullptr) return 0;
  XPyRef frames(call_for_nonempty_list(hook, "_GetSubLanguageFrames"));
  if (!frames) {
    do_dprintf(kLogCore, "Exception from _GetSubLanguageFrames in __tracer_load_sub_language_frames\n");
    // Also reached without an exception, when the hook returned an empty list or no list.
    xpy.PyErr_Clear();
    return 0;
  }
  if (!store_each(gSelf.sub_language_code_objects, frames.get(), hook)) {
    xpy.PyErr_Clear();
    return 0;
  }
  return 1;
}

void __tracer_sub_language_dispatch_call(tThreadData* record, PyFrameObject* frame) {
  // The outermost marker frame wins: while one is set, marker frames called below it change
  // nothing.
  if (gSelf.sub_language_markers == nullptr || record->sub_language_marker != nullptr) return;
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr) return;
  PyObject* hook = xpy.PyDict_GetItem(gSelf.sub_language_markers, code);
  if (hook == nullptr) return;
  XPy_Replace(record->sub_language_marker, frame);
  XPy_Replace(record->sub_language_hook, hook);
}

void __tracer_sub_language_dispatch_return(tThreadData* record, PyFrameObject* frame) {
  // Compared by frame, not by code: a recursive call of the marker function returns without
  // switching the hook off.
  if (record->sub_language_marker == nullptr || frame != record->sub_language_marker) return;
  XPy_CLEAR(record->sub_language_marker);
  XPy_CLEAR(record->sub_language_hook);
}

// Nonzero means hidden, and callers test against 0, so the -1 of a failed lookup hides the frame
// too. The path comparison runs once per code object; later events are answered from the cache.
Py_ssize_t __tracer_sub_language_in_impl(tThreadData* record, PyFrameObject* frame) {
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr || record->sub_language_hook == nullptr) return 0;
  if (CUt_HashEntry* entry = CU_FindHashEntry(&gSelf.sub_language_cache, KeyOf(code)))
    return static_cast<ImplCacheValue*>(entry->clientData)->value;
  // Ensures the entry implementation_value relies on. This 0 is not cached, so paths stored later
  // still take effect.
  if (gSelf.sub_language_module_paths == nullptr ||
      xpy.PyDict_GetItem(gSelf.sub_language_module_paths, record->sub_language_hook) == nullptr)
    return 0;
  const char* filename = LookupCOPathname(&gSelf.co_pathname_table, code);
  if (filename == nullptr) {
    // No name and no error is an ordinary frame. Neither this 0 nor the -1 below is cached, so the
    // next event looks again.
    if (!xpy.PyErr_Occurred()) return 0;
    do_dprintf(kLogCore, "Could not find code object in __tracer_sub_language_in_impl: %s:%s\n",
               dprint_check_pystr(borrow_code_name(code)), dprint_check_pystr(borrow_code_filename(code)));
    do_dlogexception();
    xpy.PyErr_Clear();
    return -1;
  }
  const Py_ssize_t value = implementation_value(record, filename);
  int is_new = 0;
  CUt_HashEntry* entry = CU_CreateHashEntry(&gSelf.sub_language_cache, KeyOf(code), &is_new);
  auto* cached = static_cast<ImplCacheValue*>(std::malloc(sizeof(ImplCacheValue)));
  // Both allocations are needed. An entry left without its value would be dereferenced as null by
  // the lookup above, so it is removed; the value is still returned and merely computed again next
  // time.
  if (entry != nullptr && cached != nullptr) {
    XPy_INCREF(code);
    *cached = {code, value};
    entry->clientData = cached;
  } else {
    std::free(cached);
    if (entry != nullptr) CU_DeleteHashEntry(entry);
  }
  return value;
}

void clear_sub_language_cache() {
  CUt_HashSearch search;
  // The entry under the search is deleted in the loop body, so CU_NextHashEntry has to work from
  // the search state alone.
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&gSelf.sub_language_cache, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    auto* cached = static_cast<ImplCacheValue*>(entry->clientData);
    if (cached != nullptr) {
      XPy_DECREF(cached->code);
      std::free(cached);
    }
    CU_DeleteHashEntry(entry);
  }
  CU_DeleteHashTable(&gSelf.sub_language_cache);
  // Set up again at once, so the next lookup finds a usable empty table. The key size must match
  // the pointer bytes KeyOf hands out.
  CU_InitHashTable(&gSelf.sub_language_cache, sizeof(PyObject*));
}

int __tracer_sub_language_get_frame_category(tThreadData* record, PyFrameObject* frame) {
  if (record == nullptr || record->sub_language_hook == nullptr) return -1;
  // Asked before the path test: a key frame stays 1 even if its file lies under an implementation
  // path.
  if (hook_of_key_frame(frame) != nullptr) return 1;
  // The scale turns round here: an implementation value of 0 becomes -1 (other), any other value
  // becomes 0 (hidden).
  return __tracer_sub_language_in_impl(record, frame) == 0 ? -1 : 0;
}

namespace {

// Tells the hook which command is in force, read from the step state: -1 after continue_run, 2
// after step_over and step_out (they set a return frame), 0 after step_into, 1 after
// step_out_to_frame with a key frame. The return frame must be tested before the stop frame, since
// stepping over sets both.
int __tracer_sub_language_get_action(tThreadData* record) {
  if (record->stop_frame == nullptr) return -1;
  if (record->return_frame != xpy.Py_None) return 2;
  if (record->stop_frame == xpy.Py_None) return 0;
  PyObject* code = IsFrame(record->stop_frame) ? borrow_frame_code(record->stop_frame) : nullptr;
  if (code != nullptr && gSelf.sub_language_code_objects != nullptr &&
      xpy.PyDict_GetItem(gSelf.sub_language_code_objects, code) != nullptr)
    return 1;
  return -1;
}

}  // namespace

// The hook asked is the one that claims this frame's code, looked up afresh rather than taken from
// the thread's record. Other frames return 0 without any Python call.
int __tracer_sub_language_stop_here(tDispatchCtx* ctx, PyFrameObject* frame, int stop_code) {
  PyObject* hook = hook_of_key_frame(frame);
  if (hook == nullptr) return 0;
  tThreadData* record = ctx->thread_data;
  XPyRef answer(xpy.PyObject_CallMethod(hook, "_StopHere", "Oii", frame, stop_code,
                                        __tracer_sub_language_get_action(record)));
  // A hook that raises means no stop, and breakpoints are not asked either.
  if (!answer) {
    xpy.PyErr_Clear();
    return 0;
  }
  const int truth = xpy.PyObject_IsTrue(answer.get());
  if (truth > 0) return 1;
  // A false answer, or one whose truth test raised, only declines the step: a breakpoint at this
  // place can still stop the thread.
  xpy.PyErr_Clear();
  return __tracer_break_here(&gSelf.bp_ops_data, stop_code, record, frame, 1);
}

// ---- Module functions ----

namespace {

constexpr XParams kRegisterSubLanguageHookParams{"register_sub_language_hook", {"hook"}, "O"};

// Only queues the hook; none of its methods is called here. The containers are made on first use.
// On failure all of them are dropped, earlier registrations included, the flag is reset, and the
// caller still gets None.
PyObject* tracer_register_sub_language_hook(PyObject*, PyObject* args) {
  PyObject* hook = nullptr;
  if (!kRegisterSubLanguageHookParams.Parse(args, &hook)) return nullptr;
  PyObject** lists[] = {&gSelf.sub_language_pending_hooks};
  PyObject** dicts[] = {&gSelf.sub_language_markers, &gSelf.sub_language_module_paths,
                        &gSelf.sub_language_code_objects};
  bool ok = true;
  for (PyObject** slot : lists)
    if (ok && *slot == nullptr) ok = (*slot = xpy.PyList_New(0)) != nullptr;
  for (PyObject** slot : dicts)
    if (ok && *slot == nullptr) ok = (*slot = xpy.PyDict_New()) != nullptr;
  if (ok && xpy.PyList_Append(gSelf.sub_language_pending_hooks, hook) == 0) {
    gSelf.sub_language_hooks = 1;
  } else {
    xpy.PyErr_Clear();
    XPy_CLEAR(gSelf.sub_language_pending_hooks);
    for (PyObject** slot : dicts) XPy_CLEAR(*slot);
    gSelf.sub_language_hooks = 0;
  }
  return XPy_NewNone();
}

// Read by position: a surplus argument is not looked at.
constexpr XParams kSubLanguageGetActiveHookParams{"sub_language_get_active_hook", {"thread_id"}};

PyObject* tracer_sub_language_get_active_hook(PyObject*, PyObject* args) {
  if (xpy.PyTuple_Size(args) < 1) {
    xpy.PyErr_Format(xpy.PyExc_TypeError, "%s expects a thread id", kSubLanguageGetActiveHookParams.name);
    return nullptr;
  }
  PyThreadState* tstate = tstate_ptr_for_id(xpy.PyTuple_GetItem(args, 0));
  if (xpy.PyErr_Occurred()) return nullptr;
  tThreadData* record = find_thread_data(&gSelf.thread_data, tstate);
  // The flag counts too: after a failed registration the answer is None even if the record still
  // holds a hook.
  PyObject* hook = gSelf.sub_language_hooks && record != nullptr ? record->sub_language_hook : nullptr;
  return XPy_NewRefOrNone(hook);
}

constexpr XParams kSubLanguageGetFrameCategoryParams{"sub_language_get_frame_category", {"thread_id", "frame"}};

PyObject* tracer_sub_language_get_frame_category(PyObject*, PyObject* args) {
  if (xpy.PyTuple_Size(args) < 2) {
    xpy.PyErr_Format(xpy.PyExc_TypeError, "%s expects a thread id and a frame",
                     kSubLanguageGetFrameCategoryParams.name);
    return nullptr;
  }
  PyThreadState* tstate = tstate_ptr_for_id(xpy.PyTuple_GetItem(args, 0));
  if (xpy.PyErr_Occurred()) return nullptr;
  tThreadData* record = find_thread_data(&gSelf.thread_data, tstate);
  // A thread without a record gets -1, like a frame of no sub-language.
  return XPy_FromSsize_t(__tracer_sub_language_get_frame_category(record, xpy.PyTuple_GetItem(args, 1)));
}

}  // namespace

const XPyMethodDef kSubLanguageRows[] = {
    XMethod<&tracer_register_sub_language_hook>(kRegisterSubLanguageHookParams,
                                                "Registers a sub-language hook; it is loaded at the next event."),
    XMethod<&tracer_sub_language_get_active_hook>(kSubLanguageGetActiveHookParams,
                                                  "The thread's active sub-language hook, or None."),
    XMethod<&tracer_sub_language_get_frame_category>(kSubLanguageGetFrameCategoryParams,
                                                     "1 key frame, 0 hidden frame, -1 other frame."),
    kXMethodsEnd,
};
